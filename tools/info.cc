// info.cc - `tarvex info FILE`: the header of an index file in plain words.
#include <filesystem>
#include <set>
#include <system_error>

#include "layout.h"
#include "tool.h"

namespace tvxtool {
namespace {

std::string line(const char* label, const std::string& value) {
  std::string s = label;
  s.resize(18, ' ');
  return s + value + "\n";
}

std::string node_or_none(int32_t node) { return node < 0 ? "none" : "node " + std::to_string(node); }

std::string plural(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Nodes on the free-node list, following the chain with a bound so that a
// damaged list cannot loop; -1 when it breaks off.
long long free_list_length(layout::RawFile* raw, const ControlBlock& cb) {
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

}  // namespace

int cmd_info(const Words& words) {
  Args args;
  std::string problem;
  if (!args.parse(words, OptionSpec{}, &problem)) return usage_error("info", problem);
  if (args.operands().size() != 1) return usage_error("info", "info needs one FILE");
  const std::string name = args.operands()[0];

  IndexFile file;
  int rc = file.open_for_reading(name, true);
  if (rc != 0) return file.report_open_failure(rc);
  ControlBlock* cb = file.cb();
  // One read bracket: the header copy and the nodes read below belong to
  // one state of the file, even while another program writes it.
  rc = strtread(cb);
  if (rc != 0) return report(name, rc);

  layout::RawFile raw;
  const bool raw_ok = raw.open(name);
  std::string s;
  s += line("file", name);
  const uint8_t* bo = cb->byteorder;
  char order[64];
  std::snprintf(order, sizeof order, "%s (bytes %02x %02x %02x %02x)",
                file.reversed() ? "reversed: not the host's" : "the host's", bo[0], bo[1], bo[2], bo[3]);
  s += line("byte order", order);
  s += line("update counter", std::to_string(cb->updcount));

  std::error_code ec;
  const auto bytes = std::filesystem::file_size(name, ec);
  std::string size = ec ? std::string("unknown") : plural(bytes, "byte", "bytes");
  size += ", " + plural(cb->nodesize, "node", "nodes") + " of 2048 bytes";
  s += line("size", size);
  s += line("nodes in use", std::to_string(cb->nodenext));
  s += line("reserve", plural(cb->nodesize > cb->nodenext ? cb->nodesize - cb->nodenext : 0, "node", "nodes") +
                           " (never used yet)");
  std::string free_nodes = "unknown";
  if (raw_ok) {
    const long long n = free_list_length(&raw, *cb);
    free_nodes = n < 0 ? "the list is damaged" : n == 0 ? "empty" : plural(n, "node", "nodes");
  }
  s += line("free-node list", free_nodes + (cb->freehead >= 0 ? ", first " + node_or_none(cb->freehead) : ""));

  s += line("trees", "tree 0: root node " + std::to_string(cb->root0) + ", height " + std::to_string(cb->height0));
  for (int t = 1; t <= TVX_MAX_INDEX; t++) {
    if (cb->heights[t - 1] == 0) continue;
    s += line("", "tree " + std::to_string(t) + ": root node " + std::to_string(cb->roots[t - 1]) + ", height " +
                      std::to_string(cb->heights[t - 1]));
  }

  // An index is worth a line when it has a key type of its own or entries.
  int shown = 0;
  for (int n = 1; n <= TVX_MAX_INDEX; n++) {
    const int type = file.keytype(n);
    rc = cfirst(cb, n, nullptr, 0);
    const bool has_entries = rc == 0;
    if (rc < 0 && rc != TVX_E_FAIL) {
      endread(cb);
      return report(name + ": index " + std::to_string(n), rc);
    }
    if (!has_entries && (type == 0 || n > TVX_MAX_USER_INDEX)) continue;
    std::string v = std::to_string(n);
    v.resize(4, ' ');
    v += "key type " + std::to_string(type) + " (" + keytype_name(type) + "), tree " + std::to_string(cb->treeof[n - 1]);
    if (!has_entries) v += ", empty";
    if (n > TVX_MAX_USER_INDEX) v += ", kept by the library";
    s += line(shown++ == 0 ? "indexes" : "", v);
  }
  if (shown == 0) s += line("indexes", "none defined: every index has key type 0 and no entries");

  s += line("next record", std::to_string(cb->nextrec));
  s += line("record counter", std::to_string(cb->reccount));
  s += line("reusable ids", std::to_string(cb->freeids));
  const int custlen = cb->custlen >= 1 && cb->custlen <= 100 ? cb->custlen : 0;
  s += line("custom area", custlen == 0 ? "empty"
                                        : plural(custlen, "byte", "bytes") + ": " +
                                              render_data(cb->custdata, custlen, Style::kText));
  std::string log = cb->loghead < 0 ? "none" : "current log at " + node_or_none(cb->loghead);
  log += cb->logkept < 0 ? ", no kept log" : ", last kept log at " + node_or_none(cb->logkept);
  s += line("transaction log", log);
  std::string marker = "unknown";
  if (raw_ok) marker = raw.marker_set() ? "SET: the file was left in the middle of a write" : "clear";
  s += line("write marker", marker);

  rc = endread(cb);
  if (rc != 0) return report(name, rc);
  if (!out(s)) return report_text(name, "cannot write the output");
  rc = file.close();
  if (rc != 0) return report(name, rc);
  return kExitOk;
}

}  // namespace tvxtool
