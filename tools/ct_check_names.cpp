/*
 * Translates between references, written names and the tags of object.ct for the configuration
 * checks. load_objects opens that file and fills the objects list with each tag's first reference
 * and element count. From there holder goes from a reference to the tag whose range covers it,
 * while resolve goes from a written name through a key search in the open file to a reference.
 * Both depend on load_objects having run first. mailbox_field and tag_text build their texts on
 * holder.
 */
#include <string>
#include <vector>

#include "config/ct_file.h"
#include "config/object_table.h"
#include "config/tag_name.h"
#include "platform/bytes/endian.h"
#include "tools/ct_checker.h"

namespace sb::ct_checker {

std::string ref_text(TagRef r) {
  return std::to_string(r.table) + ":" + std::to_string(r.index);
}

bool same(TagRef a, TagRef b) {
  return a.table == b.table && a.index == b.index;
}

// Needs four readable bytes, table number first and index second: the bytes 5, 0, 2, 0 give 5:2.
TagRef ref_at(const unsigned char* p) {
  return TagRef{get_le16(p), get_le16(p + 2)};
}

// A terminated copy of a fixed-width text field.
std::string field_text(const unsigned char* p, std::size_t width) {
  // A field filled to its last byte has no terminator, so the width has to end the scan too.
  std::size_t n = 0;
  while (n < width && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

// The decimal numbers of a dims text ("[3][4]" or "3,4"), each saturated at 65536.
std::vector<uint32_t> bounds_of(const std::string& dims) {
  std::vector<uint32_t> bounds;
  const char* p = dims.c_str();
  while (*p != 0) {
    if (*p < '0' || *p > '9') {
      ++p;
      continue;
    }
    uint32_t bound = 0;
    while (*p >= '0' && *p <= '9') {
      bound = bound * 10 + static_cast<uint32_t>(*p - '0');
      // Capping after each digit keeps the next multiplication by ten within 32 bits, however many
      // digits follow.
      if (bound > 65536) bound = 65536;
      ++p;
    }
    bounds.push_back(bound);
  }
  return bounds;
}

uint32_t dims_elements(const std::string& dims) {
  // Starting at 1 makes a tag without dims count as one element, so holder matches it by its own
  // index alone.
  uint32_t total = 1;
  for (uint32_t bound : bounds_of(dims)) {
    total *= bound;
    if (total > 65536) total = 65536;
  }
  return total;
}

// The written name of element `offset` of a tag of these object dims: "AI[9][19]".
std::string element_name(const std::string& key, const std::string& dims, uint32_t offset) {
  const std::vector<uint32_t> bounds = bounds_of(dims);
  if (bounds.empty()) return key;
  std::vector<uint32_t> index(bounds.size());
  // The last subscript varies fastest, so it is split off first: offset 6 in [3][4] gives 6 % 4 =
  // 2, then 1 % 3 = 1, written [1][2]. A zero bound yields 0 in place of a division by zero.
  for (std::size_t k = bounds.size(); k-- > 0;) {
    index[k] = bounds[k] == 0 ? 0 : offset % bounds[k];
    offset = bounds[k] == 0 ? 0 : offset / bounds[k];
  }
  std::string name = key;
  for (uint32_t i : index) name += "[" + std::to_string(i) + "]";
  return name;
}

bool Checker::load_objects() {
  if (ct_open(&object_file, "", in.object_path.c_str()) != CT_OK) {
    find_file("object.ct", in.object_path + " cannot be read as a configuration table file");
    return false;
  }
  for (uint32_t t = 0; t < object_file.table_count; ++t) {
    if (ct_read_index(&object_file, static_cast<uint16_t>(t)) != CT_OK) break;
    // Records of another size cannot be decoded as object records, so such a table is passed over
    // and the scan goes on.
    if (object_file.entry.record_size != OBJECT_RECORD_SIZE) continue;
    unsigned char record[OBJECT_RECORD_SIZE];
    for (uint32_t r = 0; r < object_file.entry.record_count; ++r) {
      if (ct_read_record(&object_file, record, sizeof record, static_cast<uint16_t>(r)) != CT_OK)
        break;
      const ObjectRecord o = object_record_decode(record);
      objects.push_back({o.key, o.dims, o.tag_ref, dims_elements(o.dims)});
    }
  }
  return true;
}

const ObjectTag* Checker::holder(TagRef ref) const {
  for (const ObjectTag& o : objects) {
    // The index comparison comes first so that the difference below is not negative. A ten-element
    // tag at 1:0 holds 1:9 but not 1:10.
    if (o.ref.table == ref.table && ref.index >= o.ref.index &&
        static_cast<uint32_t>(ref.index - o.ref.index) < o.elements) {
      return &o;
    }
  }
  return nullptr;
}

bool Checker::not_configured(TagRef ref) const {
  // 0:0 can also be a real tag, so it counts as unset only while no tag of object.ct holds it.
  return (ref.table == NOT_CONFIGURED && ref.index == NOT_CONFIGURED) ||
         (ref.table == 0 && ref.index == 0 && holder(ref) == nullptr);
}

// ref and tag are written only on success; each failure returns -1 with reason filled in.
int Checker::resolve(const std::string& written, TagRef* ref, ObjectTag* tag, std::string* reason) {
  TagName* name = tag_name_new();
  if (name == nullptr || tag_name_parse(name, written.c_str()) != TAG_NAME_OK) {
    tag_name_free(name);
    *reason = "'" + written + "' is not a valid tag name";
    return -1;
  }
  char key[TAG_NAME_MAX_KEY + 2] = {};
  tag_name_compose(name, TAG_PARTS_KEY, key, TAG_NAME_MAX_KEY + 1);
  // The subscript is copied out because name is released on the next line, while the offset is
  // worked out further down.
  const std::string subscript = name->subscript;
  tag_name_free(name);
  unsigned char record[OBJECT_RECORD_SIZE] = {};
  if (ct_find_record(&object_file, key, record, sizeof record) != 0) {
    *reason = "'" + written + "' is not in object.ct";
    return -1;
  }
  const ObjectRecord o = object_record_decode(record);
  uint32_t offset = 0;
  // An index has 16 bits, so a sum above 65535 is refused before the cast below could wrap it onto
  // another tag.
  if (array_offset(subscript.c_str(), o.dims, &offset) != TAG_NAME_OK ||
      o.tag_ref.index + offset > 0xFFFF) {
    *reason = "'" + written + "' does not fit the dimensions \"" + o.dims + "\" of object.ct";
    return -1;
  }
  *ref = TagRef{o.tag_ref.table, static_cast<uint16_t>(o.tag_ref.index + offset)};
  *tag = {o.key, o.dims, o.tag_ref, dims_elements(o.dims)};
  return 0;
}

void Checker::mailbox_field(int table, int record, const std::string& where,
                            const std::string& field, TagRef ref) {
  const ObjectTag* o = holder(ref);
  if (o == nullptr) {
    find(table, record, field, where, ref_text(ref) + " is not a tag of object.ct");
  } else if (ref.table != 5) {
    find(table, record, field, where, ref_text(ref) + " ('" + o->key + "') is not a mailbox");
  }
}

std::string Checker::tag_text(TagRef ref) const {
  const ObjectTag* o = holder(ref);
  return o == nullptr ? ref_text(ref)
                      : "'" + element_name(o->key, o->dims, ref.index - o->ref.index) + "'";
}

}  // namespace sb::ct_checker
