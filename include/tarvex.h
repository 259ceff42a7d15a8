/*
 * tarvex.h - public interface of the TARVEX embedded database engine.
 *
 * TARVEX keeps up to 50 B+-tree indexes per index file (2048-byte nodes
 * behind a 558-byte header), variable-length records, semaphores, record
 * locks and a transaction log, shared between processes.  It is a 32-bit
 * library: TARVEX.dll on Windows (i686), libtarvex.so on Linux (i386).
 *
 * The calling convention
 * ----------------------
 * Every call takes the caller-owned ControlBlock of one open file as its
 * first argument.  The library never allocates the block; it fills it.  The
 * block must not move while its file is open (the node cache remembers its
 * address).  Calls must come from one thread at a time in a process; several
 * processes share a file through the library's byte-range locks.
 *
 * Results: 0 = success, small positive values = inexact find results,
 * negative = failure (TVX_E_... below).  Most calls also leave the result in
 * the block's `status`.  A call on a block that is not open (never opened,
 * closed, or overwritten) returns -3 (TVX_E_NOTOPEN) and changes nothing in
 * the block, not even `status`.
 *
 * Two forms of the index calls.  The parameterised form (cfind(cb, ndx,
 * key, rcval, data, datalen)) stores its arguments in the block's `ndx`,
 * `keyptr`, `rcval`, `dataptr` and `datalen`, takes the key in host byte
 * order (`keyorder` = 1) and runs the underscore form (_cfind(cb)), which
 * reads its arguments from the block.  A caller that fills the fields
 * itself may call the underscore form; `keyorder` then says whether the
 * key at `keyptr` is in host order (1) or in the file's order (the file's
 * flag, byte 40 of the block).
 *
 * Index numbers 1..45 belong to the caller; 46..50 to the library (46
 * roll-back and rebuild bookkeeping, 48 reusable record ids, 49 data
 * records, 50 semaphores and locks).  Index calls accept 1..50 (-2
 * otherwise); key descriptors name 1..45 only (-27).
 *
 * Entries, keys and record values
 * -------------------------------
 * An entry of an index is a key of the index's key type, a 32-bit record
 * value (`rcval`) and optionally data.  Entries are ordered by index
 * number, then key, then record value.  The record value is part of the
 * entry's identity: several entries may share a key as long as their
 * record values differ (cdupadd refuses an equal key and record value with
 * -1), cfind(key, rcval) finds exactly one entry, and cdelete and cchange
 * name the entry by both.  Data files use it as the record id.  Record
 * values compare by their wrapped 32-bit difference, like keys of type 5:
 * keep the record values of one key less than 2^31 apart (as all values
 * below 2^31 are) or finds of an exact key and record value may miss.
 *
 * Key types (TVX_KEY_...) and their lengths in bytes: 0 and 1 a string and
 * its NUL; 2 and 18..20 a length byte L and L bytes; 3 and 5 a 32-bit
 * integer (4); 4 a signed and 10 an unsigned 16-bit integer (2); 6 a
 * float (4); 7 a double (8); 8 a compound key: a length byte L and L bytes
 * of segments, laid out by the index's segment table; 9 six bytes; 16 and
 * 17 a length byte and a record of 16 or 18 bytes.  The comparison of each
 * type is part of the file format and is kept exactly, also where it is not
 * the arithmetic order:
 *   - Types 3 and 5 compare by the wrapped 32-bit difference.  An index
 *     stays in order only while all its keys lie less than 2^31 apart,
 *     for instance all within -2^30..2^30-1, or all within 0..2^31-1;
 *     keys 2^31 or more apart make an index whose searches miss entries
 *     (2147483647 sorts before -1).
 *   - Types 6 and 7: a key that is not a number would sort before every key
 *     on either side and break the index; the adding calls refuse one with
 *     -2 (also as a segment of a compound key).  An infinity is a key like
 *     any other, but the comparison's difference of two equal infinities
 *     is not a number, so an infinite key never compares equal: cfind never
 *     finds it exactly (it is reached by stepping), duplicates of it are not
 *     detected, cchange gives -1, and csave adds another entry.
 *
 * Limits
 * ------
 *   key length        at most 242 bytes (TVX_MAX_KEY_LENGTH; a string of
 *                     241 characters and its NUL); 243 or more gives -2
 *   data per entry    cut into fragments of 244 - L bytes (L the key
 *                     length), at most 128 fragments: 128 * (244 - L)
 *                     bytes, e.g. 30,720 for a 4-byte key (-2 beyond)
 *   indexes           50 per file, of which 1..45 are the caller's
 *   trees             the main tree and 50 further trees (addroot)
 *   openers           130 processes (opener slots) share one file (-109)
 *   file size         2 GiB: 1,048,575 nodes (positions are signed 32-bit)
 *   custom area       100 bytes in the header (csetcust)
 *   ControlBlock      1941 bytes (cipspsize)
 * Buffers the caller gives:
 *   getcurkey         TVX_KEY_BUFFER_SIZE (244) bytes hold every key
 *   cikeycpy          the key's length (cikeylen); 244 bytes always do
 *   data of a read    any size; the data is cut to it (see below)
 *
 * Data read into the caller's buffer
 * ----------------------------------
 * A find or step copies the entry's whole data (all fragments) into the
 * buffer given (`dataptr`, `datalen`).  Afterwards `datalen` holds the bytes
 * placed in the buffer and `retlen` the entry's whole data length; a
 * buffer that is too small gets the first `datalen` bytes without an error,
 * so `retlen` > `datalen` tells that the data was cut.  With no buffer or a
 * size of 0 both are 0: to learn the length, give a buffer of 1 byte or
 * more.  `dataptr` is the caller's pointer again.  (cgetcust reports the
 * other way round: `datalen` the custom area's length, `retlen` the bytes
 * copied.)  After a successful find or step `keyptr` points at the block's
 * `curentry`, which holds the entry's key and its first data fragment;
 * `keyorder` names the key's order there: host order (1) once the call's
 * read access has ended, the file's order inside a read bracket that the
 * caller holds on a shared file.  getcurkey gives the key of an index's
 * current entry at any time.
 *
 * Byte packing: every structure in this header is packed to 1 byte; 32-bit
 * fields lie at odd offsets.  Pointers are 32 bits wide (this header refuses
 * to compile for anything else).
 */
#ifndef TARVEX_H
#define TARVEX_H

#include <stddef.h>
#include <stdint.h>

#include "tarvex_version.h" /* TVX_VERSION_MAJOR/MINOR/PATCH, TVX_VERSION_STRING */

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#  define TVX_CALL __cdecl
#  if defined(TARVEX_BUILDING)
#    define TVX_API __declspec(dllexport)
#  else
#    define TVX_API __declspec(dllimport)
#  endif
#else
#  define TVX_CALL
#  if defined(TARVEX_BUILDING)
#    define TVX_API __attribute__((visibility("default")))
#  else
#    define TVX_API
#  endif
#endif

#if defined(__cplusplus)
#  define TVX_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#  define TVX_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

TVX_STATIC_ASSERT(sizeof(void *) == 4, "TARVEX is a 32-bit library: build with -m32 or for i686");

/* ------------------------------------------------------------------------
 * Return codes.  The values are fixed: callers and stored data compare them
 * literally.  Where one value has several causes, the call's documentation
 * says which applies.
 * ---------------------------------------------------------------------- */
#define TVX_OK                0
#define TVX_FOUND_OTHER_RCVAL 1    /* find: key exists, record value differs */
#define TVX_FOUND_GREATER     2    /* find: positioned at the next greater key */

#define TVX_E_FAIL          (-1)   /* no such entry / end of index / duplicate / no file handle / close refused */
#define TVX_E_RANGE         (-2)   /* index outside 1..50 or another argument out of range */
#define TVX_E_NOTOPEN       (-3)   /* the ControlBlock is not an open file */
#define TVX_E_HEADER        (-4)   /* header, node or update counter not written/read back; no node */
#define TVX_E_NOTINDEX      (-5)   /* magic words wrong: not an index file */
#define TVX_E_WRITE         (-8)   /* a write failed or was short */
#define TVX_E_SHORTREAD     (-9)   /* a read delivered fewer bytes than asked */
#define TVX_E_CONV_OPEN    (-10)   /* conversion: old file cannot be opened */
#define TVX_E_CONV_CREATE  (-11)   /* conversion: new file cannot be created */
#define TVX_E_FRAGMENTS    (-12)   /* an entry's data fragments are incomplete or out of order */
#define TVX_E_DAMAGE       (-13)   /* consistency check found damage */
#define TVX_E_NOFIELD      (-14)   /* dsetkey: no such field or no key form */
#define TVX_E_NOCURRENT    (-16)   /* no current entry, or it no longer exists */
#define TVX_E_RECID        (-18)   /* record id already used / current record gone */
#define TVX_E_RECLIST      (-20)   /* stored record does not fit the field list */
#define TVX_E_CHECKSUM     (-21)   /* stored record's checksum is wrong */
#define TVX_E_FIELDTYPE    (-22)   /* field list: bad field type */
#define TVX_E_FIELDKEY     (-23)   /* field list: key type does not suit the index */
#define TVX_E_FIELDUNIQ    (-24)   /* field list: bad uniqueness letter */
#define TVX_E_FIELDLEN     (-25)   /* field list: bad field length */
#define TVX_E_FIELDVAL     (-26)   /* field list: value longer than its field */
#define TVX_E_NDXRESERVED  (-27)   /* key descriptor or field names an index above 45 */
#define TVX_E_TRUNCATED    (-28)   /* caller's buffer smaller than the data */
#define TVX_E_EXISTS       (-29)   /* bcreate: file already exists */
#define TVX_E_NODE         (-30)   /* a node or log node is damaged */
#define TVX_E_FREELIST     (-31)   /* free-node list points past the used nodes */
#define TVX_E_BYTEORDER    (-32)   /* bcreate: byte-order argument not 1, 2 or 3 */
#define TVX_E_READONLY     (-33)   /* change refused: file open read-only */
#define TVX_E_NOMEM        (-34)   /* out of memory */
#define TVX_E_KEYTYPE      (-35)   /* key type above 20 or not the file's */
#define TVX_E_NDXNOTEMPTY  (-36)   /* cchgndx: index holds entries */
#define TVX_E_SEGTABLE     (-37)   /* bad segment table of a compound key */
#define TVX_E_MARKER       (-40)   /* write-in-progress marker set */
#define TVX_E_POLICY       (-41)   /* transbeg: write policy is not 4 */
#define TVX_E_NOLIST       (-42)   /* dbuild: callback gave no field list */
#define TVX_E_NEGNODE      (-43)   /* negative node number */
#define TVX_E_OPENACCESS  (-101)   /* open: cannot be opened even exclusively */
#define TVX_E_ACCESS      (-102)   /* read or write access could not be obtained */
#define TVX_E_HELD        (-104)   /* held by another opener */
#define TVX_E_HELDBYME    (-105)   /* held by the caller (lock tests) */
#define TVX_E_FREE        (-106)   /* free (lock tests) */
#define TVX_E_NOTLOCKED   (-107)   /* current entry not record-locked by the caller */
#define TVX_E_NOSLOT      (-109)   /* all 130 opener slots are taken */
#define TVX_E_GATE        (-110)   /* the gate could not be handed on at open */
#define TVX_E_OTHERLOG    (-111)   /* another live opener's transaction log exists */
#define TVX_E_LOGENTRIES  (-112)   /* a transaction log with entries exists */
#define TVX_E_LOGEMPTY    (-113)   /* an empty transaction log exists */
#define TVX_E_NOROLLBACK  (-114)   /* transroll: nothing to roll back */
#define TVX_E_LOGTYPE     (-115)   /* unknown log entry type */

/* ------------------------------------------------------------------------
 * Arguments.
 * ---------------------------------------------------------------------- */
/* Key types (a byte; bits 0..4 select the type). */
#define TVX_KEY_STRING     0   /* NUL-terminated, strcmp order */
#define TVX_KEY_ISTRING    1   /* NUL-terminated, case-insensitive (A..Z = a..z) */
#define TVX_KEY_COUNTED    2   /* length byte L, then L bytes */
#define TVX_KEY_LONGDIFF   3   /* 32-bit integer, wrapped difference returned raw */
#define TVX_KEY_SHORT      4   /* signed 16-bit integer */
#define TVX_KEY_LONG       5   /* 32-bit integer, sign of the wrapped difference */
#define TVX_KEY_FLOAT      6   /* 32-bit IEEE float */
#define TVX_KEY_DOUBLE     7   /* 64-bit IEEE float */
#define TVX_KEY_COMPOUND   8   /* length byte, then segments (segment table) */
#define TVX_KEY_BYTES6     9   /* 6 bytes, memcmp */
#define TVX_KEY_USHORT    10   /* unsigned 16-bit integer */
#define TVX_KEY_REC16     16   /* length byte, then a 16-byte record */
#define TVX_KEY_REC18     17   /* length byte, then an 18-byte record */
#define TVX_KEY_COUNTED18 18   /* counted bytes, as type 2 */
#define TVX_KEY_COUNTED19 19
#define TVX_KEY_COUNTED20 20
#define TVX_KEY_END_SEGMENTS 31 /* type byte that ends a segment table */

/* Byte-order argument of bcreate/dbcreate. */
#define TVX_ORDER_HOST      1
#define TVX_ORDER_REVERSED  2
#define TVX_ORDER_HOSTWORD  3   /* the value 1 as a host word: same as 1 on little-endian hosts */

/* Open modes (a letter). */
#define TVX_MODE_EXCLUSIVE 'E'  /* no sharing, no multi-user machinery */
#define TVX_MODE_SHARED    'S'  /* any letter but 'E' and 'D' shares the file */
#define TVX_MODE_DENYWRITE 'D'  /* shared; others may only read while this opener writes */

/* Access given to open. */
#define TVX_ACCESS_READ      1
#define TVX_ACCESS_READWRITE 2

/* Write policies (csetfile). */
#define TVX_POLICY_LAZY      0  /* nodes and header written at eviction, flush or close */
#define TVX_POLICY_HEADER    1  /* header written at every node allocation and free */
#define TVX_POLICY_LEAVES    2  /* leaves written at once (exclusive only) */
#define TVX_POLICY_ALL       3  /* every node written at once (exclusive only) */
#define TVX_POLICY_MARKER    4  /* lazy, with the write-in-progress marker (transactions) */

#define TVX_CONTROLBLOCK_SIZE 1941
#define TVX_MAX_INDEX 50       /* index numbers 1..50 */
#define TVX_MAX_USER_INDEX 45  /* callers define 1..45 */
#define TVX_MAX_KEY_LENGTH 242 /* bytes of the longest key, terminator or length byte included */
#define TVX_KEY_BUFFER_SIZE 244 /* a buffer that holds every key getcurkey gives */
#define TVX_MAX_FRAGMENTS 128  /* fragments of one entry's data, of 244 - key length bytes each */
#define TVX_MAX_OPENERS 130    /* processes that share one file */
#define TVX_CUSTOM_SIZE 100    /* bytes of the custom area */

#pragma pack(push, 1)

/* Key descriptor list: 6-byte entries ended by one whose `ndx` is 0. */
typedef struct TvxKeyDesc {
    uint8_t ndx;            /* index number 1..45 */
    uint8_t keytype;        /* key type 0..20 */
    const void *segtab;     /* TvxSegment table of a compound key, or NULL */
} TvxKeyDesc;

/* Segment descriptor of a compound key: 11 bytes; a table ends with a
 * descriptor whose `type` is TVX_KEY_END_SEGMENTS.  The table must stay valid
 * while the file is open. */
typedef struct TvxSegment {
    uint8_t type;           /* segment key type 0..20; 31 ends the table */
    uint32_t field;         /* record field that supplies the segment */
    uint8_t maxlen;         /* maximum length when built from a field; 0 = up to 242 */
    uint8_t descending;     /* nonzero = this segment sorts descending */
    uint8_t unused[4];
} TvxSegment;

/* Field descriptor of a data-file field list: 10 bytes; a list ends with a
 * descriptor whose `type` is 'E'.  The field number of a descriptor is its
 * position in the list, counted from 0. */
typedef struct TvxField {
    uint8_t type;           /* 'S' string, 'B' bytes, 'M' 6 bytes, 'X' compound key,
                               'H'/'I' 16-bit int, 'U' 16-bit value, 'L' 32-bit int,
                               'F' float, 'D' double, 'E' end of list */
    uint8_t keytype;        /* key type of the field's index; 'N' = not indexed */
    uint8_t dups;           /* 'D' duplicates allowed; 'U' or 'N' unique */
    int16_t length;         /* 'S': buffer size with the NUL; 'B': byte count */
    uint8_t ndx;            /* index number 0..45 (0 with 'N') */
    void *var;              /* the caller's variable */
} TvxField;

/*
 * ControlBlock: the caller-owned record of one open file, 1941 bytes.
 * Offsets are part of the interface; they are checked below.  Fields named
 * "header copy" mirror the index file header while the file is open.
 *
 *  off  size field       meaning
 *    0     1 tag_v       'V'   (validity tag, with tag_a1 tag_l tag_i tag_d
 *    1     1 tag_a1      'A'    tag_a2 tag_t tag_e)
 *    2     4 ndx         index number of the call, 1..50
 *    6     4 keyptr      caller's key buffer
 *   10     4 rcval       record value of the key
 *   14     4 dataptr     caller's data buffer
 *   18     4 datalen     size of the data buffer; after a read the bytes
 *                        placed in it
 *   22     1 openstate   'O' open, 'C' closed
 *   23     4 retlen      after a read the whole length of the data
 *   27     4 status      result of the last call
 *   31     4 oserr       OS error behind the last failed file operation
 *   35     4 brkerr      error noted during the current access bracket
 *   39     1 tag_l       'L'
 *   40     4 byteorder   byte-order word; byte 40 = 1: file in host order
 *   44     4 root0       header copy: root of tree 0
 *   48     1 tag_i       'I'
 *   49     4 height0     header copy: height of tree 0
 *   53     4 nodenext    header copy: next never-used node
 *   57     4 nextrec     header copy: next record number
 *   61     4 nodesize    header copy: nodes the file extends over
 *   65     4 freehead    header copy: free-node list head, -1 none
 *   69     4 freeids     header copy: reusable record ids in index 48
 *   73     4 reccount    header copy: cgetcnt/csetcnt counter
 *   77     4 loghead     header copy: current transaction log, -1 none
 *   81     4 logkept     header copy: last kept transaction log, -1 none
 *   85     4 custlen     header copy: custom area length 0..100
 *   89   100 custdata    header copy: custom area
 *  189    52 keytypes    header copy: key type of index n at keytypes[n]
 *  241   208 segtabs     segment table of index n at segtabs[n]
 *  449    52 treeof      header copy: tree of index n at treeof[n-1]
 *  501    50 heights     header copy: height of tree t at heights[t-1]
 *  551   200 roots       header copy: root of tree t at roots[t-1]
 *  751     1 tag_d       'D'
 *  752     4 fieldchk    field lists checked against stored records
 *  756     4 rebal       1 = deletes free emptied nodes
 *  760     4 reuseids    1 = deleted record ids are reused
 *  764     4 nolockchk   1 = changing the current entry needs no record lock
 *  768     4 reserved768
 *  772     4 presetid    record id for the next dadd when >= 1
 *  776     4 reserved776
 *  780     4 markerok    marker protocol may run (open to close)
 *  784     4 stopcode    nonzero = stop (set by maintenance callbacks)
 *  788     4 hostkeys    cnextrep hands keys over in host order
 *  792     1 isimage     1 = the file serves as a backup image (opened by
 *                        imgopen, or attached by imageback): mclose
 *                        closes it as imgclose while it holds nothing
 *                        of its own to write
 *  793     7 reserved793
 *  800     4 fhandle     file or host-stream handle, -1 none
 *  804     4 hdrdirty    header copy must be written back
 *  808     4 findmode    search mode of the current descent
 *  812     4 curtree     tree chosen by the last root lookup
 *  816     1 tag_a2      'A'
 *  817     4 fbyte       fragment byte of the sought or stored entry
 *  821   256 curentry    copy of the current entry
 * 1077     4 lastndx     index of the last completed descent
 * 1081     4 foundndx    index met by the last search
 * 1085    80 path        node visited at each level of the last descent
 * 1165     4 cmpfull     last full entry comparison
 * 1169     4 cmpkey      last index-and-key comparison
 * 1173     1 wfailed      1 = a write of this block failed: nothing more is
 *                        written through it until it is closed; 2 and 3
 *                        mark writes whose failure leaves it usable
 * 1174   100 fname       file name, bounded copy (may lack its terminator)
 * 1274     4 filemode    write policy 0..4
 * 1278     4 extended    file was extended and must be flushed
 * 1282     4 recbuf      record buffer of a data file
 * 1286     4 recbufsize  size of recbuf
 * 1290     1 rectag      tag byte of the last record read
 * 1291     4 curid       current record id, -1 none
 * 1295     4 lockedid    record id locked by msetrec, -1 none
 * 1299     4 updcount    header copy: update counter
 * 1303     4 userslot    opener slot 0..129, -1 none
 * 1307     1 openmode    open mode letter ('E' exclusive)
 * 1308     1 readonly    1 read only, 2 read and write
 * 1309     1 gate        'U' or 'L'
 * 1310     1 lockstate   1 none, 2 read byte, 3 write range
 * 1311     1 readdepth   nesting of read brackets
 * 1312     1 writedepth  nesting of write brackets
 * 1313     4 wlocked     marker protocol: write range taken
 * 1317     4 marked      marker protocol: marker set on disk
 * 1321     4 refind      re-finding the current entry
 * 1325     4 keyorder    byte order of the key at keyptr (1 = host)
 * 1329   288 (rebalance working state: delnode .. delsep)
 * 1617     4 chknode     node of the last check finding
 * 1621     4 chkcode     code of the last check finding
 * 1625    30 (transaction state: tmode .. tseq)
 * 1655     4 mirror      mirror ControlBlock of a transaction
 * 1659     4 imgcb       backup image receiving before-images
 * 1663     4 imgcount    before-image records written
 * 1667     4 imgsynced   imgcount at the image's last flush
 * 1671     8 gatequeue   queued gate words (1 after open)
 * 1679     1 tag_t       'T'
 * 1680    52 ndxflag     'U' for indexes 1..51 after open
 * 1732   208 cursors     position record of index n at cursors[n]
 * 1940     1 tag_e       'E'
 */
typedef struct ControlBlock {
    uint8_t  tag_v;
    uint8_t  tag_a1;
    int32_t  ndx;
    void    *keyptr;
    uint32_t rcval;
    void    *dataptr;
    int32_t  datalen;
    uint8_t  openstate;
    uint32_t retlen;
    int32_t  status;
    uint32_t oserr;
    int32_t  brkerr;
    uint8_t  tag_l;
    uint8_t  byteorder[4];
    uint32_t root0;
    uint8_t  tag_i;
    uint32_t height0;
    uint32_t nodenext;
    uint32_t nextrec;
    uint32_t nodesize;
    int32_t  freehead;
    uint32_t freeids;
    uint32_t reccount;
    int32_t  loghead;
    int32_t  logkept;
    int32_t  custlen;
    uint8_t  custdata[100];
    uint8_t  keytypes[52];
    const void *segtabs[52];
    uint8_t  treeof[52];
    uint8_t  heights[50];
    uint32_t roots[50];
    uint8_t  tag_d;
    uint32_t fieldchk;
    uint32_t rebal;
    uint32_t reuseids;
    uint32_t nolockchk;
    uint32_t reserved768;
    int32_t  presetid;
    uint32_t reserved776;
    uint32_t markerok;
    uint32_t stopcode;
    uint32_t hostkeys;
    uint8_t  isimage;
    uint8_t  reserved793[7];
    uint32_t fhandle;
    uint32_t hdrdirty;
    int32_t  findmode;
    uint32_t curtree;
    uint8_t  tag_a2;
    uint32_t fbyte;
    uint8_t  curentry[256];
    int32_t  lastndx;
    uint32_t foundndx;
    uint32_t path[20];
    int32_t  cmpfull;
    int32_t  cmpkey;
    uint8_t  wfailed;
    char     fname[100];
    int32_t  filemode;
    uint32_t extended;
    void    *recbuf;
    uint32_t recbufsize;
    uint8_t  rectag;
    int32_t  curid;
    int32_t  lockedid;
    uint32_t updcount;
    int32_t  userslot;
    uint8_t  openmode;
    uint8_t  readonly;
    uint8_t  gate;
    uint8_t  lockstate;
    uint8_t  readdepth;
    uint8_t  writedepth;
    uint32_t wlocked;
    uint32_t marked;
    uint32_t refind;
    uint32_t keyorder;
    /* delete-and-rebalance working state */
    uint32_t delnode;
    uint32_t delparent;
    uint32_t delrefs;
    uint32_t delright;
    uint32_t delleft;
    uint32_t dellevel;
    uint32_t delchild;
    uint32_t delfix;
    uint8_t  delsep[256];
    int32_t  chknode;
    int32_t  chkcode;
    /* transaction state */
    uint32_t tmode;
    uint32_t logfirst;
    uint32_t logcur;
    uint32_t logpos;
    uint32_t brknode;
    uint32_t brkpos;
    uint32_t tstamp;
    int16_t  tseq;
    struct ControlBlock *mirror;
    struct ControlBlock *imgcb;
    uint32_t imgcount;
    uint32_t imgsynced;
    uint32_t gatequeue[2];
    uint8_t  tag_t;
    uint8_t  ndxflag[52];
    void    *cursors[52];
    uint8_t  tag_e;
} ControlBlock;

#pragma pack(pop)

TVX_STATIC_ASSERT(sizeof(TvxKeyDesc) == 6, "key descriptor is 6 bytes");
TVX_STATIC_ASSERT(sizeof(TvxSegment) == 11, "segment descriptor is 11 bytes");
TVX_STATIC_ASSERT(sizeof(TvxField) == 10, "field descriptor is 10 bytes");
TVX_STATIC_ASSERT(sizeof(ControlBlock) == TVX_CONTROLBLOCK_SIZE, "ControlBlock is 1941 bytes");

#define TVX_CB_AT(field, off) TVX_STATIC_ASSERT(offsetof(ControlBlock, field) == (off), #field " offset")
TVX_CB_AT(tag_v, 0);       TVX_CB_AT(tag_a1, 1);      TVX_CB_AT(ndx, 2);
TVX_CB_AT(keyptr, 6);      TVX_CB_AT(rcval, 10);      TVX_CB_AT(dataptr, 14);
TVX_CB_AT(datalen, 18);    TVX_CB_AT(openstate, 22);  TVX_CB_AT(retlen, 23);
TVX_CB_AT(status, 27);     TVX_CB_AT(oserr, 31);      TVX_CB_AT(brkerr, 35);
TVX_CB_AT(tag_l, 39);      TVX_CB_AT(byteorder, 40);  TVX_CB_AT(root0, 44);
TVX_CB_AT(tag_i, 48);      TVX_CB_AT(height0, 49);    TVX_CB_AT(nodenext, 53);
TVX_CB_AT(nextrec, 57);    TVX_CB_AT(nodesize, 61);   TVX_CB_AT(freehead, 65);
TVX_CB_AT(freeids, 69);    TVX_CB_AT(reccount, 73);   TVX_CB_AT(loghead, 77);
TVX_CB_AT(logkept, 81);    TVX_CB_AT(custlen, 85);    TVX_CB_AT(custdata, 89);
TVX_CB_AT(keytypes, 189);  TVX_CB_AT(segtabs, 241);   TVX_CB_AT(treeof, 449);
TVX_CB_AT(heights, 501);   TVX_CB_AT(roots, 551);     TVX_CB_AT(tag_d, 751);
TVX_CB_AT(fieldchk, 752);  TVX_CB_AT(rebal, 756);     TVX_CB_AT(reuseids, 760);
TVX_CB_AT(nolockchk, 764); TVX_CB_AT(reserved768, 768); TVX_CB_AT(presetid, 772);
TVX_CB_AT(reserved776, 776); TVX_CB_AT(markerok, 780); TVX_CB_AT(stopcode, 784);
TVX_CB_AT(hostkeys, 788);  TVX_CB_AT(isimage, 792); TVX_CB_AT(fhandle, 800);
TVX_CB_AT(hdrdirty, 804);  TVX_CB_AT(findmode, 808);  TVX_CB_AT(curtree, 812);
TVX_CB_AT(tag_a2, 816);    TVX_CB_AT(fbyte, 817);     TVX_CB_AT(curentry, 821);
TVX_CB_AT(lastndx, 1077);  TVX_CB_AT(foundndx, 1081); TVX_CB_AT(path, 1085);
TVX_CB_AT(cmpfull, 1165);  TVX_CB_AT(cmpkey, 1169);   TVX_CB_AT(wfailed, 1173);
TVX_CB_AT(fname, 1174);    TVX_CB_AT(filemode, 1274); TVX_CB_AT(extended, 1278);
TVX_CB_AT(recbuf, 1282);   TVX_CB_AT(recbufsize, 1286); TVX_CB_AT(rectag, 1290);
TVX_CB_AT(curid, 1291);    TVX_CB_AT(lockedid, 1295); TVX_CB_AT(updcount, 1299);
TVX_CB_AT(userslot, 1303); TVX_CB_AT(openmode, 1307); TVX_CB_AT(readonly, 1308);
TVX_CB_AT(gate, 1309);     TVX_CB_AT(lockstate, 1310); TVX_CB_AT(readdepth, 1311);
TVX_CB_AT(writedepth, 1312); TVX_CB_AT(wlocked, 1313); TVX_CB_AT(marked, 1317);
TVX_CB_AT(refind, 1321);   TVX_CB_AT(keyorder, 1325); TVX_CB_AT(delnode, 1329);
TVX_CB_AT(delparent, 1333); TVX_CB_AT(delrefs, 1337); TVX_CB_AT(delright, 1341);
TVX_CB_AT(delleft, 1345);  TVX_CB_AT(dellevel, 1349); TVX_CB_AT(delchild, 1353);
TVX_CB_AT(delfix, 1357);   TVX_CB_AT(delsep, 1361);   TVX_CB_AT(chknode, 1617);
TVX_CB_AT(chkcode, 1621);  TVX_CB_AT(tmode, 1625);    TVX_CB_AT(logfirst, 1629);
TVX_CB_AT(logcur, 1633);   TVX_CB_AT(logpos, 1637);   TVX_CB_AT(brknode, 1641);
TVX_CB_AT(brkpos, 1645);   TVX_CB_AT(tstamp, 1649);   TVX_CB_AT(tseq, 1653);
TVX_CB_AT(mirror, 1655);   TVX_CB_AT(imgcb, 1659);    TVX_CB_AT(imgcount, 1663);
TVX_CB_AT(imgsynced, 1667); TVX_CB_AT(gatequeue, 1671); TVX_CB_AT(tag_t, 1679);
TVX_CB_AT(ndxflag, 1680);  TVX_CB_AT(cursors, 1732);  TVX_CB_AT(tag_e, 1940);
#undef TVX_CB_AT

/* ------------------------------------------------------------------------
 * Callbacks.
 * ---------------------------------------------------------------------- */
/* cnextrep: one entry with its whole data; nonzero asks for the next. */
typedef int (TVX_CALL *TvxRepeatFn)(ControlBlock *cb, int ndx, void *buffer, int length);
/* transroll: a log entry (its first byte) and the progress: -1.0 in the
 * forward pass, visited / total in the backward pass; nonzero stops the
 * roll-back and becomes its result. */
typedef int (TVX_CALL *TvxRollFn)(ControlBlock *cb, double progress, const void *entry);
/* z_bbuild: the old file's block, the calls made before, a node's 2048
 * bytes as stored, and a code: 0 node read, 1 node skipped (neither a
 * leaf nor a log node), negative: inserting the leaf's entries failed.
 * The result is not used; a nonzero `stopcode` set in `src` stops the
 * rebuild with that value. */
typedef int (TVX_CALL *TvxBuildFn)(ControlBlock *src, int count, const void *node, int code);
/* dbuild: the field list for a record of tag byte `tag`; NULL stops the
 * rebuild with -42. */
typedef const void *(TVX_CALL *TvxFieldListFn)(ControlBlock *old, int tag, int count);
/* Checks: called before each node step with a running count; the result
 * is not used; a nonzero `stopcode` set in `cb` stops the check with that
 * value. */
typedef int (TVX_CALL *TvxProgressFn)(ControlBlock *cb, int count);
/* z_cconvert: after each node of the old file, with the new file's block,
 * the node's number (from 0) and the old entries converted, left out as
 * damaged and skipped (lock entries) so far; nonzero stops the conversion
 * and becomes its result. */
typedef int (TVX_CALL *TvxConvertFn)(ControlBlock *newcb, int node, int converted, int refused, int skipped);

/* ------------------------------------------------------------------------
 * Library frame.
 * ---------------------------------------------------------------------- */
/* cipspsize(size): 0 when `size` is the ControlBlock's size (1941), else
 * -1.  Touches nothing.  A host checks its idea of the block with it. */
TVX_API int TVX_CALL cipspsize(int size);

/* This library's own addition to the product's calls: the version of the
 * library that is loaded, as "MAJOR.MINOR.PATCH" (a static string).  It
 * equals TVX_VERSION_STRING of the header the library was built with, so a
 * host can check that the header it was compiled with matches the library
 * it runs with. */
TVX_API const char *TVX_CALL tvx_version(void);

/* ------------------------------------------------------------------------
 * Node cache and start-up.  One cache of node buffers (2,072 bytes each:
 * a node and its bookkeeping) serves every open file of the process; 100
 * buffers at load.  Every open and create starts it, so these calls are
 * optional.
 * ---------------------------------------------------------------------- */
/* TARVEX_Init(): starts the node cache.  0 (also when it runs already),
 * -34 when the buffers cannot be allocated (the cache then stays off). */
TVX_API int TVX_CALL TARVEX_Init(void);
/* TARVEX_Shutdown(): frees the node cache.  0, or -1 while a file is still
 * open (nothing is freed and the cache stays usable). */
TVX_API int TVX_CALL TARVEX_Shutdown(void);
/* cibufnum(count): sets the number of node buffers and restarts the cache
 * with it; 0 = no cache (every node read and write goes to the file).
 * 0; -1 while a file is open (nothing changes); -2 for a negative count;
 * -34 when the buffers cannot be allocated. */
TVX_API int TVX_CALL cibufnum(int count);
/* endbcb(cb): ends the node cache (as TARVEX_Shutdown; `cb` only names the
 * caller and may be any block).  0, or -1 while a buffer belongs to an
 * open file. */
TVX_API int TVX_CALL endbcb(ControlBlock *cb);

/* ------------------------------------------------------------------------
 * File access.
 * ---------------------------------------------------------------------- */
/* ciunlink(name): deletes a native file (never a host storage stream).
 * Nonzero = deleted, 0 = not deleted (no such file, or in use). */
TVX_API int TVX_CALL ciunlink(const char *name);

/* ------------------------------------------------------------------------
 * Create, open, close.
 *
 * Open mode (a letter): 'E' exclusive (no other opener; none of the
 * multi-user work runs), 'D' shared while others only read during this
 * opener's writes, any other letter shared.  A shared open that cannot get
 * the file shared tries it exclusively.  Access: 1 read only (changing
 * calls give -33), 2 read and write.  The key descriptor list (TvxKeyDesc,
 * ended by an entry whose `ndx` is 0, at most 50 examined) names the key
 * type and segment table of each index the caller uses; a NULL list means
 * that every index has key type 0.  Segment tables must stay valid while
 * the file is open.
 *
 * Write policies (csetfile): 0 nodes and header written when evicted,
 * flushed or closed (after create); 1 as 0, and the header written at once
 * by node allocation (default of a shared open); 2 as 1, and leaves
 * written at once (exclusive only); 3 every node written at once (default
 * of an exclusive open); 4 as 0 with the write-in-progress marker: a
 * process that dies inside a write leaves the marker set, and the next
 * bopen gives -40 (transactions need it); a marker whose own write was
 * cut short (one of its two bytes on disk) counts as set.
 *
 * Every open and create clears `oserr`, which then keeps the operating
 * system's error code of the failure that ended it (32: the file is in use
 * by another process).
 * ---------------------------------------------------------------------- */
/* bcreate(cb, name, mode, byteorder, keydesc): creates a new index file
 * and leaves it open in `mode` for reading and writing.
 *   name       file name (a host storage stream for the stream extensions
 *              when the host says so); at most 100 bytes are kept in
 *              `fname`
 *   mode       open mode after the create (the create itself is exclusive)
 *   byteorder  1 host order, 2 reversed, 3 the value 1 as a host word
 *   keydesc    key descriptors (index 1..45, key type 0..20), or NULL
 * Block: all of it is set up; `filemode` is the open's default.
 * Results: 0; -32 byte order not 1..3 (nothing else touched); -29 the file
 * exists (left untouched); -1 no file could be made; -27 a descriptor
 * names an index above 45; -35 a key type above 20; -8 the new file could
 * not be extended; -34; and the results of bopen.  A failed create leaves
 * no file behind. */
TVX_API int TVX_CALL bcreate(ControlBlock *cb, const char *name, int mode, int byteorder, const void *keydesc);
/* ccreate(cb, name) = bcreate(cb, name, 'E', 1, NULL). */
TVX_API int TVX_CALL ccreate(ControlBlock *cb, const char *name);
/* bopen(cb, name, mode, access, keydesc): opens an index file and checks
 * the caller's key descriptors against the key types stored in it.  A
 * shared open for reading and writing then removes the semaphores and
 * locks that a former holder of its opener slot left in index 50 (a lock
 * index that cannot be read is left as it is).
 * Block: set up as for _bopen; `segtabs` receives the segment tables.
 * Results: 0; -1 the file cannot be opened (`oserr` says why); -5 not an
 * index file; -9 shorter than a header; -40 the write-in-progress marker
 * is set (the file was left in the middle of a write: open it with _bopen
 * and see clrwrit); -27 a descriptor names an index above 45; -35 a key
 * type above 20 or not the file's, or key types stored but no descriptors
 * given; -37 a bad segment table (first type 31, a type above 20, more
 * than 243 segments); -101, -109, -110 a shared open could not get its
 * access, an opener slot (all 130 taken) or the gate; -2 an access other
 * than 1 or 2; -4, -8 a read, write or flush failed; -34.  On any failure
 * the block is closed again. */
TVX_API int TVX_CALL bopen(ControlBlock *cb, const char *name, int mode, int access, const void *keydesc);
/* _bopen(cb, name, mode, access): opens an index file without looking at
 * key descriptors or the write-in-progress marker (every index is used
 * with the key type stored in the file; compound keys need bopen for
 * their segment tables), and without the clean-up of index 50.  A shared
 * open takes the first free opener slot; a read-only one prefers a free
 * slot that owns no entries of index 50.
 * Block: tag 'O', `openmode` (switched to 'E' when only an exclusive open
 * succeeded), `readonly` = access, the header copy, `filemode` 1 shared or
 * 3 exclusive, `userslot`, positions cleared.
 * Results: 0; -1 no file handle; -2 an access other than 1 or 2; -4, -8
 * a read, write or flush failed; -5; -9; -101; -109; -110; -34. */
TVX_API int TVX_CALL _bopen(ControlBlock *cb, const char *name, int mode, int access);
/* copen(cb, name) = bopen(cb, name, 'E', 2, NULL). */
TVX_API int TVX_CALL copen(ControlBlock *cb, const char *name);
/* imgopen(cb, name, mode, access): the same as _bopen; opens the file that
 * serves as a backup image (see imageback) and marks the block so
 * (`isimage` 1; see mclose). */
TVX_API int TVX_CALL imgopen(ControlBlock *cb, const char *name, int mode, int access);
/* imgclose(cb): closes a file without writing its header or its cached
 * nodes (for backup images).  0; -1 the handle could not be closed; -3.
 * Block: tag 'C', positions freed, `imgcb` cleared. */
TVX_API int TVX_CALL imgclose(ControlBlock *cb);
/* mclose(cb): writes the header and the file's cached nodes back, flushes
 * the file, releases the record locks this block holds and its opener
 * slot, and closes it.
 * Block: tag 'C', positions freed, `imgcb` cleared.
 * Results: 0; -4 the header or a node could not be written (`oserr` has
 * the code); -1 the handle could not be closed; -102; -3.
 * After a write of this block failed (`wfailed`), mclose writes nothing
 * more: it drops the cached nodes and the header copy, closes the file and
 * gives -4; the file keeps what reached it before the failure (in write
 * policy 4 with the marker set, for the next opener to see).
 * A backup image (`isimage` 1: opened by imgopen or attached by imageback)
 * that holds nothing of its own to write (its header copy unchanged, no
 * cached node) is closed as imgclose does, after a flush: the closing
 * write access would raise its update counter and write its header, and
 * imagerest would then find none of its records.  A flush failure gives
 * -4 and leaves it open.  Used as an ordinary file, it closes as one. */
TVX_API int TVX_CALL mclose(ControlBlock *cb);
/* cflush(cb): an exclusive file: writes the header and the cached nodes
 * back and flushes the file to disk; a shared file: 0 at once (its writes
 * reach the disk at the end of every write access).
 * Results: 0; -4, -8 read, write or flush failures; -3.  Also in
 * `status`. */
TVX_API int TVX_CALL cflush(ControlBlock *cb);
/* csetfile(cb, policy): sets the write policy 0..4 (see above); on a
 * shared file 2 and 3 become 1.  0; -1 policy above 4 or negative; -3. */
TVX_API int TVX_CALL csetfile(ControlBlock *cb, int policy);

/* ------------------------------------------------------------------------
 * Keys.
 * ---------------------------------------------------------------------- */
/* cikeycmp(cb, ndx, type, lhs, rhs): compares two keys of key type `type`
 * in host order (a compound key with index `ndx`'s segment table): < 0
 * lhs sorts first, 0 equal, > 0 lhs sorts after; only the sign counts.  An
 * unknown type gives 0 and notes `status` -1, `ndx` and `brkerr` 1 in
 * `cb`.  Needs no open file. */
TVX_API int TVX_CALL cikeycmp(ControlBlock *cb, int ndx, int type, const void *lhs, const void *rhs);
/* cikeycpy(cb, ndx, dst, src): copies a key of index `ndx`'s key type
 * (cikeylen bytes) from src to dst; NULL src copies an empty key.  The
 * result carries no meaning. */
TVX_API int TVX_CALL cikeycpy(ControlBlock *cb, int ndx, void *dst, const void *src);
/* cikeylen(cb, ndx, key): the length in bytes of a key of index `ndx`'s
 * key type; 0 for NULL or an unknown type. */
TVX_API int TVX_CALL cikeylen(ControlBlock *cb, int ndx, const void *key);

/* ------------------------------------------------------------------------
 * Positions.  Each index of an open file has a current entry; finds and
 * steps set it, adds and deletes move it.  These getters give what the
 * position holds (record 0, byte 0, node -1 and an empty key when the
 * block is not open or the index number lies outside 1..51).
 * ---------------------------------------------------------------------- */
/* getcurkey(cb, ndx, buffer): copies the key of index `ndx`'s current entry
 * into `buffer`, in the file's byte order, as many bytes as its key type
 * has (at most TVX_KEY_BUFFER_SIZE); an empty key (first byte 0) when
 * there is none. */
TVX_API void TVX_CALL getcurkey(ControlBlock *cb, int ndx, void *buffer);
/* fgetrcval(cb, ndx): the record value of the current entry. */
TVX_API uint32_t TVX_CALL fgetrcval(ControlBlock *cb, int ndx);
/* fgetdbyte(cb, ndx): the fragment byte of the current entry (bits 0..6
 * the fragment number, bit 7 the last fragment). */
TVX_API int TVX_CALL fgetdbyte(ControlBlock *cb, int ndx);
/* fgetndenum(cb, ndx): the leaf node that holds the position; -1 none. */
TVX_API int TVX_CALL fgetndenum(ControlBlock *cb, int ndx);

/* ------------------------------------------------------------------------
 * Find and navigation.  Each runs inside read access and delivers the
 * entry as described at the top ("Data read into the caller's buffer").
 * Steps move over all fragments of an entry at once and stay inside the
 * index.  In a shared file a step after another process's change finds its
 * place again by key and record value.  Each first releases the index's
 * record lock (cgetcur keeps it).  Common results: -2 index outside 1..50;
 * -3; -12 an entry's fragments are incomplete or out of order; -30 a
 * damaged tree; -102 read access could not be obtained.  Also in
 * `status`.
 * ---------------------------------------------------------------------- */
/* cfind(cb, ndx, key, rcval, data, datalen): finds (key, rcval).
 * Results: 0 that entry is current; 1 the key exists with other record
 * values, the current entry is the first one with a greater record value;
 * 2 the key does not exist, the current entry is the next greater one;
 * -1 no entry of the index at or after the one sought (no current entry). */
TVX_API int TVX_CALL cfind(ControlBlock *cb, int ndx, void *key, uint32_t rcval, void *data, int datalen);
/* cfirst(cb, ndx, data, datalen): the index's first entry; -1 when the
 * index is empty. */
TVX_API int TVX_CALL cfirst(ControlBlock *cb, int ndx, void *data, int datalen);
/* clast(cb, ndx, data, datalen): the index's last entry; -1 when empty. */
TVX_API int TVX_CALL clast(ControlBlock *cb, int ndx, void *data, int datalen);
/* cnext(cb, ndx, data, datalen): the entry after the current one (the first
 * one when the index was never positioned); -1 at the end. */
TVX_API int TVX_CALL cnext(ControlBlock *cb, int ndx, void *data, int datalen);
/* cprev(cb, ndx, data, datalen): the entry before the current one (after a
 * delete of the current entry: the one before it); -1 at the start. */
TVX_API int TVX_CALL cprev(ControlBlock *cb, int ndx, void *data, int datalen);
/* cgetcur(cb, ndx, data, datalen): the current entry again; -1 when there
 * is none; -16 when it no longer exists (another process deleted it). */
TVX_API int TVX_CALL cgetcur(ControlBlock *cb, int ndx, void *data, int datalen);
/* The underscore forms read `ndx`, `dataptr`, `datalen` (and for _cfind
 * `keyptr`, `keyorder`, `rcval`) from the block. */
TVX_API int TVX_CALL _cfind(ControlBlock *cb);
TVX_API int TVX_CALL _cfirst(ControlBlock *cb);
TVX_API int TVX_CALL _clast(ControlBlock *cb);
TVX_API int TVX_CALL _cnext(ControlBlock *cb);
TVX_API int TVX_CALL _cprev(ControlBlock *cb);
TVX_API int TVX_CALL _cgetcur(ControlBlock *cb);

/* ------------------------------------------------------------------------
 * Insert.  Each runs inside write access, cuts the data into fragments
 * (see Limits) and leaves the index's position on the new entry's first
 * fragment.  The caller's key comes back in the order it was given.
 * Common results: -2 index outside 1..50, negative `datalen`, a key of
 * 243 bytes or more, data longer than 128 fragments, or a new key that is
 * not a number (types 6, 7 and such compound segments; nothing changes);
 * -3; -33 read-only; -4 no node could be allocated; -8 a write failed (the
 * fragments stored so far are removed again); -30 a damaged tree; -31 the
 * free-node list is damaged; -102; -40 (policy 4) the marker is set.  Also
 * in `status`.
 * ---------------------------------------------------------------------- */
/* cdupadd(cb, ndx, key, rcval, data, datalen): adds an entry; several may
 * share a key.  -1 when an entry with this key and record value exists. */
TVX_API int TVX_CALL cdupadd(ControlBlock *cb, int ndx, void *key, uint32_t rcval, const void *data, int datalen);
/* cunqadd(cb, ndx, key, rcval, data, datalen): adds an entry whose key the
 * index does not hold yet; -1 when it holds it (with any record value). */
TVX_API int TVX_CALL cunqadd(ControlBlock *cb, int ndx, void *key, uint32_t rcval, const void *data, int datalen);
/* csave(cb, ndx, key, rcval, data, datalen): replaces the data of entry
 * (key, rcval), or adds the entry when it does not exist.  In a shared
 * file the replacement goes through the entry's record lock (-104 when
 * another opener holds it). */
TVX_API int TVX_CALL csave(ControlBlock *cb, int ndx, void *key, uint32_t rcval, const void *data, int datalen);
/* cchange(cb, ndx, key, rcval, data, datalen): replaces the data of the
 * existing entry (key, rcval); -1 when it does not exist; -104 as csave. */
TVX_API int TVX_CALL cchange(ControlBlock *cb, int ndx, void *key, uint32_t rcval, const void *data, int datalen);
/* The underscore forms read `ndx`, `keyptr`, `keyorder`, `rcval`,
 * `dataptr` and `datalen` from the block. */
TVX_API int TVX_CALL _cdupadd(ControlBlock *cb);
TVX_API int TVX_CALL _cunqadd(ControlBlock *cb);
TVX_API int TVX_CALL _csave(ControlBlock *cb);
TVX_API int TVX_CALL _cchange(ControlBlock *cb);

/* ------------------------------------------------------------------------
 * Delete.  Each removes an entry with all its fragments inside write
 * access.  With `rebal` 1 (0 after open) emptied nodes are freed and the
 * tree shrinks; otherwise emptied leaves stay and steps pass over them.
 * Common results: -2; -3; -33 read-only; -4 the removal failed; -30; -102.
 * Also in `status`.
 * ---------------------------------------------------------------------- */
/* cdelete(cb, ndx, key, rcval): removes entry (key, rcval); -1 when it does
 * not exist; -104 when another opener holds its record lock. */
TVX_API int TVX_CALL cdelete(ControlBlock *cb, int ndx, void *key, uint32_t rcval);
/* cdelcur(cb, ndx): removes the index's current entry; -1 when there is
 * none (or it was deleted already); -107 when this opener does not hold
 * its record lock (needed in a shared file unless `nolockchk` is set, and
 * not on the library's indexes 46, 48 and 50). */
TVX_API int TVX_CALL cdelcur(ControlBlock *cb, int ndx);
TVX_API int TVX_CALL _cdelete(ControlBlock *cb);
TVX_API int TVX_CALL _cdelcur(ControlBlock *cb);

/* ------------------------------------------------------------------------
 * Entry data and per-file values.  The values live in the file's header
 * (written at once under write policies 1..3, else at flush, close or the
 * end of a shared write access).
 * ---------------------------------------------------------------------- */
/* cchgcur(cb, ndx, data, datalen): replaces the data of the index's
 * current entry, keeping its key and record value.
 * Results: 0; -1 no current entry (or it no longer exists); -107 the
 * record lock is not held (shared file, `nolockchk` 0); -2; -3; -33; and
 * the insert results.  Also in `status`. */
TVX_API int TVX_CALL cchgcur(ControlBlock *cb, int ndx, const void *data, int datalen);
TVX_API int TVX_CALL _cchgcur(ControlBlock *cb);
/* cnextrec(cb): `rcval` receives the file's next record number, which then
 * grows by 1.  0 or a write-access or header failure. */
TVX_API int TVX_CALL cnextrec(ControlBlock *cb);
/* csetrec(cb, value): the next record number becomes `value` (_csetrec
 * takes it from `rcval`).  0; -33; -3; a write failure. */
TVX_API int TVX_CALL csetrec(ControlBlock *cb, uint32_t value);
TVX_API int TVX_CALL _csetrec(ControlBlock *cb);
/* cgetcnt(cb): `rcval` receives the file's counter.  0; -102; -3. */
TVX_API int TVX_CALL cgetcnt(ControlBlock *cb);
/* csetcnt(cb, value): sets the file's counter.  0; -33; -3; a write
 * failure. */
TVX_API int TVX_CALL csetcnt(ControlBlock *cb, uint32_t value);
/* cgetcust(cb, buf, size): copies the custom area (up to 100 bytes) into
 * `buf`.  Block: `datalen` = the area's length, `retlen` = bytes copied.
 * Results: 0; -28 the buffer is smaller than the area (its first `size`
 * bytes were copied); -2 negative size, or no buffer for a size above 0;
 * -102; -3. */
TVX_API int TVX_CALL cgetcust(ControlBlock *cb, void *buf, int size);
/* csetcust(cb, buf, length): stores `length` bytes as the custom area.
 * 0; -2 length above 100 or negative (the area stays as it was); -33; -3;
 * a write failure. */
TVX_API int TVX_CALL csetcust(ControlBlock *cb, const void *buf, int length);
/* cnextrep(cb, ndx, buffer, size, callback): walks the index from after its
 * current entry, reading the entries straight from the leaves, and hands
 * each with its whole data (at most `size` bytes in `buffer`) to
 * `callback`, until it returns 0.  Without a callback it delivers the next
 * entry like cnext.  When the callback runs, `keyptr` points at the
 * entry's key (host order while `hostkeys` is 1, as after open), `rcval`
 * holds its record value.
 * Results: 0 stopped by the callback (or none given), the position on the
 * last entry delivered; -1 the end of the index (no current entry); -102;
 * a failure of the first step or of a node read. */
TVX_API int TVX_CALL cnextrep(ControlBlock *cb, int ndx, void *buffer, int size, TvxRepeatFn callback);

/* ------------------------------------------------------------------------
 * Read and write access brackets.  Every call runs inside one; a caller
 * may group several calls in a bracket of its own (nested brackets only
 * count).  In a shared file the outermost read bracket holds a read lock,
 * the outermost write bracket the whole file against readers and writers;
 * entering notices another process's changes (update counter) and drops
 * what is stale; the end of the outermost write bracket writes the header
 * and the changed nodes back and flushes.  An exclusive file takes no
 * locks.  After a failed start do not call the matching end.
 * ---------------------------------------------------------------------- */
/* A write that fails inside write access puts the block in an error state
 * (`wfailed`) when what it holds in memory may be a change made half way
 * (a split, a merge, a new root, the free-node list, a shared block's
 * write-back, any write of a block in a transaction or with a backup
 * image).  A failed write of a change that memory holds whole (a leaf that
 * is all a change touched, a per-file header value, the file's growth
 * before a data file's change) fails its call alone: the block stays
 * usable and writes the node or header again later.  In the error state
 * the block writes nothing more to the file and every access
 * (strtread, strtwrit and every call that reads or changes) gives -8 until
 * the file is closed (mclose gives -4) and opened again.
 * Brackets nest up to 255 deep; a 256th start gives -102. */
/* strtread(cb): 0; -102 the lock or the change check failed; -34; -8 the
 * block is in the error state. */
TVX_API int TVX_CALL strtread(ControlBlock *cb);
/* endread(cb): 0; the error noted during the bracket (`brkerr`); -102. */
TVX_API int TVX_CALL endread(ControlBlock *cb);
/* strtwrit(cb): 0; -102; -40 the marker is set (policy 4); -4, -8 the
 * header could not be read or written, or the block is in the error state.  The update counter grows by one
 * for each outermost bracket. */
TVX_API int TVX_CALL strtwrit(ControlBlock *cb);
/* endwrit(cb): 0 or the first failure of the write-back (-4, -8; a
 * failed flush gives -8) or of releasing the locks (-102), or `brkerr`.  `status` is left
 * as it was. */
TVX_API int TVX_CALL endwrit(ControlBlock *cb);
/* clrwrit(cb): clears the write-in-progress marker (writes 0 at byte
 * 1010) and flushes.  0; -4 seek failed; -8 write failed.  Used after a
 * crash, once the file has been checked or restored. */
TVX_API int TVX_CALL clrwrit(ControlBlock *cb);

/* ------------------------------------------------------------------------
 * Semaphores, record locks, data-record locks.
 *
 * A semaphore is a (name, value) pair stored in the file (index 50) and
 * owned by an opener slot; a name is counted bytes (a length byte L, then
 * L bytes, L at most 241).  A semaphore whose owner has gone (closed the
 * file or died: its slot byte is no longer locked) is taken over or
 * cleared by the next opener that meets it; a stored owner outside
 * 0..129, or lock data that is not exactly 2 bytes, counts as gone.  An
 * opener for reading and writing removes, at open, what an earlier holder
 * of its slot left; a read-only opener prefers a slot that owns nothing.
 * Two blocks of one process on one file are two openers.  Only processes
 * hold slots: a child that a process forks without exec keeps the
 * parent's slots (and so its semaphores) alive until both have ended
 * (the library opens every file close-on-exec).
 *
 * A record lock locks the current entry of an index: it is the semaphore
 * named by the length byte L (the key's length, at most 241), the index
 * number and the first L - 1 bytes of the key (file byte order; a string
 * key's characters), with the entry's record value as its value.  Keys that
 * agree in those bytes share a lock.  The block remembers the lock it holds
 * per index (`ndxflag` 'L', and the name and value it locked) and releases
 * that lock, wherever the position went since.  The steps and finds
 * (cfind, cfirst, clast, cnext, cprev, cnextrep) release the index's lock
 * first, before their read access; inserts, cdelete and cdelcur release it
 * before they change the index (a lock never outlives its entry); csave and
 * cchange lock and release the entry they replace; mclose releases them all.
 * A data-record lock is the record lock of the current record (`curid`)
 * in index 49; `lockedid` names the record locked.
 *
 * In an exclusive file (and a host storage stream, which no one else can
 * open) nothing is stored: the lock calls only keep the block's per-index
 * flags, and mtstsema gives -105 for every name.  The calls that may
 * change index 50 run inside write access; a test on a file opened
 * read-only runs inside read access, cannot clear a gone owner's
 * semaphore, and reports it free (-106).
 * ---------------------------------------------------------------------- */
/* msetsema(cb, name, value, owner): sets the semaphore for opener slot
 * `owner` (the block's own `userslot` as a rule; any value is stored as a
 * 16-bit number, and one outside 0..129 counts as gone to every tester).
 * Results: 0 set (exclusive: 0 at once); -104 held by a live opener, this
 * one included; -112 or -111 set after taking it over from a gone owner,
 * and a transaction log is left in the file (see transtst); -2 NULL name
 * or L above 241; -3; -33 read-only; access, tree and write failures as
 * they come (a failed takeover never gives 0). */
TVX_API int TVX_CALL msetsema(ControlBlock *cb, const void *name, uint32_t value, int owner);
/* mtstsema(cb, name, value, owner): tests the semaphore.
 * Results: -106 free (also after clearing a gone owner's semaphore); -105
 * held by `owner`; -104 held by another live opener; -112 or -111 after
 * clearing a gone owner's semaphore, a transaction log being left; -2 NULL
 * name or L above 241; -3; access and tree failures.  In an exclusive file
 * -105 for every name. */
TVX_API int TVX_CALL mtstsema(ControlBlock *cb, const void *name, uint32_t value, int owner);
/* mclrsema(cb, name, value, owner): clears the semaphore held by `owner`.
 * Results: 0 cleared (exclusive: 0 at once; also while `refind` is set);
 * -104 held by another owner; -1, 1 or 2 (the find's result) when there is
 * no such semaphore; -2; -3; -33 read-only; access and tree failures. */
TVX_API int TVX_CALL mclrsema(ControlBlock *cb, const void *name, uint32_t value, int owner);
/* msetlock(cb, ndx): locks the current entry of index `ndx` for this
 * block.  Results: 0 locked, or held by this block already; -104 held by
 * another opener; -112 or -111 locked after a takeover, a log being left
 * (the lock is held); -16 no current entry (never positioned, or deleted);
 * -2; -3; -33 read-only (shared file); access and write failures (the lock
 * is then not held).  In an exclusive file only the flag: 0 at once. */
TVX_API int TVX_CALL msetlock(ControlBlock *cb, int ndx);
/* mtstlock(cb, ndx): tests the lock of the index's current entry.
 * -106 free; -105 held by this block; -104 held by another opener; -16;
 * -2; -3; access and tree failures. */
TVX_API int TVX_CALL mtstlock(ControlBlock *cb, int ndx);
/* mclrlock(cb, ndx): releases the lock this block holds on the index (as
 * it was locked, wherever the position went since; a lock entry already
 * gone counts as released).  0 released or not held; -104 held by another
 * opener (when this block holds none); -16 no current entry (when this
 * block holds none); -2; -3; access and tree failures (the lock is then
 * still held). */
TVX_API int TVX_CALL mclrlock(ControlBlock *cb, int ndx);
/* msetrec(cb): locks the current data record (`curid`), releasing a lock
 * held on another record.  Block: `lockedid` = `curid` on success (also
 * with -112 or -111), else -1.  Results: 0; -33 read-only; -3; -16 no
 * current record, or it no longer exists; the msetlock results. */
TVX_API int TVX_CALL msetrec(ControlBlock *cb);
/* mtstrec(cb): as mtstlock for the current data record; -16 no current
 * record, or it no longer exists; -3.  A lock held on another record stays
 * held. */
TVX_API int TVX_CALL mtstrec(ControlBlock *cb);
/* mclrrec(cb): releases the data-record lock.  Block: `lockedid` -1.
 * The mclrlock results; -33 read-only; -3. */
TVX_API int TVX_CALL mclrrec(ControlBlock *cb);
/* tvx_slotheld(cb, slot): 1 while an opener holds opener slot `slot` of
 * the block's file (this block's own slot included), 0 when the slot is
 * free (what it owns in index 50 was left behind); -2 slot outside
 * 0..129; -3.  Takes nothing and changes nothing (this library's own
 * addition, for listings of lock entries such as `tarvex locks`). */
TVX_API int TVX_CALL tvx_slotheld(ControlBlock *cb, int slot);

/* ------------------------------------------------------------------------
 * Data files and record lookup.
 *
 * A data file is an index file whose records (entries of index 49, record
 * value = record id) are packed from the caller's variables by a field
 * list: TvxField descriptors ended by type 'E' (at most 65,534 before the
 * end; a list without an end within 65,535 descriptors gives -22).  The
 * field number of a descriptor is its position in the list.  Each field
 * whose key type is not 'N' or 'E' keeps a key entry in its index (1..45)
 * with the record id as record value ('D' duplicates allowed, 'U'/'N'
 * unique), built by the index's key type:
 *   - a string index (0, 1): the field's characters, at most 241, and a
 *     NUL; a counted index (2, 16..20): a count byte and the bytes ("S":
 *     its characters; a count of 242 or more is refused with -26 on add);
 *     a number, float or 6-byte index: the field's value (of that width;
 *     zeros fill a shorter field);
 *   - a compound index (8): a length byte and one segment per descriptor
 *     of the index's segment table, each from the field the segment names
 *     (TvxSegment.field; a number beyond the list, or a field the record
 *     does not store, gives an empty segment), strings and counted bytes
 *     cut to the segment's `maxlen` (0 = 242); 242 bytes or more after the
 *     length byte give -26, a segment type without a key form (8, 11..15,
 *     21..30) or no segment table (open the file with bopen/dbopen and the
 *     descriptor's table) -37.
 * Two keyed fields of one record that give one key in one index make the
 * second add fail with -1 (dadd then leaves nothing behind).
 *
 * Packed record (all values in the file's byte order): u16 list hash
 * (checkdlist), u16 checksum, the tag byte (`rectag`), the stored fields in
 * field-number order (u16 field number; for "B" a u16 count; the value:
 * "L"/"F" 4 bytes, "D" 8, "H"/"I"/"U" 2, "M" 6, "S" the string and its
 * NUL, "B" the bytes, "X" nothing), then 0xFFFF.  A field that is not
 * indexed and empty (0, 0.0, six zero bytes, "", a "B" length of 0) is
 * left out and reads back empty; indexed fields are always stored.  The
 * list hash reflects only the last four descriptors of a list (each step
 * shifts it four bits), and a reader checks only the low 8 bits of the
 * checksum: a record is also walked field by field before it is used, and
 * one whose fields do not fit the list or the record gives -20.
 *
 * Record ids come from the header's next record number (cnextrec; the
 * first is 1), or while `reuseids` is 1 (after open) from index 48 (ids of
 * deleted records, lowest first; the header's `freeids` counts them), or
 * once from a preset id (block byte 772, `presetid`, 1 or more; reset to
 * -1 by the next dadd).  The record count is the file's counter
 * (cgetcnt/csetcnt).  The record buffer given at create or open holds a
 * packed record while a call works and must stay valid while the file is
 * open; a file opened with bopen has none (the record calls give -28).
 * A lookup makes a record current (`curid`, -1 none); dupdate, ddelete,
 * cidread and the data-record locks act on it.  `lockedid` names the
 * record this block locked (msetrec).
 *
 * Field-list faults: -22 bad type; -23 key type does not suit the index;
 * -24 bad duplicates letter; -25 bad length (below 0, above 31232, above
 * 242 for a keyed field); -26 an "S" value without its NUL inside its
 * length; -27 an index above 45; -2 a missing list or variable.  While
 * `fieldchk` is 1 (after open) every check runs; with 0 only those that
 * keep the library inside the caller's variables (unknown type, negative
 * length, "S" without a NUL, "S" length below 1 when reading, no
 * variable).
 *
 * A "B" descriptor's `length` is in and out: it gives the variable's size
 * to dadd/dupdate (the bytes to store) and to cidread (the room), and
 * cidread leaves there the bytes it placed (0 when the record stores no
 * bytes): set it again before reading into the same list.
 *
 * In a shared file dupdate and ddelete need the current record's lock
 * (msetrec) unless `nolockchk` is set; an exclusive file needs none.  A
 * lock this block holds on another record than the current one is
 * released by cidread, dupdate and ddelete (before read access).
 * ---------------------------------------------------------------------- */
/* dbcreate(cb, name, recbuf, recbufsize, mode, byteorder, keydesc): creates
 * a data file as bcreate does (its arguments after the record buffer) and
 * records the record buffer.  Block: `recbuf`, `recbufsize`; `curid` and
 * `lockedid` -1; `rectag` 0.  Results: those of bcreate; -2 a negative size or no
 * buffer for a positive size (nothing touched). */
TVX_API int TVX_CALL dbcreate(ControlBlock *cb, const char *name, void *recbuf, int recbufsize, int mode, int byteorder, const void *keydesc);
/* dbopen(cb, name, recbuf, recbufsize, mode, access, keydesc): opens a data
 * file as bopen does and records the record buffer.  Block and results as
 * dbcreate, with those of bopen. */
TVX_API int TVX_CALL dbopen(ControlBlock *cb, const char *name, void *recbuf, int recbufsize, int mode, int access, const void *keydesc);
/* cidclose(cb), dmclose(cb): close a data file (mclose; its results). */
TVX_API int TVX_CALL cidclose(ControlBlock *cb);
TVX_API int TVX_CALL dmclose(ControlBlock *cb);
/* dadd(cb, fieldlist): adds a record packed from the list's variables
 * (with `rectag` as its tag byte) and its key entries.  Block: `curid` =
 * the new id; the record count + 1.
 * Results: 0; -18 the id is in use (a header left behind the ids in use
 * after a crash, a lowered csetrec, a preset id in use: nothing of the
 * call stays behind, an id taken from the next record number or index 48
 * is used up, so the next dadd takes a fresh one); -1 a unique key
 * exists, or two keyed fields give one key in one index (nothing stays
 * behind); -28 the record does not fit the record buffer (nothing
 * changed); -26, -37 a key (above); -4 no id could be taken; -2 a float or
 * double key that is not a number; -33; -3; the field-list faults; access
 * and tree failures (whatever the call stored is taken out again).  Also
 * in `status`. */
TVX_API int TVX_CALL dadd(ControlBlock *cb, const void *fieldlist);
/* dupdate(cb, fieldlist): rewrites the current record from the list's
 * variables and changes the key entries whose keys changed (the others
 * are not touched).  The new record is packed before anything changes; a
 * failure after the first key change puts the old keys and the old record
 * back.  Block: `curid` stays; the record buffer holds the new record.
 * Results: 0; -16 no current record; -18 it no longer exists; -107 not
 * locked by this opener (shared file, `nolockchk` 0); -1 a new unique key
 * exists; -28 the new record does not fit the record buffer, or the
 * stored one is longer than it; -20, -21 the stored record is damaged or
 * of another list (with `fieldchk`); -26, -37; -33; -3; the field-list
 * faults; access and tree failures.  Also in `status`. */
TVX_API int TVX_CALL dupdate(ControlBlock *cb, const void *fieldlist);
/* ddelete(cb, fieldlist): deletes the current record and its key entries
 * (built from the stored record by the list); its id waits in index 48
 * while `reuseids` is 1 (`freeids` + 1).  The record's lock is taken first
 * and released with the record.  Block: `curid`, `lockedid` -1 (except on
 * -107); the record count - 1 (never below 0).
 * Results: 0; -16; -18 no such record; -104 another opener holds its lock
 * (nothing changed, also with `nolockchk`); -107 as dupdate; -28 the
 * stored record is longer than the record buffer; -20, -21; -33; -3;
 * access and tree failures (what it removed is put back).  Also in
 * `status`. */
TVX_API int TVX_CALL ddelete(ControlBlock *cb, const void *fieldlist);
/* cidread(cb, fieldlist): reads the current record into the list's
 * variables: each is set to its empty value first, then each stored value
 * is copied in host order ("S" up to its length, the buffer's last byte
 * always a NUL; "B" as above); `rectag` = its tag byte.
 * Results: 0; -16 no current record; -1 no such record; -20 the record
 * does not fit the list (list hash with `fieldchk`, field numbers or
 * extents) or is shorter than 7 bytes; -21 bad checksum; -28 the record is
 * longer than the record buffer (nothing read), or a "B" value longer than
 * its variable (its first bytes are placed, the other fields filled);
 * -102; -3; the field-list faults.  Also in `status`. */
TVX_API int TVX_CALL cidread(ControlBlock *cb, const void *fieldlist);
/* cidfind(cb, ndx, key, keytype, mode): finds a record by a key of index
 * `ndx` (in host order; `keytype` must suit the index as a field's key
 * type must) and makes it current.  Modes: 1 equal; 2 the first key
 * greater than `key`; 3 equal or else the next greater; 4 the last key
 * less than `key`; 5 equal or else the next smaller; any other mode gives
 * the find's own result (0 exact, 2 greater, 1 or -1 none).  A record id
 * 0 is found like any other.  Block: `curid` = the record's id, -1 when
 * none.  Results: 0 found; 2 mode 3 found a greater key; 3 mode 5 found a
 * smaller key; -1 none; -2 index outside 1..50 or no key; -23 key type
 * (`curid` -1); -102; -3; read failures.  Checked before read access.
 * Also in `status`. */
TVX_API int TVX_CALL cidfind(ControlBlock *cb, int ndx, void *key, int keytype, int mode);
/* dseq(cb, ndx, dir): steps through index `ndx` and makes the record of
 * the entry reached current: dir 1 next, 2 previous, 3 first, 4 last
 * (index 49 walks the records by id).
 * Block: `curid`, -1 when none.  Results: the step's (0, -1 end or start
 * or empty index, read failures); -2 another dir (`curid` -1) or an index
 * outside 1..50.  Also in `status`. */
TVX_API int TVX_CALL dseq(ControlBlock *cb, int ndx, int dir);
/* dgetid(cb): reads the current record's tag byte into `rectag`.  0; -16
 * no current record; -1 no such record; -20 a record of fewer than 5
 * bytes; read failures as they come.  Also in `status`. */
TVX_API int TVX_CALL dgetid(ControlBlock *cb);
/* dgetcnt(cb): cgetcnt: `rcval` receives the record count.  0; -102; -3. */
TVX_API int TVX_CALL dgetcnt(ControlBlock *cb);
/* dsetkey(cb, ndx, fieldlist, fieldno, dst): writes into `dst` the key of
 * field `fieldno` from the list's variables (a negative number: the first
 * field whose index is `ndx`) as index `ndx` keeps it (an index outside
 * 1..50: the field's own index), in host order: the key cidfind takes.
 * `dst` needs the key's length (TVX_KEY_BUFFER_SIZE bytes always do).
 * 0; -14 no such field (the end of the list or beyond); -37 a compound key
 * without a segment table; -2 no `dst`, or no index to build for; -3; the
 * field-list faults of reading.  Also in `status`. */
TVX_API int TVX_CALL dsetkey(ControlBlock *cb, int ndx, const void *fieldlist, int fieldno, void *dst);
/* checkdlist(fieldlist): the field list's hash 0..65535, as stored in
 * each record packed with it (0 for a list of only the end descriptor);
 * -2 no list; -22 no end within 65,535 descriptors. */
TVX_API int TVX_CALL checkdlist(const void *fieldlist);

/* ------------------------------------------------------------------------
 * Transactions.
 *
 * A transaction groups the changes of one block between transbeg and
 * transend so that transroll undoes them, also after the process died; the
 * log is a chain of nodes inside the file (header field `loghead`), owned
 * by the opener's slot.  Modes: 1 entry changes logged and written nodes
 * copied to a mirror file; 2 only the mirror copy; 3 entry changes logged,
 * no mirror.  The mirror is another index file of the same byte order,
 * open for reading and writing, that starts as a copy of the file: at the
 * end of every write access the nodes written, the log's nodes and the
 * header are copied into it.  Transactions need write policy 4.
 *
 * Every write access that changes something under a transaction leaves a
 * start mark and, once its nodes and header are on disk, an end mark;
 * a roll-back undoes the entries before the last end mark, newest first.
 * Changes of index 50 (semaphores, locks) are never logged.  A roll-back
 * restores index entries, not header values: the next record number
 * (cnextrec), the counter (cgetcnt), the reusable record ids and the custom
 * area keep the values they had; a host that relies on them sets them
 * again (for data files: recount the records of index 49).  Changes other
 * openers make during a transaction are neither logged nor mirrored.
 * Kept logs (transend mode 3) accumulate in the file: nothing reads or
 * frees them.  No recovery runs at open.
 *
 * Recovery after a crash (no other process may have the file open):
 *   1. _bopen the file (bopen refuses a file left in the middle of a
 *      write with -40);
 *   2. if the write-in-progress marker is set (bopen gave -40) and a backup
 *      image was attached: imagerest undoes the torn last write access
 *      (and clears the marker); without an image, or when imagerest gives
 *      -2 for an image older than the file (a later write access completed
 *      without it; nothing changed): clrwrit;
 *   3. transtst: -112 names a log left by a transaction that did not end;
 *      transroll undoes it;
 *   4. close, and reopen as usual.
 * `tarvex recover FILE [--image IMG]` runs these steps.
 * ---------------------------------------------------------------------- */
/* transtst(cb): 0 no log; -113 an empty log; -112 a log with entries that
 * this opener may roll back (its own, or one whose owner is gone or opened
 * the file exclusively); -111 the log of another opener who still has the
 * file open; -30 `loghead` names no first log node; access and read
 * failures.  In an exclusive open every log counts as this opener's.  Runs
 * in a write access of its own (a read access on a read-only file).  Also
 * in `status`. */
TVX_API int TVX_CALL transtst(ControlBlock *cb);
/* transbeg(cb, mode, mirror): begins a transaction: makes a new log, or
 * takes over the empty log a mode-2 transend left (its first node gets
 * this opener's slot).  Checked before anything changes: -2 mode outside
 * 1..3, a mirror with mode 3, a mirror that is the file itself (the same
 * block or the same file) or of another byte order; -3 modes 1 and 2
 * without an open mirror; -33 a read-only mirror or file; -41 write policy
 * is not 4.  Then: -112 or -111 a log exists already (transtst); header and
 * node write failures (the transaction is then not begun, `tmode` 0).
 * Block: `tmode`, `logfirst`, `logcur`, `logpos`, `brknode`, `brkpos`,
 * `tstamp`, `tseq`, `mirror`; header copy `loghead`, `nodenext`,
 * `freehead`.  transbeg's own write access logs nothing, so a second
 * transbeg before any change restarts the transaction on the same log. */
TVX_API int TVX_CALL transbeg(ControlBlock *cb, int mode, ControlBlock *mirror);
/* transend(cb, mode): ends this block's transaction after an end entry and
 * a write-back: mode 1 frees the log's nodes; 2 empties its first node for
 * the next transbeg and frees the others; 3 keeps the log, its first node
 * linked to the last kept log (`logkept`).  In modes 1 and 2 of the ended
 * transaction the mirror receives the changed log nodes and the header.
 * Results: 0; -2 mode outside 1..3 (nothing happens); -1 this block has no
 * transaction on the file's log (other openers' logs are left alone); -111
 * the log's first node names another opener (not checked in an exclusive
 * open); -33 read-only; write failures.  Also in `status`. */
TVX_API int TVX_CALL transend(ControlBlock *cb, int mode);
/* transroll(cb, callback, newmode, newmirror): undoes the transaction of
 * this block, or a log left by an opener that is gone (transtst -112).
 * The whole log is checked first: a damaged log (a chain longer than the
 * file, a link to node 0 or beyond the file, a node that is not a log node,
 * an entry running past its node or carrying a payload its type cannot
 * have) is -30 and an unknown entry type -115, before anything changes.
 * Each log node is noted as a key "TRANSNDE" of index 46 (never logged;
 * keys an earlier failed roll-back left are removed first), the entries
 * before the log's last end mark are undone newest first (an added entry
 * taken out when it is there, a removed one put back), the keys are
 * removed, the changes written back, the log detached (`loghead` -1) and
 * its nodes freed.  Inside an open write access of this block the access's
 * own changes (after the last end mark) are undone too.
 * The callback, when given, sees every entry (its first byte) with progress
 * -1.0 in the forward pass and visited / total in the backward pass; a
 * nonzero result stops the roll-back and is its result.
 * Without a new mode (`newmode` 0), a roll-back stopped by its callback or
 * a failure keeps the log attached and can be run again to completion.
 * With `newmode` 1..3 the log is detached and the new transaction begun
 * (transbeg(cb, newmode, newmirror)) before the undo, as the undo's own
 * changes belong to it: rolling that transaction back returns to the
 * state before this roll-back; a failed undo then leaves the old log
 * detached.  When the new transbeg fails, the roll-back goes on and
 * transbeg's error is the result.
 * Results: 0; -114 nothing to roll back (no transaction of this block and
 * no log it may roll back); the callback's result; -30; -115; -4 the
 * bookkeeping keys could not be added, found or removed; -33 read-only;
 * write failures.  Also in `status`. */
TVX_API int TVX_CALL transroll(ControlBlock *cb, TvxRollFn callback, int newmode, ControlBlock *newmirror);
/* translog(cb, type, payload): appends a log entry to this block's
 * transaction (payload: a length byte L and L bytes, NULL = empty; types 1
 * and 2 carry a leaf entry as stored, 6 a node number; 128..255 are the
 * caller's own and a roll-back skips them).  0, also when no transaction
 * runs, or for types 1 and 2 outside modes 1 and 3 or of index 50; -2 type
 * 0 or 7..127, or a NULL payload for types 1 and 2; -33 read-only; write
 * failures. */
TVX_API int TVX_CALL translog(ControlBlock *cb, int type, const void *payload);

/* ------------------------------------------------------------------------
 * Backup images.  An image file (an index file opened with imgopen or the
 * ordinary open, by this process only) receives at every outermost write
 * access on the indexed file its header (with the access's update counter)
 * and the old contents of each node before its first change, also of
 * nodes the cache did not hold; the image is flushed before any write to
 * the indexed file, so what a crash leaves on disk always has its
 * before-image.  imagerest puts them back and so undoes a write access
 * that a crash tore.  Only the last write access can be undone.  Neither
 * call stores its result in `status`.  See the recovery steps above.
 * ---------------------------------------------------------------------- */
/* imageback(cb, img): attaches `img` to `cb` until `cb` is closed.
 * Block: `imgcb` = img, `imgcount` and `imgsynced` 0.  Results: 0; -3
 * either block not open, or the node cache has no buffers; -2 `img` is
 * the indexed file itself (the same block or the same file), or a write
 * access of `cb` is open; -33 `img` is read-only.  `img` is marked as an
 * image (`isimage` 1; see mclose) until it is closed. */
TVX_API int TVX_CALL imageback(ControlBlock *cb, ControlBlock *img);
/* imagerest(cb, img): restores the header and the saved nodes of the last
 * write access from `img` (newest record first, so a node saved twice gets
 * its oldest content), clears the nodes beyond the restored end (the file
 * keeps its length) and the write-in-progress marker.  The records applied
 * end at the first one of another write access, one torn by the crash
 * (checksum), a negative node number, or a node no file could hold.  Run
 * it while no other process has the file open, with `img` not attached.
 * Results: 0; -3 a block not open; -2 `img` is attached to `cb` or is the
 * file itself (nothing changes), or the image is older than the file's
 * last completed write access; -5 the image is not an index file; write
 * access, read and write failures. */
TVX_API int TVX_CALL imagerest(ControlBlock *cb, ControlBlock *img);

/* ------------------------------------------------------------------------
 * Rebuild.  cbuild and z_bbuild read every node of an old (damaged) file
 * and insert its leaf entries afresh into a new file; dbuild copies the
 * records of a data file; addroot and droproot give an index a tree of its
 * own and take such a tree apart.
 * ---------------------------------------------------------------------- */
/* cbuild(oldname, newname, defs): builds a new file from the leaf entries
 * of an old (damaged) one, ignoring its branch nodes, links and free list.
 * The old file is opened read-only; the new one gets its byte order, key
 * types (or the definition list `defs`, key descriptors), counters and
 * custom area; entries met twice (a torn split) are stored once; lock
 * entries are not copied.  Results: 0; -10 the old file cannot be opened;
 * -11 the new file cannot be created; -37 a compound index without a
 * definition list; -30 a damaged leaf (the others are still copied); close
 * failures. */
TVX_API int TVX_CALL cbuild(const char *oldname, const char *newname, const void *defs);
/* bbuild(oldname, newcb, order) = z_bbuild(oldname, newcb, order, NULL). */
TVX_API int TVX_CALL bbuild(const char *oldname, ControlBlock *newcb, int order);
/* z_bbuild(oldname, newcb, order, callback): rebuilds the old file's leaf
 * entries into the open new file `newcb` (of the old file's byte order
 * `order`: 1 or 3 host, 2 reversed), and carries over the transaction log
 * that the old header names (a mode-3 transaction stays open in the new
 * file).  Results: 0; -32 order not 1..3, or the new file of another byte
 * order; -10; -30; -115 the log could not be carried over; -4; the
 * callback's `stopcode`; -33 read-only.  Once the old file could be opened
 * (every result but -32, -10, -33 and -3), the new file is closed at the
 * end, as mclose does; a carried transaction stays unfinished in it
 * (transtst -112 at its next open: transroll undoes it). */
TVX_API int TVX_CALL z_bbuild(const char *oldname, ControlBlock *newcb, int order, TvxBuildFn callback);
/* dbuild(old, newcb, buffer, size, fieldlist, callback): copies the records
 * of data file `old` into data file `newcb`, rebuilding their key entries
 * from the field list (or the callback's list per record); damaged records
 * are skipped, and the new record count says how many were copied.
 * Results: 0; -2 neither list nor callback; -42 the callback gave no list;
 * -28 a record longer than `buffer`; -32 the two files of different byte
 * orders; -33 `newcb` read-only; the field-list faults (-22, -23, -24, -27). */
TVX_API int TVX_CALL dbuild(ControlBlock *old, ControlBlock *newcb, void *buffer, int size, const void *fieldlist, TvxFieldListFn callback);
/* addroot(cb, ndx, tree): gives the empty index `ndx` tree `tree` (1..50),
 * making the tree's root when it has none.  0; -2 index or tree out of
 * range; -36 the index holds entries; -1 no node for the root; -3. */
TVX_API int TVX_CALL addroot(ControlBlock *cb, int ndx, int tree);
/* droproot(cb, ndx): frees the tree of its own that index `ndx` has, with
 * all its entries, and puts every index of that tree back on the main
 * tree.  0; -2 the index is on the main tree (nothing changes) or out of
 * range; -30 a damaged tree (`chknode`, `chkcode` say where; nothing
 * changes); -3. */
TVX_API int TVX_CALL droproot(ControlBlock *cb, int ndx);
/* ------------------------------------------------------------------------
 * Maintenance: rebuild, check, conversion.  Walks of a damaged file follow
 * its links only as far as its node count and refuse nodes of the wrong
 * form, so a damaged file gives codes, never a crash or a hang.
 *
 * Consistency check.  z_bcheck reports the first fault of an open file in
 * `chknode` (the node) and `chkcode` (the finding); z_ccheck repairs what
 * breaks the order of a file's leaf entries.  Both walk every tree afresh
 * (tree 0, then each tree with a height) and every walk is bounded by the
 * file's nodes: a cycle or a shared node is a finding, never a hang.
 *
 * Findings (`chkcode`):
 *   -201  a tree's root cannot be read, or is not of the level its height
 *         gives
 *   -202  `free` outside 0..2030
 *   -203  `count` outside 0..290
 *   -204  a tree node's right and left links are equal
 *   -205  a right link below -1, or not the next node of its level
 *   -206  a left link below -1, or not the node before it on its level
 *   -207  an entry's index number outside 1..50, or of an index that
 *         `treeof` puts on another tree
 *   -208  entries out of order: along a level, or outside the bounds the
 *         separators above give them
 *   -209  a fragment sequence broken: a fragment that does not continue
 *         the chain before it, a chain left open by the next entry, an
 *         entry that repeats the one before it
 *   -210  entry bounds: an entry or its key past the node's used bytes or
 *         its own length, the entries not filling exactly 2030 - `free`,
 *         or bytes behind the last entry that are not zero
 *   -211  a node of a tree or of the free-node list cannot be read or lies
 *         beyond the file's used nodes; or the file ends before the
 *         `nodesize` nodes its header names (`chknode`: the first node it
 *         lacks)
 *   -212  a node on the free-node list without the free-node form (level
 *         -1, count 0, free 2030, child0 and leftsib -1), or met twice
 *   -213  a tree's levels do not match its nodes: a child of the wrong
 *         level, a node reached twice, a tree taller than 20 levels
 *   -214  a fragment chain left open at the end of a tree
 * Compound keys are compared with the segment tables the file was opened
 * with; without one, two compound keys are only told apart as equal or
 * unequal (and unequal ones count as in order).
 * ---------------------------------------------------------------------- */
#define TVX_CHK_ROOT        (-201)
#define TVX_CHK_FREE        (-202)
#define TVX_CHK_COUNT       (-203)
#define TVX_CHK_LINKSEQUAL  (-204)
#define TVX_CHK_RIGHTLINK   (-205)
#define TVX_CHK_LEFTLINK    (-206)
#define TVX_CHK_INDEX       (-207)
#define TVX_CHK_ORDER       (-208)
#define TVX_CHK_FRAGMENTS   (-209)
#define TVX_CHK_BOUNDS      (-210)
#define TVX_CHK_UNREADABLE  (-211)
#define TVX_CHK_FREEFORM    (-212)
#define TVX_CHK_HEIGHT      (-213)
#define TVX_CHK_OPENCHAIN   (-214)

/* ccheck(name, rejects): z_ccheck(name, rejects, NULL, NULL); -2 when a
 * name is missing. */
TVX_API int TVX_CALL ccheck(const char *name, const char *rejects);
/* z_ccheck(name, rejects, defs, callback): opens the file exclusively for
 * writing (with the key types stored in it; `defs`, key descriptors, give
 * the segment tables of compound indexes), walks the leaf level of every
 * tree and takes out the entries that break the order: an entry out of
 * order alone, a broken fragment chain whole (also across leaves; the entry
 * that showed the break stays when it is in order itself), a chain left
 * open at a tree's end.  With `rejects`, a new index file in the file's
 * byte order (key types from `defs`, or from the file's header) receives
 * every entry taken out, written through before the leaf it came from is
 * written.  A leaf whose header or entries are damaged (see the findings
 * -202..-207, -210) is left as it is, and so is a tree whose leftmost leaf
 * cannot be reached; z_bcheck says where, cbuild rebuilds such a file.
 * The callback gets the file's own block before each node step.
 * Results: 0 nothing found; -13 damage was found (entries taken out, or
 * left as it is); -40 nothing else found, but the write-in-progress marker
 * is set (it is left set); -2 no name; -37 a compound index, a rejects
 * file and no `defs`; the open's failures (-1, -5, -9, -30 ...), the
 * rejects file's create failures (-29 it exists); the callback's
 * `stopcode`; write failures.  Nothing changes when the rejects file
 * cannot be made. */
TVX_API int TVX_CALL z_ccheck(const char *name, const char *rejects, const void *defs, TvxProgressFn callback);
/* bcheck(cb) = z_bcheck(cb, NULL). */
TVX_API int TVX_CALL bcheck(ControlBlock *cb);
/* z_bcheck(cb, callback): checks every tree and the free-node list of the
 * open file inside read access, changing nothing (it runs on a file opened
 * read-only and shared as well).  Each level must be exactly the children
 * its parent level names, with its sibling links, levels, separators and
 * entries as the findings above describe.
 * Block: `stopcode`, `chknode`, `chkcode` cleared at the start; `chknode`
 * and `chkcode` the first finding (0 when sound).
 * Results: 0 sound; -1 a finding; the callback's `stopcode`; read access
 * failures (-102, -8); -3. */
TVX_API int TVX_CALL z_bcheck(ControlBlock *cb, TvxProgressFn callback);
/* ------------------------------------------------------------------------
 * Conversion.
 * ---------------------------------------------------------------------- */
/* cconvert(oldname, newname) = z_cconvert(oldname, newname, NULL). */
TVX_API int TVX_CALL cconvert(const char *oldname, const char *newname);
/* z_cconvert(oldname, newname, callback): converts a file of the earlier
 * format (1024-byte nodes at 1024 + 1024 k, string keys, all in host byte
 * order) into the new index file `newname`, created exclusively in host
 * byte order with key type 0 for every index.  The old file is opened
 * read-only and exclusively and never changed.  Every leaf entry of the
 * old file goes into the new file as one leaf entry with its fragment
 * byte unchanged; an old fragment longer than the present format cuts
 * data into stays one entry, and the find and step calls deliver the
 * whole data as for any other entry.  An entry equal in index, key,
 * record value and fragment number to one converted before replaces it.
 * Left out: lock entries (index 50), which need their owners' opener
 * slots; an old leaf claiming more than 150 entries; an old entry whose
 * index lies outside 1..50, whose key has no NUL inside the entry or more
 * than 241 characters, or which runs past its node (the other entries of
 * the node and the other nodes are still converted).  The new file's next
 * record number is the old header's (bytes 16..19).  The callback (may be
 * NULL) runs after each old node; nonzero stops the conversion and becomes
 * its result.
 * Results: 0; -10 the old file cannot be opened; -11 the new file cannot
 * be created (e.g. it exists; the old file is closed again); -30 an old
 * node or entry was left out; -4 a read of the old file failed (the
 * conversion ends there), -9 its header is cut short; a failure of the
 * new file (write, close), which ends the conversion.  A conversion that
 * fails leaves the new file with what was converted. */
TVX_API int TVX_CALL z_cconvert(const char *oldname, const char *newname, TvxConvertFn callback);
/* cchgndx(cb, keydesc): changes the key types of empty indexes and
 * installs the descriptors' segment tables (TvxKeyDesc list ended by ndx 0,
 * at most 52 examined).  A descriptor that repeats its index's present
 * type changes nothing in the file; a list of only such descriptors takes
 * read access alone.  A change is made in one write access (other openers
 * see it at their next access; policy 4 leaves the marker clear) and the
 * header is written by the write policy.  The descriptors are checked in
 * order and the first failure is the result, with nothing changed: -35
 * NULL list, or a key type above 20 or of 11..15; -27 an index above 45;
 * -36 an index whose type would change holds entries; -37 a bad segment
 * table, or type 8 without one; -33 a change on a file opened read-only.
 * On success each named index gets its descriptor's table (NULL
 * included); the other indexes keep theirs.  Also -3, access and write
 * failures. */
TVX_API int TVX_CALL cchgndx(ControlBlock *cb, const void *keydesc);

#ifdef __cplusplus
} /* extern "C" */

/* CParsedURL: a 1444-byte object exported for the host's use; the library
 * itself never uses it.  Assignment copies its 361 32-bit words and
 * returns the object assigned to. */
class TVX_API CParsedURL {
public:
    CParsedURL &operator=(const CParsedURL &other);
    uint32_t words[361];
};
static_assert(sizeof(CParsedURL) == 1444, "CParsedURL is 1444 bytes");
#endif

#endif /* TARVEX_H */
