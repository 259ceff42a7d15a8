/*
 * Stamps a block with the eight scattered letters and the state that block_state() later checks.
 */
#include "format/control_block.h"

namespace tvx {

void set_block_tag(ControlBlock* cb, char state) {
  cb->tag_v = 'V';
  cb->tag_a1 = 'A';
  cb->tag_l = 'L';
  cb->tag_i = 'I';
  cb->tag_d = 'D';
  cb->tag_a2 = 'A';
  cb->tag_t = 'T';
  cb->tag_e = 'E';
  cb->openstate = static_cast<uint8_t>(state);
}

}  // namespace tvx
