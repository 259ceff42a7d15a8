// mutator.cc - the seeded damage of index files (see mutator.h).
#include "reliability/mutator.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace tvx::test::rel {
namespace {

// The last two words of kHeaderWords end here: 554 + 4 = 558.
constexpr size_t kHeaderBytes = 558;
constexpr size_t kFirstNode = 1024;
constexpr size_t kNodeBytes = 2048;
constexpr size_t kNodeHeader = 18;

// Header words worth aiming at: update counter, root0, height0, nodenext,
// nextrec, nodesize, freehead, custlen, the first roots, loghead, logkept.
const size_t kHeaderWords[] = {0, 12, 28, 36, 44, 52, 60, 72, 350, 354, 358, 550, 554};

// One object makes one change to the caller's vector, held by reference, with a generator of its
// own. apply() draws the kind of damage, and the helpers draw the place and value from the same
// generator, so an added or removed draw changes what a given seed produces.
class Mutation {
 public:
  Mutation(std::vector<uint8_t>* f, uint32_t seed) : f_(*f), rng_(seed) {}

  void apply() {
    // A previous mutation can cut the file to nothing, and the later ones then leave it empty.
    if (f_.empty()) return;
    switch (pick(9)) {
      case 0: flip_bit(); break;
      case 1: set_byte(any_offset()); break;
      case 2: truncate(); break;
      case 3: swap_nodes(); break;
      case 4: copy_or_zero_node(); break;
      case 5: header_word(); break;
      // Two of the nine draws go to node fields, twice the share of each other kind.
      case 6:
      case 7: node_field(); break;
      default: set_byte(structural_offset()); break;
    }
  }

 private:
  // A bound of 0 gives 0 without drawing, which avoids a modulo by zero.
  uint32_t pick(uint32_t n) { return n ? static_cast<uint32_t>(rng_() % n) : 0; }
  // Counts whole nodes, so that a node picked by number lies inside the vector to its last byte. A
  // file of 5000 bytes has (5000 - 1024) / 2048 = 1 node, and its tail is ignored.
  size_t nodes() const { return f_.size() > kFirstNode ? (f_.size() - kFirstNode) / kNodeBytes : 0; }
  size_t node_at(size_t n) const { return kFirstNode + kNodeBytes * n; }
  // Read afresh at each put, so a mutation that changes byte 8 also changes the byte order later
  // ones write in.
  bool reversed() const { return f_.size() > 8 && f_[8] != 1; }

  size_t any_offset() { return pick(static_cast<uint32_t>(f_.size())); }
  // The header, or the front of a node (its header and first entries).
  size_t structural_offset() {
    if (nodes() == 0 || pick(4) == 0) return pick(static_cast<uint32_t>(std::min(f_.size(), kHeaderBytes)));
    return node_at(pick(static_cast<uint32_t>(nodes()))) + pick(64);
  }

  uint8_t telling_byte() {
    static const uint8_t kValues[] = {0, 1, 0x7F, 0x80, 0xFF};
    return pick(3) == 0 ? static_cast<uint8_t>(rng_()) : kValues[pick(5)];
  }
  uint32_t telling_word() {
    const uint32_t n = static_cast<uint32_t>(nodes());
    switch (pick(6)) {
      case 0: return 0;
      case 1: return 0xFFFFFFFFu;
      case 2: return n ? pick(n) : 0;     // a node of the file
      // With 5 nodes, numbered 0 to 4, this gives 5, 6 or 7.
      case 3: return n + pick(3);         // just past the end
      case 4: return 0x7FFFFFFFu;
      default: return static_cast<uint32_t>(rng_());
    }
  }

  void put32(size_t off, uint32_t v) {
    // A word that does not fit is dropped, so aiming at a header word of a very short file may
    // change nothing.
    if (off + 4 > f_.size()) return;
    if (reversed()) v = __builtin_bswap32(v);
    std::memcpy(&f_[off], &v, 4);
  }
  void put16(size_t off, uint16_t v) {
    if (off + 2 > f_.size()) return;
    if (reversed()) v = __builtin_bswap16(v);
    std::memcpy(&f_[off], &v, 2);
  }

  void flip_bit() {
    const size_t at = pick(2) ? structural_offset() : any_offset();
    if (at < f_.size()) f_[at] ^= static_cast<uint8_t>(1u << pick(8));
  }
  void set_byte(size_t at) {
    if (at < f_.size()) f_[at] = telling_byte();
  }
  void truncate() {
    // Often at a node boundary, sometimes in the middle of a node.
    size_t to = pick(2) && nodes() ? node_at(pick(static_cast<uint32_t>(nodes()))) : any_offset();
    // Both choices lie below the current size, so this never grows the file. The node boundary is
    // the start of an existing node, which drops at least that one.
    f_.resize(to);
  }
  void swap_nodes() {
    if (nodes() < 2) return flip_bit();
    const size_t a = pick(static_cast<uint32_t>(nodes())), b = pick(static_cast<uint32_t>(nodes()));
    std::swap_ranges(f_.begin() + static_cast<std::ptrdiff_t>(node_at(a)),
                     f_.begin() + static_cast<std::ptrdiff_t>(node_at(a) + kNodeBytes),
                     f_.begin() + static_cast<std::ptrdiff_t>(node_at(b)));
  }
  void copy_or_zero_node() {
    if (nodes() < 1) return flip_bit();
    const size_t to = node_at(pick(static_cast<uint32_t>(nodes())));
    if (pick(2)) {
      std::memset(&f_[to], 0, kNodeBytes);
    } else {
      const size_t from = node_at(pick(static_cast<uint32_t>(nodes())));
      // Both picks may name the same node, which memmove permits and which leaves the bytes
      // unchanged.
      std::memmove(&f_[to], &f_[from], kNodeBytes);
    }
  }
  void header_word() {
    const size_t off = kHeaderWords[pick(sizeof kHeaderWords / sizeof kHeaderWords[0])];
    put32(off, telling_word());
  }
  void node_field() {
    if (nodes() < 1) return header_word();
    const size_t at = node_at(pick(static_cast<uint32_t>(nodes())));
    switch (pick(6)) {
      case 0: put32(at + pick(3) * 4, telling_word()); break;  // child0, rightsib, leftsib
      // Half the draws stay in a small range that can pass for a real level, the other half take
      // any 16-bit value.
      case 1: put16(at + 12, static_cast<uint16_t>(pick(2) ? pick(5) : rng_())); break;  // level
      case 2: put16(at + 14, static_cast<uint16_t>(pick(2) ? pick(300) : rng_())); break;  // count
      case 3: put16(at + 16, static_cast<uint16_t>(pick(2) ? pick(2100) : rng_())); break;  // free
      default: entry_field(at); break;
    }
  }
  // A field of one of the node's entries, found by walking the length bytes.
  void entry_field(size_t node) {
    size_t off = node + kNodeHeader;
    const size_t end = node + kNodeBytes;
    const uint32_t skip = pick(12);
    // An entry takes its length byte plus that many bytes: a length of 11 at offset 1042 puts the
    // next entry at 1054. The bound is tested before the read because a damaged length can step
    // past the node, which may be the end of the file.
    for (uint32_t i = 0; i < skip && off < end && f_[off] != 0; ++i) off += f_[off] + 1u;
    // When the walk runs out of entries, the first entry position is used, even if its length is
    // 0.
    if (off >= end || f_[off] == 0) off = node + kNodeHeader;
    const size_t len = f_[off];
    switch (pick(5)) {
      case 0: f_[off] = telling_byte(); break;                        // length byte
      case 1:  // index number
        if (off + 1 < end) f_[off + 1] = static_cast<uint8_t>(pick(52));
        break;
      case 2: put32(off + 3, telling_word()); break;                  // record value
      case 3: {  // a key or data byte
        // For a length of 11 this picks from off + 7 to off + 11, the entry's last byte. Shorter
        // entries fall back to off + 7, hence the check against the node's end.
        const size_t at = off + 7 + (len > 7 ? pick(static_cast<uint32_t>(len - 6)) : 0);
        if (at < end) f_[at] ^= static_cast<uint8_t>(1u << pick(8));
        break;
      }
      default:  // the child number of a branch entry
        // The child number is the entry's last four bytes, off + 8 to off + 11 for a length of 11.
        // Lengths that are under 4 or overrun the node are left alone.
        if (len >= 4 && off + 1 + len <= end) put32(off + 1 + len - 4, telling_word());
        break;
    }
  }

  std::vector<uint8_t>& f_;
  std::mt19937 rng_;
};

}  // namespace

void mutate_file(std::vector<uint8_t>* file, uint32_t seed) {
  std::mt19937 rng(seed);
  const int n = 1 + static_cast<int>(rng() % 3);
  // Each mutation gets its own seed from the outer generator, so the number of draws one makes
  // does not shift the seed of the next.
  for (int i = 0; i < n; ++i) Mutation(file, rng()).apply();
}

}  // namespace tvx::test::rel
