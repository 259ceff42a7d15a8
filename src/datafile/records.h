// records.h - data files: records of typed fields stored as entries of
// index 49, their keyed fields kept in the caller's indexes, and the
// lookups that make a record current.
//
// A data file is an index file opened or created with a record buffer
// (`recbuf`, `recbufsize`), which holds a packed record while a call works
// on it.  `curid` names the current record (-1 none), `lockedid` the
// record this block locked (-1 none).  Each call below runs on a block
// known to be open, opens the access it needs, and gives the result the
// exported call of its name gives (packed_record.h, record_keys.h and
// record_ids.h say how records, keys and ids are kept).
#ifndef TARVEX_DATAFILE_RECORDS_H
#define TARVEX_DATAFILE_RECORDS_H

#include "tarvex.h"

namespace tvx {

// dbcreate, dbopen: bcreate / bopen, then the record buffer is recorded
// and there is no current or locked record.  -2 for a negative size or a
// missing buffer of a positive size (nothing else is touched).
int create_data_file(ControlBlock* cb, const char* name, void* recbuf, int recbufsize, int mode, int byteorder,
                     const void* keydesc);
int open_data_file(ControlBlock* cb, const char* name, void* recbuf, int recbufsize, int mode, int access,
                   const void* keydesc);

// dadd, dupdate, ddelete (write access).
int add_record(ControlBlock* cb, const void* fields);
int update_record(ControlBlock* cb, const void* fields);
int delete_record(ControlBlock* cb, const void* fields);

// cidread, cidfind, dseq, dgetid (read access).
int read_record(ControlBlock* cb, const void* fields);
int find_record_by_key(ControlBlock* cb, int ndx, void* key, int keytype, int mode);
int step_to_record(ControlBlock* cb, int ndx, int dir);
int read_record_tag(ControlBlock* cb);

// dsetkey: the key of a field as index `ndx` holds it (no access needed).
int record_search_key(ControlBlock* cb, int ndx, const void* fields, int fieldno, void* dst);
// checkdlist: the list hash 0..65535, or -2 / -22.
int field_list_hash(const void* fields);

}  // namespace tvx

#endif  // TARVEX_DATAFILE_RECORDS_H
