// demo.cc - TARVEX by example: a contact list kept as records of a data
// file.
//
// This is the program behind `make demo` and the tutorial of the README.
// Each contact is a record of four fields, described by a field list: the
// library packs the fields into one record (an entry of index 49 whose
// record value is the record id) and keeps each keyed field in an index
// of the same file:
//
//   field 0  name   "Meyer, Anna"    index 1, key type 1 (case-insensitive)
//   field 1  city   "Hamburg"        index 2, key type 0 (string)
//   field 2  phone  "+49 211 123456" not indexed
//   field 3  notes  free text        not indexed
//
// It fills a new file with 100,000 generated people, finds them by name
// and by record id, lists a range of names forwards and backwards, moves
// people to another city (a keyed field: the library moves their city
// entries), deletes some, closes the file, opens it again and checks every
// record, and prints what it did and how long it took.  Last, it runs the
// `tarvex` tool on the file: `tarvex info` and `tarvex records`.
//
// Every call returns 0 on success and a negative code on failure (finds
// also 2 or 3: see tarvex.h); tarvex_messages.h puts a code into words.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "demo_platform.h"  // run_tool(): starts the tarvex tool beside us
#include "tarvex.h"
#include "tarvex_messages.h"

namespace {

constexpr int kByName = 1;
constexpr int kByCity = 2;
constexpr int kPeople = 100000;

// The file's indexes: number, key type, segment table (compound keys only).
const TvxKeyDesc kIndexes[] = {
    {kByName, TVX_KEY_ISTRING, nullptr},
    {kByCity, TVX_KEY_STRING, nullptr},
    {0, 0, nullptr},  // ends the list
};

struct Person {
  std::string name;  // "Last, First": sorts by surname
  std::string city;
  std::string phone;
  std::string notes;
  bool gone = false;
};

// The variables the field list points at: dadd and dupdate pack them into
// a record, cidread fills them from one.
struct Contact {
  char name[40];
  char city[30];
  char phone[24];
  char notes[200];
};

// The field list: type, key type ('N' = not indexed), duplicates ('D'
// several records may share the key), length (of a string: with its NUL),
// index, variable.  It ends with type 'E'.  The same list (the same types,
// key types, duplicates and indexes) must be used for every record: each
// record keeps its list's hash, and reading with another list gives -20.
void field_list(Contact* c, TvxField* list) {
  const TvxField fields[] = {
      {'S', TVX_KEY_ISTRING, 'D', sizeof c->name, kByName, c->name},
      {'S', TVX_KEY_STRING, 'D', sizeof c->city, kByCity, c->city},
      {'S', 'N', 'N', sizeof c->phone, 0, c->phone},
      {'S', 'N', 'N', sizeof c->notes, 0, c->notes},
      {'E', 0, 0, 0, 0, nullptr},
  };
  std::memcpy(list, fields, sizeof fields);
}
// The same list as `tarvex records` takes it: type and length, key type,
// duplicates, index.
const char kFieldSpec[] = "S40:1:D:1,S30:0:D:2,S24,S200";

void to_contact(const Person& p, Contact* c) {
  std::snprintf(c->name, sizeof c->name, "%s", p.name.c_str());
  std::snprintf(c->city, sizeof c->city, "%s", p.city.c_str());
  std::snprintf(c->phone, sizeof c->phone, "%s", p.phone.c_str());
  std::snprintf(c->notes, sizeof c->notes, "%s", p.notes.c_str());
}
bool same(const Person& p, const Contact& c) {
  return p.name == c.name && p.city == c.city && p.phone == c.phone && p.notes == c.notes;
}

// Stops the demo when a call failed.
void check(int rc, const char* what) {
  if (rc >= 0) return;
  std::printf("%s failed: %s (%d)\n", what, tvx_message(rc), rc);
  std::exit(1);
}

// Keys go to the library in a buffer of ours, which a call may rewrite in
// place (into the file's byte order), so every call gets a fresh one.
struct Key {
  char bytes[256];
  explicit Key(const std::string& text) { std::snprintf(bytes, sizeof bytes, "%s", text.c_str()); }
};

class Stopwatch {
 public:
  double ms() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// The same 100,000 people on every run; people[id] gets record id `id`.
std::vector<Person> make_people() {
  const char* first[] = {"Anna", "Ben", "Clara", "David", "Emma", "Felix", "Greta", "Hannah", "Ida", "Jonas",
                         "Karl", "Lena", "Max", "Nora", "Oskar", "Paula", "Quentin", "Rosa", "Simon", "Tina",
                         "Ulrich", "Vera", "Walter", "Xenia", "Yusuf", "Zoe"};
  const char* last[] = {"Bauer", "Becker", "Braun", "Fischer", "Frank", "Hahn", "Hartmann", "Hoffmann",
                        "Jung", "Keller", "Klein", "Koch", "Krause", "Lange", "Lehmann", "Maier",
                        "Martin", "Meyer", "Mueller", "Neumann", "Richter", "Roth", "Schmidt", "Schneider",
                        "Schulz", "Schwarz", "Wagner", "Weber", "Werner", "Wolf", "Zimmermann"};
  const char* cities[] = {"Aachen", "Berlin", "Bonn", "Bremen", "Dresden", "Essen", "Hamburg", "Hannover",
                          "Kiel", "Koeln", "Leipzig", "Mainz", "Muenchen", "Rostock", "Stuttgart", "Ulm"};
  uint32_t seed = 2024;
  auto pick = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  std::vector<Person> people(kPeople + 1);
  for (int id = 1; id <= kPeople; id++) {
    Person& p = people[id];
    const std::string f = first[pick(std::size(first))], l = last[pick(std::size(last))];
    p.name = l + ", " + f;
    p.city = cities[pick(std::size(cities))];
    p.phone = "+49 " + std::to_string(100 + pick(900)) + " " + std::to_string(100000 + pick(900000));
    if (pick(4) == 0) p.notes = "met at the " + std::string(cities[pick(std::size(cities))]) + " fair";
  }
  return people;
}

// Compares two names as index 1 orders them: <0, 0 (equal), >0.
int compare_names(ControlBlock* cb, const std::string& a, const std::string& b) {
  return cikeycmp(cb, kByName, TVX_KEY_ISTRING, Key(a).bytes, Key(b).bytes);
}

}  // namespace

int main() {
  const char* path = "demo-contacts.tvx";  // in the current folder
  std::vector<Person> people = make_people();
  Contact c;            // the record's variables
  TvxField fields[5];   // the field list over them
  field_list(&c, fields);
  char recbuf[1024];    // holds one packed record while a call works

  // 1. A new data file with two indexes, filled with everyone.  Exclusive
  //    mode with write policy 0 keeps changed nodes in the node cache
  //    until the file is closed: the fast way to load a file.
  ControlBlock cb;  // filled by the library; must not move while the file is open
  check(cipspsize(sizeof cb), "cipspsize");
  check(cibufnum(4000), "cibufnum");  // a node cache of 4000 x 2 KB
  // Start afresh: a file of an earlier run goes, anything else stays (and
  // dbcreate refuses to overwrite it).
  if (_bopen(&cb, path, TVX_MODE_EXCLUSIVE, TVX_ACCESS_READ) == 0 && mclose(&cb) == 0) ciunlink(path);
  check(dbcreate(&cb, path, recbuf, sizeof recbuf, TVX_MODE_EXCLUSIVE, TVX_ORDER_HOST, kIndexes), "dbcreate");
  check(csetfile(&cb, TVX_POLICY_LAZY), "csetfile");
  Stopwatch load;
  for (int id = 1; id <= kPeople; id++) {
    to_contact(people[id], &c);
    check(dadd(&cb, fields), "dadd");  // the new record's id is in cb.curid: 1, 2, 3 ...
    if (cb.curid != id) {
      std::printf("person %d got record id %d\n", id, cb.curid);
      return 1;
    }
  }
  check(dgetcnt(&cb), "dgetcnt");
  std::printf("added %u people as records (and %d key entries) to %s in %.0f ms\n", cb.rcval, 2 * kPeople, path,
              load.ms());

  // 2. Find by name.  cidfind makes the first record with the key current
  //    (cb.curid); cidread reads it into the variables; dseq steps through
  //    the index.  Index 1 ignores case: "meyer, anna" finds "Meyer, Anna".
  int found = 0;
  int rc = cidfind(&cb, kByName, Key("meyer, anna").bytes, TVX_KEY_ISTRING, 1);
  for (; rc == 0; rc = dseq(&cb, kByName, 1)) {
    check(cidread(&cb, fields), "cidread");
    if (compare_names(&cb, c.name, "meyer, anna") != 0) break;
    if (found++ < 3) std::printf("  #%-6d %-16s %-10s %s\n", cb.curid, c.name, c.city, c.phone);
  }
  std::printf("found %d people named \"meyer, anna\"\n", found);

  Stopwatch lookups;
  for (int id = 7; id <= kPeople; id += 10) {  // 10,000 records read by id
    cb.curid = id;
    check(cidread(&cb, fields), "cidread");
    if (!same(people[id], c)) {
      std::printf("record %d: not as stored\n", id);
      return 1;
    }
  }
  for (int id = 9; id <= kPeople; id += 10) {  // and 10,000 found by name
    check(cidfind(&cb, kByName, Key(people[id].name).bytes, TVX_KEY_ISTRING, 1), "cidfind");
    check(cidread(&cb, fields), "cidread");
    if (people[id].name != c.name) {
      std::printf("name %s: not found\n", people[id].name.c_str());
      return 1;
    }
  }
  std::printf("read 10000 records by id and found 10000 by name in %.0f ms\n", lookups.ms());

  // 3. A range: the surnames from "Koch" up to (not including) "Krause",
  //    forwards from the first name at or after "Koch" (mode 3), then
  //    backwards from the last name before "Krause" (mode 4).
  Stopwatch range;
  int forwards = 0, backwards = 0;
  for (rc = cidfind(&cb, kByName, Key("Koch").bytes, TVX_KEY_ISTRING, 3); rc >= 0; rc = dseq(&cb, kByName, 1)) {
    check(cidread(&cb, fields), "cidread");
    if (compare_names(&cb, c.name, "Krause") >= 0) break;
    if (forwards++ < 2) std::printf("  forwards:  %s #%d\n", c.name, cb.curid);
  }
  for (rc = cidfind(&cb, kByName, Key("Krause").bytes, TVX_KEY_ISTRING, 4); rc >= 0; rc = dseq(&cb, kByName, 2)) {
    check(cidread(&cb, fields), "cidread");
    if (compare_names(&cb, c.name, "Koch") < 0) break;
    if (backwards++ < 2) std::printf("  backwards: %s #%d\n", c.name, cb.curid);
  }
  std::printf("listed the %d people from Koch to Krause forwards and %d backwards in %.0f ms\n", forwards,
              backwards, range.ms());

  // 4. Change: 1,000 people move to Springfield and get a new phone.  The
  //    city is a keyed field: dupdate moves its entry in index 2; the name
  //    did not change, so index 1 is not touched.
  Stopwatch moves;
  for (int id = 3; id <= kPeople; id += 100) {
    Person& p = people[id];
    cb.curid = id;  // the record to change is the current one
    check(cidread(&cb, fields), "cidread");
    p.city = "Springfield";
    p.phone = "+1 555 " + std::to_string(1000 + id % 9000);
    to_contact(p, &c);
    check(dupdate(&cb, fields), "dupdate");
  }
  std::printf("moved 1000 people to Springfield in %.0f ms\n", moves.ms());

  // 5. Delete: 500 people leave; their records and key entries go, and
  //    their ids wait in the file for the next dadd.
  Stopwatch deletes;
  int alive = kPeople;
  for (int id = 5; id <= kPeople; id += 200) {
    cb.curid = id;
    check(ddelete(&cb, fields), "ddelete");
    people[id].gone = true;
    alive--;
  }
  std::printf("deleted 500 people in %.0f ms\n", deletes.ms());

  // 6. Close (this writes the cached nodes), open again as a host would -
  //    shared, naming the indexes - and check every record, by id (index
  //    49 holds the records in id order) and through both indexes.
  Stopwatch closing;
  check(dmclose(&cb), "dmclose");
  std::printf("closed the file in %.0f ms\n", closing.ms());
  check(dbopen(&cb, path, recbuf, sizeof recbuf, TVX_MODE_SHARED, TVX_ACCESS_READWRITE, kIndexes), "dbopen");
  Stopwatch walk;
  // Every call on a shared file takes and releases the file's locks; one
  // read bracket around the whole walk takes them once (writers wait).
  check(strtread(&cb), "strtread");
  int records = 0, by_name = 0, by_city = 0, wrong = 0;
  for (rc = dseq(&cb, 49, 3); rc == 0; rc = dseq(&cb, 49, 1), records++) {
    check(cidread(&cb, fields), "cidread");
    const Person& p = people[cb.curid >= 1 && cb.curid <= kPeople ? cb.curid : 0];
    if (p.gone || !same(p, c)) wrong++;
  }
  for (rc = dseq(&cb, kByName, 3); rc == 0; rc = dseq(&cb, kByName, 1)) by_name++;
  for (rc = dseq(&cb, kByCity, 3); rc == 0; rc = dseq(&cb, kByCity, 1)) by_city++;
  check(endread(&cb), "endread");
  std::printf("reopened and read all %d records in %.0f ms: ", records, walk.ms());
  if (wrong != 0 || records != alive || by_name != alive || by_city != alive) {
    std::printf("%d wrong, %d expected; %d names, %d cities\n", wrong, alive, by_name, by_city);
    return 1;
  }
  std::printf("every one as expected\n");
  check(dmclose(&cb), "dmclose");

  // 7. What the file looks like now, through the command-line tool.
  std::printf("\n$ tarvex info %s\n", path);
  if (demo::run_tool({"info", path}) != 0) return 1;
  std::printf("\n$ tarvex records %s --fields %s --index 2 Springfield --limit 4\n", path, kFieldSpec);
  if (demo::run_tool({"records", path, "--fields", kFieldSpec, "--index", "2", "Springfield", "--limit", "4"}) != 0)
    return 1;
  return 0;
}
