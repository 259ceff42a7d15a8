// log_node.h - the nodes of a transaction log as the log layer handles
// them (layout in format/log_node.h): reading and writing them past the
// node cache, the process-wide log buffer, their entries, the walk of a
// chain, and taking a node for the log.
//
// Log nodes never go through the cache: they are read from the file (or
// from the log buffer while it holds newer content) and written directly,
// and taking a node for the log uses no shared node image and evicts
// nothing, so it can run in the middle of any tree operation (an entry is
// logged before its leaf changes, a written node while nodes are written
// back).
//
// The log buffer holds the log node being filled for one block at a time.
// Appended entries make it dirty; before it is filled with another node it
// is written to its own node, so no entry is lost when several files run
// transactions in one process.
//
// Every walk of a log is bounded: at most `nodesize` nodes, the first of
// kind 0xFFFE and the others 0xFFFD, links below `nodesize` and never 0,
// entries inside their node.  Damage is -30.
#ifndef TARVEX_TRANS_LOG_NODE_H
#define TARVEX_TRANS_LOG_NODE_H

#include <cstdint>

#include "format/log_node.h"
#include "tarvex.h"

namespace tvx {

inline LogNodeHeader* log_header(uint8_t* node) { return reinterpret_cast<LogNodeHeader*>(node); }
inline const LogNodeHeader* log_header(const uint8_t* node) { return reinterpret_cast<const LogNodeHeader*>(node); }

// An empty log node (header in host order).
void init_log_node(uint8_t* node, int32_t link, int32_t owner, uint16_t kind);
// Node n of cb's file into `node` (header in host order): the log
// buffer's content when it holds that node, else the cache's copy, else
// the file's.  -30 when it is not a log node of `kind` (0: either) with
// sane counts.
int read_log_node(ControlBlock* cb, int32_t n, uint8_t* node, uint16_t kind = 0);
// Writes `node` (header in host order) as node n, past the cache.
int write_log_node(ControlBlock* cb, int32_t n, const uint8_t* node);
// A link of a log chain that may be followed.
inline bool log_link_ok(const ControlBlock* cb, int32_t n) {
  return n > 0 && static_cast<uint32_t>(n) < cb->nodesize;
}

// The offsets of a log node's entries; -30 when one runs past the used
// area or the count disagrees.
constexpr int kMaxLogEntries = kLogEntryArea / kLogEntryHeaderSize;
struct LogEntries {
  int count;
  uint16_t off[kMaxLogEntries + 1];
};
int collect_log_entries(const uint8_t* node, LogEntries* t);
// The leaf entry carried by a type-1 or type-2 log entry.
inline const uint8_t* logged_leaf_entry(const uint8_t* e) { return e + kLogLengthOffset; }
// Checks what an undo would use of entry e: 0, -30 a payload that is not
// what its type carries, -115 an unknown type.
int check_log_entry(const ControlBlock* cb, const uint8_t* e);

// Calls visit(node number, node) for each node of the chain from `head`,
// with the bounds above; a nonzero result of visit ends the walk and is
// its result.  `node` is a private copy the visit may change.  A walk from
// the middle of a chain takes either kind at its start (first_kind 0).
using LogNodeVisit = int (*)(void* ctx, ControlBlock* cb, int32_t n, uint8_t* node);
int walk_log_chain(ControlBlock* cb, int32_t head, LogNodeVisit visit, void* ctx, uint16_t first_kind = kLogFirstKind);

// The log buffer.
uint8_t* log_buffer();
// The buffer holds node n of cb's file (reading it when it does not,
// after writing what it held when dirty).  0, -30, or a read or write
// failure.
int load_log_buffer(ControlBlock* cb, int32_t n);
void log_buffer_changed();
// The buffer takes `node` as node n of cb's file, just written.
void set_log_buffer(ControlBlock* cb, int32_t n, const uint8_t* node);
// Writes the buffer to its node when it is dirty and holds a node of cb's
// file (null: whichever file).  0 or the write's failure.
int write_log_buffer(ControlBlock* cb);
// Forgets the buffer's node when it is one of cb's file (the node was
// rewritten or freed).
void forget_log_buffer(ControlBlock* cb);
void forget_log_buffer_node(ControlBlock* cb, int32_t n);

// Puts log node n (its content in `node`, header in host order) on the
// free-node list emptied, and writes it: 0 or the write's failure.
int free_log_node(ControlBlock* cb, int32_t n, uint8_t* node);

// Takes a node for the log: from the free-node list (its successor found
// in the cached copy or read directly), or the next never-used node, with
// the reserve of spare nodes kept.  The header is written at once, so the
// node leaves the free list on disk before it is written as a log node.
// -4 when no node can be had, or the write's failure.
int take_log_node(ControlBlock* cb, int32_t* n);

}  // namespace tvx

#endif  // TARVEX_TRANS_LOG_NODE_H
