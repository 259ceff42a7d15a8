// info.cc - `tarvex info FILE [--format text|json]`: the header of an
// index file in plain words, or as one JSON object.
#include <filesystem>
#include <set>
#include <system_error>

#include "format/log_node.h"
#include "layout.h"
#include "tool.h"

namespace tvxtool {
namespace {

// Pads the label to 18 columns, so "file" gets 14 spaces after it. An empty label gives a
// continuation line whose value lines up with the one above. A label longer than 18 characters
// would be cut.
std::string line(const char* label, const std::string& value) {
  std::string s = label;
  s.resize(18, ' ');
  return s + value + "\n";
}

// Negative numbers stand for no node. Node 0 is printed as a node.
std::string node_or_none(int32_t node) { return node < 0 ? "none" : "node " + std::to_string(node); }

std::string plural(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Nodes on the free-node list, following the chain with a bound so that a
// damaged list cannot loop; -1 when it breaks off, -2 when unknown.
long long free_list_length(layout::RawFile* raw, const ControlBlock& cb) {
  // Two checks stop a bad chain: a node at or past nodenext was never in use, and a node already
  // in the set closes a loop. The chain 5, 9, 5 ends with -1 at the second 5. A head that is
  // already kNoNode skips the loop and gives 0, an empty list.
  long long n = 0;
  std::set<uint32_t> seen;
  for (uint32_t node = static_cast<uint32_t>(cb.freehead); node != layout::kNoNode;) {
    if (node >= cb.nodenext || !seen.insert(node).second) return -1;
    layout::NodeHeader h;
    if (!raw->read_node(node, &h)) return -1;
    n++;
    node = h.rightsib;
  }
  return n;
}

// The current log (its first node's owner, its nodes and entries) and the
// kept logs, each chain followed with a bound and a kind check.
struct LogInfo {
  bool read = false;    // the current log was walked to its end
  int32_t owner = -1;   // opener slot of its maker; -1 an exclusive opener
  long long nodes = 0, entries = 0;
  long long kept = 0;   // kept logs; -1 the chain is damaged
};

// Walks two separate chains. The current log starts at loghead, is linked through rightsib and
// ends at 0. The kept logs start at logkept, are linked from first node to first node through
// child0 and end at -1. For kept logs only the first node of each is read, so their nodes and
// entries are not counted.
LogInfo log_info(layout::RawFile* raw, const ControlBlock& cb) {
  LogInfo out;
  uint16_t kind = tvx::kLogFirstKind;
  // The node count bounds the walk, so a chain that loops back on itself still ends. Any early
  // exit leaves read false, which is how callers tell a broken chain from a complete one, whatever
  // the counts say by then.
  for (int32_t n = cb.loghead; n > 0 && static_cast<uint32_t>(n) < cb.nodesize && out.nodes <= cb.nodesize;) {
    layout::NodeHeader h;
    // The level field holds the node's kind. The first node must be kLogFirstKind and every later
    // one kLogNextKind, so a chain that runs into some other node stops here.
    if (!raw->read_node(static_cast<uint32_t>(n), &h) || static_cast<uint16_t>(h.level) != kind) break;
    // Only the first node's leftsib holds the owner, so it is taken before nodes is raised.
    if (out.nodes == 0) out.owner = static_cast<int32_t>(h.leftsib);
    out.nodes++;
    out.entries += h.count;
    kind = tvx::kLogNextKind;
    n = static_cast<int32_t>(h.rightsib);
    if (n == 0) out.read = true;
  }
  for (int32_t n = cb.logkept; n != -1; out.kept++) {
    layout::NodeHeader h;
    // A node number of 0 or less other than -1, one past the file's nodes, too many logs, an
    // unreadable node or a wrong kind marks the whole chain as damaged. The partial count is
    // replaced by -1.
    if (n <= 0 || static_cast<uint32_t>(n) >= cb.nodesize || out.kept > cb.nodesize ||
        !raw->read_node(static_cast<uint32_t>(n), &h) || static_cast<uint16_t>(h.level) != tvx::kLogFirstKind) {
      out.kept = -1;
      break;
    }
    n = static_cast<int32_t>(h.child0);
  }
  return out;
}

// One tree as the header describes it: its number, root node and height.
struct TreeInfo {
  int tree;
  uint32_t root, height;
};

// One reported index. When error is not 0, empty is true as well, since both come from the same
// cfirst result, so error has to be tested first.
struct IndexInfo {
  int ndx, type, tree;
  bool empty;
  int error;  // a failure reading it (a cut-off file), else 0
};

// What info reports, read inside one read bracket.
struct Info {
  uint64_t bytes = 0;  // 0: unknown
  long long free_nodes = -2;
  int marker = -1;  // 1 set, 0 clear, -1 unknown
  LogInfo log;
  std::vector<TreeInfo> trees;
  std::vector<IndexInfo> indexes;
};

// Fills Info from the header block, from a second, raw view of the file and from cfirst on each
// index. It must run between strtread and endread. Returns 0, or the library's code when an index
// of a complete file cannot be read.
int gather(IndexFile* file, Info* info) {
  ControlBlock* cb = file->cb();
  layout::RawFile raw;
  // Failing to open the raw view is not an error: free_nodes and marker then keep their defaults,
  // which mean unknown.
  const bool raw_ok = raw.open(file->name());
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(file->name(), ec);
  if (!ec) info->bytes = bytes;
  if (raw_ok) {
    info->free_nodes = free_list_length(&raw, *cb);
    info->marker = raw.marker_set() ? 1 : 0;
    info->log = log_info(&raw, *cb);
  }
  // Tree 0 has header fields of its own and is listed even when its height is 0. The others are
  // held from position 0 on, so tree t is at t - 1, and they are listed only when their height is
  // not 0.
  info->trees.push_back({0, cb->root0, cb->height0});
  for (int t = 1; t <= TVX_MAX_INDEX; t++)
    if (cb->heights[t - 1] != 0) info->trees.push_back({t, cb->roots[t - 1], cb->heights[t - 1]});
  // An index is worth a line when it has a key type of its own or entries.
  for (int n = 1; n <= TVX_MAX_INDEX; n++) {
    const int type = file->keytype(n);
    // Only the return code matters here: 0 means the index has an entry, TVX_E_FAIL that it has
    // none, and anything below TVX_E_FAIL is a real error.
    const int rc = cfirst(cb, n, nullptr, 0);
    const int error = rc < TVX_E_FAIL ? rc : 0;
    if (error != 0 && !file->cut_off()) return rc;  // a cut-off file is described as far as it goes
    // An empty index is left out when its key type is 0, or when it lies above the user indexes.
    // An empty user index of type 4, for example, is still listed.
    if (rc == TVX_E_FAIL && (type == 0 || n > TVX_MAX_USER_INDEX)) continue;
    info->indexes.push_back({n, type, cb->treeof[n - 1], rc != 0, error});
  }
  return 0;
}

// Builds the report from the header block and Info alone, without reading nodes, so it can run
// after the read bracket has ended.
std::string as_text(const IndexFile& file, const Info& info) {
  const ControlBlock& cb = file.block();
  std::string s;
  s += line("file", file.name());
  const uint8_t* bo = cb.byteorder;
  char order[64];
  std::snprintf(order, sizeof order, "%s (bytes %02x %02x %02x %02x)",
                file.reversed() ? "reversed: not the host's" : "the host's", bo[0], bo[1], bo[2], bo[3]);
  s += line("byte order", order);
  s += line("update counter", std::to_string(cb.updcount));
  std::string size = info.bytes == 0 ? std::string("unknown") : plural(info.bytes, "byte", "bytes");
  size += ", " + plural(cb.nodesize, "node", "nodes") + " of 2048 bytes";
  if (file.cut_off()) size += ": CUT OFF, the header names " + plural(file.expected_size(), "byte", "bytes");
  s += line("size", size);
  s += line("nodes in use", std::to_string(cb.nodenext));
  // The comparison guards the subtraction against a header whose nodenext exceeds nodesize. With
  // nodesize 10 and nodenext 7 the reserve is 3 nodes; with the two swapped it is 0.
  s += line("reserve", plural(cb.nodesize > cb.nodenext ? cb.nodesize - cb.nodenext : 0, "node", "nodes") +
                           " (never used yet)");
  std::string free_nodes = info.free_nodes == -2  ? "unknown"
                           : info.free_nodes == -1 ? "the list is damaged"
                           : info.free_nodes == 0  ? "empty"
                                                   : plural(info.free_nodes, "node", "nodes");
  s += line("free-node list", free_nodes + (cb.freehead >= 0 ? ", first " + node_or_none(cb.freehead) : ""));
  for (size_t i = 0; i < info.trees.size(); i++) {
    const TreeInfo& t = info.trees[i];
    // Only the first tree carries the label; the rest become continuation lines. The indexes below
    // are laid out the same way.
    s += line(i == 0 ? "trees" : "", "tree " + std::to_string(t.tree) + ": root node " + std::to_string(t.root) +
                                         ", height " + std::to_string(t.height));
  }
  for (size_t i = 0; i < info.indexes.size(); i++) {
    const IndexInfo& x = info.indexes[i];
    std::string v = std::to_string(x.ndx);
    v.resize(4, ' ');
    v += "key type " + std::to_string(x.type) + " (" + keytype_name(x.type) + "), tree " + std::to_string(x.tree);
    if (x.error != 0) {
      v += ", cannot be read (" + std::to_string(x.error) + ")";
    } else if (x.empty) {
      v += ", empty";
    }
    if (x.ndx > TVX_MAX_USER_INDEX) v += ", kept by the library";
    s += line(i == 0 ? "indexes" : "", v);
  }
  if (info.indexes.empty()) s += line("indexes", "none defined: every index has key type 0 and no entries");
  s += line("next record", std::to_string(cb.nextrec));
  s += line("record counter", std::to_string(cb.reccount));
  s += line("reusable ids", std::to_string(cb.freeids));
  // A length outside 1 to 100 counts as an empty custom area, so a bad header value cannot make
  // the rendering run past those bytes. as_json applies the same limit.
  const int custlen = cb.custlen >= 1 && cb.custlen <= 100 ? cb.custlen : 0;
  s += line("custom area", custlen == 0 ? "empty"
                                        : plural(custlen, "byte", "bytes") + ": " +
                                              render_data(cb.custdata, custlen, Style::kText));
  std::string log = "none";
  if (cb.loghead >= 0) {
    const LogInfo& l = info.log;
    log = "current log at " + node_or_none(cb.loghead) + ": ";
    // Counts and owner are shown only after a complete walk, because a broken chain leaves partial
    // totals.
    log += l.read ? plural(l.nodes, "node", "nodes") + ", " + plural(l.entries, "entry", "entries") + ", made by " +
                        (l.owner < 0 ? std::string("an exclusive opener") : "opener slot " + std::to_string(l.owner))
                  : std::string("DAMAGED, the chain breaks off");
  }
  log += cb.logkept < 0   ? ", no kept log"
         : info.log.kept < 0 ? ", kept logs from " + node_or_none(cb.logkept) + " (the chain is damaged)"
                             : ", " + plural(info.log.kept, "kept log", "kept logs") + " from " + node_or_none(cb.logkept);
  s += line("transaction log", log);
  s += line("write marker", info.marker < 0   ? "unknown"
                            : info.marker == 1 ? "SET: the file was left in the middle of a write"
                                               : "clear");
  return s;
}

// Gives the same facts as as_text under fixed names. JsonObject::add with a string puts the value
// in unchanged, so text must go through json_string or add_text, while null, true, false and
// finished arrays are passed bare.
std::string as_json(const IndexFile& file, const Info& info) {
  const ControlBlock& cb = file.block();
  JsonObject o;
  o.add_text("file", file.name());
  o.add("byte_order", json_string(file.reversed() ? "reversed" : "host"));
  o.add("update_counter", cb.updcount);
  o.add("bytes", static_cast<long long>(info.bytes));
  o.add("expected_bytes", static_cast<long long>(file.expected_size()));
  o.add("nodes", cb.nodesize);
  o.add("nodes_in_use", cb.nodenext);
  o.add("free_head", cb.freehead);
  // Both negative values, damaged and unknown, become null. Only the text form tells them apart.
  o.add("free_nodes", info.free_nodes < 0 ? std::string("null") : std::to_string(info.free_nodes));
  std::vector<std::string> trees, indexes;
  for (const TreeInfo& t : info.trees)
    trees.push_back(JsonObject().add("tree", t.tree).add("root", t.root).add("height", t.height).str());
  for (const IndexInfo& x : info.indexes) {
    indexes.push_back(JsonObject()
                          .add("index", x.ndx)
                          .add("key_type", x.type)
                          .add_text("key_type_name", keytype_name(x.type))
                          .add("tree", x.tree)
                          .add("empty", x.empty ? "true" : "false")
                          .add("error", x.error)
                          .str());
  }
  o.add("trees", json_array(trees));
  o.add("indexes", json_array(indexes));
  o.add("next_record", cb.nextrec);
  o.add("record_counter", cb.reccount);
  o.add("reusable_ids", cb.freeids);
  const int custlen = cb.custlen >= 1 && cb.custlen <= 100 ? cb.custlen : 0;
  o.add("custom_hex", json_string(hex(cb.custdata, custlen)));
  o.add("log_head", cb.loghead);
  o.add("log_kept", cb.logkept);
  // The three log fields are left out altogether when there is no current log or its chain breaks
  // off, so a consumer must not expect them in every object.
  if (cb.loghead >= 0 && info.log.read) {
    o.add("log_owner", info.log.owner);
    o.add("log_nodes", info.log.nodes);
    o.add("log_entries", info.log.entries);
  }
  o.add("kept_logs", info.log.kept < 0 ? std::string("null") : std::to_string(info.log.kept));
  o.add("write_marker", info.marker < 0 ? "null" : info.marker == 1 ? "true" : "false");
  return o.str() + "\n";
}

}  // namespace

// Opens the file, gathers Info inside a read bracket, ends the bracket, and only then formats and
// prints. A cut-off file is accepted and described as far as it goes, but the command still ends
// with an open failure.
int cmd_info(const Words& words) {
  Args args;
  std::string problem;
  if (!args.parse(words, OptionSpec{{"format"}, {}}, &problem)) return usage_error("info", problem);
  if (args.operands().size() != 1) return usage_error("info", "info needs one FILE");
  std::string format;
  int exit_code = 0;
  if (!format_option("info", args, {"text", "json"}, &format, &exit_code)) return exit_code;
  const std::string name = args.operands()[0];

  IndexFile file;
  int rc = file.open_for_reading(name, true);
  if (rc != 0) return file.report_open_failure(rc);
  ControlBlock* cb = file.cb();
  // One read bracket: the header copy and the nodes read below belong to
  // one state of the file, even while another program writes it.
  rc = strtread(cb);
  if (rc != 0) return report(name, rc);
  Info info;
  rc = gather(&file, &info);
  // The bracket is ended even when gather failed, and gather's code takes precedence over that of
  // endread.
  const int end = endread(cb);
  if (rc == 0) rc = end;
  if (rc != 0) return report(name, rc);
  if (!out(format == "json" ? as_json(file, info) : as_text(file, info))) return output_failed(name);
  // Comes after the output on purpose: the description is printed first, then the short file is
  // reported and decides the exit code.
  if (file.cut_off()) return file.report_open_failure(TVX_E_SHORTREAD);
  rc = file.close();
  if (rc != 0) return report(name, rc);
  return kExitOk;
}

}  // namespace tvxtool
