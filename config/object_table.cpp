#include "config/object_table.h"

#include <cstring>
#include <vector>

#include "config/tag_name.h"
#include "platform/bytes/endian.h"

namespace sb {
namespace {

constexpr char APPLICATION_DIRECTORY[] = "{MVAPP}";

// The held object table: the open file and, for the tables that ct_find_record can reach (up
// to the first empty one or the first whose bounds could not be read), their last keys.
struct TableBound {
  uint16_t record_count;
  unsigned char last_key[CT_KEY_SIZE];
};
struct HeldTable {
  bool held = false;
  CtFile file{};  // open once a lookup has opened it
  std::vector<TableBound> bounds;
  bool bounds_complete = false;  // false: a read failed at table bounds.size()
};
HeldTable g_held;

void read_bounds(HeldTable& h) {
  h.bounds.clear();
  h.bounds_complete = true;
  for (uint16_t t = 0; t < h.file.table_count; ++t) {
    TableBound b{};
    if (ct_read_index(&h.file, t) != CT_OK) {
      h.bounds_complete = false;
      return;
    }
    b.record_count = h.file.entry.record_count;
    if (b.record_count > 0 &&
        ct_read_record(&h.file, b.last_key, sizeof b.last_key,
                       static_cast<uint16_t>(b.record_count - 1)) != CT_OK) {
      h.bounds_complete = false;
      return;
    }
    h.bounds.push_back(b);
    if (b.record_count == 0) return;  // the search ends here
  }
}

// ct_find_record over the held file, the last keys taken from the bounds.
int find_held(HeldTable& h, const char* key, unsigned char* record, std::size_t size) {
  for (std::size_t t = 0; t < h.bounds.size(); ++t) {
    const TableBound& b = h.bounds[t];
    if (b.record_count == 0) return CT_NOT_FOUND;
    const int order = ct_compare_key(key, b.last_key);
    if (order > 0) continue;
    const auto table = static_cast<uint16_t>(t);
    if (order < 0) return ct_search_table(&h.file, table, key, record, size);
    if (ct_read_index(&h.file, table) != CT_OK) return CT_NOT_FOUND;
    return ct_read_record(&h.file, record, size, static_cast<uint16_t>(b.record_count - 1)) ==
                   CT_OK
               ? CT_OK
               : CT_NOT_FOUND;
  }
  // Past the last table, or at a table whose bounds could not be read: not found either way.
  return CT_NOT_FOUND;
}

// Steps 2 to 5 of a lookup in the open table; the caller owns `tag` and the file.
int lookup(CtFile* table, TagName* tag, const char* name, TagRef* out) {
  if (tag_name_parse(tag, name) != TAG_NAME_OK) return RESOLVE_FAILED;
  char key[TAG_NAME_MAX_KEY + 2] = {};
  tag_name_compose(tag, TAG_PARTS_KEY, key, TAG_NAME_MAX_KEY + 1);
  unsigned char bytes[OBJECT_RECORD_SIZE] = {};
  const int found = g_held.held && table == &g_held.file
                        ? find_held(g_held, key, bytes, sizeof bytes)
                        : ct_find_record(table, key, bytes, sizeof bytes);
  if (found != CT_OK) return RESOLVE_FAILED;
  const ObjectRecord record = object_record_decode(bytes);
  uint32_t offset = 0;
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
  if (g_held.held) {
    if (g_held.file.state == nullptr) {
      if (ct_open_object_table(&g_held.file, APPLICATION_DIRECTORY) != CT_OK) return RESOLVE_FAILED;
      read_bounds(g_held);
    }
    TagName* tag = tag_name_new();
    const int rc = tag == nullptr ? RESOLVE_FAILED : lookup(&g_held.file, tag, name, out);
    tag_name_free(tag);
    return rc;
  }
  CtFile table;
  if (ct_open_object_table(&table, APPLICATION_DIRECTORY) != CT_OK) return RESOLVE_FAILED;
  TagName* tag = tag_name_new();
  const int rc = tag == nullptr ? RESOLVE_FAILED : lookup(&table, tag, name, out);
  tag_name_free(tag);
  ct_close(&table);
  return rc;
}

void object_table_hold() { g_held.held = true; }

void object_table_release() {
  if (g_held.file.state != nullptr) ct_close(&g_held.file);
  g_held = HeldTable{};
}

}  // namespace sb
