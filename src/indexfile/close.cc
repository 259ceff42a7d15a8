// close.cc - releasing an index file: close, flush, and the write policy.
#include "btree/btree.h"
#include "cache/node_cache.h"
#include "format/control_block.h"
#include "indexfile/header.h"
#include "indexfile/lifecycle.h"
#include "multiuser/access.h"
#include "multiuser/record_locks.h"
#include "storage/file_access.h"

namespace tvx {
namespace {

// The last steps of every close: the opener slot, the handle, the block's
// per-file memory.
int release_file(ControlBlock* cb) {
  release_opener_slot(cb);
  // The closing access may have written the log buffer and tagged it
  // again; a block reopened on the same handle must not find it.
  cache_drop_file(cb);
  if (fa_close(cb) != 0) return set_status(cb, TVX_E_FAIL);
  cb->fhandle = kNoFile;
  set_block_tag(cb, kStateClosed);
  tree_free_positions(cb);
  cb->imgcb = nullptr;
  cb->isimage = 0;
  return set_status(cb, 0);
}

// After a failed write (write_failed) the file keeps what it has: the
// cached nodes and the header copy are dropped unwritten, the handle and
// the opener slot are given up, and the close reports the failure.  In
// write policy 4 the marker stays set for the next opener to see.
int close_after_failed_write(ControlBlock* cb) {
  cache_drop_file(cb);
  cb->hdrdirty = 0;
  cb->markerok = 0;
  cb->oserr = static_cast<uint32_t>(TVX_E_WRITE);
  release_file(cb);
  return set_status(cb, TVX_E_HEADER);
}

// A backup image holds nothing to write back: its header and records were
// written when they were made.  It is flushed (an image left unflushed by a
// failed write access of its file still counts) and closed unchanged.
int close_unchanged_image(ControlBlock* cb) {
  if (const int rc = cb->readonly == TVX_ACCESS_READ ? 0 : fa_flush(cb)) {
    cb->oserr = static_cast<uint32_t>(rc);
    return set_status(cb, TVX_E_HEADER);
  }
  return close_image(cb);
}

}  // namespace

int close_file(ControlBlock* cb) {
  if (write_failed(cb)) return close_after_failed_write(cb);
  if (cb->isimage && !cb->hdrdirty && cache_slots_of(cb) == 0) return close_unchanged_image(cb);
  bool writable = cb->readonly != TVX_ACCESS_READ;
  int rc = writable ? begin_write_access(cb) : begin_read_access(cb);
  if (rc) return rc;
  auto end_access = [&] { return writable ? end_write_access(cb) : end_read_access(cb); };
  auto fail = [&](int code) {
    end_access();
    cb->oserr = static_cast<uint32_t>(code);
    cb->status = TVX_E_HEADER;
    return TVX_E_HEADER;
  };
  if (writable) {
    release_held_record_locks(cb);
    cb->oserr = 0;
  }
  {
    // Nodes first, then the header that names them, then the flush.  A
    // failure leaves the block open, and a second mclose tries again.
    const WritingBack whole(cb);
    if ((rc = cache_write_back_and_drop_file(cb)) != 0) return fail(rc);
    if (writable && cb->hdrdirty && (rc = write_header(cb)) != 0) return fail(rc);
    if ((rc = fa_flush(cb)) != 0) return fail(rc);
  }
  cb->markerok = 0;
  rc = end_access();
  if (rc) return rc;
  return release_file(cb);
}

int close_image(ControlBlock* cb) {
  cb->markerok = 0;
  // Nothing is written, but no slot may outlive the handle: a later file
  // could get the same handle value and see these nodes as its own.
  cache_drop_file(cb);
  return release_file(cb);
}

int flush_file(ControlBlock* cb) {
  // Shared files are written back by every write bracket; a read-only
  // file has nothing of its own to write.
  if (!opened_exclusively(cb) || cb->readonly == TVX_ACCESS_READ) return 0;
  cb->oserr = 0;
  int rc = begin_write_access(cb);
  if (rc) return rc;
  {
    const WritingBack whole(cb);
    rc = cache_write_back_file(cb);
    if (rc == 0 && cb->hdrdirty) rc = write_header(cb);
    if (rc == 0) rc = fa_flush(cb);
  }
  int end = end_write_access(cb);
  if (end) rc = end;
  cb->status = rc;
  return rc;
}

int set_write_policy(ControlBlock* cb, int policy) {
  if (!opened_exclusively(cb) && (policy == TVX_POLICY_LEAVES || policy == TVX_POLICY_ALL))
    policy = TVX_POLICY_HEADER;
  if (static_cast<unsigned>(policy) > TVX_POLICY_MARKER) return set_status(cb, TVX_E_FAIL);
  cb->filemode = policy;
  return set_status(cb, 0);
}

}  // namespace tvx
