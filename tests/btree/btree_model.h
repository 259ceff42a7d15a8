// btree_model.h - the in-memory model of an index file that the B-tree
// tests compare the engine with, shared by the tests and the jobs of
// tvx_child (header only: each side is built from its own file set).
//
// Five indexes share tree 0, one per key type the tests exercise:
//   1 type 0 strings (long ones too, so that few entries fill a node and the
//     tree gets deep), 2 type 1 case-insensitive strings, 3 type 5 int32,
//   4 type 7 double, 5 type 2 counted bytes.
// Keys are kept as their exact bytes in host order.  The model orders them
// by its own reading of each key type's order (kept apart from the
// library's code on purpose) and then by record value.
#ifndef TVX_TESTS_BTREE_BTREE_MODEL_H
#define TVX_TESTS_BTREE_BTREE_MODEL_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tarvex.h"

namespace tvx::test::model {

struct IndexDef {
  int ndx;
  int type;
};
inline constexpr IndexDef kIndexes[] = {
    {1, TVX_KEY_STRING}, {2, TVX_KEY_ISTRING}, {3, TVX_KEY_LONG}, {4, TVX_KEY_DOUBLE}, {5, TVX_KEY_COUNTED},
};
inline constexpr int kIndexCount = sizeof kIndexes / sizeof kIndexes[0];

inline int type_of(int ndx) {
  for (const IndexDef& d : kIndexes)
    if (d.ndx == ndx) return d.type;
  return -1;
}

// The key descriptors for bcreate and bopen (ended by ndx 0).
inline const TvxKeyDesc* key_descs() {
  static const TvxKeyDesc descs[] = {
      {1, TVX_KEY_STRING, nullptr}, {2, TVX_KEY_ISTRING, nullptr}, {3, TVX_KEY_LONG, nullptr},
      {4, TVX_KEY_DOUBLE, nullptr}, {5, TVX_KEY_COUNTED, nullptr}, {0, 0, nullptr},
  };
  return descs;
}

// ---- keys (host order) ----------------------------------------------------
inline std::string str_key(const std::string& s) { return s + '\0'; }
inline std::string int_key(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
inline std::string double_key(double v) { return std::string(reinterpret_cast<const char*>(&v), 8); }
inline std::string counted_key(const std::string& body) {
  return std::string(1, static_cast<char>(body.size())) + body;
}

// Length of the key of type `type` at p (p holds at least that many bytes).
inline size_t key_len(int type, const uint8_t* p) {
  switch (type) {
    case TVX_KEY_STRING:
    case TVX_KEY_ISTRING:
      return std::strlen(reinterpret_cast<const char*>(p)) + 1;
    case TVX_KEY_LONG:
      return 4;
    case TVX_KEY_DOUBLE:
      return 8;
    case TVX_KEY_COUNTED:
      return p[0] + 1u;
    default:
      return 0;
  }
}

inline int sign(long long v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// The order of keys of each type, as the file format defines it.
inline int compare_key(int type, const std::string& a, const std::string& b) {
  const auto* x = reinterpret_cast<const uint8_t*>(a.data());
  const auto* y = reinterpret_cast<const uint8_t*>(b.data());
  switch (type) {
    case TVX_KEY_STRING:
      return sign(std::strcmp(a.c_str(), b.c_str()));  // strcmp compares as unsigned char
    case TVX_KEY_ISTRING:
      for (;; ++x, ++y) {
        const int c = (*x >= 'A' && *x <= 'Z') ? *x + 32 : *x;
        const int d = (*y >= 'A' && *y <= 'Z') ? *y + 32 : *y;
        if (c != d || c == 0) return sign(c - d);
      }
    case TVX_KEY_LONG: {
      int32_t l, r;
      std::memcpy(&l, x, 4);
      std::memcpy(&r, y, 4);
      return sign(static_cast<long long>(l) - r);  // test values stay within +-2^30
    }
    case TVX_KEY_DOUBLE: {
      double l, r;
      std::memcpy(&l, x, 8);
      std::memcpy(&r, y, 8);
      return l > r ? 1 : (l == r ? 0 : -1);
    }
    case TVX_KEY_COUNTED: {
      const size_t n = std::min<size_t>(x[0], y[0]);
      const int c = std::memcmp(x + 1, y + 1, n);
      return c ? sign(c) : sign(static_cast<int>(x[0]) - y[0]);
    }
    default:
      return 0;
  }
}

// Host order <-> file order (the conversion is its own inverse).
inline std::string swap_key(int type, std::string key, bool reversed) {
  if (reversed && (type == TVX_KEY_LONG || type == TVX_KEY_DOUBLE)) std::reverse(key.begin(), key.end());
  return key;
}

// A fresh copy of a key for one call: the engine may convert the buffer it
// is given in place.
struct KeyBuf {
  explicit KeyBuf(const std::string& key) {
    std::memset(bytes, 0, sizeof bytes);
    std::memcpy(bytes, key.data(), std::min(key.size(), sizeof bytes));
  }
  void* p() { return bytes; }
  uint8_t bytes[260];
};

// ---- the model ------------------------------------------------------------
struct Id {
  std::string key;
  uint32_t rcval;
};
struct IdLess {
  int type;
  bool operator()(const Id& a, const Id& b) const {
    const int c = compare_key(type, a.key, b.key);
    if (c) return c < 0;
    return a.rcval < b.rcval;  // record values stay below 2^31: arithmetic order
  }
};
struct Value {
  std::string key;  // the stored key's bytes
  // Type 1: a replacement by a key differing only in case may have kept
  // either spelling; the key is then compared by the index's order only.
  bool spelling_open = false;
  std::string data;
};
using Index = std::map<Id, Value, IdLess>;

struct Model {
  Model() {
    for (const IndexDef& d : kIndexes) indexes.emplace(d.ndx, Index(IdLess{d.type}));
  }
  Index& at(int ndx) { return indexes.at(ndx); }
  std::map<int, Index> indexes;
};

// ---- data -----------------------------------------------------------------
// Deterministic data bytes for a record: every byte value occurs.
inline std::string make_data(uint32_t seed, size_t len) {
  std::string d(len, '\0');
  uint32_t x = seed * 2654435761u + 12345u;
  for (size_t i = 0; i < len; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    d[i] = static_cast<char>(x >> 24);
  }
  return d;
}

inline uint64_t fnv64(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

inline std::string hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}
inline std::string unhex(const std::string& h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

// One record as a dump line: index, record value, key bytes, data length
// and a digest of the data.
inline std::string dump_line(int ndx, uint32_t rcval, const std::string& key, const std::string& data) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d %u ", ndx, rcval);
  std::string line = buf + hex(key);
  std::snprintf(buf, sizeof buf, " %u %016llx\n", static_cast<unsigned>(data.size()),
                static_cast<unsigned long long>(fnv64(data)));
  return line + buf;
}

// The dump of one index of the model.  For type 1 keys whose spelling is
// open the key is written folded to lower case, as dump_index does for
// every type 1 key when asked to fold.
inline std::string fold(std::string key) {
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return key;
}
inline std::string dump_model(const Model& m, bool fold_type1) {
  std::string out;
  for (const auto& [ndx, index] : m.indexes)
    for (const auto& [id, v] : index)
      out += dump_line(ndx, id.rcval, fold_type1 && type_of(ndx) == TVX_KEY_ISTRING ? fold(v.key) : v.key, v.data);
  return out;
}

// ---- reading through the engine ---------------------------------------------
// The current entry of `ndx` as the engine reports it after a find or step
// that gave `rc` >= 0 with `buf` as data buffer: key from getcurkey (in
// file order, converted here), record value, the data placed in the buffer.
struct Current {
  std::string key;  // host order
  uint32_t rcval = 0;
  std::string data;
  uint32_t retlen = 0;
  int32_t datalen = 0;
};
inline Current current(ControlBlock* cb, int ndx, const std::vector<char>& buf) {
  Current c;
  uint8_t k[260] = {};
  getcurkey(cb, ndx, k);
  const int type = type_of(ndx);
  c.key = swap_key(type, std::string(reinterpret_cast<const char*>(k), key_len(type, k)), cb->byteorder[0] != 1);
  c.rcval = cb->rcval;
  c.retlen = cb->retlen;
  c.datalen = cb->datalen;
  if (c.datalen > 0 && static_cast<size_t>(c.datalen) <= buf.size()) c.data.assign(buf.data(), c.datalen);
  return c;
}

// The dump of one index read with cfirst and cnext.  Returns the number of
// records, or -1 when a step failed with something other than the end.
inline int dump_index(ControlBlock* cb, int ndx, bool fold_type1, std::string* out) {
  std::vector<char> buf(8192);
  int n = 0;
  int rc = cfirst(cb, ndx, buf.data(), static_cast<int>(buf.size()));
  while (rc == 0) {
    const Current c = current(cb, ndx, buf);
    if (c.retlen != static_cast<uint32_t>(c.datalen)) return -1;
    *out += dump_line(ndx, c.rcval, fold_type1 && type_of(ndx) == TVX_KEY_ISTRING ? fold(c.key) : c.key, c.data);
    ++n;
    rc = cnext(cb, ndx, buf.data(), static_cast<int>(buf.size()));
  }
  return rc == -1 ? n : -1;
}

}  // namespace tvx::test::model

#endif  // TVX_TESTS_BTREE_BTREE_MODEL_H
