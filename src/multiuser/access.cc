#include "multiuser/access.h"

#include "cache/node_cache.h"
#include "format/byteorder.h"
#include "format/control_block.h"
#include "format/lock_bytes.h"
#include "indexfile/header.h"
#include "indexfile/marker.h"
#include "multiuser/access_handover.h"
#include "multiuser/write_bracket_steps.h"
#include "storage/file_access.h"

namespace tvx {

int g_last_status = 0;

namespace {

// A wait that an entry into access announces (access_handover.h), or a
// plain one without `wait`.
bool lock_wait(ControlBlock* cb, uint32_t off, uint32_t len, AnnouncedWait* wait) {
  return wait ? wait->lock(off, len) : fa_lock_wait(cb, off, len);
}

int take_gate(ControlBlock* cb, AnnouncedWait* wait = nullptr) {
  if (opened_exclusively(cb) || cb->gate == kGateHeld) return 0;
  if (!lock_wait(cb, kGateByte, 1, wait)) return TVX_E_ACCESS;
  cb->gate = kGateHeld;
  return 0;
}

int release_gate(ControlBlock* cb) {
  if (opened_exclusively(cb) || cb->gate == kGateFree) return 0;
  // -102, not -1: a call ending with it would read as "no such entry".
  if (!fa_unlock(cb, kGateByte, 1)) return TVX_E_ACCESS;
  cb->gate = kGateFree;
  return 0;
}

uint32_t read_byte_of(const ControlBlock* cb) { return kReadBytes + static_cast<uint32_t>(cb->userslot); }

bool unlock_held(ControlBlock* cb) {
  bool ok = cb->lockstate == kLockWrite ? fa_unlock(cb, kWriteRange, kWriteRangeLen)
                                        : fa_unlock(cb, read_byte_of(cb), 1);
  if (ok) cb->lockstate = kLockNone;
  return ok;
}

int release_access_lock(ControlBlock* cb) {
  if (unlock_held(cb)) return 0;
  cb->status = TVX_E_ACCESS;
  return TVX_E_ACCESS;
}

// Changing from read to write access or back always passes through
// holding nothing.
int take_access_lock(ControlBlock* cb, bool write, AnnouncedWait* wait = nullptr) {
  if (cb->lockstate != kLockNone && release_access_lock(cb) != 0) return TVX_E_ACCESS;
  if (write) {
    if (!lock_wait(cb, kWriteRange, kWriteRangeLen, wait)) return TVX_E_ACCESS;
    cb->lockstate = kLockWrite;
  } else {
    if (!lock_wait(cb, read_byte_of(cb), 1, wait)) return TVX_E_ACCESS;
    cb->lockstate = kLockRead;
  }
  return 0;
}

// Takes the gate for a write bracket.  An opener inside a read bracket
// that finds the gate taken gives up its read byte first (see access.h).
int take_gate_for_write(ControlBlock* cb, AnnouncedWait* wait) {
  if (cb->lockstate == kLockRead) {
    if (fa_lock(cb, kGateByte, 1)) {
      cb->gate = kGateHeld;
      return 0;
    }
    if (release_access_lock(cb) != 0) return TVX_E_ACCESS;
  }
  return take_gate(cb, wait);
}

// The steps of the layers above, in the order of their list.
int run_begin_steps(ControlBlock* cb) {
  int rc = 0;
  for (int i = 0; rc == 0 && i < kWriteBracketStepCount; i++)
    if (kWriteBracketSteps[i].begin) rc = kWriteBracketSteps[i].begin(cb);
  return rc;
}

int run_end_steps(ControlBlock* cb, int rc) {
  for (int i = 0; i < kWriteBracketStepCount; i++)
    if (kWriteBracketSteps[i].end) rc = kWriteBracketSteps[i].end(cb, rc);
  return rc;
}

StaleNotice g_stale_notice = nullptr;

// The cache asks for the change check through this, from the start.
[[maybe_unused]] const bool g_change_check_set = (cache_set_change_check(change_check), true);

}  // namespace

int change_check(ControlBlock* cb) {
  uint32_t v = read_update_counter(cb);
  if (v == 0) return TVX_E_HEADER;
  if (v == cb->updcount) return 0;
  cache_drop_file(cb);
  FileHeader h;
  int rc = read_header(cb, &h);
  // On a failed reread the copy is not current: keep the old counter so
  // the next check tries again instead of trusting it.
  if (rc == 0) {
    load_header(cb, h);
    cb->updcount = v;
  }
  if (g_stale_notice) g_stale_notice(cb);
  return rc;
}

void set_positions_stale_notice(StaleNotice notice) { g_stale_notice = notice; }

// Runs when due (indexfile/marker.h: before_file_write).
int marker_step(ControlBlock* cb) {
  if (!opened_exclusively(cb)) {
    int rc = take_access_lock(cb, true);
    if (rc) return rc;
  }
  int rc = write_marker(cb, kMarkerSet);
  // Only a marker that is on disk protects the writes behind it: the
  // write that asked for it fails rather than go ahead unmarked.
  if (rc) return rc;
  cb->marked = 1;
  rc = fa_flush(cb);
  if (rc) return rc;
  cb->wlocked = 1;
  return 0;
}

int write_back(ControlBlock* cb) {
  cb->oserr = 0;
  const WritingBack whole(cb);
  // The nodes go first: the header on disk must never name a root, a free
  // node or a node count ahead of the nodes that are there.
  int rc = cache_write_back_file(cb);
  if (rc == 0 && cb->hdrdirty) rc = write_header(cb);
  if (rc == 0) rc = fa_flush(cb);
  cb->status = rc;
  return rc;
}

int open_bracket_begin(ControlBlock* cb) {
  cb->writedepth++;
  cb->wlocked = 0;
  cb->marked = 0;
  if (opened_exclusively(cb)) return 0;
  cb->brkerr = 0;
  return take_gate(cb) == 0 ? 0 : TVX_E_GATE;
}

int open_bracket_end(ControlBlock* cb) {
  if (cb->writedepth) cb->writedepth--;
  // A read-only handle cannot be flushed (fa_flush is quiet there).
  if (opened_exclusively(cb)) return fa_flush(cb);
  // A failed write-back fails the open; the gate goes whatever happened.
  const int w = write_back(cb);
  const int rc = release_gate(cb);
  return cb->brkerr ? cb->brkerr : w ? w : rc;
}

int take_opener_slot(ControlBlock* cb, const bool* avoid) {
  for (int pass = avoid ? 0 : 1; pass < 2; pass++) {
    for (int k = 0; k < kOpenerSlots; k++) {
      if (pass == 0 && avoid[k]) continue;
      if (fa_lock(cb, kSlotBytes + k, 1)) {
        cb->userslot = k;
        return 0;
      }
    }
  }
  return TVX_E_NOSLOT;
}

void release_opener_slot(ControlBlock* cb) {
  if (cb->userslot >= 0 && cb->userslot < kOpenerSlots) fa_unlock(cb, kSlotBytes + cb->userslot, 1);
  cb->userslot = -1;
}


int begin_read_access(ControlBlock* cb) {
  int rc = cache_start(cb);
  if (rc) return rc;
  // What the block holds after a failed write may be a change made half
  // way (write_failed): it gives no answers from it either.
  if (write_failed(cb)) return TVX_E_WRITE;
  if (cb->readdepth == 0 && cb->writedepth == 0) cb->stopcode = 0;
  if (opened_exclusively(cb)) return 0;
  // The depth is a byte: a 256th bracket would wrap it to 0 and make the
  // next end the outermost one.
  if (cb->readdepth == kMaxBracketDepth) return TVX_E_ACCESS;
  if (cb->readdepth == 0) cb->brkerr = 0;
  if (cb->gate == kGateFree && cb->lockstate == kLockNone) {
    // Announced until the read byte is held (access_handover.h).
    AnnouncedWait wait(cb);
    if (take_gate(cb, &wait) || release_gate(cb) || take_access_lock(cb, false, &wait)) return TVX_E_ACCESS;
    wait.withdraw();
    if (change_check(cb)) {
      // Leave no read byte behind a bracket that never opened.
      release_access_lock(cb);
      return TVX_E_ACCESS;
    }
  }
  cb->readdepth++;
  return 0;
}

int end_read_access(ControlBlock* cb) {
  if (opened_exclusively(cb)) return end_exclusive_read(cb);
  if (cb->readdepth == 0) return 0;  // no bracket to end
  cb->readdepth--;
  if (cb->writedepth || cb->readdepth) return 0;
  int rc = cb->lockstate == kLockNone ? 0 : release_access_lock(cb);
  restore_caller_key(cb);
  return cb->brkerr ? cb->brkerr : rc;
}

int begin_write_access(ControlBlock* cb) {
  int rc = cache_start(cb);
  if (rc) return rc;
  // After a failed write the block changes nothing more (write_failed).
  if (write_failed(cb)) return g_last_status = TVX_E_WRITE;
  if (cb->writedepth == kMaxBracketDepth) return g_last_status = TVX_E_ACCESS;  // see begin_read_access
  bool outermost = cb->writedepth == 0;
  if (outermost) {
    cb->brkerr = 0;
    if (cb->readdepth == 0) cb->stopcode = 0;
  }
  int r = 0;
  if (!opened_exclusively(cb) && cb->gate == kGateFree) {
    // Announced until the gate is held (access_handover.h).
    AnnouncedWait wait(cb);
    if (take_gate_for_write(cb, &wait)) {
      if (cb->readdepth && cb->lockstate == kLockNone) take_access_lock(cb, false);
      g_last_status = TVX_E_ACCESS;
      return TVX_E_ACCESS;
    }
    r = change_check(cb);
  }
  if (r == 0 && outermost) {
    if (marker_policy(cb)) {
      cb->wlocked = 0;
      cb->marked = 0;
      r = read_marker(cb);
    } else if (!opened_exclusively(cb)) {
      r = take_access_lock(cb, true);
    }
  }
  if (outermost) {
    cb->updcount++;
    cb->hdrdirty = 1;
  }
  if (r == 0 && outermost && write_bracket_steps_due(cb)) r = run_begin_steps(cb);
  if (r != 0) {
    // A bracket that does not open keeps neither the write range (taken
    // before the image start) nor the gate: others would wait for them
    // without limit.
    if (!opened_exclusively(cb) && cb->lockstate == kLockWrite) release_access_lock(cb);
    release_gate(cb);
    // A read bracket that gave its read byte up for the gate gets it back.
    if (!opened_exclusively(cb) && cb->readdepth && cb->lockstate == kLockNone) take_access_lock(cb, false);
  } else {
    cb->writedepth++;
  }
  g_last_status = r;
  return r;
}

int end_write_access(ControlBlock* cb) {
  if (cb->writedepth == 0) return 0;  // no bracket to end
  int32_t saved = cb->status;
  int rc = 0;
  if (cb->writedepth == 1) {
    if (marker_policy(cb) || !opened_exclusively(cb))
      rc = write_back(cb);
    else if (cb->filemode >= TVX_POLICY_HEADER)
      rc = fa_flush(cb);
    if (write_bracket_steps_due(cb)) rc = run_end_steps(cb, rc);
    // A growth that no flush carried yet (the write-back's flush clears
    // `extended`) needs one of its own.
    if (cb->extended && cb->filemode != TVX_POLICY_LAZY && rc == 0) {
      rc = fa_flush(cb);
      cb->extended = 0;
    }
    if (rc == 0 && marker_policy(cb) && cb->marked) {
      rc = clear_marker(cb);
      cb->wlocked = 0;
    }
    if (!opened_exclusively(cb)) {
      // The write range never outlives its bracket, whatever failed:
      // other openers would wait for it without limit.
      if (cb->lockstate == kLockWrite) {
        int r = release_access_lock(cb);
        if (rc == 0) rc = r;
      }
      if (cb->readdepth) {
        int r = take_access_lock(cb, false);
        if (rc == 0) rc = r;
      }
      int r = release_gate(cb);
      if (rc == 0) rc = r;
      // Waiters get in before this opener can take the gate again.
      if (cb->gate == kGateFree) hand_over_gate(cb);
    }
    if (cb->readdepth == 0) restore_caller_key(cb);
    if (cb->brkerr) rc = cb->brkerr;
    // Reported once: an exclusive file's read brackets, which count no
    // depth, report a noted failure still standing (end_exclusive_read).
    if (opened_exclusively(cb) && cb->brkerr < 0) cb->brkerr = 0;
  }
  cb->writedepth--;
  cb->status = saved;
  return rc;
}

int clear_marker(ControlBlock* cb) {
  int rc = write_marker(cb, 0);
  if (rc == 0) rc = fa_flush(cb);
  if (rc == 0) cb->marked = 0;
  g_last_status = rc;
  return rc;
}

}  // namespace tvx
