/*
 * Builds a key descriptor list from the key type bytes of a header already in memory.
 */
#include "maint/definition_list.h"

#include <cstddef>
#include <cstring>

#include "format/file_header.h"
#include "format/keys.h"
#include "tarvex.h"

namespace tvx {

static_assert(sizeof(TvxKeyDesc) == kDefinitionItemSize);

int derive_definitions(const uint8_t* header558, uint8_t out[kDefinitionItems * kDefinitionItemSize]) {
  // The loop writes only index number and key type, so this zeroing supplies the null segment
  // tables and the end item.
  std::memset(out, 0, kDefinitionItems * kDefinitionItemSize);
  for (int k = 1; k <= TVX_MAX_USER_INDEX; ++k) {
    const uint8_t type = header558[offsetof(FileHeader, keytypes) + k];
    // Returning here leaves the items of lower indexes already filled in.
    if (key_code(type) == TVX_KEY_COMPOUND) return TVX_E_SEGTABLE;
    uint8_t* item = out + (k - 1) * kDefinitionItemSize;
    item[offsetof(TvxKeyDesc, ndx)] = static_cast<uint8_t>(k);
    item[offsetof(TvxKeyDesc, keytype)] = type;
  }
  return 0;
}

}  // namespace tvx
