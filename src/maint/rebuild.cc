// rebuild.cc - cbuild, and the steps it shares with z_bbuild
// (build_steps.h).
//
// cbuild works with two blocks of the library's own, one for the old file
// and one for the new, so two cbuild calls must not run at once.  The new
// file is made exclusively in the old file's byte order, so every entry
// goes across as stored; it is written at policy 0 and closed at the end,
// which writes everything back.
#include <cstring>

#include "btree/btree.h"
#include "format/entry.h"
#include "format/indexes.h"
#include "indexfile/header.h"
#include "indexfile/lifecycle.h"
#include "maint/broken_records.h"
#include "maint/build_steps.h"
#include "maint/definition_list.h"
#include "maint/leaf_reinsert.h"
#include "maint/rebuild.h"
#include "multiuser/access.h"

namespace tvx {
namespace {

ControlBlock g_old_block;
ControlBlock g_new_block;

// Walks index ndx: the entries (records: all fragments of one pass at
// once) and the greatest record value.
int walk_index(ControlBlock* cb, int ndx, uint32_t* count, uint32_t* greatest) {
  uint8_t key[kKeyBufferSize];
  TreeCall c{ndx, key, 1, 0, nullptr, 0};
  int rc = tree_first(cb, c);
  while (rc == 0) {
    ++*count;
    if (c.rcval > *greatest) *greatest = c.rcval;
    c = TreeCall{ndx, key, 1, 0, nullptr, 0};
    rc = tree_next(cb, c);
  }
  tree_free_position(cb, ndx);
  return rc == TVX_E_FAIL ? 0 : rc;
}

}  // namespace

int PolicyKept::restore() {
  const int rc = flush_file(cb_);
  cb_->filemode = policy_;
  return rc;
}

int copy_counters(ControlBlock* dst, const OldFile& old) {
  if (!old.header_ok) return 0;
  int rc = begin_write_access(dst);
  if (rc) return rc;
  const FileHeader& h = old.header;
  dst->nextrec = h.nextrec;
  dst->freeids = h.freeids;
  dst->reccount = h.reccount;
  const bool custom = h.custlen >= 1 && h.custlen <= static_cast<int32_t>(kCustomMax);
  dst->custlen = custom ? h.custlen : 0;
  std::memset(dst->custdata, 0, sizeof dst->custdata);
  if (custom) std::memcpy(dst->custdata, h.custdata, static_cast<size_t>(h.custlen));
  return end_write_access_with(dst, header_changed(dst));
}

int insert_old_leaf(ControlBlock* dst, const uint8_t* node) {
  int rc = begin_write_access(dst);
  if (rc) return rc;
  return end_write_access_with(dst, reinsert_leaf(dst, node));
}

int count_copied_records(ControlBlock* dst) {
  int rc = begin_write_access(dst);
  if (rc) return rc;
  uint32_t ids = 0, records = 0, greatest = 0;
  rc = walk_index(dst, kReusedIdIndex, &ids, &greatest);
  if (rc == 0) rc = walk_index(dst, kRecordIndex, &records, &greatest);
  if (rc == 0) {
    dst->freeids = ids;
    dst->reccount = records;
    if (greatest != 0xFFFFFFFFu && dst->nextrec <= greatest) dst->nextrec = greatest + 1;
    rc = header_changed(dst);
  }
  return end_write_access_with(dst, rc);
}

int build_file(const char* oldname, const char* newname, const void* defs) {
  OldFile old;
  if (open_old_file(&old, &g_old_block, oldname) != 0) {
    close_old_file(&old);
    return TVX_E_CONV_OPEN;
  }
  uint8_t derived[kDefinitionListSize];
  if (!defs) {
    // An unreadable header says nothing of key types: every index gets 0.
    static const uint8_t kNoTypes[kHeaderSize] = {};
    const int d = derive_definitions(old.header_ok ? old.raw : kNoTypes, derived);
    if (d) {
      close_old_file(&old);
      return d;
    }
    defs = derived;
  }
  const int order = is_reversed(file_order(old.cb)) ? 2 : 1;
  std::memset(&g_new_block, 0, sizeof g_new_block);
  ControlBlock* dst = &g_new_block;
  if (!newname || create_file(dst, newname, TVX_MODE_EXCLUSIVE, order, defs) != 0) {
    close_old_file(&old);
    return TVX_E_CONV_CREATE;
  }
  set_write_policy(dst, TVX_POLICY_LAZY);
  int remembered = copy_counters(dst, old);
  // Indexes on trees of their own keep them (tree 1 is not given again).
  for (int ndx = kMinIndex; old.header_ok && remembered == 0 && ndx <= kMaxIndex; ndx++) {
    const int t = old.header.treeof[ndx - 1];
    if (t >= 2 && t <= static_cast<int>(kMaxTree)) remembered = add_root(dst, ndx, t);
  }
  for_each_old_node(old, [&](uint32_t, const uint8_t* node, const uint8_t*) {
    if (reinterpret_cast<const NodeHeader*>(node)->level != 0) return 0;
    if (const int rc = insert_old_leaf(dst, node)) remembered = rc;
    return 0;
  });
  if (const int rc = drop_broken_records(dst)) remembered = rc;
  if (!old.header_ok) {
    const int rc = count_copied_records(dst);
    if (rc) remembered = rc;
  }
  const int closed = close_file(dst);
  close_old_file(&old);
  return remembered ? remembered : closed;
}

}  // namespace tvx
