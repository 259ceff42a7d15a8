// packed_record.cc - packing and reading stored records (packed_record.h).
#include "datafile/packed_record.h"

#include <cstring>
#include <new>

#include "format/byteorder.h"
#include "format/keys.h"

namespace tvx {
namespace {

// The field holds its empty value (left out of the record unless indexed).
bool empty_value(const FieldDesc& f, int string_len) {
  switch (f.type) {
    case kFieldString:
      // The length counts the NUL, so 1 is the empty string.
      return string_len <= 1;
    case kFieldBytes:
      return f.length <= 0;
    case kFieldCompound:
      return true;
    case kFieldFloat: {
      uint32_t bits;
      std::memcpy(&bits, f.var, sizeof bits);
      // Masking off the sign bit lets both zeros count as empty, though the bytes of -0.0 are not
      // all zero.
      return (bits & 0x7FFFFFFFu) == 0;  // 0.0 and -0.0
    }
    case kFieldDouble: {
      uint64_t bits;
      std::memcpy(&bits, f.var, sizeof bits);
      return (bits & 0x7FFFFFFFFFFFFFFFull) == 0;
    }
    default: {
      const int w = fixed_value_width(f.type);
      for (int i = 0; i < w; i++)
        if (f.var[i]) return false;
      return true;
    }
  }
}

// Writes `len` bytes at `pos` when they fit before the end mark.
bool put(uint8_t* dst, int cap, int* pos, const void* src, int len) {
  // Two bytes stay reserved for the end mark: with cap 20 and pos 12, 6 bytes fit and 7 do not.
  // pack_record can therefore write the mark without a test of its own.
  if (*pos + len + 2 > cap) return false;
  if (len > 0) std::memcpy(dst + *pos, src, static_cast<size_t>(len));
  *pos += len;
  return true;
}
bool put16(uint8_t* dst, int cap, int* pos, uint16_t v, uint32_t flag) {
  uint8_t b[2];
  store16(b, v, flag);
  return put(dst, cap, pos, b, 2);
}

const uint8_t kNoBytes[1] = {0};

}  // namespace

// Serves both directions: packing turns host order into file order, and StoredRecord::unpack uses
// it to turn a stored value back. Bytes are copied first and converted in `out`, so `var` stays
// unchanged.
void encode_fixed_value(uint8_t type, const uint8_t* var, uint8_t* out, uint32_t flag) {
  const int w = fixed_value_width(type);
  if (w <= 0) return;
  std::memcpy(out, var, static_cast<size_t>(w));
  // "M" keeps its bytes as they are (key type 9).
  if (w == 2) conv16_at(out, flag);
  if (w == 4) conv32_at(out, flag);
  if (w == 8) conv64_at(out, flag);
}

int pack_record(const ControlBlock* cb, const FieldList& list, uint8_t* dst, int cap) {
  const uint32_t flag = file_order(cb);
  // Guarantees room for the header and the end mark even when no field is stored.
  if (cap < static_cast<int>(kEmptyRecordSize)) return TVX_E_TRUNCATED;
  int pos = kRecordFieldsAt;
  for (int i = 0; i < list.count(); i++) {
    const FieldDesc f = list.at(i);
    const int slen = f.type == kFieldString ? bounded_string_length(f.var, f.length) : 0;
    // A field left out shows only as a gap in the stored numbers; parse() leaves its span at -1.
    if (!field_indexed(f) && empty_value(f, slen)) continue;
    // Tested after the skip, so empty unindexed fields beyond the limit do no harm. parse() reads
    // numbers as signed 16-bit values and would refuse a larger one.
    if (i > kMaxStoredFieldNumber) return TVX_E_FIELDTYPE;
    if (!put16(dst, cap, &pos, static_cast<uint16_t>(i), flag)) return TVX_E_TRUNCATED;
    bool ok = true;
    if (f.type == kFieldString) {
      ok = put(dst, cap, &pos, f.var, slen);
    } else if (f.type == kFieldBytes) {
      const int n = f.length > 0 ? f.length : 0;
      // The count goes in front of the bytes: a value of 3 bytes takes 2 for the field number, 2
      // for the count and 3 for itself, 7 in all.
      ok = put16(dst, cap, &pos, static_cast<uint16_t>(n), flag) && put(dst, cap, &pos, f.var, n);
    } else if (f.type != kFieldCompound) {
      uint8_t v[8];
      encode_fixed_value(f.type, f.var, v, flag);
      ok = put(dst, cap, &pos, v, fixed_value_width(f.type));
    }
    if (!ok) return TVX_E_TRUNCATED;
  }
  store16(dst + pos, kRecordEndMark, flag);
  pos += 2;
  store16(dst + kRecordHashAt, list.hash(), flag);
  dst[kRecordTagAt] = cb->rectag;
  // Comes last, because the checksum is taken over the record with its fields, end mark, hash and
  // tag in place.
  store16(dst + kRecordChecksumAt, record_checksum(dst, static_cast<size_t>(pos)), flag);
  return pos;
}

// The record is not copied: spans hold offsets into `rec`, so that buffer must stay unchanged for
// as long as value() or unpack() is used.
int StoredRecord::parse(const ControlBlock* cb, const FieldList& list, const uint8_t* rec, int len,
                        bool check_hash) {
  rec_ = rec;
  flag_ = file_order(cb);
  const int n = list.count();
  if (n > kInlineSpans) {
    heap_.reset(new (std::nothrow) Span[static_cast<size_t>(n)]);
    if (!heap_) return TVX_E_NOMEM;
    spans_ = heap_.get();
  }
  // Done before the record is examined, so after a refusal at the length, checksum or hash test
  // every field reads as not stored.
  for (int i = 0; i < n; i++) spans_[i] = Span{-1, 0};
  if (len < static_cast<int>(kEmptyRecordSize)) return TVX_E_RECLIST;
  if (!checksum_matches(load16(rec + kRecordChecksumAt, flag_), record_checksum(rec, static_cast<size_t>(len))))
    return TVX_E_CHECKSUM;
  if (check_hash && load16(rec + kRecordHashAt, flag_) != list.hash()) return TVX_E_RECLIST;
  int pos = kRecordFieldsAt;
  int prev = -1;
  for (;;) {
    if (pos + 2 > len) return TVX_E_RECLIST;
    const uint16_t number = load16(rec + pos, flag_);
    pos += 2;
    if (number == kRecordEndMark) return 0;
    // Numbers above 32,767 turn negative and are refused below; the end mark has been dealt with
    // by then.
    const int i = static_cast<int16_t>(number);
    // Numbers must rise, which also rules out duplicates: 2, 5, 5 is refused at the second 5.
    if (i < 0 || i >= n || i <= prev) return TVX_E_RECLIST;
    prev = i;
    const FieldDesc f = list.at(i);
    int32_t vlen;
    int32_t skip = 0;  // the NUL behind a string
    if (f.type == kFieldString) {
      // The search for the NUL stops at the record's end. If there is none, vlen is negative and
      // the test below refuses the record.
      vlen = bounded_string_length(rec + pos, len - pos) - 1;
      skip = 1;
    } else if (f.type == kFieldBytes) {
      if (pos + 2 > len) return TVX_E_RECLIST;
      vlen = load16(rec + pos, flag_);
      pos += 2;
    } else {
      vlen = fixed_value_width(f.type);
    }
    // Tested before the span is noted, so each noted span lies inside the record, for a string
    // together with its NUL.
    if (vlen < 0 || pos + vlen + skip > len) return TVX_E_RECLIST;
    spans_[i] = Span{pos, vlen};
    pos += vlen + skip;
  }
}

bool StoredRecord::value(int fieldno, ValueBytes* v) {
  const Span& s = span(fieldno);
  if (s.at < 0) return false;
  v->p = s.len ? rec_ + s.at : kNoBytes;
  v->len = s.len;
  return true;
}

// Needs a parse() that returned 0 and a list that passed check_list_for_reading, because neither
// spans nor variables are checked again here.
int StoredRecord::unpack(ControlBlock* cb, const FieldList& list) const {
  const int n = list.count();
  for (int i = 0; i < n; i++) {
    // A "B" field that is stored keeps its descriptor length in this pass: the second pass needs
    // it as the size of the variable, before replacing it with the byte count.
    const FieldDesc f = list.at(i);
    if (f.type == kFieldString)
      f.var[0] = 0;
    else if (f.type == kFieldBytes && span(i).at < 0)
      list.set_length(i, 0);  // a "B" field not stored reads back empty
    else if (f.type != kFieldCompound)
      std::memset(f.var, 0, static_cast<size_t>(fixed_value_width(f.type)));
  }
  cb->rectag = rec_[kRecordTagAt];
  int rc = 0;
  for (int i = 0; i < n; i++) {
    const Span& s = span(i);
    if (s.at < 0) continue;
    const FieldDesc f = list.at(i);
    const uint8_t* v = rec_ + s.at;
    if (f.type == kFieldString) {
      // Up to the buffer's size, the last byte of the buffer always a NUL.
      const int n_copy = s.len + 1 < f.length ? s.len + 1 : f.length;
      std::memcpy(f.var, v, static_cast<size_t>(n_copy));
      // Ends a string that was cut: with a length of 4, a stored "abcdef" is copied as "abcd" and
      // becomes "abc". Such a cut does not change the result code.
      f.var[f.length - 1] = 0;
    } else if (f.type == kFieldBytes) {
      // Read before set_length overwrites it. With room for 10 bytes, a stored value of 25 gives
      // its first 10, a length of 10 and TVX_E_TRUNCATED, and the remaining fields are still
      // copied.
      const int room = f.length;
      const int n_copy = s.len < room ? s.len : room;
      if (n_copy > 0) std::memcpy(f.var, v, static_cast<size_t>(n_copy));
      list.set_length(i, static_cast<int16_t>(n_copy));
      if (s.len > room) rc = TVX_E_TRUNCATED;
    } else if (f.type != kFieldCompound) {
      encode_fixed_value(f.type, v, f.var, flag_);
    }
  }
  return rc;
}

}  // namespace tvx
