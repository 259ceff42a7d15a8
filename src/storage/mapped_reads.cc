// mapped_reads.cc - the windows of each native file and the cap on all.
//
// One entry per native handle that has been read: the Env that made its
// views and one slot per window.  The hot path is one comparison with the
// last handle read, one bounds test and a copy; a miss of the view (no
// view yet, a file that grew) asks the Env for the file's length first, so
// a view is never made beyond the end.
#include "storage/mapped_reads.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "storage/view_copy.h"

namespace tvx {

namespace {

constexpr uint32_t kGranularity = 64u << 10;  // Win32 view offsets
constexpr MappedLimits kDefaultLimits{4u << 20, 256u << 20};
// Each view reaches this far into the next window, so that a node (2048
// bytes, starting 1024 bytes off a window boundary) or the header is read
// from one view.  Longer reads go to the Env.
constexpr uint32_t kReach = 4096;
// A window mapped short (the file's last) is mapped again for a read past
// its end only when the file now fills the window or has grown this much
// since: a file growing node by node would otherwise be remapped at every
// read of its newest node.  Reads in between go to the Env.
constexpr uint32_t kRegrow = 256u << 10;
// Positions from 2^31 on cannot be sought: those reads fail in the Env.
constexpr uint32_t kSeekLimit = 0x80000000u;

struct View {
  const uint8_t* base = nullptr;
  uint32_t len = 0;    // bytes mapped; 0 = none
  uint32_t asked = 0;  // length last asked for (not asked again until the file grows)
  uint64_t used = 0;   // tick of the last read served
};

struct FileViews {
  Env* env = nullptr;   // the Env that makes and gives back its views
  uint32_t mapped = 0;  // views held
  bool faulted = false;  // a page of a view could not be read: no more views
  std::vector<View> windows;
};

MappedLimits g_limits = kDefaultLimits;
std::unordered_map<OsHandle, FileViews> g_files;
OsHandle g_last_handle = kNoHandle;
FileViews* g_last = nullptr;
uint64_t g_tick = 0;
uint32_t g_views = 0;
uint32_t g_bytes = 0;
uint64_t g_served = 0;

void drop(FileViews& f, View& v) {
  if (v.len != 0) {
    f.env->unmap_view(v.base, v.len);
    --f.mapped;
    --g_views;
    g_bytes -= v.len;
  }
  v.base = nullptr;
  v.len = 0;
}

// Whether `want` more bytes fit under the cap.  No view is given back to
// make room: in a file bigger than the cap, random reads would then map
// and unmap a window at nearly every read, far dearer than the read each
// saves.  The windows that do not fit are read through the Env.
bool make_room(uint32_t want) { return want <= g_limits.total && g_bytes <= g_limits.total - want; }

// A page that could not be read (the file cut short by another program,
// a disk or network error) gives back every view of the file and leaves
// the handle's reads to the Env from then on: it reports what a read
// reports.
bool copy_out(FileViews& f, View& v, uint32_t at, void* buf, uint32_t len) {
  if (!view_copy(buf, v.base + at, len)) {
    for (View& each : f.windows) drop(f, each);
    f.faulted = true;
    return false;
  }
  v.used = ++g_tick;
  ++g_served;
  return true;
}

// The slow path: (re)maps window `w` of `h` when the file holds the read.
bool map_and_read(OsHandle h, FileViews& f, uint32_t w, uint32_t pos, void* buf, uint32_t len) {
  uint64_t size = 0;
  if (!f.env->file_size(h, &size) || uint64_t{pos} + len > size) return false;
  const uint32_t start = w * g_limits.window;
  const uint32_t whole = g_limits.window + kReach;
  const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(whole, size - start));
  if (f.windows.size() <= w) f.windows.resize(w + 1);
  View& v = f.windows[w];
  if (v.asked != 0 && want < v.asked + kRegrow && (want != whole || want <= v.asked)) return false;
  v.asked = want;
  drop(f, v);
  if (!make_room(want)) return false;
  const void* p = f.env->map_view(h, start, want);
  if (p == nullptr) return false;
  v.base = static_cast<const uint8_t*>(p);
  v.len = want;
  ++f.mapped;
  ++g_views;
  g_bytes += want;
  return copy_out(f, v, pos - start, buf, len);
}

void release_all() {
  for (auto& [h, f] : g_files)
    for (View& v : f.windows) drop(f, v);
  g_files.clear();
  g_last_handle = kNoHandle;
  g_last = nullptr;
}

}  // namespace

bool mapped_read(OsHandle h, uint32_t pos, void* buf, uint32_t len) {
  if (len == 0 || len > kReach || pos >= kSeekLimit || !view_guard_on()) return false;
  Env* const e = env();
  FileViews* f = g_last;
  if (h != g_last_handle || f == nullptr) {
    f = &g_files[h];
    g_last_handle = h;
    g_last = f;
  }
  // Views made through one Env serve no reads while another is installed:
  // a test's Env must see every read it may fail.
  if (f->env != e) {
    if (f->mapped != 0) return false;
    f->env = e;
  }
  if (f->faulted) return false;
  const uint32_t w = pos / g_limits.window;
  const uint32_t at = pos - w * g_limits.window;
  if (w < f->windows.size()) {
    View& v = f->windows[w];
    if (len <= v.len && at <= v.len - len) return copy_out(*f, v, at, buf, len);
  }
  return map_and_read(h, *f, w, pos, buf, len);
}

void mapped_release(OsHandle h) {
  auto it = g_files.find(h);
  if (it == g_files.end()) return;
  for (View& v : it->second.windows) drop(it->second, v);
  g_files.erase(it);
  if (g_last_handle == h) {
    g_last_handle = kNoHandle;
    g_last = nullptr;
  }
}

MappedLimits set_mapped_limits(MappedLimits limits) {
  const MappedLimits old = g_limits;
  if (limits.window == 0 || limits.window % kGranularity != 0) return old;
  release_all();
  g_limits = limits;
  return old;
}

MappedStats mapped_stats() { return MappedStats{g_views, g_bytes, g_served}; }

}  // namespace tvx
