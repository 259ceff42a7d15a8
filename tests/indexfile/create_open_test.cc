// create_open_test.cc - bcreate/ccreate, _bopen/bopen/copen/imgopen,
// mclose/imgclose, cflush and csetfile: argument checks, key descriptors,
// what each leaves in the block and in the file.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "indexfile/file_fixture.h"
#include "support/fault_env.h"

namespace tvx::test {
namespace {

constexpr int32_t kSentinel = 0x5EED1234;

TvxSegment seg(uint8_t type) {
  TvxSegment s = {};
  s.type = type;
  return s;
}
const TvxSegment kEndSegments = seg(TVX_KEY_END_SEGMENTS);

class CreateOpenTest : public FileTest {
 protected:
  // A closed file with the given key descriptors (null: none).
  std::string make(const std::string& leaf, const TvxKeyDesc* kd = nullptr) {
    const std::string name = path(leaf);
    Block cb;
    EXPECT_EQ(bcreate(cb, name.c_str(), 'E', TVX_ORDER_HOST, kd), 0);
    return name;
  }
};

TEST_F(CreateOpenTest, CreateOnAnExistingNameIsRefusedAndTheFileUntouched) {
  const std::string name = make("a.idx");
  const std::vector<uint8_t> before = read_file(name);
  Block cb;
  cb->status = kSentinel;
  EXPECT_EQ(bcreate(cb, name.c_str(), 'E', TVX_ORDER_HOST, nullptr), TVX_E_EXISTS);
  EXPECT_EQ(ccreate(cb, name.c_str()), TVX_E_EXISTS);
  EXPECT_FALSE(block_open(cb));
  EXPECT_EQ(+cb->fhandle, 0xFFFFFFFFu);
  EXPECT_EQ(read_file(name), before);

  // Any file counts, not only index files.
  const std::string other = path("text.txt");
  write_file(other, {'h', 'i'});
  EXPECT_EQ(bcreate(cb, other.c_str(), 'S', TVX_ORDER_REVERSED, nullptr), TVX_E_EXISTS);
  EXPECT_EQ(read_file(other), (std::vector<uint8_t>{'h', 'i'}));
}

// Whichever write of a create fails, the create fails and removes the file
// again.  An exclusive create writes the zeroed header area, the header,
// three nodes of reserve, and at its close the header and node 0; a shared
// one also the header at the end of its open's write bracket.
TEST_F(CreateOpenTest, FailedWriteDuringCreateLeavesNoFile) {
  struct Case {
    char mode;
    int writes;
  };
  for (const Case& c : {Case{'E', 7}, Case{'S', 8}}) {
    for (int n = 1; n <= c.writes + 1; n++) {
      SCOPED_TRACE(std::string(1, c.mode) + " write " + std::to_string(n));
      const std::string name = path("w.idx");
      Block cb;
      FaultEnv fault;
      ScopedEnv use(&fault);
      fault.fail_at(EnvOp::kWrite, n);
      const int rc = bcreate(cb, name.c_str(), c.mode, TVX_ORDER_REVERSED, nullptr);
      if (n > c.writes) {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(fault.calls(EnvOp::kWrite), +c.writes);
        fault.clear_faults();
        ASSERT_EQ(mclose(cb), 0);
        ASSERT_NE(ciunlink(name.c_str()), 0);
        continue;
      }
      EXPECT_LT(rc, 0);
      EXPECT_EQ(+cb->status, rc);
      if (n <= 5) {  // writing the new file: the code also goes to oserr
        EXPECT_EQ(rc, TVX_E_WRITE);
        EXPECT_EQ(static_cast<int32_t>(cb->oserr), TVX_E_WRITE);
      } else if (n <= 7) {  // the create's own close
        EXPECT_EQ(rc, TVX_E_HEADER);
      }
      EXPECT_EQ(block_state(cb), kStateClosed);
      EXPECT_FALSE(file_exists(name));
      EXPECT_EQ(cache_slots_of(cb), 0);
    }
  }
}

TEST_F(CreateOpenTest, ByteOrderOutsideOneToThreeIsRefusedBeforeAnythingElse) {
  for (int order : {0, 4, -1, 257}) {
    Block cb;
    cb->status = kSentinel;
    const std::string name = path("order" + std::to_string(order + 10) + ".idx");
    EXPECT_EQ(bcreate(cb, name.c_str(), 'E', order, nullptr), TVX_E_BYTEORDER) << order;
    EXPECT_EQ(+cb->status, kSentinel);
    EXPECT_FALSE(file_exists(name));
  }
}

struct BadCreateCase {
  const char* what;
  std::vector<TvxKeyDesc> keys;
  int code;
};

class BadCreateTest : public CreateOpenTest, public ::testing::WithParamInterface<BadCreateCase> {};

// A create that fails after the file was made deletes it again and leaves
// the block closed with the code in `status`.
TEST_P(BadCreateTest, FailedCreateLeavesNoFile) {
  const BadCreateCase& c = GetParam();
  const std::string name = path("bad.idx");
  std::vector<TvxKeyDesc> keys = c.keys;
  keys.push_back(TvxKeyDesc{0, 0, nullptr});
  Block cb;
  EXPECT_EQ(bcreate(cb, name.c_str(), 'E', TVX_ORDER_HOST, keys.data()), +c.code);
  EXPECT_EQ(+cb->status, +c.code);
  EXPECT_EQ(block_state(cb), kStateClosed);
  EXPECT_FALSE(file_exists(name));
  EXPECT_EQ(cache_slots_of(cb), 0);
}

const TvxSegment kNestedCompound[] = {seg(TVX_KEY_COMPOUND), kEndSegments};
const TvxSegment kEmptySegments[] = {kEndSegments};

INSTANTIATE_TEST_SUITE_P(
    Descriptors, BadCreateTest,
    ::testing::Values(
        BadCreateCase{"Index46", {{1, 0, nullptr}, {46, 0, nullptr}}, TVX_E_NDXRESERVED},
        BadCreateCase{"Index50", {{50, 2, nullptr}}, TVX_E_NDXRESERVED},
        BadCreateCase{"KeyType21", {{3, 21, nullptr}}, TVX_E_KEYTYPE},
        BadCreateCase{"KeyType255", {{3, 255, nullptr}}, TVX_E_KEYTYPE},
        // Segment tables are checked by the open that ends the create.
        BadCreateCase{"EmptySegmentTable", {{2, TVX_KEY_COMPOUND, kEmptySegments}}, TVX_E_SEGTABLE},
        BadCreateCase{"NestedCompound", {{2, TVX_KEY_COMPOUND, kNestedCompound}}, TVX_E_SEGTABLE}),
    [](const auto& info) { return std::string(info.param.what); });

// The key types of a create go into the header, index by index; an open
// without descriptors then refuses the file, one with the matching
// descriptors accepts it.
TEST_F(CreateOpenTest, OpenChecksDescriptorsAgainstTheFilesKeyTypes) {
  const TvxKeyDesc created[] = {{1, TVX_KEY_LONGDIFF, nullptr}, {0, 0, nullptr}};
  const std::string name = make("k.idx", created);
  EXPECT_EQ(read_file(name)[offsetof(FileHeader, keytypes) + 1], TVX_KEY_LONGDIFF);

  struct Case {
    const char* what;
    std::vector<TvxKeyDesc> keys;  // empty: a null list
    int code;
  };
  const std::vector<Case> cases = {
      {"no descriptors", {}, TVX_E_KEYTYPE},
      {"only the end entry", {{0, 0, nullptr}}, TVX_E_KEYTYPE},
      {"other type", {{1, TVX_KEY_LONG, nullptr}, {0, 0, nullptr}}, TVX_E_KEYTYPE},
      {"type 21", {{1, 21, nullptr}, {0, 0, nullptr}}, TVX_E_KEYTYPE},
      {"index 46", {{1, 3, nullptr}, {46, 0, nullptr}, {0, 0, nullptr}}, TVX_E_NDXRESERVED},
      {"matching", {{1, TVX_KEY_LONGDIFF, nullptr}, {0, 0, nullptr}}, 0},
      {"matching plus type 0", {{1, TVX_KEY_LONGDIFF, nullptr}, {7, 0, nullptr}, {0, 0, nullptr}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Block cb;
    const void* kd = c.keys.empty() ? nullptr : c.keys.data();
    EXPECT_EQ(bopen(cb, name.c_str(), 'E', TVX_ACCESS_READWRITE, kd), +c.code);
    EXPECT_EQ(+cb->status, +c.code);
    EXPECT_EQ(block_state(cb), c.code == 0 ? kStateOpen : kStateClosed);
    if (c.code == 0) {
      EXPECT_EQ(mclose(cb), 0);
    }
  }
  Block cb;
  EXPECT_EQ(copen(cb, name.c_str()), TVX_E_KEYTYPE);
  EXPECT_EQ(block_state(cb), kStateClosed);
  // The plain open checks no key types.
  EXPECT_EQ(_bopen(cb, name.c_str(), 'E', TVX_ACCESS_READWRITE), 0);
}

struct SegmentCase {
  const char* what;
  std::vector<uint8_t> types;  // the table's types, the end mark added
  bool null_table;
  int code;
};

class SegmentTableTest : public CreateOpenTest, public ::testing::WithParamInterface<SegmentCase> {};

TEST_P(SegmentTableTest, OpenChecksTheSegmentTable) {
  const SegmentCase& c = GetParam();
  static const TvxSegment good[] = {seg(TVX_KEY_STRING), seg(TVX_KEY_LONG), kEndSegments};
  const TvxKeyDesc created[] = {{4, TVX_KEY_COMPOUND, good}, {0, 0, nullptr}};
  const std::string name = make("s.idx", created);

  std::vector<TvxSegment> table;
  for (uint8_t t : c.types) table.push_back(seg(t));
  table.push_back(kEndSegments);
  const TvxKeyDesc keys[] = {{4, TVX_KEY_COMPOUND, c.null_table ? nullptr : table.data()}, {0, 0, nullptr}};
  Block cb;
  EXPECT_EQ(bopen(cb, name.c_str(), 'E', TVX_ACCESS_READWRITE, keys), +c.code);
  if (c.code == 0) {
    EXPECT_EQ(+cb->segtabs[4], +keys[0].segtab);
  }
  EXPECT_EQ(block_state(cb), c.code == 0 ? kStateOpen : kStateClosed);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, SegmentTableTest,
    ::testing::Values(SegmentCase{"Good", {0, 5}, false, 0}, SegmentCase{"Null", {}, true, 0},
                      SegmentCase{"Empty", {}, false, TVX_E_SEGTABLE},
                      SegmentCase{"Type21", {0, 21}, false, TVX_E_SEGTABLE},
                      SegmentCase{"Type20", {0, 20}, false, 0},
                      SegmentCase{"NestedCompound", {0, 8}, false, TVX_E_SEGTABLE},
                      SegmentCase{"Segments243", std::vector<uint8_t>(243, 9), false, 0},
                      SegmentCase{"Segments244", std::vector<uint8_t>(244, 9), false, TVX_E_SEGTABLE}),
    [](const auto& info) { return std::string(info.param.what); });

// After a fault the walk goes on and the last fault's code wins.
TEST_F(CreateOpenTest, LastDescriptorFaultWins) {
  static const TvxSegment good[] = {seg(TVX_KEY_STRING), kEndSegments};
  const TvxKeyDesc created[] = {{1, TVX_KEY_COMPOUND, good}, {2, TVX_KEY_LONG, nullptr}, {0, 0, nullptr}};
  const std::string name = make("f.idx", created);
  const TvxKeyDesc bad_segments = {1, TVX_KEY_COMPOUND, kEmptySegments}, bad_type = {2, TVX_KEY_SHORT, nullptr};
  const TvxKeyDesc seg_then_type[] = {bad_segments, bad_type, {0, 0, nullptr}};
  const TvxKeyDesc type_then_seg[] = {bad_type, bad_segments, {0, 0, nullptr}};
  const TvxKeyDesc type_then_index[] = {{2, TVX_KEY_SHORT, nullptr}, {47, 0, nullptr}, {0, 0, nullptr}};
  Block cb;
  EXPECT_EQ(bopen(cb, name.c_str(), 'E', TVX_ACCESS_READWRITE, seg_then_type), TVX_E_KEYTYPE);
  EXPECT_EQ(bopen(cb, name.c_str(), 'E', TVX_ACCESS_READWRITE, type_then_seg), TVX_E_SEGTABLE);
  EXPECT_EQ(bopen(cb, name.c_str(), 'E', TVX_ACCESS_READWRITE, type_then_index), TVX_E_NDXRESERVED);
}

// A refused open leaves everything of the file as it was but the update
// counter, which the close of the refused block writes.
TEST_F(CreateOpenTest, RefusedDescriptorsChangeNothingButTheCounter) {
  const TvxKeyDesc created[] = {{9, TVX_KEY_DOUBLE, nullptr}, {0, 0, nullptr}};
  const std::string name = make("r.idx", created);
  std::vector<uint8_t> before = read_file(name);
  for (const char mode : {'E', 'S'}) {
    Block cb;
    EXPECT_EQ(bopen(cb, name.c_str(), mode, TVX_ACCESS_READWRITE, nullptr), TVX_E_KEYTYPE);
    std::vector<uint8_t> after = read_file(name);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_GT(u32_at(after, 0, 1), u32_at(before, 0, 1));
    EXPECT_TRUE(std::equal(before.begin() + 4, before.end(), after.begin() + 4));
    before = after;
  }
}

TEST_F(CreateOpenTest, OpenOfAMissingFileFailsWithNoHandle) {
  for (const char mode : {'E', 'S', 'D'}) {
    Block cb;
    EXPECT_EQ(_bopen(cb, path("missing.idx").c_str(), mode, TVX_ACCESS_READWRITE), TVX_E_FAIL);
    EXPECT_EQ(+cb->status, TVX_E_FAIL);
    EXPECT_EQ(block_state(cb), kStateClosed);
    EXPECT_EQ(+cb->openmode, 'E');  // a shared attempt falls back to an exclusive one
    EXPECT_EQ(bopen(cb, path("missing.idx").c_str(), mode, TVX_ACCESS_READWRITE, nullptr), TVX_E_FAIL);
    EXPECT_EQ(block_state(cb), kStateClosed);
  }
  EXPECT_FALSE(file_exists(path("missing.idx")));
}

// What an open leaves in the block, exclusive and shared.
TEST_F(CreateOpenTest, OpenSetsUpTheBlock) {
  const std::string name = make("o.idx");
  struct Case {
    char mode;
    int access;
    int32_t filemode;
    int32_t userslot;
  };
  for (const Case& c : {Case{'E', 2, TVX_POLICY_ALL, -1}, Case{'S', 2, TVX_POLICY_HEADER, 0},
                        Case{'D', 1, TVX_POLICY_HEADER, 0}, Case{'E', 1, TVX_POLICY_ALL, -1}}) {
    SCOPED_TRACE(std::string(1, c.mode) + std::to_string(c.access));
    Block cb;
    std::memset(cb.get(), 0x77, sizeof(ControlBlock));
    ASSERT_EQ(bopen(cb, name.c_str(), c.mode, c.access, nullptr), 0);
    EXPECT_EQ(block_state(cb), kStateOpen);
    EXPECT_EQ(+cb->status, 0);
    EXPECT_EQ(+cb->openmode, +c.mode);
    EXPECT_EQ(+cb->readonly, +c.access);
    EXPECT_EQ(+cb->filemode, +c.filemode);
    EXPECT_EQ(+cb->userslot, +c.userslot);
    EXPECT_EQ(+cb->gate, 'U');
    EXPECT_EQ(+cb->lockstate, 1);
    EXPECT_EQ(+cb->readdepth, 0);
    EXPECT_EQ(+cb->writedepth, 0);
    EXPECT_EQ(+cb->markerok, 1u);
    EXPECT_EQ(+cb->keyorder, 1u);
    EXPECT_EQ(+cb->gatequeue[0], 1u);
    EXPECT_EQ(+cb->presetid, -1);
    EXPECT_EQ(+cb->curid, -1);
    EXPECT_EQ(+cb->fieldchk, 1u);
    EXPECT_EQ(+cb->rebal, 0u);
    EXPECT_EQ(+cb->reuseids, 1u);
    EXPECT_EQ(+cb->nolockchk, 0u);
    EXPECT_EQ(+cb->hostkeys, 1u);
    EXPECT_EQ(+cb->stopcode, 0u);
    EXPECT_EQ(+cb->mirror, nullptr);
    EXPECT_EQ(+cb->imgcb, nullptr);
    EXPECT_EQ(+cb->tmode, 0u);
    for (int k = 0; k < 52; k++) EXPECT_EQ(+cb->cursors[k], nullptr);
    for (int k = 1; k <= 51; k++) {
      EXPECT_EQ(+cb->ndxflag[k], 'U');
      EXPECT_EQ(+cb->segtabs[k], nullptr);
    }
    EXPECT_EQ(+cb->nodesize, 3u);
    EXPECT_EQ(+cb->height0, 1u);
    EXPECT_EQ(0, std::memcmp(cb->fname, name.c_str(), name.size() + 1));
    ASSERT_EQ(mclose(cb), 0);
    EXPECT_EQ(block_state(cb), kStateClosed);
    EXPECT_EQ(+cb->fhandle, 0xFFFFFFFFu);
    EXPECT_EQ(+cb->userslot, -1);
  }
}

// A read-only open reads the file and writes nothing to it, not even at
// its close.
TEST_F(CreateOpenTest, ReadOnlyOpenAndCloseWriteNothing) {
  const std::string name = make("ro.idx");
  const std::vector<uint8_t> before = read_file(name);
  for (const char mode : {'E', 'S', 'D'}) {
    SCOPED_TRACE(std::string(1, mode));
    Block cb;
    ASSERT_EQ(bopen(cb, name.c_str(), mode, TVX_ACCESS_READ, nullptr), 0);
    NodeImage img;
    EXPECT_EQ(cache_read_node(cb, &img, 0), 0);
    EXPECT_EQ(strtread(cb), 0);
    EXPECT_EQ(endread(cb), 0);
    EXPECT_EQ(mclose(cb), 0);
    EXPECT_EQ(read_file(name), before);
    ASSERT_EQ(_bopen(cb, name.c_str(), mode, TVX_ACCESS_READ), 0);
    EXPECT_EQ(mclose(cb), 0);
    EXPECT_EQ(read_file(name), before);
  }
}

TEST_F(CreateOpenTest, CreateEndsOpenInTheRequestedMode) {
  Block ex, sh;
  ASSERT_EQ(ccreate(ex, path("ex.idx").c_str()), 0);
  EXPECT_EQ(+ex->openmode, 'E');
  EXPECT_EQ(+ex->filemode, TVX_POLICY_ALL);
  EXPECT_EQ(+ex->readonly, TVX_ACCESS_READWRITE);
  ASSERT_EQ(bcreate(sh, path("sh.idx").c_str(), 'S', TVX_ORDER_REVERSED, nullptr), 0);
  EXPECT_EQ(+sh->openmode, 'S');
  EXPECT_EQ(+sh->filemode, TVX_POLICY_HEADER);
  EXPECT_EQ(+sh->userslot, 0);
  EXPECT_EQ(+sh->byteorder[0], 0);
  EXPECT_EQ(+sh->byteorder[3], 1);
  // A second shared opener gets the next slot; an exclusive one is refused
  // while the file is shared.
  Block sh2, ex2;
  ASSERT_EQ(_bopen(sh2, path("sh.idx").c_str(), 'S', TVX_ACCESS_READWRITE), 0);
  EXPECT_EQ(+sh2->userslot, 1);
  EXPECT_EQ(_bopen(ex2, path("sh.idx").c_str(), 'E', TVX_ACCESS_READWRITE), TVX_E_FAIL);
  // And an exclusive holder keeps everybody else out.
  EXPECT_EQ(_bopen(ex2, path("ex.idx").c_str(), 'S', TVX_ACCESS_READWRITE), TVX_E_FAIL);
  EXPECT_EQ(+ex2->openmode, 'E');
}

TEST_F(CreateOpenTest, SetFileChoosesTheWritePolicy) {
  Block ex, sh;
  ASSERT_EQ(ccreate(ex, path("ex.idx").c_str()), 0);
  ASSERT_EQ(bcreate(sh, path("sh.idx").c_str(), 'S', TVX_ORDER_HOST, nullptr), 0);
  struct Case {
    int policy;
    int code;
    int32_t exclusive_mode;  // filemode afterwards
    int32_t shared_mode;
  };
  for (const Case& c : {Case{0, 0, 0, 0}, Case{1, 0, 1, 1}, Case{2, 0, 2, 1}, Case{3, 0, 3, 1}, Case{4, 0, 4, 4},
                        Case{5, TVX_E_FAIL, 4, 4}, Case{-1, TVX_E_FAIL, 4, 4}, Case{0x7FFFFFFF, TVX_E_FAIL, 4, 4}}) {
    SCOPED_TRACE(c.policy);
    EXPECT_EQ(csetfile(ex, c.policy), +c.code);
    EXPECT_EQ(+ex->status, +c.code);
    EXPECT_EQ(+ex->filemode, +c.exclusive_mode);
    EXPECT_EQ(csetfile(sh, c.policy), +c.code);
    EXPECT_EQ(+sh->filemode, +c.shared_mode);
  }
}

TEST_F(CreateOpenTest, FlushOfASharedFileTouchesNothing) {
  Block sh;
  ASSERT_EQ(bcreate(sh, path("sh.idx").c_str(), 'S', TVX_ORDER_HOST, nullptr), 0);
  sh->hdrdirty = 1;
  FaultEnv counting;
  ScopedEnv use(&counting);
  EXPECT_EQ(cflush(sh), 0);
  for (EnvOp op : {EnvOp::kSeek, EnvOp::kRead, EnvOp::kWrite, EnvOp::kFlush, EnvOp::kLock, EnvOp::kLockWait})
    EXPECT_EQ(counting.calls(op), 0);
  EXPECT_EQ(+sh->hdrdirty, 1u);
}

// Calls that need an open file refuse a block that is not one with -3 and
// change nothing in it, whatever is wrong with it.
TEST_F(CreateOpenTest, BlockThatIsNotOpenIsRefusedAndLeftAlone) {
  const std::string name = make("n.idx");
  const std::vector<std::pair<const char*, std::function<int(ControlBlock*)>>> calls = {
      {"strtread", strtread}, {"endread", endread}, {"strtwrit", strtwrit}, {"endwrit", endwrit},
      {"clrwrit", clrwrit},   {"mclose", mclose},   {"imgclose", imgclose}, {"cflush", cflush},
      {"csetfile", [](ControlBlock* cb) { return csetfile(cb, 1); }},
      // The index calls check the block before they store any argument.
      {"cfind", [](ControlBlock* cb) { char k[] = "k"; return cfind(cb, 1, k, 0, nullptr, 0); }},
      {"cfirst", [](ControlBlock* cb) { return cfirst(cb, 1, nullptr, 0); }},
      {"clast", [](ControlBlock* cb) { return clast(cb, 1, nullptr, 0); }},
      {"cnext", [](ControlBlock* cb) { return cnext(cb, 1, nullptr, 0); }},
      {"cprev", [](ControlBlock* cb) { return cprev(cb, 1, nullptr, 0); }},
      {"cgetcur", [](ControlBlock* cb) { return cgetcur(cb, 1, nullptr, 0); }},
      {"_cfind", _cfind}, {"_cfirst", _cfirst}, {"_clast", _clast}, {"_cnext", _cnext}, {"_cprev", _cprev},
      {"_cgetcur", _cgetcur},
      {"cdupadd", [](ControlBlock* cb) { char k[] = "k"; return cdupadd(cb, 1, k, 0, nullptr, 0); }},
      {"cunqadd", [](ControlBlock* cb) { char k[] = "k"; return cunqadd(cb, 1, k, 0, nullptr, 0); }},
      {"csave", [](ControlBlock* cb) { char k[] = "k"; return csave(cb, 1, k, 0, nullptr, 0); }},
      {"cchange", [](ControlBlock* cb) { char k[] = "k"; return cchange(cb, 1, k, 0, nullptr, 0); }},
      {"_cdupadd", _cdupadd}, {"_cunqadd", _cunqadd}, {"_csave", _csave}, {"_cchange", _cchange},
      {"cdelete", [](ControlBlock* cb) { char k[] = "k"; return cdelete(cb, 1, k, 0); }},
      {"cdelcur", [](ControlBlock* cb) { return cdelcur(cb, 1); }},
      {"_cdelete", _cdelete}, {"_cdelcur", _cdelcur},
      {"cchgcur", [](ControlBlock* cb) { return cchgcur(cb, 1, nullptr, 0); }}, {"_cchgcur", _cchgcur},
      {"cnextrec", cnextrec}, {"csetrec", [](ControlBlock* cb) { return csetrec(cb, 5); }}, {"_csetrec", _csetrec},
      {"cgetcnt", cgetcnt}, {"csetcnt", [](ControlBlock* cb) { return csetcnt(cb, 5); }},
      {"cgetcust", [](ControlBlock* cb) { char b[4]; return cgetcust(cb, b, 4); }},
      {"csetcust", [](ControlBlock* cb) { return csetcust(cb, "ab", 2); }},
      {"cnextrep", [](ControlBlock* cb) { return cnextrep(cb, 1, nullptr, 0, nullptr); }},
  };
  auto check_all = [&](ControlBlock* cb, const char* what) {
    std::vector<uint8_t> copy(reinterpret_cast<uint8_t*>(cb), reinterpret_cast<uint8_t*>(cb) + sizeof *cb);
    for (const auto& [call_name, call] : calls) {
      EXPECT_EQ(call(cb), TVX_E_NOTOPEN) << what << ": " << call_name;
      EXPECT_EQ(0, std::memcmp(cb, copy.data(), sizeof *cb)) << what << ": " << call_name;
    }
  };

  Block zero;
  zero->status = kSentinel;
  check_all(zero, "zero-filled");

  Block cb;
  ASSERT_EQ(copen(cb, name.c_str()), 0);
  ASSERT_EQ(mclose(cb), 0);
  cb->status = kSentinel;
  check_all(cb, "closed");

  ASSERT_EQ(copen(cb, name.c_str()), 0);
  ControlBlock saved = *cb.get();
  for (uint8_t* tag : {&cb->tag_v, &cb->tag_a1, &cb->tag_l, &cb->tag_i, &cb->tag_d, &cb->tag_a2, &cb->tag_t,
                       &cb->tag_e, &cb->openstate}) {
    const uint8_t keep = *tag;
    *tag = 'x';
    check_all(cb, "one letter overwritten");
    *tag = keep;
  }
  EXPECT_EQ(0, std::memcmp(cb.get(), &saved, sizeof saved));
  // The block is whole again: it can be used and closed, then reopened.
  EXPECT_EQ(strtread(cb), 0);
  EXPECT_EQ(endread(cb), 0);
  EXPECT_EQ(mclose(cb), 0);
  EXPECT_EQ(mclose(cb), TVX_E_NOTOPEN);
  EXPECT_EQ(copen(cb, name.c_str()), 0);
  EXPECT_EQ(mclose(cb), 0);
}

// The name is kept with a bounded copy of 100 bytes: a name of exactly 100
// bytes fills the field without its terminator and nothing behind it.
TEST_F(CreateOpenTest, FileNameIsABoundedCopy) {
  const std::string folder = dir_.path();
  ASSERT_LT(folder.size() + 10, 100u) << "temporary folder name too long for this test";
  std::string name = path("");
  name += std::string(100 - name.size() - 4, 'n') + ".idx";
  ASSERT_EQ(name.size(), 100u);
  Block cb;
  std::memset(cb.get(), 0x66, sizeof(ControlBlock));
  ASSERT_EQ(bcreate(cb, name.c_str(), 'E', TVX_ORDER_HOST, nullptr), 0);
  EXPECT_EQ(0, std::memcmp(cb->fname, name.data(), 100));
  EXPECT_EQ(+cb->filemode, TVX_POLICY_ALL);  // the field behind the name is intact
  ASSERT_EQ(mclose(cb), 0);

  const std::string longer = name.substr(0, name.size() - 4) + "x.idx";  // 101 bytes
  ASSERT_EQ(_bopen(cb, name.c_str(), 'S', TVX_ACCESS_READWRITE), 0);
  ASSERT_EQ(mclose(cb), 0);
  ASSERT_EQ(ccreate(cb, longer.c_str()), 0);
  EXPECT_EQ(0, std::memcmp(cb->fname, longer.data(), 100));
  EXPECT_TRUE(file_exists(longer));  // the file itself has the whole name
  ASSERT_EQ(mclose(cb), 0);

  const std::string shorter = path("s.idx");
  ASSERT_EQ(ccreate(cb, shorter.c_str()), 0);
  EXPECT_STREQ(cb->fname, shorter.c_str());
  for (size_t i = shorter.size(); i < 100; i++) EXPECT_EQ(+cb->fname[i], 0);
}

// imgopen is the plain open; imgclose writes nothing, not even a dirty
// header, and leaves no cached node of the file behind.
TEST_F(CreateOpenTest, ImageCloseWritesNothing) {
  const std::string name = make("i.idx");
  const std::vector<uint8_t> before = read_file(name);
  Block cb;
  ASSERT_EQ(imgopen(cb, name.c_str(), 'E', TVX_ACCESS_READWRITE), 0);
  EXPECT_EQ(+cb->filemode, TVX_POLICY_ALL);
  ASSERT_EQ(csetfile(cb, TVX_POLICY_LAZY), 0);
  NodeImage img;
  ASSERT_EQ(cache_read_node(cb, &img, 0), 0);
  img.header()->count = 0;
  ASSERT_EQ(cache_write_node(cb, &img, 1), 0);  // dirty, never written
  cb->nextrec = 99;
  cb->hdrdirty = 1;
  EXPECT_EQ(imgclose(cb), 0);
  EXPECT_EQ(block_state(cb), kStateClosed);
  EXPECT_EQ(cache_slots_of(cb), 0);
  EXPECT_EQ(read_file(name), before);
  EXPECT_EQ(imgclose(cb), TVX_E_NOTOPEN);
}

}  // namespace
}  // namespace tvx::test
