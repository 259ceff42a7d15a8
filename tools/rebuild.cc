// rebuild.cc - `tarvex rebuild OLD NEW`: a sound file NEW made from the
// leaves of a damaged file OLD (z_bbuild), with a progress bar over OLD's
// nodes and a summary of what came across.
//
// NEW is made in OLD's byte order with the key types OLD's header gives
// (a compound-key index needs the host's segment table: refused).  An
// unfinished transaction of OLD comes across as an unfinished transaction
// of NEW, which `tarvex recover NEW` rolls back.  OLD is only read.
// Exit 0 when every leaf came across, 1 when some were damaged or the
// rebuild failed.
#include <cstring>
#include <filesystem>
#include <fstream>

#include "layout.h"
#include "tool.h"

namespace tvxtool {
namespace {

// What OLD's header says: byte order (by its magic words, which say it
// whatever the flag byte says) and key types; an unreadable header gives
// host order and key type 0 everywhere, as the library assumes too.
struct OldHeader {
  bool reversed = false;
  uint8_t keytypes[TVX_MAX_USER_INDEX + 1] = {};
};
OldHeader read_old_header(const std::string& name) {
  OldHeader h;
  uint8_t raw[layout::kHeaderSize];
  std::ifstream in(name, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(raw), sizeof raw)) return h;
  const uint32_t v = tvx::load32(raw + offsetof(tvx::FileHeader, magic_v), tvx::kHostOrder);
  if (v != 'V' && __builtin_bswap32(v) != 'V') return h;
  h.reversed = v != 'V';
  for (int k = 1; k <= TVX_MAX_USER_INDEX; k++) h.keytypes[k] = raw[offsetof(tvx::FileHeader, keytypes) + k];
  return h;
}

struct Tally {
  uint64_t total_nodes = 0;
  uint64_t nodes = 0, leaves = 0, entries = 0, damaged_leaves = 0, damaged_entries = 0;
  bool reversed = false;
  Progress* progress = nullptr;
};
Tally* g_tally = nullptr;

int leaf_count(const void* node, bool reversed) {
  layout::NodeHeader h;
  std::memcpy(&h, node, sizeof h);
  tvx::convert_node_header(&h, reversed ? 0 : tvx::kHostOrder);
  if (h.level != 0) return -1;
  return h.count < 0 ? 0 : h.count > layout::kMaxEntries ? layout::kMaxEntries : h.count;
}

int TVX_CALL on_node(ControlBlock*, int, const void* node, int code) {
  Tally& t = *g_tally;
  const int count = leaf_count(node, t.reversed);
  if (code == 0) {
    t.nodes++;
    if (count >= 0) {
      t.leaves++;
      t.entries += static_cast<uint64_t>(count);
    }
    t.progress->update(t.nodes, t.entries);
  } else if (code < 0) {
    t.damaged_leaves++;
    t.damaged_entries += static_cast<uint64_t>(count > 0 ? count : 0);
  }
  return 0;
}

// Leaf entries of the caller's indexes and the records in a closed file.
uint64_t entries_in(const std::string& name) {
  layout::RawFile f;
  if (!f.open(name)) return 0;
  uint64_t n = 0;
  uint8_t bytes[layout::kNodeSize];
  layout::NodeHeader h;
  for (uint32_t node = 0; f.read_node(node, &h, bytes); node++) {
    if (h.level != 0) continue;
    layout::for_each_entry(bytes, h.count, [&](const layout::EntryInfo& e) { n += e.ndx != 46; });
  }
  return n;
}

}  // namespace

int cmd_rebuild(const Words& words) {
  Args args;
  std::string problem;
  if (!args.parse(words, OptionSpec{}, &problem)) return usage_error("rebuild", problem);
  if (args.operands().size() != 2) return usage_error("rebuild", "rebuild needs OLD and NEW");
  const std::string oldname = args.operands()[0], newname = args.operands()[1];
  std::error_code ec;
  if (!std::filesystem::exists(oldname, ec)) return report_text(oldname, "no such file");
  const OldHeader h = read_old_header(oldname);
  std::vector<TvxKeyDesc> keys;
  for (int k = 1; k <= TVX_MAX_USER_INDEX; k++) {
    if ((h.keytypes[k] & 31) == TVX_KEY_COMPOUND)
      return report_text(oldname, "index " + std::to_string(k) +
                                      " has compound keys; their segment table is the host's, so the host must "
                                      "rebuild this file (cbuild with its key descriptors)");
    if (h.keytypes[k] != 0) keys.push_back(TvxKeyDesc{static_cast<uint8_t>(k), h.keytypes[k], nullptr});
  }
  keys.push_back(TvxKeyDesc{0, 0, nullptr});
  const int order = h.reversed ? TVX_ORDER_REVERSED : TVX_ORDER_HOST;
  ControlBlock cb{};
  int rc = bcreate(&cb, newname.c_str(), TVX_MODE_EXCLUSIVE, order, keys.data());
  if (rc != 0) return report(newname, rc);

  Tally tally;
  const auto size = std::filesystem::file_size(oldname, ec);
  tally.total_nodes = ec || size < layout::kFirstNodeOffset ? 0 : (size - layout::kFirstNodeOffset) / layout::kNodeSize;
  tally.reversed = h.reversed;
  Progress progress("rebuild", tally.total_nodes);
  tally.progress = &progress;
  g_tally = &tally;
  rc = z_bbuild(oldname.c_str(), &cb, order, on_node);
  g_tally = nullptr;
  progress.finish();
  // z_bbuild closes the new file once it read the old one.
  if (cb.openstate == 'O') {
    const int closed = mclose(&cb);
    if (rc == 0) rc = closed;
  }
  bool carried = false;
  if (rc == 0 || rc == TVX_E_NODE) {
    ControlBlock probe{};
    if (bopen(&probe, newname.c_str(), TVX_MODE_EXCLUSIVE, TVX_ACCESS_READ, keys.data()) == 0) {
      carried = transtst(&probe) == TVX_E_LOGENTRIES;
      mclose(&probe);
    }
  }
  if (rc != 0 && rc != TVX_E_NODE && rc != TVX_E_LOGTYPE) return report(oldname + " -> " + newname, rc);

  const uint64_t copied = entries_in(newname);
  const uint64_t sound = tally.entries - tally.damaged_entries;
  std::string said = "rebuilt " + oldname + " into " + newname + ": " + std::to_string(tally.nodes) + " nodes, " +
                     std::to_string(tally.leaves) + " leaves read\n";
  said += "  entries copied:   " + std::to_string(copied) + "\n";
  said += "  entries skipped:  " + std::to_string(sound > copied ? sound - copied : 0) +
          " (repeated, lock and bookkeeping entries, records with broken fragments)\n";
  said += "  leaves rejected:  " + std::to_string(tally.damaged_leaves) + " damaged (" +
          std::to_string(tally.damaged_entries) + " entries claimed; those before the damage were copied)\n";
  if (carried) said += "  an unfinished transaction came across: `tarvex recover " + newname + "` rolls it back\n";
  if (rc == TVX_E_LOGTYPE) said += "  the unfinished transaction of " + oldname + " could not be carried over\n";
  if (!out(said)) return output_failed(newname);
  return rc == 0 ? kExitOk : kExitFailure;
}

}  // namespace tvxtool
