// workloads_records.cc - the data-file workload of the sweeps: records
// added, rewritten (with a keyed field changed and without) and deleted,
// each call with the entries it changes: the record in index 49, its key
// entries in index 1 (name, duplicates) and 2 (number, unique), and the
// freed id in index 48.
#include <cstring>
#include <string>
#include <vector>

#include "datafile/field_list.h"
#include "datafile/packed_record.h"
#include "reliability/workload.h"

namespace tvx::test::rel {
namespace {

struct Person {
  char name[40];
  int32_t number;
  char notes[120];
};

class Records {
 public:
  explicit Records(Session& s) : s_(s) {
    const TvxField list[] = {{'S', TVX_KEY_STRING, 'D', sizeof p_.name, 1, p_.name},
                             {'L', TVX_KEY_LONG, 'U', 4, 2, &p_.number},
                             {'S', 'N', 'N', sizeof p_.notes, 0, p_.notes},
                             {'E', 0, 0, 0, 0, nullptr}};
    std::memcpy(fields_, list, sizeof list);
  }
  // The block of an open session gets the record buffer (bopen has none).
  void attach() {
    s_.cb()->recbuf = recbuf_;
    s_.cb()->recbufsize = sizeof recbuf_;
  }
  void set(int i) {
    std::memset(&p_, 0, sizeof p_);
    std::snprintf(p_.name, sizeof p_.name, "name%02d", i % 5);  // duplicates
    p_.number = 1000 + i;
    std::snprintf(p_.notes, sizeof p_.notes, "%s", std::string(static_cast<size_t>(10 + 9 * i), 'a' + i % 26).c_str());
  }
  std::string packed() {
    FieldList list;
    list.open(fields_);
    uint8_t rec[sizeof recbuf_];
    const int n = pack_record(s_.cb(), list, rec, sizeof rec);
    return std::string(reinterpret_cast<char*>(rec), static_cast<size_t>(n > 0 ? n : 0));
  }
  std::vector<std::pair<EntryId, State>> record(uint32_t id, bool present) {
    const State key_state = present ? State(std::string()) : State();
    return {{EntryId{49, std::string(1, '\0'), id}, present ? State(packed()) : State()},
            {EntryId{1, std::string(p_.name) + '\0', id}, key_state},
            {EntryId{2, int_key(p_.number), id}, key_state}};
  }

  // An add that fails gives its id back to index 48 while `reuseids` is
  // set, an entry no model of a single call can name: the adds and
  // updates run without it, the deletes with it.
  void add(int i) {
    set(i);
    s_.cb()->reuseids = 0;
    const uint32_t id = s_.cb()->nextrec;
    s_.call("dadd", [&](ControlBlock* cb) { return dadd(cb, fields_); }, record(id, true));
  }
  // Record `id` (made by set(from)) becomes set(to).
  void update(uint32_t id, int from, int to) {
    set(from);
    std::vector<std::pair<EntryId, State>> changes = record(id, false);
    set(to);
    for (auto& c : record(id, true)) changes.push_back(c);
    // An entry named twice (a key that did not change) keeps its state.
    std::vector<std::pair<EntryId, State>> merged;
    for (auto& c : changes) {
      bool later = false;
      for (auto& d : changes)
        if (&d > &c && d.first == c.first) later = true;
      if (!later) merged.push_back(c);
    }
    s_.cb()->curid = static_cast<int32_t>(id);
    s_.cb()->reuseids = 0;
    s_.call("dupdate", [&](ControlBlock* cb) { return dupdate(cb, fields_); }, merged);
  }
  void remove(uint32_t id, int made_by) {
    set(made_by);
    std::vector<std::pair<EntryId, State>> changes = record(id, false);
    changes.push_back({EntryId{48, std::string(1, '\0'), id}, State(std::string())});
    s_.cb()->curid = static_cast<int32_t>(id);
    s_.cb()->reuseids = 1;
    s_.call("ddelete", [&](ControlBlock* cb) { return ddelete(cb, fields_); }, changes);
  }

 private:
  Session& s_;
  Person p_;
  TvxField fields_[4];
  uint8_t recbuf_[1024];
};

void prepare_records(Session& s) {
  s.create();
  Records r(s);
  r.attach();
  for (int i = 1; i <= 6; i++) r.add(i);  // ids 1..6
  s.close();
}

void run_records(Session& s) {
  if (s.open() != 0) return;
  Records r(s);
  r.attach();
  r.add(7);
  r.update(2, 2, 12);  // name and number change
  r.update(4, 4, 9);   // name04 -> name04: only the number and notes change
  r.remove(5, 5);
  r.remove(1, 1);
  s.close();
}

}  // namespace

TVX_REGISTER_WORKLOAD(records, false, prepare_records, run_records);

}  // namespace tvx::test::rel
