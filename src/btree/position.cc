#include "btree/position.h"

#include <cstdlib>

namespace tvx {

void mark_positions_stale(ControlBlock* cb) {
  for (int k = 1; k <= 51; k++)
    if (auto* p = static_cast<PositionRecord*>(cb->cursors[k])) p->stale = 1;
}

void free_positions(ControlBlock* cb) {
  for (int k = 0; k < 52; k++) {
    std::free(cb->cursors[k]);
    cb->cursors[k] = nullptr;
  }
}

void clear_positions(ControlBlock* cb) {
  for (int k = 0; k < 52; k++) cb->cursors[k] = nullptr;
  for (int k = 1; k <= 51; k++) cb->ndxflag[k] = 'U';
}

}  // namespace tvx
