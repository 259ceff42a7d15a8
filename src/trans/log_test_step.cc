// log_test_step.cc - whether a transaction log is left in the file
// (multiuser/log_test_step.h).
//
// The transaction log (transbeg) does not exist yet, so no file this
// library wrote can hold one: there is no log to find.
#include "multiuser/log_test_step.h"

namespace tvx {

int test_for_log(ControlBlock*) { return 0; }

}  // namespace tvx
