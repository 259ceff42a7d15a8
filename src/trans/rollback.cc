/*
 * Undoes a logged transaction in passes over its log chain. The first pass only checks; the second
 * notes each node's number in index 46, because walk_log_chain goes only forward; then the notes
 * are read from last to first and the entries undone, newest first. The log nodes are freed at the
 * end, once the undone changes are written back. On request a new transaction is begun before the
 * undoing, which it then logs.
 */
#include "trans/rollback.h"

#include <cstring>

#include "btree/btree.h"
#include "format/byteorder.h"
#include "format/control_block.h"
#include "format/entry.h"
#include "format/indexes.h"
#include "format/log_node.h"
#include "indexfile/header.h"
#include "multiuser/access.h"
#include "trans/log_append.h"
#include "trans/log_node.h"
#include "trans/log_steps.h"
#include "trans/transaction.h"

namespace tvx {
namespace {

constexpr char kNodeKey[] = "TRANSNDE";

// A fresh copy of the key for each call: the engine may convert it.
struct NodeKey {
  char bytes[kKeyBufferSize] = {};
  NodeKey() { std::memcpy(bytes, kNodeKey, sizeof kNodeKey); }
};

// k goes in beside the key, so one key text holds a note for each log node: the chain 12, 30, 7 is
// kept as 1 to 12, 2 to 30, 3 to 7, and undo_backwards asks for 3, 2, 1.
int add_node_key(ControlBlock* cb, uint32_t k, int32_t n) {
  NodeKey key;
  TreeCall c{kRollbackIndex, key.bytes, 1, k, &n, 4};
  return tree_add(cb, c) == 0 ? 0 : TVX_E_HEADER;
}

int find_node_key(ControlBlock* cb, uint32_t k, int32_t* n) {
  NodeKey key;
  int32_t data = -1;
  TreeCall c{kRollbackIndex, key.bytes, 1, k, &data, 4};
  if (tree_find(cb, c) != 0 || c.datalen != 4) return TVX_E_HEADER;
  *n = data;
  return 0;
}

// Every "TRANSNDE" key of index 46: 0, or -4 when one cannot be deleted.
int remove_node_keys(ControlBlock* cb) {
  // Each pass deletes one key and a log has at most nodesize nodes, so running out of passes means
  // the deletes make no headway.
  for (uint32_t guard = 0; guard <= cb->nodesize + 1; guard++) {
    NodeKey key;
    uint8_t data[4];
    TreeCall c{kRollbackIndex, key.bytes, 1, 0, data, 4};
    const int r = tree_find(cb, c);
    if (r == TVX_E_FAIL || r == TVX_FOUND_GREATER) return 0;
    // Asked for number 0, the find may land on a key with another number; c.rcval then names the
    // one to delete.
    if (r != 0 && r != TVX_FOUND_OTHER_RCVAL) return TVX_E_HEADER;
    NodeKey del;
    TreeCall d{kRollbackIndex, del.bytes, 1, c.rcval, nullptr, 0};
    if (tree_delete(cb, d) != 0) return TVX_E_HEADER;
  }
  return TVX_E_HEADER;
}

struct Pass {
  TvxRollFn callback;
  uint32_t nodes = 0;
  uint32_t entries = 0;
};

// The whole log checked before anything changes.
int check_node(void* ctx, ControlBlock* cb, int32_t, uint8_t* node) {
  Pass* p = static_cast<Pass*>(ctx);
  LogEntries t;
  int rc = collect_log_entries(node, &t);
  for (int i = 0; rc == 0 && i < t.count; i++) rc = check_log_entry(cb, node + t.off[i]);
  p->nodes++;
  p->entries += static_cast<uint32_t>(t.count);
  return rc;
}

int note_node(void* ctx, ControlBlock* cb, int32_t n, uint8_t* node) {
  Pass* p = static_cast<Pass*>(ctx);
  LogEntries t;
  int rc = collect_log_entries(node, &t);
  for (int i = 0; rc == 0 && p->callback && i < t.count; i++) rc = p->callback(cb, -1.0, node + t.off[i]);
  if (rc) return rc;
  return add_node_key(cb, ++p->nodes, n);
}

int undo(ControlBlock* cb, const uint8_t* e) {
  switch (e[offsetof(LogEntryHeader, type)]) {
    case kLogAdded: {
      // An added entry that is gone already is undone.
      const int rc = tree_take_out(cb, logged_leaf_entry(e));
      return rc == TVX_E_FAIL ? 0 : rc;
    }
    case kLogRemoved:
      return tree_put_back(cb, logged_leaf_entry(e));
    default:
      return 0;
  }
}

int undo_backwards(ControlBlock* cb, const Pass& forward, TvxRollFn callback, bool skip_trailing) {
  uint32_t visited = 0;
  bool skipping = skip_trailing;
  for (uint32_t k = forward.nodes; k >= 1; k--) {
    int32_t n = -1;
    int rc = find_node_key(cb, k, &n);
    if (rc) return rc;
    uint8_t node[kNodeSize];
    rc = read_log_node(cb, n, node);
    LogEntries t;
    if (rc == 0) rc = collect_log_entries(node, &t);
    if (rc) return rc;
    for (int i = t.count - 1; i >= 0; i--) {
      const uint8_t* e = node + t.off[i];
      visited++;
      if (callback) {
        const double progress = forward.entries ? static_cast<double>(visited) / forward.entries : 1.0;
        rc = callback(cb, progress, e);
        if (rc) return rc;
      }
      const uint8_t type = e[offsetof(LogEntryHeader, type)];
      // The newest entries, back to and including the last end mark, are passed over. With start,
      // added A, end, start, removed B, the removal of B is left alone and A is taken out; without
      // an end mark nothing is undone. The callback sees the skipped entries as well.
      if (skipping) {
        if (type == kLogEnded || type == kLogEnd) skipping = false;
        continue;
      }
      rc = undo(cb, e);
      if (rc) return rc;
    }
  }
  return 0;
}

struct FreeWalk {
  bool note;  // the new transaction copies written nodes to its mirror
};

int free_node_of_log(void* ctx, ControlBlock* cb, int32_t n, uint8_t* node) {
  int rc = free_log_node(cb, n, node);
  if (rc == 0 && static_cast<FreeWalk*>(ctx)->note) {
    uint8_t payload[5] = {4};
    store32(payload + 1, static_cast<uint32_t>(n), file_order(cb));
    rc = append_log_entry(cb, kLogNode, payload);
  }
  return rc;
}

}  // namespace

int roll_back(ControlBlock* cb, TvxRollFn callback, int newmode, ControlBlock* newmirror) {
  // Read before this function opens its own access, which would otherwise count as the caller's.
  const bool inside = cb->writedepth > 0;
  int rc = begin_write_access(cb);
  if (rc) return rc;
  const bool active = own_transaction(cb);
  const int32_t head = cb->loghead;
  if (active) {
    rc = write_log_buffer(cb);
  } else {
    const int t = test_log(cb);
    // Nothing this opener may roll back; damage and failed reads say so.
    if (t != TVX_E_LOGENTRIES) rc = t == 0 || t == TVX_E_OTHERLOG || t == TVX_E_LOGEMPTY ? TVX_E_NOROLLBACK : t;
  }
  Pass check{nullptr};
  if (rc == 0) rc = walk_log_chain(cb, head, check_node, &check);
  if (rc) return end_write_access_with(cb, rc);

  // Must be switched off again on every path, so there is no return between here and the matching
  // call.
  set_rollback_bookkeeping(true);
  rc = remove_node_keys(cb);
  // With tmode 0 the undoing is not added to the log being undone; only a new transaction begun
  // below records it.
  clear_transaction(cb);
  int begun = 0;
  if (rc == 0 && newmode != 0) {
    cb->loghead = -1;
    rc = write_header(cb);
    // A failure to begin is kept in begun and does not stop the roll-back.
    if (rc == 0) begun = begin_transaction(cb, newmode, newmirror);
  }
  Pass forward{callback};
  if (rc == 0) rc = walk_log_chain(cb, head, note_node, &forward);
  if (rc == 0) rc = undo_backwards(cb, forward, callback, !(active && inside));
  const int removed = remove_node_keys(cb);
  set_rollback_bookkeeping(false);
  if (rc == 0) rc = removed;
  // When no new transaction was asked for, the header goes on naming the old log until the undone
  // nodes are written.
  if (rc == 0) rc = write_back(cb);
  if (rc == 0 && newmode == 0) {
    cb->loghead = -1;
    rc = write_header(cb);
  }
  FreeWalk free_walk{cb->tmode == 1 || cb->tmode == 2};
  if (rc == 0) rc = walk_log_chain(cb, head, free_node_of_log, &free_walk);
  rc = end_write_access_with(cb, rc);
  return rc ? rc : begun;
}

}  // namespace tvx
