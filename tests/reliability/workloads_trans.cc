// workloads_trans.cc - the workloads of the sweeps with a backup image
// attached: a mixed run of adds, deletes and replaces with a flush in the
// middle ("image"), and transactions in mode 3 and in mode 1 with a
// mirror ("trans3", "trans1"): one that ends, one rolled back, one left
// open at the close (the recovery rolls it back).
//
// The image lies beside the run's file (image_path), and the mirror is a
// copy of the file made when the run starts (mirror_path); their storage
// calls go through the same storage as the file's, so the sweeps fail
// them too.  The check afterwards runs the documented recovery: imagerest
// when the marker is set, transroll when a log is left.
#include <cstring>
#include <set>

#include "reliability/workload.h"

namespace tvx::test::rel {
namespace {

// The image (and mirror) blocks of a run, attached to the session's
// block; given up after the session's block, which names them.
class Attached {
 public:
  Attached(Session& s, bool mirror) : s_(s) {
    std::memset(&image_, 0, sizeof image_);
    std::memset(&mirror_, 0, sizeof mirror_);
    const std::string img = image_path(s.path());
    ControlBlock made;
    std::memset(&made, 0, sizeof made);
    if (s.call("ccreate image", [&](ControlBlock*) { return ccreate(&made, img.c_str()); }, {}) == 0)
      s.call("mclose image", [&](ControlBlock*) { return mclose(&made); }, {});
    if (made.openstate == 'O') imgclose(&made);
    if (s.call("_bopen image", [&](ControlBlock*) { return _bopen(&image_, img.c_str(), 'E', TVX_ACCESS_READWRITE); },
               {}) == 0)
      attached_ = s.call("imageback", [&](ControlBlock* cb) { return imageback(cb, &image_); }, {}) == 0;
    if (mirror)
      s.call("_bopen mirror", [&](ControlBlock*) {
        return _bopen(&mirror_, mirror_path(s.path()).c_str(), 'E', TVX_ACCESS_READWRITE);
      }, {});
  }
  ~Attached() {
    s_.abandon();
    // The image is closed as images are, without writing its header: an
    // mclose would raise the header's update counter past the records'
    // stamps, and imagerest would then take none of them.
    if (image_.openstate == 'O') imgclose(&image_);
    if (mirror_.openstate == 'O' && mclose(&mirror_) != 0) imgclose(&mirror_);
  }
  bool attached() const { return attached_; }
  ControlBlock* mirror() { return mirror_.openstate == 'O' ? &mirror_ : nullptr; }

 private:
  Session& s_;
  ControlBlock image_, mirror_;
  bool attached_ = false;
};

// The transactions of a run and what the file may hold after them.  A
// transaction's changes are acknowledged call by call, but they stay only
// once it has ended; one rolled back or left open at the close (the
// recovery rolls it back) leaves what was there before it.  Where a call
// of a transaction failed, the transaction may still be running and take
// in every later change: from then on each entry may also show what it
// held before that transaction.
class Transactions {
 public:
  explicit Transactions(Session& s) : s_(s) {}
  void begin(int mode, ControlBlock* mirror) {
    before_ = s_.model();
    ok_ = s_.call("transbeg", [&](ControlBlock* cb) { return transbeg(cb, mode, mirror); }, {}) == 0;
    if (!ok_) doubt();
  }
  // A change inside the transaction; its result noted.
  void step(int rc) {
    if (rc != 0) ok_ = false;
  }
  void end(int mode) {
    if (s_.call("transend", [&](ControlBlock* cb) { return transend(cb, mode); }, {}) != 0 || !ok_) doubt();
  }
  void roll_back() {
    if (s_.call("transroll", [](ControlBlock* cb) { return transroll(cb, nullptr, 0, nullptr); }, {}) != 0 || !ok_) {
      doubt();
      return;
    }
    std::map<EntryId, Possible> m = before_;
    for (auto& [id, p] : m) p.disk = p.now;
    s_.set_model(m);
  }
  // After the close: a transaction still open is rolled back by the
  // recovery.
  void leave_open() {
    if (!ok_) {
      doubt();
      return;
    }
    std::map<EntryId, Possible> m = s_.model();
    for (auto& [id, p] : m) p.disk = disk_in(before_, id);
    s_.set_model(m);
  }
  // At the end: what a transaction in doubt may have taken in.
  void settle() {
    if (!in_doubt_) return;
    std::map<EntryId, Possible> m = s_.model();
    for (auto& [id, p] : m)
      for (const State& st : disk_in(doubt_from_, id)) p.disk.insert(st);
    s_.set_model(m);
  }

 private:
  static std::set<State> disk_in(const std::map<EntryId, Possible>& model, const EntryId& id) {
    auto it = model.find(id);
    return it == model.end() ? std::set<State>{std::nullopt} : it->second.disk;
  }
  void doubt() {
    if (in_doubt_) return;
    in_doubt_ = true;
    doubt_from_ = before_;
  }

  Session& s_;
  std::map<EntryId, Possible> before_, doubt_from_;
  bool ok_ = false, in_doubt_ = false;
};

void run_image(Session& s) {
  if (s.open() != 0) return;
  Attached a(s, false);
  if (!a.attached()) return;
  for (int k = 24; k < 30; ++k) s.add(1, long_key(k), static_cast<uint32_t>(k), data_of(k, 6));
  for (int k : {2, 5, 9, 13}) s.remove(1, long_key(k), static_cast<uint32_t>(k));
  s.flush();
  for (int k : {0, 20}) s.save(1, long_key(k), static_cast<uint32_t>(k), data_of(300 + k, 10));
  s.save(2, int_key(10), 1, data_of(78, 900));
  s.find_and_delete(1, long_key(1), 1);
  s.close();
}

void run_transactions(Session& s, int mode) {
  if (mode == 1) copy_file_bytes(s.path(), mirror_path(s.path()));
  if (s.open() != 0) return;
  Attached a(s, mode == 1);
  if (!a.attached()) return;
  Transactions t(s);
  // Ends.
  t.begin(mode, a.mirror());
  for (int k = 24; k < 28; ++k) t.step(s.add(1, long_key(k), static_cast<uint32_t>(k), data_of(k, 6)));
  for (int k : {2, 5}) t.step(s.remove(1, long_key(k), static_cast<uint32_t>(k)));
  t.step(s.save(2, int_key(10), 1, data_of(78, 700)));
  t.end(1);
  // Rolled back.
  t.begin(mode, a.mirror());
  for (int k : {28, 29}) t.step(s.add(1, long_key(k), static_cast<uint32_t>(k), data_of(k, 8)));
  t.step(s.remove(1, long_key(9), 9));
  t.step(s.save(1, long_key(0), 0, data_of(400, 12)));
  t.roll_back();
  // Still open at the close.
  t.begin(mode, a.mirror());
  t.step(s.add(1, long_key(30), 30, data_of(30, 6)));
  t.step(s.remove(1, long_key(13), 13));
  s.close();  // counts everything acknowledged as written ...
  t.leave_open();  // ... but the recovery rolls the open transaction back
  t.settle();
}

void run_trans3(Session& s) { run_transactions(s, 3); }
void run_trans1(Session& s) { run_transactions(s, 1); }

}  // namespace

TVX_REGISTER_WORKLOAD_WITH(image, false, prepare_half, run_image, true, false, 2);
TVX_REGISTER_WORKLOAD_WITH(trans3, true, prepare_half, run_trans3, true, true, 4);
TVX_REGISTER_WORKLOAD_WITH(trans1, true, prepare_half, run_trans1, true, true, 8);

}  // namespace tvx::test::rel
