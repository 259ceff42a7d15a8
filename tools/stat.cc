// stat.cc - `tarvex stat FILE [--format text|json]`: per tree and level the
// nodes and their fill, and per index its entries and the bytes they take.
//
// The library's calls do not tell how the nodes are filled, so the nodes
// are read directly (layout.h) while a read bracket keeps writers out.
#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <vector>

#include "layout.h"
#include "tool.h"

namespace tvxtool {
namespace {

// With 10 steps the bucket index times 10 is the lower bound of the percentage, which histogram()
// relies on for its labels.
constexpr int kBuckets = 10;      // fill histogram in steps of 10%
constexpr int kHistogramWidth = 40;
constexpr uint64_t kHistogramNodes = 10;  // levels with fewer nodes get no histogram

// Sums for one level of one tree; cmd_stat starts a fresh set per tree. After a walk that stopped
// on damage they hold the nodes counted up to that point.
struct LevelStats {
  uint64_t nodes = 0;
  uint64_t used_bytes = 0;  // of the 2030-byte entry areas
  std::array<uint64_t, kBuckets> histogram{};
};

// Sums for one index over all the trees walked, since cmd_stat hands the same map to each
// walk_tree call.
struct IndexStats {
  uint64_t entries = 0;    // first fragments: one per entry
  uint64_t fragments = 0;  // leaf entries, fragments counted singly
  uint64_t bytes = 0;      // node bytes they take
};

std::string pad(const std::string& s, size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

// Rounds to the nearest whole percent: 2 of 3 gives (200 + 1) / 3 = 67. A level without nodes has
// a whole of 0, which must not reach the division.
std::string percent(uint64_t part, uint64_t whole) {
  return whole == 0 ? "0%" : std::to_string((part * 100 + whole / 2) / whole) + "%";
}

// Walks one tree level by level: from the root down the leftmost children,
// and along each level by the right-sibling links.  False on damage, with
// `problem` saying what.
bool walk_tree(layout::RawFile* raw, const ControlBlock& cb, uint32_t root, int height,
               std::map<int, LevelStats>* levels, std::map<int, IndexStats>* indexes, std::string* problem) {
  std::vector<uint8_t> node(layout::kNodeSize);
  // Nodes already visited in this tree. A link that leads back to one of them ends the walk, where
  // it would otherwise loop forever.
  std::set<uint32_t> seen;
  uint32_t leftmost = root;
  // Leaves are level 0, so a height of 3 walks levels 2, 1 and 0. A height of 0 walks nothing and
  // counts as success.
  for (int level = height - 1; level >= 0; level--) {
    uint32_t next_leftmost = layout::kNoNode;
    LevelStats& ls = (*levels)[level];
    for (uint32_t n = leftmost; n != layout::kNoNode;) {
      layout::NodeHeader h;
      // The order matters: a number at or beyond nodenext is turned down before it is remembered
      // or read.
      if (n >= cb.nodenext || !seen.insert(n).second || !raw->read_node(n, &h, node.data())) {
        *problem = "node " + std::to_string(n) + " cannot be read or is reached twice";
        return false;
      }
      // These bounds protect the code below: a free count above the entry area would make the
      // unsigned `used` wrap round, and the entry count steers the pass over the node's entries.
      if (h.level != level || h.count < 0 || h.count > layout::kMaxEntries || h.free < 0 ||
          h.free > layout::kEntryArea) {
        *problem = "node " + std::to_string(n) + " does not fit its place in the tree";
        return false;
      }
      // The first node on the level that has a child0 gives the start of the next level down. If
      // none has one, the next level is still listed, with 0 nodes.
      if (next_leftmost == layout::kNoNode) next_leftmost = h.child0;
      const uint64_t used = layout::kEntryArea - h.free;
      ls.nodes++;
      ls.used_bytes += used;
      // With a 2030-byte area, 1015 used bytes fall in bucket 10150 / 2030 = 5. A full node would
      // give 10, so it is capped into the last bucket, which therefore covers 90 to 100%.
      ls.histogram[std::min<uint64_t>(used * kBuckets / layout::kEntryArea, kBuckets - 1)]++;
      if (level == 0) {
        const bool fits = layout::for_each_entry(node.data(), h.count, [&](const layout::EntryInfo& e) {
          IndexStats& is = (*indexes)[e.ndx];
          is.fragments++;
          // An entry may be spread over several leaf entries; only its fragment 0 counts as an
          // entry, while the bytes of all fragments are added.
          if (e.fragment == 0) is.entries++;
          is.bytes += e.bytes;
        });
        if (!fits) {
          *problem = "the entries of node " + std::to_string(n) + " are damaged";
          return false;
        }
      }
      n = h.rightsib;
    }
    leftmost = next_leftmost;
  }
  return true;
}

std::string histogram(const LevelStats& ls) {
  // Starting at 1 keeps the division below valid when every bucket is empty.
  uint64_t top = 1;
  for (uint64_t c : ls.histogram) top = std::max(top, c);
  std::string s;
  for (int b = 0; b < kBuckets; b++) {
    // Scaled so that the fullest bucket gets 40 marks, and rounded up so that a single node still
    // shows: 1 of 100 gives (40 + 99) / 100 = 1, while 0 stays 0.
    const int width = static_cast<int>((ls.histogram[b] * kHistogramWidth + top - 1) / top);
    s += "      " + pad(std::to_string(b * 10), 6) + "-" + pad(std::to_string(b * 10 + 9), 2) + "%" +
         pad(std::to_string(ls.histogram[b]), 9) + " |" + std::string(width, '#') + "\n";
  }
  return s;
}

}  // namespace

// Gathers the text and the JSON pieces side by side while the read bracket is held, and prints
// only after it has ended, so a slow reader of the output does not prolong it.
int cmd_stat(const Words& words) {
  Args args;
  std::string problem;
  if (!args.parse(words, OptionSpec{{"format"}, {}}, &problem)) return usage_error("stat", problem);
  if (args.operands().size() != 1) return usage_error("stat", "stat needs one FILE");
  std::string format;
  int exit_code = 0;
  if (!format_option("stat", args, {"text", "json"}, &format, &exit_code)) return exit_code;
  const bool json = format == "json";
  const std::string name = args.operands()[0];

  IndexFile file;
  // Asks for damaged files to be opened too, which is why the marker and the cut-off size are
  // looked at separately below.
  int rc = file.open_for_reading(name, true);
  if (rc != 0) return file.report_open_failure(rc);
  ControlBlock* cb = file.cb();
  rc = strtread(cb);
  if (rc != 0) return report(name, rc);
  layout::RawFile raw;
  if (!raw.open(name)) {
    // From strtread on, each way out has to pass through endread.
    endread(cb);
    return report_text(name, "cannot read the file's nodes");
  }

  const uint32_t in_use = cb->nodenext, size = cb->nodesize;
  // Both numbers are unsigned, so the comparison keeps a size below nodenext from turning into a
  // huge reserve.
  const uint32_t reserve = size > in_use ? size - in_use : 0;
  std::string s = name + ": " + std::to_string(in_use) + " nodes in use, " + std::to_string(reserve) + " in reserve\n";
  const bool marked = raw.marker_set();
  if (marked) s += "warning: the file was left in the middle of a write\n";
  std::map<int, IndexStats> indexes;
  std::vector<std::string> json_trees;
  bool damaged = false;
  // Tree 0 has its own root fields and tree t uses slot t - 1 of the arrays. Tree 0 is listed even
  // at height 0, other trees of height 0 are skipped, and the first damaged tree ends the loop.
  for (int t = 0; t <= TVX_MAX_INDEX && !damaged; t++) {
    const uint32_t root = t == 0 ? cb->root0 : cb->roots[t - 1];
    const int height = t == 0 ? static_cast<int>(cb->height0) : cb->heights[t - 1];
    if (t > 0 && height == 0) continue;
    std::map<int, LevelStats> levels;
    s += "\ntree " + std::to_string(t) + " (root node " + std::to_string(root) + ", height " +
         std::to_string(height) + ")\n";
    std::string tree_problem;
    if (!walk_tree(&raw, *cb, root, height, &levels, &indexes, &tree_problem)) {
      // The levels gathered before the stop are still printed below, and the JSON tree carries the
      // same text as "problem".
      s += "  stopped: " + tree_problem + "\n";
      damaged = true;
    }
    s += "  level    nodes    fill\n";
    std::vector<std::string> json_levels;
    // Backwards through the map, so the root's level comes first and the leaves last.
    for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
      const LevelStats& ls = it->second;
      s += pad(std::to_string(it->first), 7) + pad(std::to_string(ls.nodes), 9) +
           pad(percent(ls.used_bytes, ls.nodes * layout::kEntryArea), 8) + "\n";
      // Only the text leaves out small levels; the JSON has the bucket counts of each level.
      if (ls.nodes >= kHistogramNodes) s += histogram(ls);
      std::vector<std::string> buckets;
      for (uint64_t c : ls.histogram) buckets.push_back(std::to_string(c));
      json_levels.push_back(JsonObject()
                                .add("level", it->first)
                                .add("nodes", static_cast<long long>(ls.nodes))
                                .add("used_bytes", static_cast<long long>(ls.used_bytes))
                                .add("fill_histogram", json_array(buckets))
                                .str());
    }
    JsonObject tree;
    tree.add("tree", t).add("root", root).add("height", height).add("levels", json_array(json_levels));
    if (!tree_problem.empty()) tree.add_text("problem", tree_problem);
    json_trees.push_back(tree.str());
  }

  s += "\nindex  entries  fragments  bytes per entry\n";
  std::vector<std::string> json_indexes;
  for (const auto& [ndx, is] : indexes) {
    char per[32];
    // Bytes of all fragments over whole entries: 300 bytes in 3 fragments of 2 entries give 150.0.
    // The test covers an index of which only later fragments were seen.
    std::snprintf(per, sizeof per, "%.1f", is.entries ? static_cast<double>(is.bytes) / is.entries : 0.0);
    s += pad(std::to_string(ndx), 5) + pad(std::to_string(is.entries), 9) + pad(std::to_string(is.fragments), 11) +
         pad(per, 17) + (ndx > TVX_MAX_USER_INDEX ? "  (kept by the library)" : "") + "\n";
    json_indexes.push_back(JsonObject()
                                                            .add("index", ndx)
                                                            .add("entries", static_cast<long long>(is.entries))
                                                            .add("fragments", static_cast<long long>(is.fragments))
                                                            .add("bytes", static_cast<long long>(is.bytes))
                                                            .str());
  }
  if (indexes.empty()) s += "    (no entries)\n";
  // The JSON replaces the text built so far; the marker warning survives as "write_marker".
  if (json) {
    s = JsonObject()
            .add_text("file", name)
            .add("nodes_in_use", in_use)
            .add("reserve", reserve)
            .add("write_marker", marked ? "true" : "false")
            .add("trees", json_array(json_trees))
            .add("indexes", json_array(json_indexes))
            .str() +
        "\n";
  }

  rc = endread(cb);
  // The figures go out before any failure is reported, so a damaged or cut-off file still shows
  // what was counted. The write marker alone adds a warning but does not change the exit code.
  if (!out(s)) return output_failed(name);
  if (rc != 0) return report(name, rc);
  if (damaged) return report(name, TVX_E_NODE, "the tree is damaged");
  if (file.cut_off()) return file.report_open_failure(TVX_E_SHORTREAD);
  // Closed by hand to learn whether that failed; the earlier returns leave it to the destructor,
  // which drops the code.
  rc = file.close();
  if (rc != 0) return report(name, rc);
  return kExitOk;
}

}  // namespace tvxtool
