#include "trans/backup_image.h"

#include <cstring>

#include "cache/node_cache.h"
#include "cache/node_image.h"
#include "format/before_image.h"
#include "format/byteorder.h"
#include "format/control_block.h"
#include "format/file_header.h"
#include "format/log_node.h"
#include "format/node_format.h"
#include "indexfile/header.h"
#include "indexfile/marker.h"
#include "indexfile/node_io.h"
#include "multiuser/access.h"
#include "storage/file_access.h"

namespace tvx {
namespace {

int read_record(ControlBlock* img, uint32_t r, BeforeImageRecord* rec) {
  int rc = fa_seek(img, r, kBeforeImageSize, kFirstBeforeImageOffset);
  if (rc == 0) rc = fa_read(img, rec, kBeforeImageSize);
  return rc;
}

// The node of a record is one the file can hold, by its kind: tree nodes
// by their sibling links, log nodes by their next link and owner, free
// nodes by their list link.
bool node_plausible(const NodeHeader& h) {
  if (h.count < 0 || h.count > kMaxEntries || h.free < 0 || h.free > kEmptyNodeFree) return false;
  const int32_t right = static_cast<int32_t>(h.rightsib), left = static_cast<int32_t>(h.leftsib);
  if (h.level >= 0) return (right == -1 || (right >= 0 && right != left)) && left >= -1;
  const uint16_t kind = static_cast<uint16_t>(h.level);
  if (log_kind(kind)) return right >= 0 && left >= -1 && left <= kMaxLogOwner;
  return h.level == -1 && right >= -1;
}

// Record r belongs to the write access U and was written whole.
bool record_valid(const ControlBlock* cb, const BeforeImageRecord& rec, uint32_t u) {
  if (rec.stamp != u || static_cast<int32_t>(rec.node) < 0) return false;
  if (rec.mark == kBeforeImageMark && rec.check != before_image_checksum(rec)) return false;
  NodeHeader h;
  std::memcpy(&h, rec.image, sizeof h);
  convert_node_header(&h, file_order(cb));
  return node_plausible(h);
}

// Zeroes the nodes from the restored end on, as far as the file has them.
void clear_beyond_end(ControlBlock* cb) {
  static const uint8_t zero[kNodeSize] = {};
  for (uint32_t n = cb->nodenext; n < kMaxNodes; n++) {
    uint8_t node[kNodeSize];
    if (read_node_raw(cb, n, node) != 0) break;
    cache_drop_node(cb, n);
    if (write_node_raw(cb, n, zero) != 0) break;
  }
}

int restore(ControlBlock* cb, ControlBlock* img) {
  FileHeader h;
  int rc = read_header(img, &h);
  if (rc) return rc;
  const uint32_t u = h.updcount;
  // A later write access completed without this image: its records
  // describe an older state.
  const uint32_t on_disk = read_update_counter(cb);
  if (on_disk == 0) return TVX_E_HEADER;
  if (u < on_disk) return TVX_E_RANGE;
  load_header(cb, h);
  cb->updcount = u - 1;
  rc = write_header(cb);
  if (rc) return rc;
  cb->hdrdirty = 0;
  uint32_t valid = 0;
  BeforeImageRecord rec;
  while (valid < kMaxNodes && read_record(img, valid, &rec) == 0 && record_valid(cb, rec, u)) valid++;
  // Newest first, so a node saved twice ends with its oldest content.
  for (uint32_t r = valid; r-- > 0;) {
    rc = read_record(img, r, &rec);
    if (rc) return rc;
    if (rec.node >= cb->nodenext) continue;  // cleared below
    search_image().clear_tags();
    std::memcpy(search_image().node, rec.image, kNodeSize);
    convert_node_header(search_image().node, file_order(cb));
    rc = cache_write_node(cb, &search_image(), rec.node);
    if (rc) return rc;
  }
  search_image().clear_tags();
  clear_beyond_end(cb);
  return 0;
}

}  // namespace

int start_backup_image(ControlBlock* cb) {
  ControlBlock* img = cb->imgcb;
  if (!img) return 0;
  cb->imgcount = 0;
  // Not flushed yet: the header must reach the disk before the first write
  // to the indexed file does (before_file_write flushes it then).
  cb->imgsynced = kImageNotSynced;
  FileHeader h;
  build_header(cb, &h);
  load_header(img, h);
  img->updcount = cb->updcount;
  int rc = write_header(img);
  if (rc == 0) img->hdrdirty = 0;
  return rc;
}

int attach_image(ControlBlock* cb, ControlBlock* img) {
  if (!cache_started() || cache_buffer_count() == 0) return TVX_E_NOTOPEN;
  if (img == cb || fa_same_file(cb, img) || cb->writedepth > 0) return TVX_E_RANGE;
  if (img->readonly == TVX_ACCESS_READ) return TVX_E_READONLY;
  // Written by cb's accesses from now on; its own close must not write it.
  img->isimage = 1;
  cb->imgcb = img;
  cb->imgcount = 0;
  cb->imgsynced = 0;
  return 0;
}

int restore_image(ControlBlock* cb, ControlBlock* img) {
  // Opening write access would start the attached image over and lose
  // the records before they are read.
  if (img == cb || cb->imgcb == img || fa_same_file(cb, img)) return TVX_E_RANGE;
  int rc = begin_write_access(cb);
  if (rc) return rc;
  rc = restore(cb, img);
  if (rc == 0) {
    // The file is as before the torn write access: nothing is in progress.
    rc = write_back(cb);
    if (rc == 0) rc = clear_marker(cb);
    cb->wlocked = 0;
  }
  const int e = end_write_access(cb);
  return rc ? rc : e;
}

}  // namespace tvx
