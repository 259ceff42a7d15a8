// bad_input_test.cc - opening files that are not sound index files: clear
// codes, no crash, the block left closed and the file's bytes unchanged.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "indexfile/file_fixture.h"

namespace tvx::test {
namespace {

// Changes a header field in the file's own byte order.
using HeaderEdit = std::function<void(FileHeader*)>;

// One row of the table at the end. The two codes are kept apart because some damage is noticed
// only by the opens that also check the marker: a file cut to exactly its header gives 0 from the
// plain opens and TVX_E_HEADER from the checked ones.
struct BadFileCase {
  const char* what;
  // Builds the file's bytes from a fresh closed file of either order.
  std::function<std::vector<uint8_t>(std::vector<uint8_t>)> make;
  int plain;    // result of _bopen / imgopen
  int checked;  // result of bopen / copen
};

// Edits the header in host order and puts it back in the file's order. The order flag is taken
// from the raw bytes before the first conversion and used for both, so the second undoes the first
// even if the edit touches that word. The copy is unchecked, so f must hold at least kHeaderSize
// bytes; those after the header stay as they were.
std::vector<uint8_t> edit_header(std::vector<uint8_t> f, const HeaderEdit& edit) {
  FileHeader h;
  std::memcpy(&h, f.data(), kHeaderSize);
  const uint32_t flag = h.byteorder[0];
  convert_header(&h, flag);
  edit(&h);
  convert_header(&h, flag);
  std::memcpy(f.data(), &h, kHeaderSize);
  return f;
}

// For damage that both kinds of open answer alike. The edit is captured by value because the
// lambda runs long after this call has returned.
BadFileCase header_case(const char* what, HeaderEdit edit, int code) {
  return BadFileCase{what, [edit](std::vector<uint8_t> f) { return edit_header(std::move(f), edit); }, code, code};
}

class BadFileTest : public FileTest, public ::testing::WithParamInterface<BadFileCase> {};

// Each case runs in both byte orders: create a file, replace its bytes with the damaged ones, then
// try six opens on it. Every open must meet the same bytes, so an accepted one is followed by a
// rewrite and a refused one must have changed nothing.
TEST_P(BadFileTest, OpenRefusesTheFileAndLeavesItAlone) {
  const BadFileCase& c = GetParam();
  for (const int order : {TVX_ORDER_HOST, TVX_ORDER_REVERSED}) {
    SCOPED_TRACE(order == TVX_ORDER_HOST ? "host order" : "reversed order");
    // The order is part of the name because bcreate refuses a name that already exists.
    const std::string name = path("bad" + std::to_string(order) + ".idx");
    {
      // This block's scope ends before the file is read, so the damage is applied to a closed
      // file.
      Block cb;
      ASSERT_EQ(bcreate(cb, name.c_str(), 'E', order, nullptr), 0);
    }
    const std::vector<uint8_t> bytes = c.make(read_file(name));
    write_file(name, bytes);

    struct Open {
      const char* how;
      std::function<int(ControlBlock*)> call;
      bool checked;
    };
    // The lambdas below copy only this pointer, so name must outlive the list.
    const char* n = name.c_str();
    const std::vector<Open> opens = {
        {"_bopen E", [n](ControlBlock* cb) { return _bopen(cb, n, 'E', TVX_ACCESS_READWRITE); }, false},
        {"_bopen S", [n](ControlBlock* cb) { return _bopen(cb, n, 'S', TVX_ACCESS_READWRITE); }, false},
        {"imgopen D", [n](ControlBlock* cb) { return imgopen(cb, n, 'D', TVX_ACCESS_READ); }, false},
        {"bopen E", [n](ControlBlock* cb) { return bopen(cb, n, 'E', TVX_ACCESS_READWRITE, nullptr); }, true},
        {"bopen S", [n](ControlBlock* cb) { return bopen(cb, n, 'S', TVX_ACCESS_READWRITE, nullptr); }, true},
        {"copen", [n](ControlBlock* cb) { return copen(cb, n); }, true},
    };
    for (const Open& o : opens) {
      SCOPED_TRACE(o.how);
      const int expected = o.checked ? c.checked : c.plain;
      // A new block for each open, so no state or code is carried over from the previous one.
      Block cb;
      EXPECT_EQ(o.call(cb), expected);
      if (expected == 0) {
        // Accepted: a shared bopen's write bracket writes the header, so
        // the next open starts from the same bytes again.
        EXPECT_EQ(block_state(cb), kStateOpen);
        // imgclose writes no header, unlike mclose.
        EXPECT_EQ(imgclose(cb), 0);
        write_file(name, bytes);
        continue;
      }
      EXPECT_EQ(block_state(cb), kStateClosed);
      EXPECT_EQ(+cb->fhandle, 0xFFFFFFFFu);
      if (o.checked && expected == TVX_E_HEADER) {
        // The marker check's failure is returned without being stored.
      } else {
        EXPECT_EQ(+cb->status, expected);
      }
      if (!o.checked) {
        EXPECT_EQ(static_cast<int32_t>(cb->oserr), expected);  // the header read's result
      }
      EXPECT_EQ(cache_slots_of(cb), 0);
      // Also what lets the next open start without a rewrite.
      EXPECT_EQ(read_file(name), bytes);
    }
  }
}

// Keeps the first size bytes; a size above the current one would pad with zeros instead.
std::vector<uint8_t> cut(std::vector<uint8_t> f, size_t size) {
  f.resize(size);
  return f;
}

// The case names become test names, so they must be unique and use only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Files, BadFileTest,
    ::testing::Values(
        BadFileCase{"Text", [](std::vector<uint8_t> f) { return std::vector<uint8_t>(f.size(), 'x'); },
                    TVX_E_NOTINDEX, TVX_E_NOTINDEX},
        header_case("WrongMagicWord", [](FileHeader* h) { h->magic_t = 'X'; }, TVX_E_NOTINDEX),
        BadFileCase{"DamagedByteOrderWord",
                    [](std::vector<uint8_t> f) {
                      f[8] = f[8] == 1 ? 0 : 1;  // the words are read in the other order
                      return f;
                    },
                    TVX_E_NOTINDEX, TVX_E_NOTINDEX},
        BadFileCase{"EmptyFile", [](std::vector<uint8_t>) { return std::vector<uint8_t>(); }, TVX_E_SHORTREAD,
                    TVX_E_SHORTREAD},
        BadFileCase{"HalfAHeader", [](std::vector<uint8_t> f) { return cut(std::move(f), 300); }, TVX_E_SHORTREAD,
                    TVX_E_SHORTREAD},
        BadFileCase{"HeaderWithoutMarkerBytes", [](std::vector<uint8_t> f) { return cut(std::move(f), kHeaderSize); },
                    0, TVX_E_HEADER},
        header_case("NodeNextBeyondNodeSize", [](FileHeader* h) { h->nodenext = h->nodesize + 1; }, TVX_E_NODE),
        header_case("HeightZero", [](FileHeader* h) { h->height0 = 0; }, TVX_E_NODE),
        header_case("Height21", [](FileHeader* h) { h->height0 = 21; }, TVX_E_NODE),
        header_case("RootBeyondUsedNodes", [](FileHeader* h) { h->root0 = h->nodenext; }, TVX_E_NODE),
        header_case("FreeHeadBeyondUsedNodes", [](FileHeader* h) { h->freehead = static_cast<int32_t>(h->nodenext); },
                    TVX_E_NODE),
        header_case("FreeHeadMinusTwo", [](FileHeader* h) { h->freehead = -2; }, TVX_E_NODE),
        header_case("TreeHeight21", [](FileHeader* h) { h->heights[4] = 21; }, TVX_E_NODE),
        header_case("TreeRootBeyondUsedNodes",
                    [](FileHeader* h) {
                      // A height of 1 is within the limit, which leaves the root as the only
                      // fault: a new file has 3 nodes, so node 9 cannot be in use.
                      h->heights[4] = 1;
                      h->roots[4] = 9;
                    },
                    TVX_E_NODE),
        header_case("TreeNumber51", [](FileHeader* h) { h->treeof[3] = 51; }, TVX_E_NODE),
        header_case("NodeSizeBeyondTwoGigabytes", [](FileHeader* h) { h->nodesize = 0x100000; }, TVX_E_NODE),
        header_case("LogHeadBeyondTheFile", [](FileHeader* h) { h->loghead = static_cast<int32_t>(h->nodesize); },
                    TVX_E_NODE),
        // The limits themselves are counts a file may have.
        header_case("Height20",
                    [](FileHeader* h) {
                      // 20 is the highest height accepted, as the cases with 21 show. Tree 49 gets
                      // node 0 as its root, a node every new file has.
                      h->height0 = 20;
                      h->heights[49] = 20;
                      h->roots[49] = 0;
                    },
                    0),
        header_case("TreeNumber50", [](FileHeader* h) { h->treeof[51] = 50; }, 0),
        header_case("LogNodesInsideTheFile",
                    [](FileHeader* h) {
                      // With 3 nodes numbered 0 to 2, node 2 is the last valid head;
                      // LogHeadBeyondTheFile uses 3 and is refused.
                      h->loghead = 2;
                      h->logkept = 1;
                    },
                    0)),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace tvx::test
