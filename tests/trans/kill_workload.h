// kill_workload.h - the transactions of the kill sweep (kill_sweep_test.cc),
// shared by the writer that gets killed (trans_child.cc, job trans_loop)
// and the test that models what the file must hold.
//
// The file has 30 base entries (keys 100..129 of index 1) and eight groups
// of six keys (0..47) below them.  Transaction n toggles group (n - 1) % 8:
// it adds the group's six entries when (n - 1) / 8 is even and deletes them
// when it is odd, so a leaf splits or empties in every transaction, and
// replaces the data of base entry 100 + n % 30 with n-dependent data of up
// to nine fragments.  Every third transaction makes its changes inside one
// write access (strtwrit .. endwrit).  Applied in order from 1, every add
// meets an absent entry and every delete a present one.
#ifndef TVX_TESTS_TRANS_KILL_WORKLOAD_H
#define TVX_TESTS_TRANS_KILL_WORKLOAD_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "trans/trans_data.h"

namespace tvx::test {

constexpr int kKillGroups = 8;
constexpr int kKillGroupSize = 6;
constexpr int kKillBaseFirst = 100;
constexpr int kKillBaseCount = 30;

struct KillOp {
  enum Kind { kAdd, kDelete, kReplace } kind;
  int key;  // trans_key(key), record value key
  std::string data;
};

inline std::string kill_add_data(int n, int key) {
  return "t" + std::to_string(n) + "-" + std::string(static_cast<size_t>((key * 37 + n) % 120), 'a' + key % 26);
}

inline std::vector<KillOp> kill_ops(int n) {
  std::vector<KillOp> ops;
  const int group = (n - 1) % kKillGroups;
  const bool add = ((n - 1) / kKillGroups) % 2 == 0;
  for (int i = 0; i < kKillGroupSize; i++) {
    const int key = group * kKillGroupSize + i;
    if (add) ops.push_back({KillOp::kAdd, key, kill_add_data(n, key)});
    else ops.push_back({KillOp::kDelete, key, {}});
  }
  ops.push_back({KillOp::kReplace, kKillBaseFirst + n % kKillBaseCount,
                 "r" + std::to_string(n) + std::string(static_cast<size_t>(n * 131 % 400), 'r')});
  return ops;
}

// Whether transaction n makes its changes inside one write access.
inline bool kill_bracketed(int n) { return n % 3 == 0; }

// The entries of index 1: (key as stored, with its terminator, record
// value) -> data.
using KillContent = std::map<std::pair<std::string, uint32_t>, std::string>;

inline std::pair<std::string, uint32_t> kill_id(int key) {
  return {trans_key(key) + '\0', static_cast<uint32_t>(key)};
}

inline KillContent kill_base_content() {
  KillContent c;
  for (int i = kKillBaseFirst; i < kKillBaseFirst + kKillBaseCount; i++)
    c[kill_id(i)] = "base";
  return c;
}

inline void kill_apply(KillContent* c, int n) {
  for (const KillOp& op : kill_ops(n)) {
    const auto id = kill_id(op.key);
    if (op.kind == KillOp::kDelete) c->erase(id);
    else (*c)[id] = op.data;
  }
}

}  // namespace tvx::test

#endif  // TVX_TESTS_TRANS_KILL_WORKLOAD_H
