#include "cache/node_cache.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "indexfile/header.h"
#include "multiuser/access.h"
#include "storage/byteorder.h"
#include "storage/file_access.h"

namespace tvx {
namespace {

// A slot with the links of the hash index and the back link of the list.
// The slot comes first, so a CacheSlot* of the list is also its box.
struct SlotBox {
  CacheSlot slot;
  SlotBox* prev;   // list neighbour towards the head
  SlotBox* hnext;  // next box in the same hash bucket
};

int g_buffer_count = 100;
bool g_started = false;
SlotBox* g_head = nullptr;
SlotBox* g_tail = nullptr;
SlotBox** g_buckets = nullptr;
uint32_t g_bucket_mask = 0;
SlotAllocFn g_alloc = std::malloc;

SlotBox* box_of(CacheSlot* s) { return reinterpret_cast<SlotBox*>(s); }
SlotBox* next_of(SlotBox* b) { return box_of(b->slot.next); }

uint32_t bucket_of(const ControlBlock* owner, uint32_t node) {
  uint32_t h = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(owner)) * 0x9E3779B1u;
  h ^= node * 0x85EBCA6Bu;
  h ^= h >> 15;
  return h & g_bucket_mask;
}

void hash_insert(SlotBox* b) {
  SlotBox** head = &g_buckets[bucket_of(b->slot.owner, b->slot.node)];
  b->hnext = *head;
  *head = b;
}

void hash_remove(SlotBox* b) {
  if (!b->slot.owner) return;  // free slots are not indexed
  SlotBox** p = &g_buckets[bucket_of(b->slot.owner, b->slot.node)];
  while (*p && *p != b) p = &(*p)->hnext;
  if (*p) *p = b->hnext;
  b->hnext = nullptr;
}

void free_slot(SlotBox* b) {
  hash_remove(b);
  b->slot.owner = nullptr;
  b->slot.handle = 0xFFFFFFFFu;
  b->slot.node = 0xFFFFFFFFu;
  b->slot.dirty = 0;
  b->slot.stamp = 0;
}

void assign_slot(SlotBox* b, ControlBlock* cb, uint32_t n) {
  hash_remove(b);
  b->slot.owner = cb;
  b->slot.handle = cb->fhandle;
  b->slot.node = n;
  hash_insert(b);
}

void move_to_front(SlotBox* b) {
  if (b == g_head) return;
  // unlink
  b->prev->slot.next = b->slot.next;
  if (b == g_tail)
    g_tail = b->prev;
  else
    next_of(b)->prev = b->prev;
  // relink at the head
  b->prev = nullptr;
  b->slot.next = &g_head->slot;
  g_head->prev = b;
  g_head = b;
}

bool slots_active() { return g_started && g_head != nullptr; }

bool slot_of_file(const SlotBox* b, const ControlBlock* cb) {
  return b->slot.owner == cb && b->slot.handle == cb->fhandle;
}

SlotBox* find(const ControlBlock* cb, uint32_t n) {
  for (SlotBox* b = g_buckets[bucket_of(cb, n)]; b; b = b->hnext)
    if (b->slot.owner == cb && b->slot.node == n && b->slot.handle == cb->fhandle) return b;
  return nullptr;
}

// The lookup of the list: the match, or on a miss the last slot (the
// victim); either moves to the front.
SlotBox* lookup(const ControlBlock* cb, uint32_t n, bool* hit) {
  SlotBox* b = find(cb, n);
  *hit = b != nullptr;
  if (!b) b = g_tail;
  move_to_front(b);
  return b;
}

int flag_of(const ControlBlock* cb) { return cb->byteorder[0]; }

// Before-images protect the nodes they describe only once they are on
// disk, so a grown backup image is flushed before its file's nodes are.
void flush_image_if_grown(ControlBlock* cb) {
  if (cb->imgcb && cb->imgcount != cb->imgsynced) {
    fa_flush_quiet(cb->imgcb);
    cb->imgsynced = cb->imgcount;
  }
}

int write_slot(SlotBox* b) {
  ControlBlock* owner = b->slot.owner;
  convert_node_header(b->slot.image, flag_of(owner));
  int rc = write_node_raw(owner, b->slot.node, b->slot.image);
  convert_node_header(b->slot.image, flag_of(owner));
  if (rc == 0) b->slot.dirty = 0;
  return rc;
}

int write_victim(SlotBox* b) {
  flush_image_if_grown(b->slot.owner);
  return write_slot(b);
}

int save_before_image(ControlBlock* cb, CacheSlot* s) {
  ControlBlock* img = cb->imgcb;
  convert_node_header(s->image, flag_of(cb));
  int rc = fa_seek(img, img ? cb->imgcount : 0, kBeforeImageSize, kFirstNodeOffset);
  cb->imgcount++;
  if (rc == 0) rc = fa_write(img, s, kBeforeImageSize);
  convert_node_header(s->image, flag_of(cb));
  return rc;
}

// A shared file may have been changed by another process since this
// opener last looked.  Inside a bracket this opener holds, nobody else can
// write, and the counter copy already carries this bracket's own raise, so
// the check runs only outside brackets; the brackets check on entry.
// A counter that cannot be read tells nothing either: the cached nodes go
// as they do for a change.
void check_for_change(ControlBlock* cb) {
  if (cb->openmode != 'E' && cb->readdepth == 0 && cb->writedepth == 0 && change_check(cb) != 0)
    cache_drop_file(cb);
}

void clear_file_tags(ControlBlock* cb, bool log_buffer_too) {
  if (g_search_image.holds_file(cb)) g_search_image.clear_tags();
  if (g_spare_image.holds_file(cb)) g_spare_image.clear_tags();
  if (log_buffer_too && g_log_buffer.holds_file(cb)) g_log_buffer.clear_tags();
}

void free_all() {
  SlotBox* b = g_head;
  while (b) {
    SlotBox* next = next_of(b);
    std::free(b);
    b = next;
  }
  g_head = g_tail = nullptr;
  std::free(g_buckets);
  g_buckets = nullptr;
  g_bucket_mask = 0;
}

ControlBlock* scratch_block() {
  static ControlBlock cb;
  std::memset(&cb, 0, sizeof cb);
  return &cb;
}

}  // namespace

bool cache_started() { return g_started; }
int cache_buffer_count() { return g_buffer_count; }
void cache_set_allocator_for_testing(SlotAllocFn fn) { g_alloc = fn ? fn : std::malloc; }

int cache_start(ControlBlock* cb) {
  if (g_started) return 0;
  g_search_image.clear_tags();
  g_spare_image.clear_tags();
  if (g_buffer_count == 0) {
    g_started = true;
    return 0;
  }
  uint32_t buckets = 1;
  while (buckets < static_cast<uint32_t>(g_buffer_count) * 2u && buckets < 0x40000000u) buckets <<= 1;
  g_buckets = static_cast<SlotBox**>(std::calloc(buckets, sizeof(SlotBox*)));
  bool ok = g_buckets != nullptr;
  g_bucket_mask = buckets - 1;
  for (int i = 0; ok && i < g_buffer_count; i++) {
    SlotBox* b = static_cast<SlotBox*>(g_alloc(sizeof(SlotBox)));
    if (!b) {
      ok = false;
      break;
    }
    b->slot.owner = nullptr;
    b->slot.handle = 0xFFFFFFFFu;
    b->slot.node = 0xFFFFFFFFu;
    b->slot.dirty = 0;
    b->slot.next = nullptr;
    b->slot.stamp = 0;
    b->hnext = nullptr;
    b->prev = g_tail;
    if (g_tail)
      g_tail->slot.next = &b->slot;
    else
      g_head = b;
    g_tail = b;
  }
  if (!ok) {
    free_all();
    if (cb) cb->brkerr = TVX_E_NOMEM;
    return TVX_E_NOMEM;
  }
  g_started = true;
  return 0;
}

int cache_read_node(ControlBlock* cb, NodeImage* img, uint32_t n) {
  if (img->holds(cb, n) && (img == &g_search_image || img == &g_log_buffer || img == &g_rollback_buffer)) return 0;
  if (!slots_active()) {
    // Without slots a read sets no tags; the ones a write left behind no
    // longer describe what the image holds.
    img->clear_tags();
    std::memset(img->spill, 0, sizeof img->spill);
    int rc = read_node_raw(cb, n, img->node);
    if (rc == 0) convert_node_header(img->node, flag_of(cb));
    return rc;
  }
  check_for_change(cb);
  bool hit;
  SlotBox* b = lookup(cb, n, &hit);
  if (hit) {
    std::memcpy(img->node, b->slot.image, kNodeSize);
  } else {
    if (b->slot.dirty) {
      int rc = write_victim(b);
      if (rc) return rc;
    }
    int rc = read_node_raw(cb, n, img->node);
    if (rc) {
      // Nothing read: keep no copy of it, and no stale tag on the image.
      free_slot(b);
      if (img->holds(cb, n)) img->clear_tags();
      return rc;
    }
    convert_node_header(img->node, flag_of(cb));
    std::memcpy(b->slot.image, img->node, kNodeSize);
    assign_slot(b, cb, n);
    b->slot.dirty = 0;
    b->slot.stamp = 0;
  }
  std::memset(img->spill, 0, sizeof img->spill);
  img->set_tags(cb, n);
  return 0;
}

int cache_write_node(ControlBlock* cb, NodeImage* img, uint32_t n) {
  const NodeHeader* h = img->header();
  if (h->count < 0 || h->free < 0) return TVX_E_NODE;
  cb->hdrdirty = 1;
  img->set_tags(cb, n);
  if (img == &g_spare_image && g_search_image.nodeno == n) g_search_image.clear_tags();
  if (!slots_active()) {
    convert_node_header(img->node, flag_of(cb));
    int rc = write_node_raw(cb, n, img->node);
    convert_node_header(img->node, flag_of(cb));
    return rc;
  }
  check_for_change(cb);
  bool hit;
  SlotBox* b = lookup(cb, n, &hit);
  if (!hit) {
    if (b->slot.dirty) {
      int rc = write_victim(b);
      if (rc) return rc;
    }
    assign_slot(b, cb, n);
    // The disk content was never seen, so no before-image exists for it;
    // within this update-counter value the slot counts as saved, so the
    // node's own new content is never taken for its before-image.
    b->slot.stamp = cb->updcount;
  } else if (cb->imgcb && b->slot.stamp != cb->updcount) {
    b->slot.stamp = cb->updcount;
    int rc = save_before_image(cb, &b->slot);
    if (rc) return rc;
  }
  std::memcpy(b->slot.image, img->node, kNodeSize);
  b->slot.dirty = 1;
  bool at_once = cb->filemode == TVX_POLICY_ALL || (cb->filemode == TVX_POLICY_LEAVES && h->level == 0);
  if (at_once) return write_slot(b);
  return n > cb->nodesize ? TVX_E_NODE : 0;
}

int cache_read_and_drop(ControlBlock* cb, NodeImage* img, uint32_t n) {
  int rc = cache_read_node(cb, img, n);
  int rc2 = cache_drop_node(cb, n);
  return rc ? rc : rc2;
}

int cache_drop_node(ControlBlock* cb, uint32_t n) {
  if (g_search_image.holds(cb, n)) g_search_image.clear_tags();
  if (g_spare_image.holds(cb, n)) g_spare_image.clear_tags();
  if (!slots_active()) return 0;
  SlotBox* b = find(cb, n);
  if (!b) return 0;
  int rc = 0;
  if (cb->imgcb) {
    b->slot.stamp = cb->updcount;
    rc = save_before_image(cb, &b->slot);
  }
  free_slot(b);
  return rc;
}

int cache_write_back_file(ControlBlock* cb) {
  flush_image_if_grown(cb);
  if (slots_active()) {
    for (SlotBox* b = g_head; b; b = next_of(b)) {
      if (slot_of_file(b, cb) && b->slot.dirty) {
        int rc = write_slot(b);
        if (rc) return rc;
      }
    }
  }
  fa_flush_quiet(cb);
  return 0;
}

void cache_drop_file(ControlBlock* cb) {
  clear_file_tags(cb, true);
  if (!slots_active()) return;
  for (SlotBox* b = g_head; b; b = next_of(b))
    if (slot_of_file(b, cb)) free_slot(b);
}

int cache_write_back_and_drop_file(ControlBlock* cb) {
  clear_file_tags(cb, true);
  flush_image_if_grown(cb);
  if (slots_active()) {
    for (SlotBox* b = g_head; b; b = next_of(b)) {
      if (!slot_of_file(b, cb)) continue;
      if (b->slot.dirty) {
        int rc = write_slot(b);
        if (rc) return rc;
      }
      free_slot(b);
    }
  }
  fa_flush_quiet(cb);
  return 0;
}

int cache_slots_of(const ControlBlock* cb) {
  int k = 0;
  if (slots_active())
    for (SlotBox* b = g_head; b; b = next_of(b)) k += slot_of_file(b, cb);
  return k;
}

bool cache_holds(const ControlBlock* cb, uint32_t n, bool* dirty) {
  if (!slots_active()) return false;
  SlotBox* b = find(cb, n);
  if (b && dirty) *dirty = b->slot.dirty != 0;
  return b != nullptr;
}

}  // namespace tvx

using namespace tvx;

extern "C" TVX_API int TVX_CALL endbcb(ControlBlock* cb) {
  (void)cb;  // the cache is process-wide; the block only names the caller
  if (!g_started) return 0;
  g_search_image.clear_tags();
  g_spare_image.clear_tags();
  for (SlotBox* b = g_head; b; b = next_of(b))
    if (b->slot.owner) return TVX_E_FAIL;
  free_all();
  g_started = false;
  return 0;
}

extern "C" TVX_API int TVX_CALL cibufnum(int count) {
  if (count < 0) return TVX_E_RANGE;
  if (g_started) {
    int rc = endbcb(nullptr);
    if (rc) return rc;
  }
  g_buffer_count = count;
  return cache_start(scratch_block());
}

extern "C" TVX_API int TVX_CALL TARVEX_Init(void) { return cache_start(scratch_block()); }

extern "C" TVX_API int TVX_CALL TARVEX_Shutdown(void) { return endbcb(scratch_block()); }
