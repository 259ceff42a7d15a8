// workloads_btree.cc - the B-tree workloads of the sweeps: creating a
// file, filling with splits and new roots, updates of every kind, deletes
// that free nodes, a mix with a flush in the middle; and two narrow ones
// for single operations: the split of a root leaf, and entries of several
// fragments whose leaf splits split the branch above.
//
// Index 1 has string keys of about 230 bytes: eight entries fill a leaf
// and a branch node, so 40 entries make a tree of three levels.  Index 2
// has 32-bit keys and data of several fragments.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

#include "btree/btree_model.h"
#include "reliability/workload.h"

namespace tvx::test::rel {

namespace {

std::map<std::string, const Workload*>& registry() {
  static std::map<std::string, const Workload*> r;
  return r;
}

// Insert order of n records: scattered, so that splits happen in the
// middle of levels as well as at their right ends.
int scattered(int i, int n) { return static_cast<int>((static_cast<long long>(i) * 17 + 5) % n); }

void fill(Session& s, int strings, int longs) {
  for (int i = 0; i < strings; ++i) {
    const int k = scattered(i, strings);
    s.add(1, long_key(k), static_cast<uint32_t>(k), data_of(k, static_cast<size_t>(k % 3) * 4));
  }
  for (int i = 0; i < longs; ++i) s.add(2, int_key(i * 10), 1, data_of(100 + i, 300 + 100 * static_cast<size_t>(i)));
}

void prepare_empty(Session& s) {
  s.create();
  s.close();
}

void prepare_filled(Session& s) {
  s.create();
  fill(s, 40, 6);
  s.close();
}


// ---- the workloads ----------------------------------------------------------

void run_fill(Session& s) {
  if (s.open() != 0) return;
  fill(s, 40, 6);
  s.close();
}

void run_create(Session& s) {
  if (s.create() != 0) return;
  fill(s, 12, 2);
  s.close();
}

// A one-leaf tree that the next insert splits: the new root.
void prepare_full_leaf(Session& s) {
  s.create();
  for (int k = 0; k < 8; ++k) s.add(1, long_key(k * 2), static_cast<uint32_t>(k), "r");
  s.close();
}

void run_rootsplit(Session& s) {
  if (s.open() != 0) return;
  s.add(1, long_key(7), 100, "new");
  s.add(1, long_key(9), 101, "new");
  s.close();
}

// Entries of three fragments into a tree of three levels, all in one
// place: leaf splits whose separators split the branch above (with its
// own growth of the file) while the entry's later fragments wait.
void run_fragments(Session& s) {
  if (s.open() != 0) return;
  for (int i = 0; i < 10; ++i) {
    std::string key = long_key(20);
    key.back() = static_cast<char>('0' + i);  // after k00020's own key, before k00021's
    s.add(1, key + '\0', 200, data_of(i, 30));
  }
  s.close();
}

void run_update(Session& s) {
  if (s.open() != 0) return;
  for (int k : {3, 17, 29, 38}) s.save(1, long_key(k), static_cast<uint32_t>(k), data_of(500 + k, 12));
  for (int k : {41, 42}) s.save(1, long_key(k), static_cast<uint32_t>(k), data_of(600 + k, 8));
  for (int k : {0, 11, 22, 33}) s.change(1, long_key(k), static_cast<uint32_t>(k), data_of(700 + k, 4));
  for (int i : {0, 2, 5}) s.find_and_change(2, int_key(i * 10), 1, data_of(800 + i, 900));
  s.find_and_change(1, long_key(7), 7, data_of(900, 40));  // one fragment grows to several
  s.close();
}

void run_delete(Session& s) {
  if (s.open() != 0) return;
  // A run of neighbours empties leaves (freed, their references removed,
  // the root shrinks); scattered ones leave holes.
  for (int k = 8; k < 24; ++k) s.remove(1, long_key(k), static_cast<uint32_t>(k));
  for (int k : {1, 27, 35, 39}) s.remove(1, long_key(k), static_cast<uint32_t>(k));
  for (int k : {30, 31, 32, 33, 34}) s.find_and_delete(1, long_key(k), static_cast<uint32_t>(k));
  for (int i : {1, 4}) s.find_and_delete(2, int_key(i * 10), 1);
  s.close();
}

void run_mixed(Session& s) {
  if (s.open() != 0) return;
  for (int k = 24; k < 30; ++k) s.add(1, long_key(k), static_cast<uint32_t>(k), data_of(k, 6));
  for (int k : {2, 5, 9, 13, 14, 15}) s.remove(1, long_key(k), static_cast<uint32_t>(k));
  s.flush();
  for (int k : {0, 20, 26}) s.save(1, long_key(k), static_cast<uint32_t>(k), data_of(300 + k, 10));
  for (int k : {1, 21}) s.find_and_delete(1, long_key(k), static_cast<uint32_t>(k));
  s.walk(1, true);
  s.add(2, int_key(5), 2, data_of(77, 700));
  s.save(2, int_key(10), 1, data_of(78, 20));
  s.walk(1, false);
  s.close();
}

}  // namespace

void prepare_half(Session& s) {
  s.create();
  fill(s, 24, 4);
  s.close();
}

WorkloadRegistrar::WorkloadRegistrar(const Workload* w) { registry()[w->name] = w; }

std::vector<const Workload*> workloads() {
  std::vector<const Workload*> out;
  for (const auto& [name, w] : registry()) out.push_back(w);
  return out;
}

const Workload* find_workload(const std::string& name) {
  auto it = registry().find(name);
  return it == registry().end() ? nullptr : it->second;
}

std::string long_key(int i) {
  char head[16];
  std::snprintf(head, sizeof head, "k%05d-", i);
  return std::string(head) + std::string(222, static_cast<char>('a' + i % 26)) + '\0';
}

// std::filesystem::copy_file cannot overwrite with every runtime (mingw).
void copy_file_bytes(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
}

std::string image_path(const std::string& file) { return file + ".img"; }
std::string mirror_path(const std::string& file) { return file + ".mirror"; }

std::string int_key(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

std::string data_of(uint32_t seed, size_t len) { return model::make_data(seed, len); }

TVX_REGISTER_WORKLOAD(create, false, nullptr, run_create);
TVX_REGISTER_WORKLOAD(fill, false, prepare_empty, run_fill);
TVX_REGISTER_WORKLOAD(update, false, prepare_filled, run_update);
TVX_REGISTER_WORKLOAD(delete, true, prepare_filled, run_delete);
TVX_REGISTER_WORKLOAD(mixed, true, prepare_half, run_mixed);
TVX_REGISTER_WORKLOAD(rootsplit, false, prepare_full_leaf, run_rootsplit);
TVX_REGISTER_WORKLOAD(fragments, false, prepare_filled, run_fragments);

}  // namespace tvx::test::rel
