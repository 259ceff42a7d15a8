// access_calls.cc - the exported access brackets: strtread, endread,
// strtwrit, endwrit, clrwrit (see multiuser/access.h).
#include "frame/call_frame.h"
#include "multiuser/access.h"

using namespace tvx;

// Passes each bracket call to the access layer once the block is known to be open; a closed one
// gives -3. The layer's result is returned as it comes, and this frame stores none in `status`.
extern "C" TVX_API int TVX_CALL strtread(ControlBlock* cb) { return on_open_block(cb, begin_read_access); }
extern "C" TVX_API int TVX_CALL endread(ControlBlock* cb) { return on_open_block(cb, end_read_access); }
extern "C" TVX_API int TVX_CALL strtwrit(ControlBlock* cb) { return on_open_block(cb, begin_write_access); }
extern "C" TVX_API int TVX_CALL endwrit(ControlBlock* cb) { return on_open_block(cb, end_write_access); }
extern "C" TVX_API int TVX_CALL clrwrit(ControlBlock* cb) { return on_open_block(cb, clear_marker); }
