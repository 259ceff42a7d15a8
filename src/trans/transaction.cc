#include "trans/transaction.h"

#include <cstring>

#include "format/byteorder.h"
#include "format/control_block.h"
#include "format/log_node.h"
#include "indexfile/header.h"
#include "multiuser/access.h"
#include "storage/file_access.h"
#include "trans/log_append.h"
#include "trans/log_node.h"
#include "trans/mirror.h"

namespace tvx {
namespace {

// Ends the call's write access; its error replaces a success.
int finish(ControlBlock* cb, int rc) {
  const int e = end_write_access(cb);
  return e ? e : rc;
}

int check_mirror(ControlBlock* cb, int mode, ControlBlock* mirror) {
  if (mode == 3) return mirror ? TVX_E_RANGE : 0;
  if (!mirror || !block_open(mirror)) return TVX_E_NOTOPEN;
  if (mirror == cb || fa_same_file(cb, mirror)) return TVX_E_RANGE;
  if (mirror->readonly == TVX_ACCESS_READ) return TVX_E_READONLY;
  if (is_reversed(file_order(cb)) != is_reversed(file_order(mirror))) return TVX_E_RANGE;
  return 0;
}

void start_transaction(ControlBlock* cb, int mode, ControlBlock* mirror, int32_t first) {
  cb->tstamp = cb->updcount;
  cb->tmode = static_cast<uint32_t>(mode);
  cb->logfirst = cb->logcur = cb->brknode = static_cast<uint32_t>(first);
  cb->logpos = cb->brkpos = kNodeHeaderSize;
  cb->tseq = 1;
  cb->mirror = mode == 3 ? nullptr : mirror;
}

// What transend does to each node of the ended log.
struct EndWalk {
  int mode;
  ControlBlock* mirror;  // null: no mirror to keep in step
  int32_t first;
};

int end_log_node(void* ctx, ControlBlock* cb, int32_t n, uint8_t* node) {
  EndWalk* w = static_cast<EndWalk*>(ctx);
  int rc;
  if (w->mode == 2 && n == w->first) {
    // Kept, empty, for the next transbeg; the rest of the chain is freed.
    LogNodeHeader* h = log_header(node);
    std::memset(node + kNodeHeaderSize, 0, kNodeSize - kNodeHeaderSize);
    h->count = 0;
    h->free = kLogEntryArea;
    h->next = 0;
    rc = write_log_node(cb, n, node);
  } else {
    rc = free_log_node(cb, n, node);
  }
  if (rc == 0 && w->mirror) rc = mirror_node(w->mirror, n, node);
  return rc;
}

}  // namespace

int log_left(ControlBlock* cb) {
  // A file open for reading only is looked at in a read access.
  if (cb->readonly == TVX_ACCESS_READ) {
    int rc = begin_read_access(cb);
    if (rc) return rc;
    rc = test_log(cb);
    const int e = end_read_access(cb);
    return e ? e : rc;
  }
  int rc = begin_write_access(cb);
  if (rc) return rc;
  return finish(cb, test_log(cb));
}

int begin_transaction(ControlBlock* cb, int mode, ControlBlock* mirror) {
  if (mode < 1 || mode > 3) return TVX_E_RANGE;
  if (cb->filemode < TVX_POLICY_MARKER) return TVX_E_POLICY;
  int rc = check_mirror(cb, mode, mirror);
  if (rc) return rc;
  rc = begin_write_access(cb);
  if (rc) return rc;
  rc = test_log(cb);
  if (rc == TVX_E_LOGEMPTY) rc = 0;
  if (rc) return finish(cb, rc);
  if (cb->loghead >= 0) {
    // The empty log a mode-2 end left: its first node becomes this
    // opener's.
    uint8_t node[kNodeSize];
    rc = read_log_node(cb, cb->loghead, node, kLogFirstKind);
    if (rc == 0 && log_header(node)->owner != cb->userslot) {
      log_header(node)->owner = cb->userslot;
      rc = write_log_node(cb, cb->loghead, node);
    }
    if (rc) return finish(cb, rc);
    start_transaction(cb, mode, mirror, cb->loghead);
    return finish(cb, 0);
  }
  // A new log.  The mirror receives the reserve nodes that may be written.
  cb->mirror = mode == 3 ? nullptr : mirror;
  int32_t n = 0;
  rc = take_log_node(cb, &n);
  uint8_t node[kNodeSize];
  if (rc == 0) {
    init_log_node(node, cb->loghead, cb->userslot, kLogFirstKind);
    rc = write_log_node(cb, n, node);
  }
  if (rc == 0) {
    cb->loghead = n;
    rc = write_header(cb);
    if (rc) cb->loghead = -1;
  }
  if (rc) {
    cb->mirror = nullptr;
    return finish(cb, rc);
  }
  // Begun before the access closes, so the closing copies the log's node
  // and the header into the mirror.
  start_transaction(cb, mode, mirror, n);
  rc = finish(cb, 0);
  if (rc) clear_transaction(cb);
  return rc;
}

int log_caller_entry(ControlBlock* cb, int type, const void* payload) {
  if (!loggable_type(type)) return TVX_E_RANGE;
  const uint8_t* p = static_cast<const uint8_t*>(payload);
  if (type == kLogAdded || type == kLogRemoved) {
    if (!p) return TVX_E_RANGE;
    if ((p[0] >= 1 && p[1] == 50) || (cb->tmode != 1 && cb->tmode != 3)) return 0;
  }
  int rc = begin_write_access(cb);
  if (rc) return rc;
  return finish(cb, append_log_entry(cb, type, p));
}

int end_transaction(ControlBlock* cb, int mode) {
  if (mode < 1 || mode > 3) return TVX_E_RANGE;
  int rc = begin_write_access(cb);
  if (rc) return rc;
  if (!own_transaction(cb)) return finish(cb, TVX_E_FAIL);
  rc = append_log_entry(cb, kLogEnded, nullptr);
  if (rc == 0) rc = write_log_buffer(cb);
  if (rc == 0) rc = write_back(cb);
  // What this access wrote so far reaches the mirror as at the end of any
  // write access.
  if (rc == 0 && (cb->tmode == 1 || cb->tmode == 2)) rc = copy_to_mirror(cb);
  if (rc) return finish(cb, rc);
  const int32_t head = cb->loghead;
  const uint32_t ended = cb->tmode;
  ControlBlock* mirror = ended == 3 ? nullptr : cb->mirror;
  clear_transaction(cb);
  uint8_t first[kNodeSize];
  rc = read_log_node(cb, head, first, kLogFirstKind);
  if (rc) return finish(cb, rc);
  if (mirror && !block_open(mirror)) mirror = nullptr;
  bool mirror_open = false;
  int32_t policy = 0;
  if (mirror) {
    rc = begin_mirror_access(mirror, &policy);
    if (rc) return finish(cb, rc);
    mirror_open = true;
  }
  if (!opened_exclusively(cb) && log_header(first)->owner != cb->userslot) rc = TVX_E_OTHERLOG;
  if (rc == 0 && mode == 3) {
    log_header(first)->link = cb->logkept;
    cb->logkept = head;
    cb->loghead = -1;
    rc = write_header(cb);
    if (rc == 0) rc = write_log_node(cb, head, first);
    if (rc == 0 && mirror) rc = mirror_node(mirror, head, first);
  } else if (rc == 0) {
    if (mode == 1) {
      cb->loghead = -1;
      rc = write_header(cb);
    }
    EndWalk w{mode, mirror, head};
    if (rc == 0) rc = walk_log_chain(cb, head, end_log_node, &w);
  }
  if (rc == 0 && mirror) rc = mirror_header(cb, mirror);
  if (mirror_open) {
    const int e = end_mirror_access(mirror, policy);
    if (rc == 0) rc = e;
  }
  return finish(cb, rc);
}

}  // namespace tvx
