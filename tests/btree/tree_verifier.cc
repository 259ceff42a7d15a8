// tree_verifier.cc - the on-disk tree check of tree_verifier.h.
//
// The whole file is read into memory; nodes are decoded into host order
// here (node header words, record values, child numbers and keys by key
// type), so the checks below never depend on the file's byte order.
#include "btree/tree_verifier.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "format/byteorder.h"
#include "format/keys.h"
#include "tarvex.h"

namespace tvx::test {
namespace {

// Checks the structure of an index file from its raw bytes, collects broken rules as text lines
// and puts together the complete records for comparison with a model. Verifier works in a fixed
// order: load, header, unused areas, tree 0, the other trees, the free list, and last a tally of
// nodes. The header step sets the byte order, key types and roots that the later steps read. Tree
// and free-list walks share owner_, which catches nodes reached twice and feeds the tally. A short
// file or wrong magic word ends the run early, while damage inside a tree is noted and the walk
// continues where it can.
constexpr uint32_t kHeaderBytes = 558;
constexpr uint32_t kNodeBytes = 2048;
// Node n begins at byte 1024 + 2048 * n, so node 3 begins at 7168.
constexpr uint32_t kFirstNode = 1024;
// Ends sibling chains and the free list. Read as a signed number it is -1, the form the free-list
// walk and many findings use.
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr int kMaxCount = 290;
constexpr int kMaxLevels = 20;
constexpr size_t kMaxFindings = 500;

// Copies the bytes because words inside entries start at arbitrary offsets, where a direct
// uint32_t load could be misaligned.
uint32_t u32_at(const uint8_t* p, bool reversed) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return reversed ? __builtin_bswap32(v) : v;
}
uint16_t u16_at(const uint8_t* p, bool reversed) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return reversed ? __builtin_bswap16(v) : v;
}

// One decoded entry. On disk the length byte comes first and does not count itself, then index
// number, dbyte and four bytes of record value, so the key starts at byte 7. Behind the key a leaf
// entry has its data and a branch entry a four-byte child number.
struct Entry {
  uint32_t off = 0;  // byte offset in the node
  uint8_t len = 0;   // length byte
  uint8_t ndx = 0;
  // The low seven bits number the fragment from 0 and bit 7 marks the last one: a record in one
  // piece has 128, the third and last fragment of three has 130.
  uint8_t dbyte = 0;
  uint32_t rcval = 0;  // host order
  std::string key;     // host order
  std::string data;    // leaf entries: the fragment
  uint32_t child = 0;  // branch entries: host order
};

// The node header takes 18 bytes: three four-byte node numbers, then three two-byte values. When
// decoding stops early, the entries read up to then stay in the list while parsed remains false.
struct Node {
  uint32_t number = 0;
  uint32_t child0 = 0, rightsib = 0, leftsib = 0;
  int16_t level = 0, count = 0, free = 0;
  std::vector<Entry> entries;
  bool parsed = false;  // entries could be decoded
};

// Subtree range: first and last leaf entry (none when every leaf is empty).
struct Range {
  // Both pointers lead into the entry lists of the walked levels, so a Range may be used only
  // while those nodes exist unchanged.
  const Entry* first = nullptr;
  const Entry* last = nullptr;
};

// Serves a single run, since owner_ and the header fields are not reset. Options and result are
// held by reference and pointer and must outlive the object.
class Verifier {
 public:
  Verifier(const std::string& path, const VerifyOptions& opt, VerifyResult* out)
      : path_(path), opt_(opt), out_(out) {
    // This block is never opened. It exists because the key functions take their key types and
    // segment tables from a ControlBlock.
    std::memset(&kcb_, 0, sizeof kcb_);
    for (int i = 0; i < 52; ++i) kcb_.segtabs[i] = opt.segtabs[i];
  }

  void run() {
    if (!load_file()) return;
    if (!read_header()) return;
    check_gap_and_reserve();
    walk_tree(0, root0_, height0_);
    // Trees are numbered from 1 but stored from slot 0. A height of 0 means the tree is not in
    // use, whereas tree 0 must exist and is walked unconditionally.
    for (int t = 1; t <= 50; ++t)
      if (heights_[t - 1] > 0) walk_tree(t, roots_[t - 1], heights_[t - 1]);
    // The free list comes after the trees so that a node in both is reported with the tree that
    // holds it. The tally has to be last because it reads the finished owner_ map.
    walk_free_list();
    check_every_node_accounted();
  }

 private:
  template <typename... Args>
  void find(const char* fmt, Args... args) {
    // Keeps a badly damaged file from flooding the result. The 500th finding is followed by one
    // closing line, so the list ends at 501 entries and later calls return here.
    if (out_->findings.size() >= kMaxFindings) return;
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, args...);
    out_->findings.emplace_back(buf);
    if (out_->findings.size() == kMaxFindings) out_->findings.emplace_back("(further findings left out)");
  }

  bool load_file() {
    std::ifstream in(path_, std::ios::binary | std::ios::ate);
    if (!in) {
      find("cannot open %s", path_.c_str());
      return false;
    }
    // In one piece: the crash sweeps verify a file after every run.
    const std::streamoff size = in.tellg();
    file_.resize(size > 0 ? static_cast<size_t>(size) : 0);
    in.seekg(0);
    in.read(file_.data(), static_cast<std::streamsize>(file_.size()));
    // Cut to what was really read, because the bounds checks further on rely on file_.size().
    file_.resize(static_cast<size_t>(in.gcount()));
    // The last header word starts at 554 and ends at 557, so past this test read_header can fetch
    // its fields without checking bounds.
    if (file_.size() < kHeaderBytes) {
      find("file is %u bytes, shorter than the header", static_cast<unsigned>(file_.size()));
      return false;
    }
    return true;
  }

  const uint8_t* bytes(uint32_t off) const { return reinterpret_cast<const uint8_t*>(file_.data()) + off; }
  // Valid only after read_header has set reversed_ from the byte-order word.
  uint32_t hword(uint32_t off) const { return u32_at(bytes(off), reversed_); }

  bool read_header() {
    const uint8_t* bo = bytes(8);
    static const uint8_t kHost[4] = {1, 0, 0, 0}, kRev[4] = {0, 0, 0, 1};
    if (std::memcmp(bo, kHost, 4) == 0) {
      reversed_ = false;
    } else if (std::memcmp(bo, kRev, 4) == 0) {
      reversed_ = true;
    } else {
      find("byte-order word is %02x %02x %02x %02x", bo[0], bo[1], bo[2], bo[3]);
      // With an unknown word the first byte decides, so that the magic words can still be tested
      // and reported in one of the two orders.
      reversed_ = bo[0] != 1;
    }
    flag_ = reversed_ ? kReversed : kHostOrder;
    struct Magic {
      uint32_t off;
      uint32_t value;
    };
    // Each letter fills a whole 32-bit word, so these checks fail on a wrong byte order too: 'V'
    // would read as 0x56000000 and not 0x56.
    static const Magic kMagic[] = {{4, 'V'}, {16, 'A'}, {20, 'L'}, {24, 'I'},
                                   {32, 'D'}, {40, 'A'}, {48, 'T'}, {56, '1'}};
    bool magic_ok = true;
    for (const Magic& m : kMagic)
      if (hword(m.off) != m.value) {
        find("header: magic word at %u is %u, not %u", m.off, hword(m.off), m.value);
        magic_ok = false;
      }
    // All wrong magic words are listed before giving up, since the fields behind them would have
    // no meaning.
    if (!magic_ok) return false;

    if (hword(0) == 0) find("header: update counter is 0");
    root0_ = hword(12);
    height0_ = hword(28);
    nodenext_ = hword(36);
    nodesize_ = hword(52);
    freehead_ = hword(60);
    const int32_t custlen = static_cast<int32_t>(hword(72));
    loghead_ = static_cast<int32_t>(hword(550));
    logkept_ = static_cast<int32_t>(hword(554));
    out_->height0 = height0_;
    out_->nodenext = nodenext_;

    if (nodenext_ < 1) find("header: nodenext is %u", nodenext_);
    if (nodenext_ > nodesize_) find("header: nodenext %u is beyond nodesize %u", nodenext_, nodesize_);
    // Computed in 64 bits because a damaged nodesize could overflow 32: 2048 * 2097152 is already
    // 2^32. A nodesize of 3 asks for 1024 + 6144 = 7168 bytes.
    const uint64_t want = kFirstNode + static_cast<uint64_t>(kNodeBytes) * nodesize_;
    if (file_.size() < want)
      find("file is %llu bytes, nodesize %u needs %llu", static_cast<unsigned long long>(file_.size()), nodesize_,
           static_cast<unsigned long long>(want));
    else if (file_.size() > want)
      find("file is %llu bytes, longer than nodesize %u gives (%llu)",
           static_cast<unsigned long long>(file_.size()), nodesize_, static_cast<unsigned long long>(want));
    // The division drops a partial node at the end: a file of 5000 bytes has (5000 - 1024) / 2048
    // = 1 node that may be read, whatever the header says.
    if (static_cast<uint64_t>(nodesize_) * kNodeBytes + kFirstNode > file_.size()) {
      // Do not read beyond the file: nodes that are not there count as damage.
      avail_nodes_ = file_.size() < kFirstNode ? 0 : static_cast<uint32_t>((file_.size() - kFirstNode) / kNodeBytes);
    } else {
      avail_nodes_ = nodesize_;
    }
    if (custlen < 0 || custlen > 100) find("header: custlen is %d", custlen);
    // The clamp keeps the loop inside the 100 custom bytes even when custlen itself was just
    // reported as out of range.
    for (int i = std::clamp(custlen, 0, 100); i < 100; ++i)
      if (*bytes(92 + i) != 0) {
        find("header: custom byte %d behind custlen %d is not zero", i, custlen);
        break;
      }
    for (uint32_t off = 76; off < 92; ++off)
      if (*bytes(off)) {
        find("header: reserved byte %u is not zero", off);
        break;
      }
    for (uint32_t off = 244; off < 248; ++off)
      if (*bytes(off)) {
        find("header: reserved byte %u is not zero", off);
        break;
      }
    // Key types are stored under the index number itself, unlike the tree numbers below, and
    // copied into kcb_ for the key functions.
    for (int k = 0; k < 52; ++k) {
      keytypes_[k] = *bytes(192 + k);
      kcb_.keytypes[k] = keytypes_[k];
    }
    if (keytypes_[50] != TVX_KEY_COUNTED) find("header: key type of index 50 is %u, not 2", keytypes_[50]);
    // Slot k - 1 belongs to index k. The three tables follow each other on disk: tree numbers from
    // 248, heights from 300 and roots from 350, up to the log words at 550.
    for (int k = 1; k <= 52; ++k) treeof_[k - 1] = *bytes(247 + k);
    for (int k = 1; k <= 50; ++k)
      if (treeof_[k - 1] > 50) find("header: index %d names tree %u", k, treeof_[k - 1]);
    for (int t = 1; t <= 50; ++t) {
      heights_[t - 1] = *bytes(299 + t);
      roots_[t - 1] = hword(346 + 4 * t);
    }
    // Only reported here. walk_tree returns without a finding for such a height, which keeps the
    // level arrays at 20 or fewer.
    if (height0_ < 1 || height0_ > kMaxLevels) find("header: height0 is %u", height0_);
    for (int t = 1; t <= 50; ++t)
      if (heights_[t - 1] > kMaxLevels) find("header: height of tree %d is %u", t, heights_[t - 1]);
    // One log chain in use is enough to turn off the final tally of nodes.
    if (loghead_ != -1 || logkept_ != -1) has_log_ = true;
    return true;
  }

  void check_gap_and_reserve() {
    // Stops at the first byte that is not zero, so one damaged gap gives one finding.
    for (uint32_t off = kHeaderBytes; off < kFirstNode && off < file_.size(); ++off)
      if (*bytes(off)) {
        if (off == 1010 || off == 1011)
          find("write-in-progress marker is set (bytes 1010..1011 = %02x %02x)", *bytes(1010), *bytes(1011));
        else
          find("byte %u between the header and node 0 is not zero", off);
        break;
      }
    // Nodes from nodenext up to the end were never handed out and must still be all zero, which a
    // stray write into the reserve would break.
    for (uint32_t n = nodenext_; n < avail_nodes_; ++n) {
      const uint8_t* p = node_bytes(n);
      if (std::any_of(p, p + kNodeBytes, [](uint8_t b) { return b != 0; }))
        find("node %u of the never-used reserve (nodenext %u) is not zero", n, nodenext_);
    }
  }

  const uint8_t* node_bytes(uint32_t n) const { return bytes(kFirstNode + kNodeBytes * n); }
  // Must hold before node_bytes is used on a number taken from the file: nodenext_ limits it to
  // nodes handed out, avail_nodes_ to nodes the file really has.
  bool node_exists(uint32_t n) const { return n < nodenext_ && n < avail_nodes_; }

  int key_type(int ndx) const { return keytypes_[ndx]; }

  // Full entry order: index number, key, record value, fragment number.
  int compare(const Entry& a, const Entry& b) {
    if (a.ndx != b.ndx) return a.ndx < b.ndx ? -1 : 1;
    // Both entries have the same index number at this point, so one key type fits both keys.
    const int c = compare_keys(&kcb_, a.ndx, key_type(a.ndx), a.key.data(), b.key.data());
    if (c) return c < 0 ? -1 : 1;
    // Record values are ordered by their signed difference, so the order wraps around: 0xFFFFFFFF
    // against 0 gives -1 and sorts first.
    const int32_t d = static_cast<int32_t>(a.rcval - b.rcval);
    if (d) return d < 0 ? -1 : 1;
    const int f = (a.dbyte & 127) - (b.dbyte & 127);
    return f < 0 ? -1 : (f > 0 ? 1 : 0);
  }
  // Leaves out the fragment number, so all fragments of a record compare as the same record.
  bool same_record(const Entry& a, const Entry& b) {
    return a.ndx == b.ndx && a.rcval == b.rcval &&
           compare_keys(&kcb_, a.ndx, key_type(a.ndx), a.key.data(), b.key.data()) == 0;
  }

  // Decodes node n; findings name it with its tree and expected level.
  Node parse(uint32_t n, int tree) {
    Node node;
    node.number = n;
    const uint8_t* p = node_bytes(n);
    node.child0 = u32_at(p, reversed_);
    node.rightsib = u32_at(p + 4, reversed_);
    node.leftsib = u32_at(p + 8, reversed_);
    node.level = static_cast<int16_t>(u16_at(p + 12, reversed_));
    node.count = static_cast<int16_t>(u16_at(p + 14, reversed_));
    node.free = static_cast<int16_t>(u16_at(p + 16, reversed_));
    // Without a believable count no entry is decoded, and the node goes on with its header fields
    // alone.
    if (node.count < 0 || node.count > kMaxCount) {
      find("node %u (tree %d): count %d", n, tree, node.count);
      return node;
    }
    const bool leaf = node.level == 0;
    uint32_t off = 18;
    for (int i = 0; i < node.count; ++i) {
      if (off >= kNodeBytes) {
        find("node %u (tree %d): entry %d starts at %u, past the node", n, tree, i, off);
        return node;
      }
      Entry e;
      e.off = off;
      e.len = p[off];
      // An entry may end exactly at the node's edge: at offset 2040 a length byte of 7 still fits,
      // 8 does not. The reads below stay inside the node because of this test.
      if (off + 1u + e.len > kNodeBytes) {
        find("node %u (tree %d): entry %d (length %u at %u) runs past the node", n, tree, i, e.len, off);
        return node;
      }
      // A leaf entry needs index number, dbyte, four bytes of record value and one key byte, which
      // makes 7. A branch entry adds a four-byte child and needs 11.
      if (e.len < (leaf ? 7 : 11)) {  // a key takes at least one byte
        find("node %u (tree %d): entry %d has length byte %u", n, tree, i, e.len);
        return node;
      }
      e.ndx = p[off + 1];
      e.dbyte = p[off + 2];
      e.rcval = u32_at(p + off + 3, reversed_);
      // Has to come before the lookups below, which use the index number as an array position.
      if (e.ndx < 1 || e.ndx > 50) {
        find("node %u (tree %d): entry %d has index number %u", n, tree, i, e.ndx);
        return node;
      }
      // An entry in the wrong tree can still be decoded, so this is noted and parsing continues.
      if (treeof_[e.ndx - 1] != tree)
        find("node %u (tree %d): entry %d of index %u, which belongs to tree %u", n, tree, i, e.ndx,
             treeof_[e.ndx - 1]);
      const int type = key_type(e.ndx);
      const int code = key_code(type);
      if (code == TVX_KEY_COMPOUND && !opt_.segtabs[e.ndx]) {
        find("node %u (tree %d): index %u has compound keys but no segment table was given", n, tree, e.ndx);
        return node;
      }
      // The most bytes the key may take, given as a bound so that a damaged key is not measured
      // beyond its own entry.
      const int room = leaf ? e.len - 6 : e.len - 10;
      const int keylen = bounded_key_length(code, p + off + 7, room);
      if (keylen <= 0) {
        find("node %u (tree %d): entry %d: key of index %u (type %d) does not fit the entry", n, tree, i, e.ndx,
             type);
        return node;
      }
      if (keylen >= 243) find("node %u (tree %d): entry %d: key of %d bytes", n, tree, i, keylen);
      e.key.assign(reinterpret_cast<const char*>(p + off + 7), keylen);
      // Converts the copy and leaves file_ as it was read. Comparing and the returned records both
      // need keys in host order.
      convert_key(&kcb_, e.ndx, e.key.data(), type, flag_, kHostOrder);
      if (leaf) {
        const int fraglen = e.len - keylen - 6;
        // Key and data share 244 bytes, so a 20-byte key leaves 224 for data and the length byte
        // never exceeds 250 in a valid leaf entry.
        if (fraglen > 244 - keylen)
          find("node %u (tree %d): entry %d: fragment of %d bytes, more than %d", n, tree, i, fraglen,
               244 - keylen);
        e.data.assign(reinterpret_cast<const char*>(p + off + 7 + keylen), fraglen);
      } else {
        if (e.len != keylen + 10)
          find("node %u (tree %d): branch entry %d: length byte %u, key of %d bytes", n, tree, i, e.len, keylen);
        // The child number is the last four bytes of the entry, counted from its end and not from
        // the key's length.
        e.child = u32_at(p + off + 1 + e.len - 4, reversed_);
      }
      node.entries.push_back(std::move(e));
      // The extra one is for the length byte, which does not count itself.
      off += 1u + p[off];
    }
    // An empty node has 2048 - 18 = 2030 bytes free.
    if (node.free != static_cast<int>(kNodeBytes - off))
      find("node %u (tree %d): free is %d, the entries leave %u bytes", n, tree, node.free, kNodeBytes - off);
    for (uint32_t b = off; b < kNodeBytes; ++b)
      if (p[b]) {
        find("node %u (tree %d): byte %u behind the last entry is not zero", n, tree, b);
        break;
      }
    node.parsed = true;
    return node;
  }

  // Checks one tree level by level from the root and its separators and
  // fragments; records its nodes in owner_.
  void walk_tree(int tree, uint32_t root, uint32_t height) {
    if (height < 1 || height > static_cast<uint32_t>(kMaxLevels)) return;  // reported with the header
    if (!node_exists(root)) {
      find("tree %d: root %u is not a used node (nodenext %u)", tree, root, nodenext_);
      return;
    }
    // All levels are kept until the end, because the separator and fragment checks point into
    // their entries.
    std::vector<std::vector<Node>> levels(height);  // levels[l]: the chain of level l
    std::vector<uint32_t> expected = {root};       // the chain the level above asks for
    for (int lvl = static_cast<int>(height) - 1; lvl >= 0; --lvl) {
      std::vector<Node>& chain = levels[lvl];
      // The first expected node opens the level, and from there only right-sibling links are
      // followed, so the links and the parents' references are two independent accounts of the
      // same level.
      uint32_t n = expected.empty() ? kNone : expected.front();
      uint32_t prev = kNone;
      while (n != kNone) {
        if (!node_exists(n)) {
          find("tree %d level %d: node %u (right of %d) is not a used node", tree, lvl, n, static_cast<int>(prev));
          break;
        }
        // Besides catching a node shared by two trees, this ends the loop when sibling links run
        // in a circle.
        auto [it, fresh] = owner_.emplace(n, tree);
        if (!fresh) {
          find("tree %d level %d: node %u reached a second time", tree, lvl, n);
          break;
        }
        Node node = parse(n, tree);
        if (node.level != lvl) find("tree %d: node %u has level %d, expected %d", tree, n, node.level, lvl);
        // prev starts as kNone, so the first node of a level must have no left sibling.
        if (node.leftsib != prev)
          find("tree %d level %d: node %u has leftsib %d, its left neighbour is %d", tree, lvl, n,
               static_cast<int>(node.leftsib), static_cast<int>(prev));
        if (lvl == 0 && node.child0 != 0) find("tree %d: leaf %u has child0 %u", tree, n, node.child0);
        // A branch node below the root may keep child0 alone after
        // rebalancing took its entries; a root with one child is collapsed.
        if (lvl > 0 && lvl == static_cast<int>(height) - 1 && node.parsed && node.count == 0)
          find("tree %d: branch root %u has no entries", tree, n);
        prev = n;
        n = node.rightsib;
        chain.push_back(std::move(node));
      }
      if (lvl == static_cast<int>(height) - 1 && chain.size() == 1 && chain[0].leftsib != kNone)
        find("tree %d: root %u has a left sibling", tree, root);
      // The chain must be exactly the nodes the level above refers to.
      std::vector<uint32_t> got;
      for (const Node& x : chain) got.push_back(x.number);
      if (got != expected) {
        // Finds the first position where the two lists part. In the finding, -2 means that the
        // list had already ended there.
        size_t i = 0;
        while (i < got.size() && i < expected.size() && got[i] == expected[i]) ++i;
        find("tree %d level %d: the sibling chain (%u nodes) differs from the children of the level above "
             "(%u nodes) at position %u: %d against %d",
             tree, lvl, static_cast<unsigned>(got.size()), static_cast<unsigned>(expected.size()),
             static_cast<unsigned>(i), i < got.size() ? static_cast<int>(got[i]) : -2,
             i < expected.size() ? static_cast<int>(expected[i]) : -2);
      }
      check_level_order(tree, lvl, chain);
      if (lvl > 0) expected = children_of(tree, lvl, chain);
    }
    if (!levels.empty() && !levels[0].empty()) {
      out_->leaves += static_cast<uint32_t>(levels[0].size());
      for (const auto& l : levels) out_->tree_nodes += static_cast<uint32_t>(l.size());
    }
    check_separators(tree, levels);
    check_fragments(tree, levels[0]);
  }

  // Entries strictly ascending along the whole level.
  void check_level_order(int tree, int lvl, const std::vector<Node>& chain) {
    // Carried from node to node, so the last entry of one node is also compared with the first
    // entry of the next. Equal entries are reported as well.
    const Entry* prev = nullptr;
    uint32_t prev_node = 0;
    for (const Node& node : chain) {
      for (size_t i = 0; i < node.entries.size(); ++i) {
        const Entry& e = node.entries[i];
        if (prev && compare(*prev, e) >= 0) {
          if (prev_node == node.number)
            find("tree %d level %d: node %u: entry %u is not above entry %u", tree, lvl, node.number,
                 static_cast<unsigned>(i), static_cast<unsigned>(i - 1));
          else
            find("tree %d level %d: first entry of node %u is not above the last entry of node %u", tree, lvl,
                 node.number, prev_node);
        }
        prev = &e;
        prev_node = node.number;
      }
    }
  }

  // The next level's chain as the references of this level give it: child0
  // and every entry's child, left to right, where the last child of a node
  // with a right sibling is that sibling's child0.
  std::vector<uint32_t> children_of(int tree, int lvl, const std::vector<Node>& chain) {
    std::vector<uint32_t> seq;
    std::set<uint32_t> seen;
    for (size_t k = 0; k < chain.size(); ++k) {
      const Node& node = chain[k];
      std::vector<uint32_t> refs = {node.child0};
      for (const Entry& e : node.entries) refs.push_back(e.child);
      if (k + 1 < chain.size() && !node.entries.empty() && node.entries.back().child != chain[k + 1].child0)
        find("tree %d level %d: node %u: last entry's child %d is not the right sibling %u's child0 %d", tree, lvl,
             node.number, static_cast<int>(node.entries.back().child), chain[k + 1].number,
             static_cast<int>(chain[k + 1].child0));
      for (uint32_t c : refs) {
        // Neighbouring nodes share a child, which is taken once: with references 4 5 6 in one node
        // and 6 7 in the next, the result is 4 5 6 7. A repeat that is not adjacent is damage.
        if (!seq.empty() && seq.back() == c) continue;
        if (!seen.insert(c).second) {
          find("tree %d level %d: node %u refers to child %u that an earlier reference already named", tree, lvl,
               node.number, c);
          continue;
        }
        seq.push_back(c);
      }
    }
    return seq;
  }

  // child0 <= E1 < K1 <= E2 ... En < Kn, over the leaf entries of each
  // child's subtree.
  void check_separators(int tree, const std::vector<std::vector<Node>>& levels) {
    // Filled from the leaves upward, so each level finds the ranges of its children ready.
    std::map<uint32_t, Range> range;  // node -> leaf entries of its subtree
    for (const Node& leaf : levels[0])
      if (!leaf.entries.empty()) range[leaf.number] = {&leaf.entries.front(), &leaf.entries.back()};
    for (size_t lvl = 1; lvl < levels.size(); ++lvl) {
      for (const Node& node : levels[lvl]) {
        std::vector<uint32_t> refs = {node.child0};
        for (const Entry& e : node.entries) refs.push_back(e.child);
        // The last child of a node with a right sibling is that sibling's
        // child0: it belongs to the sibling's subtree, not to this one.
        const size_t own = refs.size() - (node.rightsib != kNone && !node.entries.empty() ? 1 : 0);
        Range mine;
        for (size_t j = 0; j < refs.size(); ++j) {
          auto it = range.find(refs[j]);
          // An empty subtree has no entry that could break a separator.
          if (it == range.end()) continue;  // empty subtree or unknown child (reported elsewhere)
          const Range& r = it->second;
          if (j < own) {
            if (!mine.first) mine.first = r.first;
            mine.last = r.last;
          }
          // Child j must lie above entry j - 1 and not above entry j. With separators 10 and 20,
          // the child between them may hold 20 but not 10. The child shared with the right sibling
          // is held to its lower bound here too.
          if (j >= 1 && compare(*r.first, node.entries[j - 1]) <= 0)
            find("tree %d level %u: node %u: child %u (reference %u) holds an entry not above separator %u", tree,
                 static_cast<unsigned>(lvl), node.number, refs[j], static_cast<unsigned>(j),
                 static_cast<unsigned>(j));
          if (j < node.entries.size() && compare(*r.last, node.entries[j]) > 0)
            find("tree %d level %u: node %u: child %u (reference %u) holds an entry above separator %u", tree,
                 static_cast<unsigned>(lvl), node.number, refs[j], static_cast<unsigned>(j),
                 static_cast<unsigned>(j + 1));
        }
        // A node with only empty subtrees gets no range, and its parent then skips it.
        if (mine.first) range[node.number] = mine;
      }
    }
  }

  // Fragments of one record: 0, 1, 2 ... consecutive, bit 7 on the last
  // only, all but the last full.  Complete records go to out_->records.
  void check_fragments(int tree, const std::vector<Node>& leaves) {
    // The leaves are joined into one list because a record's fragments may continue in the next
    // leaf. The node number stays with each entry for the findings.
    std::vector<std::pair<uint32_t, const Entry*>> all;
    for (const Node& leaf : leaves)
      for (const Entry& e : leaf.entries) all.emplace_back(leaf.number, &e);
    size_t i = 0;
    while (i < all.size()) {
      size_t j = i + 1;
      while (j < all.size() && same_record(*all[i].second, *all[j].second)) ++j;
      bool good = true;
      const int keylen = static_cast<int>(all[i].second->key.size());
      for (size_t k = i; k < j; ++k) {
        const Entry& e = *all[k].second;
        const bool last = k + 1 == j;
        // Numbers must match the position in the run, so 0, 2 shows a lost fragment 1 even though
        // the order is still ascending.
        if ((e.dbyte & 127) != static_cast<int>(k - i)) {
          find("tree %d: leaf %u: record of index %u rcval %u: fragment %u has number %d", tree, all[k].first,
               e.ndx, e.rcval, static_cast<unsigned>(k - i), e.dbyte & 127);
          good = false;
        }
        if (((e.dbyte & 128) != 0) != last) {
          find("tree %d: leaf %u: record of index %u rcval %u: fragment %u %s bit 7", tree, all[k].first, e.ndx,
               e.rcval, static_cast<unsigned>(k - i), last ? "lacks" : "has");
          good = false;
        }
        // With a four-byte key, 1000 bytes of data take four fragments of 240 and a last one of
        // 40. Only the last may be shorter.
        if (!last && static_cast<int>(e.data.size()) != 244 - keylen) {
          find("tree %d: leaf %u: record of index %u rcval %u: fragment %u holds %u bytes, not %d", tree,
               all[k].first, e.ndx, e.rcval, static_cast<unsigned>(k - i), static_cast<unsigned>(e.data.size()),
               244 - keylen);
          good = false;
        }
      }
      // A record with a faulty fragment is left out, so it is absent from the content a caller
      // compares.
      if (good) {
        StoredRecord r;
        r.ndx = all[i].second->ndx;
        r.key = all[i].second->key;
        r.rcval = all[i].second->rcval;
        for (size_t k = i; k < j; ++k) r.data += all[k].second->data;
        out_->records.push_back(std::move(r));
      }
      i = j;
    }
  }

  void walk_free_list() {
    int32_t n = freehead_;
    if (n != -1 && !opt_.allow_free_nodes) find("free-node list is not empty (head %d)", n);
    uint32_t steps = 0;
    while (n != -1) {
      if (n < 0 || !node_exists(static_cast<uint32_t>(n))) {
        find("free-node list: node %d is not a used node (nodenext %u)", n, nodenext_);
        return;
      }
      // The value -1 marks the free list as owner, which lets the finding below tell a circular
      // list from a node that a tree also holds.
      auto [it, fresh] = owner_.emplace(static_cast<uint32_t>(n), -1);
      if (!fresh) {
        if (it->second == -1)
          find("free-node list: node %d is met a second time", n);
        else
          find("free-node list: node %d is also in tree %d", n, it->second);
        return;
      }
      const uint8_t* p = node_bytes(static_cast<uint32_t>(n));
      // A free node has all ones in child0, leftsib and level. Its rightsib field is the link to
      // the next free node.
      if (u32_at(p, reversed_) != kNone || u32_at(p + 8, reversed_) != kNone || u16_at(p + 12, reversed_) != 0xFFFF)
        find("free-node list: node %d lacks the free marks (child0 %d, leftsib %d, level %d)", n,
             static_cast<int>(u32_at(p, reversed_)), static_cast<int>(u32_at(p + 8, reversed_)),
             static_cast<int16_t>(u16_at(p + 12, reversed_)));
      ++out_->free_nodes;
      n = static_cast<int32_t>(u32_at(p + 4, reversed_));
      if (++steps > nodenext_) {
        find("free-node list does not end");
        return;
      }
    }
  }

  void check_every_node_accounted() {
    if (has_log_) return;  // log nodes are neither in a tree nor free
    // A node missing from owner_ was handed out but can no longer be reached, for example when a
    // split or merge lost its link.
    for (uint32_t n = 0; n < nodenext_ && n < avail_nodes_; ++n)
      if (!owner_.count(n)) find("node %u is neither in a tree nor on the free-node list", n);
  }

  std::string path_;
  const VerifyOptions& opt_;
  VerifyResult* out_;
  std::string file_;
  bool reversed_ = false;
  uint32_t flag_ = kHostOrder;
  ControlBlock kcb_;  // carries key types and segment tables for the key code
  uint32_t root0_ = 0, height0_ = 0, nodenext_ = 0, nodesize_ = 0, avail_nodes_ = 0;
  int32_t freehead_ = -1, loghead_ = -1, logkept_ = -1;
  bool has_log_ = false;
  uint8_t keytypes_[52] = {};
  uint8_t treeof_[52] = {};
  uint8_t heights_[50] = {};
  uint32_t roots_[50] = {};
  // Filled by walk_tree and walk_free_list; inserting a number that is already there is how both
  // notice a second visit.
  std::map<uint32_t, int> owner_;  // node -> tree, -1 for the free list
};

}  // namespace

// Prints at most max findings and then says how many were left out: 12 findings with a max of 10
// end in "... 2 more".
std::string VerifyResult::summary(size_t max) const {
  std::ostringstream s;
  for (size_t i = 0; i < findings.size() && i < max; ++i) s << findings[i] << "\n";
  if (findings.size() > max) s << "... " << findings.size() - max << " more\n";
  return s.str();
}

// Problems with the file come back as findings, so a path that cannot be opened gives a result
// with one finding and no records.
VerifyResult verify_index_file(const std::string& path, const VerifyOptions& options) {
  VerifyResult result;
  Verifier(path, options, &result).run();
  return result;
}

}  // namespace tvx::test
