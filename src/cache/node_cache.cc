#include "cache/node_cache.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <vector>

#include "cache/image_table.h"
#include "format/byteorder.h"
#include "format/control_block.h"
#include "format/entry_table.h"
#include "indexfile/marker.h"
#include "indexfile/node_io.h"
#include "storage/file_access.h"

namespace tvx {

bool g_cache_running = false;
const uint8_t* g_search_standing = nullptr;

namespace {

// A slot, its number among the slots and the entry table of its node for
// descents that search it in place (allocated on first use, valid until
// the slot's content changes).
struct SlotBox {
  CacheSlot slot;
  int32_t id;
  EntryTable* table;
  bool table_ok;
  int32_t* hints;      // a branch's child slots by entry (cache_child_hint); -1 unknown
  int32_t hint_room;   // entries `hints` has room for
  uint32_t dirtied;    // when the slot last turned dirty (g_dirty_clock), for the write-back order
};

// The list and the hash index live apart from the 2 KiB slots, in one
// dense array: a lookup and its move to the front touch a few cache lines
// instead of the headers of up to four slots.  A slot's own `next` word is
// brought up to date where the slot's bytes leave the cache (its
// before-image); nothing else reads it.
struct SlotLinks {
  SlotBox* box;               // the slot itself
  const ControlBlock* owner;  // as the slot's; null = free, not indexed
  uint32_t handle;
  uint32_t node;
  int32_t prev;   // list neighbour towards the head; -1 none
  int32_t next;   // list neighbour towards the tail; -1 none
  int32_t hnext;  // next slot in the same hash bucket; -1 none
};

int g_buffer_count = 100;
int32_t g_slot_count = 0;
SlotLinks* g_links = nullptr;
int32_t g_head = -1;
int32_t g_tail = -1;
int32_t* g_buckets = nullptr;
uint32_t g_bucket_mask = 0;
SlotAllocFn g_alloc = std::malloc;
ChangeCheck g_change_check = nullptr;
uint32_t g_dirty_clock = 0;

// The slot whose bytes the search image stands for (a descent's view, its
// tags cleared, or the leaf a descent ended in, its tags naming it); null
// when the image holds its own bytes.  A slot about to change or to take
// another node gives the image its bytes first, so the image keeps what a
// copy made at the read would have kept.
struct SlotBox;
SlotBox* g_standing = nullptr;

uint32_t bucket_of(const ControlBlock* owner, uint32_t node) {
  uint32_t h = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(owner)) * 0x9E3779B1u;
  h ^= node * 0x85EBCA6Bu;
  h ^= h >> 15;
  return h & g_bucket_mask;
}

// The slots in list order, most recently used first.
SlotBox* first_box() { return g_head >= 0 ? g_links[g_head].box : nullptr; }
SlotBox* next_of(const SlotBox* b) {
  const int32_t n = g_links[b->id].next;
  return n >= 0 ? g_links[n].box : nullptr;
}

void hash_insert(SlotBox* b) {
  SlotLinks& l = g_links[b->id];
  int32_t* head = &g_buckets[bucket_of(b->slot.owner, b->slot.node)];
  l.hnext = *head;
  *head = b->id;
}

void hash_remove(SlotBox* b) {
  if (!b->slot.owner) return;  // free slots are not indexed
  int32_t* p = &g_buckets[bucket_of(b->slot.owner, b->slot.node)];
  while (*p >= 0 && *p != b->id) p = &g_links[*p].hnext;
  if (*p >= 0) *p = g_links[b->id].hnext;
  g_links[b->id].hnext = -1;
}

void set_key(SlotBox* b) {
  SlotLinks& l = g_links[b->id];
  l.owner = b->slot.owner;
  l.handle = b->slot.handle;
  l.node = b->slot.node;
}

// A slot that takes other content gives back its child hints: only the
// branches the cache holds keep them.
void drop_hints(SlotBox* b) {
  std::free(b->hints);
  b->hints = nullptr;
  b->hint_room = 0;
}

void stand_for(SlotBox* b) {
  g_standing = b;
  g_search_standing = b ? b->slot.image : nullptr;
}

// The search image takes the bytes of the slot it stands for; its tags
// stay as they are.
void stop_standing() {
  if (!g_standing) return;
  std::memcpy(g_search_image.node, g_standing->slot.image, kNodeSize);
  std::memset(g_search_image.spill, 0, sizeof g_search_image.spill);
  stand_for(nullptr);
}

// Slot b's bytes or node are about to change.
void before_slot_change(const SlotBox* b) {
  if (b == g_standing) stop_standing();
}

void free_slot(SlotBox* b) {
  before_slot_change(b);
  hash_remove(b);
  drop_hints(b);
  b->table_ok = false;
  b->slot.owner = nullptr;
  b->slot.handle = 0xFFFFFFFFu;
  b->slot.node = 0xFFFFFFFFu;
  b->slot.dirty = 0;
  b->slot.stamp = 0;
  set_key(b);
}

void assign_slot(SlotBox* b, ControlBlock* cb, uint32_t n) {
  before_slot_change(b);
  hash_remove(b);
  drop_hints(b);
  b->table_ok = false;
  b->slot.owner = cb;
  b->slot.handle = cb->fhandle;
  b->slot.node = n;
  set_key(b);
  hash_insert(b);
}

// By number: a lookup touches no slot before its bytes are needed.
void move_to_front(int32_t id) {
  if (id == g_head) return;
  SlotLinks& l = g_links[id];
  // unlink
  g_links[l.prev].next = l.next;
  if (id == g_tail)
    g_tail = l.prev;
  else
    g_links[l.next].prev = l.prev;
  // relink at the head
  l.prev = -1;
  l.next = g_head;
  g_links[g_head].prev = id;
  g_head = id;
}

bool slots_active() { return g_cache_running && g_head >= 0; }

bool slot_of_file(const SlotBox* b, const ControlBlock* cb) {
  return b->slot.owner == cb && b->slot.handle == cb->fhandle;
}

int32_t find_id(const ControlBlock* cb, uint32_t n) {
  for (int32_t i = g_buckets[bucket_of(cb, n)]; i >= 0; i = g_links[i].hnext) {
    const SlotLinks& l = g_links[i];
    if (l.owner == cb && l.node == n && l.handle == cb->fhandle) return i;
  }
  return -1;
}

SlotBox* find(const ControlBlock* cb, uint32_t n) {
  const int32_t i = find_id(cb, n);
  return i >= 0 ? g_links[i].box : nullptr;
}

// The lookup of the list: the match, or on a miss the last slot (the
// victim); either moves to the front.
// With `hint` the slot it names is tried first: a slot whose key is
// (cb, handle, n) is the one the hash index holds for it.  The hint then
// names the slot the lookup ended on.
SlotBox* lookup(const ControlBlock* cb, uint32_t n, bool* hit, int32_t* hint = nullptr) {
  int32_t i = -1;
  if (hint && *hint >= 0 && *hint < g_slot_count) {
    const SlotLinks& l = g_links[*hint];
    if (l.owner == cb && l.node == n && l.handle == cb->fhandle) i = *hint;
  }
  if (i < 0) i = find_id(cb, n);
  *hit = i >= 0;
  if (i < 0) i = g_tail;
  move_to_front(i);
  if (hint) *hint = i;
  return g_links[i].box;
}

uint32_t flag_of(const ControlBlock* cb) { return file_order(cb); }

// Before-images protect the nodes they describe only once they are on
// disk, so a grown backup image is flushed before its file's nodes are.
// A failed flush puts the block in its error state (sync_backup_image):
// neither this write nor a later one - a victim written by a read, the
// rest of the write-back - may put a node on disk that the image cannot
// give back.
int flush_image_if_grown(ControlBlock* cb) {
  return cb->imgcb && cb->imgcount != cb->imgsynced ? sync_backup_image(cb) : 0;
}

// The one place where the cache writes a node to the file: `node` holds
// the node with its header in host order, as on return.
int write_out(ControlBlock* cb, uint32_t n, uint8_t* node) {
  convert_node_header(node, flag_of(cb));
  int rc = write_node_raw(cb, n, node);
  convert_node_header(node, flag_of(cb));
  if (rc == 0 && cb->tmode) rc = node_written(cb, n, node);
  return rc;
}

int write_slot(SlotBox* b) {
  const int rc = write_out(b->slot.owner, b->slot.node, b->slot.image);
  if (rc == 0) b->slot.dirty = 0;
  return rc;
}

// A block whose write failed writes nothing more (write_failed), but its
// dirty nodes stay for its own reads: a miss passes over them to the next
// least recently used slot.
SlotBox* pass_over_failed(SlotBox* b) {
  for (int32_t tries = 0; tries < g_slot_count && b->slot.dirty && write_failed(b->slot.owner); tries++) {
    const int32_t i = g_tail;
    move_to_front(i);
    b = g_links[i].box;
  }
  return b;
}

int write_victim(SlotBox* b) {
  // Every slot holds such a node: the read fails as the write would have,
  // rather than read the disk's older content in its place.  Closing the
  // failed block frees the slots.
  if (write_failed(b->slot.owner)) return TVX_E_WRITE;
  const int rc = flush_image_if_grown(b->slot.owner);
  return rc ? rc : write_slot(b);
}

// The last node whose disk copy went into an image: which file and image,
// in which write access (its counter), as which record.  A node written
// past the cache twice in one access (the log node at a commit) needs no
// second record: a restore applies a node's oldest record last, and that
// is the content the access found.
struct DiskImageSaved {
  const ControlBlock* cb = nullptr;
  const ControlBlock* img = nullptr;
  uint32_t node = 0, stamp = 0, at = 0;
};
DiskImageSaved g_disk_saved;

// Appends record r (node in file order) as record `imgcount` of the
// image, with the mark and checksum that let a restore tell a whole record
// from one a crash tore.
int append_before_image(ControlBlock* cb, BeforeImageRecord* r) {
  ControlBlock* img = cb->imgcb;
  // An image started over (a new access, or a new attachment, perhaps of
  // another block at the same address) holds no record of the last one.
  if (cb->imgcount == 0) g_disk_saved = {};
  r->mark = kBeforeImageMark;
  r->check = before_image_checksum(*r);
  const int rc = fa_write_at(img, img ? cb->imgcount : 0, kBeforeImageSize, kFirstBeforeImageOffset, r, kBeforeImageSize);
  cb->imgcount++;
  if (rc) note_image_failure(cb);
  return rc;
}

int save_before_image(ControlBlock* cb, SlotBox* b) {
  BeforeImageRecord r;
  std::memcpy(&r, &b->slot, sizeof r);
  convert_node_header(r.image, flag_of(cb));
  return append_before_image(cb, &r);
}

// The before-image of a node the cache does not hold: its content on
// disk.  Nodes at or beyond the `nodenext` the image's header recorded
// did not exist when the write access opened; a restore clears them.
int save_disk_before_image(ControlBlock* cb, uint32_t n) {
  ControlBlock* img = cb->imgcb;
  if (!img || n >= img->nodenext) return 0;
  const DiskImageSaved& d = g_disk_saved;
  // `at` below the count: the image was not started over since.
  if (d.cb == cb && d.img == img && d.node == n && d.stamp == cb->updcount && d.at < cb->imgcount) return 0;
  BeforeImageRecord r;
  r.owner = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(cb));
  r.handle = cb->fhandle;
  r.node = n;
  r.stamp = cb->updcount;
  const int rc = read_node_raw(cb, n, r.image);
  if (rc) {
    // Without its before-image the node's write cannot go: the change
    // stops there, as at a failed write.
    note_change_read_failure(cb);
    return rc;
  }
  const uint32_t at = cb->imgcount;
  const int written = append_before_image(cb, &r);
  if (written == 0) g_disk_saved = {cb, img, n, cb->updcount, at};
  return written;
}

// A shared file may have been changed by another process since this
// opener last looked.  Inside a bracket this opener holds, nobody else can
// write, and the counter copy already carries this bracket's own raise, so
// the check runs only outside brackets; the brackets check on entry.
// A counter that cannot be read tells nothing either: the cached nodes go
// as they do for a change.
bool change_check_due(const ControlBlock* cb) {
  return !opened_exclusively(cb) && cb->readdepth == 0 && cb->writedepth == 0;
}

// True when the file's nodes were dropped.
bool check_for_change(ControlBlock* cb) {
  if (!(change_check_due(cb) && g_change_check && g_change_check(cb) != 0)) return false;
  cache_drop_file(cb);
  return true;
}

void clear_file_tags(ControlBlock* cb, bool log_buffer_too) {
  if (g_search_image.holds_file(cb)) g_search_image.clear_tags();
  if (g_spare_image.holds_file(cb)) g_spare_image.clear_tags();
  if (log_buffer_too && g_log_buffer.holds_file(cb)) g_log_buffer.clear_tags();
}

void free_all() {
  stop_standing();
  for (int32_t i = 0; i < g_slot_count; i++) {
    std::free(g_links[i].box->table);
    std::free(g_links[i].box->hints);
    std::free(g_links[i].box);
  }
  g_slot_count = 0;
  g_head = g_tail = -1;
  std::free(g_links);
  g_links = nullptr;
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

bool cache_started() { return g_cache_running; }
int cache_buffer_count() { return g_buffer_count; }
void cache_set_allocator_for_testing(SlotAllocFn fn) { g_alloc = fn ? fn : std::malloc; }
void cache_set_change_check(ChangeCheck check) { g_change_check = check; }

int cache_start_now(ControlBlock* cb) {
  if (g_cache_running) return 0;
  g_search_image.clear_tags();
  g_spare_image.clear_tags();
  if (g_buffer_count == 0) {
    g_cache_running = true;
    return 0;
  }
  uint32_t buckets = 1;
  while (buckets < static_cast<uint32_t>(g_buffer_count) * 2u && buckets < 0x40000000u) buckets <<= 1;
  g_buckets = static_cast<int32_t*>(std::malloc(buckets * sizeof(int32_t)));
  g_links = static_cast<SlotLinks*>(std::calloc(static_cast<size_t>(g_buffer_count), sizeof(SlotLinks)));
  bool ok = g_buckets != nullptr && g_links != nullptr;
  if (g_buckets)
    for (uint32_t i = 0; i < buckets; i++) g_buckets[i] = -1;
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
    b->id = i;
    b->table = nullptr;
    b->table_ok = false;
    b->hints = nullptr;
    b->hint_room = 0;
    b->dirtied = 0;
    SlotLinks& l = g_links[i];
    l.box = b;
    g_slot_count = i + 1;
    set_key(b);
    l.hnext = -1;
    l.prev = g_tail;
    l.next = -1;
    if (g_tail >= 0)
      g_links[g_tail].next = i;
    else
      g_head = i;
    g_tail = i;
  }
  if (!ok) {
    free_all();
    if (cb) cb->brkerr = TVX_E_NOMEM;
    return TVX_E_NOMEM;
  }
  g_cache_running = true;
  return 0;
}

namespace {

// cache_read_node once the lookup has placed b at the front.
int read_after_lookup(ControlBlock* cb, NodeImage* img, uint32_t n, SlotBox* b, bool hit) {
  if (hit) {
    std::memcpy(img->node, b->slot.image, kNodeSize);
  } else {
    b = pass_over_failed(b);
    if (b->slot.dirty) {
      int rc = write_victim(b);
      if (rc) {
        note_write_failure(cb);  // the victim may be another file's: cb's change stops here
        return rc;
      }
    }
    int rc = read_node_raw(cb, n, img->node);
    if (rc) {
      // Nothing read: keep no copy of it, and no stale tag on the image.
      free_slot(b);
      if (img->holds(cb, n)) img->clear_tags();
      return rc;
    }
    convert_node_header(img->node, flag_of(cb));
    before_slot_change(b);
    std::memcpy(b->slot.image, img->node, kNodeSize);
    assign_slot(b, cb, n);
    b->slot.dirty = 0;
    b->slot.stamp = 0;
  }
  std::memset(img->spill, 0, sizeof img->spill);
  img->set_tags(cb, n);
  return 0;
}

// The image takes the node of the slot it stands for, as the read that
// found it would have left it.
void settle(NodeImage* img, SlotBox* b) {
  std::memcpy(img->node, b->slot.image, kNodeSize);
  std::memset(img->spill, 0, sizeof img->spill);
  img->set_tags(b->slot.owner, b->slot.node);
  if (b == g_standing) stand_for(nullptr);
}

EntryTable g_view_table;  // for a slot whose table could not be allocated

// A branch's table was collected: no child slot is known yet.  Without
// room for the hints the slot keeps none.
void reset_hints(SlotBox* b) {
  const int need = reinterpret_cast<const NodeHeader*>(b->slot.image)->level > 0 ? b->table->count + 1 : 0;
  if (need > b->hint_room) {
    std::free(b->hints);
    b->hints = static_cast<int32_t*>(std::malloc(static_cast<size_t>(need) * sizeof(int32_t)));
    b->hint_room = b->hints ? need : 0;
  }
  for (int i = 0; i < need && i < b->hint_room; i++) b->hints[i] = -1;
}

}  // namespace

namespace {

int read_node(ControlBlock* cb, NodeImage* img, uint32_t n, int32_t* hint) {
  // Whatever happens next, the image is read as an image.
  if (img == &g_search_image) stop_standing();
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
  // A drop gave back the hints of the file's slots.
  if (check_for_change(cb)) hint = nullptr;
  bool hit;
  SlotBox* b = lookup(cb, n, &hit, hint);
  return read_after_lookup(cb, img, n, b, hit);
}

}  // namespace

int cache_read_node(ControlBlock* cb, NodeImage* img, uint32_t n) { return read_node(cb, img, n, nullptr); }

int cache_view_node(ControlBlock* cb, NodeImage* img, uint32_t n, bool in_slot, NodeView* v) {
  // The image stands for at most one slot: this descent's view, or the
  // leaf an earlier descent kept.
  SlotBox* held = img == &g_search_image ? g_standing : nullptr;
  int32_t* hint = v->child_hint;
  v->slot = nullptr;
  v->node = img->node;
  v->child_hint = nullptr;
  if (held && img->holds(cb, n)) {
    // The kept leaf again: a read would answer from the image at once,
    // with no lookup, and so does the view.
    if (!in_slot) {
      stop_standing();
      return 0;
    }
    v->slot = held;
    v->node = held->slot.image;
    return 0;
  }
  if (!slots_active() || change_check_due(cb) || (!held && (!in_slot || img->holds(cb, n)))) {
    if (held) settle(img, held);
    return read_node(cb, img, n, hint);
  }
  // An image that stands for node m has its tags cleared, so it never
  // gives the early answer for m; the lookup of m finds its slot at the
  // front, where it already is, and nothing differs.
  bool hit;
  SlotBox* b = lookup(cb, n, &hit, hint);
  if (hit && in_slot) {
    img->clear_tags();
    stand_for(b);
    v->slot = b;
    v->node = b->slot.image;
    return 0;
  }
  // A hit overwrites all the image holds; a miss may fail half way and
  // leave part of what the image held before.
  if (held) {
    if (hit)
      stand_for(nullptr);
    else
      settle(img, held);
  }
  return read_after_lookup(cb, img, n, b, hit);
}

void cache_settle_view(NodeImage* img, NodeView* v) {
  if (v->slot && v->slot == g_standing) settle(img, static_cast<SlotBox*>(v->slot));
  v->slot = nullptr;
  v->node = img->node;
}

void cache_keep_view(NodeImage* img, NodeView* v) {
  SlotBox* b = static_cast<SlotBox*>(v->slot);
  if (b && b == g_standing) img->set_tags(b->slot.owner, b->slot.node);
}

void settle_search_image() { stop_standing(); }

const EntryTable& cache_view_table(const NodeImage* img, const NodeView& v) {
  SlotBox* b = static_cast<SlotBox*>(v.slot);
  if (!b) return entry_table(img);
  if (!b->table_ok) {
    if (!b->table) b->table = static_cast<EntryTable*>(std::malloc(sizeof(EntryTable)));
    EntryTable* t = b->table ? b->table : &g_view_table;
    collect_entry_table(b->slot.image, t);
    check_string_keys(b->slot.owner, b->slot.image, t);
    b->table_ok = b->table != nullptr;
    if (b->table_ok) reset_hints(b);
    return *t;
  }
  return *b->table;
}

int32_t* cache_child_hint(const NodeView& v, int i) {
  const SlotBox* b = static_cast<const SlotBox*>(v.slot);
  if (!b || !b->table_ok || !b->hints || i < 0 || i > b->table->count || i >= b->hint_room) return nullptr;
  return &b->hints[i];
}

int cache_write_node(ControlBlock* cb, NodeImage* img, uint32_t n) {
  const NodeHeader* h = img->header();
  if (h->count < 0 || h->free < 0) return TVX_E_NODE;
  cb->hdrdirty = 1;
  img->set_tags(cb, n);
  // The search image may hold the old content of the node another image
  // now writes.
  if (img != &g_search_image && g_search_image.nodeno == n) g_search_image.clear_tags();
  if (!slots_active()) {
    const int rc = save_disk_before_image(cb, n);
    return rc ? rc : write_out(cb, n, img->node);
  }
  check_for_change(cb);
  bool hit;
  SlotBox* b = lookup(cb, n, &hit);
  if (!hit) {
    b = pass_over_failed(b);
    if (b->slot.dirty) {
      int rc = write_victim(b);
      if (rc) {
        note_write_failure(cb);  // as in a read: cb's change stops here
        return rc;
      }
    }
    // Its content on disk is the node's before-image: saved before the
    // slot takes the new content.
    if (const int rc = save_disk_before_image(cb, n)) {
      free_slot(b);
      return rc;
    }
    assign_slot(b, cb, n);
    // The disk content was never seen, so no before-image exists for it;
    // within this update-counter value the slot counts as saved, so the
    // node's own new content is never taken for its before-image.
    b->slot.stamp = cb->updcount;
  } else if (cb->imgcb && b->slot.stamp != cb->updcount) {
    b->slot.stamp = cb->updcount;
    int rc = save_before_image(cb, b);
    if (rc) {
      note_write_failure(cb);
      return rc;
    }
  }
  before_slot_change(b);
  std::memcpy(b->slot.image, img->node, kNodeSize);
  b->table_ok = false;
  if (!b->slot.dirty) b->dirtied = g_dirty_clock += 2;  // odd stamps: cache_write_before
  b->slot.dirty = 1;
  if (node_written_at_once(cb, h->level)) return write_slot(b);
  return n > cb->nodesize ? TVX_E_NODE : 0;
}

bool cache_write_can_wait(const ControlBlock* cb, const NodeImage* img, uint32_t n) {
  const NodeHeader* h = img->header();
  if (h->count < 0 || h->free < 0 || n > cb->nodesize || !slots_active()) return false;
  const int32_t i = find_id(cb, n);
  // A before-image still to save could fail; such a write goes at once.
  return i >= 0 && !(cb->imgcb && g_links[i].box->slot.stamp != cb->updcount);
}

bool cache_edit_in_place(ControlBlock* cb, uint32_t n, int at, const uint8_t* bytes, int len) {
  if (!slots_active() || change_check_due(cb) || !g_search_image.holds(cb, n) || n > cb->nodesize) return false;
  const int32_t i = find_id(cb, n);
  if (i < 0) return false;
  SlotBox* b = g_links[i].box;
  const NodeHeader* h = reinterpret_cast<const NodeHeader*>(b->slot.image);
  if (h->count < 0 || h->free < 0 || node_written_at_once(cb, h->level)) return false;
  if (cb->imgcb && b->slot.stamp != cb->updcount) return false;  // its before-image comes first
  if (at < 0 || len < 0 || at + len > static_cast<int>(kNodeSize)) return false;
  cb->hdrdirty = 1;
  bool hit;
  lookup(cb, n, &hit);
  if (b != g_standing) stop_standing();
  std::memcpy(b->slot.image + at, bytes, static_cast<size_t>(len));
  b->table_ok = false;
  b->slot.dirty = 1;
  stand_for(b);
  image_changed(&g_search_image);
  return true;
}

namespace {

// Drops node n before a write past the cache; the before-image comes from
// the slot, or from the disk when the node is not cached.
int drop_before_direct_write(ControlBlock* cb, uint32_t n) {
  const bool cached = slots_active() && find(cb, n) != nullptr;
  const int rc = cache_drop_node(cb, n);
  return rc || cached ? rc : save_disk_before_image(cb, n);
}

}  // namespace

int write_node_direct(ControlBlock* cb, NodeImage* img, uint32_t n) {
  const NodeHeader* nh = img->header();
  if (nh->count < 0 || nh->free < 0) return TVX_E_NODE;
  int rc = drop_before_direct_write(cb, n);
  if (rc) return rc;
  cb->hdrdirty = 1;
  img->set_tags(cb, n);
  return write_out(cb, n, img->node);
}

int write_node_uncached(ControlBlock* cb, const uint8_t* node, uint32_t n) {
  int rc = drop_before_direct_write(cb, n);
  if (rc) return rc;
  uint8_t out[kNodeSize];
  std::memcpy(out, node, kNodeSize);
  convert_node_header(out, flag_of(cb));
  return write_node_raw(cb, n, out);
}

bool cache_peek_node(const ControlBlock* cb, uint32_t n, uint8_t* out) {
  if (!slots_active()) return false;
  const SlotBox* b = find(cb, n);
  if (!b) return false;
  std::memcpy(out, b->slot.image, kNodeSize);
  return true;
}

int cache_read_and_drop(ControlBlock* cb, NodeImage* img, uint32_t n) {
  int rc = cache_read_node(cb, img, n);
  int rc2 = cache_drop_node(cb, n);
  return rc ? rc : rc2;
}

int cache_drop_node(ControlBlock* cb, uint32_t n) {
  // No image may answer for the node from its old copy afterwards.
  for (NodeImage* img : {&g_search_image, &g_spare_image, &g_log_buffer, &g_rollback_buffer, &g_scratch_image})
    if (img->holds(cb, n)) img->clear_tags();
  if (!slots_active()) return 0;
  SlotBox* b = find(cb, n);
  if (!b) return 0;
  int rc = 0;
  if (cb->imgcb) {
    b->slot.stamp = cb->updcount;
    rc = save_before_image(cb, b);
  }
  free_slot(b);
  return rc;
}

namespace {

// The dirty slots of cb's file in the order they turned dirty.  A
// write-back goes in this order: each node reaches the disk where its
// first change stands among the others, which is the order the tree code
// writes a change in (the new node of a split before the node it came
// from, both before the parent that names them), so a write-back cut short
// leaves every entry in some leaf on disk, as a rebuild needs.  In list
// order (most recently used first) a new root went out before the halves
// of the split under it.
const std::vector<SlotBox*>& dirty_slots_in_order(const ControlBlock* cb) {
  static std::vector<SlotBox*> order;
  order.clear();
  for (SlotBox* b = first_box(); b; b = next_of(b))
    if (b->slot.dirty && slot_of_file(b, cb)) order.push_back(b);
  // The difference from the clock keeps the order right across its wrap.
  const uint32_t now = g_dirty_clock;
  std::sort(order.begin(), order.end(),
            [now](const SlotBox* x, const SlotBox* y) { return now - x->dirtied > now - y->dirtied; });
  return order;
}

// The longest run of consecutive nodes one write-back write carries, and
// the buffer it is gathered in (headers in file order).
constexpr uint32_t kRunNodes = 32;
uint8_t g_run[kRunNodes * kNodeSize];

// Writes dirty[0 .. count) (all of cb's file) in that order, each run of
// consecutive node numbers with one write; a run's slots become clean when its write
// succeeds.  0 or the first failure.
int write_runs(ControlBlock* cb, SlotBox* const* dirty, int32_t count) {
  for (int32_t i = 0; i < count;) {
    const uint32_t first = dirty[i]->slot.node;
    // Beyond kMaxNodes a seek fails: such nodes go one by one, each
    // failing as it would alone.
    if (first > kMaxNodes) {
      if (const int rc = write_slot(dirty[i])) return rc;
      i++;
      continue;
    }
    int32_t k = 1;
    while (i + k < count && k < static_cast<int32_t>(kRunNodes) && dirty[i + k]->slot.node == first + k &&
           dirty[i + k]->slot.node <= kMaxNodes)
      k++;
    for (int32_t j = 0; j < k; j++) {
      uint8_t* node = g_run + static_cast<size_t>(j) * kNodeSize;
      std::memcpy(node, dirty[i + j]->slot.image, kNodeSize);
      convert_node_header(node, flag_of(cb));
    }
    if (const int rc = write_nodes_raw(cb, first, static_cast<uint32_t>(k), g_run)) return rc;
    for (int32_t j = 0; j < k; j++) dirty[i + j]->slot.dirty = 0;
    i += k;
  }
  return 0;
}

}  // namespace

void cache_write_before(const ControlBlock* cb, uint32_t n, uint32_t later) {
  if (!slots_active()) return;
  const int32_t i = find_id(cb, n), j = find_id(cb, later);
  if (i < 0 || j < 0) return;
  SlotBox* b = g_links[i].box;
  const SlotBox* l = g_links[j].box;
  const uint32_t now = g_dirty_clock;
  if (b->slot.dirty && l->slot.dirty && now - b->dirtied < now - l->dirtied) b->dirtied = l->dirtied - 1;
}

int cache_write_back_file(ControlBlock* cb) {
  int rc = flush_image_if_grown(cb);
  if (rc || !slots_active()) return rc;
  const std::vector<SlotBox*>& order = dirty_slots_in_order(cb);
  // The log notes each node as it is written: one write per node there.
  if (cb->tmode) {
    for (SlotBox* b : order)
      if ((rc = write_slot(b)) != 0) return rc;
    return 0;
  }
  return write_runs(cb, order.data(), static_cast<int32_t>(order.size()));
}

void cache_drop_file(ControlBlock* cb) {
  clear_file_tags(cb, true);
  if (!slots_active()) return;
  for (SlotBox* b = first_box(); b; b = next_of(b))
    if (slot_of_file(b, cb)) free_slot(b);
}

int cache_write_back_and_drop_file(ControlBlock* cb) {
  clear_file_tags(cb, true);
  int rc = flush_image_if_grown(cb);
  if (rc) return rc;
  if (slots_active()) {
    // A failure leaves every slot as it was, for the next close.
    for (SlotBox* b : dirty_slots_in_order(cb)) {
      rc = write_slot(b);
      if (rc) return rc;
    }
    for (SlotBox* b = first_box(); b; b = next_of(b))
      if (slot_of_file(b, cb)) free_slot(b);
  }
  return 0;
}

int cache_slots_of(const ControlBlock* cb) {
  int k = 0;
  if (slots_active())
    for (SlotBox* b = first_box(); b; b = next_of(b)) k += slot_of_file(b, cb);
  return k;
}

bool cache_holds(const ControlBlock* cb, uint32_t n, bool* dirty) {
  if (!slots_active()) return false;
  SlotBox* b = find(cb, n);
  if (b && dirty) *dirty = b->slot.dirty != 0;
  return b != nullptr;
}

int cache_stop() {
  if (!g_cache_running) return 0;
  g_search_image.clear_tags();
  g_spare_image.clear_tags();
  for (SlotBox* b = first_box(); b; b = next_of(b))
    if (b->slot.owner) return TVX_E_FAIL;
  free_all();
  g_cache_running = false;
  return 0;
}

int cache_set_buffer_count(int count) {
  if (count < 0) return TVX_E_RANGE;
  if (g_cache_running) {
    int rc = cache_stop();
    if (rc) return rc;
  }
  g_buffer_count = count;
  return cache_start(scratch_block());
}

int cache_start_unowned() { return cache_start(scratch_block()); }

}  // namespace tvx
