// old_format_writer.h - files of the earlier index format for the
// conversion tests (layout in src/maint/old_format.h), built entry by
// entry, with room to damage any byte.
//
//   OldFile f(77);                          // next record number 77
//   OldNode& leaf = f.leaf();               // node 0, level 0
//   leaf.add(old_entry(1, "apple", 5));     // index 1, rcval 5, no data
//   f.branch(1);                            // node 1, level 1
//   f.write(path);
#ifndef TVX_TESTS_MAINT_OLD_FORMAT_WRITER_H
#define TVX_TESTS_MAINT_OLD_FORMAT_WRITER_H

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace tvx::test {

// The bytes of one old entry: length, index, key and NUL, record value,
// fragment byte, data.
std::vector<uint8_t> old_entry(int ndx, const std::string& key, uint32_t rcval, uint8_t fbyte = 0x80,
                               const std::string& data = "");

// One 1024-byte node: header (level, count) and packed entries.
struct OldNode {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(1024, 0);
  uint32_t used = 12;  // where the next entry goes

  // Appends the entry's bytes (as many as fit) and counts it.  Gives the
  // entry's offset in the node.
  uint32_t add(const std::vector<uint8_t>& entry);
  void set_level(int16_t level);
  void set_count(int16_t count);
  int16_t count() const;
};

class OldFile {
 public:
  explicit OldFile(uint32_t nextrec);
  // A new node at the end of the file.
  OldNode& leaf();
  OldNode& branch(int16_t level);
  OldNode& node(size_t k) { return nodes_.at(k); }
  // Header bytes (28), for damage.
  std::vector<uint8_t>& header() { return header_; }
  // The file: header, zeros up to 1024, the nodes.  False when it cannot
  // be written.
  bool write(const std::string& path) const;

 private:
  std::vector<uint8_t> header_;
  std::deque<OldNode> nodes_;  // references stay valid as nodes are added
};

}  // namespace tvx::test

#endif  // TVX_TESTS_MAINT_OLD_FORMAT_WRITER_H
