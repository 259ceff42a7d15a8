// The B-tree engine against an in-memory model: a long, seeded random mix
// of adds (cdupadd, cunqadd, csave), changes (cchange, cchgcur), deletes
// (cdelete, cfind + cdelcur), finds, walks in both directions and data of
// 0 to about 3000 bytes (up to dozens of fragments), on five indexes of
// different key types sharing tree 0.  The run grows the tree several
// levels deep, churns it, shrinks it, empties it and fills it again; after
// every phase each index is read through whole in both directions and
// compared with the model, the file is closed, checked on disk by the tree
// verifier (whose record dump must match the model too) and reopened.
//
// Every combination of byte order (host, reversed), node cache size (0, 3,
// 100 buffers) and rebalancing (off, on) is its own test case.  Phases
// alternate between the exclusive open's write policy and the lazy policy 0.
//
// A failure names the seed, the phase and the operation number and shows
// the operations just before it.  TVX_BTREE_MODEL_SCALE scales the number
// of operations (default 1; less under Wine and AddressSanitizer).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "btree/btree_model.h"
#include "btree/tree_verifier.h"
#include "support/process.h"
#include "tarvex.h"

namespace {

using namespace tvx::test::model;

// Runs random operations on a tree file and on an ordered in-memory model side by side, and stops
// at the first difference. BtreeModel sets the node cache size and builds one ModelRun per Combo,
// which creates the file and then goes through kPhases in order, carrying file and model from one
// phase to the next. An operation predicts its result from the model, calls the engine, compares,
// and only then changes the model. The engine's position in cb_ is part of what is compared, so
// the order of calls matters. Each phase ends with full walks, a close, a check of the file on
// disk and a reopen. All choices come from one seeded generator.
double scale() {
  // atof gives 0 for text that is no number; the run then still makes its minimum of 50 operations
  // a phase and 40 pool keys.
  if (const char* e = std::getenv("TVX_BTREE_MODEL_SCALE")) return std::atof(e);
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__)
  return 0.35;
#else
  return 1.0;
#endif
}

// The three settings take effect at different places: order in bcreate, buffers in the fixture's
// SetUp, and rebal in the control block after every create and open.
struct Combo {
  int order;  // bcreate byte-order argument
  int buffers;
  int rebal;
};

// googletest accepts only letters, digits and underscores in these names, and they must be unique:
// {TVX_ORDER_HOST, 3, 1} becomes Host_Buffers3_Rebal1.
std::string combo_name(const testing::TestParamInfo<Combo>& i) {
  return std::string(i.param.order == TVX_ORDER_HOST ? "Host" : "Reversed") + "_Buffers" +
         std::to_string(i.param.buffers) + "_Rebal" + std::to_string(i.param.rebal);
}

// Relative weights of the operations in a phase.
struct Mix {
  // one_op copies these into an array whose positions are the operation numbers, so a new field
  // needs its place there and in the switch as well.
  int dupadd, unqadd, save, change, del, delcur, chgcur, find, walk, ends;
};
// The name also goes into failure texts and into the name of a kept file.
struct Phase {
  const char* name;
  int ops;  // before scaling; 0 = delete everything
  Mix mix;
  size_t min_height;  // tree 0 height the phase must reach (at full scale)
};

// The weights of each mixed phase add up to 100, so they read as percentages. The order counts
// twice: each phase starts from the records the last one left, and the position in the array
// decides the write policy in reopen_and_verify. The all-zero mix of drain must never reach
// one_op, where pick(0) would divide by zero.
const Phase kPhases[] = {
    {"grow", 5500, {30, 10, 12, 4, 4, 4, 3, 20, 10, 3}, 3},
    {"churn", 4500, {12, 5, 8, 6, 16, 14, 5, 20, 10, 4}, 0},
    {"shrink", 4000, {3, 1, 2, 3, 35, 30, 2, 14, 8, 2}, 0},
    {"drain", 0, {}, 0},
    {"refill", 2500, {30, 10, 10, 4, 6, 5, 3, 20, 10, 2}, 0},
};

// Holds the engine's control block and the model that must agree with it. After a method has
// returned false the two may be out of step, so the run has to end there.
class ModelRun {
 public:
  // The 4096 bytes exceed the longest data pick_data makes (3000), so data are cut short only
  // where buffer_size asks for it.
  ModelRun(const Combo& c, std::string path, uint32_t seed)
      : combo_(c), path_(std::move(path)), seed_(seed), rng_(seed), buf_(4096) {
    // The destructor reads openstate even if create never ran or failed, so the block must start
    // out zeroed.
    std::memset(&cb_, 0, sizeof cb_);
  }
  ~ModelRun() {
    if (cb_.openstate == 'O') mclose(&cb_);
  }

  const std::string& failure() const { return failure_; }
  std::string stats() const { return stats_.str(); }

  bool create() {
    // Needs no file, but draws from rng_: moving it would change every later choice of a seed.
    make_pools();
    const int rc = bcreate(&cb_, path_.c_str(), 'E', combo_.order, key_descs());
    if (rc != 0) return fail("bcreate gave " + std::to_string(rc));
    cb_.rebal = static_cast<uint32_t>(combo_.rebal);
    return true;
  }

  bool run_phase(size_t p) {
    const Phase& ph = kPhases[p];
    phase_ = ph.name;
    if (ph.ops == 0) {
      if (!drain()) return false;
    } else {
      // At scale 0.5 the 5500 operations of grow become 2750; very small scales stop at 50.
      const int ops = std::max(50, static_cast<int>(ph.ops * scale()));
      for (op_ = 0; op_ < ops; ++op_)
        if (!one_op(ph.mix)) return false;
    }
    // From here on -1 in the trace marks steps that belong to no single operation.
    op_ = -1;
    if (!check_all()) return false;
    if (!reopen_and_verify(p)) return false;
    return true;
  }

 private:
  // ---- failures ----
  // With TVX_BTREE_KEEP set to a folder, a file that fails on disk is copied
  // there for a closer look.
  void keep_file() const {
    // Called after mclose and before the reopen, so the copy shows the file exactly as the
    // verifier read it.
    const char* folder = std::getenv("TVX_BTREE_KEEP");
    if (!folder) return;
    std::ifstream in(path_, std::ios::binary);
    std::ofstream out(std::string(folder) + "/model-" + std::to_string(seed_) + "-" + phase_ + ".idx",
                      std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
  }

  // Always returns false, so a check can end with return fail(...). The trace is written out at
  // this moment, with the failing operation last because the operations note themselves before
  // they call the engine.
  bool fail(const std::string& what) {
    std::ostringstream s;
    s << "seed " << seed_ << ", phase " << phase_ << ", op " << op_ << ": " << what << "\nlast operations:\n";
    for (const std::string& t : trace_) s << "  " << t << "\n";
    failure_ = s.str();
    return false;
  }
  void note(const std::string& t) {
    trace_.push_back("#" + std::to_string(op_) + " " + t);
    // Keeps the last 24 notes, which bounds the failure text however long the run is.
    if (trace_.size() > 24) trace_.pop_front();
  }
  static std::string show(int ndx, const std::string& key, uint32_t rcval) {
    return "ndx " + std::to_string(ndx) + " key " + hex(key) + " rcval " + std::to_string(rcval);
  }

  // ---- random choices ----
  int pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  // pick(100) gives 0 to 99, so chance(0) is never true and chance(100) always is.
  bool chance(int percent) { return pick(100) < percent; }

  std::string random_key(int ndx) {
    switch (type_of(ndx)) {
      case TVX_KEY_STRING: {
        const int r = pick(100);
        // 45 of 100 keys get 2 to 21 characters, 45 get 100 to 189 and 10 get 21 to 99. The long
        // ones leave room for few entries in a node, which makes the tree deeper with fewer
        // records.
        const int len = r < 45 ? 2 + pick(20) : (r < 90 ? 100 + pick(90) : 21 + pick(79));
        static const char kChars[] = "abcdefgh\x01\x7f\x80\xfe";
        std::string s;
        // The - 1 leaves out the literal's closing NUL, which would end a string key early. The
        // bytes 0x80 and 0xFE sort differently when characters are compared as signed.
        for (int i = 0; i < len; ++i) s += kChars[pick(sizeof kChars - 1)];
        return str_key(s);
      }
      case TVX_KEY_ISTRING: {
        const int len = 1 + pick(18);
        // In ASCII the underscore lies between the upper and the lower case letters, so folding to
        // upper case and folding to lower case order these keys differently; @ and [ are the
        // direct neighbours of A and Z.
        static const char kChars[] = "aAbBcCzZ_@[";
        std::string s;
        for (int i = 0; i < len; ++i) s += kChars[pick(sizeof kChars - 1)];
        return str_key(s);
      }
      case TVX_KEY_LONG:
        // Gives -2^30 to 2^30 - 1, so both signs occur and the subtraction cannot overflow.
        return int_key(static_cast<int32_t>(rng_() % (1u << 31)) - (1 << 30));
      case TVX_KEY_DOUBLE: {
        // Very large, very small, subnormal and zero values, drawn for about one key in twenty.
        static const double kOdd[] = {1e300, -1e300, 1e-300, -2.5e-310, 3.141592653589793, 0.0};
        if (chance(5)) return double_key(kOdd[pick(6)]);
        // Quarters from -250000 to 250000 are exact in binary, so no rounding blurs which keys are
        // equal.
        return double_key((pick(2000001) - 1000000) * 0.25);
      }
      case TVX_KEY_COUNTED: {
        const int len = pick(41);
        // Unlike the string keys these may hold zero bytes and may be empty. The array has no
        // closing NUL, so pick(5) covers all of it.
        static const char kBytes[] = {0, 1, 'a', 'b', static_cast<char>(0xFF)};
        std::string s;
        for (int i = 0; i < len; ++i) s += kBytes[pick(5)];
        return counted_key(s);
      }
    }
    return {};
  }

  void make_pools() {
    // At scale 1 this is 1240 keys an index and 2480 for index 1, which pick_index also favours.
    const size_t n = static_cast<size_t>(1200 * scale()) + 40;
    for (const IndexDef& d : kIndexes) {
      std::vector<std::string>& pool = pools_[d.ndx];
      // Nothing removes repeats, so short keys may stand in a pool more than once and are then
      // picked more often.
      for (size_t i = 0; i < (d.ndx == 1 ? n * 2 : n); ++i) pool.push_back(random_key(d.ndx));
    }
  }

  int pick_index() {
    // Index 1 gets 36 of 100 operations and each of the others 16.
    const int r = pick(100);
    return r < 36 ? 1 : r < 52 ? 2 : r < 68 ? 3 : r < 84 ? 4 : 5;
  }
  std::string pick_key(int ndx) {
    // Coming back to pool keys is what makes stores, finds and deletes meet existing records; the
    // rest are fresh keys, mostly absent.
    if (chance(85)) return pools_[ndx][pick(static_cast<int>(pools_[ndx].size()))];
    return random_key(ndx);
  }
  // Values 0 to 3 give one key several records, which cunqadd and the find result 1 depend on. The
  // others stay below 2^30, so op_find can add 1 without a wrap.
  uint32_t pick_rcval() { return chance(75) ? static_cast<uint32_t>(pick(4)) : rng_() % (1u << 30); }
  std::string pick_data(int ndx, const std::string& key) {
    // The data bytes one fragment holds beside this key: 240 for a 4-byte key. The last branch
    // below then gives 239 to 241, 479 to 481 or 719 to 721 bytes, one below, at and one above a
    // full last fragment.
    const int frag = 244 - static_cast<int>(key.size());
    const int r = pick(100);
    int len;
    if (r < 25)
      len = pick(21);
    else if (r < 65)
      len = 21 + pick(280);
    else if (r < 86)
      len = 301 + pick(900);
    else if (r < 95)
      len = 1201 + pick(1800);
    else
      len = std::max(0, frag * (1 + pick(3)) + pick(3) - 1);  // at and around fragment boundaries
    (void)ndx;
    return make_data(rng_(), static_cast<size_t>(len));
  }
  // An existing record of the index near a random pool key, or end().
  Index::iterator pick_existing(int ndx) {
    Index& ix = model_.at(ndx);
    if (ix.empty()) return ix.end();
    // Record value 0 sorts first, so the search lands on the first record of the pool key or, if
    // it has none, on the next key's.
    auto it = ix.lower_bound(Id{pools_[ndx][pick(static_cast<int>(pools_[ndx].size()))], 0});
    // Behind the last key the last record serves; the index is not empty here, so std::prev is
    // valid.
    if (it == ix.end()) it = std::prev(it);
    return it;
  }

  // ---- model lookups ----
  // The find result the model predicts for (key, rcval), and the record
  // the engine must then stand on.
  int predict_find(int ndx, const std::string& key, uint32_t rcval, Index::iterator* at) {
    // The map is ordered by key and then record value, so the first record not below the sought
    // one is where the engine must stand. With records (k, 3) and (m, 0), finding (k, 3) gives 0,
    // (k, 1) gives 1 on (k, 3), (k, 4) gives 2 on (m, 0), and anything above (m, 0) gives -1.
    Index& ix = model_.at(ndx);
    auto it = ix.lower_bound(Id{key, rcval});
    *at = it;
    if (it == ix.end()) return -1;
    // Uses the type's own comparison, because case-insensitive keys can be equal with different
    // bytes.
    const int c = compare_key(type_of(ndx), it->first.key, key);
    if (c == 0 && it->first.rcval == rcval) return 0;
    return c == 0 ? 1 : 2;
  }
  bool key_exists(int ndx, const std::string& key) {
    Index& ix = model_.at(ndx);
    // 0 is the lowest record value, so any record of the key is found, whatever its own value.
    auto it = ix.lower_bound(Id{key, 0});
    return it != ix.end() && compare_key(type_of(ndx), it->first.key, key) == 0;
  }

  // ---- checks of the engine's current entry ----
  // After a call that gave 0 with the data buffer of size `size`, the
  // engine must report record `it`.
  bool expect_entry(int ndx, Index::iterator it, int size, const char* what) {
    const Current c = current(&cb_, ndx, buf_);
    const Value& v = it->second;
    // Once a record was stored under two spellings the model does not say which one the file
    // keeps, so only equality under the key type is asked for.
    const bool key_ok = v.spelling_open ? compare_key(type_of(ndx), c.key, v.key) == 0 : c.key == v.key;
    if (!key_ok) return fail(std::string(what) + ": key " + hex(c.key) + ", expected " + hex(v.key));
    if (c.rcval != it->first.rcval)
      return fail(std::string(what) + ": rcval " + std::to_string(c.rcval) + ", expected " +
                  std::to_string(it->first.rcval) + " (key " + hex(v.key) + ")");
    if (fgetrcval(&cb_, ndx) != it->first.rcval) return fail(std::string(what) + ": fgetrcval differs from rcval");
    // Bit 7 marks the last fragment, so both 0 and 128 mean the first one; a 1 would mean the
    // position slid into the record.
    if ((fgetdbyte(&cb_, ndx) & 127) != 0)
      return fail(std::string(what) + ": position on fragment " + std::to_string(fgetdbyte(&cb_, ndx) & 127));
    if (cb_.keyptr != cb_.curentry) return fail(std::string(what) + ": keyptr does not point at curentry");
    // curentry holds the key in the order keyorder names (the end of the
    // call's access brings it back to host order).
    const std::string entry_key = swap_key(type_of(ndx), c.key, cb_.keyorder != 1 && cb_.byteorder[0] != 1);
    if (std::memcmp(cb_.curentry, entry_key.data(), entry_key.size()) != 0)
      return fail(std::string(what) + ": curentry does not start with the key (keyorder " +
                  std::to_string(cb_.keyorder) + ")");
    const size_t full = v.data.size();
    if (c.retlen != full)
      return fail(std::string(what) + ": retlen " + std::to_string(c.retlen) + ", expected " +
                  std::to_string(full) + " (" + show(ndx, v.key, it->first.rcval) + ")");
    // A short buffer is no error here: 700 bytes read into 10 must give retlen 700, datalen 10 and
    // the first 10 bytes.
    const size_t placed = std::min(full, static_cast<size_t>(size));
    if (c.datalen != static_cast<int32_t>(placed))
      return fail(std::string(what) + ": datalen " + std::to_string(c.datalen) + ", expected " +
                  std::to_string(placed));
    if (c.data != v.data.substr(0, placed))
      return fail(std::string(what) + ": data differ (" + show(ndx, v.key, it->first.rcval) + ", " +
                  std::to_string(full) + " bytes)");
    return true;
  }
  // Expected result rc_want (0 with record `it`, or -1).
  bool expect_step(int ndx, int rc, int rc_want, Index::iterator it, int size, const char* what) {
    // The iterator is read only when 0 is expected, so callers may pass end() along with -1.
    if (rc != rc_want)
      return fail(std::string(what) + " gave " + std::to_string(rc) + ", expected " + std::to_string(rc_want) +
                  (rc_want == 0 ? " on " + show(ndx, it->second.key, it->first.rcval) : std::string()));
    return rc != 0 || expect_entry(ndx, it, size, what);
  }

  int buffer_size(const Index::iterator& it, const Index& ix) {
    // Gives a size from 1 to one less than the data. The test for more than 1 byte keeps pick from
    // being called with 0.
    if (it != ix.end() && it->second.data.size() > 1 && chance(8))
      return 1 + pick(static_cast<int>(it->second.data.size()) - 1);
    return static_cast<int>(buf_.size());
  }

  // ---- operations ----
  bool one_op(const Mix& m) {
    // The order must match the cases below, and the first four also the names in op_store.
    const int weights[] = {m.dupadd, m.unqadd, m.save, m.change, m.del, m.delcur, m.chgcur, m.find, m.walk, m.ends};
    int total = 0;
    for (int w : weights) total += w;
    // Walks along the weights until the draw falls inside one: in grow a 45 becomes 15 after
    // cdupadd and 5 after cunqadd, which is below 12 and so picks csave.
    int r = pick(total), kind = 0;
    while (r >= weights[kind]) r -= weights[kind++];
    const int ndx = pick_index();
    switch (kind) {
      case 0:
      case 1:
      case 2:
      case 3:
        return op_store(kind, ndx);
      case 4:
        return op_delete(ndx);
      case 5:
        return op_delcur(ndx);
      case 6:
        return op_chgcur(ndx);
      case 7:
        return op_find(ndx);
      case 8:
        return op_walk(ndx);
      default:
        return op_ends(ndx);
    }
  }

  // cdupadd, cunqadd, csave, cchange.
  bool op_store(int kind, int ndx) {
    static const char* kNames[] = {"cdupadd", "cunqadd", "csave", "cchange"};
    Index& ix = model_.at(ndx);
    std::string key = pick_key(ndx);
    uint32_t rcval = pick_rcval();
    // A random key with a random record value rarely exists, so without this nearly all changes
    // would only be refused.
    if (kind == 3 && chance(70)) {  // mostly change existing records
      auto it = pick_existing(ndx);
      if (it != ix.end()) {
        key = it->second.key;
        rcval = it->first.rcval;
      }
    }
    const std::string data = pick_data(ndx, key);
    // Looked up before the engine is called, because the expected result depends on the state
    // before the store.
    auto it = ix.find(Id{key, rcval});
    const bool exists = it != ix.end();
    int want;
    switch (kind) {
      case 0:
        want = exists ? -1 : 0;
        break;
      case 1:
        // cunqadd is refused by the key alone, whatever record value it has; cdupadd above only by
        // the same pair of key and value.
        want = key_exists(ndx, key) ? -1 : 0;
        break;
      case 2:
        want = 0;
        break;
      default:
        want = exists ? 0 : -1;
        break;
    }
    note(std::string(kNames[kind]) + " " + show(ndx, key, rcval) + " len " + std::to_string(data.size()));
    KeyBuf k(key);
    cb_.keyorder = 1;  // cdupadd takes the key in the order keyorder names
    int rc;
    switch (kind) {
      case 0:
        rc = cdupadd(&cb_, ndx, k.p(), rcval, data.data(), static_cast<int>(data.size()));
        break;
      case 1:
        rc = cunqadd(&cb_, ndx, k.p(), rcval, data.data(), static_cast<int>(data.size()));
        break;
      case 2:
        rc = csave(&cb_, ndx, k.p(), rcval, data.data(), static_cast<int>(data.size()));
        break;
      default:
        rc = cchange(&cb_, ndx, k.p(), rcval, data.data(), static_cast<int>(data.size()));
        break;
    }
    if (rc != want)
      return fail(std::string(kNames[kind]) + " gave " + std::to_string(rc) + ", expected " + std::to_string(want) +
                  " (" + show(ndx, key, rcval) + (exists ? ", record exists" : "") + ")");
    // An expected refusal changes nothing, so the model stays as it is.
    if (rc != 0) return true;
    if (exists) {
      // Equal keys with different bytes, such as Ab replaced under aB, leave the stored spelling
      // undecided. The mark stays until the record is deleted.
      if (it->second.key != key) it->second.spelling_open = true;
      it->second.key = key;
      it->second.data = data;
    } else {
      it = ix.emplace(Id{key, rcval}, Value{key, false, data}).first;
    }
    // The position designates the stored record (its first fragment).
    if (chance(25)) {
      // Done only now and then, so that many stores are followed directly by the next operation,
      // with the position just as the store left it.
      const int n = cgetcur(&cb_, ndx, buf_.data(), static_cast<int>(buf_.size()));
      if (!expect_step(ndx, n, 0, it, static_cast<int>(buf_.size()), "cgetcur after the store")) return false;
    }
    if (chance(15)) return neighbours(ndx, it, "after the store");
    return true;
  }

  // cnext or cprev from the position on record `it` gives its neighbour.
  bool neighbours(int ndx, Index::iterator it, const char* when) {
    // The engine must already stand on the record of it; the step moves the position, so nothing
    // after this may count on the old one.
    Index& ix = model_.at(ndx);
    const int size = static_cast<int>(buf_.size());
    if (chance(50)) {
      auto next = std::next(it);
      const int rc = cnext(&cb_, ndx, buf_.data(), size);
      return expect_step(ndx, rc, next == ix.end() ? -1 : 0, next, size, (std::string("cnext ") + when).c_str());
    }
    const int rc = cprev(&cb_, ndx, buf_.data(), size);
    // Nothing lies before the first record, and std::prev of begin() would be invalid.
    if (it == ix.begin()) return expect_step(ndx, rc, -1, it, size, (std::string("cprev ") + when).c_str());
    return expect_step(ndx, rc, 0, std::prev(it), size, (std::string("cprev ") + when).c_str());
  }

  bool op_delete(int ndx) {
    Index& ix = model_.at(ndx);
    std::string key = pick_key(ndx);
    uint32_t rcval = pick_rcval();
    // Three quarters aim at an existing record; the rest mostly test that a missing one gives -1
    // and removes nothing.
    if (chance(75)) {
      auto e = pick_existing(ndx);
      if (e != ix.end()) {
        key = e->second.key;
        rcval = e->first.rcval;
      }
    }
    auto it = ix.find(Id{key, rcval});
    const int want = it != ix.end() ? 0 : -1;
    note("cdelete " + show(ndx, key, rcval));
    KeyBuf k(key);
    const int rc = cdelete(&cb_, ndx, k.p(), rcval);
    if (rc != want)
      return fail("cdelete gave " + std::to_string(rc) + ", expected " + std::to_string(want) + " (" +
                  show(ndx, key, rcval) + ")");
    if (rc == 0) ix.erase(it);
    return true;
  }

  // cfind of an existing record, cdelcur, then its neighbours.
  bool op_delcur(int ndx) {
    Index& ix = model_.at(ndx);
    auto it = pick_existing(ndx);
    if (it == ix.end()) return true;
    const std::string key = it->second.key;
    const uint32_t rcval = it->first.rcval;
    note("cfind + cdelcur " + show(ndx, key, rcval));
    KeyBuf k(key);
    const int size = static_cast<int>(buf_.size());
    int rc = cfind(&cb_, ndx, k.p(), rcval, buf_.data(), size);
    if (!expect_step(ndx, rc, 0, it, size, "cfind before cdelcur")) return false;
    rc = cdelcur(&cb_, ndx);
    if (rc != 0) return fail("cdelcur gave " + std::to_string(rc) + " (" + show(ndx, key, rcval) + ")");
    // The position now lies in the gap between std::prev(next) and next, so a step either way must
    // give one of these without skipping it.
    auto next = ix.erase(it);
    // The second call must fail and also leave the gap where it is, since the steps below expect
    // the same neighbours.
    if (chance(10)) {
      rc = cdelcur(&cb_, ndx);
      if (rc != -1) return fail("second cdelcur gave " + std::to_string(rc) + ", expected -1");
    }
    if (chance(50)) {
      rc = cnext(&cb_, ndx, buf_.data(), size);
      return expect_step(ndx, rc, next == ix.end() ? -1 : 0, next, size, "cnext after cdelcur");
    }
    rc = cprev(&cb_, ndx, buf_.data(), size);
    // With next at the beginning the deleted record was the first, or the only one.
    if (next == ix.begin()) return expect_step(ndx, rc, -1, next, size, "cprev after cdelcur");
    return expect_step(ndx, rc, 0, std::prev(next), size, "cprev after cdelcur");
  }

  bool op_chgcur(int ndx) {
    Index& ix = model_.at(ndx);
    auto it = pick_existing(ndx);
    if (it == ix.end()) return true;
    const std::string data = pick_data(ndx, it->second.key);
    note("cfind + cchgcur " + show(ndx, it->second.key, it->first.rcval) + " len " + std::to_string(data.size()));
    KeyBuf k(it->second.key);
    const int size = static_cast<int>(buf_.size());
    int rc = cfind(&cb_, ndx, k.p(), it->first.rcval, buf_.data(), size);
    if (!expect_step(ndx, rc, 0, it, size, "cfind before cchgcur")) return false;
    rc = cchgcur(&cb_, ndx, data.data(), static_cast<int>(data.size()));
    if (rc != 0) return fail("cchgcur gave " + std::to_string(rc));
    // Changed before cgetcur is checked, because expect_entry compares with the model; key and
    // record value stay the same.
    it->second.data = data;
    rc = cgetcur(&cb_, ndx, buf_.data(), size);
    if (!expect_step(ndx, rc, 0, it, size, "cgetcur after cchgcur")) return false;
    return chance(30) ? neighbours(ndx, it, "after cchgcur") : true;
  }

  bool op_find(int ndx) {
    Index& ix = model_.at(ndx);
    std::string key = pick_key(ndx);
    uint32_t rcval = pick_rcval();
    if (chance(40)) {
      auto e = pick_existing(ndx);
      if (e != ix.end()) {
        key = e->second.key;
        rcval = e->first.rcval;
        // Finding one above an existing value 3 gives 0 if (key, 4) exists, 1 if the key has only
        // a higher value, and otherwise 2 or -1.
        if (chance(15)) rcval += 1;                // the key exists, maybe not with this rcval
        if (chance(15) && rcval > 0) rcval -= 1;
      }
    }
    Index::iterator at;
    const int want = predict_find(ndx, key, rcval, &at);
    // at may be end(); buffer_size checks for that before it reads the record.
    const int size = buffer_size(at, ix);
    note("cfind " + show(ndx, key, rcval) + " size " + std::to_string(size));
    KeyBuf k(key);
    const int rc = cfind(&cb_, ndx, k.p(), rcval, buf_.data(), size);
    if (rc != want)
      return fail("cfind gave " + std::to_string(rc) + ", expected " + std::to_string(want) + " (" +
                  show(ndx, key, rcval) + ")");
    if (rc == -1) {
      // A find behind the last record must also clear the results, so that no caller takes the
      // previous entry for the found one.
      if (cb_.rcval != 0 || cb_.retlen != 0) return fail("cfind gave -1 but left a current entry");
      return true;
    }
    return expect_entry(ndx, at, size, "cfind");
  }

  // From a found record, up to 30 steps either way, past both ends.
  bool op_walk(int ndx) {
    Index& ix = model_.at(ndx);
    auto it = pick_existing(ndx);
    if (it == ix.end()) return true;
    note("walk from " + show(ndx, it->second.key, it->first.rcval));
    KeyBuf k(it->second.key);
    const int size = static_cast<int>(buf_.size());
    int rc = cfind(&cb_, ndx, k.p(), it->first.rcval, buf_.data(), size);
    if (!expect_step(ndx, rc, 0, it, size, "cfind before the walk")) return false;
    // pos: a record, ix.end() past the end, or `before` (ahead of the first).
    bool before = false;
    // The model follows three kinds of place: a record, behind the last and ahead of the first.
    // The index is not empty, so stepping back in from either end always meets a record.
    const int steps = 1 + pick(30);
    const bool forward_bias = chance(50);
    for (int s = 0; s < steps; ++s) {
      // Three steps in four go one way, so a walk gets far enough to cross leaves and reach the
      // ends, yet still turns round on the way.
      const bool fwd = chance(forward_bias ? 75 : 25);
      if (fwd) {
        rc = cnext(&cb_, ndx, buf_.data(), size);
        // From ahead of the first, cnext gives the first record; from behind the last it keeps
        // giving -1 and the place stays.
        if (before) {
          before = false;
          it = ix.begin();
        } else if (it != ix.end()) {
          ++it;
        }
        if (!expect_step(ndx, rc, it == ix.end() ? -1 : 0, it, size, "cnext in a walk")) return false;
      } else {
        rc = cprev(&cb_, ndx, buf_.data(), size);
        // Repeated cprev calls ahead of the first record keep giving -1 and must not wander
        // further, so a single cnext comes back to it.
        if (before || it == ix.begin()) {
          before = true;
          if (!expect_step(ndx, rc, -1, it, size, "cprev in a walk")) return false;
        } else {
          // From end() this gives the last record, which is what cprev must return after a walk
          // ran off the end.
          --it;
          if (!expect_step(ndx, rc, 0, it, size, "cprev in a walk")) return false;
        }
      }
    }
    return true;
  }

  // cfirst / clast.
  bool op_ends(int ndx) {
    Index& ix = model_.at(ndx);
    const int size = static_cast<int>(buf_.size());
    if (chance(50)) {
      note("cfirst ndx " + std::to_string(ndx));
      const int rc = cfirst(&cb_, ndx, buf_.data(), size);
      return expect_step(ndx, rc, ix.empty() ? -1 : 0, ix.begin(), size, "cfirst");
    }
    note("clast ndx " + std::to_string(ndx));
    const int rc = clast(&cb_, ndx, buf_.data(), size);
    // std::prev on the end of an empty map is invalid, so an empty index passes end(), which
    // expect_step does not read.
    return expect_step(ndx, rc, ix.empty() ? -1 : 0, ix.empty() ? ix.end() : std::prev(ix.end()), size, "clast");
  }

  // Deletes every record, by cfirst/clast + cdelcur and by cdelete.
  bool drain() {
    const int size = static_cast<int>(buf_.size());
    op_ = 0;
    // One index is emptied completely while the later ones still fill the same tree, so its end
    // checks run beside foreign entries.
    for (const IndexDef& d : kIndexes) {
      Index& ix = model_.at(d.ndx);
      while (!ix.empty()) {
        ++op_;
        // 0 takes the first record, 1 the last and 2 any one by key, so leaves empty from both
        // sides and from the middle.
        const int how = pick(3);
        Index::iterator it;
        if (how == 2) {
          // The loop runs only while records are left, so this cannot be end().
          it = pick_existing(d.ndx);
          note("cdelete " + show(d.ndx, it->second.key, it->first.rcval));
          KeyBuf k(it->second.key);
          const int rc = cdelete(&cb_, d.ndx, k.p(), it->first.rcval);
          if (rc != 0) return fail("cdelete gave " + std::to_string(rc));
        } else {
          it = how == 0 ? ix.begin() : std::prev(ix.end());
          note(std::string(how == 0 ? "cfirst" : "clast") + " + cdelcur ndx " + std::to_string(d.ndx));
          const int rc = how == 0 ? cfirst(&cb_, d.ndx, buf_.data(), size) : clast(&cb_, d.ndx, buf_.data(), size);
          if (!expect_step(d.ndx, rc, 0, it, size, how == 0 ? "cfirst" : "clast")) return false;
          const int del = cdelcur(&cb_, d.ndx);
          if (del != 0) return fail("cdelcur gave " + std::to_string(del));
        }
        ix.erase(it);
      }
      note("cfirst on the emptied ndx " + std::to_string(d.ndx));
      if (cfirst(&cb_, d.ndx, buf_.data(), size) != -1) return fail("cfirst on an emptied index did not give -1");
      if (clast(&cb_, d.ndx, buf_.data(), size) != -1) return fail("clast on an emptied index did not give -1");
    }
    return true;
  }

  // ---- whole-content checks ----
  bool check_all() {
    const int size = static_cast<int>(buf_.size());
    for (const IndexDef& d : kIndexes) {
      Index& ix = model_.at(d.ndx);
      note("forward walk of ndx " + std::to_string(d.ndx));
      int rc = cfirst(&cb_, d.ndx, buf_.data(), size);
      // Each result is judged at the top of the next turn. The one left over must be -1, so an
      // entry too many in the file shows as well as one too few; for an empty index that is the
      // result of cfirst itself.
      for (auto it = ix.begin(); it != ix.end(); ++it) {
        if (!expect_step(d.ndx, rc, 0, it, size, "forward walk")) return false;
        rc = cnext(&cb_, d.ndx, buf_.data(), size);
      }
      if (rc != -1) return fail("forward walk of ndx " + std::to_string(d.ndx) + " did not end with -1");
      note("backward walk of ndx " + std::to_string(d.ndx));
      rc = clast(&cb_, d.ndx, buf_.data(), size);
      for (auto it = ix.rbegin(); it != ix.rend(); ++it) {
        // The base of a reverse iterator points one behind its record, so std::prev gives the
        // record itself.
        if (!expect_step(d.ndx, rc, 0, std::prev(it.base()), size, "backward walk")) return false;
        rc = cprev(&cb_, d.ndx, buf_.data(), size);
      }
      if (rc != -1) return fail("backward walk of ndx " + std::to_string(d.ndx) + " did not end with -1");
    }
    return true;
  }

  bool reopen_and_verify(size_t p) {
    // Read before the close, to compare the block's copy with what reached the disk.
    const uint32_t rootlevel_height = cb_.height0;
    note("mclose");
    int rc = mclose(&cb_);
    if (rc != 0) return fail("mclose gave " + std::to_string(rc));
    tvx::test::VerifyOptions opt;
    // Only a rebalancing delete frees nodes, so without it a free node on disk is an error.
    opt.allow_free_nodes = combo_.rebal != 0;
    const tvx::test::VerifyResult v = tvx::test::verify_index_file(path_, opt);
    if (!v.ok()) {
      keep_file();
      return fail("the file on disk is not a valid tree:\n" + v.summary());
    }
    std::string disk;
    // Case-insensitive keys are folded, so the spelling the file kept does not count as a
    // difference.
    for (const tvx::test::StoredRecord& r : v.records)
      disk += dump_line(r.ndx, r.rcval, type_of(r.ndx) == TVX_KEY_ISTRING ? fold(r.key) : r.key, r.data);
    // Compares two whole texts, so the order of the records counts along with their content.
    if (disk != dump_model(model_, true)) return fail("the records on disk differ from the model");
    size_t records = 0;
    for (const auto& [n, ix] : model_.indexes) records += ix.size();
    stats_ << phase_ << ": height " << v.height0 << ", " << records << " records, " << v.leaves << " leaves, "
           << v.tree_nodes << " tree nodes, " << v.free_nodes << " free; ";
    if (v.height0 != rootlevel_height) return fail("height on disk differs from the block's header copy");
    const Phase& ph = kPhases[p];
    // Fewer operations build a lower tree, so the height is demanded only at full scale; 0 demands
    // nothing.
    if (ph.min_height && scale() >= 1.0 && v.height0 < ph.min_height)
      return fail("the tree reached only height " + std::to_string(v.height0));
    // Without rebalancing emptied leaves stay in the tree, so only the other runs must shrink to a
    // single node.
    if (ph.ops == 0 && combo_.rebal && (v.height0 != 1 || v.tree_nodes != 1))
      return fail("an emptied tree with rebalancing is not one empty root leaf (height " +
                  std::to_string(v.height0) + ", " + std::to_string(v.tree_nodes) + " nodes)");
    note("bopen");
    rc = bopen(&cb_, path_.c_str(), 'E', TVX_ACCESS_READWRITE, key_descs());
    if (rc != 0) return fail("bopen gave " + std::to_string(rc));
    // Set again after each open, as create does after bcreate, so that all phases delete in the
    // same way.
    cb_.rebal = static_cast<uint32_t>(combo_.rebal);
    // After grow (0) and shrink (2) the lazy policy is set, so churn and drain run under it, while
    // shrink and refill run under the policy bopen gives.
    if (p % 2 == 0) {
      rc = csetfile(&cb_, TVX_POLICY_LAZY);
      if (rc != 0) return fail("csetfile gave " + std::to_string(rc));
    }
    return true;
  }

  Combo combo_;
  std::string path_;
  uint32_t seed_;
  // The only source of choices: one draw more or less in any method changes everything that
  // follows it for the same seed.
  std::mt19937 rng_;
  std::vector<char> buf_;
  ControlBlock cb_;
  Model model_;
  std::map<int, std::vector<std::string>> pools_;
  std::deque<std::string> trace_;
  std::string failure_;
  // Failures before the first phase are reported under this name.
  std::string phase_ = "create";
  int op_ = -1;
  std::ostringstream stats_;
};

class BtreeModel : public testing::TestWithParam<Combo> {
 protected:
  void SetUp() override { ASSERT_EQ(cibufnum(GetParam().buffers), 0); }
  // The cache size is set without a control block and outlives the test, so it is put back to 100
  // for those that follow.
  void TearDown() override { cibufnum(100); }
};

TEST_P(BtreeModel, MatchesTheModelThroughEveryPhase) {
  const Combo c = GetParam();
  // Within one byte order the six settings get different seeds: the buffers add 0, 30 or 1000 and
  // rebal adds 0 or 1.
  const uint32_t seed = 20240611u + static_cast<uint32_t>(c.order * 100 + c.buffers * 10 + c.rebal);
  tvx::test::TempDir dir;
  // Declared after dir and so destroyed before it: the file is closed before its folder goes.
  ModelRun run(c, dir.file("model.idx"), seed);
  ASSERT_TRUE(run.create()) << run.failure();
  // The first failing phase ends the test, since later ones would start from a model that no
  // longer matches the file.
  for (size_t p = 0; p < sizeof kPhases / sizeof kPhases[0]; ++p)
    ASSERT_TRUE(run.run_phase(p)) << run.failure() << "\nso far: " << run.stats();
  RecordProperty("phases", run.stats());
  std::printf("[ model    ] %s\n", run.stats().c_str());
}

// Two byte orders, three cache sizes and two rebalancing settings make the twelve cases.
INSTANTIATE_TEST_SUITE_P(Combinations, BtreeModel,
                         testing::ValuesIn(std::vector<Combo>{
                             {TVX_ORDER_HOST, 0, 0}, {TVX_ORDER_HOST, 0, 1}, {TVX_ORDER_HOST, 3, 0},
                             {TVX_ORDER_HOST, 3, 1}, {TVX_ORDER_HOST, 100, 0}, {TVX_ORDER_HOST, 100, 1},
                             {TVX_ORDER_REVERSED, 0, 0}, {TVX_ORDER_REVERSED, 0, 1},
                             {TVX_ORDER_REVERSED, 3, 0}, {TVX_ORDER_REVERSED, 3, 1},
                             {TVX_ORDER_REVERSED, 100, 0}, {TVX_ORDER_REVERSED, 100, 1}}),
                         combo_name);

}  // namespace
