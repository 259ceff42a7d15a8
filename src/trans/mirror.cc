/*
 * Repeats in the mirror what one outermost write access did to the file. copy_to_mirror opens an
 * access on the mirror, walks the log from where the file's access began, copies the nodes named
 * in its written-node entries and then each log node itself, and finishes with the header.
 * log_bracket_end appends the end mark before it calls this, so the mark is copied too.
 */
#include "trans/mirror.h"

#include "cache/node_cache.h"
#include "format/byteorder.h"
#include "format/control_block.h"
#include "format/file_header.h"
#include "format/log_node.h"
#include "indexfile/header.h"
#include "indexfile/node_io.h"
#include "multiuser/access.h"
#include "trans/log_append.h"
#include "trans/log_node.h"

namespace tvx {
namespace {

struct CopyWalk {
  ControlBlock* mirror;
  uint32_t from;  // brkpos: the first entry to look at in the first node
  bool first = true;
};

// A node of the file as it now stands (the write-back left the cache
// clean, so a cached copy equals the disk).
int copy_file_node(ControlBlock* cb, ControlBlock* mirror, uint32_t n) {
  uint8_t node[kNodeSize];
  if (!cache_peek_node(cb, n, node)) {
    const int rc = read_node_raw(cb, n, node);
    if (rc) return rc;
    convert_node_header(node, file_order(cb));
  }
  return mirror_node(mirror, static_cast<int32_t>(n), node);
}

int copy_log_node(void* ctx, ControlBlock* cb, int32_t n, uint8_t* node) {
  CopyWalk* w = static_cast<CopyWalk*>(ctx);
  LogEntries t;
  int rc = collect_log_entries(node, &t);
  if (rc) return rc;
  int i = 0;
  if (w->first) {
    while (i < t.count && t.off[i] != w->from) i++;
    // `from` may be the end of a full node when the access's first entry went into the next one;
    // the older entries here are then followed too, which only repeats nodes as they now stand.
    if (i == t.count) i = 0;  // no entry begins there: the node's first
    w->first = false;
  }
  for (; i < t.count; i++) {
    const uint8_t* e = node + t.off[i];
    if (e[offsetof(LogEntryHeader, type)] != kLogNode || e[kLogLengthOffset] != 4) continue;
    const uint32_t k = load32(e + kLogLengthOffset + 1, file_order(cb));
    if (k >= cb->nodesize) return TVX_E_NODE;
    rc = copy_file_node(cb, w->mirror, k);
    if (rc) return rc;
  }
  return mirror_node(w->mirror, n, node);
}

}  // namespace

int mirror_node(ControlBlock* mirror, int32_t n, const uint8_t* node) {
  return write_node_uncached(mirror, node, static_cast<uint32_t>(n));
}

int mirror_header(ControlBlock* cb, ControlBlock* mirror) {
  FileHeader h;
  build_header(cb, &h);
  load_header(mirror, h);
  mirror->updcount = cb->updcount;
  const int rc = write_header(mirror);
  if (rc == 0) mirror->hdrdirty = 0;
  return rc;
}

int copy_to_mirror(ControlBlock* cb) {
  ControlBlock* mirror = cb->mirror;
  if (!mirror || !block_open(mirror)) return TVX_E_NOTOPEN;
  int32_t policy = 0;
  int rc = begin_mirror_access(mirror, &policy);
  if (rc) return rc;
  // break_position strips kMarkPending: 0x80000040 gives 0x40. The bit is still set when the
  // access logged nothing.
  CopyWalk w{mirror, break_position(cb)};
  const int32_t start = static_cast<int32_t>(cb->brknode);
  // brknode may be a continuation node.
  if (log_link_ok(cb, start)) rc = walk_log_chain(cb, start, copy_log_node, &w, 0);
  if (rc == 0) rc = mirror_header(cb, mirror);
  const int e = end_mirror_access(mirror, policy);
  return rc ? rc : e;
}

int begin_mirror_access(ControlBlock* mirror, int32_t* policy) {
  *policy = mirror->filemode;
  // Changed before the access begins, and put back at once on failure, since end_mirror_access is
  // then not called.
  mirror->filemode = TVX_POLICY_MARKER;
  const int rc = begin_write_access(mirror);
  if (rc) mirror->filemode = *policy;
  return rc;
}

int end_mirror_access(ControlBlock* mirror, int32_t policy) {
  const int rc = end_write_access(mirror);
  // Restored only now, so that closing the access also runs under the marker policy.
  mirror->filemode = policy;
  return rc;
}

}  // namespace tvx
