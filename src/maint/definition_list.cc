#include "maint/definition_list.h"

#include <cstring>

#include "format/file_header.h"
#include "format/indexes.h"
#include "format/keys.h"
#include "tarvex.h"

namespace tvx {

static_assert(sizeof(TvxKeyDesc) == 6);

int derive_definitions(const uint8_t* header558, uint8_t out[46 * 6]) {
  std::memset(out, 0, kDefinitionListSize);
  for (int ndx = kMinIndex; ndx <= kMaxUserIndex; ndx++) {
    const uint8_t type = header558[offsetof(FileHeader, keytypes) + ndx];
    if (key_code(type) == TVX_KEY_COMPOUND) return TVX_E_SEGTABLE;
    uint8_t* item = out + (ndx - 1) * 6;
    item[0] = static_cast<uint8_t>(ndx);
    item[1] = type;
  }
  return 0;
}

}  // namespace tvx
