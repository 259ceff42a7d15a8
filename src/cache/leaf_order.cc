#include "cache/leaf_order.h"

#include "format/byteorder.h"
#include "format/entry.h"
#include "format/keys.h"
#include "format/node_format.h"

namespace tvx {

int g_disordered_files = 0;

namespace {

// The noted files by (block, handle).  When more are noted at once than
// the list holds, every file counts as noted from then on (the one not
// named cannot be told when it goes): steps then check what they need not,
// as they would in every file.
struct NotedFile {
  const ControlBlock* owner;
  uint32_t handle;
};
constexpr int kNotedFiles = 8;
NotedFile g_noted[kNotedFiles];
bool g_overflow = false;

// The key of leaf entry e in host order (in buf when it had to be
// converted) and its stored length; null when it does not fit the entry.
const uint8_t* host_key_of(ControlBlock* cb, const uint8_t* e, uint8_t* buf) {
  const int n = stored_key_length(cb, e, false);
  if (n < 0) return nullptr;
  return host_order_key(cb, e[offsetof(EntryHeader, ndx)], e + kEntryKeyOffset, n, file_order(cb), buf);
}

// Equal keys: the record values (sign of the wrapping difference), then
// the fragment numbers, go up.
bool rest_in_order(const ControlBlock* cb, const uint8_t* before, const uint8_t* after) {
  const uint32_t order = file_order(cb);
  const int32_t c = static_cast<int32_t>(entry_rcval(after, order) - entry_rcval(before, order));
  if (c) return c > 0;
  return fragment_number(after[offsetof(EntryHeader, dbyte)]) > fragment_number(before[offsetof(EntryHeader, dbyte)]);
}

// Two terminated string keys (type 0, alike in both byte orders) in
// place, a word at a time, as compare_strings orders them: -1, 0, 1, or
// kCannotTell when no terminator lies within the room both have.
constexpr int kCannotTell = 2;
int compare_in_room(const uint8_t* a, int room_a, const uint8_t* b, int room_b) {
  const int lim = room_a < room_b ? room_a : room_b;
  int i = 0;
  if constexpr (kLittleEndianHost) {
    for (; i + 4 <= lim; i += 4) {
      const uint32_t x = word_at(a + i);
      if (x != word_at(b + i)) break;
      if (zero_bytes(x)) return 0;  // both end at the same byte
    }
  }
  for (; i < lim; i++) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    if (!a[i]) return 0;
  }
  return kCannotTell;
}

bool same_file(const NotedFile& f, const ControlBlock* cb) { return f.owner == cb && f.handle == cb->fhandle; }

void note_file(const ControlBlock* cb) {
  if (file_noted_disordered(cb)) return;
  for (NotedFile& f : g_noted) {
    if (!f.owner) {
      f = {cb, cb->fhandle};
      g_disordered_files++;
      return;
    }
  }
  g_overflow = true;
  g_disordered_files++;
}

}  // namespace

bool leaf_entries_in_order(ControlBlock* cb, const uint8_t* before, const uint8_t* after) {
  const int ndx = before[offsetof(EntryHeader, ndx)];
  const int other = after[offsetof(EntryHeader, ndx)];
  if (ndx != other) return ndx < other;
  if (key_code(cb->keytypes[ndx]) == TVX_KEY_STRING) {
    const int c = compare_in_room(before + kEntryKeyOffset, before[0] - kLeafOverhead, after + kEntryKeyOffset,
                                  after[0] - kLeafOverhead);
    if (c != kCannotTell) return c < 0 || (c == 0 && rest_in_order(cb, before, after));
  }
  uint8_t bufs[2][kKeyBufferSize];
  const uint8_t* a = host_key_of(cb, before, bufs[0]);
  const uint8_t* b = host_key_of(cb, after, bufs[1]);
  if (!a || !b) return false;
  const int32_t status = cb->status, brkerr = cb->brkerr, call_ndx = cb->ndx;
  const int type = cb->keytypes[ndx];
  int c = compare_keys(cb, ndx, type, b, a);
  if (c == 0) {
    c = rest_in_order(cb, before, after) ? 1 : -1;
  } else if (c < 0 && (compare_keys(cb, ndx, type, a, a) != 0 || compare_keys(cb, ndx, type, b, b) != 0)) {
    // Such a file reads as it always did.
    c = 1;
  }
  cb->status = status;
  cb->brkerr = brkerr;
  cb->ndx = call_ndx;
  return c > 0;
}

void check_leaf_order(ControlBlock* cb, const uint8_t* node, const EntryTable& t) {
  if (reinterpret_cast<const NodeHeader*>(node)->level != 0 || t.count < 2) return;
  for (int i = 1; i < t.count; i++) {
    if (!leaf_entries_in_order(cb, node + t.off[i - 1], node + t.off[i])) {
      note_file(cb);
      return;
    }
  }
}

bool file_noted_disordered(const ControlBlock* cb) {
  if (g_overflow) return true;
  for (const NotedFile& f : g_noted)
    if (same_file(f, cb)) return true;
  return false;
}

void forget_leaf_order(const ControlBlock* cb) {
  for (NotedFile& f : g_noted) {
    if (same_file(f, cb)) {
      f = {nullptr, 0};
      g_disordered_files--;
    }
  }
}

}  // namespace tvx
