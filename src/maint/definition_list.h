// definition_list.h - the key descriptor list of an existing file's header.
//
// A rebuild or check that is given no list of its own creates or opens
// files with the key types the old header records: one 6-byte descriptor
// (TvxKeyDesc: index, key type, no segment table) for each caller index
// 1..45, the key type read from header byte 192 + index, ended by an index
// number 0.  Single bytes read the same in either byte order.
#ifndef TARVEX_MAINT_DEFINITION_LIST_H
#define TARVEX_MAINT_DEFINITION_LIST_H

#include <cstdint>

namespace tvx {

constexpr int kDefinitionListSize = 46 * 6;

// Fills out (46*6 bytes) from the header's key types; -37 when an index has key type 8 (a compound key needs the caller's segment table).
int derive_definitions(const uint8_t* header558, uint8_t out[46 * 6]);

}  // namespace tvx

#endif  // TARVEX_MAINT_DEFINITION_LIST_H
