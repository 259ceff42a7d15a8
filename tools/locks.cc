// locks.cc - `tarvex locks FILE [--clear-gone] [--format text|json]`: the
// lock entries of index 50 (semaphores, record locks, data-record locks)
// with their owners, and the opener slots held now; --clear-gone removes
// the entries whose owner has gone, inside one write bracket.
//
// A lock entry's key is the semaphore name (counted bytes), its record
// value the semaphore's value, its data the owner's opener slot (2 bytes,
// the file's byte order).  A record lock's name is the index number and
// the first bytes of the locked key, and shows as such when it decodes.
// An owner is alive while its slot is held (tvx_slotheld); this listing's
// own slot holds no semaphores, so entries on it were left behind.
#include <algorithm>
#include <string>
#include <vector>

#include "tool.h"

namespace tvxtool {
namespace {

constexpr int kLockIndex = 50;
constexpr int kRecordIndex = 49;
constexpr int kSlots = 130;

struct LockItem {
  std::vector<uint8_t> name;  // the counted bytes' content
  uint32_t value = 0;
  int owner = -1;  // -1: the data is not 2 bytes
  bool alive = false;
  std::string why_gone;
};

// The owner in an entry's data, and whether it is alive.
void judge_owner(IndexFile* file, const uint8_t* data, size_t length, LockItem* item) {
  if (length != 2) {
    item->why_gone = std::to_string(length) + " bytes of owner data";
    return;
  }
  item->owner = file->reversed() ? data[0] << 8 | data[1] : data[0] | data[1] << 8;
  if (item->owner >= kSlots) {
    item->why_gone = "no such slot";
  } else if (item->owner == file->cb()->userslot) {
    item->why_gone = "slot reused";
  } else {
    item->alive = tvx_slotheld(file->cb(), item->owner) == 1;
  }
}

// The slots held now by other openers.
std::vector<int> held_slots(IndexFile* file) {
  std::vector<int> out;
  for (int s = 0; s < kSlots; s++)
    if (s != file->cb()->userslot && tvx_slotheld(file->cb(), s) == 1) out.push_back(s);
  return out;
}

// What a name says as a record-lock name: kind "record" (index, key),
// "data" (a data record), or "semaphore".
struct Decoded {
  const char* kind = "semaphore";
  int ndx = 0;
  bool key_text = false;
  std::vector<uint8_t> key;  // the key's bytes in the name (a string key's characters)
};
Decoded decode(const IndexFile& file, const std::vector<uint8_t>& name) {
  Decoded d;
  if (name.empty() || name[0] < 1 || name[0] > kLockIndex) return d;
  d.ndx = name[0];
  d.key.assign(name.begin() + 1, name.end());
  if (d.ndx == kRecordIndex && d.key.empty()) {
    d.kind = "data";
    return d;
  }
  d.kind = "record";
  const int type = file.keytype(d.ndx);
  d.key_text = (type == TVX_KEY_STRING || type == TVX_KEY_ISTRING) &&
               std::find(d.key.begin(), d.key.end(), 0) == d.key.end();
  return d;
}

std::string owner_text(const LockItem& item) {
  std::string s = "owner " + (item.owner < 0 ? std::string("?") : std::to_string(item.owner));
  if (item.alive) return s + " (alive)";
  return s + " (gone" + (item.why_gone.empty() ? "" : ": " + item.why_gone) + ")";
}

std::string text_line(const IndexFile& file, const LockItem& item) {
  const Decoded d = decode(file, item.name);
  std::string s;
  if (std::string(d.kind) == "data") {
    s = "data record  id " + std::to_string(item.value);
  } else if (std::string(d.kind) == "record") {
    s = "record lock  index " + std::to_string(d.ndx) + "  ";
    s += d.key_text ? "key " + quoted(std::string(d.key.begin(), d.key.end()))
                    : "key starting " + hex(d.key.data(), d.key.size());
    s += "  rcval " + std::to_string(item.value);
  } else {
    s = "semaphore " + render_data(item.name.data(), item.name.size(), Style::kText) + "  value " +
        std::to_string(item.value);
  }
  return s + "  " + owner_text(item) + "\n";
}

std::string json_item(const IndexFile& file, const LockItem& item) {
  const Decoded d = decode(file, item.name);
  JsonObject o;
  o.add_text("kind", d.kind);
  if (std::string(d.kind) == "semaphore") {
    if (valid_utf8(item.name.data(), item.name.size()))
      o.add("name", json_string(item.name.data(), item.name.size()));
    else
      o.add_text("name_hex", hex(item.name.data(), item.name.size()));
  } else {
    o.add("index", d.ndx);
    if (d.key_text) o.add("key", json_string(std::string(d.key.begin(), d.key.end())));
    else if (std::string(d.kind) == "record") o.add_text("key_prefix_hex", hex(d.key.data(), d.key.size()));
  }
  o.add("value", static_cast<long long>(item.value));
  o.add("owner", item.owner < 0 ? std::string("null") : std::to_string(item.owner));
  o.add("alive", item.alive ? "true" : "false");
  return o.str();
}

// The lock entries, read in one read bracket so that the list is one
// moment's.
int read_locks(IndexFile* file, std::vector<LockItem>* items) {
  ControlBlock* cb = file->cb();
  int rc = strtread(cb);
  if (rc != 0) return rc;
  uint8_t data[8];
  for (rc = cfirst(cb, kLockIndex, data, sizeof data); rc == 0; rc = cnext(cb, kLockIndex, data, sizeof data)) {
    const uint8_t* key = static_cast<const uint8_t*>(cb->keyptr);
    LockItem item;
    item.name.assign(key + 1, key + 1 + key[0]);
    item.value = cb->rcval;
    judge_owner(file, data, cb->retlen, &item);
    items->push_back(item);
  }
  const int end_rc = endread(cb);
  if (rc == TVX_E_FAIL) rc = 0;
  return rc != 0 ? rc : end_rc;
}

int list_locks(const std::string& name, const std::string& format) {
  IndexFile file;
  int rc = file.open_for_reading(name);
  if (rc != 0) return file.report_open_failure(rc);
  std::vector<LockItem> items;
  rc = read_locks(&file, &items);
  if (rc != 0) return report(name + ": index 50", rc);
  const std::vector<int> openers = held_slots(&file);
  size_t gone = 0;
  for (const LockItem& item : items) gone += !item.alive;
  std::string text;
  if (format == "json") {
    std::vector<std::string> list, slots;
    for (const LockItem& item : items) list.push_back(json_item(file, item));
    for (int s : openers) slots.push_back(std::to_string(s));
    text = JsonObject()
               .add("locks", json_array(list))
               .add("openers", json_array(slots))
               .add("gone", static_cast<long long>(gone))
               .str() +
           "\n";
  } else {
    for (const LockItem& item : items) text += text_line(file, item);
    text += "opener slots held:";
    if (openers.empty()) text += " none";
    for (int s : openers) text += " " + std::to_string(s);
    text += " (this listing: slot " + std::to_string(file.cb()->userslot) + ")\n";
    text += std::to_string(items.size()) + (items.size() == 1 ? " lock entry" : " lock entries") + ", " +
            std::to_string(gone) + " of gone owners\n";
  }
  if (!out(text)) return output_failed(name);
  rc = file.close();
  return rc != 0 ? report(name, rc) : kExitOk;
}

int clear_gone(const std::string& name, const std::string& format) {
  IndexFile file;
  // An open that takes no look at the lock index itself (the library's
  // open for writing clears the entries of the slot it gets), so that
  // every entry removed is counted here.
  int rc = file.open_without_cleanup(name);
  if (rc != 0) return file.report_open_failure(rc);
  ControlBlock* cb = file.cb();
  rc = strtwrit(cb);
  if (rc != 0) return report(name, rc);
  size_t removed = 0, left = 0;
  uint8_t data[8];
  rc = cfirst(cb, kLockIndex, data, sizeof data);
  while (rc == 0) {
    LockItem item;
    judge_owner(&file, data, cb->retlen, &item);
    if (!item.alive) {
      rc = cdelcur(cb, kLockIndex);
      if (rc != 0) break;
      removed++;
    } else {
      left++;
    }
    rc = cnext(cb, kLockIndex, data, sizeof data);
  }
  if (rc == TVX_E_FAIL) rc = 0;
  const int end_rc = endwrit(cb);
  if (rc == 0) rc = end_rc;
  if (rc != 0) return report(name + ": index 50", rc);
  rc = file.close();
  if (rc != 0) return report(name, rc);
  const std::string text =
      format == "json"
          ? JsonObject().add("removed", static_cast<long long>(removed)).add("left", static_cast<long long>(left)).str() + "\n"
          : "removed " + std::to_string(removed) + (removed == 1 ? " lock entry" : " lock entries") +
                " of gone owners, " + std::to_string(left) + " left\n";
  return out(text) ? kExitOk : output_failed(name);
}

}  // namespace

int cmd_locks(const Words& words) {
  Args args;
  std::string problem;
  if (!args.parse(words, OptionSpec{{"format"}, {"clear-gone"}}, &problem)) return usage_error("locks", problem);
  if (args.operands().size() != 1) return usage_error("locks", "locks needs one FILE");
  std::string format;
  int exit_code = 0;
  if (!format_option("locks", args, {"text", "json"}, &format, &exit_code)) return exit_code;
  const std::string& name = args.operands()[0];
  return args.has("clear-gone") ? clear_gone(name, format) : list_locks(name, format);
}

}  // namespace tvxtool
