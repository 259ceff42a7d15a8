// file_fixture.h - helpers shared by the index-file, node-cache and access
// tests: caller-owned blocks that close themselves, file bytes, reads past
// the cache, and files with more nodes than a fresh one.
#ifndef TVX_TESTS_INDEXFILE_FILE_FIXTURE_H
#define TVX_TESTS_INDEXFILE_FILE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "btree/free_list.h"
#include "cache/node_cache.h"
#include "cache/node_image.h"
#include "format/byteorder.h"
#include "format/control_block.h"
#include "indexfile/file_growth.h"
#include "indexfile/header.h"
#include "indexfile/node_io.h"
#include "storage/file_access.h"
#include "support/process.h"
#include "tarvex.h"

namespace tvx::test {

// Length of a fresh index file: header area and three nodes (the empty
// root leaf and the two reserve nodes of a one-level tree).
constexpr size_t kFreshFileSize = kFirstNodeOffset + 3 * kNodeSize;

// A zero-filled ControlBlock on the heap (it must not move while open),
// closed when it goes.
class Block {
 public:
  Block() : cb_(new ControlBlock) { std::memset(cb_.get(), 0, sizeof *cb_); }
  ~Block() { close(); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  ControlBlock* get() { return cb_.get(); }
  ControlBlock* operator->() { return cb_.get(); }
  operator ControlBlock*() { return cb_.get(); }

  // Ends open brackets and closes the file if it is open; a close that is
  // refused still gives the handle up.
  void close() {
    ControlBlock* cb = cb_.get();
    if (!block_open(cb)) return;
    while (cb->writedepth > 0) endwrit(cb);
    while (cb->readdepth > 0) endread(cb);
    if (mclose(cb) != 0 && block_open(cb)) imgclose(cb);
  }

 private:
  std::unique_ptr<ControlBlock> cb_;
};

// In one piece (a byte-wise read is slow under the sanitizers).
inline std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
  std::vector<uint8_t> out(size > 0 ? static_cast<size_t>(size) : 0);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  out.resize(static_cast<size_t>(in.gcount()));
  return out;
}

inline void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline uint32_t u32_at(const std::vector<uint8_t>& b, size_t off, uint32_t flag) { return load32(&b.at(off), flag); }
inline uint16_t u16_at(const std::vector<uint8_t>& b, size_t off, uint32_t flag) { return load16(&b.at(off), flag); }
inline bool all_zero(const std::vector<uint8_t>& b, size_t from, size_t to) {
  for (size_t i = from; i < to; i++)
    if (b.at(i) != 0) return false;
  return true;
}

// Bytes of the block's file read through its own handle, past the cache
// (works while the file is held exclusively).
inline std::vector<uint8_t> read_through(ControlBlock* cb, uint32_t off, uint32_t len) {
  std::vector<uint8_t> out(len);
  EXPECT_EQ(fa_seek(cb, off, 0, 0), 0);
  EXPECT_EQ(fa_read(cb, out.data(), len), 0);
  return out;
}
inline std::vector<uint8_t> node_on_disk(ControlBlock* cb, uint32_t n) {
  return read_through(cb, kFirstNodeOffset + kNodeSize * n, kNodeSize);
}
inline uint32_t counter_on_disk(ControlBlock* cb) {
  return load32(read_through(cb, offsetof(FileHeader, updcount), 4).data(), file_order(cb));
}
// The header on disk, converted to host order.
inline FileHeader header_on_disk(ControlBlock* cb) {
  FileHeader h;
  std::vector<uint8_t> raw = read_through(cb, 0, kHeaderSize);
  std::memcpy(&h, raw.data(), kHeaderSize);
  convert_header(&h, h.byteorder[0]);
  return h;
}

// A node image holding an empty leaf whose child0 carries `label` (so
// that the tests can tell nodes apart after a round trip).
inline void labelled_node(NodeImage* img, uint32_t label) {
  make_empty_node(img, 0, 0);
  img->header()->child0 = label;
}

// Makes the file hold `nodes` nodes, all in use: node n (n >= 1) is an
// empty leaf labelled n, written straight to the file.  The header is
// written too.
inline void add_nodes(ControlBlock* cb, uint32_t nodes) {
  NodeImage img;
  for (uint32_t n = 1; n < nodes; n++) {
    labelled_node(&img, n);
    ASSERT_EQ(write_node_direct(cb, &img, n), 0);
  }
  if (cb->nodesize < nodes) cb->nodesize = nodes;
  cb->nodenext = nodes;
  ASSERT_EQ(write_header(cb), 0);
}

// Fixture base: a fresh temporary folder per test, and the process-wide
// cache settings put back afterwards.
class FileTest : public ::testing::Test {
 protected:
  void TearDown() override {
    cache_set_allocator_for_testing(nullptr);
    if (cache_buffer_count() != 100) cibufnum(100);
  }
  std::string path(const std::string& name) const { return dir_.file(name); }

  TempDir dir_;
};

}  // namespace tvx::test

#endif  // TVX_TESTS_INDEXFILE_FILE_FIXTURE_H
