/*
 * Moves a key to a later place in the sort order by editing it in place, where its type and room
 * allow; the caller is not told when it stays unchanged. A plain key goes straight to grow with
 * the whole 256-byte buffer as room. A compound key is first walked segment by segment, since only
 * its last whole segment is grown.
 */
#include "btree/key_successor.h"

#include <cstring>
#include <limits>

#include "format/keys.h"

namespace tvx {
namespace {

template <typename T>
T get(const uint8_t* p) {
  // Copied bytewise because a segment's number may start at an odd address.
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
void put(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

constexpr int kRecordFieldAt = 11;

// Successor of a key of type `code` at p; gives the bytes it grew by (0 or
// 1), or -1 when it could not grow within `room`.
int grow(int code, uint8_t* p, int room) {
  switch (code) {
    case TVX_KEY_STRING:
    case TVX_KEY_ISTRING: {
      const size_t n = strnlen(reinterpret_cast<char*>(p), static_cast<size_t>(room));
      // Needs the text, the new character and the terminator: with room 256, 254 characters still
      // fit and 255 do not.
      if (static_cast<int>(n) + 2 > room) return -1;
      p[n] = 1;
      p[n + 1] = 0;
      return 1;
    }
    case TVX_KEY_COUNTED:
    case TVX_KEY_COUNTED18:
    case TVX_KEY_COUNTED19:
    case TVX_KEY_COUNTED20:
      if (p[0] == 255 || p[0] + 2 > room) return -1;
      // With length byte 3 the content ends at p[3], so the 0 goes to p[4] and the length becomes
      // 4.
      p[p[0] + 1] = 0;
      p[0]++;
      return 1;
    case TVX_KEY_LONGDIFF:
    case TVX_KEY_LONG:
      if (get<int32_t>(p) != std::numeric_limits<int32_t>::max()) put<int32_t>(p, get<int32_t>(p) + 1);
      return 0;
    case TVX_KEY_SHORT:
      if (get<int16_t>(p) != std::numeric_limits<int16_t>::max()) put<int16_t>(p, static_cast<int16_t>(get<int16_t>(p) + 1));
      return 0;
    case TVX_KEY_USHORT:
      put<uint16_t>(p, static_cast<uint16_t>(get<uint16_t>(p) + 1));
      return 0;
    case TVX_KEY_FLOAT:
      put<float>(p, get<float>(p) + 1.0f);
      return 0;
    case TVX_KEY_DOUBLE:
      put<double>(p, get<double>(p) + 1.0);
      return 0;
    case TVX_KEY_REC16:
    case TVX_KEY_REC18:
      put<uint32_t>(p + kRecordFieldAt, get<uint32_t>(p + kRecordFieldAt) + 1);
      return 0;
    default:
      return 0;
  }
}

}  // namespace

void key_successor(const ControlBlock* cb, int ndx, uint8_t* key) {
  const int code = key_code(cb->keytypes[ndx]);
  if (code != TVX_KEY_COMPOUND) {
    grow(code, key, 256);
    return;
  }
  const TvxSegment* seg = segment_table(cb, ndx);
  if (!seg || key[0] == 255) return;
  // Find the last segment that lies whole inside the key.
  int left = key[0], at = 1, last_at = -1, last_code = 0;
  for (int i = 0; i < kMaxSegments && !segment_end(seg[i]) && left > 0; i++) {
    const int c = key_code(seg[i].type);
    const int n = bounded_key_length(c, key + at, left);
    // A segment that does not fit ends the walk, and the one before it stays the last.
    if (n <= 0) break;
    last_at = at;
    last_code = c;
    at += n;
    left -= n;
  }
  if (last_at < 0) return;
  const int room = 256 - last_at - 1;
  // Numbers return 0 and keep their width; only an added byte lengthens the compound key.
  if (grow(last_code, key + last_at, room) > 0) key[0]++;
}

}  // namespace tvx
