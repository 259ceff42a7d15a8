// lock_bytes.h - the bytes of an index file that serve only as targets of
// byte-range locks.  The header ends at 557 and node 0 starts at 1024, so
// no lock byte is ever read or written as data.
//
//   off  len  name         held by / while
//   559  130  slot bytes   opener slot k at 559 + k, from open to close
//   689    1  read byte    opener k at 689 + k, for its outermost read bracket
//   689  130  write range  a writer, for its write bracket (covers every read byte)
//   819    1  gate byte    briefly on entering read access; for the whole
//                          outermost write bracket
//   820  130  wait bytes   opener k at 820 + k while it waits to enter access
//                          (its announcement: multiuser/access_handover.h)
//   950..1009, 1012..1023 and 558 are locked by nobody; 1010..1011 is the
//   write-in-progress marker (data, never locked).
#ifndef TARVEX_FORMAT_LOCK_BYTES_H
#define TARVEX_FORMAT_LOCK_BYTES_H

#include <cstdint>

#include "format/file_header.h"

namespace tvx {

constexpr int kOpenerSlots = 130;
constexpr uint32_t kSlotBytes = 559;
constexpr uint32_t kReadBytes = 689;
constexpr uint32_t kWriteRange = 689;
constexpr uint32_t kWriteRangeLen = 130;
constexpr uint32_t kGateByte = 819;
constexpr uint32_t kWaitBytes = 820;
constexpr uint32_t kWaitBytesLen = 130;

static_assert(kReadBytes == kSlotBytes + kOpenerSlots && kWriteRangeLen == uint32_t{kOpenerSlots} &&
                  kGateByte == kWriteRange + kWriteRangeLen && kWaitBytes == kGateByte + 1 &&
                  kWaitBytesLen == uint32_t{kOpenerSlots},
              "one byte per opener slot in each range, the ranges back to back");
static_assert(kSlotBytes >= kHeaderSize && kWaitBytes + kWaitBytesLen <= kMarkerOffset,
              "lock bytes lie between the header and the marker");

enum LockState : uint8_t { kLockNone = 1, kLockRead = 2, kLockWrite = 3 };
constexpr uint8_t kGateFree = 'U';
constexpr uint8_t kGateHeld = 'L';

}  // namespace tvx

#endif  // TARVEX_FORMAT_LOCK_BYTES_H
