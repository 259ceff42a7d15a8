// log_node.h - the nodes and entries of a transaction log.
//
// A log is a chain of ordinary 2048-byte nodes (at the node positions of
// file_header.h).  The header field `loghead` names the first node of the
// current log, `logkept` the first node of the most recently kept one.  The
// 18-byte log node header uses the places of the tree node header
// (node_format.h) and is converted between byte orders with it:
//
//   off size field   meaning
//     0   4  link    first node: an earlier log (kept logs chain through
//                    it; -1 none); continuation node: 0
//     4   4  next    next node of this log; 0 when this is the last
//     8   4  owner   opener slot of the opener that made the node, -1 an
//                    exclusive opener
//    12   2  kind    0xFFFE first node, 0xFFFD continuation node
//    14   2  count   log entries in the node
//    16   2  free    free bytes of the entry area; 2030 when empty
//    18 2030 entries packed one after the other; zero behind the last
//
// Log entry (12 + L bytes; every word in the file's byte order):
//
//   off size field
//     0   4  tstamp   update counter when the transaction began
//     4   2  tseq     sequence number within the transaction (1, 2, ...)
//     6   4  updcount update counter of the write access that logged it
//    10   1  type     entry type (below)
//    11   1  length   payload length L
//    12   L  payload
//
// Types 1 and 2 carry a leaf entry exactly as stored (its own length byte
// is the entry's length byte, so L = the leaf entry's length byte and the
// payload is L + 1 bytes counted from byte 11); type 6 carries a node
// number (4 bytes, file order); 3, 4 and 5 carry nothing.  Types 128..255
// are the caller's own (translog) and are skipped by a roll-back.
#ifndef TARVEX_FORMAT_LOG_NODE_H
#define TARVEX_FORMAT_LOG_NODE_H

#include <cstddef>
#include <cstdint>

#include "format/node_format.h"

namespace tvx {

#pragma pack(push, 1)
struct LogNodeHeader {
  int32_t link;
  int32_t next;
  int32_t owner;
  uint16_t kind;
  int16_t count;
  int16_t free;
};
struct LogEntryHeader {
  uint32_t tstamp;
  uint16_t tseq;
  uint32_t updcount;
  uint8_t type;
  uint8_t length;
};
#pragma pack(pop)
static_assert(sizeof(LogNodeHeader) == kNodeHeaderSize);
static_assert(offsetof(LogNodeHeader, next) == offsetof(NodeHeader, rightsib));
static_assert(offsetof(LogNodeHeader, owner) == offsetof(NodeHeader, leftsib));
static_assert(offsetof(LogNodeHeader, kind) == offsetof(NodeHeader, level));
static_assert(offsetof(LogNodeHeader, count) == offsetof(NodeHeader, count));
static_assert(offsetof(LogNodeHeader, free) == offsetof(NodeHeader, free));
static_assert(sizeof(LogEntryHeader) == 12);
static_assert(offsetof(LogEntryHeader, type) == 10);

constexpr uint16_t kLogFirstKind = 0xFFFE;
constexpr uint16_t kLogNextKind = 0xFFFD;
constexpr int kLogEntryHeaderSize = sizeof(LogEntryHeader);
constexpr int kLogEntryArea = 2048 - kNodeHeaderSize;  // 2030
// The length byte of a payload is counted in L + 1 payload bytes; the
// entry takes 12 + L bytes.
constexpr int kLogLengthOffset = offsetof(LogEntryHeader, length);
constexpr int kMaxLogOwner = 129;  // opener slots 0..129

enum LogEntryType : uint8_t {
  kLogAdded = 1,    // a leaf entry was added
  kLogRemoved = 2,  // a leaf entry was removed
  kLogEnded = 3,    // transend began
  kLogStart = 4,    // an outermost write access opened
  kLogEnd = 5,      // an outermost write access closed (its nodes are on disk)
  kLogNode = 6,     // a node was written (modes 1 and 2)
  kLogOwnFirst = 128,
};

inline bool log_kind(uint16_t kind) { return kind == kLogFirstKind || kind == kLogNextKind; }
// Types a caller may log (translog): 1..6 and 128..255.
inline bool loggable_type(int type) { return (type >= kLogAdded && type <= kLogNode) || (type >= kLogOwnFirst && type <= 255); }
inline int log_entry_size(const uint8_t* e) { return kLogEntryHeaderSize + e[kLogLengthOffset]; }

}  // namespace tvx

#endif  // TARVEX_FORMAT_LOG_NODE_H
