#include "trans/log_append.h"

#include <cstring>

#include "format/byteorder.h"
#include "format/control_block.h"
#include "format/lock_bytes.h"
#include "format/log_node.h"
#include "storage/file_access.h"
#include "trans/log_node.h"

namespace tvx {

int append_log_entry(ControlBlock* cb, int type, const uint8_t* payload) {
  const int32_t cur = static_cast<int32_t>(cb->logcur);
  if (cur < 1) return 0;
  if (type != kLogStart && (cb->brkpos & kMarkPending)) {
    cb->brknode = cb->logcur;
    cb->brkpos = cb->logpos;
    const int rc = append_log_entry(cb, kLogStart, nullptr);
    if (rc) return rc;
    return append_log_entry(cb, type, payload);
  }
  const int len = payload ? payload[0] : 0;
  const int need = kLogEntryHeaderSize + len;
  int rc = load_log_buffer(cb, cur);
  if (rc) return rc;
  uint8_t* node = log_buffer();
  if (need > log_header(node)->free) {
    // The entry goes whole into a new node; the full one keeps its free
    // bytes empty.  The new node is on disk before the full node links it.
    int32_t m = 0;
    rc = take_log_node(cb, &m);
    if (rc) return rc;
    uint8_t fresh[kNodeSize];
    init_log_node(fresh, 0, cb->userslot, kLogNextKind);
    rc = write_log_node(cb, m, fresh);
    if (rc == 0) {
      log_header(node)->next = m;
      rc = write_log_node(cb, cur, node);
    }
    if (rc) return rc;
    set_log_buffer(cb, m, fresh);
    cb->logcur = static_cast<uint32_t>(m);
  }
  LogNodeHeader* h = log_header(node);
  const int pos = static_cast<int>(kNodeSize) - h->free;
  const uint32_t order = file_order(cb);
  uint8_t* e = node + pos;
  store32(e + offsetof(LogEntryHeader, tstamp), cb->tstamp, order);
  store16(e + offsetof(LogEntryHeader, tseq), static_cast<uint16_t>(cb->tseq), order);
  store32(e + offsetof(LogEntryHeader, updcount), cb->updcount, order);
  e[offsetof(LogEntryHeader, type)] = static_cast<uint8_t>(type);
  e[kLogLengthOffset] = static_cast<uint8_t>(len);
  if (len) std::memcpy(e + kLogLengthOffset + 1, payload + 1, static_cast<size_t>(len));
  h->count++;
  h->free = static_cast<int16_t>(h->free - need);
  cb->tseq++;
  cb->logpos = static_cast<uint32_t>(pos + need);
  log_buffer_changed();
  if (type == kLogEnd) {
    // The end mark says every node of the write access is on disk; it must
    // be there itself before the write-in-progress marker is cleared.
    rc = write_log_buffer(cb);
    if (rc == 0 && fa_flush_checked(cb) != 0) rc = TVX_E_WRITE;
  }
  return rc;
}

int test_log(ControlBlock* cb) {
  if (cb->loghead < 0) return 0;
  uint8_t node[kNodeSize];
  int rc = read_log_node(cb, cb->loghead, node, kLogFirstKind);
  if (rc) return rc;
  const int32_t owner = log_header(node)->owner;
  if (!opened_exclusively(cb) && owner != cb->userslot) {
    // The owner's slot byte is held for as long as it has the file open.
    if (owner >= 0 && fa_test_lock(cb, kSlotBytes + static_cast<uint32_t>(owner), 1) == false)
      return TVX_E_OTHERLOG;
    return TVX_E_LOGENTRIES;
  }
  return log_header(node)->count > 0 ? TVX_E_LOGENTRIES : TVX_E_LOGEMPTY;
}

void clear_transaction(ControlBlock* cb) {
  cb->tmode = 0;
  cb->logfirst = cb->logcur = 0xFFFFFFFFu;
  cb->logpos = 0;
  cb->brknode = 0xFFFFFFFFu;
  cb->brkpos = 0;
  cb->tstamp = 0;
  cb->tseq = 0;
  cb->mirror = nullptr;
}

}  // namespace tvx
