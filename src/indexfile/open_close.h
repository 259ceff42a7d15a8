// open_close.h - internal entry points shared by create, open and close.
#ifndef TARVEX_INDEXFILE_OPEN_CLOSE_H
#define TARVEX_INDEXFILE_OPEN_CLOSE_H

#include "tarvex.h"

namespace tvx {

constexpr uint32_t kNoFile = 0xFFFFFFFFu;

// The plain open (`_bopen`) without argument checks.
int open_file(ControlBlock* cb, const char* name, int mode, int access);
// `mclose` on a block known to be open.
int close_file(ControlBlock* cb);

}  // namespace tvx

#endif  // TARVEX_INDEXFILE_OPEN_CLOSE_H
