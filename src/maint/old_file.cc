#include "maint/old_file.h"

#include <cstring>

#include "format/byteorder.h"
#include "storage/env.h"
#include "storage/file_access.h"

namespace tvx {
namespace {

// True when every magic word of the raw header reads right in order `flag`.
bool magic_fits(const uint8_t* raw, uint32_t flag) {
  FileHeader h;
  std::memcpy(&h, raw, sizeof h);
  for (const MagicWord& m : kMagicWords)
    if (conv32(h.*m.field, flag) != m.value) return false;
  return true;
}

constexpr uint8_t kHostWord[4] = {1, 0, 0, 0};
constexpr uint8_t kReversedWord[4] = {0, 0, 0, 1};
constexpr uint32_t kReversedFlag = kReversedWord[0];

void set_order(ControlBlock* cb, bool reversed) {
  std::memcpy(cb->byteorder, reversed ? kReversedWord : kHostWord, 4);
}

}  // namespace

int open_old_file(OldFile* f, ControlBlock* src, const char* name) {
  *f = OldFile{};
  std::memset(src, 0, sizeof *src);
  src->fhandle = kNoHandle;
  f->cb = src;
  if (!name || !*name) return TVX_E_CONV_OPEN;
  // A bounded copy: a name of 100 bytes or more keeps no terminator.
  const size_t len = std::strlen(name);
  std::memcpy(src->fname, name, len < sizeof src->fname ? len + 1 : sizeof src->fname);
  if (fa_open_read_shared(src, name) == kNoHandle) return TVX_E_CONV_OPEN;
  set_order(src, false);
  if (fa_read_at(src, 0, 0, 0, f->raw, kHeaderSize) != 0) return 0;
  if (magic_fits(f->raw, kHostOrder) || magic_fits(f->raw, kReversedFlag)) {
    const bool reversed = !magic_fits(f->raw, kHostOrder);
    set_order(src, reversed);
    std::memcpy(&f->header, f->raw, kHeaderSize);
    convert_header(&f->header, file_order(src));
    // The flag byte follows the magic words where the two disagree.
    std::memcpy(f->header.byteorder, src->byteorder, 4);
    f->header_ok = true;
    return 0;
  }
  const uint32_t v = load32(f->raw + offsetof(FileHeader, magic_v), kHostOrder);
  set_order(src, v != 'V' && __builtin_bswap32(v) == 'V');
  return 0;
}

int read_old_node(const OldFile& f, uint32_t n, uint8_t* node) {
  if (n >= kMaxNodes) return TVX_E_SHORTREAD;
  return fa_read_at(f.cb, n, kNodeSize, kFirstNodeOffset, node, kNodeSize);
}

void close_old_file(OldFile* f) {
  if (f->cb && f->cb->fhandle != kNoHandle) fa_close(f->cb);
}

}  // namespace tvx
