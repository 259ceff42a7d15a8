// view_copy.h - copies out of file views that survive a page the system
// cannot read.
//
// Touching a byte of a view whose page the system cannot bring in (a disk
// read error, a file cut short by another program, a lost connection to
// the machine that holds the file) faults inside the copy: SIGBUS on
// Linux, EXCEPTION_IN_PAGE_ERROR on Windows.  A read call would have
// failed instead, so view_copy copies with one string instruction whose
// address the platform's fault handler knows (at the end of env_posix.cc
// and env_win32.cc): a fault of that instruction on the part of the source
// it has still to copy resumes at the routine's failure exit and view_copy
// answers false.  Every other fault goes to whatever handled it before.
//
// The handler is installed when the library is loaded and removed when it
// is unloaded; views are used only while it is in place.
#ifndef TARVEX_STORAGE_VIEW_COPY_H
#define TARVEX_STORAGE_VIEW_COPY_H

#include <cstdint>

namespace tvx {

// Copies `len` bytes from `src` (inside a view) to `buf`; false when a
// page of the source could not be read (`buf` then holds a part at most).
bool view_copy(void* buf, const void* src, uint32_t len);

// For the fault handlers: the address to resume at when a fault of the
// instruction at `pc` touching `addr` is one of view_copy's on its source,
// else 0 (not ours: pass it on).  `src` and `left` are the faulting
// thread's %esi and %ecx (the source not yet copied).
uintptr_t view_fault_resume(uintptr_t pc, uintptr_t addr, uintptr_t src, uintptr_t left);

// Whether the platform's handler is in place (defined beside it, so that
// every program that maps views links the handler in).
bool view_guard_on();

}  // namespace tvx

#endif  // TARVEX_STORAGE_VIEW_COPY_H
