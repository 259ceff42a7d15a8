// cache_calls.cc - the exported calls of the node cache: TARVEX_Init,
// TARVEX_Shutdown, cibufnum, endbcb.
#include "cache/node_cache.h"
#include "tarvex.h"

using namespace tvx;

extern "C" TVX_API int TVX_CALL endbcb(ControlBlock* cb) {
  (void)cb;  // the cache is process-wide; the block only names the caller
  return cache_stop();
}

extern "C" TVX_API int TVX_CALL cibufnum(int count) { return cache_set_buffer_count(count); }

extern "C" TVX_API int TVX_CALL TARVEX_Init(void) { return cache_start_unowned(); }

extern "C" TVX_API int TVX_CALL TARVEX_Shutdown(void) { return cache_stop(); }
