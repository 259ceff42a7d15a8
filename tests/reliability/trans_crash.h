// trans_crash.h - transactions cut at every write: the power goes off
// (unflushed writes dropped, kept or torn, seeded) or the process is
// killed (every write reached the OS), then the file is recovered the way
// the library documents it and judged against a model of transactions.
//
// A run opens a file of 30 entries under write policy 4 with a backup
// image attached (and in mode 1 its mirror), and makes three transactions:
// two that end (transend) and a third that never does (the process dies
// with it open).  Their changes: adds that split leaves, deletes that free
// them, replaces with data of several fragments, some grouped in one write
// access (strtwrit .. endwrit).  The run stops at the call the power went
// off under.
//
// The recovery: _bopen exclusively; with the write-in-progress marker set,
// imagerest from the image (an image older than the file, -2, means the
// cut came before the access had changed anything: clrwrit); transtst,
// and transroll on -112; close.
//
// The model is a sequence of contents: the base, then the base with each
// ended transaction applied.  After recovery the file's entries (index 46
// and every other index but the lock index 50) must equal the content of
// the transactions that ended, or, when the power went off inside a
// transend, that of one transaction more: every ended transaction is
// present, one that did not end has left no trace.  The file must pass the
// tree verifier, and in mode 1 the mirror equals the main file after every
// completed write access of the run.
#ifndef TVX_TESTS_RELIABILITY_TRANS_CRASH_H
#define TVX_TESTS_RELIABILITY_TRANS_CRASH_H

#include <map>
#include <string>
#include <vector>

#include "reliability/fault_sweep.h"

namespace tvx::test::rel {

struct TransCrashCase {
  const char* name;
  int mode;      // transaction mode 1 (with a mirror) or 3
  char open;     // 'S' shared, 'E' exclusive
  int buffers;   // cache slots; 3 evicts dirty nodes inside a write access
};

std::vector<TransCrashCase> trans_crash_cases();

struct TransCrashReport {
  std::string name;
  bool kill = false;
  int writes = 0;          // writes of the run without a cut
  int runs = 0;            // cut points run
  int restored = 0;        // recoveries that ran imagerest
  int image_older = 0;     // ... that found the image older (-2) and cleared the marker
  int rolled_back = 0;     // recoveries that ran transroll
  int ended_in_doubt = 0;  // cuts inside a transend
  int untidy = 0;          // files with leaked nodes only
  int dropped = 0, kept = 0, torn = 0;
  std::map<std::string, Tally> violations;
  std::vector<std::string> unfaulted;  // what the run without a cut showed
  std::string summary() const;
};

// Cuts at every `stride`th write (power off, or killed); with TVX_TRANS_CUT=n
// in the environment the sweep starts at write n (to look at one cut).
TransCrashReport sweep_trans_crash(const TransCrashCase& c, bool kill, int stride);

}  // namespace tvx::test::rel

#endif  // TVX_TESTS_RELIABILITY_TRANS_CRASH_H
