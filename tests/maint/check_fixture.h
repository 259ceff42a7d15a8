// check_fixture.h - what the consistency-check tests share: sound files of
// several shapes (the reliability corpus), raw edits of their nodes, and
// the leaf entries a file holds as stored.
#ifndef TVX_TESTS_MAINT_CHECK_FIXTURE_H
#define TVX_TESTS_MAINT_CHECK_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "format/byteorder.h"
#include "format/file_header.h"
#include "format/node_format.h"
#include "indexfile/file_fixture.h"
#include "reliability/corpus.h"
#include "reliability/fuzz_harness.h"
#include "tarvex.h"

namespace tvx::test {

// The corpus, made once per test program.
const std::vector<rel::Seed>& sound_files();

// A file's bytes with node-level access in its own byte order.
class RawFile {
 public:
  explicit RawFile(std::vector<uint8_t> bytes) : b_(std::move(bytes)), flag_(b_.at(8)) {}
  uint32_t flag() const { return flag_; }
  std::vector<uint8_t>& bytes() { return b_; }
  uint32_t word(size_t off) const { return load32(&b_.at(off), flag_); }
  void set_word(size_t off, uint32_t v) { store32(&b_.at(off), v, flag_); }
  uint8_t* node(uint32_t n) { return &b_.at(kFirstNodeOffset + kNodeSize * n); }
  uint32_t nodes() const { return word(offsetof(FileHeader, nodenext)); }
  NodeHeader header(uint32_t n);
  void set_header(uint32_t n, const NodeHeader& h);
  // Edits node n's header in place; gives n.
  uint32_t edit_header(uint32_t n, const std::function<void(NodeHeader&)>& edit);
  // Offsets in node n of its entries.
  std::vector<uint32_t> entries(uint32_t n);
  // Rewrites node n's entry area with these entries (as stored), in order.
  void set_entries(uint32_t n, const std::vector<std::vector<uint8_t>>& entries);

 private:
  std::vector<uint8_t> b_;
  uint32_t flag_;
};

// Every leaf entry of the file's level-0 nodes (nodes of the free list and
// logs have other levels), as stored, with how often it occurs.
std::map<std::vector<uint8_t>, int> leaf_entries(const std::string& path);

// The bytes of a file but for its update counter, which every open for
// writing raises.
inline std::vector<uint8_t> but_counter(std::vector<uint8_t> b) {
  for (size_t i = 0; i < 4 && i < b.size(); ++i) b[i] = 0;
  return b;
}

// Key descriptors for the file at `path` (segment tables of the corpus's
// compound index included).
std::vector<TvxKeyDesc> descs_of(const std::string& path);

// z_bcheck on the file opened with its key descriptors (exclusive or
// shared read-only); the finding in *node / *code.  kNotOpened when the
// open failed.
constexpr int kNotOpened = 1000;
int bcheck_file(const std::string& path, int32_t* node = nullptr, int32_t* code = nullptr, char mode = 'E',
                int access = TVX_ACCESS_READWRITE);

}  // namespace tvx::test

#endif  // TVX_TESTS_MAINT_CHECK_FIXTURE_H
