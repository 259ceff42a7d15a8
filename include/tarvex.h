/*
 * tarvex.h - public interface of the TARVEX embedded database engine.
 *
 * TARVEX keeps up to 50 B+-tree indexes per index file (2048-byte nodes
 * behind a 558-byte header), variable-length records, semaphores, record
 * locks and a transaction log, shared between processes.  It is a 32-bit
 * library: TARVEX.dll on Windows (i686), libtarvex.so on Linux (i386).
 *
 * Every call takes the caller-owned ControlBlock of one open file as its
 * first argument.  The library never allocates the block; it fills it.  The
 * block must not move while its file is open (the node cache remembers its
 * address).  Calls must come from one thread at a time in a process; several
 * processes share a file through the library's byte-range locks.
 *
 * Results: 0 = success, small positive values = inexact find results,
 * negative = failure (TVX_E... below).  Most calls also leave the result in
 * the block's `status`.  A call on a block that is not open returns -3
 * (TVX_E_NOTOPEN) and changes nothing in the block.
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
 *   18     4 datalen     size of the data buffer / data available
 *   22     1 openstate   'O' open, 'C' closed
 *   23     4 retlen      data length copied by the last reading call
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
 *  792     8 reserved792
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
 * 1173     1 reserved1173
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
    uint8_t  reserved792[8];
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
    uint8_t  reserved1173;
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
TVX_CB_AT(hostkeys, 788);  TVX_CB_AT(reserved792, 792); TVX_CB_AT(fhandle, 800);
TVX_CB_AT(hdrdirty, 804);  TVX_CB_AT(findmode, 808);  TVX_CB_AT(curtree, 812);
TVX_CB_AT(tag_a2, 816);    TVX_CB_AT(fbyte, 817);     TVX_CB_AT(curentry, 821);
TVX_CB_AT(lastndx, 1077);  TVX_CB_AT(foundndx, 1081); TVX_CB_AT(path, 1085);
TVX_CB_AT(cmpfull, 1165);  TVX_CB_AT(cmpkey, 1169);   TVX_CB_AT(reserved1173, 1173);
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

/* Callback types. */
typedef int (TVX_CALL *TvxRepeatFn)(ControlBlock *cb, int ndx, void *buffer, int length);
typedef int (TVX_CALL *TvxRollFn)(ControlBlock *cb, double progress, const void *entry);
typedef int (TVX_CALL *TvxBuildFn)(ControlBlock *src, int count, const void *node, int code);
typedef const void *(TVX_CALL *TvxFieldListFn)(ControlBlock *old, int tag, int count);
typedef int (TVX_CALL *TvxProgressFn)(ControlBlock *cb, int count);

/* ------------------------------------------------------------------------
 * Library frame.
 * ---------------------------------------------------------------------- */
/* 0 when `size` is the ControlBlock's size (1941), else -1. */
TVX_API int TVX_CALL cipspsize(int size);

/* This library's own addition to the product's calls: the version of the
 * library that is loaded, as "MAJOR.MINOR.PATCH" (a static string).  It
 * equals TVX_VERSION_STRING of the header the library was built with, so a
 * host can check that the header it was compiled with matches the library
 * it runs with. */
TVX_API const char *TVX_CALL tvx_version(void);

/* ------------------------------------------------------------------------
 * Node cache and start-up.
 * ---------------------------------------------------------------------- */
/* Starts the node cache (optional: every open and create starts it). 0 or -34. */
TVX_API int TVX_CALL TARVEX_Init(void);
/* Frees the cache; -1 while a file is still open, else 0. */
TVX_API int TVX_CALL TARVEX_Shutdown(void);
/* Sets the cache's buffer count (100 at load, 0 = no cache) and restarts it. */
TVX_API int TVX_CALL cibufnum(int count);
/* Ends the node cache; -1 while any slot belongs to an open file. */
TVX_API int TVX_CALL endbcb(ControlBlock *cb);

/* ------------------------------------------------------------------------
 * File access.
 * ---------------------------------------------------------------------- */
/* Deletes a native file: nonzero = deleted, 0 = not deleted. */
TVX_API int TVX_CALL ciunlink(const char *name);

/* ------------------------------------------------------------------------
 * Create, open, close.
 * ---------------------------------------------------------------------- */
TVX_API int TVX_CALL bcreate(ControlBlock *cb, const char *name, int mode, int byteorder, const void *keydesc);
TVX_API int TVX_CALL ccreate(ControlBlock *cb, const char *name);
TVX_API int TVX_CALL bopen(ControlBlock *cb, const char *name, int mode, int access, const void *keydesc);
TVX_API int TVX_CALL _bopen(ControlBlock *cb, const char *name, int mode, int access);
TVX_API int TVX_CALL copen(ControlBlock *cb, const char *name);
TVX_API int TVX_CALL imgopen(ControlBlock *cb, const char *name, int mode, int access);
TVX_API int TVX_CALL imgclose(ControlBlock *cb);
TVX_API int TVX_CALL mclose(ControlBlock *cb);
TVX_API int TVX_CALL cflush(ControlBlock *cb);
TVX_API int TVX_CALL csetfile(ControlBlock *cb, int policy);

/* ------------------------------------------------------------------------
 * Keys.
 * ---------------------------------------------------------------------- */
/* Compares two keys of key type `type` (for compound keys, with index
 * `ndx`'s segment table): <0 lhs first, 0 equal, >0 lhs after. */
TVX_API int TVX_CALL cikeycmp(ControlBlock *cb, int ndx, int type, const void *lhs, const void *rhs);
/* Copies a key of index `ndx`'s key type from src to dst (NULL src = empty key). */
TVX_API int TVX_CALL cikeycpy(ControlBlock *cb, int ndx, void *dst, const void *src);
/* Length in bytes of a key of index `ndx`'s key type; 0 for NULL or an unknown type. */
TVX_API int TVX_CALL cikeylen(ControlBlock *cb, int ndx, const void *key);

/* ------------------------------------------------------------------------
 * Position records.
 * ---------------------------------------------------------------------- */
TVX_API void TVX_CALL getcurkey(ControlBlock *cb, int ndx, void *buffer);
TVX_API uint32_t TVX_CALL fgetrcval(ControlBlock *cb, int ndx);
TVX_API int TVX_CALL fgetdbyte(ControlBlock *cb, int ndx);
TVX_API int TVX_CALL fgetndenum(ControlBlock *cb, int ndx);

/* ------------------------------------------------------------------------
 * Find and navigation.
 * ---------------------------------------------------------------------- */
TVX_API int TVX_CALL cfind(ControlBlock *cb, int ndx, void *key, uint32_t rcval, void *data, int datalen);
TVX_API int TVX_CALL cfirst(ControlBlock *cb, int ndx, void *data, int datalen);
TVX_API int TVX_CALL clast(ControlBlock *cb, int ndx, void *data, int datalen);
TVX_API int TVX_CALL cnext(ControlBlock *cb, int ndx, void *data, int datalen);
TVX_API int TVX_CALL cprev(ControlBlock *cb, int ndx, void *data, int datalen);
TVX_API int TVX_CALL cgetcur(ControlBlock *cb, int ndx, void *data, int datalen);
TVX_API int TVX_CALL _cfind(ControlBlock *cb);
TVX_API int TVX_CALL _cfirst(ControlBlock *cb);
TVX_API int TVX_CALL _clast(ControlBlock *cb);
TVX_API int TVX_CALL _cnext(ControlBlock *cb);
TVX_API int TVX_CALL _cprev(ControlBlock *cb);
TVX_API int TVX_CALL _cgetcur(ControlBlock *cb);

/* ------------------------------------------------------------------------
 * Insert, delete, entry data and per-file values.
 * ---------------------------------------------------------------------- */
TVX_API int TVX_CALL cdupadd(ControlBlock *cb, int ndx, void *key, uint32_t rcval, const void *data, int datalen);
TVX_API int TVX_CALL cunqadd(ControlBlock *cb, int ndx, void *key, uint32_t rcval, const void *data, int datalen);
TVX_API int TVX_CALL csave(ControlBlock *cb, int ndx, void *key, uint32_t rcval, const void *data, int datalen);
TVX_API int TVX_CALL cchange(ControlBlock *cb, int ndx, void *key, uint32_t rcval, const void *data, int datalen);
TVX_API int TVX_CALL _cdupadd(ControlBlock *cb);
TVX_API int TVX_CALL _cunqadd(ControlBlock *cb);
TVX_API int TVX_CALL _csave(ControlBlock *cb);
TVX_API int TVX_CALL _cchange(ControlBlock *cb);
TVX_API int TVX_CALL cdelete(ControlBlock *cb, int ndx, void *key, uint32_t rcval);
TVX_API int TVX_CALL cdelcur(ControlBlock *cb, int ndx);
TVX_API int TVX_CALL _cdelete(ControlBlock *cb);
TVX_API int TVX_CALL _cdelcur(ControlBlock *cb);
TVX_API int TVX_CALL cchgcur(ControlBlock *cb, int ndx, const void *data, int datalen);
TVX_API int TVX_CALL _cchgcur(ControlBlock *cb);
TVX_API int TVX_CALL cnextrec(ControlBlock *cb);
TVX_API int TVX_CALL csetrec(ControlBlock *cb, uint32_t value);
TVX_API int TVX_CALL _csetrec(ControlBlock *cb);
TVX_API int TVX_CALL cgetcnt(ControlBlock *cb);
TVX_API int TVX_CALL csetcnt(ControlBlock *cb, uint32_t value);
TVX_API int TVX_CALL cgetcust(ControlBlock *cb, void *buf, int size);
TVX_API int TVX_CALL csetcust(ControlBlock *cb, const void *buf, int length);
TVX_API int TVX_CALL cnextrep(ControlBlock *cb, int ndx, void *buffer, int size, TvxRepeatFn callback);

/* ------------------------------------------------------------------------
 * Read and write access brackets.
 * ---------------------------------------------------------------------- */
TVX_API int TVX_CALL strtread(ControlBlock *cb);
TVX_API int TVX_CALL endread(ControlBlock *cb);
TVX_API int TVX_CALL strtwrit(ControlBlock *cb);
TVX_API int TVX_CALL endwrit(ControlBlock *cb);
TVX_API int TVX_CALL clrwrit(ControlBlock *cb);

/* ------------------------------------------------------------------------
 * Semaphores, record locks, data-record locks.
 * ---------------------------------------------------------------------- */
TVX_API int TVX_CALL msetsema(ControlBlock *cb, const void *name, uint32_t value, int owner);
TVX_API int TVX_CALL mtstsema(ControlBlock *cb, const void *name, uint32_t value, int owner);
TVX_API int TVX_CALL mclrsema(ControlBlock *cb, const void *name, uint32_t value, int owner);
TVX_API int TVX_CALL msetlock(ControlBlock *cb, int ndx);
TVX_API int TVX_CALL mtstlock(ControlBlock *cb, int ndx);
TVX_API int TVX_CALL mclrlock(ControlBlock *cb, int ndx);
TVX_API int TVX_CALL msetrec(ControlBlock *cb);
TVX_API int TVX_CALL mtstrec(ControlBlock *cb);
TVX_API int TVX_CALL mclrrec(ControlBlock *cb);

/* ------------------------------------------------------------------------
 * Data files and record lookup.
 * ---------------------------------------------------------------------- */
TVX_API int TVX_CALL dbcreate(ControlBlock *cb, const char *name, void *recbuf, int recbufsize, int mode, int byteorder, const void *keydesc);
TVX_API int TVX_CALL dbopen(ControlBlock *cb, const char *name, void *recbuf, int recbufsize, int mode, int access, const void *keydesc);
TVX_API int TVX_CALL cidclose(ControlBlock *cb);
TVX_API int TVX_CALL dmclose(ControlBlock *cb);
TVX_API int TVX_CALL dadd(ControlBlock *cb, const void *fieldlist);
TVX_API int TVX_CALL dupdate(ControlBlock *cb, const void *fieldlist);
TVX_API int TVX_CALL ddelete(ControlBlock *cb, const void *fieldlist);
TVX_API int TVX_CALL cidread(ControlBlock *cb, const void *fieldlist);
TVX_API int TVX_CALL cidfind(ControlBlock *cb, int ndx, void *key, int keytype, int mode);
TVX_API int TVX_CALL dseq(ControlBlock *cb, int ndx, int dir);
TVX_API int TVX_CALL dgetid(ControlBlock *cb);
TVX_API int TVX_CALL dgetcnt(ControlBlock *cb);
TVX_API int TVX_CALL dsetkey(ControlBlock *cb, int ndx, const void *fieldlist, int fieldno, void *dst);
TVX_API int TVX_CALL checkdlist(const void *fieldlist);

/* ------------------------------------------------------------------------
 * Transactions and backup images.
 * ---------------------------------------------------------------------- */
TVX_API int TVX_CALL transbeg(ControlBlock *cb, int mode, ControlBlock *mirror);
TVX_API int TVX_CALL transend(ControlBlock *cb, int mode);
TVX_API int TVX_CALL transroll(ControlBlock *cb, TvxRollFn callback, int newmode, ControlBlock *newmirror);
TVX_API int TVX_CALL translog(ControlBlock *cb, int type, const void *payload);
TVX_API int TVX_CALL transtst(ControlBlock *cb);
TVX_API int TVX_CALL imageback(ControlBlock *cb, ControlBlock *img);
TVX_API int TVX_CALL imagerest(ControlBlock *cb, ControlBlock *img);

/* ------------------------------------------------------------------------
 * Maintenance: rebuild, check, conversion.
 * ---------------------------------------------------------------------- */
TVX_API int TVX_CALL cbuild(const char *oldname, const char *newname, const void *defs);
TVX_API int TVX_CALL bbuild(const char *oldname, ControlBlock *newcb, int order);
TVX_API int TVX_CALL z_bbuild(const char *oldname, ControlBlock *newcb, int order, TvxBuildFn callback);
TVX_API int TVX_CALL dbuild(ControlBlock *old, ControlBlock *newcb, void *buffer, int size, const void *fieldlist, TvxFieldListFn callback);
TVX_API int TVX_CALL addroot(ControlBlock *cb, int ndx, int tree);
TVX_API int TVX_CALL droproot(ControlBlock *cb, int ndx);
TVX_API int TVX_CALL ccheck(const char *name, const char *rejects);
TVX_API int TVX_CALL z_ccheck(const char *name, const char *rejects, const void *defs, TvxProgressFn callback);
TVX_API int TVX_CALL bcheck(ControlBlock *cb);
TVX_API int TVX_CALL z_bcheck(ControlBlock *cb, TvxProgressFn callback);
TVX_API int TVX_CALL cconvert(const char *oldname, const char *newname);
TVX_API int TVX_CALL cchgndx(ControlBlock *cb, const void *keydesc);

#ifdef __cplusplus
} /* extern "C" */

/* A 1444-byte object exported for the host's use; the library itself never
 * uses it.  Assignment copies its 361 32-bit words. */
class TVX_API CParsedURL {
public:
    CParsedURL &operator=(const CParsedURL &other);
    uint32_t words[361];
};
static_assert(sizeof(CParsedURL) == 1444, "CParsedURL is 1444 bytes");
#endif

#endif /* TARVEX_H */
