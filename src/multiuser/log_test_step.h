// log_test_step.h - the transaction layer's answer to "is a log left in
// the file?", asked when a semaphore is taken over or cleared from an
// owner that went away (it may have died in a transaction).
//
// The transaction layer defines it (src/trans/log_test_step.cc): 0 no log,
// -113 an empty log, -112 a log with entries this opener may roll back,
// -111 the log of another opener still present, or a read failure.  It
// runs inside the write access the semaphore call holds.
#ifndef TARVEX_MULTIUSER_LOG_TEST_STEP_H
#define TARVEX_MULTIUSER_LOG_TEST_STEP_H

#include "tarvex.h"

namespace tvx {

int test_for_log(ControlBlock* cb);

}  // namespace tvx

#endif  // TARVEX_MULTIUSER_LOG_TEST_STEP_H
