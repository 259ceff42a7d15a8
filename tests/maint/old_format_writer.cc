/*
 * Builds old-format index files in memory as test input. Entries are packed into nodes, an OldFile
 * gathers the nodes behind a 28-byte header, and nothing reaches disk until write, so a test can
 * alter any byte before then. Numbers are copied in host byte order.
 */
#include "maint/old_format_writer.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace tvx::test {

std::vector<uint8_t> old_entry(int ndx, const std::string& key, uint32_t rcval, uint8_t fbyte,
                               const std::string& data) {
  std::vector<uint8_t> e;
  // The length leaves out its own byte: "apple" without data gives 5 + 7 = 12 for a 13-byte entry.
  // Key and data must total at most 248, or the byte wraps.
  e.push_back(static_cast<uint8_t>(key.size() + 7 + data.size()));
  e.push_back(static_cast<uint8_t>(ndx));
  e.insert(e.end(), key.begin(), key.end());
  e.push_back(0);
  uint8_t word[4];
  std::memcpy(word, &rcval, 4);  // the earlier format keeps host order
  e.insert(e.end(), word, word + 4);
  e.push_back(fbyte);
  e.insert(e.end(), data.begin(), data.end());
  return e;
}

uint32_t OldNode::add(const std::vector<uint8_t>& entry) {
  const uint32_t at = used;
  // Clips the copy at the node's end, yet the entry is still counted: with used at 1020, a 13-byte
  // entry stores 4 bytes.
  const size_t n = std::min(entry.size(), bytes.size() - std::min<size_t>(used, bytes.size()));
  std::copy(entry.begin(), entry.begin() + static_cast<std::ptrdiff_t>(n), bytes.begin() + used);
  used += static_cast<uint32_t>(entry.size());
  set_count(static_cast<int16_t>(count() + 1));
  return at;
}

void OldNode::set_level(int16_t level) { std::memcpy(bytes.data(), &level, 2); }
void OldNode::set_count(int16_t count) { std::memcpy(bytes.data() + 2, &count, 2); }
int16_t OldNode::count() const {
  int16_t c;
  std::memcpy(&c, bytes.data() + 2, 2);
  return c;
}

OldFile::OldFile(uint32_t nextrec) : header_(28, 0) {
  header_[0] = 1;
  std::memcpy(header_.data() + 16, &nextrec, 4);
}

OldNode& OldFile::leaf() {
  // Zero-filled bytes already mean level 0 and count 0.
  nodes_.emplace_back();
  return nodes_.back();
}

OldNode& OldFile::branch(int16_t level) {
  OldNode& n = leaf();
  n.set_level(level);
  // A branch's entries are never read: any bytes will do.
  n.add(old_entry(1, "separator", 3));
  return n;
}

bool OldFile::write(const std::string& path) const {
  // Node k therefore starts at 1024 * (k + 1) while nodes keep their size.
  std::vector<uint8_t> bytes(1024, 0);
  std::copy(header_.begin(), header_.end(), bytes.begin());
  for (const OldNode& n : nodes_) bytes.insert(bytes.end(), n.bytes.begin(), n.bytes.end());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace tvx::test
