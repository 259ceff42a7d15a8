// definition_list.h - a key descriptor list made from a file's header.
//
// The list has one 6-byte TvxKeyDesc per caller index 1..45 (index number,
// the key type stored at header byte 192 + index, a null segment table)
// and ends with an item whose index number is 0: 46 items in all.  A
// compound index (key type 8) cannot be described without its segment
// table, which only the caller has.
#ifndef TARVEX_MAINT_DEFINITION_LIST_H
#define TARVEX_MAINT_DEFINITION_LIST_H

#include <cstdint>

namespace tvx {

constexpr int kDefinitionItems = 46;
constexpr int kDefinitionItemSize = 6;

// Fills out (46*6 bytes) from the header's key types; -37 when an index has key type 8 (a compound key needs the caller's segment table).
int derive_definitions(const uint8_t* header558, uint8_t out[kDefinitionItems * kDefinitionItemSize]);

}  // namespace tvx

#endif  // TARVEX_MAINT_DEFINITION_LIST_H
