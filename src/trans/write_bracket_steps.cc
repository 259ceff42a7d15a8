// write_bracket_steps.cc - the list of steps that every outermost write
// access runs (see multiuser/write_bracket_steps.h), in their order: the
// backup image starts before anything is logged, and the log's end mark
// and mirror copy come last.
#include "multiuser/write_bracket_steps.h"

#include "trans/backup_image.h"
#include "trans/log_steps.h"

namespace tvx {

const WriteBracketStep kWriteBracketSteps[] = {
    {start_backup_image, nullptr},
    {log_bracket_begin, log_bracket_end},
};
const int kWriteBracketStepCount = sizeof kWriteBracketSteps / sizeof kWriteBracketSteps[0];

}  // namespace tvx
