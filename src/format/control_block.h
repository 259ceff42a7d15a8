// control_block.h - the validity tag and state letter of a ControlBlock, and
// the settings of the block that several layers ask about.
//
// The block's layout is defined once, in include/tarvex.h (packed struct
// with an offset table and static_asserts).  Eight letters spread through
// the block spell V A L I D A T E (offsets 0, 1, 39, 48, 751, 816, 1679,
// 1940); byte 22 holds 'O' while a file is open and 'C' once closed.  The
// scattered letters catch a block that was never set up or that the caller
// overwrote in part.
#ifndef TARVEX_FORMAT_CONTROL_BLOCK_H
#define TARVEX_FORMAT_CONTROL_BLOCK_H

#include "tarvex.h"

namespace tvx {

// `ndxflag` of an index: its current entry is record-locked by this block.
constexpr uint8_t kIndexLocked = 'L';
constexpr uint8_t kIndexUnlocked = 'U';

constexpr char kStateOpen = 'O';
constexpr char kStateClosed = 'C';
constexpr int kStateInvalid = 73;  // 'I': never leaves the library

// 'O' or 'C' when every tag letter is in place and the state is one of
// them; kStateInvalid otherwise.
inline int block_state(const ControlBlock* cb) {
  if (cb->tag_v != 'V' || cb->tag_a1 != 'A' || cb->tag_l != 'L' || cb->tag_i != 'I' || cb->tag_d != 'D' ||
      cb->tag_a2 != 'A' || cb->tag_t != 'T' || cb->tag_e != 'E')
    return kStateInvalid;
  if (cb->openstate != kStateOpen && cb->openstate != kStateClosed) return kStateInvalid;
  return cb->openstate;
}
inline bool block_open(const ControlBlock* cb) { return cb && block_state(cb) == kStateOpen; }
// Writes all eight letters and the state letter.
void set_block_tag(ControlBlock* cb, char state);

// Opened in mode 'E': no sharing, and none of the multi-user machinery
// (locks, change checks, re-finds) runs.
inline bool opened_exclusively(const ControlBlock* cb) { return cb->openmode == TVX_MODE_EXCLUSIVE; }
// Write policies 1..3 write the header at once whenever a header field
// changes (node allocation and freeing, a new root, a per-file value);
// 0 and 4 mark it to be written back.
inline bool header_written_at_once(const ControlBlock* cb) {
  return cb->filemode >= TVX_POLICY_HEADER && cb->filemode <= TVX_POLICY_ALL;
}
// Policy 4 runs the write-in-progress marker protocol (transactions).
inline bool marker_policy(const ControlBlock* cb) { return cb->filemode >= TVX_POLICY_MARKER; }
// Policy 3 writes every node at once, policy 2 the leaves (level 0); the
// others keep written nodes in the cache.
inline bool node_written_at_once(const ControlBlock* cb, int level) {
  return cb->filemode == TVX_POLICY_ALL || (cb->filemode == TVX_POLICY_LEAVES && level == 0);
}
// Sets `refind` for the life of the object and puts back the value it
// had (callers may have set it themselves).  While it is set, re-finding
// the current entry keeps the index's record lock, and the lock calls give
// 0 at once.
class RefindScope {
 public:
  explicit RefindScope(ControlBlock* cb) : cb_(cb), was_(cb->refind) { cb->refind = 1; }
  ~RefindScope() { cb_->refind = was_; }
  RefindScope(const RefindScope&) = delete;
  RefindScope& operator=(const RefindScope&) = delete;

 private:
  ControlBlock* cb_;
  uint32_t was_;
};

// A write of the file failed (`wfailed`): what the block holds in memory
// may be a change made half way - a split without its parent, a header
// naming a root that never reached the disk.  From then on the block
// writes nothing more to the file (no header over the good one, no dirty
// node) and every access (a change, and a read, which could meet the
// half-made change) is refused with -8 until the file is closed and
// opened again; the close reports the failure.
constexpr uint8_t kWriteFailed = 1;
// An exclusive block writes back a state it holds whole (the end of a
// write access, cflush, mclose): a failure there leaves nothing made half
// way in memory, and the next write-back writes all of it again.  (A
// shared block cannot keep it: its next access would find the counter on
// disk behind its own and drop what it holds for the half-written file.)
constexpr uint8_t kWritingBack = 2;
// The write of a change that memory holds whole: one node that is all a
// tree change touched, the header's per-file values, a node added beyond
// the used ones.  Its failure leaves the tree whole in memory: the call
// fails alone, the node stays dirty for the next write of it, and the
// block stays usable, so that a caller can take the change back (the data
// layer does).  A transaction's log, mirror or backup image would miss
// what the block goes on to do; a block with one keeps the strict rule.
constexpr uint8_t kWritingWhole = 3;
inline bool write_failed(const ControlBlock* cb) { return cb->wfailed == kWriteFailed; }
// A write made for cb failed.  Only a change can be left half way, so
// only a block inside a write access, neither writing back nor writing a
// whole change, enters the state; a read that could not write back an
// evicted node leaves it dirty and fails alone.
inline void note_write_failure(ControlBlock* cb) {
  if (cb->writedepth && cb->wfailed == 0) cb->wfailed = kWriteFailed;
}
// A write or the flush of the block's backup image failed: the
// before-images it was to hold may never reach the disk, so no node they
// describe may follow them.  The change under way stops with the node
// unwritten, and nothing else of the write access may reach the file
// either - a header naming a node freed in memory only, the marker's
// clearing.  Unlike a failed node write, this holds in a write-back too
// (kWritingBack): the nodes still dirty there would otherwise go out
// later - a victim written by the next read - with nothing on disk to put
// them back from.
inline void note_image_failure(ControlBlock* cb) {
  if (cb->writedepth) cb->wfailed = kWriteFailed;
}
// A node read inside a write access failed: the change under way may stop
// there half made - a split that has cut its node in two and cannot read
// the neighbour whose link it must turn - just as after a failed write,
// so the block enters the same state.
inline void note_change_read_failure(ControlBlock* cb) { note_write_failure(cb); }
// Marks the writes of a write-back (see kWritingBack) for as long as it
// lives.
class WritingBack {
 public:
  explicit WritingBack(ControlBlock* cb) : cb_(cb->wfailed == 0 && opened_exclusively(cb) ? cb : nullptr) {
    if (cb_) cb_->wfailed = kWritingBack;
  }
  ~WritingBack() {
    if (cb_ && cb_->wfailed == kWritingBack) cb_->wfailed = 0;
  }
  WritingBack(const WritingBack&) = delete;
  WritingBack& operator=(const WritingBack&) = delete;

 private:
  ControlBlock* cb_;
};

// Marks the writes of a whole change (see kWritingWhole) for as long as it
// lives, when `whole` holds.
class WritingWhole {
 public:
  explicit WritingWhole(ControlBlock* cb, bool whole = true)
      : cb_(whole && cb->wfailed == 0 && cb->tmode == 0 && !cb->mirror && !cb->imgcb ? cb : nullptr) {
    if (cb_) cb_->wfailed = kWritingWhole;
  }
  ~WritingWhole() {
    if (cb_) cb_->wfailed = 0;
  }
  WritingWhole(const WritingWhole&) = delete;
  WritingWhole& operator=(const WritingWhole&) = delete;

 private:
  ControlBlock* cb_;
};

// Stores `rc` as the call's status and returns it.
inline int set_status(ControlBlock* cb, int rc) {
  cb->status = rc;
  return rc;
}

}  // namespace tvx

#endif  // TARVEX_FORMAT_CONTROL_BLOCK_H
