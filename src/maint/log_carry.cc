// log_carry.cc - z_bbuild: the old file's leaves into a new file the
// caller made, and the old file's unfinished transaction log carried over.
//
// Only the log the old header names in `loghead` is carried (kept and
// detached logs are history, not work in progress).  Its chain is walked
// first: first node of kind 0xFFFE, the others 0xFFFD, links inside the
// file, no node met twice.  While the nodes are scanned, each node of the
// chain that holds entries gets a bookkeeping key "TRANSRBLD" in index 46
// of the new file (record value: the sequence number of its first entry;
// data: its node number in the old file, 4 bytes in the file's order);
// the keys stay in the new file as the record of what was carried.
//
// The carry-over begins a mode-3 transaction in the new file and appends
// the old entries in chain order in one write access, whose own start and
// end marks are left out: the old log's marks come across as entries, so
// the new log is the old one entry for entry.  Sequence numbers must run
// 1, 2, 3, ... (modulo 65536) across the chain, and every entry must lie
// inside its node and be one a log can hold; else -115.  The transaction
// stays unfinished in the new file, which is closed at the end (once the
// old file could be opened): its next opener finds the log (transtst
// -112) and rolls it back or goes on with it.
#include <cstring>
#include <set>
#include <vector>

#include "btree/btree.h"
#include "format/byteorder.h"
#include "format/entry.h"
#include "format/indexes.h"
#include "format/log_node.h"
#include "indexfile/lifecycle.h"
#include "maint/broken_records.h"
#include "maint/build_steps.h"
#include "maint/leaf_reinsert.h"
#include "maint/rebuild.h"
#include "multiuser/access.h"
#include "trans/log_append.h"
#include "trans/log_node.h"
#include "trans/transaction.h"

namespace tvx {
namespace {

constexpr char kCarryKey[] = "TRANSRBLD";

// The nodes of the old file's current log in chain order.  False when the
// chain is damaged (the log cannot be carried).
bool old_log_chain(const OldFile& old, std::vector<uint32_t>* chain) {
  const int32_t head = old.header.loghead;
  if (head < 0) return true;
  const uint32_t limit = old.header.nodesize < kMaxNodes ? old.header.nodesize : kMaxNodes;
  std::set<uint32_t> seen;
  uint8_t node[kNodeSize];
  for (int32_t n = head; n != 0;) {
    if (n < 1 || static_cast<uint32_t>(n) >= limit || !seen.insert(static_cast<uint32_t>(n)).second) return false;
    if (read_old_node(old, static_cast<uint32_t>(n), node) != 0) return false;
    convert_node_header(node, file_order(old.cb));
    const LogNodeHeader* h = log_header(node);
    if (h->kind != (n == head ? kLogFirstKind : kLogNextKind)) return false;
    chain->push_back(static_cast<uint32_t>(n));
    n = h->next;
  }
  return true;
}

// The key of an old log node that holds entries: 0, 1 when none is due (the
// first entry carries no transaction stamp), or the add's failure.
int add_carry_key(ControlBlock* dst, uint32_t n, const uint8_t* node) {
  const uint32_t order = file_order(dst);
  const uint8_t* e = node + kNodeHeaderSize;
  if (load32(e + offsetof(LogEntryHeader, tstamp), order) == 0) return 1;
  uint8_t key[kKeyBufferSize] = {};
  std::memcpy(key, kCarryKey, sizeof kCarryKey);
  uint8_t data[4];
  store32(data, n, order);
  int rc = begin_write_access(dst);
  if (rc) return rc;
  TreeCall c{kRollbackIndex, key, kHostOrder, load16(e + offsetof(LogEntryHeader, tseq), order), data, 4};
  return end_write_access_with(dst, tree_add(dst, c));
}

// Walks the entries of the old log in chain order, each one inside its
// node, of a type and payload a log holds, numbered 1, 2, 3, ... (modulo
// 65536); with `dst` in a transaction, appends each to its log.  0 or -115.
int walk_old_entries(ControlBlock* dst, const OldFile& old, const std::vector<uint32_t>& chain, bool append) {
  uint8_t node[kNodeSize];
  LogEntries t;
  uint16_t expected = 1;
  for (const uint32_t n : chain) {
    if (read_old_node(old, n, node) != 0) return TVX_E_LOGTYPE;
    convert_node_header(node, file_order(old.cb));
    if (collect_log_entries(node, &t) != 0) return TVX_E_LOGTYPE;
    for (int i = 0; i < t.count; i++) {
      const uint8_t* e = node + t.off[i];
      if (load16(e + offsetof(LogEntryHeader, tseq), file_order(old.cb)) != expected) return TVX_E_LOGTYPE;
      expected = static_cast<uint16_t>(expected + 1);
      if (check_log_entry(dst, e) != 0) return TVX_E_LOGTYPE;
      const uint8_t type = reinterpret_cast<const LogEntryHeader*>(e)->type;
      if (append && append_log_entry(dst, type, e + kLogLengthOffset) != 0) return TVX_E_LOGTYPE;
    }
  }
  return 0;
}

// The whole old log is checked before the transaction begins, so a log
// that cannot be carried leaves none behind.
int carry_log(ControlBlock* dst, const OldFile& old, const std::vector<uint32_t>& chain) {
  if (const int rc = walk_old_entries(dst, old, chain, false)) return rc;
  if (set_write_policy(dst, TVX_POLICY_MARKER) != 0) return TVX_E_LOGTYPE;
  if (begin_transaction(dst, 3, nullptr) != 0) return TVX_E_LOGTYPE;
  int rc = begin_write_access(dst);
  if (rc) return rc;
  // The old entries bring their own marks: this access logs none.
  dst->brkpos &= ~kMarkPending;
  rc = walk_old_entries(dst, old, chain, true);
  if (rc == 0 && write_log_buffer(dst) != 0) rc = TVX_E_LOGTYPE;
  dst->brknode = dst->logcur;
  dst->brkpos = dst->logpos | kMarkPending;
  return end_write_access_with(dst, rc);
}

int order_of_argument(int order, uint32_t* flag) {
  if (order == 1 || order == 3) *flag = kHostOrder;
  else if (order == 2) *flag = 0;
  else return TVX_E_BYTEORDER;
  return 0;
}

}  // namespace

int build_into(const char* oldname, ControlBlock* dst, int order, TvxBuildFn callback) {
  PolicyKept policy(dst);
  int rc = set_write_policy(dst, TVX_POLICY_LAZY);
  if (rc) return rc;
  uint32_t flag = kHostOrder;
  rc = order_of_argument(order, &flag);
  if (rc == 0 && is_reversed(flag) != is_reversed(file_order(dst))) rc = TVX_E_BYTEORDER;
  if (rc) {
    policy.restore();
    return rc;
  }
  ControlBlock src;
  OldFile old;
  if (open_old_file(&old, &src, oldname) != 0) {
    close_old_file(&old);
    policy.restore();
    return TVX_E_CONV_OPEN;
  }
  // Entries go across as stored: the old file must be in the order given.
  if (old.header_ok && is_reversed(file_order(&src)) != is_reversed(flag)) {
    close_old_file(&old);
    policy.restore();
    return TVX_E_BYTEORDER;
  }
  if (!old.header_ok) std::memcpy(src.byteorder, dst->byteorder, sizeof src.byteorder);
  if (rc == 0) rc = copy_counters(dst, old);
  std::vector<uint32_t> chain;
  const bool chain_ok = !old.header_ok || old_log_chain(old, &chain);
  const std::set<uint32_t> in_chain(chain.begin(), chain.end());
  int announced = 0, carried = 0;
  bool stopped = false, carry_failed = !chain_ok;
  // Each call receives the number of nodes announced (code 0) before it.
  auto call = [&](const uint8_t* stored, int code) {
    if (callback) callback(&src, announced, stored, code);
    if (code == 0) announced++;
    return static_cast<int>(src.stopcode);
  };
  if (rc == 0) {
    const int stop = for_each_old_node(old, [&](uint32_t n, const uint8_t* node, const uint8_t* stored) {
      if (const int s = call(stored, 0)) return s;
      const NodeHeader* h = reinterpret_cast<const NodeHeader*>(node);
      if (h->level == 0) {
        const int r = insert_old_leaf(dst, node);
        if (r == 0) return 0;
        if (rc == 0) rc = r;
        return call(stored, r);
      }
      if (log_kind(static_cast<uint16_t>(h->level))) {
        if (h->count > 0 && in_chain.count(n)) {
          const int r = add_carry_key(dst, n, node);
          if (r < 0) carry_failed = true;
          if (r == 0) carried++;
        }
        return 0;
      }
      return call(stored, 1);
    });
    if (stop) {
      stopped = true;
      rc = stop;
    }
  }
  if (!stopped) {
    const int r = drop_broken_records(dst);
    if (r && rc == 0) rc = r;
  }
  if (carry_failed && rc == 0) rc = TVX_E_LOGTYPE;
  if (!stopped && !carry_failed && carried > 0) {
    const int r = carry_log(dst, old, chain);
    if (dst->tmode != 0) policy.keep_at_least(TVX_POLICY_MARKER);
    if (r && rc == 0) rc = r;
  }
  const int flushed = policy.restore();
  close_old_file(&old);
  const int closed = close_file(dst);
  if (rc == 0) rc = flushed;
  return rc ? rc : closed;
}

}  // namespace tvx
