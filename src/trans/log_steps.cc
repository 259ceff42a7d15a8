// log_steps.cc - what the transaction log records of the changes made by
// the layers below: leaf entries added and removed (btree/leaf_log.h) and
// nodes written by the node cache (cache/node_cache.h).
//
// The log itself (transbeg) does not exist yet, so no transaction can be
// running and there is nothing to record.
#include "btree/leaf_log.h"
#include "cache/node_cache.h"

namespace tvx {

int log_leaf_insert(ControlBlock*, const uint8_t*) { return 0; }
int log_leaf_remove(ControlBlock*, const uint8_t*) { return 0; }
int node_written(ControlBlock*, uint32_t, const uint8_t*) { return 0; }

}  // namespace tvx
