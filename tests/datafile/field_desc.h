// field_desc.h - field descriptors of the test field lists (TvxField).
#ifndef TVX_TESTS_DATAFILE_FIELD_DESC_H
#define TVX_TESTS_DATAFILE_FIELD_DESC_H

#include <cstdint>

#include "tarvex.h"

namespace tvx::test {

inline TvxField field(char type, uint8_t keytype, char dups, int length, int ndx, void* var) {
  TvxField f;
  f.type = static_cast<uint8_t>(type);
  f.keytype = keytype;
  f.dups = static_cast<uint8_t>(dups);
  f.length = static_cast<int16_t>(length);
  f.ndx = static_cast<uint8_t>(ndx);
  f.var = var;
  return f;
}
inline TvxField end_field() { return field('E', 0, 0, 0, 0, nullptr); }

}  // namespace tvx::test

#endif  // TVX_TESTS_DATAFILE_FIELD_DESC_H
