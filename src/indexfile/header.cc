#include "indexfile/header.h"

#include <cstring>

#include "cache/node_cache.h"
#include "multiuser/access.h"
#include "format/byteorder.h"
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
  int rc = fa_seek(cb, 0, 0, 0);
  if (rc == 0) rc = fa_read(cb, h, kHeaderSize);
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
  int rc = marker_step(cb);
  if (rc) return rc;
  if (cb->updcount == 0) cb->updcount = 1;
  FileHeader h;
  build_header(cb, &h);
  convert_header(&h, cb->byteorder[0]);
  rc = fa_seek(cb, 0, 0, 0);
  if (rc == 0) rc = fa_write(cb, &h, kHeaderSize);
  if (rc == 0) cb->hdrdirty = 0;
  g_last_io = rc;
  return rc;
}

uint32_t read_update_counter(ControlBlock* cb) {
  uint8_t raw[4];
  int rc = fa_seek(cb, 0, 0, 0);
  if (rc == 0) rc = fa_read(cb, raw, 4);
  g_last_io = rc;
  if (rc) return 0;
  return load32(raw, cb->byteorder[0]);
}

int read_node_raw(ControlBlock* cb, uint32_t n, uint8_t* buf) {
  if (static_cast<int32_t>(n) < 0) return g_last_io = TVX_E_NEGNODE;
  int rc = fa_seek(cb, n, kNodeSize, kFirstNodeOffset);
  if (rc == 0) rc = fa_read(cb, buf, kNodeSize);
  g_last_io = rc;
  return rc;
}

int write_node_raw(ControlBlock* cb, uint32_t n, const uint8_t* buf) {
  if (static_cast<int32_t>(n) < 0) return g_last_io = TVX_E_NEGNODE;
  int rc = marker_step(cb);
  if (rc == 0) rc = fa_seek(cb, n, kNodeSize, kFirstNodeOffset);
  if (rc == 0) rc = fa_write(cb, buf, kNodeSize);
  g_last_io = rc;
  return rc;
}

int write_node_direct(ControlBlock* cb, NodeImage* img, uint32_t n) {
  const NodeHeader* nh = img->header();
  if (nh->count < 0 || nh->free < 0) return TVX_E_NODE;
  int rc = cache_drop_node(cb, n);
  if (rc) return rc;
  cb->hdrdirty = 1;
  img->set_tags(cb, n);
  convert_node_header(img->node, cb->byteorder[0]);
  rc = write_node_raw(cb, n, img->node);
  convert_node_header(img->node, cb->byteorder[0]);
  return rc;
}

uint32_t current_height(const ControlBlock* cb) {
  if (cb->curtree == 0) return cb->height0;
  if (cb->curtree <= kMaxTree) return cb->heights[cb->curtree - 1];
  return cb->height0;
}

namespace {

int reserve(ControlBlock* cb, uint32_t need) {
  int rc = 0;
  bool grew = false;
  // Signed: a header built at create has nodenext 1 and nodesize 0.
  while (rc == 0 && static_cast<int64_t>(need) > static_cast<int64_t>(cb->nodesize) - cb->nodenext) {
    if (cb->nodesize >= kMaxNodes) {
      rc = TVX_E_WRITE;  // the next node would lie beyond a 32-bit position
      break;
    }
    std::memset(g_scratch_image.node, 0, kNodeSize);
    rc = write_node_raw(cb, cb->nodesize, g_scratch_image.node);
    if (rc == 0 && cb->mirror) rc = write_node_raw(cb->mirror, cb->nodesize, g_scratch_image.node);
    if (rc == 0) {
      cb->nodesize++;
      cb->hdrdirty = 1;
      grew = true;
    }
  }
  if (grew) cb->extended = 1;
  if (rc == 0 && cb->extended && cb->filemode >= 1 && cb->filemode <= 3 && cb->openmode == 'E') {
    rc = fa_flush_checked(cb);
    if (rc == 0) {
      cb->extended = 0;
      rc = write_header(cb);
    }
  }
  cb->oserr = static_cast<uint32_t>(rc);
  return rc;
}

}  // namespace

int reserve_nodes(ControlBlock* cb) { return reserve(cb, current_height(cb) + 1); }

int reserve_nodes_for_keys(ControlBlock* cb, const TvxField* fields) {
  uint32_t counted = 0;
  for (const TvxField* f = fields; f && f->type != 'E'; f++) counted += f->ndx != 0;
  return reserve(cb, (current_height(cb) + 1) * (counted + 1));
}

int32_t allocate_node(ControlBlock* cb) {
  int32_t n;
  if (cb->freehead == -1) {
    n = static_cast<int32_t>(cb->nodenext);
    cb->nodenext++;
  } else {
    n = cb->freehead;
    if (cache_read_node(cb, &g_spare_image, static_cast<uint32_t>(n)) != 0) return -1;
    cb->freehead = static_cast<int32_t>(g_spare_image.header()->rightsib);
  }
  if (cb->filemode >= 1 && cb->filemode <= 3) {
    if (write_header(cb) != 0) return -1;
  } else {
    cb->hdrdirty = 1;
  }
  return n;
}

int free_node(ControlBlock* cb, NodeImage* img, uint32_t n) {
  NodeHeader* h = img->header();
  h->child0 = kNoNode;
  h->leftsib = kNoNode;
  h->level = -1;
  h->rightsib = static_cast<uint32_t>(cb->freehead);
  cb->freehead = static_cast<int32_t>(n);
  if (cb->filemode >= 1 && cb->filemode <= 3) return write_header(cb);
  cb->hdrdirty = 1;
  return 0;
}

}  // namespace tvx
