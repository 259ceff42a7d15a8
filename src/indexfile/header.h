// header.h - the index file header and node I/O (layout: header_format.h).
//
// While a file is open its ControlBlock holds the header fields in host
// byte order (the "header copy"), plus `hdrdirty` when a copied field has
// changed and the header must be written back.  The node operations here
// move whole 2048-byte nodes between the file and a buffer; the node cache
// sits between them and the tree code and converts node headers.
#ifndef TARVEX_INDEXFILE_HEADER_H
#define TARVEX_INDEXFILE_HEADER_H

#include <cstdint>

#include "cache/node_image.h"
#include "format/file_header.h"
#include "tarvex.h"

namespace tvx {

// Reads and checks the header into *h (host order): -5 for wrong magic
// words, -30 for counts no index file can have, or the read's failure.
// The result is also left in g_last_io.
int read_header(ControlBlock* cb, FileHeader* h);
// Header copy <- *h (clears hdrdirty); custlen outside 1..100 loads as 0.
void load_header(ControlBlock* cb, const FileHeader& h);
// *h <- header copy (host order), magic words filled in, reserved zero.
void build_header(const ControlBlock* cb, FileHeader* h);
// Marker step, then writes the header copy with `updcount` (0 becomes 1).
int write_header(ControlBlock* cb);
// The update counter on disk, or 0 when it cannot be read.
uint32_t read_update_counter(ControlBlock* cb);

// Node n <-> a 2048-byte buffer in file order.  -43 for negative numbers.
int read_node_raw(ControlBlock* cb, uint32_t n, uint8_t* buf);
int write_node_raw(ControlBlock* cb, uint32_t n, const uint8_t* buf);
// Writes img (header in host order) as node n at once, past the cache.
int write_node_direct(ControlBlock* cb, NodeImage* img, uint32_t n);

// Grows the file so a split on every level of the current tree and a new
// root need no growth half-way: height + 1 unused nodes.
int reserve_nodes(ControlBlock* cb);
// The same for one data record that adds keys to several indexes: each
// field of the list (ended by type 'E') that names an index counts.
int reserve_nodes_for_keys(ControlBlock* cb, const TvxField* fields);
// A node from the free-node list, or a never-used one; -1 on failure.
int32_t allocate_node(ControlBlock* cb);
// Puts node n on the free-node list; img is the image the caller will then
// write as node n.
int free_node(ControlBlock* cb, NodeImage* img, uint32_t n);

// Height of the current tree (`curtree`).
uint32_t current_height(const ControlBlock* cb);

}  // namespace tvx

#endif  // TARVEX_INDEXFILE_HEADER_H
