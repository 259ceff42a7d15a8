// log_steps.cc - what the transaction log records of the changes made by
// the layers below: leaf entries added and removed (btree/leaf_log.h),
// nodes written by the node cache (cache/node_cache.h), and the start and
// end marks of every outermost write access (write_bracket_steps.cc).
//
// Index 50 (semaphores and locks) is never logged; neither is index 46
// while a roll-back keeps its bookkeeping keys there.
#include "btree/leaf_log.h"
#include "cache/node_cache.h"
#include "format/byteorder.h"
#include "format/indexes.h"
#include "format/log_node.h"
#include "format/node_format.h"
#include "trans/log_append.h"
#include "trans/log_steps.h"
#include "trans/mirror.h"

namespace tvx {
namespace {

bool g_rollback_bookkeeping = false;

int log_leaf(ControlBlock* cb, int type, const uint8_t* e) {
  if (cb->tmode != 1 && cb->tmode != 3) return 0;
  const int ndx = e[offsetof(EntryHeader, ndx)];
  if (ndx == kLockIndex || (ndx == kRollbackIndex && g_rollback_bookkeeping)) return 0;
  return append_log_entry(cb, type, e);
}

}  // namespace

void set_rollback_bookkeeping(bool on) { g_rollback_bookkeeping = on; }

int log_leaf_insert(ControlBlock* cb, const uint8_t* e) { return log_leaf(cb, kLogAdded, e); }
int log_leaf_remove(ControlBlock* cb, const uint8_t* e) { return log_leaf(cb, kLogRemoved, e); }

int node_written(ControlBlock* cb, uint32_t n, const uint8_t*) {
  if (cb->tmode != 1 && cb->tmode != 2) return 0;
  uint8_t payload[5];
  payload[0] = 4;
  store32(payload + 1, n, file_order(cb));
  return append_log_entry(cb, kLogNode, payload);
}

int log_bracket_begin(ControlBlock* cb) {
  if (cb->tmode == 0 || static_cast<int32_t>(cb->logcur) < 1) return 0;
  // The start mark waits for the access's first entry.
  cb->brknode = cb->logcur;
  cb->brkpos = cb->logpos | kMarkPending;
  return 0;
}

int log_bracket_end(ControlBlock* cb, int rc) {
  if (cb->tmode == 0) return rc;
  // A write access that logged anything ends with the mark that says its
  // nodes are on disk (transbeg's own access logs nothing).
  const bool logged = !(cb->brkpos & kMarkPending) && (cb->logcur != cb->brknode || cb->logpos != cb->brkpos);
  if (rc == 0 && static_cast<int32_t>(cb->logcur) >= 1 && logged) rc = append_log_entry(cb, kLogEnd, nullptr);
  if (rc == 0 && (cb->tmode == 1 || cb->tmode == 2)) rc = copy_to_mirror(cb);
  return rc;
}

}  // namespace tvx
