// demo.cc - TARVEX by example: a contact list kept in one index file.
//
// This is the program behind `make demo` and the tutorial of the README.
// It fills a new file with 100,000 generated people, kept in two indexes of
// the same file:
//
//   index 1, by name: key type 1 (case-insensitive string) "Meyer, Anna";
//            record value = the person's number; data = "city|phone|e-mail"
//   index 2, by city: key type 0 (string) "Hamburg";
//            record value = the person's number; data = the name
//
// Then it looks names up, lists a range forwards and backwards, changes and
// deletes entries, closes the file, opens it again and checks every entry,
// and prints what it did and how long it took.  Last, it runs the `tarvex`
// tool on the file: `tarvex info` and `tarvex stat`.
//
// Every call returns 0 on success and a negative code on failure (finds
// also 1 or 2: see tarvex.h); tarvex_messages.h puts a code into words.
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
  std::string email;
  bool gone = false;
};

std::string details(const Person& p) { return p.city + "|" + p.phone + "|" + p.email; }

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

// The same 100,000 people on every run.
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
  std::vector<Person> people(kPeople + 1);  // people[id], id 1..kPeople
  for (int id = 1; id <= kPeople; id++) {
    Person& p = people[id];
    const std::string f = first[pick(std::size(first))], l = last[pick(std::size(last))];
    p.name = l + ", " + f;
    p.city = cities[pick(std::size(cities))];
    p.phone = "+49 " + std::to_string(100 + pick(900)) + " " + std::to_string(100000 + pick(900000));
    p.email = f + "." + l + std::to_string(id) + "@example.org";
  }
  return people;
}

// The current entry of an index after a find or step.
std::string current_key(ControlBlock* cb, int ndx) {
  char key[256] = {};
  getcurkey(cb, ndx, key);
  return key;
}

std::string current_data(ControlBlock* cb, const char* buffer) { return std::string(buffer, cb->datalen); }

// Compares two names as index 1 orders them: <0, 0 (equal), >0.
int compare_names(ControlBlock* cb, const std::string& a, const std::string& b) {
  return cikeycmp(cb, kByName, TVX_KEY_ISTRING, Key(a).bytes, Key(b).bytes);
}

}  // namespace

int main() {
  const char* path = "demo-contacts.tvx";  // in the current folder
  std::vector<Person> people = make_people();
  char data[512];  // receives an entry's data

  // 1. A new file with two indexes, filled with everyone.
  //    Exclusive mode with write policy 0 keeps changed nodes in the node
  //    cache until the file is closed: the fast way to load a file.
  ControlBlock cb;  // filled by the library; must not move while the file is open
  check(cipspsize(sizeof cb), "cipspsize");
  check(cibufnum(4000), "cibufnum");  // a node cache of 4000 x 2 KB
  // Start afresh: a file of an earlier run goes, anything else stays (and
  // bcreate refuses to overwrite it).
  if (_bopen(&cb, path, TVX_MODE_EXCLUSIVE, TVX_ACCESS_READ) == 0 && mclose(&cb) == 0) ciunlink(path);
  check(bcreate(&cb, path, TVX_MODE_EXCLUSIVE, TVX_ORDER_HOST, kIndexes), "bcreate");
  check(csetfile(&cb, TVX_POLICY_LAZY), "csetfile");
  Stopwatch load;
  for (int id = 1; id <= kPeople; id++) {
    const Person& p = people[id];
    const std::string d = details(p);
    check(cdupadd(&cb, kByName, Key(p.name).bytes, id, d.data(), static_cast<int>(d.size())), "cdupadd (name)");
    check(cdupadd(&cb, kByCity, Key(p.city).bytes, id, p.name.data(), static_cast<int>(p.name.size())),
          "cdupadd (city)");
  }
  std::printf("added %d people (%d entries) to %s in %.0f ms\n", kPeople, 2 * kPeople, path, load.ms());

  // 2. Look a name up.  cfind gives 0 for the exact entry (key and record
  //    value), 1 for the key with another record value, 2 for the next
  //    greater key.  Index 1 ignores case: "meyer, anna" finds "Meyer, Anna".
  int rc = cfind(&cb, kByName, Key("meyer, anna").bytes, 0, data, sizeof data);
  check(rc, "cfind");
  int same = 0;
  for (; rc >= 0 && compare_names(&cb, current_key(&cb, kByName), "meyer, anna") == 0;
       rc = cnext(&cb, kByName, data, sizeof data)) {
    if (same++ < 3)
      std::printf("  %-16s #%-6u %s\n", current_key(&cb, kByName).c_str(), cb.rcval, current_data(&cb, data).c_str());
  }
  std::printf("found %d people named \"meyer, anna\"\n", same);

  Stopwatch lookups;
  for (int id = 7; id <= kPeople; id += 10) {  // 10,000 exact finds
    rc = cfind(&cb, kByName, Key(people[id].name).bytes, id, data, sizeof data);
    check(rc, "cfind");
    if (rc != 0 || current_data(&cb, data) != details(people[id])) {
      std::printf("person %d: not found as stored\n", id);
      return 1;
    }
  }
  std::printf("looked up 10000 people by name and number in %.0f ms\n", lookups.ms());

  // 3. A range: the surnames from "Koch" up to (not including) "Krause",
  //    forwards from the first key at or after "Koch", then backwards from
  //    the first key at or after "Krause".
  Stopwatch range;
  int forwards = 0, backwards = 0;
  for (rc = cfind(&cb, kByName, Key("Koch").bytes, 0, nullptr, 0);
       rc >= 0 && compare_names(&cb, current_key(&cb, kByName), "Krause") < 0;
       rc = cnext(&cb, kByName, nullptr, 0)) {
    if (forwards++ < 2) std::printf("  forwards:  %s #%u\n", current_key(&cb, kByName).c_str(), cb.rcval);
  }
  rc = cfind(&cb, kByName, Key("Krause").bytes, 0, nullptr, 0);
  rc = rc >= 0 ? cprev(&cb, kByName, nullptr, 0) : clast(&cb, kByName, nullptr, 0);
  for (; rc >= 0 && compare_names(&cb, current_key(&cb, kByName), "Koch") >= 0;
       rc = cprev(&cb, kByName, nullptr, 0)) {
    if (backwards++ < 2) std::printf("  backwards: %s #%u\n", current_key(&cb, kByName).c_str(), cb.rcval);
  }
  std::printf("listed the %d people from Koch to Krause forwards and %d backwards in %.0f ms\n", forwards,
              backwards, range.ms());

  // 4. Change: 1,000 people move to Springfield and get a new number.  The
  //    city entry moves (delete, add); the name entry keeps its key and gets
  //    new data (cchange).
  Stopwatch moves;
  for (int id = 3; id <= kPeople; id += 100) {
    Person& p = people[id];
    check(cdelete(&cb, kByCity, Key(p.city).bytes, id), "cdelete (city)");
    p.city = "Springfield";
    p.phone = "+1 555 " + std::to_string(1000 + id % 9000);
    check(cdupadd(&cb, kByCity, Key(p.city).bytes, id, p.name.data(), static_cast<int>(p.name.size())),
          "cdupadd (city)");
    const std::string d = details(p);
    check(cchange(&cb, kByName, Key(p.name).bytes, id, d.data(), static_cast<int>(d.size())), "cchange");
  }
  std::printf("moved 1000 people to Springfield in %.0f ms\n", moves.ms());

  // 5. Delete: 500 people leave; both their entries go.
  Stopwatch deletes;
  int alive = kPeople;
  for (int id = 5; id <= kPeople; id += 200) {
    Person& p = people[id];
    check(cdelete(&cb, kByName, Key(p.name).bytes, id), "cdelete (name)");
    check(cdelete(&cb, kByCity, Key(p.city).bytes, id), "cdelete (city)");
    p.gone = true;
    alive--;
  }
  std::printf("deleted 500 people in %.0f ms\n", deletes.ms());

  // 6. Close (this writes the cached nodes), open again as a host would -
  //    shared, naming the indexes - and check every entry of both indexes.
  Stopwatch closing;
  check(mclose(&cb), "mclose");
  std::printf("closed the file in %.0f ms\n", closing.ms());
  check(bopen(&cb, path, TVX_MODE_SHARED, TVX_ACCESS_READWRITE, kIndexes), "bopen");
  Stopwatch walk;
  // Every call on a shared file takes and releases the file's locks; one
  // read bracket around the whole walk takes them once (writers wait).
  check(strtread(&cb), "strtread");
  int by_name = 0, by_city = 0, wrong = 0;
  for (rc = cfirst(&cb, kByName, data, sizeof data); rc == 0; rc = cnext(&cb, kByName, data, sizeof data), by_name++) {
    const Person& p = people[cb.rcval <= kPeople ? cb.rcval : 0];
    if (p.gone || current_key(&cb, kByName) != p.name || current_data(&cb, data) != details(p)) wrong++;
  }
  for (rc = cfirst(&cb, kByCity, data, sizeof data); rc == 0; rc = cnext(&cb, kByCity, data, sizeof data), by_city++) {
    const Person& p = people[cb.rcval <= kPeople ? cb.rcval : 0];
    if (p.gone || current_key(&cb, kByCity) != p.city || current_data(&cb, data) != p.name) wrong++;
  }
  check(endread(&cb), "endread");
  check(mclose(&cb), "mclose");
  std::printf("reopened and read all %d + %d entries in %.0f ms: ", by_name, by_city, walk.ms());
  if (wrong != 0 || by_name != alive || by_city != alive) {
    std::printf("%d wrong, %d expected in each index\n", wrong, alive);
    return 1;
  }
  std::printf("every one as expected\n");

  // 7. What the file looks like now, through the command-line tool.
  std::printf("\n$ tarvex info %s\n", path);
  if (demo::run_tool({"info", path}) != 0) return 1;
  std::printf("\n$ tarvex stat %s\n", path);
  if (demo::run_tool({"stat", path}) != 0) return 1;
  return 0;
}
