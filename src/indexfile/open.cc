// open.cc - binding a ControlBlock to an index file: create and open.
//
// Create always runs exclusively: it builds the header and an empty root
// leaf, closes the file and opens it again in the mode the caller asked
// for.  A failed create leaves no file behind; a failed open leaves the
// block closed.  Shared opens hold an opener slot from open to close.
#include <cstring>

#include "btree/btree.h"
#include "cache/node_image.h"
#include "cache/node_cache.h"
#include "format/byteorder.h"
#include "format/control_block.h"
#include "format/indexes.h"
#include "format/keys.h"
#include "format/lock_bytes.h"
#include "indexfile/file_growth.h"
#include "indexfile/header.h"
#include "indexfile/marker.h"
#include "indexfile/lifecycle.h"
#include "multiuser/access.h"
#include "multiuser/semaphores.h"
#include "storage/file_access.h"

namespace tvx {
namespace {

constexpr int kMaxDescriptors = 50;

void copy_name(ControlBlock* cb, const char* name) {
  // Bounded: a name of 100 bytes or more fills the field without its NUL.
  size_t n = strnlen(name, sizeof cb->fname);
  std::memcpy(cb->fname, name, n);
  std::memset(cb->fname + n, 0, sizeof cb->fname - n);
}

void clear_transaction_state(ControlBlock* cb) {
  cb->tmode = cb->logfirst = cb->logcur = cb->logpos = 0;
  cb->brknode = cb->brkpos = cb->tstamp = 0;
  cb->tseq = 0;
  cb->mirror = nullptr;
  cb->imgcb = nullptr;
}

// The values every open and create put into a block before touching the
// file.
void prepare_block(ControlBlock* cb, const char* name, int mode) {
  cb->reserved768 = 0;
  cb->reserved776 = 0;
  cb->markerok = 1;
  cb->readdepth = 0;
  cb->writedepth = 0;
  cb->brkerr = 0;
  cb->stopcode = 0;
  cb->hostkeys = 1;
  copy_name(cb, name);
  cb->oserr = 0;
  cb->openmode = static_cast<uint8_t>(mode);
  cb->userslot = -1;
  cb->wlocked = 0;
  cb->marked = 0;
  cb->wfailed = 0;
  cb->isimage = 0;
  cb->fhandle = kNoFile;
}

// Closes the handle of an open that failed half way and marks the block
// closed.
int abandon_open(ControlBlock* cb, int rc, bool store) {
  release_opener_slot(cb);
  cache_drop_file(cb);
  fa_close(cb);
  set_block_tag(cb, kStateClosed);
  if (store) cb->status = rc;
  return rc;
}

int check_descriptors(ControlBlock* cb, const TvxKeyDesc* kd) {
  int fault = 0;
  if (kd && kd[0].ndx != 0) {
    for (int i = 0; i < kMaxDescriptors && kd[i].ndx != 0; i++) {
      int ndx = kd[i].ndx, type = kd[i].keytype, rc = 0;
      if (ndx > kMaxUserIndex)
        rc = TVX_E_NDXRESERVED;
      else if (type > 20 || type != cb->keytypes[ndx])
        rc = TVX_E_KEYTYPE;
      else
        rc = check_segment_table(static_cast<const TvxSegment*>(kd[i].segtab));
      if (rc) fault = rc;  // the walk goes on; the last fault wins
      if (fault == 0) cb->segtabs[ndx] = kd[i].segtab;
    }
  } else {
    for (int ndx = 0; ndx < kMaxUserIndex; ndx++) {
      if (cb->keytypes[ndx] != 0) fault = TVX_E_KEYTYPE;
      cb->segtabs[ndx] = nullptr;
    }
  }
  return fault;
}

// A shared opener's slot.  An opener for reading and writing clears what
// a former holder of its slot left in the lock index (open_with_keys); a
// reader cannot, and the entries of a slot it held would look alive to
// everyone while it is open.  So a reader prefers a free slot that owns no
// lock entries.
int take_slot(ControlBlock* cb) {
  if (cb->readonly != TVX_ACCESS_READ || !semaphores_kept(cb)) return take_opener_slot(cb);
  bool owned[kOpenerSlots] = {};
  find_semaphore_owners(cb, owned);
  return take_opener_slot(cb, owned);
}

}  // namespace

int open_file(ControlBlock* cb, const char* name, int mode, int access) {
  set_block_tag(cb, kStateClosed);
  prepare_block(cb, name, mode);
  int rc = cache_start(cb);
  if (rc) return rc;

  if (mode != TVX_MODE_EXCLUSIVE) {
    if (fa_open_shared(cb, name, access) == kNoFile) {
      cb->openmode = TVX_MODE_EXCLUSIVE;
      fa_open_exclusive(cb, name, access);
    }
  } else {
    fa_open_exclusive(cb, name, access);
  }
  if (cb->fhandle == kNoFile) {
    set_block_tag(cb, kStateClosed);
    cb->status = TVX_E_FAIL;
    return TVX_E_FAIL;
  }

  set_block_tag(cb, kStateOpen);
  cb->curid = -1;
  // No record is locked yet, and a file opened without a record buffer
  // (bopen rather than dbopen) has none: the record calls then refuse to
  // pack or read instead of using whatever the block held.
  cb->lockedid = -1;
  cb->recbuf = nullptr;
  cb->recbufsize = 0;
  cb->readonly = static_cast<uint8_t>(access);
  cb->tseq = 0;
  cb->refind = 0;
  cb->gate = kGateFree;
  cb->keyorder = 1;
  cb->lockstate = kLockNone;
  cb->gatequeue[0] = 1;
  cb->extended = 0;
  cb->updcount = 0;
  cb->ndx = 0;
  cb->hdrdirty = 0;  // nothing of this block's old contents may reach the file
  cb->filemode = TVX_POLICY_LAZY;
  clear_transaction_state(cb);
  for (int k = 1; k <= 51; k++) cb->segtabs[k] = nullptr;
  tree_clear_positions(cb);

  // The gate is waited for without limit; it fails only when the lock
  // itself cannot be taken.
  rc = open_bracket_begin(cb);
  if (rc) return abandon_open(cb, rc, false);

  FileHeader h;
  rc = read_header(cb, &h);
  if (rc == 0) {
    load_header(cb, h);
    if (!opened_exclusively(cb)) rc = take_slot(cb);
  }
  if (rc) {
    // After ending the bracket: its write-back clears `oserr`.
    const int last_io = g_last_io;
    open_bracket_end(cb);
    cb->oserr = static_cast<uint32_t>(last_io);
    return abandon_open(cb, rc, true);
  }
  cb->filemode = opened_exclusively(cb) ? TVX_POLICY_ALL : TVX_POLICY_HEADER;

  cb->presetid = -1;
  cb->fieldchk = 1;
  cb->rebal = 0;
  cb->reuseids = 1;
  cb->nolockchk = 0;
  cb->findmode = 0;
  tree_clear_positions(cb);
  rc = open_bracket_end(cb);
  if (rc) return abandon_open(cb, rc, true);
  cb->status = 0;
  return 0;
}


int open_plain(ControlBlock* cb, const char* name, int mode, int access) {
  if (!cb) return TVX_E_NOTOPEN;
  if (!name) return TVX_E_FAIL;
  // Any other value would open a handle of one kind behind a block that
  // behaves as the other (a "read-only" block writing its header).
  if (access != TVX_ACCESS_READ && access != TVX_ACCESS_READWRITE) return TVX_E_RANGE;
  return open_file(cb, name, mode, access);
}

int open_image(ControlBlock* cb, const char* name, int mode, int access) {
  const int rc = open_plain(cb, name, mode, access);
  if (rc == 0) cb->isimage = 1;
  return rc;
}

int open_with_keys(ControlBlock* cb, const char* name, int mode, int access, const void* keydesc) {
  int rc = open_plain(cb, name, mode, access);
  if (rc) {
    if (cb && block_state(cb) == kStateOpen) abandon_open(cb, rc, false);
    if (cb) cb->status = rc;
    return rc;
  }
  // A read-only file gets a read bracket, as at its close: a write
  // bracket would end by writing the header through a handle that cannot
  // write.
  const bool writable = cb->readonly != TVX_ACCESS_READ;
  auto end_access = [cb, writable] { return writable ? end_write_access(cb) : end_read_access(cb); };
  rc = writable ? begin_write_access(cb) : begin_read_access(cb);
  if (rc == 0) {
    rc = read_marker(cb);
    if (rc) {
      // A file left in the middle of a write is refused untouched.
      cb->hdrdirty = 0;
      end_access();
    }
  }
  if (rc) return abandon_open(cb, rc, false);

  rc = check_descriptors(cb, static_cast<const TvxKeyDesc*>(keydesc));
  // The entries a former holder of this opener slot left in the lock index.
  if (rc == 0 && writable) rc = clear_slot_semaphores(cb);
  if (rc) {
    end_access();
    if (block_state(cb) == kStateOpen && close_file(cb) != 0 && block_state(cb) == kStateOpen)
      abandon_open(cb, rc, false);  // a close that failed must not leave the block open either
    cb->status = rc;
    return rc;
  }
  rc = end_access();
  // A failed open leaves the block closed, also when only the end of its
  // bracket (the write-back, a lock release) failed.
  if (rc) return abandon_open(cb, rc, true);
  cb->status = rc;
  return rc;
}

int create_file(ControlBlock* cb, const char* name, int mode, int byteorder, const void* keydesc) {
  if (!cb) return TVX_E_NOTOPEN;
  uint8_t order[4];
  if (byteorder == TVX_ORDER_HOST) {
    const uint8_t host[4] = {1, 0, 0, 0};
    std::memcpy(order, host, 4);
  } else if (byteorder == TVX_ORDER_REVERSED) {
    const uint8_t rev[4] = {0, 0, 0, 1};
    std::memcpy(order, rev, 4);
  } else if (byteorder == TVX_ORDER_HOSTWORD) {
    const uint32_t one = 1;
    std::memcpy(order, &one, 4);
  } else {
    return TVX_E_BYTEORDER;
  }
  if (!name) return TVX_E_FAIL;

  prepare_block(cb, name, TVX_MODE_EXCLUSIVE);
  cb->gate = kGateFree;
  cb->lockstate = kLockNone;
  cb->keyorder = 1;
  cb->curtree = 0;
  cb->ndx = 0;
  clear_transaction_state(cb);
  cb->gatequeue[0] = 1;

  int rc = cache_start(cb);
  if (rc) return rc;
  if (fa_open_shared(cb, name, TVX_ACCESS_READWRITE) != kNoFile) {
    fa_close(cb);
    cb->fhandle = kNoFile;
    return TVX_E_EXISTS;
  }
  if (fa_create_new(cb, name) == kNoFile) return TVX_E_FAIL;

  cb->curid = -1;
  cb->refind = 0;
  cb->extended = 0;
  cb->updcount = 1;
  cb->readonly = TVX_ACCESS_READWRITE;
  cb->filemode = TVX_POLICY_LAZY;
  FileHeader h;
  initial_header(&h, order);

  auto fail = [&](int code, bool write_failure) {
    if (write_failure) cb->oserr = static_cast<uint32_t>(code);
    cb->status = code;
    cache_drop_file(cb);
    fa_close(cb);
    cb->fhandle = kNoFile;
    remove_native_file(name);
    set_block_tag(cb, kStateClosed);
    return code;
  };

  const TvxKeyDesc* kd = static_cast<const TvxKeyDesc*>(keydesc);
  for (int i = 0; kd && i < kMaxDescriptors && kd[i].ndx != 0; i++) {
    if (kd[i].ndx > kMaxUserIndex) return fail(TVX_E_NDXRESERVED, false);
    if (kd[i].keytype > 20) return fail(TVX_E_KEYTYPE, false);
    h.keytypes[kd[i].ndx] = kd[i].keytype;
  }

  load_header(cb, h);
  std::memset(g_scratch_image.node, 0, kNodeSize);
  rc = fa_seek(cb, 0, 0, 0);
  if (rc == 0) rc = fa_write(cb, g_scratch_image.node, kNodeSize);
  if (rc == 0) rc = write_header(cb);
  if (rc) return fail(rc, true);

  if (reserve_nodes(cb) != 0) return fail(TVX_E_WRITE, true);

  make_empty_node(&g_spare_image, 0, 0);
  rc = cache_write_node(cb, &g_spare_image, 0);
  if (rc) return fail(rc, true);

  tree_clear_positions(cb);
  set_block_tag(cb, kStateOpen);
  cb->hdrdirty = 1;
  rc = close_file(cb);
  if (rc) return fail(rc, true);
  rc = open_with_keys(cb, name, mode, TVX_ACCESS_READWRITE, keydesc);
  if (rc) return fail(rc, false);
  return 0;
}

}  // namespace tvx
