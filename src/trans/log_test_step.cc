// log_test_step.cc - whether a transaction log is left in the file
// (multiuser/log_test_step.h): transtst's answer, asked by a semaphore
// takeover inside the write access it holds.
#include "multiuser/log_test_step.h"

#include "trans/log_left.h"

namespace tvx {

int test_for_log(ControlBlock* cb) { return log_left(cb); }

}  // namespace tvx
