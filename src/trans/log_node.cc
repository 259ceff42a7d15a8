/*
 * Moves transaction-log nodes between memory and the file without putting them in the node cache,
 * and keeps the node being filled in one buffer shared by the whole process. load_log_buffer puts
 * a node there, its user changes the bytes through log_buffer and reports that with
 * log_buffer_changed, and write_log_buffer brings them to the file. Reads and chain walks ask the
 * buffer first, so they see entries that are not on disk yet. take_log_node and free_log_node
 * exchange nodes with the file's free-node list.
 */
#include "trans/log_node.h"

#include <cstring>

#include "btree/free_list.h"
#include "cache/node_cache.h"
#include "cache/node_image.h"
#include "format/byteorder.h"
#include "format/control_block.h"
#include "format/entry.h"
#include "format/indexes.h"
#include "format/node_format.h"
#include "indexfile/file_growth.h"
#include "indexfile/header.h"
#include "indexfile/node_io.h"

namespace tvx {
namespace {

// Which node the log buffer (g_log_buffer) holds, and whether entries were
// appended since it was last written.  The image's own tags are cleared by
// the cache whenever its node or file is dropped; the buffer counts as
// holding a node only while both agree.
struct LogBufferState {
  ControlBlock* owner = nullptr;
  uint32_t handle = 0xFFFFFFFFu;
  int32_t node = -1;
  bool dirty = false;
};
LogBufferState g_log;

bool buffer_holds(const ControlBlock* cb, int32_t n) {
  return g_log.owner == cb && g_log.handle == cb->fhandle && g_log.node == n &&
         g_log_buffer.holds(cb, static_cast<uint32_t>(n));
}

// Only ranges are tested here; whether count and free agree with the entries themselves is left to
// collect_log_entries.
bool sane_log_node(const uint8_t* node, uint16_t kind) {
  const LogNodeHeader* h = log_header(node);
  if (kind ? h->kind != kind : !log_kind(h->kind)) return false;
  return h->count >= 0 && h->count <= kMaxLogEntries && h->free >= 0 && h->free <= kLogEntryArea &&
         h->owner >= -1 && h->owner <= kMaxLogOwner;
}

}  // namespace

void init_log_node(uint8_t* node, int32_t link, int32_t owner, uint16_t kind) {
  std::memset(node, 0, kNodeSize);
  LogNodeHeader* h = log_header(node);
  h->link = link;
  h->next = 0;
  h->owner = owner;
  h->kind = kind;
  h->count = 0;
  h->free = kLogEntryArea;
}

int read_log_node(ControlBlock* cb, int32_t n, uint8_t* node, uint16_t kind) {
  if (n < 0) return TVX_E_NODE;
  if (buffer_holds(cb, n)) {
    std::memcpy(node, g_log_buffer.node, kNodeSize);
  } else if (!cache_peek_node(cb, static_cast<uint32_t>(n), node)) {
    const int rc = read_node_raw(cb, static_cast<uint32_t>(n), node);
    if (rc) return rc;
    // Only the header is turned to host order; fields inside the entries stay in the file's order
    // and are loaded with file_order. Copies from the buffer or the cache have a host-order header
    // already.
    convert_node_header(node, file_order(cb));
  }
  return sane_log_node(node, kind) ? 0 : TVX_E_NODE;
}

int write_log_node(ControlBlock* cb, int32_t n, const uint8_t* node) {
  // The second test leaves out the image tags: a buffer whose tags were cleared but which g_log
  // still names gets the new content and its tags back.
  const bool own = buffer_holds(cb, n) || (g_log.owner == cb && g_log.handle == cb->fhandle && g_log.node == n);
  const int rc = write_node_uncached(cb, node, static_cast<uint32_t>(n));
  if (rc) return rc;
  // The buffer stays the node's newest copy.
  if (own) {
    if (node != g_log_buffer.node) std::memcpy(g_log_buffer.node, node, kNodeSize);
    g_log_buffer.set_tags(cb, static_cast<uint32_t>(n));
    g_log.dirty = false;
  }
  return 0;
}

// Steps from entry to entry by their sizes and fills one offset more than there are entries: a
// node with two gets off[0], off[1] and, in off[2], the end of the used area. count stays -1
// unless the whole node passes.
int collect_log_entries(const uint8_t* node, LogEntries* t) {
  const LogNodeHeader* h = log_header(node);
  t->count = -1;
  if (h->count < 0 || h->count > kMaxLogEntries || h->free < 0 || h->free > kLogEntryArea) return TVX_E_NODE;
  const int end = static_cast<int>(kNodeSize) - h->free;
  int off = kNodeHeaderSize;
  for (int i = 0; i < h->count; i++) {
    // The fixed part must fit before the entry's size is taken from it.
    if (off + kLogEntryHeaderSize > end) return TVX_E_NODE;
    const int size = log_entry_size(node + off);
    if (off + size > end) return TVX_E_NODE;
    t->off[i] = static_cast<uint16_t>(off);
    off += size;
  }
  if (off != end) return TVX_E_NODE;
  t->off[h->count] = static_cast<uint16_t>(off);
  t->count = h->count;
  return 0;
}

int check_log_entry(const ControlBlock* cb, const uint8_t* e) {
  const uint8_t type = reinterpret_cast<const LogEntryHeader*>(e)->type;
  const int len = e[kLogLengthOffset];
  switch (type) {
    case kLogAdded:
    case kLogRemoved: {
      // The payload's length byte is also the first byte of the leaf entry, so the entry starts at
      // that byte and not after it. The length is tested before the index byte is read, as a short
      // payload may not have one.
      const uint8_t* leaf = logged_leaf_entry(e);
      if (len < kLeafOverhead + 1 || !index_in_range(leaf[offsetof(EntryHeader, ndx)])) return TVX_E_NODE;
      return stored_key_length(cb, leaf, false) >= 0 ? 0 : TVX_E_NODE;
    }
    case kLogNode:
      return len == 4 ? 0 : TVX_E_NODE;
    case kLogEnded:
    case kLogStart:
    case kLogEnd:
      return 0;
    default:
      return type >= kLogOwnFirst ? 0 : TVX_E_LOGTYPE;
  }
}

int walk_log_chain(ControlBlock* cb, int32_t head, LogNodeVisit visit, void* ctx, uint16_t first_kind) {
  if (!log_link_ok(cb, head)) return TVX_E_NODE;
  int32_t n = head;
  uint16_t kind = first_kind;
  for (uint32_t i = 0; i < cb->nodesize; i++) {
    uint8_t node[kNodeSize];
    int rc = read_log_node(cb, n, node, kind);
    if (rc) return rc;
    // Taken before the visit, because a visit may overwrite its copy: free_log_node replaces it
    // with an emptied free node.
    const int32_t next = log_header(node)->next;
    rc = visit(ctx, cb, n, node);
    if (rc) return rc;
    if (next == 0) return 0;
    if (!log_link_ok(cb, next) || next == n) return TVX_E_NODE;
    n = next;
    kind = kLogNextKind;
  }
  return TVX_E_NODE;  // longer than the file: a cycle
}

uint8_t* log_buffer() { return g_log_buffer.node; }

int load_log_buffer(ControlBlock* cb, int32_t n) {
  if (buffer_holds(cb, n)) return 0;
  int rc = write_log_buffer(nullptr);
  if (rc) return rc;
  // Read into a local copy first, so a failed read leaves the buffer and its record as they were.
  uint8_t node[kNodeSize];
  rc = read_log_node(cb, n, node);
  if (rc) return rc;
  std::memcpy(g_log_buffer.node, node, kNodeSize);
  g_log_buffer.set_tags(cb, static_cast<uint32_t>(n));
  g_log = LogBufferState{cb, cb->fhandle, n, false};
  return 0;
}

void log_buffer_changed() { g_log.dirty = true; }

// What the buffer held is replaced without being written, so a dirty node must go out first, as
// append_log_entry does with the full node before it calls this.
void set_log_buffer(ControlBlock* cb, int32_t n, const uint8_t* node) {
  if (node != g_log_buffer.node) std::memcpy(g_log_buffer.node, node, kNodeSize);
  g_log_buffer.set_tags(cb, static_cast<uint32_t>(n));
  g_log = LogBufferState{cb, cb->fhandle, n, false};
}

int write_log_buffer(ControlBlock* cb) {
  if (!g_log.dirty || !g_log.owner || (cb && g_log.owner != cb)) return 0;
  ControlBlock* owner = g_log.owner;
  // A file closed or given up since has nothing to receive the entries:
  // the cache cleared the buffer's tags when it dropped the file, and the
  // same block may hold another file by now, even under the same handle.
  if (!block_open(owner) || !buffer_holds(owner, g_log.node)) {
    g_log = LogBufferState{};
    return 0;
  }
  return write_log_node(owner, g_log.node, g_log_buffer.node);
}

void forget_log_buffer(ControlBlock* cb) {
  if (g_log.owner == cb) g_log = LogBufferState{};
}

void forget_log_buffer_node(ControlBlock* cb, int32_t n) {
  if (g_log.owner == cb && g_log.node == n) g_log = LogBufferState{};
}

int free_log_node(ControlBlock* cb, int32_t n, uint8_t* node) {
  NodeImage img;
  std::memset(img.node, 0, kNodeSize);
  int rc = free_node(cb, &img, static_cast<uint32_t>(n));
  if (rc) return rc;
  NodeHeader* h = img.header();
  h->count = 0;
  h->free = kLogEntryArea;
  std::memcpy(node, img.node, kNodeSize);
  // Dropped before the write, so that buffered entries of n cannot be written later over a node
  // that is now free.
  forget_log_buffer_node(cb, n);
  return write_node_uncached(cb, node, static_cast<uint32_t>(n));
}

int take_log_node(ControlBlock* cb, int32_t* out) {
  int rc = reserve_nodes(cb);
  if (rc) return rc;
  const int32_t head = cb->freehead;
  int32_t n;
  // With nodenext 10, head 4 and a rightsib of 7, node 4 is taken and 7 becomes the head; a
  // rightsib of 12 is damage, and the list stays as it was.
  if (head > 0 && static_cast<uint32_t>(head) < cb->nodenext) {
    uint8_t node[kNodeSize];
    if (!cache_peek_node(cb, static_cast<uint32_t>(head), node)) {
      rc = read_node_raw(cb, static_cast<uint32_t>(head), node);
      if (rc) return rc;
      convert_node_header(node, file_order(cb));
    }
    const NodeHeader* h = reinterpret_cast<const NodeHeader*>(node);
    const int32_t next = static_cast<int32_t>(h->rightsib);
    if (h->level != -1 || next < -1 || (next >= 0 && static_cast<uint32_t>(next) >= cb->nodenext) || next == head)
      return TVX_E_NODE;
    n = head;
    cb->freehead = next;
  } else if (head == -1 || head == 0) {
    // Node 0 stays for the trees: 0 ends a log chain.
    if (cb->nodenext == 0 || cb->nodenext >= cb->nodesize) return TVX_E_HEADER;
    n = static_cast<int32_t>(cb->nodenext);
    cb->nodenext++;
  } else {
    return TVX_E_NODE;
  }
  cb->hdrdirty = 1;
  rc = reserve_nodes(cb);
  if (rc == 0) rc = write_header(cb);
  *out = n;
  return rc;
}

}  // namespace tvx
