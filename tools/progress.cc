// progress.cc - the progress bar of long commands, on stderr when it is a
// terminal and nowhere otherwise (so that logs and pipes stay clean).
#include <chrono>
#include <string>

#include "tool.h"

namespace tvxtool {
namespace {
constexpr int kBarWidth = 30;
constexpr int64_t kRedrawMs = 150;
}  // namespace

Progress::Progress(const char* label, uint64_t total, const char* unit)
    : enabled_(stderr_is_terminal()), label_(label), total_(total), unit_(unit) {}

void Progress::update(uint64_t done, uint64_t items) {
  if (!enabled_) return;
  const int64_t now = now_ms();
  if (now - last_ms_ < kRedrawMs) return;
  last_ms_ = now;
  std::string line = "\r";
  line += label_;
  if (total_ > 0) {
    if (done > total_) done = total_;
    const int filled = static_cast<int>(done * kBarWidth / total_);
    line += " [" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "] ";
    line += std::to_string(done * 100 / total_) + "%";
  }
  line += "  " + std::to_string(items) + " " + unit_ + " ";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  drawn_ = true;
}

namespace {
Progress* g_node_progress = nullptr;
int TVX_CALL draw_node(ControlBlock*, int count) {
  if (g_node_progress) g_node_progress->update(static_cast<uint64_t>(count) + 1, static_cast<uint64_t>(count) + 1);
  return 0;
}
}  // namespace

TvxProgressFn node_progress(Progress* progress) {
  g_node_progress = progress;
  return progress ? draw_node : nullptr;
}

void Progress::finish() {
  if (!drawn_) return;
  drawn_ = false;
  // Blank the line instead of relying on terminal escape sequences.
  std::string blank(std::string(label_).size() + kBarWidth + 42, ' ');
  blank.front() = blank.back() = '\r';
  std::fputs(blank.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace tvxtool
