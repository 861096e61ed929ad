/*
 * Finds a written tag name in the object table file and works out the tag reference of the element
 * it names. resolve_name holds the open file and the parse buffer and releases them after lookup,
 * which can therefore return from any step.
 */
#include "config/object_table.h"

#include <cstring>

#include "config/tag_name.h"
#include "platform/bytes/endian.h"

namespace sb {
namespace {

constexpr char APPLICATION_DIRECTORY[] = "{MVAPP}";

// Steps 2 to 5 of a lookup in the open table; the caller owns `tag` and the file.
int lookup(CtFile* table, TagName* tag, const char* name, TagRef* out) {
  if (tag_name_parse(tag, name) != TAG_NAME_OK) return RESOLVE_FAILED;
  char key[TAG_NAME_MAX_KEY + 2] = {};
  tag_name_compose(tag, TAG_PARTS_KEY, key, TAG_NAME_MAX_KEY + 1);
  unsigned char bytes[OBJECT_RECORD_SIZE] = {};
  if (ct_find_record(table, key, bytes, sizeof bytes) != CT_OK) return RESOLVE_FAILED;
  const ObjectRecord record = object_record_decode(bytes);
  uint32_t offset = 0;
  // For GRID[2][3] with dimensions [10][4] the offset is 2 * 4 + 3 = 11, so a record index of 200
  // becomes 211.
  if (array_offset(tag->subscript, record.dims, &offset) != TAG_NAME_OK) return RESOLVE_FAILED;
  // An element beyond index 65535 would wrap onto some other tag.
  if (uint32_t{record.tag_ref.index} + offset > 0xFFFF) return RESOLVE_FAILED;
  out->table = record.tag_ref.table;
  out->index = static_cast<uint16_t>(record.tag_ref.index + offset);
  return RESOLVE_OK;
}

}  // namespace

ObjectRecord object_record_decode(const unsigned char* bytes) {
  ObjectRecord record{};
  // Each copy leaves the field's last byte at zero, so a text that fills its whole width in the
  // record is still terminated.
  std::memcpy(record.key, bytes + OBJECT_KEY, OBJECT_KEY_SIZE);
  std::memcpy(record.dims, bytes + OBJECT_DIMS, OBJECT_DIMS_SIZE);
  record.tag_ref.table = get_le16(bytes + OBJECT_TAG_REF);
  record.tag_ref.index = get_le16(bytes + OBJECT_TAG_REF + 2);
  return record;
}

int resolve_name(const char* name, TagRef* out) {
  if (name == nullptr || out == nullptr) return RESOLVE_FAILED;
  CtFile table;
  if (ct_open_object_table(&table, APPLICATION_DIRECTORY) != CT_OK) return RESOLVE_FAILED;
  // The file is open from here on, so a failed request must still reach ct_close and not return at
  // once.
  TagName* tag = tag_name_new();
  const int rc = tag == nullptr ? RESOLVE_FAILED : lookup(&table, tag, name, out);
  tag_name_free(tag);
  ct_close(&table);
  return rc;
}

}  // namespace sb
