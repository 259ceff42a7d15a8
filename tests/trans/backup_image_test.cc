// backup_image_test.cc - imageback and imagerest: the refusals, a restore
// of a write access that a crash cut off while evicting and writing back,
// a failed flush of the image, which stops every later write of the file,
// an image closed with mclose, and a restore list that ends at a record no
// write access could leave.
#include <gtest/gtest.h>

#include <algorithm>

#include "cache/node_cache.h"
#include "format/before_image.h"
#include "format/byteorder.h"
#include "indexfile/node_io.h"
#include "support/fault_env.h"
#include "trans/trans_fixture.h"

namespace tvx::test {
namespace {

class BackupImage : public TransTest {
 protected:
  // base.idx: exclusive, ten entries of index 1 (its bytes and entries
  // returned); img.idx: an empty file for the image.
  void make_base(std::vector<uint8_t>* base, Entries* before) {
    {
      Block cb;
      make(cb, "base.idx", TVX_ORDER_HOST, 'E');
      for (int i = 0; i < 30; i += 3) ASSERT_EQ(add_entry(cb, i), 0);
      Block img;
      ASSERT_EQ(ccreate(img, path("img.idx").c_str()), 0);
    }
    *base = read_file(path("base.idx"));
    Block cb;
    ASSERT_EQ(bopen(cb, path("base.idx").c_str(), 'E', TVX_ACCESS_READ, trans_keys()), 0);
    *before = entries_of(cb);
  }
  // The recovery: f.idx opened with _bopen, img.idx with imgopen or
  // _bopen, imagerest, both closed with mclose; when it restored (-2: the
  // cut came before the image began), f.idx holds `before` and is sound.
  void restore_and_expect(const Entries& before, bool by_imgopen) {
    Block cb, img;
    ASSERT_EQ(_bopen(cb, path("f.idx").c_str(), 'E', TVX_ACCESS_READWRITE), 0);
    const std::string name = path("img.idx");
    ASSERT_EQ(by_imgopen ? imgopen(img, name.c_str(), 'E', TVX_ACCESS_READWRITE)
                         : _bopen(img, name.c_str(), 'E', TVX_ACCESS_READWRITE),
              0);
    const int restored = imagerest(cb, img);
    EXPECT_TRUE(restored == 0 || restored == TVX_E_RANGE) << restored;
    EXPECT_EQ(mclose(cb), 0);
    EXPECT_EQ(mclose(img), 0);
    if (restored != 0) return;
    ASSERT_EQ(bopen(cb, path("f.idx").c_str(), 'E', TVX_ACCESS_READ, trans_keys()), 0);
    EXPECT_EQ(entries_of(cb), before);
    cb.close();
    expect_valid_file(path("f.idx"), true);
  }
  // f.idx opened exclusively in write policy 4 with img.idx attached.
  void open_attached(Block& cb, Block& img) {
    ASSERT_EQ(bopen(cb, path("f.idx").c_str(), 'E', TVX_ACCESS_READWRITE, trans_keys()), 0);
    ASSERT_EQ(csetfile(cb, TVX_POLICY_MARKER), 0);
    ASSERT_EQ(_bopen(img, path("img.idx").c_str(), 'E', TVX_ACCESS_READWRITE), 0);
    ASSERT_EQ(imageback(cb, img), 0);
  }
};

TEST_F(BackupImage, RefusalsChangeNothing) {
  Block img, cb, same, ro;  // the image outlives the file it is attached to
  make(cb, "f.idx");
  ASSERT_EQ(ccreate(img, path("img.idx").c_str()), 0);
  ASSERT_EQ(_bopen(same, path("f.idx").c_str(), 'S', TVX_ACCESS_READWRITE), 0);
  EXPECT_EQ(imageback(cb, cb), TVX_E_RANGE);
  EXPECT_EQ(imageback(cb, same), TVX_E_RANGE);
  Block closed;
  EXPECT_EQ(imageback(cb, closed), TVX_E_NOTOPEN);
  ASSERT_EQ(strtwrit(cb), 0);
  EXPECT_EQ(imageback(cb, img), TVX_E_RANGE);
  ASSERT_EQ(endwrit(cb), 0);
  img.close();
  ASSERT_EQ(_bopen(ro, path("img.idx").c_str(), 'E', TVX_ACCESS_READ), 0);
  EXPECT_EQ(imageback(cb, ro), TVX_E_READONLY);
  ro.close();
  ASSERT_EQ(_bopen(img, path("img.idx").c_str(), 'E', TVX_ACCESS_READWRITE), 0);
  EXPECT_EQ(imageback(cb, img), 0);
  EXPECT_EQ(+cb->imgcount, 0u);
  EXPECT_EQ(+cb->imgsynced, 0u);
  ASSERT_EQ(add_entry(cb, 1), 0);
  const std::vector<uint8_t> bytes = read_file(path("img.idx"));
  EXPECT_EQ(imagerest(cb, img), TVX_E_RANGE);  // still attached
  EXPECT_EQ(imagerest(cb, cb), TVX_E_RANGE);
  EXPECT_EQ(read_file(path("img.idx")), bytes);
  EXPECT_EQ(entries_of(cb).size(), 1u);
}

// Two slots, an insert that splits a leaf which was evicted before it was
// written, the power lost at each write of the write access: the restore
// gives the state before that write access.
TEST_F(BackupImage, RestoreUndoesAWriteAccessCutAtEveryWrite) {
  std::vector<uint8_t> base;
  Entries before;
  make_base(&base, &before);
  int writes = 0;
  for (int cut = 1; cut < 60; cut++) {
    SCOPED_TRACE(cut);
    write_file(path("f.idx"), base);
    ASSERT_EQ(cibufnum(2), 0);
    bool cut_off = false;
    {
      FaultEnv env;
      env.pass_flushes(false);
      ScopedEnv use(&env);
      Block cb, img;
      open_attached(cb, img);
      env.record_unflushed(true);
      env.power_off_at_write(cut);
      if (strtwrit(cb) == 0) {
        for (int i = 1; i < 30; i += 3) add_entry(cb, i, std::string(100, 'n'));
        endwrit(cb);
      }
      cut_off = env.powered_off();
      writes = env.calls(EnvOp::kWrite);
      cb.close();
      img.close();
      env.clear_faults();
      env.release_all();
      if (cut_off) {
        EXPECT_TRUE(env.crash(static_cast<uint32_t>(cut)));
      }
    }
    if (!cut_off) break;
    restore_and_expect(before, false);
  }
  EXPECT_GT(writes, 10);
}

// The image's flush fails at each flush of a write access in turn (two
// slots, the access's nodes partly evicted, partly still dirty at its
// write-back).  The records that flush was to make durable may be lost,
// so once it failed the block writes nothing more to the file: the access
// fails, a read after it gives -8 instead of writing an evicted node, the
// close writes no dirty node, and imagerest then gives the state before
// the access.
TEST_F(BackupImage, AFailedImageFlushStopsEveryLaterWrite) {
  std::vector<uint8_t> base;
  Entries before;
  make_base(&base, &before);
  int image_flush_failures = 0;
  for (int nth = 1; nth < 40; nth++) {
    SCOPED_TRACE(nth);
    write_file(path("f.idx"), base);
    ASSERT_EQ(cibufnum(2), 0);
    FaultEnv env;
    ScopedEnv use(&env);
    Block img, cb;  // the image outlives the file it is attached to
    open_attached(cb, img);
    env.fail_at(EnvOp::kFlush, nth);
    int rc = strtwrit(cb);
    for (int i = 1; rc == 0 && i < 30; i += 3) rc = add_entry(cb, i, std::string(100, 'n'));
    const int end = endwrit(cb);
    if (env.injected(EnvOp::kFlush) == 0) break;  // the access made fewer flushes
    // Only a failed flush of the image leaves records not known to be on
    // disk.
    const bool image_unsynced = cb->imgsynced != cb->imgcount;
    if (image_unsynced) {
      image_flush_failures++;
      EXPECT_TRUE(rc != 0 || end != 0);
      const int writes = env.calls(EnvOp::kWrite);
      std::vector<char> buf(300);
      EXPECT_EQ(cfirst(cb, 1, buf.data(), static_cast<int>(buf.size())), TVX_E_WRITE);
      cb.close();
      EXPECT_EQ(env.calls(EnvOp::kWrite), writes) << "a node went to the file after the image's flush failed";
    }
    cb.close();
    EXPECT_EQ(imgclose(img), 0);
    if (!image_unsynced) continue;
    ASSERT_EQ(_bopen(cb, path("f.idx").c_str(), 'E', TVX_ACCESS_READWRITE), 0);
    ASSERT_EQ(_bopen(img, path("img.idx").c_str(), 'E', TVX_ACCESS_READWRITE), 0);
    EXPECT_EQ(imagerest(cb, img), 0);
    cb.close();
    img.close();
    ASSERT_EQ(bopen(cb, path("f.idx").c_str(), 'E', TVX_ACCESS_READ, trans_keys()), 0);
    EXPECT_EQ(entries_of(cb), before);
    cb.close();
    expect_valid_file(path("f.idx"), true);
  }
  EXPECT_GT(image_flush_failures, 0);
}

// An image closed with mclose, as a host closes every file, keeps its way
// back: a write of the file fails at each write of an access in turn, both
// blocks are closed with mclose, and imagerest still gives the state before
// the access.  Marked as an image by imgopen or by imageback alike.
TEST_F(BackupImage, AnImageClosedWithMcloseStillRestores) {
  std::vector<uint8_t> base;
  Entries before;
  make_base(&base, &before);
  for (const bool by_imgopen : {true, false}) {
    SCOPED_TRACE(by_imgopen ? "imgopen" : "_bopen and imageback");
    int torn = 0;
    for (int nth = 1; nth < 40; nth++) {
      SCOPED_TRACE(nth);
      write_file(path("f.idx"), base);
      ASSERT_EQ(cibufnum(2), 0);
      {
        FaultEnv env;
        ScopedEnv use(&env);
        Block cb, img;
        ASSERT_EQ(bopen(cb, path("f.idx").c_str(), 'E', TVX_ACCESS_READWRITE, trans_keys()), 0);
        ASSERT_EQ(csetfile(cb, TVX_POLICY_MARKER), 0);
        const std::string name = path("img.idx");
        ASSERT_EQ(by_imgopen ? imgopen(img, name.c_str(), 'E', TVX_ACCESS_READWRITE)
                             : _bopen(img, name.c_str(), 'E', TVX_ACCESS_READWRITE),
                  0);
        ASSERT_EQ(imageback(cb, img), 0);
        env.fail_at(EnvOp::kWrite, nth);
        int rc = strtwrit(cb);
        for (int i = 1; rc == 0 && i < 30; i += 3) rc = add_entry(cb, i, std::string(100, 'n'));
        const int end = endwrit(cb);
        if (env.injected(EnvOp::kWrite) == 0) break;  // the access made fewer writes
        const bool failed = cb->wfailed == 1;
        EXPECT_TRUE(rc != 0 || end != 0 || !failed);
        mclose(cb);  // -4 after the failed write
        const int writes = env.calls(EnvOp::kWrite);
        EXPECT_EQ(mclose(img), 0);
        EXPECT_EQ(env.calls(EnvOp::kWrite), writes) << "mclose wrote to the image";
        if (!failed) continue;
      }
      torn++;
      restore_and_expect(before, true);
    }
    EXPECT_GT(torn, 3);
  }
}

// A node written past the cache twice in one access (as the log node is at
// a commit) goes into the image once, with the content the access found,
// and the restore gives that content back.
TEST_F(BackupImage, ANodeWrittenPastTheCacheTwiceIsSavedOnce) {
  std::vector<uint8_t> base;
  Entries before;
  make_base(&base, &before);
  write_file(path("f.idx"), base);
  uint32_t root = 0;
  {
    FaultEnv env;
    ScopedEnv use(&env);
    Block cb, img;
    open_attached(cb, img);
    ASSERT_EQ(strtwrit(cb), 0);
    const uint32_t n = cb->root0;
    root = n;
    uint8_t node[kNodeSize];
    ASSERT_EQ(read_node_raw(cb, n, node), 0);
    convert_node_header(node, file_order(cb));
    std::vector<uint32_t> records;
    for (uint8_t fill : {0x11, 0x22}) {
      node[kNodeSize - 1] = fill;
      ASSERT_EQ(write_node_uncached(cb, node, n), 0);
      records.push_back(+cb->imgcount);
    }
    EXPECT_EQ(records[1], records[0]);
    EXPECT_GE(records[0], 1u);
    // A crash before the access ends: its write-back fails.
    env.fail_at(EnvOp::kWrite, 1, true);
    add_entry(cb, 100);
    endwrit(cb);
    ASSERT_EQ(+cb->wfailed, 1u);
    mclose(cb);
    env.clear_faults();
    EXPECT_EQ(mclose(img), 0);
  }
  restore_and_expect(before, true);
  const std::vector<uint8_t> after = read_file(path("f.idx"));
  const size_t at = kFirstNodeOffset + kNodeSize * size_t{root};
  ASSERT_GE(after.size(), at + kNodeSize);
  EXPECT_TRUE(std::equal(base.begin() + static_cast<std::ptrdiff_t>(at),
                         base.begin() + static_cast<std::ptrdiff_t>(at + kNodeSize),
                         after.begin() + static_cast<std::ptrdiff_t>(at)));
}

// A file opened with imgopen and used as an ordinary one closes as one: what
// was changed reaches the file.
TEST_F(BackupImage, AFileOpenedAsAnImageAndChangedIsWrittenAtClose) {
  Block cb;
  make(cb, "f.idx", TVX_ORDER_HOST, 'E');
  cb.close();
  ASSERT_EQ(imgopen(cb, path("f.idx").c_str(), 'E', TVX_ACCESS_READWRITE), 0);
  ASSERT_EQ(csetfile(cb, TVX_POLICY_LAZY), 0);  // nodes stay in the cache until the close
  for (int i = 0; i < 40; i++) ASSERT_EQ(add_entry(cb, i, std::string(100, 'x')), 0);
  ASSERT_EQ(mclose(cb), 0);
  ASSERT_EQ(bopen(cb, path("f.idx").c_str(), 'E', TVX_ACCESS_READ, trans_keys()), 0);
  EXPECT_EQ(entries_of(cb).size(), 40u);
  cb.close();
  expect_valid_file(path("f.idx"), true);
}

// A record with a negative node number ends the list (no -43); so does a
// marked record whose checksum does not match.
TEST_F(BackupImage, RestoreListEnds) {
  Block cb, img;
  make(cb, "f.idx", TVX_ORDER_HOST, 'E');
  for (int i = 0; i < 12; i++) ASSERT_EQ(add_entry(cb, i), 0);
  ASSERT_EQ(ccreate(img, path("img.idx").c_str()), 0);
  ASSERT_EQ(imageback(cb, img), 0);
  ASSERT_EQ(strtwrit(cb), 0);
  for (int i = 20; i < 24; i++) ASSERT_EQ(add_entry(cb, i), 0);
  ASSERT_EQ(endwrit(cb), 0);
  const uint32_t records = cb->imgcount;
  ASSERT_GE(records, 1u);
  cb.close();
  img.close();
  for (int variant = 0; variant < 2; variant++) {
    SCOPED_TRACE(variant);
    std::vector<uint8_t> bytes = read_file(path("img.idx"));
    const size_t at = kFirstBeforeImageOffset;  // record 0
    if (variant == 0)
      store32(&bytes[at + offsetof(BeforeImageRecord, node)], static_cast<uint32_t>(-5), 1);
    else
      bytes[at + offsetof(BeforeImageRecord, image) + 100] ^= 0xFF;
    write_file(path("img2.idx"), bytes);
    ASSERT_EQ(_bopen(cb, path("f.idx").c_str(), 'E', TVX_ACCESS_READWRITE), 0);
    ASSERT_EQ(_bopen(img, path("img2.idx").c_str(), 'E', TVX_ACCESS_READWRITE), 0);
    EXPECT_EQ(imagerest(cb, img), 0);  // the header alone
    cb.close();
    img.close();
  }
}

}  // namespace
}  // namespace tvx::test
