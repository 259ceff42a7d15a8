// convert.cc - `tarvex convert OLD NEW`: converts a file of the earlier
// index format into a new index file (z_cconvert), with a progress bar
// over the old file's nodes and a summary of what was converted.
//
// Exit 0 when every entry was converted; 1 when entries or nodes of the
// old file were damaged and left out (the new file holds the rest) or the
// conversion failed; 2 on bad arguments.
#include <filesystem>

#include "tool.h"

namespace tvxtool {
namespace {

// Nodes of the earlier format: 1024 bytes each, behind a 1024-byte header
// area.
constexpr uint64_t kOldNodeSize = 1024;
constexpr uint64_t kOldFirstNode = 1024;

struct Tally {
  Progress* bar = nullptr;
  int converted = 0, refused = 0, skipped = 0;
};
// The conversion's callback is a plain function: the tally it fills.
Tally* g_tally = nullptr;

int TVX_CALL on_node(ControlBlock*, int node, int converted, int refused, int skipped) {
  g_tally->converted = converted;
  g_tally->refused = refused;
  g_tally->skipped = skipped;
  g_tally->bar->update(static_cast<uint64_t>(node) + 1, static_cast<uint64_t>(converted));
  return 0;
}

uint64_t old_nodes(const std::string& name) {
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(name, ec);
  return ec || size < kOldFirstNode ? 0 : (size - kOldFirstNode) / kOldNodeSize;
}

}  // namespace

int cmd_convert(const Words& words) {
  Args args;
  std::string problem;
  if (!args.parse(words, OptionSpec{}, &problem)) return usage_error("convert", problem);
  if (args.operands().size() != 2) return usage_error("convert", "convert needs OLD and NEW");
  const std::string old_name = args.operands()[0], new_name = args.operands()[1];

  Progress bar("converting", old_nodes(old_name));
  Tally tally;
  tally.bar = &bar;
  g_tally = &tally;
  const int rc = z_cconvert(old_name.c_str(), new_name.c_str(), on_node);
  g_tally = nullptr;
  bar.finish();
  if (rc == TVX_E_CONV_OPEN) return report(old_name, rc, "cannot open the file to convert");
  if (rc == TVX_E_CONV_CREATE) return report(new_name, rc, "cannot create the new file (does it exist?)");
  const std::string summary = old_name + " -> " + new_name + ": " + std::to_string(tally.converted) +
                              " entries converted, " + std::to_string(tally.refused) + " refused (damaged), " +
                              std::to_string(tally.skipped) + " skipped (lock entries)\n";
  if (!out(summary)) return output_failed("convert");
  if (rc == TVX_E_NODE)
    return report(old_name, rc, "damaged nodes or entries were left out; the new file holds the rest");
  if (rc != 0) return report("converting " + old_name, rc);
  return kExitOk;
}

}  // namespace tvxtool
