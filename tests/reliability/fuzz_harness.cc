// fuzz_harness.cc - the calls one damaged file goes through (see
// fuzz_harness.h).
#include "reliability/fuzz_harness.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

namespace tvx::test::rel {
namespace {

constexpr size_t kHeaderBytes = 558;
constexpr size_t kKeyTypesAt = 192;  // key type of index k at 192 + k
constexpr int kMaxFinds = 40;
constexpr int kDataBuffer = 8192;

const TvxSegment kSegments[] = {{TVX_KEY_STRING, 0, 0, 0, {}}, {TVX_KEY_LONG, 1, 0, 0, {}}, {31, 0, 0, 0, {}}};

struct Key {
  uint8_t bytes[260] = {};
  bool operator<(const Key& o) const { return std::memcmp(bytes, o.bytes, sizeof bytes) < 0; }
  bool operator==(const Key& o) const { return std::memcmp(bytes, o.bytes, sizeof bytes) == 0; }
};

struct Met {
  Key key;
  uint32_t rcval;
  bool operator==(const Met& o) const { return key == o.key && rcval == o.rcval; }
};

}  // namespace

void fuzz_key(int type, int i, uint8_t* out) {
  std::memset(out, 0, 260);
  char s[24];
  std::snprintf(s, sizeof s, "fz%05d", i);
  const int32_t v = i * 7 - 1000;
  switch (type & 31) {
    case TVX_KEY_STRING:
    case TVX_KEY_ISTRING:
      std::memcpy(out, s, std::strlen(s) + 1);
      break;
    case TVX_KEY_COUNTED:
    case TVX_KEY_COUNTED18:
    case TVX_KEY_COUNTED19:
    case TVX_KEY_COUNTED20:
      out[0] = static_cast<uint8_t>(std::strlen(s));
      std::memcpy(out + 1, s, std::strlen(s));
      break;
    case TVX_KEY_REC16:
    case TVX_KEY_REC18:
      out[0] = (type & 31) == TVX_KEY_REC16 ? 16 : 18;
      std::memcpy(out + 3, &v, 4);
      break;
    case TVX_KEY_COMPOUND: {
      const size_t n = std::strlen(s) + 1;
      out[0] = static_cast<uint8_t>(n + 4);
      std::memcpy(out + 1, s, n);
      std::memcpy(out + 1 + n, &v, 4);
      break;
    }
    case TVX_KEY_SHORT:
    case TVX_KEY_USHORT: {
      const int16_t h = static_cast<int16_t>(v);
      std::memcpy(out, &h, 2);
      break;
    }
    case TVX_KEY_FLOAT: {
      const float f = static_cast<float>(v) / 4;
      std::memcpy(out, &f, 4);
      break;
    }
    case TVX_KEY_DOUBLE: {
      const double d = v / 8.0;
      std::memcpy(out, &d, 8);
      break;
    }
    default:
      std::memcpy(out, &v, 4);
      std::memcpy(out + 4, s, 2);
      break;
  }
}

namespace {

class Run {
 public:
  Run(const std::string& path, FuzzStats* st) : path_(path), st_(st), buf_(kDataBuffer) {
    std::memset(&cb_, 0, sizeof cb_);
  }
  ~Run() {
    if (cb_.openstate == 'O' && mclose(&cb_) != 0 && cb_.openstate == 'O') imgclose(&cb_);
  }

  // Opens with the key descriptors; with `plain_too`, where that open
  // refuses, without the checks as well.
  bool open(char mode, const std::vector<TvxKeyDesc>& kd, bool plain_too = true) {
    ++st_->calls;
    int rc = bopen(&cb_, path_.c_str(), mode, TVX_ACCESS_READWRITE, kd.data());
    if (rc != 0 && plain_too) {
      // A caller may still open the file without the checks.
      ++st_->calls;
      rc = _bopen(&cb_, path_.c_str(), mode, TVX_ACCESS_READWRITE);
    }
    if (rc != 0) {
      ++st_->refused;
      return false;
    }
    ++st_->opens;
    csetfile(&cb_, TVX_POLICY_ALL);
    cb_.nolockchk = 1;
    cb_.rebal = 1;
    return true;
  }

  // Walks index ndx; the entries met, in walking order.
  std::vector<Met> walk(int ndx, bool forward, bool* ended) {
    std::vector<Met> met;
    const int size = static_cast<int>(buf_.size());
    ++st_->calls;
    int rc = forward ? cfirst(&cb_, ndx, buf_.data(), size) : clast(&cb_, ndx, buf_.data(), size);
    // No valid file of this size holds more entries than this.
    const size_t bound = 64 + file_size_ / 8;
    while (rc == 0) {
      if (met.size() > bound) {
        ++st_->walk_bounds;
        break;
      }
      Met m;
      getcurkey(&cb_, ndx, m.key.bytes);
      m.rcval = cb_.rcval;
      met.push_back(m);
      ++st_->calls;
      rc = forward ? cnext(&cb_, ndx, buf_.data(), size) : cprev(&cb_, ndx, buf_.data(), size);
    }
    *ended = rc == TVX_E_FAIL;
    if (*ended) ++st_->walks;
    return met;
  }

  // Keys come from getcurkey in the file's order, which cikeycmp reads as
  // the host's: only host-order files are judged.
  bool in_order(int ndx, const std::vector<Met>& met) {
    if (cb_.byteorder[0] != 1) return true;
    const int type = cb_.keytypes[ndx];
    for (size_t i = 1; i < met.size(); ++i) {
      Key a = met[i - 1].key, b = met[i].key;
      const int c = cikeycmp(&cb_, ndx, type, a.bytes, b.bytes);
      if (c > 0 || (c == 0 && static_cast<int32_t>(met[i].rcval - met[i - 1].rcval) <= 0)) return false;
    }
    return true;
  }

  // z_bcheck on the open file: 0 sound, -1 with a finding, or a failure
  // code; never a finding code without -1.
  int check() {
    ++st_->calls;
    ++st_->checks;
    const int rc = z_bcheck(&cb_, nullptr);
    const bool finding = cb_.chkcode <= TVX_CHK_ROOT && cb_.chkcode >= TVX_CHK_OPENCHAIN;
    if (rc == 0) ++st_->checks_sound;
    if (rc == -1) ++st_->checks_found;
    if ((rc == 0 && (cb_.chkcode != 0 || cb_.chknode != 0)) || (rc == -1 && !finding)) ++st_->check_bad_result;
    return rc;
  }

  // Walks every index both ways and finds what the forward walks met;
  // the forward walks by index.
  std::map<int, std::vector<Met>> read(const std::vector<int>& indexes) {
    std::map<int, std::vector<Met>> forward;
    for (int ndx : indexes) {
      bool ended_f = false, ended_b = false;
      std::vector<Met> f = walk(ndx, true, &ended_f);
      std::vector<Met> b = walk(ndx, false, &ended_b);
      if (ended_f && !in_order(ndx, f)) ++st_->out_of_order;
      std::reverse(b.begin(), b.end());
      if (ended_b && !in_order(ndx, b)) ++st_->out_of_order;
      if (ended_f && ended_b && f != b) ++st_->directions_differ;
      forward[ndx] = std::move(f);
    }
    for (auto& [ndx, met] : forward) {
      for (size_t i = 0; i < met.size() && i < static_cast<size_t>(kMaxFinds); i += 1 + met.size() / kMaxFinds) {
        Key k = met[i].key;
        // The key came in the file's order: say so.
        cb_.ndx = ndx;
        cb_.keyptr = k.bytes;
        cb_.rcval = met[i].rcval;
        cb_.dataptr = buf_.data();
        cb_.datalen = static_cast<int32_t>(buf_.size());
        cb_.keyorder = cb_.byteorder[0];
        ++st_->calls;
        if (_cfind(&cb_) != 0) ++st_->find_misses;
      }
    }
    return forward;
  }

  void work(const std::vector<int>& indexes, int seed) {
    std::map<int, std::vector<Met>> forward = read(indexes);
    // Changes: inserts, deletes by key, the current entry deleted.
    for (int ndx : indexes) {
      if (ndx == 50) continue;
      const int type = cb_.keytypes[ndx];
      for (int i = 0; i < 4; ++i) {
        uint8_t key[260];
        fuzz_key(type, seed * 4 + i, key);
        const std::string data(static_cast<size_t>((seed + i) % 3) * 150, static_cast<char>('a' + i));
        ++st_->calls;
        st_->inserts_ok += cdupadd(&cb_, ndx, key, static_cast<uint32_t>(i), data.data(), static_cast<int>(data.size())) == 0;
      }
      const std::vector<Met>& met = forward[ndx];
      for (size_t i = 0; i < met.size() && i < 6; i += 2) {
        Key k = met[i].key;
        cb_.ndx = ndx;
        cb_.keyptr = k.bytes;
        cb_.rcval = met[i].rcval;
        cb_.keyorder = cb_.byteorder[0];
        ++st_->calls;
        st_->deletes_ok += _cdelete(&cb_) == 0;
      }
      ++st_->calls;
      if (cfirst(&cb_, ndx, buf_.data(), static_cast<int>(buf_.size())) == 0) {
        ++st_->calls;
        st_->deletes_ok += cdelcur(&cb_, ndx) == 0;
      }
    }
    for (int ndx : indexes) {
      bool ended = false;
      walk(ndx, true, &ended);
      walk(ndx, false, &ended);
    }
    close();
  }

  void close() {
    ++st_->calls;
    if (mclose(&cb_) != 0 && cb_.openstate == 'O') imgclose(&cb_);
  }

  void set_file_size(size_t n) { file_size_ = n; }

 private:
  std::string path_;
  FuzzStats* st_;
  ControlBlock cb_;
  std::vector<char> buf_;
  size_t file_size_ = 0;
};

bool write_bytes(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

}  // namespace

void FuzzStats::add(const FuzzStats& o) {
  inputs += o.inputs;
  opens += o.opens;
  refused += o.refused;
  calls += o.calls;
  walks += o.walks;
  out_of_order += o.out_of_order;
  directions_differ += o.directions_differ;
  find_misses += o.find_misses;
  inserts_ok += o.inserts_ok;
  deletes_ok += o.deletes_ok;
  walk_bounds += o.walk_bounds;
  checks += o.checks;
  checks_sound += o.checks_sound;
  checks_found += o.checks_found;
  check_bad_result += o.check_bad_result;
  sound_but_inconsistent += o.sound_but_inconsistent;
  repairs += o.repairs;
  repairs_done += o.repairs_done;
  repair_worse += o.repair_worse;
  repaired_sound += o.repaired_sound;
  rebuilds += o.rebuilds;
  rebuilds_done += o.rebuilds_done;
  rebuild_unsound += o.rebuild_unsound;
  rebuild_inconsistent += o.rebuild_inconsistent;
}

std::string FuzzStats::summary() const {
  char buf[1024];
  std::snprintf(buf, sizeof buf,
                "%d inputs, %d calls: %d opens, %d refused; %d walks to the end, %d out of order, %d where the "
                "directions differ, %d finds missed an entry walked over; %d inserts and %d deletes done; %d walks "
                "stopped by the harness; %d checks: %d sound, %d findings, %d bad results, %d sound files read "
                "inconsistently; %d repairs: %d done, %d copies sound after, %d made worse; %d rebuilds: %d done, "
                "%d unsound, %d sound but read inconsistently",
                inputs, calls, opens, refused, walks, out_of_order, directions_differ, find_misses, inserts_ok,
                deletes_ok, walk_bounds, checks, checks_sound, checks_found, check_bad_result, sound_but_inconsistent,
                repairs, repairs_done, repaired_sound, repair_worse, rebuilds, rebuilds_done, rebuild_unsound,
                rebuild_inconsistent);
  return buf;
}

const TvxSegment* fuzz_segments() { return kSegments; }

std::vector<TvxKeyDesc> key_descs_of(const uint8_t* data, size_t size) {
  std::vector<TvxKeyDesc> kd;
  for (int ndx = 1; ndx <= TVX_MAX_USER_INDEX && kKeyTypesAt + ndx < size; ++ndx) {
    const uint8_t type = data[kKeyTypesAt + ndx];
    if (type == 0) continue;
    kd.push_back(TvxKeyDesc{static_cast<uint8_t>(ndx), type, (type & 31) == TVX_KEY_COMPOUND ? kSegments : nullptr});
  }
  kd.push_back(TvxKeyDesc{0, 0, nullptr});
  return kd;
}

namespace {

// What the walks and finds of a run disagreed on.
int disagreements(const FuzzStats& s) { return s.out_of_order + s.directions_differ + s.find_misses + s.walk_bounds; }

// Opens the file at `path`, checks it and, when it is sound, reads it
// back; the z_bcheck result, or 1 when the file does not open.
// `*inconsistent`: the file is sound but its reads disagree.
int check_and_read(const std::string& path, const std::vector<TvxKeyDesc>& kd, const std::vector<int>& indexes,
                   bool plain_too, FuzzStats* stats, bool* inconsistent) {
  *inconsistent = false;
  Run run(path, stats);
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return 1;
  run.set_file_size(static_cast<size_t>(in.tellg()));
  in.close();
  if (!run.open('E', kd, plain_too)) return 1;
  const int rc = run.check();
  if (rc == 0) {
    const int before = disagreements(*stats);
    run.read(indexes);
    *inconsistent = disagreements(*stats) != before;
  }
  run.close();
  return rc;
}

// The repair on a copy of the input: a sound input stays sound (and the
// repair finds nothing), a repaired copy that opens is checked and read
// back, and so is the rejects file.
void repair_copy(const uint8_t* data, size_t size, const std::string& path, const std::vector<TvxKeyDesc>& kd,
                 const std::vector<int>& indexes, int checked, FuzzStats* stats) {
  const std::string copy = path + ".fix", rejects = path + ".rej";
  std::remove(rejects.c_str());
  if (!write_bytes(copy, data, size)) return;
  ++stats->calls;
  ++stats->repairs;
  const int rc = z_ccheck(copy.c_str(), rejects.c_str(), kd.data(), nullptr);
  if (checked == 0 && rc == TVX_E_DAMAGE) ++stats->repair_worse;
  if (rc != 0 && rc != TVX_E_DAMAGE) return;
  ++stats->repairs_done;
  bool inconsistent = false;
  const int after = check_and_read(copy, kd, indexes, true, stats, &inconsistent);
  stats->sound_but_inconsistent += inconsistent;
  if (after == 0) ++stats->repaired_sound;
  if (checked == 0 && after != 0) ++stats->repair_worse;
  // The rejects file holds what broke the order (a broken fragment chain
  // included), so it need not be sound; it is only checked and read.
  check_and_read(rejects, kd, indexes, true, stats, &inconsistent);
}

// The rebuild of the input into a new file: when cbuild gives 0 or -30 the
// new file opens with the checks, is sound and reads back consistently.
void rebuild(const uint8_t* data, size_t size, const std::string& path, const std::vector<TvxKeyDesc>& kd,
             const std::vector<int>& indexes, FuzzStats* stats) {
  const std::string rebuilt = path + ".new";
  std::remove(rebuilt.c_str());
  if (!write_bytes(path, data, size)) return;
  ++stats->calls;
  ++stats->rebuilds;
  const int rc = cbuild(path.c_str(), rebuilt.c_str(), kd.data());
  if (rc != 0 && rc != TVX_E_NODE) return;
  ++stats->rebuilds_done;
  bool inconsistent = false;
  if (check_and_read(rebuilt, kd, indexes, false, stats, &inconsistent) != 0)
    ++stats->rebuild_unsound;
  else if (inconsistent)
    ++stats->rebuild_inconsistent;
}

}  // namespace

void fuzz_one_file(const uint8_t* data, size_t size, const std::string& path, FuzzStats* stats, bool maintain) {
  ++stats->inputs;
  const std::vector<TvxKeyDesc> kd = key_descs_of(data, size);
  std::vector<int> indexes = {1, 2, 3, 50};
  for (const TvxKeyDesc& d : kd)
    if (d.ndx && std::find(indexes.begin(), indexes.end(), d.ndx) == indexes.end()) indexes.push_back(d.ndx);
  const int seed = size > kHeaderBytes ? data[size / 2] : 0;
  int checked = 1;  // z_bcheck's result on the exclusive open, 1 when it did not open
  for (char mode : {'E', 'S'}) {
    if (!write_bytes(path, data, size)) return;
    Run run(path, stats);
    run.set_file_size(size);
    if (!run.open(mode, kd)) continue;
    const int rc = run.check();
    if (mode == 'E') checked = rc;
    const int before = disagreements(*stats);
    run.work(indexes, seed);
    if (rc == 0 && disagreements(*stats) != before) ++stats->sound_but_inconsistent;
  }
  if (!maintain) return;
  repair_copy(data, size, path, kd, indexes, checked, stats);
  rebuild(data, size, path, kd, indexes, stats);
}

}  // namespace tvx::test::rel
