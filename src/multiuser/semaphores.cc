// semaphores.cc - msetsema, mtstsema, mclrsema and the clean-up of a
// slot's entries at open (semaphores.h).
#include "multiuser/semaphores.h"

#include <cstring>

#include "btree/btree.h"
#include "format/byteorder.h"
#include "format/control_block.h"
#include "format/entry.h"
#include "format/indexes.h"
#include "format/lock_bytes.h"
#include "multiuser/access.h"
#include "multiuser/caller_entry.h"
#include "multiuser/log_test_step.h"
#include "multiuser/slot_test.h"
#include "storage/file_access.h"

namespace tvx {
namespace {

constexpr int kOwnerBytes = 2;

// A semaphore name copied into a key buffer of the tree's size (the
// caller's may lie in `curentry`, which the work on index 50 overwrites).
struct NameKey {
  uint8_t bytes[kKeyBufferSize] = {};
  bool set(const void* name) {
    if (!name) return false;
    const uint8_t* n = static_cast<const uint8_t*>(name);
    if (n[0] > kMaxSemaphoreName) return false;
    std::memcpy(bytes, n, static_cast<size_t>(n[0]) + 1);
    return true;
  }
};

// What a found lock entry says about its owner.
struct StoredOwner {
  bool readable = false;  // the data is exactly the 2 owner bytes
  uint8_t bytes[kOwnerBytes] = {};
  uint32_t slot = 0;  // host order
};

// The owner bytes of `owner` as stored: a u16 in the file's byte order.
void owner_bytes(const ControlBlock* cb, int owner, uint8_t* out) {
  store16(out, static_cast<uint16_t>(owner), file_order(cb));
}

// Finds entry (name, value) of index 50: the find's result, and on 0 the
// entry's owner.
int find_lock(ControlBlock* cb, uint8_t* name, uint32_t value, StoredOwner* o) {
  uint8_t buf[kOwnerBytes] = {};
  TreeCall c{kLockIndex, name, kHostOrder, value, buf, kOwnerBytes};
  const int rc = tree_find(cb, c);
  if (rc == 0) {
    o->readable = cb->retlen == kOwnerBytes && c.datalen == kOwnerBytes;
    std::memcpy(o->bytes, buf, kOwnerBytes);
    o->slot = load16(buf, file_order(cb));
  }
  return rc;
}

bool owner_gone(ControlBlock* cb, const StoredOwner& o) { return !o.readable || !opener_slot_alive(cb, o.slot); }
bool same_owner(const StoredOwner& o, const uint8_t* who) {
  return o.readable && std::memcmp(o.bytes, who, kOwnerBytes) == 0;
}

int add_lock(ControlBlock* cb, uint8_t* name, uint32_t value, uint8_t* who) {
  TreeCall c{kLockIndex, name, kHostOrder, value, who, kOwnerBytes};
  return tree_add(cb, c);
}

// Removes the lock entry just found (index 50's current entry).
int remove_found(ControlBlock* cb) {
  TreeCall c{kLockIndex, nullptr, kHostOrder, 0, nullptr, 0};
  return tree_delete_current(cb, c);
}

// After a gone owner's entry was taken over or cleared: whether it left a
// transaction log (an empty one does not count).
int log_left(ControlBlock* cb) {
  const int rc = test_for_log(cb);
  return rc == TVX_E_LOGEMPTY ? 0 : rc;
}

// Runs `work` on index 50 in an access bracket of its own; the end of the
// access wins over the work's result.
template <typename Work>
int in_lock_access(ControlBlock* cb, bool write, Work work) {
  int rc = write ? begin_write_access(cb) : begin_read_access(cb);
  if (rc) return rc;
  {
    CallerEntry keep(cb);
    RefindScope refind(cb);
    rc = work();
  }
  const int e = write ? end_write_access(cb) : end_read_access(cb);
  return e ? e : rc;
}

int set_work(ControlBlock* cb, uint8_t* name, uint32_t value, uint8_t* who) {
  int rc = add_lock(cb, name, value, who);
  if (rc != TVX_E_FAIL) return rc;
  // The semaphore exists: held, unless its owner went away.
  StoredOwner o;
  rc = find_lock(cb, name, value, &o);
  // A read failure is no "held": callers that wait for a semaphore retry
  // on -104 and would do so for ever.
  if (rc < TVX_E_FAIL) return rc;
  if (rc != 0 || !owner_gone(cb, o)) return TVX_E_HELD;
  rc = remove_found(cb);
  if (rc == 0) rc = add_lock(cb, name, value, who);
  return rc ? rc : log_left(cb);
}

int test_work(ControlBlock* cb, uint8_t* name, uint32_t value, const uint8_t* who, bool may_clear) {
  StoredOwner o;
  int rc = find_lock(cb, name, value, &o);
  if (rc == TVX_E_FAIL || rc > 0) return TVX_E_FREE;
  if (rc < 0) return rc;
  if (same_owner(o, who)) return TVX_E_HELDBYME;
  if (!owner_gone(cb, o)) return TVX_E_HELD;
  // A reader cannot clear it; a writer's next look will.
  if (!may_clear) return TVX_E_FREE;
  rc = remove_found(cb);
  if (rc == 0) rc = log_left(cb);
  return rc ? rc : TVX_E_FREE;
}

int clear_work(ControlBlock* cb, uint8_t* name, uint32_t value, const uint8_t* who) {
  StoredOwner o;
  const int rc = find_lock(cb, name, value, &o);
  if (rc != 0) return rc;
  return same_owner(o, who) ? remove_found(cb) : TVX_E_HELD;
}

bool read_only(const ControlBlock* cb) { return cb->readonly == TVX_ACCESS_READ; }

// Visits the entries of index 50 from the first, each with its owner
// bytes, until `visit` gives nonzero: that result, 0 at the end of the
// index, or a step's failure.  The walks at open use it: a file whose lock
// index cannot be read still opens (check and rebuild need it), so they
// leave a step's failure alone and give only a failed removal.
template <typename Visit>
int walk_locks(ControlBlock* cb, Visit visit) {
  uint8_t key[kKeyBufferSize];
  uint8_t buf[kOwnerBytes] = {};
  TreeCall c{kLockIndex, key, kHostOrder, 0, buf, kOwnerBytes};
  int rc = tree_first(cb, c);
  while (rc == 0) {
    StoredOwner o;
    o.readable = cb->retlen == kOwnerBytes && c.datalen == kOwnerBytes;
    std::memcpy(o.bytes, buf, kOwnerBytes);
    o.slot = load16(buf, file_order(cb));
    rc = visit(o);
    if (rc) return rc;
    std::memset(buf, 0, sizeof buf);
    c = TreeCall{kLockIndex, key, kHostOrder, 0, buf, kOwnerBytes};
    rc = tree_next(cb, c);
  }
  return rc == TVX_E_FAIL ? 0 : rc;
}

}  // namespace

bool semaphores_kept(const ControlBlock* cb) { return !opened_exclusively(cb) && !fa_is_stream(cb); }

int set_semaphore(ControlBlock* cb, const void* name, uint32_t value, int owner) {
  NameKey key;
  if (!key.set(name)) return TVX_E_RANGE;
  if (!semaphores_kept(cb)) return 0;
  if (read_only(cb)) return TVX_E_READONLY;
  uint8_t who[kOwnerBytes];
  owner_bytes(cb, owner, who);
  return in_lock_access(cb, true, [&] { return set_work(cb, key.bytes, value, who); });
}

int test_semaphore(ControlBlock* cb, const void* name, uint32_t value, int owner) {
  NameKey key;
  if (!key.set(name)) return TVX_E_RANGE;
  if (!semaphores_kept(cb)) return TVX_E_HELDBYME;
  uint8_t who[kOwnerBytes];
  owner_bytes(cb, owner, who);
  const bool writer = !read_only(cb);
  return in_lock_access(cb, writer, [&] { return test_work(cb, key.bytes, value, who, writer); });
}

int clear_semaphore(ControlBlock* cb, const void* name, uint32_t value, int owner) {
  NameKey key;
  if (!key.set(name)) return TVX_E_RANGE;
  if (!semaphores_kept(cb) || cb->refind) return 0;
  if (read_only(cb)) return TVX_E_READONLY;
  uint8_t who[kOwnerBytes];
  owner_bytes(cb, owner, who);
  return in_lock_access(cb, true, [&] { return clear_work(cb, key.bytes, value, who); });
}

int clear_slot_semaphores(ControlBlock* cb) {
  if (!semaphores_kept(cb) || read_only(cb) || !valid_opener_slot(static_cast<uint32_t>(cb->userslot))) return 0;
  const bool had_position = tree_has_position(cb, kLockIndex);
  int removal = 0;
  // Runs before the host can choose its write policy, so the marker of
  // policy 4 does not cover it.  Without rebalancing every removal changes
  // its leaf alone (a lock entry is one fragment), and a process killed
  // between two leaf writes leaves a sound tree; the next open of the slot
  // removes the rest.  (The open has just set `rebal` 0; kept so here.)
  const uint32_t rebal = cb->rebal;
  cb->rebal = 0;
  {
    RefindScope refind(cb);
    walk_locks(cb, [cb, &removal](const StoredOwner& o) {
      if (!o.readable || o.slot != static_cast<uint32_t>(cb->userslot)) return 0;
      // The next step goes on from the deleted entry's place.
      removal = remove_found(cb);
      return removal;
    });
  }
  cb->rebal = rebal;
  if (!had_position) tree_free_position(cb, kLockIndex);
  return removal;
}

void find_semaphore_owners(ControlBlock* cb, bool owned[]) {
  const bool had_position = tree_has_position(cb, kLockIndex);
  {
    RefindScope refind(cb);
    walk_locks(cb, [owned](const StoredOwner& o) {
      if (o.readable && valid_opener_slot(o.slot)) owned[o.slot] = true;
      return 0;
    });
  }
  if (!had_position) tree_free_position(cb, kLockIndex);
}

}  // namespace tvx
