// walk.cc - walking an index through the library, in key order or
// backwards, over a key range, with the order of the keys checked on the
// way.
//
// The library keeps the index's position; the walk only steps it.  Steps
// run inside read brackets of kBracketEntries entries: one bracket costs
// lock calls and a header read, so a bracket per entry would cost more
// than the step, while between brackets writers get their turn.
//
// An index is in order when every key sorts at or after the one before it.
// Some indexes are not, although each neighbour pair looks fine: a float
// key that is not a number sorts before every key on either side, and
// 32-bit keys of types 3 and 5 that lie 2^31 or more apart compare by the
// wrapped difference, so their order goes round in a circle.  Searches in
// such an index miss entries, so the walk stops with a problem instead of
// delivering a wrong order: it tests every key for NaN, against the key
// before it, and for types 3 and 5 against the first key of the walk.
#include <cstring>
#include <vector>

#include "tool.h"

namespace tvxtool {
namespace {

constexpr int kBracketEntries = 4096;
constexpr uint32_t kNoRcval = 0;

// Keys compared as the index orders them; floats as numbers, so that an
// infinity equals itself (the library's difference makes inf - inf a NaN).
// Where the order is that of the bytes (strings, counted bytes, six bytes),
// memcmp gives it at once.
int compare(IndexFile* file, int ndx, int type, const uint8_t* a, const uint8_t* b, int alen = 0, int blen = 0) {
  if (type == TVX_KEY_STRING && alen > 0 && blen > 0) {
    // The terminator takes part: a prefix sorts first, as strcmp has it.
    return std::memcmp(a, b, static_cast<size_t>(alen < blen ? alen : blen));
  }
  if (counted_type(type)) {
    const int c = std::memcmp(a + 1, b + 1, a[0] < b[0] ? a[0] : b[0]);
    return c ? c : a[0] - b[0];
  }
  if (type == TVX_KEY_BYTES6) return std::memcmp(a, b, 6);
  if (type == TVX_KEY_FLOAT) {
    float x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    return x > y ? 1 : x == y ? 0 : -1;
  }
  if (type == TVX_KEY_DOUBLE) {
    double x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    return x > y ? 1 : x == y ? 0 : -1;
  }
  return cikeycmp(file->cb(), ndx, type, a, b);
}

unsigned fold(uint8_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// The content of a string-type key: its bytes without terminator or
// length byte.
void key_content(int type, const uint8_t* key, const uint8_t** bytes, size_t* n) {
  if (type == TVX_KEY_STRING || type == TVX_KEY_ISTRING) {
    *bytes = key;
    *n = strnlen(reinterpret_cast<const char*>(key), kMaxKeySize - 1);
  } else {
    *bytes = key + 1;
    *n = key[0];
  }
}

// A string-type key made of `content`.
void make_key(int type, const std::string& content, uint8_t* key) {
  std::memset(key, 0, kMaxKeySize);
  if (type == TVX_KEY_STRING || type == TVX_KEY_ISTRING) {
    std::memcpy(key, content.data(), content.size());
  } else {
    key[0] = static_cast<uint8_t>(content.size());
    std::memcpy(key + 1, content.data(), content.size());
  }
}

// The range of one walk over the index's key order.
class RangeTest {
 public:
  RangeTest(IndexFile* file, int ndx, const KeyRange& r) : file_(file), ndx_(ndx), type_(file->keytype(ndx)), r_(r) {}

  bool before(const uint8_t* key) const {
    if (r_.has_from && compare(file_, ndx_, type_, key, r_.from) < 0) return true;
    return r_.has_prefix && !has_prefix(key) && compare(file_, ndx_, type_, key, r_.prefix) < 0;
  }
  bool after(const uint8_t* key) const {
    if (r_.has_to && compare(file_, ndx_, type_, key, r_.to) > 0) return true;
    return r_.has_prefix && !has_prefix(key) && compare(file_, ndx_, type_, key, r_.prefix) > 0;
  }

  // The key a forward walk starts from: the greater lower bound.
  const uint8_t* lower() const {
    if (r_.has_from && r_.has_prefix) return compare(file_, ndx_, type_, r_.from, r_.prefix) > 0 ? r_.from : r_.prefix;
    return r_.has_from ? r_.from : r_.has_prefix ? r_.prefix : nullptr;
  }
  // A key at or after the end of the range, where a backward walk starts;
  // null: from the index's last entry.
  const uint8_t* upper(uint8_t* buf) const {
    if (r_.has_to) return r_.to;
    if (!r_.has_prefix) return nullptr;
    // The least content after every content with the prefix: the last byte
    // that can grow, grown (for case-insensitive strings as the folded
    // order counts: after '@' comes '[', since A..Z sort as a..z).
    std::string next = r_.prefix_bytes;
    if (type_ == TVX_KEY_ISTRING)
      for (char& c : next) c = static_cast<char>(fold(static_cast<uint8_t>(c)));
    while (!next.empty() && static_cast<uint8_t>(next.back()) == 0xFF) next.pop_back();
    if (next.empty()) return nullptr;
    unsigned b = static_cast<uint8_t>(next.back()) + 1u;
    if (type_ == TVX_KEY_ISTRING && b >= 'A' && b <= 'Z') b = '[';
    next.back() = static_cast<char>(b);
    make_key(type_, next, buf);
    return buf;
  }

 private:
  bool has_prefix(const uint8_t* key) const {
    const uint8_t* bytes;
    size_t n;
    key_content(type_, key, &bytes, &n);
    const std::string& p = r_.prefix_bytes;
    if (n < p.size()) return false;
    for (size_t i = 0; i < p.size(); i++) {
      const uint8_t a = bytes[i], b = static_cast<uint8_t>(p[i]);
      if (type_ == TVX_KEY_ISTRING ? fold(a) != fold(b) : a != b) return false;
    }
    return true;
  }

  IndexFile* file_;
  int ndx_, type_;
  const KeyRange& r_;
};

// The order test of a walk: each key against the one before it in the
// index's order, types 3 and 5 also against the walk's first key, floats
// for NaN.
class OrderCheck {
 public:
  OrderCheck(IndexFile* file, int ndx, bool reverse)
      : file_(file), ndx_(ndx), type_(file->keytype(ndx)), reverse_(reverse) {}

  // The first and last keys of the index, for a walk over part of it.
  void set_ends(const uint8_t* first, const uint8_t* last) {
    std::memcpy(ends_[0], first, kMaxKeySize);
    std::memcpy(ends_[1], last, kMaxKeySize);
    has_ends_ = true;
  }

  // False (and `problem` says why) when `e` breaks the order.  A neighbour
  // (an entry just outside the range) is checked but not numbered.  With
  // `kept`, `e` stays as it is until the next call, which then compares
  // with it in place.
  bool accept(const Entry& e, bool neighbour, std::string* problem, bool kept = false) {
    if (!neighbour) number_++;
    if (keytype_float(type_) && key_is_nan(type_, e.key)) {
      *problem = describe(e, neighbour) + " is not a number: it sorts before every key, and searches in index " +
                 std::to_string(ndx_) + " miss entries";
      return false;
    }
    if (prev_ && out_of_order(prev_->key, prev_->keylen, e.key, e.keylen)) {
      *problem = describe(e, neighbour) + " is out of order after key " +
                 render_key(type_, prev_->key, prev_->keylen, Style::kText) + ": searches in index " +
                 std::to_string(ndx_) + " miss entries";
      return false;
    }
    if (keytype_wrapped(type_)) {
      // Against the walk's first key in the walk's direction, and against
      // the ends of the whole index when the walk covers only part of it.
      const uint8_t* against = nullptr;
      if (has_first_ && out_of_order(first_, e.key)) against = first_;
      if (has_ends_ && compare(file_, ndx_, type_, ends_[0], e.key) > 0) against = ends_[0];
      if (has_ends_ && compare(file_, ndx_, type_, e.key, ends_[1]) > 0) against = ends_[1];
      if (against) {
        *problem = describe(e, neighbour) + " is out of order against " +
                   (against == ends_[1] ? "the last key " : "the first key ") +
                   render_key(type_, against, 4, Style::kText) + ": keys of type " + std::to_string(type_) +
                   " that lie 2^31 or more apart break the order, and searches in index " + std::to_string(ndx_) +
                   " miss entries";
        return false;
      }
    }
    if (kept) {
      prev_ = &e;
    } else {
      saved_ = e;
      prev_ = &saved_;
    }
    if (!neighbour && !has_first_) {
      std::memcpy(first_, e.key, kMaxKeySize);
      has_first_ = true;
    }
    return true;
  }

 private:
  // `earlier` came first in the walk; in the index's order it must not
  // sort after `later` (forward) or before it (backward).
  bool out_of_order(const uint8_t* earlier, const uint8_t* later) const { return out_of_order(earlier, 0, later, 0); }
  bool out_of_order(const uint8_t* earlier, int earlier_len, const uint8_t* later, int later_len) const {
    return reverse_ ? compare(file_, ndx_, type_, later, earlier, later_len, earlier_len) > 0
                    : compare(file_, ndx_, type_, earlier, later, earlier_len, later_len) > 0;
  }
  std::string describe(const Entry& e, bool neighbour) const {
    return std::string(neighbour ? "the entry next to the range" : "entry " + std::to_string(number_)) + " (key " +
           render_key(type_, e.key, e.keylen, Style::kText) + ", rcval " + std::to_string(e.rcval) + ")";
  }

  IndexFile* file_;
  int ndx_, type_;
  bool reverse_;
  uint64_t number_ = 0;
  const Entry* prev_ = nullptr;  // the entry before, in the walk
  Entry saved_;                  // a copy of it when it was not kept
  uint8_t first_[kMaxKeySize] = {};
  bool has_first_ = false;
  uint8_t ends_[2][kMaxKeySize] = {};
  bool has_ends_ = false;
};

// One walk: the library calls with the walk's buffer, and the bracket
// count.
class Walker {
 public:
  Walker(IndexFile* file, int ndx, bool reverse, bool with_data)
      : file_(file), cb_(file->cb()), ndx_(ndx), reverse_(reverse), buf_(with_data ? kMaxDataSize : 0) {}

  uint8_t* data() { return buf_.empty() ? nullptr : buf_.data(); }
  int size() const { return static_cast<int>(buf_.size()); }
  void entry(Entry* e) { current_entry(file_, ndx_, data(), e, buf_.size()); }

  int first() { return cfirst(cb_, ndx_, data(), size()); }
  int last() { return clast(cb_, ndx_, data(), size()); }
  int next() { return cnext(cb_, ndx_, data(), size()); }
  int prev() { return cprev(cb_, ndx_, data(), size()); }
  int step() { return reverse_ ? prev() : next(); }
  // The first entry at or after `key` with record value 0; -1: none.
  int find(const uint8_t* key) {
    uint8_t sought[kMaxKeySize];
    std::memcpy(sought, key, kMaxKeySize);  // the find works on the key in place
    const int rc = cfind(cb_, ndx_, sought, kNoRcval, data(), size());
    return rc > 0 ? 0 : rc;
  }

  // A shared opener's position counts as stale until a step has found its
  // entry again by key (that is how steps follow other processes' changes).
  // Settled at once on the entry in hand, every later step goes entry by
  // entry, and a key that cannot be found again shows the index broken.
  // (An infinite key never equals itself; its first step re-finds it.)
  int settle(std::string* problem) {
    if (file_->exclusive()) return 0;
    uint8_t key[kMaxKeySize] = {};
    getcurkey(cb_, ndx_, key);
    if (file_->reversed()) key_byteswap(file_->keytype(ndx_), key);
    if (cikeycmp(cb_, ndx_, cb_->keytypes[ndx_], key, key) != 0) return 0;
    const uint32_t rcval = cb_->rcval;
    const int rc = cgetcur(cb_, ndx_, data(), size());
    if (rc != TVX_E_NOCURRENT) return rc;
    *problem = "the entry with key " + render_key(file_->keytype(ndx_), key, cikeylen(cb_, ndx_, key), Style::kText) +
               " and rcval " + std::to_string(rcval) + " cannot be found by its key: searches in index " +
               std::to_string(ndx_) + " miss entries";
    return 0;
  }

  // The walk's read brackets: one open from begin() to end(), renewed by
  // pace() after every kBracketEntries entries.
  int begin() {
    const int rc = strtread(cb_);
    reading_ = rc == 0;
    return rc;
  }
  int pace() {
    if (++in_bracket_ < kBracketEntries) return 0;
    in_bracket_ = 0;
    reading_ = false;
    const int rc = endread(cb_);
    return rc ? rc : begin();
  }
  int end() {
    if (!reading_) return 0;
    reading_ = false;
    return endread(cb_);
  }

 private:
  IndexFile* file_;
  ControlBlock* cb_;
  int ndx_;
  bool reverse_;
  std::vector<uint8_t> buf_;
  int in_bracket_ = 0;
  bool reading_ = false;
};

// A walk over part of an index of type 3 or 5 also tests its keys against
// the first and last keys of the whole index (a full walk tests every key
// against its first), which shows a circle of wrapped comparisons in most
// cases; and a float index is tested for a NaN at either end.
int check_ends(Walker* w, IndexFile* file, int ndx, OrderCheck* check, std::string* problem) {
  const int type = file->keytype(ndx);
  if (!keytype_wrapped(type) && !keytype_float(type)) return 0;
  Entry first, last;
  int rc = w->first();
  if (rc == TVX_E_FAIL) return 0;
  if (rc != 0) return rc;
  w->entry(&first);
  if ((rc = w->last()) != 0) return rc;
  w->entry(&last);
  const Entry* ends[] = {&first, &last};
  for (const Entry* e : ends) {
    if (key_is_nan(type, e->key)) {
      *problem = std::string(e == &first ? "the first" : "the last") + " key of index " + std::to_string(ndx) +
                 " is not a number: it sorts before every key, and searches in the index miss entries";
      return 0;
    }
  }
  check->set_ends(first.key, last.key);
  if (keytype_wrapped(type) && compare(file, ndx, type, first.key, last.key) > 0) {
    *problem = "the first key of index " + std::to_string(ndx) + " (" + std::to_string(key_int32(first.key)) +
               ") sorts after its last key (" + std::to_string(key_int32(last.key)) + "): keys of type " +
               std::to_string(type) + " that lie 2^31 or more apart break the order, and searches in the index " +
               "miss entries";
  }
  return 0;
}

// Positions the walk on its first candidate entry: 0, -1 (none) or a
// failure.  Entries just outside the range that the positioning passes
// over go to the order check as neighbours.
int start(Walker* w, const RangeTest& range, bool reverse, OrderCheck* check, std::string* problem) {
  Entry e;
  uint8_t buf[kMaxKeySize];
  if (!reverse) {
    const uint8_t* lower = range.lower();
    if (!lower) return w->first();
    int rc = w->find(lower);
    if (rc == TVX_E_FAIL) rc = w->last();  // entries of the lower key may sort before record value 0
    if (rc != 0) return rc;
    if ((rc = w->settle(problem)) != 0 || !problem->empty()) return rc;
    // Back over entries of the range that sort before (key, 0): record
    // values compare by wrapped difference too.
    for (;;) {
      rc = w->prev();
      if (rc == TVX_E_FAIL) return w->first();
      if (rc != 0) return rc;
      w->entry(&e);
      if (range.before(e.key)) {
        if (!check->accept(e, true, problem)) return 0;
        return w->next();
      }
    }
  }
  const uint8_t* upper = range.upper(buf);
  if (!upper) return w->last();
  int rc = w->find(upper);
  if (rc == TVX_E_FAIL) return w->last();
  if (rc != 0) return rc;
  if ((rc = w->settle(problem)) != 0 || !problem->empty()) return rc;
  // Forward over entries that still belong to the range (more record
  // values of the last key), then one step back.
  for (;;) {
    w->entry(&e);
    if (range.after(e.key)) {
      if (!check->accept(e, true, problem)) return 0;
      break;
    }
    rc = w->next();
    if (rc == TVX_E_FAIL) break;
    if (rc != 0) return rc;
  }
  return w->prev();
}

}  // namespace

bool range_options(const Args& args, int type, KeyRange* range, std::string* problem) {
  struct Option {
    const char* name;
    bool* has;
    uint8_t* key;
  } options[] = {{"from", &range->has_from, range->from}, {"to", &range->has_to, range->to}};
  for (const Option& o : options) {
    if (!args.has(o.name)) continue;
    if (parse_key(type, args.value(o.name), o.key, problem) == 0) {
      *problem = "--" + std::string(o.name) + ": " + *problem;
      return false;
    }
    *o.has = true;
  }
  if (args.has("prefix")) {
    if (!keytype_string(type)) {
      *problem = std::string("--prefix needs string keys; index keys are ") + keytype_name(type);
      return false;
    }
    if (parse_key(type, args.value("prefix"), range->prefix, problem) == 0) {
      *problem = "--prefix: " + *problem;
      return false;
    }
    const uint8_t* bytes;
    size_t n;
    key_content(type, range->prefix, &bytes, &n);
    range->prefix_bytes.assign(reinterpret_cast<const char*>(bytes), n);
    range->has_prefix = true;
  }
  return true;
}

WalkResult walk_index(IndexFile* file, int ndx, const KeyRange& range, bool reverse, bool with_data,
                      const Visitor& visit) {
  WalkResult r;
  Walker w(file, ndx, reverse, with_data);
  RangeTest test(file, ndx, range);
  OrderCheck check(file, ndx, reverse);
  const int type = file->keytype(ndx);
  r.code = w.begin();
  if (r.code != 0) return r;
  int rc = range.empty() ? 0 : check_ends(&w, file, ndx, &check, &r.problem);
  if (rc == 0 && r.problem.empty()) rc = start(&w, test, reverse, &check, &r.problem);
  if (rc == 0 && r.problem.empty()) rc = w.settle(&r.problem);
  Entry slots[2];  // the entry in hand and the one before it, in turn
  int turn = 0;
  while (rc == 0 && r.problem.empty()) {
    Entry& e = slots[turn ^= 1];
    w.entry(&e);
    if (keytype_float(type) && key_is_nan(type, e.key)) {
      check.accept(e, false, &r.problem);  // (no range test can place it)
      break;
    }
    if (!range.empty() && (reverse ? test.before(e.key) : test.after(e.key))) {
      check.accept(e, true, &r.problem);
      break;
    }
    if (range.empty() || !(reverse ? test.after(e.key) : test.before(e.key))) {
      if (!check.accept(e, false, &r.problem, true)) break;
      r.entries++;
      if (!visit(e)) {
        r.stopped = true;
        break;
      }
    }
    if ((rc = w.pace()) != 0) break;
    rc = w.step();
  }
  if (rc != 0 && rc != TVX_E_FAIL) r.code = rc;
  const int end = w.end();
  if (r.code == 0) r.code = end;
  return r;
}

WalkResult walk_key(IndexFile* file, int ndx, const uint8_t* key, const uint32_t* rcval, bool with_data,
                    const Visitor& visit) {
  KeyRange range;
  std::memcpy(range.from, key, kMaxKeySize);
  std::memcpy(range.to, key, kMaxKeySize);
  range.has_from = range.has_to = true;
  return walk_index(file, ndx, range, false, with_data,
                    [&](const Entry& e) { return rcval && e.rcval != *rcval ? true : visit(e); });
}

bool index_missing(IndexFile* file, int ndx) {
  if (file->keytype(ndx) != 0) return false;
  const int rc = cfirst(file->cb(), ndx, nullptr, 0);
  const std::string where = file->name() + ": index " + std::to_string(ndx);
  if (rc == TVX_E_FAIL) {
    report_text(where, "holds no entries and has no key type of its own: nothing was stored in it");
    return true;
  }
  if (rc < 0) {
    report(where, rc);
    return true;
  }
  return false;
}

int report_walk(const std::string& where, const WalkResult& r) {
  if (r.code != 0) return report(where, r.code);
  if (!r.problem.empty()) return report_text(where, r.problem);
  return kExitOk;
}

}  // namespace tvxtool
