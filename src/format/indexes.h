// indexes.h - index numbers: the range, and the indexes the library keeps
// for itself.
//
// An entry's index number is one byte, 1..50.  Callers define indexes
// 1..45 (key descriptors naming a higher one are refused); the library
// keeps its own bookkeeping in four of the rest:
//
//   ndx  key type            holds                                  by
//    46  0 (string)          roll-back and rebuild bookkeeping keys transactions, rebuild
//                            ("TRANSNDE", "TRANSRBLD")
//    48  0                   ids of deleted data records            data files
//    49  0                   the data records (record id = rcval)   data files
//    50  2 (counted bytes)   semaphores, record and data locks      locks
//
// Removing the current entry of 46, 48 or 50 needs no record lock: the
// library's own work on them is serialised by the write access it holds.
// Index 47 is unused.
#ifndef TARVEX_FORMAT_INDEXES_H
#define TARVEX_FORMAT_INDEXES_H

#include <cstdint>

#include "tarvex.h"

namespace tvx {

constexpr int kMinIndex = 1;
constexpr int kMaxIndex = TVX_MAX_INDEX;
constexpr int kMaxUserIndex = TVX_MAX_USER_INDEX;

constexpr int kRollbackIndex = 46;
constexpr int kReusedIdIndex = 48;
constexpr int kRecordIndex = 49;
constexpr int kLockIndex = 50;

struct ReservedIndex {
  int ndx;
  uint8_t keytype;      // stored in the header at create
  bool delete_unlocked;  // the current entry may be removed without its record lock
};
inline constexpr ReservedIndex kReservedIndexes[] = {
    {kRollbackIndex, TVX_KEY_STRING, true},
    {kReusedIdIndex, TVX_KEY_STRING, true},
    {kRecordIndex, TVX_KEY_STRING, false},
    {kLockIndex, TVX_KEY_COUNTED, true},
};

inline constexpr bool index_in_range(int ndx) { return ndx >= kMinIndex && ndx <= kMaxIndex; }

// The table's entry for `ndx`, or null for a caller's index.
inline constexpr const ReservedIndex* reserved_index(int ndx) {
  for (const ReservedIndex& r : kReservedIndexes)
    if (r.ndx == ndx) return &r;
  return nullptr;
}

}  // namespace tvx

#endif  // TARVEX_FORMAT_INDEXES_H
