// Conversion of earlier-format files: what reaches the new file, what is
// left out and why, and the old file left as it was.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "btree/tree_verifier.h"
#include "indexfile/file_fixture.h"
#include "maint/old_format_writer.h"
#include "support/fault_env.h"
#include "support/process.h"
#include "tarvex.h"

namespace tvx::test {
namespace {

// "ndx|key|rcval|data" of every entry of the file, index by index in key
// order, data joined from its fragments by the find and step calls.
std::vector<std::string> entries_of(const std::string& path) {
  Block b;
  std::vector<std::string> out;
  EXPECT_EQ(bopen(b, path.c_str(), TVX_MODE_EXCLUSIVE, TVX_ACCESS_READ, nullptr), 0);
  std::vector<char> buf(40000);
  for (int ndx = 1; ndx <= 50; ndx++) {
    for (int rc = cfirst(b, ndx, buf.data(), static_cast<int>(buf.size())); rc == 0;
         rc = cnext(b, ndx, buf.data(), static_cast<int>(buf.size()))) {
      EXPECT_EQ(+b->status, 0);
      out.push_back(std::to_string(ndx) + "|" + static_cast<const char*>(b->keyptr) + "|" + std::to_string(b->rcval) +
                    "|" + std::string(buf.data(), b->retlen));
    }
  }
  return out;
}

class ConvertTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string old_path = dir.file("old.dat");
  std::string new_path = dir.file("new.tvx");
};

TEST_F(ConvertTest, BranchNodesOnlyGiveAnEmptyFileWithTheOldNextRecordNumber) {
  OldFile f(4711);
  f.branch(1);
  f.branch(2);
  f.branch(1);
  ASSERT_TRUE(f.write(old_path));
  ASSERT_EQ(cconvert(old_path.c_str(), new_path.c_str()), 0);
  EXPECT_TRUE(entries_of(new_path).empty());
  Block b;
  ASSERT_EQ(bopen(b, new_path.c_str(), TVX_MODE_EXCLUSIVE, TVX_ACCESS_READ, nullptr), 0);
  EXPECT_EQ(+b->nextrec, 4711u);
  for (int ndx = 1; ndx <= 50; ndx++) EXPECT_EQ(+b->keytypes[ndx] & 31, ndx == 50 ? 2 : 0) << ndx;
}

TEST_F(ConvertTest, LeafEntriesConvertWithTheirDataAndTheOldFileStaysAsItWas) {
  const std::string long0(244, 'x'), long1(244, 'y');  // 5 bytes over the present cut for a 4-char key
  OldFile f(90);
  OldNode& a = f.leaf();
  a.add(old_entry(1, "apple", 5, 0x80, "red"));
  a.add(old_entry(1, "pear", 6));
  a.add(old_entry(3, "", 7, 0x80, "empty key"));
  a.add(old_entry(50, "LOCKNAME", 8, 0x80, "lock"));  // lock entry: skipped
  f.branch(1);
  OldNode& b = f.leaf();
  b.add(old_entry(2, "two", 9, 0x00, "abc"));  // two fragments of one entry
  b.add(old_entry(2, "two", 9, 0x81, "def"));
  b.add(old_entry(4, "long", 10, 0x00, long0));
  b.add(old_entry(4, "long", 10, 0x81, long1));
  b.add(old_entry(5, std::string(241, 'k'), 11));  // the longest key
  ASSERT_TRUE(f.write(old_path));
  const std::vector<uint8_t> before = read_file(old_path);

  ASSERT_EQ(cconvert(old_path.c_str(), new_path.c_str()), 0);
  EXPECT_EQ(read_file(old_path), before);
  const std::vector<std::string> want = {
      "1|apple|5|red",
      "1|pear|6|",
      "2|two|9|abcdef",
      "3||7|empty key",
      "4|long|10|" + long0 + long1,
      "5|" + std::string(241, 'k') + "|11|",
  };
  EXPECT_EQ(entries_of(new_path), want);

  // The long fragments are found by key as well, whole.
  Block nb;
  ASSERT_EQ(bopen(nb, new_path.c_str(), TVX_MODE_EXCLUSIVE, TVX_ACCESS_READ, nullptr), 0);
  std::vector<char> buf(1000);
  char key[] = "long";
  ASSERT_EQ(cfind(nb, 4, key, 10, buf.data(), static_cast<int>(buf.size())), 0);
  EXPECT_EQ(+nb->retlen, 488u);
  EXPECT_EQ(std::string(buf.data(), nb->datalen), long0 + long1);
  EXPECT_EQ(+nb->nextrec, 90u);
}

// Entries longer than the present cut are ordinary entries afterwards:
// their data changes and they are deleted by the usual calls.
TEST_F(ConvertTest, LongFragmentsChangeAndDeleteLikeAnyEntry) {
  const std::string key241(241, 'k');
  OldFile f(1);
  OldNode& n = f.leaf();
  n.add(old_entry(1, "long", 1, 0x80, std::string(244, 'x')));
  n.add(old_entry(1, key241, 2, 0x80, "seven77"));  // 242 + 7: five bytes over the cut
  n.add(old_entry(1, "m", 3));
  ASSERT_TRUE(f.write(old_path));
  ASSERT_EQ(cconvert(old_path.c_str(), new_path.c_str()), 0);
  {
    Block b;
    ASSERT_EQ(bopen(b, new_path.c_str(), TVX_MODE_EXCLUSIVE, TVX_ACCESS_READWRITE, nullptr), 0);
    std::vector<char> buf(1000);
    std::string k = key241;
    ASSERT_EQ(cfind(b, 1, k.data(), 2, buf.data(), static_cast<int>(buf.size())), 0);
    EXPECT_EQ(std::string(buf.data(), b->datalen), "seven77");
    std::string data(200, 'n');  // 100 fragments of the present cut (2 bytes beside this key)
    ASSERT_EQ(cchgcur(b, 1, data.data(), static_cast<int>(data.size())), 0);
    std::string lk = "long";
    ASSERT_EQ(cdelete(b, 1, lk.data(), 1), 0);
  }
  EXPECT_EQ(entries_of(new_path), (std::vector<std::string>{"1|" + key241 + "|2|" + std::string(200, 'n'), "1|m|3|"}));
  const VerifyResult v = verify_index_file(new_path);
  EXPECT_TRUE(v.ok()) << v.summary();
}

TEST_F(ConvertTest, ManyLeavesMakeASoundTree) {
  OldFile f(1);
  std::vector<std::string> want;
  for (int node = 0; node < 40; node++) {
    OldNode& n = f.leaf();
    for (int i = 0; i < 25; i++) {
      const int k = node * 25 + i;
      char key[16];
      std::snprintf(key, sizeof key, "key%05d", k);
      n.add(old_entry(1 + k % 3, key, static_cast<uint32_t>(k), 0x80, std::string(k % 20, 'd')));
    }
    if (node % 7 == 3) f.branch(1);
  }
  ASSERT_TRUE(f.write(old_path));
  ASSERT_EQ(cconvert(old_path.c_str(), new_path.c_str()), 0);
  const VerifyResult v = verify_index_file(new_path);
  EXPECT_TRUE(v.ok()) << v.summary();
  EXPECT_EQ(v.records.size(), 1000u);
  EXPECT_GT(v.height0, 1u);
}

// A damaged entry in the middle of the first leaf (or, where it cannot
// be followed by anything, at its end): it is left out with -30, the good
// entries around it and the next leaf are converted.
struct Damage {
  const char* name;
  std::function<void(OldNode&)> add_bad;  // adds the damaged entry (and what follows it)
};

void add_good_tail(OldNode& n) { n.add(old_entry(1, "zebra", 3)); }

// Fillers of index 2 up to the node's last byte.
void fill_exactly(OldNode& n) {
  while (1024 - n.used > 200) n.add(old_entry(2, "filler" + std::to_string(n.used), 1, 0x80, std::string(100, 'f')));
  const std::string key = "filler" + std::to_string(n.used);
  n.add(old_entry(2, key, 1, 0x80, std::string(1024 - n.used - 8 - key.size(), 'f')));
}

TEST_F(ConvertTest, DamagedEntriesAreLeftOutAndTheRestConverts) {
  const std::vector<Damage> cases = {
      {"unterminated key",
       [](OldNode& n) {
         std::vector<uint8_t> e = old_entry(1, "bad", 2);
         for (size_t i = 2; i < e.size(); i++) e[i] = 'q';  // no NUL anywhere in the entry
         n.add(e);
         add_good_tail(n);
       }},
      {"key overrunning its entry",
       [](OldNode& n) {
         std::vector<uint8_t> e = old_entry(1, "badkey", 2);
         e[0] = 8;  // the NUL now lies past the entry's end
         e.resize(9);
         n.add(e);
         add_good_tail(n);
       }},
      {"entry shorter than its fixed fields",
       [](OldNode& n) {
         n.add({3, 1, 0, 0});
         add_good_tail(n);
       }},
      {"index 0",
       [](OldNode& n) {
         n.add(old_entry(0, "bad", 2));
         add_good_tail(n);
       }},
      {"index 51",
       [](OldNode& n) {
         n.add(old_entry(51, "bad", 2));
         add_good_tail(n);
       }},
      {"key longer than 241 characters",
       [](OldNode& n) {
         n.add(old_entry(1, std::string(242, 'b'), 2));
         add_good_tail(n);
       }},
      {"entry overrunning the node",
       [](OldNode& n) {
         add_good_tail(n);
         while (n.used < 1024 - 40) n.add(old_entry(2, "filler" + std::to_string(n.used), 1));
         n.add(old_entry(1, "bad", 2, 0x80, std::string(60, 'o')));
       }},
      {"more entries claimed than the node holds",
       [](OldNode& n) {
         add_good_tail(n);
         fill_exactly(n);
         n.set_count(static_cast<int16_t>(n.count() + 1));  // one more, past the node's end
       }},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.name);
    TempDir local;
    const std::string oldp = local.file("old.dat"), newp = local.file("new.tvx");
    OldFile f(5);
    OldNode& n = f.leaf();
    n.add(old_entry(1, "alpha", 1));
    d.add_bad(n);
    f.leaf().add(old_entry(1, "omega", 4));
    ASSERT_TRUE(f.write(oldp));
    EXPECT_EQ(cconvert(oldp.c_str(), newp.c_str()), TVX_E_NODE);
    std::vector<std::string> got = entries_of(newp);
    std::erase_if(got, [](const std::string& s) { return s.rfind("2|filler", 0) == 0; });
    EXPECT_EQ(got, (std::vector<std::string>{"1|alpha|1|", "1|omega|4|", "1|zebra|3|"}));
  }
}

TEST_F(ConvertTest, DamagedNodeInTheMiddleGivesMinus30AndTheOtherLeavesConvert) {
  for (const int16_t count : {int16_t{151}, int16_t{-1}}) {
    SCOPED_TRACE(count);
    TempDir local;
    const std::string oldp = local.file("old.dat"), newp = local.file("new.tvx");
    OldFile f(5);
    f.leaf().add(old_entry(1, "first", 1));
    OldNode& bad = f.leaf();
    bad.add(old_entry(1, "middle", 2));
    bad.set_count(count);
    f.leaf().add(old_entry(1, "last", 3));
    ASSERT_TRUE(f.write(oldp));
    EXPECT_EQ(cconvert(oldp.c_str(), newp.c_str()), TVX_E_NODE);
    EXPECT_EQ(entries_of(newp), (std::vector<std::string>{"1|first|1|", "1|last|3|"}));
  }
}

TEST_F(ConvertTest, NamesThatCannotBeUsed) {
  OldFile f(5);
  f.leaf().add(old_entry(1, "a", 1));
  ASSERT_TRUE(f.write(old_path));
  EXPECT_EQ(cconvert(dir.file("missing.dat").c_str(), new_path.c_str()), TVX_E_CONV_OPEN);
  EXPECT_FALSE(file_exists(new_path));
  EXPECT_EQ(cconvert(nullptr, new_path.c_str()), TVX_E_CONV_OPEN);
  EXPECT_EQ(cconvert(old_path.c_str(), nullptr), TVX_E_CONV_CREATE);
  EXPECT_EQ(cconvert(old_path.c_str(), old_path.c_str()), TVX_E_CONV_CREATE);

  // Onto an existing file: -11, that file untouched, the old one closed
  // again (it can be converted once more and deleted).
  write_file(new_path, {1, 2, 3});
  EXPECT_EQ(cconvert(old_path.c_str(), new_path.c_str()), TVX_E_CONV_CREATE);
  EXPECT_EQ(read_file(new_path), (std::vector<uint8_t>{1, 2, 3}));
  const std::string other = dir.file("other.tvx");
  EXPECT_EQ(cconvert(old_path.c_str(), other.c_str()), 0);
  EXPECT_NE(ciunlink(old_path.c_str()), 0);
  EXPECT_FALSE(file_exists(old_path));
}

TEST_F(ConvertTest, OldHeaderCutShortFailsAfterTheEntriesAreIn) {
  // A file of 20 bytes has no node and a header without its last bytes.
  write_file(old_path, std::vector<uint8_t>(20, 0));
  EXPECT_EQ(cconvert(old_path.c_str(), new_path.c_str()), TVX_E_SHORTREAD);
  EXPECT_TRUE(entries_of(new_path).empty());
}

// Each call the conversion makes to the OS fails once in turn: the result
// is a failure, or 0 with every entry converted (a failure that does no
// harm, such as a flush of the read-only old file); the old file never
// changes.
TEST_F(ConvertTest, AFailedCallNeverPassesForSuccess) {
  OldFile f(33);
  for (int node = 0; node < 30; node++) {
    OldNode& n = f.leaf();
    for (int i = 0; i < 20; i++)
      n.add(old_entry(1 + i % 2, "k" + std::to_string(node * 20 + i), 1, 0x80, std::string(30, 'v')));
  }
  ASSERT_TRUE(f.write(old_path));
  const std::vector<uint8_t> before = read_file(old_path);
  FaultEnv counting;
  {
    ScopedEnv use(&counting);
    ASSERT_EQ(cconvert(old_path.c_str(), new_path.c_str()), 0);
  }
  const std::vector<std::string> all = entries_of(new_path);
  ASSERT_EQ(all.size(), 600u);
  const int calls = counting.total_calls();
  int failures = 0;
  for (int n = 1; n <= calls; n++) {
    SCOPED_TRACE(n);
    const std::string target = dir.file("fault" + std::to_string(n) + ".tvx");
    FaultEnv fault;
    fault.fail_call(n, FaultKind::kError);
    int rc;
    {
      ScopedEnv use(&fault);
      rc = cconvert(old_path.c_str(), target.c_str());
      fault.release_all();
    }
    if (rc == 0)
      EXPECT_EQ(entries_of(target), all);
    else
      failures++;
    EXPECT_EQ(read_file(old_path), before);
    ciunlink(target.c_str());
  }
  EXPECT_GT(failures, calls / 2);
}

struct Seen {
  std::vector<std::vector<int>> calls;  // node, converted, refused, skipped
  int stop_at = -1;
};
Seen* g_seen = nullptr;

int TVX_CALL note_progress(ControlBlock* cb, int node, int converted, int refused, int skipped) {
  EXPECT_TRUE(cb != nullptr && cb->openstate == 'O');
  g_seen->calls.push_back({node, converted, refused, skipped});
  return node == g_seen->stop_at ? -77 : 0;
}

TEST_F(ConvertTest, ProgressCallbackCountsAndStops) {
  OldFile f(5);
  OldNode& a = f.leaf();
  a.add(old_entry(1, "a", 1));
  a.add(old_entry(50, "lock", 1));
  a.add(old_entry(60, "bad", 1));
  f.branch(1);
  f.leaf().add(old_entry(1, "b", 1));
  ASSERT_TRUE(f.write(old_path));
  Seen seen;
  g_seen = &seen;
  EXPECT_EQ(z_cconvert(old_path.c_str(), new_path.c_str(), note_progress), TVX_E_NODE);
  EXPECT_EQ(seen.calls, (std::vector<std::vector<int>>{{0, 1, 1, 1}, {1, 1, 1, 1}, {2, 2, 1, 1}}));

  // Stopped after node 0: the callback's value, node 2 not converted.
  Seen stop;
  stop.stop_at = 0;
  g_seen = &stop;
  const std::string second = dir.file("second.tvx");
  EXPECT_EQ(z_cconvert(old_path.c_str(), second.c_str(), note_progress), -77);
  EXPECT_EQ(stop.calls.size(), 1u);
  EXPECT_EQ(entries_of(second), (std::vector<std::string>{"1|a|1|"}));
  g_seen = nullptr;
}

}  // namespace
}  // namespace tvx::test
