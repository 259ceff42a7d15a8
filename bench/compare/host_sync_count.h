// host_sync_count.h - counts the syncs every engine in this process asks
// for, and the file writes not yet synced.
//
// This program defines fdatasync, fsync, msync and pwrite64 itself (passing
// each on to the C library's), so the engines' libraries call these
// through it: the durable workload reports syncs per commit and checks that
// nothing a commit wrote is left unsynced when it returns.
#ifndef TVX_COMPARE_HOST_SYNC_COUNT_H
#define TVX_COMPARE_HOST_SYNC_COUNT_H

#include <cstdint>

namespace host {

// Syncs (fdatasync, fsync, msync with MS_SYNC) since the program started.
uint64_t sync_count();
// Files written by pwrite64 since their last fdatasync or fsync.
int unsynced_files();

}  // namespace host

#endif
