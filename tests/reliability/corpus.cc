// corpus.cc - the valid seed files (see corpus.h).
#include "reliability/corpus.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "btree/tree_verifier.h"
#include "reliability/fuzz_harness.h"
#include "tarvex.h"

namespace tvx::test::rel {
namespace {

// Header and node offsets of the file format the tree shape edits.
constexpr size_t kNodeNextAt = 36;
// The tree and height tables hold one byte per entry, while roots are 32-bit words: index 7 has
// its tree number at byte 254, and tree 1 has its root at 350.
constexpr size_t kTreeOfAt = 247;   // tree of index k at 247 + k
constexpr size_t kHeightsAt = 299;  // height of tree t at 299 + t
constexpr size_t kRootsAt = 346;    // root of tree t at 346 + 4t
constexpr size_t kFirstNode = 1024;
constexpr size_t kNodeBytes = 2048;

struct TypedIndex {
  uint8_t ndx, type;
};

// The indexes of the "types" shape.
const TypedIndex kTypes[] = {{1, TVX_KEY_STRING},  {2, TVX_KEY_ISTRING},  {3, TVX_KEY_COUNTED},
                             {4, TVX_KEY_LONGDIFF}, {5, TVX_KEY_SHORT},    {6, TVX_KEY_LONG},
                             {7, TVX_KEY_FLOAT},   {8, TVX_KEY_DOUBLE},   {9, TVX_KEY_COMPOUND},
                             {10, TVX_KEY_BYTES6}, {11, TVX_KEY_USHORT},  {12, TVX_KEY_REC16},
                             {13, TVX_KEY_REC18},  {14, TVX_KEY_COUNTED18}};

// The closing {0, 0, nullptr} ends the list, so an empty list still gives a valid array. Index 1
// is usable without being listed: the deep and freed shapes pass no descriptors and add their
// string keys there.
std::vector<TvxKeyDesc> descs(std::initializer_list<TypedIndex> list) {
  std::vector<TvxKeyDesc> kd;
  for (const TypedIndex& t : list)
    kd.push_back(TvxKeyDesc{t.ndx, t.type, t.type == TVX_KEY_COMPOUND ? fuzz_segments() : nullptr});
  kd.push_back(TvxKeyDesc{0, 0, nullptr});
  return kd;
}

// Each key is 229 bytes, so nine of them (2061 bytes) already exceed a node's 2048, and few
// entries make a deep tree. The zero-padded number keeps string order equal to numeric order up to
// 99999.
std::string long_key(int i) {
  char head[16];
  std::snprintf(head, sizeof head, "k%05d-", i);
  return std::string(head) + std::string(222, static_cast<char>('a' + i % 26));
}

// Holds one control block for one file and remembers the first call that failed. The calls return
// false on failure, so a shape can chain them with && and read the reason from failure() at the
// end.
class Maker {
 public:
  Maker(const std::string& path, int order, const std::vector<TvxKeyDesc>& kd)
      : path_(path), order_(order), kd_(kd) {
    // The destructor reads openstate even if create or reopen was never called, so the block must
    // start zeroed.
    std::memset(&cb_, 0, sizeof cb_);
  }
  ~Maker() {
    if (cb_.openstate == 'O') mclose(&cb_);
  }
  bool create() {
    // A file left by an earlier run would otherwise be in the way; removing one that does not
    // exist is no error.
    std::filesystem::remove(path_);
    return ok(bcreate(&cb_, path_.c_str(), 'E', order_, kd_.data()));
  }
  bool reopen() {
    if (cb_.openstate == 'O' && !ok(mclose(&cb_))) return false;
    return ok(bopen(&cb_, path_.c_str(), 'E', TVX_ACCESS_READWRITE, kd_.data()));
  }
  bool close() { return ok(mclose(&cb_)); }
  // The key must point to 260 readable bytes whatever its type, because the whole buffer is
  // copied.
  bool add(int ndx, const void* key, uint32_t rcval, const std::string& data) {
    uint8_t k[260] = {};
    std::memcpy(k, key, sizeof k);
    cb_.keyorder = 1;
    return ok(cdupadd(&cb_, ndx, k, rcval, data.data(), static_cast<int>(data.size())));
  }
  bool add_typed(int ndx, int type, int i, const std::string& data) {
    uint8_t k[260];
    fuzz_key(type, i, k);
    return add(ndx, k, static_cast<uint32_t>(i), data);
  }
  bool add_long(int i, const std::string& data) {
    uint8_t k[260] = {};
    const std::string s = long_key(i);
    // Copies 229 of the 260 zeroed bytes, so the zeros after them terminate the string key.
    std::memcpy(k, s.data(), s.size());
    return add(1, k, static_cast<uint32_t>(i), data);
  }
  // Key and record value must both be rebuilt from the same i that add_long used, since the entry
  // was stored under that pair.
  bool remove_long(int i) {
    uint8_t k[260] = {};
    const std::string s = long_key(i);
    std::memcpy(k, s.data(), s.size());
    cb_.keyorder = 1;
    return ok(cdelete(&cb_, 1, k, static_cast<uint32_t>(i)));
  }
  ControlBlock* cb() { return &cb_; }
  const std::string& failure() const { return failure_; }

 private:
  bool ok(int rc) {
    // Only the first code is kept, as later failures may merely follow from it.
    if (rc != 0 && failure_.empty()) failure_ = "a call gave " + std::to_string(rc);
    return rc == 0;
  }
  std::string path_;
  int order_;
  std::vector<TvxKeyDesc> kd_;
  ControlBlock cb_;
  std::string failure_;
};

// For example, i = 0 gives 600 bytes of 'A', i = 5 gives no data at all, and i = 8 gives three
// bytes of 'I'.
std::string data_for(int i) {
  // Mostly short; every seventh entry spans several fragments.
  return std::string(static_cast<size_t>(i % 7 == 0 ? 600 : i % 5), static_cast<char>('A' + i % 26));
}

// Puts a 32-bit word into the file bytes in the file's order.
void put32(std::vector<uint8_t>& b, size_t off, uint32_t v, bool reversed) {
  if (reversed) v = __builtin_bswap32(v);
  // Copied bytewise because offsets need not be aligned: the root of tree 1 is at 350.
  std::memcpy(&b[off], &v, 4);
}
void put16(std::vector<uint8_t>& b, size_t off, uint16_t v, bool reversed) {
  if (reversed) v = __builtin_bswap16(v);
  std::memcpy(&b[off], &v, 2);
}

// A file that cannot be opened gives an empty vector, not an error; the trees shape catches that
// with its size check.
std::vector<uint8_t> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes index k the only index of tree t, rooted at the fresh empty leaf
// n (a reserve node of a new file).
void own_tree(std::vector<uint8_t>& b, int k, int t, uint32_t n, bool reversed) {
  // The caller must make sure that b reaches the end of node n. Node 1 starts at 3072 and node 2
  // at 5120.
  b[kTreeOfAt + k] = static_cast<uint8_t>(t);
  b[kHeightsAt + t] = 1;
  put32(b, kRootsAt + 4 * t, n, reversed);
  const size_t at = kFirstNode + kNodeBytes * n;
  std::memset(&b[at], 0, kNodeBytes);
  put32(b, at + 4, 0xFFFFFFFFu, reversed);
  put32(b, at + 8, 0xFFFFFFFFu, reversed);
  put16(b, at + 16, 2030, reversed);
}

// On success *why is set to an empty string; on failure it holds the reason.
bool make_shape(const std::string& shape, const std::string& path, int order, std::string* why) {
  const bool reversed = order == TVX_ORDER_REVERSED;
  if (shape == "empty") {
    Maker m(path, order, descs({}));
    bool ok = m.create() && m.close();
    *why = m.failure();
    return ok;
  }
  if (shape == "small") {
    Maker m(path, order, descs({{2, TVX_KEY_LONG}}));
    bool ok = m.create();
    for (int i = 0; ok && i < 6; ++i) ok = m.add_typed(1, TVX_KEY_STRING, i, data_for(i + 1));
    for (int i = 0; ok && i < 4; ++i) ok = m.add_typed(2, TVX_KEY_LONG, i, data_for(i));
    ok = ok && m.close();
    *why = m.failure();
    return ok;
  }
  if (shape == "deep3" || shape == "deep4") {
    const bool deep4 = shape == "deep4";
    const int n = deep4 ? 800 : 70;
    Maker m(path, order, descs({}));
    bool ok = m.create();
    for (int i = 0; ok && i < n; ++i) {
      // 17 and 70 share no factor, so i * 17 + 5 visits each key once in scattered order (5, 22,
      // 39, 56, 3, ...), while deep4 inserts in ascending order.
      const int k = deep4 ? i : (i * 17 + 5) % n;
      ok = m.add_long(k, std::string(static_cast<size_t>(k % 4), 'd'));
    }
    ok = ok && m.close();
    *why = m.failure();
    return ok;
  }
  if (shape == "types") {
    std::vector<TvxKeyDesc> kd;
    for (const TypedIndex& t : kTypes)
      kd.push_back(TvxKeyDesc{t.ndx, t.type, t.type == TVX_KEY_COMPOUND ? fuzz_segments() : nullptr});
    kd.push_back(TvxKeyDesc{0, 0, nullptr});
    Maker m(path, order, kd);
    bool ok = m.create();
    // The fourteen index numbers are consecutive, so in each round exactly two indexes get the
    // 600-byte data: 7 and 14 when i is 0.
    for (int i = 0; ok && i < 12; ++i)
      for (const TypedIndex& t : kTypes) ok = ok && m.add_typed(t.ndx, t.type, i, data_for(i + t.ndx));
    ok = ok && m.close();
    *why = m.failure();
    return ok;
  }
  if (shape == "trees") {
    const std::vector<TvxKeyDesc> kd = descs({{7, TVX_KEY_LONG}, {8, TVX_KEY_COUNTED}});
    {
      // The inner scope ends this Maker, and the file is closed before its bytes are read and
      // edited.
      Maker m(path, order, kd);
      if (!m.create() || !m.close()) {
        *why = m.failure();
        return false;
      }
    }
    std::vector<uint8_t> b = read_all(path);
    // own_tree writes into nodes 1 and 2 without a bounds check, so the image must hold nodes 0 to
    // 2, which is 7168 bytes.
    if (b.size() < kFirstNode + 3 * kNodeBytes) {
      *why = "a new file is shorter than three nodes";
      return false;
    }
    own_tree(b, 7, 1, 1, reversed);
    own_tree(b, 8, 2, 2, reversed);
    // Nodes 1 and 2 are now roots, so the next new node must be 3; a lower number would hand out a
    // root again.
    put32(b, kNodeNextAt, 3, reversed);
    {
      // The scope flushes and closes the stream before the library opens the file.
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    Maker m(path, order, kd);
    // This must be reopen, as create would delete the edited file.
    bool ok = m.reopen();
    for (int i = 0; ok && i < 30; ++i) {
      ok = m.add_typed(1, TVX_KEY_STRING, i, data_for(i)) && m.add_typed(7, TVX_KEY_LONG, i, data_for(i + 1)) &&
           m.add_typed(8, TVX_KEY_COUNTED, i, data_for(i + 2));
    }
    ok = ok && m.close();
    *why = m.failure();
    return ok;
  }
  if (shape == "freed") {
    Maker m(path, order, descs({}));
    bool ok = m.create();
    for (int i = 0; ok && i < 80; ++i) ok = m.add_long((i * 17 + 5) % 80, "x");
    m.cb()->rebal = 1;
    // Removes 50 of the 80 entries as one run of adjacent keys, which empties neighbouring leaves
    // instead of thinning all of them.
    for (int i = 10; ok && i < 60; ++i) ok = m.remove_long(i);
    ok = ok && m.close();
    *why = m.failure();
    return ok;
  }
  *why = "no such shape";
  return false;
}

}  // namespace

// Gives at most fourteen seeds, seven shapes in two byte orders. A shape that fails is left out
// and adds its reason to *error, which is appended to and not cleared, so the caller has to look
// at it as well as at the result.
std::vector<Seed> make_corpus(const std::string& dir, std::string* error) {
  std::vector<Seed> out;
  for (const char* shape : {"empty", "small", "deep3", "deep4", "types", "trees", "freed"}) {
    for (int order : {TVX_ORDER_HOST, TVX_ORDER_REVERSED}) {
      const std::string name = std::string(shape) + (order == TVX_ORDER_HOST ? "-host" : "-reversed");
      const std::string path = dir + "/" + name + ".idx";
      std::string why;
      if (!make_shape(shape, path, order, &why)) {
        *error += name + ": " + why + "\n";
        continue;
      }
      VerifyOptions opt;
      // Index 9 is the compound index of the types shape, and its keys are described by this
      // segment table.
      opt.segtabs[9] = fuzz_segments();
      const VerifyResult v = verify_index_file(path, opt);
      if (!v.ok()) {
        *error += name + ": " + v.summary(3);
        continue;
      }
      out.push_back(Seed{name, read_all(path), v.height0, v.free_nodes});
    }
  }
  return out;
}

}  // namespace tvx::test::rel
