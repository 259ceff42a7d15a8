// entry_table.h - the addresses of a node's entries, collected in one pass.
//
// Entries have variable length and no slot table, so every search and step
// first needs the offset of each entry.  The table is collected once per
// node content and checked on the way: a node is damaged (count -1) when
// its level, count (at most 290) or free bytes are impossible, when an
// entry is shorter than its kind allows, names no index 1..50, or runs past
// the used area, or when the entries do not end exactly where `free` says.
// A table never points outside the node.
#ifndef TARVEX_FORMAT_ENTRY_TABLE_H
#define TARVEX_FORMAT_ENTRY_TABLE_H

#include <cstdint>

#include "format/node_format.h"
#include "tarvex.h"

namespace tvx {

struct EntryTable {
  int count;                          // entries; -1 = the node is damaged
  bool strings_ok;                    // every string key was found to fit (check_string_keys)
  uint16_t off[kMaxEntries + 1];      // entry offsets; off[count] is the end slot
};

// Collects the table of the node bytes `node` (2048 bytes, header in host
// order) into t.
void collect_entry_table(const uint8_t* node, EntryTable* t);
// Sets t->strings_ok when every entry of a string-keyed index (by cb's key
// types) holds a key whose terminator lies inside the entry's key room and,
// in a branch, ends it: the checks a search makes at every comparison, made
// once for a table that many searches use.
void check_string_keys(const ControlBlock* cb, const uint8_t* node, EntryTable* t);

}  // namespace tvx

#endif  // TARVEX_FORMAT_ENTRY_TABLE_H
