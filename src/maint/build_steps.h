// build_steps.h - the steps cbuild and z_bbuild share: the old file's
// counters into the new file, one old leaf into the new file, the scan of
// the old file's nodes, and the write policy kept for the caller.
#ifndef TARVEX_MAINT_BUILD_STEPS_H
#define TARVEX_MAINT_BUILD_STEPS_H

#include <cstdint>
#include <cstring>

#include "format/byteorder.h"
#include "format/node_format.h"
#include "maint/old_file.h"
#include "tarvex.h"

namespace tvx {

// The old header's `nextrec`, `freeids`, `reccount` and custom area into
// the new file (a `custlen` outside 1..100 copies no custom bytes), in a
// write access of its own.  Nothing when the old header was unreadable.
int copy_counters(ControlBlock* dst, const OldFile& old);
// The entries of one old leaf (node header in host order) into the new
// file, in a write access of its own: reinsert_leaf's result.
int insert_old_leaf(ControlBlock* dst, const uint8_t* node);
// Without a readable old header, the counters are taken from what was
// copied: `nextrec` above the greatest record id of indexes 48 and 49,
// `freeids` the ids in index 48, `reccount` the records in index 49.
int count_copied_records(ControlBlock* dst);

// Calls visit(n, node, stored) for node n = 0, 1, 2, ... of the old file
// (`node` with its header converted to host order, `stored` as the file
// holds it) until a read fails (the end of the file) or visit gives
// nonzero, which is then the result.
template <typename Visit>
int for_each_old_node(const OldFile& old, Visit visit) {
  uint8_t stored[kNodeSize], node[kNodeSize];
  for (uint32_t n = 0;; n++) {
    if (read_old_node(old, n, stored) != 0) return 0;
    std::memcpy(node, stored, kNodeSize);
    convert_node_header(node, file_order(old.cb));
    if (const int rc = visit(n, static_cast<const uint8_t*>(node), static_cast<const uint8_t*>(stored))) return rc;
  }
}

// The write policy of a caller's block, set back by restore() when the
// work ends, after the file's nodes were written (the work runs at policy
// 0, which leaves them in the cache).
class PolicyKept {
 public:
  explicit PolicyKept(ControlBlock* cb) : cb_(cb), policy_(cb->filemode) {}
  // Flushes the file and sets the policy back: 0 or the flush's failure.
  int restore();
  // The policy the work leaves (a carried transaction needs policy 4).
  void keep_at_least(int32_t policy) {
    if (policy_ < policy) policy_ = policy;
  }

 private:
  ControlBlock* cb_;
  int32_t policy_;
};

}  // namespace tvx

#endif  // TARVEX_MAINT_BUILD_STEPS_H
