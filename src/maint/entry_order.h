// entry_order.h - the order of stored entries, as the consistency checks
// test it.
//
// Entries stand in the order index number, key (by the index's key type),
// record value (by signed difference), fragment number.  Along a leaf level
// an entry follows the one before it correctly when it is above it and,
// where the two belong to different records, the earlier record's chain is
// complete (bit 7 of its fragment byte) and the later one starts with
// fragment 0; within one record the fragment numbers rise by exactly one.
//
// Keys are compared in host order: a stored key of a file in the other
// byte order is converted in a copy first.  Compound keys need their
// index's segment table; without one, two compound keys are judged only as
// equal (the same bytes) or as standing in order, so a missing table never
// turns a sound file into findings.
#ifndef TARVEX_MAINT_ENTRY_ORDER_H
#define TARVEX_MAINT_ENTRY_ORDER_H

#include <cstdint>
#include <memory>

#include "format/entry.h"
#include "tarvex.h"

namespace tvx {

// Finding codes of the checks (tarvex.h, "Consistency check").
constexpr int kFindRootUnreadable = TVX_CHK_ROOT;
constexpr int kFindFree = TVX_CHK_FREE;
constexpr int kFindCount = TVX_CHK_COUNT;
constexpr int kFindLinksEqual = TVX_CHK_LINKSEQUAL;
constexpr int kFindRightLink = TVX_CHK_RIGHTLINK;
constexpr int kFindLeftLink = TVX_CHK_LEFTLINK;
constexpr int kFindIndexNumber = TVX_CHK_INDEX;
constexpr int kFindOrder = TVX_CHK_ORDER;
constexpr int kFindFragments = TVX_CHK_FRAGMENTS;
constexpr int kFindBounds = TVX_CHK_BOUNDS;
constexpr int kFindUnreadable = TVX_CHK_UNREADABLE;
constexpr int kFindFreeForm = TVX_CHK_FREEFORM;
constexpr int kFindHeight = TVX_CHK_HEIGHT;
constexpr int kFindOpenChain = TVX_CHK_OPENCHAIN;

// A stored entry (leaf or branch) whose key has been measured inside it.
struct StoredEntry {
  const uint8_t* e = nullptr;  // length byte first, as in the node
  int keylen = 0;
  int ndx() const { return e[offsetof(EntryHeader, ndx)]; }
  uint8_t dbyte() const { return e[offsetof(EntryHeader, dbyte)]; }
  const uint8_t* key() const { return e + kEntryKeyOffset; }
};

class EntryOrder {
 public:
  // Takes the key types, segment tables and byte order of cb's file.
  explicit EntryOrder(const ControlBlock* cb);
  // -1, 0, 1: a before, equal to, after b (fragment numbers included);
  // kUnknown: compound keys without a table that differ.
  static constexpr int kUnknown = 2;
  int compare(const StoredEntry& a, const StoredEntry& b);
  // a after b / a not after b, where an unknown order passes both.
  bool above(const StoredEntry& a, const StoredEntry& b) {
    const int c = compare(a, b);
    return c == 1 || c == kUnknown;
  }
  bool not_above(const StoredEntry& a, const StoredEntry& b) { return compare(a, b) != 1; }

 private:
  std::unique_ptr<ControlBlock> keys_;  // key types and tables for the key code only
  uint32_t order_;
};

// The last accepted entry of a leaf walk; it starts as a complete chain
// of index 0.
class PreviousEntry {
 public:
  void reset() {
    any_ = false;
    bytes_[2] = kLastFragment;
  }
  bool any() const { return any_; }
  bool chain_open() const { return any_ && !last_fragment(bytes_[2]); }
  void accept(const StoredEntry& s);
  // Marks the chain complete after the entries of a broken one were taken
  // out (the entry itself stays the one to compare with).
  void close_chain() { bytes_[2] |= kLastFragment; }
  // 0 when s follows it correctly, else kFindOrder or kFindFragments.
  int test(EntryOrder& order, const StoredEntry& s) const;

 private:
  bool any_ = false;
  int keylen_ = 0;
  uint8_t bytes_[kKeyBufferSize] = {0, 0, kLastFragment};
};

}  // namespace tvx

#endif  // TARVEX_MAINT_ENTRY_ORDER_H
