// The platform's object table: tag names to tag references.
//
// "ct/object.ct" under the application directory is a CT file whose 170-byte records each hold
// a tag's search key (bytes 0..31), its array dimensions as text (bytes 140..165) and its
// TagRef (bytes 166..169, element 0 for an array). resolve_name looks a written name up there.
#pragma once

#include "config/ct_file.h"
#include "platform/mvkernel/mvkernel.h"

namespace sb {

// The three fields of an object record that the task uses, each text terminated.
struct ObjectRecord {
  char key[OBJECT_KEY_SIZE + 1];
  char dims[OBJECT_DIMS_SIZE + 1];
  TagRef tag_ref;
};

// Decodes a 170-byte object record.
ObjectRecord object_record_decode(const unsigned char* bytes);

inline constexpr int RESOLVE_OK = 0;
inline constexpr int RESOLVE_FAILED = -1;

// The TagRef of the written name `name` ("node:name[i][j].member") through the object table
// under "{MVAPP}": the record's reference with its index moved by the element's offset.
// RESOLVE_FAILED when the table cannot be opened, the name does not parse, no record has its
// key, the subscript does not fit the record's dimensions, or the element's index would pass
// 65535; *out is then untouched. The table is opened and closed within the call.
int resolve_name(const char* name, TagRef* out);

// Between object_table_hold and object_table_release, resolve_name keeps the object table open
// after its first successful opening, with each table's record count and last key read once,
// so that the many lookups of the configuration loading cost one binary search each, not an
// opening and a walk over the tables' last records. The results are those of the calls above,
// for a file that does not change meanwhile. Release closes the file; both may be called when
// there is nothing to do.
void object_table_hold();
void object_table_release();

}  // namespace sb
