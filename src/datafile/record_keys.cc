// record_keys.cc - adding, removing and changing a record's key entries
// (record_keys.h).
#include "datafile/record_keys.h"

#include "btree/btree.h"
#include "format/byteorder.h"
#include "format/keys.h"

namespace tvx {
namespace {

int add_key(ControlBlock* cb, const FieldDesc& f, uint8_t* key, uint32_t id) {
  TreeCall c{f.ndx, key, kHostOrder, id, nullptr, 0};
  return f.dups == kDupsAllowed ? tree_add(cb, c) : tree_add_unique(cb, c);
}

// Removes (key, id) from the field's index; 1 when it was not there.
int delete_key(ControlBlock* cb, const FieldDesc& f, uint8_t* key, uint32_t id) {
  TreeCall c{f.ndx, key, kHostOrder, id, nullptr, 0};
  const int rc = tree_delete(cb, c);
  return rc == TVX_E_FAIL ? 1 : rc;
}

// Field i keeps a key and `values` holds it.
bool keyed(const FieldList& list, FieldValues& values, int i) {
  ValueBytes v;
  return field_indexed(list.at(i)) && values.value(i, &v);
}

int key_of(ControlBlock* cb, const FieldList& list, FieldValues& values, int i, KeyUse use, uint8_t* key) {
  return field_key(cb, list.at(i).ndx, list, values, i, use, key);
}

// Takes out the keys of the fields before `end` (an add that failed).
void unadd(ControlBlock* cb, const FieldList& list, FieldValues& values, uint32_t id, int end) {
  uint8_t key[kFieldKeySize];
  for (int i = 0; i < end; i++)
    if (keyed(list, values, i) && key_of(cb, list, values, i, KeyUse::kOther, key) == 0)
      delete_key(cb, list.at(i), key, id);
}

// Puts back the keys of the fields before `end` (a removal that failed).
void unremove(ControlBlock* cb, const FieldList& list, FieldValues& values, uint32_t id, int end) {
  uint8_t key[kFieldKeySize];
  for (int i = 0; i < end; i++)
    if (keyed(list, values, i) && key_of(cb, list, values, i, KeyUse::kOther, key) == 0)
      add_key(cb, list.at(i), key, id);
}

// The old and new keys of field i: whether they differ; `had_old`: the old
// record stores the field.
struct KeyPair {
  uint8_t old_key[kFieldKeySize];
  uint8_t new_key[kFieldKeySize];
  bool had_old;
  bool differ;
};
int key_pair(ControlBlock* cb, const FieldList& list, FieldValues& old_values, FieldValues& new_values, int i,
             KeyPair* k) {
  const FieldDesc f = list.at(i);
  k->had_old = keyed(list, old_values, i);
  if (k->had_old)
    if (const int rc = key_of(cb, list, old_values, i, KeyUse::kOther, k->old_key)) return rc;
  if (const int rc = key_of(cb, list, new_values, i, KeyUse::kOther, k->new_key)) return rc;
  k->differ = !k->had_old || compare_keys(cb, f.ndx, cb->keytypes[f.ndx], k->old_key, k->new_key) != 0;
  return 0;
}

// How far the change of the field that failed got.  A write that failed
// may still have changed the cached node, so a failed delete or add is
// taken back as if it had happened; taking back what did not happen finds
// nothing to do.
enum class Failed {
  kBeforeDelete,  // nothing of it changed
  kInDelete,      // the old key may be gone
  kInAdd,         // the old key is gone, the new one may be in
  kAddRefused,    // the old key is gone, the new one was refused (-1)
};

// Changes the keys of the fields before `end` back, and of the field
// `end` what its failure says.
void unchange(ControlBlock* cb, const FieldList& list, FieldValues& old_values, FieldValues& new_values, uint32_t id,
              int end, Failed failed) {
  KeyPair k;
  for (int i = 0; i <= end && i < list.count(); i++) {
    if (!field_indexed(list.at(i)) || (i == end && failed == Failed::kBeforeDelete)) continue;
    if (key_pair(cb, list, old_values, new_values, i, &k) != 0 || !k.differ) continue;
    const FieldDesc f = list.at(i);
    if (i < end || failed == Failed::kInAdd) delete_key(cb, f, k.new_key, id);
    if (k.had_old) add_key(cb, f, k.old_key, id);
  }
}

}  // namespace

int add_record_keys(ControlBlock* cb, const FieldList& list, FieldValues& values, uint32_t id) {
  uint8_t key[kFieldKeySize];
  for (int i = 0; i < list.count(); i++) {
    if (!keyed(list, values, i)) continue;
    int rc = key_of(cb, list, values, i, KeyUse::kAdd, key);
    if (rc) {
      unadd(cb, list, values, id, i);
      return rc;
    }
    rc = add_key(cb, list.at(i), key, id);
    if (rc) {
      // -1: refused, an equal entry is there (never this call's to take
      // out); another failure may have stored it.
      unadd(cb, list, values, id, rc == TVX_E_FAIL ? i : i + 1);
      return rc;
    }
  }
  return 0;
}

int remove_record_keys(ControlBlock* cb, const FieldList& list, FieldValues& values, uint32_t id) {
  uint8_t key[kFieldKeySize];
  for (int i = 0; i < list.count(); i++) {
    if (!keyed(list, values, i)) continue;
    int rc = key_of(cb, list, values, i, KeyUse::kOther, key);
    if (rc == 0) rc = delete_key(cb, list.at(i), key, id);
    if (rc < 0) {
      // A failed delete may have taken the key out all the same.
      unremove(cb, list, values, id, i + 1);
      return rc;
    }
  }
  return 0;
}

void take_back_record_keys(ControlBlock* cb, const FieldList& list, FieldValues& values, uint32_t id) {
  unadd(cb, list, values, id, list.count());
}
void put_back_record_keys(ControlBlock* cb, const FieldList& list, FieldValues& values, uint32_t id) {
  unremove(cb, list, values, id, list.count());
}

int change_record_keys(ControlBlock* cb, const FieldList& list, FieldValues& old_values, FieldValues& new_values,
                       uint32_t id) {
  KeyPair k;
  for (int i = 0; i < list.count(); i++) {
    if (!field_indexed(list.at(i))) continue;
    int rc = key_pair(cb, list, old_values, new_values, i, &k);
    if (rc) {
      unchange(cb, list, old_values, new_values, id, i, Failed::kBeforeDelete);
      return rc;
    }
    if (!k.differ) continue;
    const FieldDesc f = list.at(i);
    if (k.had_old) {
      rc = delete_key(cb, f, k.old_key, id);
      if (rc) {
        // A key that is not there is a failed delete here: the record's
        // keys do not match the record.
        unchange(cb, list, old_values, new_values, id, i, rc > 0 ? Failed::kBeforeDelete : Failed::kInDelete);
        return rc > 0 ? TVX_E_FAIL : rc;
      }
    }
    rc = add_key(cb, f, k.new_key, id);
    if (rc) {
      unchange(cb, list, old_values, new_values, id, i, rc == TVX_E_FAIL ? Failed::kAddRefused : Failed::kInAdd);
      return rc;
    }
  }
  return 0;
}

}  // namespace tvx
