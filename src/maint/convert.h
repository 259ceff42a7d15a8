// convert.h - converting an index file of the earlier format (layout in
// maint/old_format.h) into a new index file of the present one.
//
// The old file is opened read-only and exclusively and is never changed.
// The new file is created exclusively in host byte order with key type 0
// for every index, and every leaf entry of the old file that can be read
// safely goes into it as one leaf entry with its fragment byte unchanged
// (an old fragment may hold a few bytes more than the present format cuts
// data into; it stays one entry and reads back whole).  An old node or
// entry that cannot be read safely is left out and makes the result -30;
// the rest of its node and the other nodes are still converted.  Lock
// entries (index 50) are not converted: their owners hold no slot in the
// new file.  The new file gets the old file's next record number.
#ifndef TARVEX_MAINT_CONVERT_H
#define TARVEX_MAINT_CONVERT_H

#include "tarvex.h"

namespace tvx {

// Converts `oldname` into the new file `newname`: 0; -10 the old file
// cannot be opened; -11 the new file cannot be created (it exists); -30 an
// old node or entry was left out; -4 a read of the old file failed, or -9
// its header is cut short; a failure of the new file (a write, the close);
// or what `progress` returned.  Every failure but -30 ends the conversion
// at once.
// `progress` (may be null) runs after each old node; nonzero stops the
// conversion with that result.
int convert_file(const char* oldname, const char* newname, TvxConvertFn progress);

}  // namespace tvx

#endif  // TARVEX_MAINT_CONVERT_H
