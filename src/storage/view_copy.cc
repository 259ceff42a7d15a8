// view_copy.cc - the guarded copy routine (i686, cdecl) and its recovery.
//
// tvx_view_copy(buf, src, len) is `rep movsb` between saves of the two
// registers it uses, returning 0 (cdecl: the arguments on the stack; the
// function has external linkage so that the compiler keeps that
// convention).  A fault of that one instruction leaves the instruction
// pointer on it (string instructions restart where they faulted), which
// is how the handler knows the copy is ours, with %esi and %ecx telling
// the part of the source not yet copied (the faulting address must lie in
// it: a fault on the destination is not a view's); it then resumes at
// tvx_view_copy_fault, which returns 1 from the same frame.  The labels
// are local to this file; the handlers only ever compare against and jump
// to the addresses view_fault_resume gives them.
#include "storage/view_copy.h"

namespace tvx {

#if defined(_WIN32)
#define TVX_VIEW_LOCAL
#else
#define TVX_VIEW_LOCAL __attribute__((visibility("hidden")))
#endif

extern "C" {
TVX_VIEW_LOCAL extern const char tvx_view_copy_insn[] asm("tvx_view_copy_insn");
TVX_VIEW_LOCAL extern const char tvx_view_copy_fault[] asm("tvx_view_copy_fault");
TVX_VIEW_LOCAL int tvx_view_copy(void* buf, const void* src, uint32_t len);
}

// Naked: the body is the whole routine, and it is never inlined or
// cloned, so each label exists once (clang clones no naked function and
// knows no `noclone`).
#if defined(__clang__)
#define TVX_VIEW_ROUTINE __attribute__((naked, noinline))
#else
#define TVX_VIEW_ROUTINE __attribute__((naked, noinline, noclone))
#endif
extern "C" TVX_VIEW_ROUTINE int tvx_view_copy(void* /*buf*/, const void* /*src*/, uint32_t /*len*/) {
  asm(R"(
  pushl %edi
  pushl %esi
  movl 12(%esp), %edi
  movl 16(%esp), %esi
  movl 20(%esp), %ecx
tvx_view_copy_insn:
  rep movsb
  xorl %eax, %eax
  popl %esi
  popl %edi
  ret
tvx_view_copy_fault:
  movl $1, %eax
  popl %esi
  popl %edi
  ret
)");
}

bool view_copy(void* buf, const void* src, uint32_t len) { return tvx_view_copy(buf, src, len) == 0; }

uintptr_t view_fault_resume(uintptr_t pc, uintptr_t addr, uintptr_t src, uintptr_t left) {
  if (pc != reinterpret_cast<uintptr_t>(tvx_view_copy_insn)) return 0;
  // A fault on the destination (the caller's buffer) is not ours to mend.
  if (addr < src || addr - src >= left) return 0;
  return reinterpret_cast<uintptr_t>(tvx_view_copy_fault);
}

}  // namespace tvx
