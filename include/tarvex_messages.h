/*
 * tarvex_messages.h - a plain message for every result code of tarvex.h.
 *
 * Header only: include it beside tarvex.h; nothing to link.  For C and C++.
 *
 *   int rc = bopen(&cb, name, TVX_MODE_SHARED, TVX_ACCESS_READ, NULL);
 *   if (rc < 0)
 *       fprintf(stderr, "%s: %s (%d)\n", name, tvx_message(rc), rc);
 *
 * prints, for instance, "notes.tvx: not an index file (-5)".
 *
 * tvx_message(code) never returns NULL.  Codes that the library does not
 * give yield "unknown result code"; -201 .. -214 (findings of the
 * consistency check, kept in the block's `chkcode` rather than returned)
 * share one message.  Where one code has several causes, the message names
 * them together; the documentation of the call says which applies.
 *
 * tvx_finding(code) gives the plain words of one of those findings.
 *
 * TVX_MESSAGES(X) is the table itself: it expands X(code, "message") once
 * per code, in the order of tarvex.h, for hosts that want to list or
 * translate the messages:
 *
 *   #define SHOW(code, text) printf("%5d  %s\n", code, text);
 *   TVX_MESSAGES(SHOW)
 */
#ifndef TARVEX_MESSAGES_H
#define TARVEX_MESSAGES_H

#include "tarvex.h"

#define TVX_MESSAGES(X) \
    X(TVX_OK,                "success") \
    X(TVX_FOUND_OTHER_RCVAL, "the key exists, but with another record value") \
    X(TVX_FOUND_GREATER,     "no such key: positioned at the next greater key") \
    X(TVX_E_FAIL,            "no such entry, end of index, duplicate entry or no file handle") \
    X(TVX_E_RANGE,           "index number or argument out of range") \
    X(TVX_E_NOTOPEN,         "the control block is not an open file") \
    X(TVX_E_HEADER,          "header or node could not be written or read back, or no node could be allocated") \
    X(TVX_E_NOTINDEX,        "not an index file") \
    X(TVX_E_WRITE,           "a write failed or was short") \
    X(TVX_E_SHORTREAD,       "a read delivered fewer bytes than asked") \
    X(TVX_E_CONV_OPEN,       "conversion: the old file cannot be opened") \
    X(TVX_E_CONV_CREATE,     "conversion: the new file cannot be created") \
    X(TVX_E_FRAGMENTS,       "the data fragments of an entry are incomplete or out of order") \
    X(TVX_E_DAMAGE,          "the consistency check found damage") \
    X(TVX_E_NOFIELD,         "no such field, or the field has no key form") \
    X(TVX_E_NOCURRENT,       "no current entry, or it no longer exists") \
    X(TVX_E_RECID,           "record id already used, or the current record is gone") \
    X(TVX_E_RECLIST,         "the stored record does not fit the field list") \
    X(TVX_E_CHECKSUM,        "the stored record's checksum is wrong") \
    X(TVX_E_FIELDTYPE,       "field list: bad field type") \
    X(TVX_E_FIELDKEY,        "field list: the key type does not suit the index") \
    X(TVX_E_FIELDUNIQ,       "field list: bad uniqueness letter") \
    X(TVX_E_FIELDLEN,        "field list: bad field length") \
    X(TVX_E_FIELDVAL,        "field list: a value is longer than its field") \
    X(TVX_E_NDXRESERVED,     "a key descriptor or field names an index above 45") \
    X(TVX_E_TRUNCATED,       "the buffer is smaller than the data: data truncated") \
    X(TVX_E_EXISTS,          "the file already exists") \
    X(TVX_E_NODE,            "a node is damaged") \
    X(TVX_E_FREELIST,        "the free-node list points past the used nodes") \
    X(TVX_E_BYTEORDER,       "byte order must be 1, 2 or 3") \
    X(TVX_E_READONLY,        "the file is open read-only") \
    X(TVX_E_NOMEM,           "out of memory") \
    X(TVX_E_KEYTYPE,         "key type above 20 or not the file's key type") \
    X(TVX_E_NDXNOTEMPTY,     "the index holds entries: its key type cannot change") \
    X(TVX_E_SEGTABLE,        "bad segment table of a compound key") \
    X(TVX_E_MARKER,          "file is left in the middle of a write") \
    X(TVX_E_POLICY,          "transactions need write policy 4") \
    X(TVX_E_NOLIST,          "the field-list callback gave no field list") \
    X(TVX_E_NEGNODE,         "negative node number") \
    X(TVX_E_OPENACCESS,      "the file cannot be opened, not even exclusively") \
    X(TVX_E_ACCESS,          "read or write access could not be obtained") \
    X(TVX_E_HELD,            "held by another opener") \
    X(TVX_E_HELDBYME,        "held by the caller") \
    X(TVX_E_FREE,            "free: held by nobody") \
    X(TVX_E_NOTLOCKED,       "the current entry is not record-locked by the caller") \
    X(TVX_E_NOSLOT,          "all 130 opener slots are taken") \
    X(TVX_E_GATE,            "the gate could not be handed on at open") \
    X(TVX_E_OTHERLOG,        "a transaction log of another live opener exists") \
    X(TVX_E_LOGENTRIES,      "a transaction log with entries exists: it can be rolled back") \
    X(TVX_E_LOGEMPTY,        "an empty transaction log exists") \
    X(TVX_E_NOROLLBACK,      "nothing to roll back") \
    X(TVX_E_LOGTYPE,         "unknown transaction log entry type")

/* The plain message of a result code; never NULL. */
static inline const char *tvx_message(int code)
{
    switch (code) {
#define TVX_MESSAGE_CASE_(c, text) case c: return text;
    TVX_MESSAGES(TVX_MESSAGE_CASE_)
#undef TVX_MESSAGE_CASE_
    default:
        break;
    }
    if (code <= -201 && code >= -214)
        return "finding of the consistency check (see chkcode)";
    return "unknown result code";
}

/* The findings of bcheck/z_bcheck (`chkcode`), in the same form. */
#define TVX_FINDINGS(X) \
    X(TVX_CHK_ROOT,       "the tree's root cannot be read or is not of the level its height gives") \
    X(TVX_CHK_FREE,       "the node's free byte count is outside 0..2030") \
    X(TVX_CHK_COUNT,      "the node's entry count is outside 0..290") \
    X(TVX_CHK_LINKSEQUAL, "the node's right and left links are equal") \
    X(TVX_CHK_RIGHTLINK,  "the node's right link is not the next node of its level") \
    X(TVX_CHK_LEFTLINK,   "the node's left link is not the node before it on its level") \
    X(TVX_CHK_INDEX,      "an entry's index number is outside 1..50 or belongs to another tree") \
    X(TVX_CHK_ORDER,      "entries out of order, or outside the bounds of the separators above") \
    X(TVX_CHK_FRAGMENTS,  "a fragment sequence is broken") \
    X(TVX_CHK_BOUNDS,     "an entry or its key runs past the node's used bytes, or the entries do not fill them") \
    X(TVX_CHK_UNREADABLE, "the node cannot be read or lies beyond the file's used nodes") \
    X(TVX_CHK_FREEFORM,   "a node on the free-node list is not a free node, or is met twice") \
    X(TVX_CHK_HEIGHT,     "the tree's levels do not match its nodes") \
    X(TVX_CHK_OPENCHAIN,  "a fragment chain is left open at the end of the tree")

/* The plain words of a consistency-check finding; never NULL. */
static inline const char *tvx_finding(int code)
{
    switch (code) {
#define TVX_FINDING_CASE_(c, text) case c: return text;
    TVX_FINDINGS(TVX_FINDING_CASE_)
#undef TVX_FINDING_CASE_
    default:
        break;
    }
    return "unknown finding";
}

#endif /* TARVEX_MESSAGES_H */
