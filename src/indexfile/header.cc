// header.cc - the header codec: reading and checking, the header copy, the
// header of a new file, writing back.
#include "indexfile/header.h"

#include <cstring>

#include "format/byteorder.h"
#include "format/control_block.h"
#include "format/indexes.h"
#include "indexfile/marker.h"
#include "storage/file_access.h"

namespace tvx {
namespace {

bool node_or_none(int32_t v, uint32_t limit) { return v == -1 || (v >= 0 && static_cast<uint32_t>(v) < limit); }

// Counts that no file written by the library can hold.  Catching them at
// the header keeps every later descent and allocation inside the file.
bool header_sane(const FileHeader& h) {
  if (h.nodesize > kMaxNodes || h.nodenext > h.nodesize) return false;
  if (h.height0 < 1 || h.height0 > kMaxHeight || h.root0 >= h.nodenext) return false;
  if (!node_or_none(h.freehead, h.nodenext)) return false;
  if (!node_or_none(h.loghead, h.nodesize) || !node_or_none(h.logkept, h.nodesize)) return false;
  for (uint32_t t = 0; t < kMaxTree; t++) {
    if (h.heights[t] > kMaxHeight) return false;
    if (h.heights[t] && h.roots[t] >= h.nodenext) return false;
  }
  for (int k = 0; k < 52; k++)
    if (h.treeof[k] > kMaxTree) return false;
  return true;
}

}  // namespace

int read_header(ControlBlock* cb, FileHeader* h) {
  int rc = fa_read_at(cb, 0, 0, 0, h, kHeaderSize);
  if (rc == 0) {
    convert_header(h, h->byteorder[0]);
    for (const MagicWord& m : kMagicWords)
      if (h->*m.field != m.value) rc = TVX_E_NOTINDEX;
    if (rc == 0 && !header_sane(*h)) rc = TVX_E_NODE;
  }
  g_last_io = rc;
  return rc;
}

void load_header(ControlBlock* cb, const FileHeader& h) {
  cb->updcount = h.updcount;
  std::memcpy(cb->byteorder, h.byteorder, 4);
  cb->root0 = h.root0;
  cb->height0 = h.height0;
  cb->nodenext = h.nodenext;
  cb->nextrec = h.nextrec;
  cb->nodesize = h.nodesize;
  cb->freehead = h.freehead;
  cb->freeids = h.freeids;
  cb->reccount = h.reccount;
  if (h.custlen >= 1 && h.custlen <= static_cast<int32_t>(kCustomMax)) {
    cb->custlen = h.custlen;
    std::memcpy(cb->custdata, h.custdata, h.custlen);
  } else {
    cb->custlen = 0;
  }
  std::memcpy(cb->keytypes, h.keytypes, sizeof h.keytypes);
  // Index k's tree lies at 247 + k in the file and at 448 + k in the block:
  // entry k - 1 of both tables.
  std::memcpy(cb->treeof, h.treeof, sizeof h.treeof);
  std::memcpy(cb->heights, h.heights, sizeof h.heights);
  std::memcpy(cb->roots, h.roots, sizeof h.roots);
  cb->loghead = h.loghead;
  cb->logkept = h.logkept;
  cb->hdrdirty = 0;
}

void build_header(const ControlBlock* cb, FileHeader* h) {
  std::memset(h, 0, sizeof *h);
  h->updcount = cb->updcount;
  std::memcpy(h->byteorder, cb->byteorder, 4);
  h->root0 = cb->root0;
  h->height0 = cb->height0;
  h->nodenext = cb->nodenext;
  h->nextrec = cb->nextrec;
  h->nodesize = cb->nodesize;
  h->freehead = cb->freehead;
  h->freeids = cb->freeids;
  h->reccount = cb->reccount;
  if (cb->custlen >= 1 && cb->custlen <= static_cast<int32_t>(kCustomMax)) {
    h->custlen = cb->custlen;
    std::memcpy(h->custdata, cb->custdata, cb->custlen);
  }
  std::memcpy(h->keytypes, cb->keytypes, sizeof h->keytypes);
  std::memcpy(h->treeof, cb->treeof, sizeof h->treeof);
  std::memcpy(h->heights, cb->heights, sizeof h->heights);
  std::memcpy(h->roots, cb->roots, sizeof h->roots);
  h->loghead = cb->loghead;
  h->logkept = cb->logkept;
  for (const MagicWord& m : kMagicWords) h->*m.field = m.value;
}

int write_header(ControlBlock* cb) {
  // The header on disk describes nodes that are all there; one in memory
  // after a failed write may name nodes that never were written.
  if (write_failed(cb)) return g_last_io = TVX_E_WRITE;
  int rc = before_file_write(cb);
  if (rc) {
    note_write_failure(cb);
    return g_last_io = rc;
  }
  if (cb->updcount == 0) cb->updcount = 1;
  FileHeader h;
  build_header(cb, &h);
  convert_header(&h, cb->byteorder[0]);
  rc = fa_write_at(cb, 0, 0, 0, &h, kHeaderSize);
  if (rc == 0) cb->hdrdirty = 0;
  else note_write_failure(cb);
  g_last_io = rc;
  return rc;
}

uint32_t read_update_counter(ControlBlock* cb) {
  uint8_t raw[4];
  const int rc = fa_read_at(cb, 0, 0, 0, raw, 4);
  g_last_io = rc;
  if (rc) return 0;
  return load32(raw, cb->byteorder[0]);
}

void initial_header(FileHeader* h, const uint8_t byteorder[4]) {
  std::memset(h, 0, sizeof *h);
  h->updcount = 1;
  std::memcpy(h->byteorder, byteorder, 4);
  h->root0 = 0;
  h->height0 = 1;
  h->nodenext = 1;
  h->nextrec = 1;
  h->nodesize = 0;
  h->freehead = -1;
  for (const ReservedIndex& r : kReservedIndexes) h->keytypes[r.ndx] = r.keytype;
  h->loghead = -1;
  h->logkept = -1;
  for (const MagicWord& m : kMagicWords) h->*m.field = m.value;
}

int header_changed(ControlBlock* cb) {
  if (header_written_at_once(cb)) return write_header(cb);
  cb->hdrdirty = 1;
  return 0;
}

uint32_t current_height(const ControlBlock* cb) {
  if (cb->curtree == 0) return cb->height0;
  if (cb->curtree <= kMaxTree) return cb->heights[cb->curtree - 1];
  return cb->height0;
}

}  // namespace tvx
