// report_util.h - small pieces shared by the parts of the results
// document: number formats, the figures of a row, failure footnotes.
#ifndef TVX_COMPARE_REPORT_UTIL_H
#define TVX_COMPARE_REPORT_UTIL_H

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "results.h"

namespace cmp {

inline bool is_tarvex(const std::string& id) { return id.rfind("tarvex", 0) == 0; }

// The time now, "2026-12-25 13:22 UTC".
inline std::string utc_now() {
  char date[64];
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  return date;
}

inline std::string with_commas(uint64_t v) {
  const std::string digits = std::to_string(v);
  std::string s;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) s += ',';
    s += digits[i];
  }
  return s;
}

inline std::string num(double v) {
  char b[32];
  if (v < 10)
    std::snprintf(b, sizeof b, "%.3f", v);
  else if (v < 100)
    std::snprintf(b, sizeof b, "%.2f", v);
  else
    std::snprintf(b, sizeof b, "%.1f", v);
  return b;
}

inline std::string ratio(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.2f×", v);
  return b;
}

inline const EngineResult* engine(const SizeResult& s, const std::string& id) {
  for (const EngineResult& e : s.engines)
    if (e.id == id) return &e;
  return nullptr;
}

// A figure of one engine for one row; `ok` false when there is none.
using Figure = std::function<bool(const EngineResult&, double*)>;

inline Figure time_of(const std::string& w) {
  return [w](const EngineResult& e, double* v) {
    const WorkloadResult* r = e.find(w);
    if (!r || !r->ok()) return false;
    *v = r->median_us();
    return true;
  };
}

inline Figure bytes_of(const std::string& w) {
  return [w](const EngineResult& e, double* v) {
    const WorkloadResult* r = e.find(w);
    if (!r || r->bytes.empty()) return false;
    *v = r->bytes_per_entry();
    return true;
  };
}

inline bool compared(const EngineResult& cell, const EngineResult& other) {
  if (other.id == cell.id) return false;
  if (is_tarvex(cell.id)) return !is_tarvex(other.id);
  return other.id != "tarvex-all";
}

// Footnotes for failures, numbered in order of appearance.
class Notes {
 public:
  std::string mark(const std::string& text) {
    for (size_t i = 0; i < notes_.size(); ++i)
      if (notes_[i] == text) return "<sup>" + std::to_string(i + 1) + "</sup>";
    notes_.push_back(text);
    return "<sup>" + std::to_string(notes_.size()) + "</sup>";
  }
  std::string render() const {
    std::string s;
    for (size_t i = 0; i < notes_.size(); ++i) s += std::to_string(i + 1) + ". " + notes_[i] + "\n";
    return s.empty() ? s : "\n" + s;
  }

 private:
  std::vector<std::string> notes_;
};

inline std::string failure_text(const EngineResult& e, const std::string& w) {
  const WorkloadResult* r = e.find(w);
  if (r && !r->failure.empty()) return e.title + ", " + w + ": " + r->failure;
  if (!e.error.empty()) return e.title + ": " + e.error;
  return e.title + ", " + w + ": no result";
}

// The targets of the main size (report_targets.cc).
void targets_section(std::ostringstream& o, const RunResult& run);
// The scaling tables over the sizes (report_targets.cc).
void scaling_section(std::ostringstream& o, const RunResult& run, Notes& notes);

}  // namespace cmp

#endif
