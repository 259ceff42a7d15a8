// replace.cc - the changes that look for the entry first: add unless the
// key exists (tree_add_unique), save (tree_save) and change (tree_change).
//
// In a shared file, replacing an entry goes through its record lock: the
// entry is found, locked, changed as the current entry and unlocked.  An
// exclusive file replaces in one insert (modes of insert.h).
#include "btree/btree.h"
#include "btree/call_key.h"
#include "btree/entry_data.h"
#include "btree/insert.h"
#include "btree/navigate.h"
#include "btree/record_lock_steps.h"
#include "format/control_block.h"
#include "format/indexes.h"

namespace tvx {
namespace {

// Runs a find for (key, rcval) of the call with no data, then gives the
// caller's arguments `a` back to the call (its key in the order it came).
int find_exact(ControlBlock* cb, TreeCall& c, const TreeCall& a) {
  c.data = nullptr;
  c.datalen = 0;
  const int rc = find_before_change(cb, c);
  take_back_key(cb, c, a.ndx, a.key, a.keyorder);
  c.rcval = a.rcval;
  c.data = a.data;
  c.datalen = a.datalen;
  return rc;
}

// Changes the current entry (just found) under its record lock.
int change_locked(ControlBlock* cb, TreeCall& c, const TreeCall& a) {
  int rc = take_record_lock(cb, a.ndx);
  if (rc == 0) {
    c.ndx = a.ndx;
    c.data = a.data;
    c.datalen = a.datalen;
    rc = change_current(cb, c);
  }
  const int r = clear_record_lock(cb, a.ndx);
  take_back_key(cb, c, a.ndx, a.key, a.keyorder);
  c.data = a.data;
  c.datalen = a.datalen;
  return rc ? rc : r;
}

// The checks of the calls that search before they change (a key that is
// not a number is refused before the search: the change would store it).
int check_call(const ControlBlock* cb, const TreeCall& c) {
  if (cb->readonly == TVX_ACCESS_READ) return TVX_E_READONLY;
  return index_in_range(c.ndx) && c.key && !refused_new_key(cb, c) ? 0 : TVX_E_RANGE;
}

}  // namespace

int tree_add_unique(ControlBlock* cb, TreeCall& c) {
  if (const int rc = check_call(cb, c)) return rc;
  const TreeCall a = c;
  c.rcval = 0;
  const int found = find_exact(cb, c, a);
  if (found == 0 || found == TVX_FOUND_OTHER_RCVAL) return TVX_E_FAIL;
  if (found < TVX_E_FAIL) return found;
  return insert_entry(cb, c, kInsertUnchecked);
}

int tree_save(ControlBlock* cb, TreeCall& c) {
  if (cb->readonly == TVX_ACCESS_READ) return TVX_E_READONLY;
  if (opened_exclusively(cb)) return insert_entry(cb, c, kInsertSave);
  if (const int rc = check_call(cb, c)) return rc;
  const TreeCall a = c;
  const int found = find_exact(cb, c, a);
  if (found == 0) return change_locked(cb, c, a);
  if (found == TVX_E_FAIL || found > 0) return insert_entry(cb, c, kInsertAdd);
  return found;
}

int tree_change(ControlBlock* cb, TreeCall& c) {
  if (cb->readonly == TVX_ACCESS_READ) return TVX_E_READONLY;
  if (opened_exclusively(cb)) return insert_entry(cb, c, kInsertReplace);
  if (const int rc = check_call(cb, c)) return rc;
  const TreeCall a = c;
  const int found = find_exact(cb, c, a);
  if (found > 0) return TVX_E_FAIL;
  if (found < 0) return found;
  return change_locked(cb, c, a);
}

}  // namespace tvx
