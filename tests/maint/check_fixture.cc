/*
 * Gives tests raw access to the nodes of an index file, so they can damage it and compare its
 * contents before and after a check. Headers are converted to host order on reading and back to
 * the file's order on writing, while entries stay as stored. A test edits a RawFile in memory and
 * must write the bytes back before a check on the path sees them.
 */
#include "maint/check_fixture.h"

#include <cstring>

namespace tvx::test {

const std::vector<rel::Seed>& sound_files() {
  static TempDir dir;
  static std::string error;
  static const std::vector<rel::Seed> seeds = rel::make_corpus(dir.path(), &error);
  // Runs on every call, so a corpus that failed to build is reported in each test that asks for
  // it.
  EXPECT_TRUE(error.empty()) << error;
  return seeds;
}

namespace {

// A node header between host order and `flag`'s (its own inverse).
NodeHeader converted(NodeHeader h, uint32_t flag) {
  h.child0 = conv32(h.child0, flag);
  h.rightsib = conv32(h.rightsib, flag);
  h.leftsib = conv32(h.leftsib, flag);
  h.level = static_cast<int16_t>(conv16(static_cast<uint16_t>(h.level), flag));
  h.count = static_cast<int16_t>(conv16(static_cast<uint16_t>(h.count), flag));
  h.free = static_cast<int16_t>(conv16(static_cast<uint16_t>(h.free), flag));
  return h;
}

}  // namespace

NodeHeader RawFile::header(uint32_t n) {
  NodeHeader h;
  std::memcpy(&h, node(n), sizeof h);
  return converted(h, flag_);
}

void RawFile::set_header(uint32_t n, const NodeHeader& h) {
  const NodeHeader d = converted(h, flag_);
  std::memcpy(node(n), &d, sizeof d);
}

uint32_t RawFile::edit_header(uint32_t n, const std::function<void(NodeHeader&)>& edit) {
  NodeHeader h = header(n);
  edit(h);
  set_header(n, h);
  return n;
}

std::vector<uint32_t> RawFile::entries(uint32_t n) {
  std::vector<uint32_t> out;
  const NodeHeader h = header(n);
  uint32_t off = kNodeHeaderSize;
  // The first byte of an entry counts the bytes after it: 9 at offset 40 puts the next entry at
  // 50. A negative count gives an empty list.
  for (int i = 0; i < h.count && off < kNodeSize; ++i) {
    out.push_back(off);
    off += node(n)[off] + 1u;
  }
  return out;
}

void RawFile::set_entries(uint32_t n, const std::vector<std::vector<uint8_t>>& entries) {
  uint8_t* p = node(n);
  // Zeroed because the check reports nonzero bytes behind the last entry (-210).
  std::memset(p + kNodeHeaderSize, 0, kNodeSize - kNodeHeaderSize);
  uint32_t off = kNodeHeaderSize;
  for (const auto& e : entries) {
    std::memcpy(p + off, e.data(), e.size());
    off += static_cast<uint32_t>(e.size());
  }
  // Level and sibling links are kept; the caller must pass entries that fit the node.
  NodeHeader h = header(n);
  h.count = static_cast<int16_t>(entries.size());
  h.free = static_cast<int16_t>(kNodeSize - off);
  set_header(n, h);
}

std::map<std::vector<uint8_t>, int> leaf_entries(const std::string& path) {
  std::map<std::vector<uint8_t>, int> out;
  std::vector<uint8_t> bytes = read_file(path);
  if (bytes.size() < kFirstNodeOffset) return out;
  RawFile f(bytes);
  const uint32_t have = static_cast<uint32_t>((bytes.size() - kFirstNodeOffset) / kNodeSize);
  // A damaged header can name more nodes than the file holds, so both limits apply.
  for (uint32_t n = 0; n < have && n < f.nodes(); ++n) {
    const NodeHeader h = f.header(n);
    if (h.level != 0 || h.count < 0 || h.count > kMaxEntries) continue;
    const uint8_t* p = f.node(n);
    uint32_t off = kNodeHeaderSize;
    for (int i = 0; i < h.count; ++i) {
      const uint32_t size = p[off] + 1u;
      if (off + size > kNodeSize) break;
      out[std::vector<uint8_t>(p + off, p + off + size)]++;
      off += size;
    }
  }
  return out;
}

std::vector<TvxKeyDesc> descs_of(const std::string& path) {
  const std::vector<uint8_t> bytes = read_file(path);
  return rel::key_descs_of(bytes.data(), bytes.size());
}

int bcheck_file(const std::string& path, int32_t* node, int32_t* code, char mode, int access) {
  const std::vector<TvxKeyDesc> kd = descs_of(path);
  Block cb;
  int rc = bopen(cb, path.c_str(), mode, access, kd.data());
  // Here *node and *code keep the caller's values.
  if (rc) return kNotOpened;
  rc = z_bcheck(cb, nullptr);
  if (node) *node = cb->chknode;
  if (code) *code = cb->chkcode;
  return rc;
}

}  // namespace tvx::test
