// write_bracket_steps.cc - the list of steps that every outermost write
// access runs (see multiuser/write_bracket_steps.h), in their order.
#include "multiuser/write_bracket_steps.h"

#include "trans/backup_image.h"

namespace tvx {

const WriteBracketStep kWriteBracketSteps[] = {
    {start_backup_image, nullptr},
};
const int kWriteBracketStepCount = sizeof kWriteBracketSteps / sizeof kWriteBracketSteps[0];

}  // namespace tvx
