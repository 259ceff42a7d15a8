// byteorder.cc - file header and key conversion.
//
// The header's words are listed once, from the FileHeader layout; the byte
// areas between them are never touched.  Keys are converted by key type;
// compound keys segment by segment along the index's segment table, never
// outside the key's declared length (L + 1 bytes) and never through more
// than kMaxSegments descriptors.
#include "format/byteorder.h"

#include <cstddef>

#include "format/file_header.h"
#include "format/indexes.h"
#include "format/keys.h"

namespace tvx {
namespace {

// Every 32-bit word of the header except the 50 roots (converted as an array).
constexpr size_t kHeaderWords[] = {
    offsetof(FileHeader, updcount), offsetof(FileHeader, magic_v),  offsetof(FileHeader, root0),
    offsetof(FileHeader, magic_a),  offsetof(FileHeader, magic_l),  offsetof(FileHeader, magic_i),
    offsetof(FileHeader, height0),  offsetof(FileHeader, magic_d),  offsetof(FileHeader, nodenext),
    offsetof(FileHeader, magic_a2), offsetof(FileHeader, nextrec),  offsetof(FileHeader, magic_t),
    offsetof(FileHeader, nodesize), offsetof(FileHeader, magic_1),  offsetof(FileHeader, freehead),
    offsetof(FileHeader, freeids),  offsetof(FileHeader, reccount), offsetof(FileHeader, custlen),
    offsetof(FileHeader, loghead),  offsetof(FileHeader, logkept),
};
constexpr size_t kRootCount = sizeof(FileHeader::roots) / sizeof(FileHeader::roots[0]);
static_assert(sizeof kHeaderWords / sizeof kHeaderWords[0] + kRootCount ==
                  (kHeaderSize - sizeof(FileHeader::byteorder) - sizeof(FileHeader::reserved76) -
                   sizeof(FileHeader::custdata) - sizeof(FileHeader::keytypes) - sizeof(FileHeader::reserved244) -
                   sizeof(FileHeader::treeof) - sizeof(FileHeader::heights)) /
                      4,
              "every header byte outside the byte areas belongs to a converted word");

// Reverses the words of a key or segment of type `code` (already masked)
// at `p`; the variable-length types hold no words.
void reverse_words(uint8_t* p, int code) {
  switch (code) {
    case TVX_KEY_LONGDIFF:
    case TVX_KEY_LONG:
    case TVX_KEY_FLOAT:
      conv32_at(p, kReversed);
      break;
    case TVX_KEY_SHORT:
    case TVX_KEY_USHORT:
      conv16_at(p, kReversed);
      break;
    case TVX_KEY_DOUBLE:
      conv64_at(p, kReversed);
      break;
    default:  // strings, counted bytes, 6 bytes, records, unknown types
      break;
  }
}

// Compound key: L, then segments.  Stops at the end marker, when L is used
// up, or before a segment that would run past L.  A compound segment inside
// a compound key is carried as a length byte and its bytes.
void reverse_compound(const TvxSegment* seg, uint8_t* key) {
  if (!seg) return;
  int left = key[0];
  uint8_t* pos = key + 1;
  for (int i = 0; i < kMaxSegments && !segment_end(seg[i]); ++i) {
    const int code = key_code(seg[i].type);
    const int n = bounded_key_length(code, pos, left);
    if (n < 0) return;
    reverse_words(pos, code);
    pos += n;
    left -= n;
    if (left < 1) return;
  }
}

}  // namespace

void convert_header(void* header, uint32_t flag) {
  if (!is_reversed(flag)) return;
  uint8_t* h = static_cast<uint8_t*>(header);
  for (size_t off : kHeaderWords) conv32_at(h + off, flag);
  for (size_t t = 0; t < kRootCount; ++t) conv32_at(h + offsetof(FileHeader, roots) + 4 * t, flag);
}

void reverse_key(const ControlBlock* cb, int ndx, void* key, int type) {
  if (!key || !index_in_range(ndx)) return;
  uint8_t* k = static_cast<uint8_t*>(key);
  const int code = key_code(type);
  if (code == TVX_KEY_COMPOUND)
    reverse_compound(segment_table(cb, ndx), k);
  else
    reverse_words(k, code);
}

}  // namespace tvx
