// node_cache.h - the process-wide pool of node buffers shared by every open
// file.
//
// Slots are allocated once when the cache starts (the buffer count, 100 at
// load; 0 = no cache, every node read and write goes to the file) and kept
// in one singly linked list in most-recently-used order: every lookup moves
// the slot it ends on to the front, and a miss takes the last slot (the
// least recently used), writing it back first when dirty.  Beside the list a
// hash index finds a slot by (owner block, node) at the same cost whatever
// the buffer count; it changes nothing in the order or in the victim.  The
// links of both are kept apart from the slots, so that a lookup touches no
// slot before it uses its node; a slot's own `next` word is not kept (the
// before-image record puts its checksum there).
//
// Cache slot (2072 bytes, one allocation each): the layout of the
// before-image record (format/before_image.h), which an attached backup
// image receives as the slot stands, node header in file order:
//   owner   block whose node this is; null = free
//   handle  the owner's fhandle when cached; 0xFFFFFFFF = free
//   node    node number; 0xFFFFFFFF = free
//   dirty   1 = differs from the disk
//   next    next slot in the list
//   stamp   owner's updcount when its before-image was last saved
//   image   the node; header in host order, entries as on disk
// A node written while a backup image is attached gets its before-image
// once per write access: from its slot before the slot's first change, or
// read from the disk when the write finds the node uncached (a miss, a
// write past the cache).
// A slot matches (block, n) when owner, node and the block's current handle
// agree, so a block closed and reopened on another file sees no old nodes.
//
// Write policy (`filemode`): 0, 1 and 4 keep written nodes dirty until they
// are evicted, flushed or closed; 2 writes leaves at once; 3 writes every
// node at once.
#ifndef TARVEX_CACHE_NODE_CACHE_H
#define TARVEX_CACHE_NODE_CACHE_H

#include <cstddef>
#include <cstdint>

#include "cache/node_image.h"
#include "format/before_image.h"
#include "tarvex.h"

namespace tvx {

#pragma pack(push, 1)
struct CacheSlot {
  ControlBlock* owner;
  uint32_t handle;
  uint32_t node;
  uint32_t dirty;
  CacheSlot* next;
  uint32_t stamp;
  uint8_t image[kNodeSize];
};
#pragma pack(pop)
// A slot is written out as a before-image record byte for byte.
static_assert(sizeof(CacheSlot) == sizeof(BeforeImageRecord));
static_assert(offsetof(CacheSlot, owner) == offsetof(BeforeImageRecord, owner));
static_assert(offsetof(CacheSlot, handle) == offsetof(BeforeImageRecord, handle));
static_assert(offsetof(CacheSlot, node) == offsetof(BeforeImageRecord, node));
static_assert(offsetof(CacheSlot, dirty) == offsetof(BeforeImageRecord, mark));
static_assert(offsetof(CacheSlot, next) == offsetof(BeforeImageRecord, check));
static_assert(offsetof(CacheSlot, stamp) == offsetof(BeforeImageRecord, stamp));
static_assert(offsetof(CacheSlot, image) == offsetof(BeforeImageRecord, image));

// Starts the cache if it is not running: 0, or -34 (noted in cb->brkerr)
// when the slots cannot be allocated; the cache then stays stopped.
int cache_start_now(ControlBlock* cb);
extern bool g_cache_running;
inline int cache_start(ControlBlock* cb) { return g_cache_running ? 0 : cache_start_now(cb); }
bool cache_started();
int cache_buffer_count();
// Starts the cache for no file in particular (TARVEX_Init); 0 or -34.
int cache_start_unowned();
// Frees the slots and stops the cache; -1 while any slot belongs to an
// open file (endbcb, TARVEX_Shutdown).
int cache_stop();
// A new buffer count (0 = no cache; -2 when negative), the cache stopped
// and started again with it (cibufnum).
int cache_set_buffer_count(int count);

// Reads node n of cb's file into img (header converted to host order).
int cache_read_node(ControlBlock* cb, NodeImage* img, uint32_t n);
// Stores img as node n of cb's file and writes it by the write policy.
int cache_write_node(ControlBlock* cb, NodeImage* img, uint32_t n);
// A node a descent only searches, seen where it lies.  `slot` non-null: the
// bytes are those of a cache slot and the image stands for them without
// holding them (its tags cleared); null: the bytes are the image's own.
// `child_hint`: where the branch searched last remembers the slot of the
// child it chose (cache_child_hint), for the read of that child.
struct NodeView {
  const uint8_t* node = nullptr;
  void* slot = nullptr;
  int32_t* child_hint = nullptr;
};
// Reads node n for a search that only looks at it: exactly as
// cache_read_node into img (lookup, order, victim, disk), except that with
// `in_slot` a hit copies nothing and gives the slot's bytes in *v.  *v is
// the image's state on entry as well: a node it stands for but does not
// hold is copied in first whenever anything else is about to happen to the
// image, so every step sees the image as cache_read_node would leave it.
int cache_view_node(ControlBlock* cb, NodeImage* img, uint32_t n, bool in_slot, NodeView* v);
// The slot number last found for the child that entry i of the branch seen
// in v names (i = 0: child0, else entry i - 1), kept with the slot's entry
// table; null when none can be kept.  A lookup that is given it tries that
// slot first and checks it as the hash index would, so the slot found, the
// order and the victim come out the same; it saves the walk of the hash
// index, whose lines are mostly out of the processor's caches.
int32_t* cache_child_hint(const NodeView& v, int i);
// Makes the image hold the node it stands for (a descent that stops early).
void cache_settle_view(NodeImage* img, NodeView* v);
// A descent that ends at the leaf seen in *v: the search image holds it
// from now on, as if its bytes had been copied in, but while v shows a
// slot they stay there (the image stands for the slot) until something
// needs the image itself (search_image()) or the slot is about to change
// or take another node, when they are copied in first.
void cache_keep_view(NodeImage* img, NodeView* v);
// Copies the slot the search image stands for into it.
void settle_search_image();
// The search image with its own bytes: every use that reads it as an
// image, passes it on or changes it goes through this.
inline NodeImage& search_image() {
  if (g_search_standing) settle_search_image();
  return g_search_image;
}
// The entry table of a viewed node (kept with its slot while the slot's
// content stays).
struct EntryTable;
const EntryTable& cache_view_table(const NodeImage* img, const NodeView& v);
// True when a caller that writes node n again before anything else reads
// its slot may leave this write of img to that later one: the node is
// cached, the image is writable and no before-image is due.  Under a
// policy that keeps the node dirty nothing reaches the disk either way;
// under one that writes it at once only the later content does, so the
// disk never holds the step between the two (a replaced entry removed,
// its successor not yet in).  The order and the before-image come out
// the same.
bool cache_write_can_wait(const ControlBlock* cb, const NodeImage* img, uint32_t n);
// Puts `len` bytes at offset `at` of node n, which the search image holds,
// straight into n's slot, when a store of the image so changed would only
// bring the slot up to date (as cache_write_can_wait; no change check due
// either): the slot moves to the front and is dirty, and the search image
// stands for it.  False, with nothing done, otherwise.
bool cache_edit_in_place(ControlBlock* cb, uint32_t n, int at, const uint8_t* bytes, int len);
// Writes img (header in host order) as node n at once, past the cache: the
// node is dropped from the cache first (its before-image saved when a
// backup image is attached).  -30 for a node with a negative count or free
// byte count (nothing written).
int write_node_direct(ControlBlock* cb, NodeImage* img, uint32_t n);
// Writes `node` (2048 bytes, header in host order) as node n at once, past
// the cache, as write_node_direct does, but without telling the log that
// a node was written: the log's own nodes.
int write_node_uncached(ControlBlock* cb, const uint8_t* node, uint32_t n);
// Copies node n of cb's file (header in host order) into `out` when the
// cache holds it; the list order and the slots stay as they are.
bool cache_peek_node(const ControlBlock* cb, uint32_t n, uint8_t* out);
// Reads node n into img, then drops it from the cache.
int cache_read_and_drop(ControlBlock* cb, NodeImage* img, uint32_t n);
// Forgets node n of cb's file without writing it (saving its before-image
// first when a backup image is attached).
int cache_drop_node(ControlBlock* cb, uint32_t n);
// A write-back writes cb's dirty nodes in the order they turned dirty;
// this puts dirty node n just before dirty node `later` when it stood
// after it (a split's new node before the node it took entries from,
// which may have been dirty before the split).
void cache_write_before(const ControlBlock* cb, uint32_t n, uint32_t later);
// Writes every dirty node of cb's file (cflush, the end of a write
// access); the caller writes the header and flushes after it.  The nodes
// go in ascending order, each run of consecutive node numbers (up to 32
// nodes) with one write; a run whose write fails stays dirty whole.  While
// a transaction is open they go one by one in list order, as the log
// notes them.
int cache_write_back_file(ControlBlock* cb);
// Forgets every node of cb's file without writing any.
void cache_drop_file(ControlBlock* cb);
// Writes every dirty node of cb's file and frees its slots (close; the
// caller writes the header and flushes after it).
int cache_write_back_and_drop_file(ControlBlock* cb);

// Number of slots owned by cb's file, and whether node n is cached (tests
// and statistics).
int cache_slots_of(const ControlBlock* cb);
bool cache_holds(const ControlBlock* cb, uint32_t n, bool* dirty = nullptr);

// The check a read or write outside every access bracket of a shared file
// runs first, for changes made by another opener since this one last
// looked: 0, or nonzero when the file's cached nodes cannot be trusted
// (they are then dropped).  The access brackets set it when the library
// loads; without it nothing is checked.
using ChangeCheck = int (*)(ControlBlock* cb);
void cache_set_change_check(ChangeCheck check);

// Node n of cb's file was written to the file (`node` as the cache holds
// it, header in host order): the transaction log notes the nodes a
// transaction writes (src/trans/log_steps.cc defines the call).  0 or the
// log's failure, which is the write's result.
int node_written(ControlBlock* cb, uint32_t n, const uint8_t* node);

// Tests replace the slot allocator to make allocation fail.
using SlotAllocFn = void* (*)(size_t);
void cache_set_allocator_for_testing(SlotAllocFn fn);

}  // namespace tvx

#endif  // TARVEX_CACHE_NODE_CACHE_H
