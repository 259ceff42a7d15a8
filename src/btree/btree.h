// btree.h - the B-tree engine as the layers above use it.
//
// Every operation works on one index of the open file of `cb`, inside an
// access bracket the caller holds: read access for the finds and steps,
// write access for the changes.  It opens no bracket of its own, so a
// caller may run many operations in one bracket (a loop over the entries
// of one record or log node costs no lock traffic).
//
// Arguments and results travel in a TreeCall, never in the block's
// argument fields (`ndx`, `keyptr`, `keyorder`, `rcval`, `dataptr`,
// `datalen`), which the operations neither read nor write.  On entry a
// TreeCall holds the arguments; on return it holds what the exported call
// of the same name leaves in those fields (the exported calls copy it
// there).  What an operation leaves in the block is its result as the
// call defines it: the entry loaded into `curentry` (key in the file's
// order, then its first data fragment) with `fbyte` and `retlen`, the
// index's position record, `status` (-1 when a step found no entry),
// `oserr`, the search state (`path`, `lastndx`, `foundndx`, `cmpkey`,
// `cmpfull`), the record-lock note of the index (`ndxflag`), and the
// header copy of a changed tree.
//
// Keys are converted in place: `key` stands in order `keyorder` (1 = host
// order) on entry; a find leaves the sought key in host order, a change
// gives it back in the order it came.  A loaded entry's key stays in the
// file's order (`key` = `curentry`, `keyorder` = the file's order);
// tree_key_to_host brings it into host order, as the end of an access
// does for the exported calls.
#ifndef TARVEX_BTREE_BTREE_H
#define TARVEX_BTREE_BTREE_H

#include <cstdint>

#include "tarvex.h"

namespace tvx {

struct TreeCall {
  int ndx = 0;                  // index 1..50
  void* key = nullptr;          // the key (buffer of at least 256 bytes for steps that re-find)
  uint32_t keyorder = 1;        // order `key` stands in: 1 host, else the file's
  uint32_t rcval = 0;           // record value
  void* data = nullptr;         // reads: buffer to fill; changes: the data to store
  int32_t datalen = 0;          // its size / the data's length; reads: bytes placed
};

// Every operation gives -2 for an index number outside 1..50 (and a
// missing key where it needs one), the changes -33 on a file opened
// read-only, and any of them the engine's failures: -30 a damaged tree,
// -4 a header or node not written, -8 a write that failed (an insert then
// takes out again what it stored).

// ---- reads (read access) -------------------------------------------------
// The entry (key, rcval) or the next one: 0 exact, 1 same key with a
// greater record value, 2 the next greater key, -1 nothing at or after it
// in the index, -2 no key, -12 incomplete fragments, -30 damage.  The
// entry's whole data goes into `data` (up to `datalen` bytes; `datalen`
// becomes the bytes placed, `retlen` the whole length).
int tree_find(ControlBlock* cb, TreeCall& c);
// The index's first / last entry: 0, or -1 when it has none.
int tree_first(ControlBlock* cb, TreeCall& c);
int tree_last(ControlBlock* cb, TreeCall& c);
// The entry after / before the current one (all fragments of a record are
// passed at once): 0, or -1 at the end / start of the index.  A position
// that another opener's change or a freed leaf made uncertain is re-found
// by its contents first.
int tree_next(ControlBlock* cb, TreeCall& c);
int tree_prev(ControlBlock* cb, TreeCall& c);
// The current entry again: 0, -1 when there is none, -16 when it no longer
// exists.
int tree_current(ControlBlock* cb, TreeCall& c);
// The entries after index c.ndx's current one, each loaded into the call
// (`key` = `curentry` in the file's order, `rcval`) with its whole data
// joined in `buf` (up to `size` bytes), handed to `visit` until it returns
// 0 (result 0) or the index ends (-1 and no current entry).  A visit may
// call the library; without one the scan stops at the first entry.
using ScanVisit = int (*)(void* context, ControlBlock* cb, TreeCall& c, void* buf, int length);
int tree_scan(ControlBlock* cb, TreeCall& c, uint8_t* buf, int size, ScanVisit visit, void* context);

// ---- changes (write access) ----------------------------------------------
// The changes that look for their entry first (tree_add_unique, and in a
// shared file tree_save, tree_change, tree_delete) run that find as a read
// of its own would run inside the write access (btree/navigate.h).
//
// Adds (key, rcval) with `data`: -1 when an entry equal in index, key,
// record value and fragment number exists (cdupadd).
int tree_add(ControlBlock* cb, TreeCall& c);
// Adds it unless the key exists with any record value: -1 then (cunqadd).
int tree_add_unique(ControlBlock* cb, TreeCall& c);
// Replaces the entry (key, rcval) when it exists, else adds it (csave).
int tree_save(ControlBlock* cb, TreeCall& c);
// Replaces the entry (key, rcval): -1 when it does not exist (cchange).
int tree_change(ControlBlock* cb, TreeCall& c);
// Replaces the current entry's data (cchgcur; `ndx`, `data`, `datalen`):
// -1 no current entry, -107 not record-locked in a shared file.
int tree_change_current(ControlBlock* cb, TreeCall& c);
// Deletes (key, rcval) with all its fragments: 0, -1 not found, -104 held
// by another opener's record lock (cdelete).
int tree_delete(ControlBlock* cb, TreeCall& c);
// Deletes the current entry (cdelcur; `ndx`): 0, -1 no current entry,
// -107 not record-locked where a lock is needed.
int tree_delete_current(ControlBlock* cb, TreeCall& c);

// ---- undo of logged leaf changes (write access) ---------------------------
// `e` is a leaf entry as stored (format/node_format.h, key and record value
// in the file's order), as the transaction log carries it.
// Takes out exactly that entry (index, key, record value, fragment number)
// when it is there, and writes its leaf: 0, -1 when it is not there (the
// roll-back's undo counts that as done), -2 an index outside 1..50, -30
// damage, or a write failure.
int tree_take_out(ControlBlock* cb, const uint8_t* e);
// The same for the entry equal byte for byte to e in leaf node `leaf` (as
// a walk over the leaves met it), without a descent: it reaches an entry
// whose damaged key the index's order cannot find.  0, -1 not in that
// leaf, -2, -30 `leaf` is no leaf, or a read or write failure.
int tree_take_out_at(ControlBlock* cb, uint32_t leaf, const uint8_t* e);
// Puts the entry back at its place (an equal entry there is replaced),
// splitting as an insert does: 0, -2, -30, or a write failure.
int tree_put_back(ControlBlock* cb, const uint8_t* e);

// The loaded entry's key (or the sought key) at `key` into host order.
void tree_key_to_host(ControlBlock* cb, TreeCall& c);

// ---- position records ------------------------------------------------------
// What index ndx's position record says (getcurkey, fgetrcval, fgetdbyte,
// fgetndenum): its key (file order; `keylen` bytes by the index's key type,
// 0 when it does not fit), record value, fragment byte and leaf node (-1
// none).  The record is allocated on first use; false when there is none
// to be had (ndx outside 1..51, no memory).
struct TreePositionView {
  const uint8_t* key;
  int keylen;
  uint32_t rcval;
  uint8_t dbyte;
  int32_t leaf;
  bool on_entry;  // on one of the index's entries, and it was not deleted
};
bool tree_position(ControlBlock* cb, int ndx, TreePositionView* view);
// A file just opened or created has no position records: the block's
// pointers are cleared (whatever the block held is not the library's) and
// every index's record-lock note reads 'U'.
void tree_clear_positions(ControlBlock* cb);
// A file closes: its position records are freed.
void tree_free_positions(ControlBlock* cb);
// Index ndx has a position record.
bool tree_has_position(const ControlBlock* cb, int ndx);
// Index ndx's position record is freed (a walk of the library's own that
// leaves no position behind).
void tree_free_position(ControlBlock* cb, int ndx);

// The record lock this block holds on index ndx (`ndxflag` 'L'), as it
// was taken: the lock's semaphore name (counted bytes) and value.  It is
// kept with the index's position record, so that the lock is released by
// what it locked even after the position moved or its entry went.  Null
// when the index has no record to be had (ndx outside 1..50, no memory).
constexpr int kLockNameSize = 245;
#pragma pack(push, 1)  // kept inside the packed position record
struct HeldLockNote {
  uint8_t name[kLockNameSize];
  uint32_t value;
};
#pragma pack(pop)
HeldLockNote* tree_lock_note(ControlBlock* cb, int ndx);

// Removing index ndx's current entry needs a record lock this block does
// not hold (tree_delete_current gives -107).
bool delete_needs_lock(const ControlBlock* cb, int ndx);
// Index ndx's position stands on one of its entries (perhaps a deleted
// one).
bool tree_positioned(ControlBlock* cb, int ndx);

}  // namespace tvx

#endif  // TARVEX_BTREE_BTREE_H
