#include "tools/ct_check.h"

#include <cstdlib>
#include <cstring>
#include <map>

#include "config/conversion_code.h"
#include "config/ct_file.h"
#include "config/object_table.h"
#include "config/tag_name.h"
#include "convert/code_shape.h"
#include "convert/time_layout.h"
#include "platform/bytes/endian.h"
#include "platform/fs/environment.h"
#include "runtime/catalogue.h"

namespace sb {
namespace {

constexpr uint16_t STATION_TYPE = 1;
constexpr uint16_t STATION_RECORD = 112;
constexpr uint16_t ITEM_RECORD = 80;
constexpr std::size_t DATA_BLOCK_BYTES = 4112;
constexpr uint16_t NOT_CONFIGURED = 0xFFFF;

const char* const STATION_TAG_FIELDS[] = {
    "read_trigger", "write_trigger", "status_tag", "read_ready", "write_ready", "rcv_ready",
    "read_hold",    "write_hold",    "rcv_hold",   "read_sync",  "write_sync",  "rcv_sync"};
constexpr std::size_t STATION_TAG_OFFSETS[] = {54, 58, 72, 76, 80, 84, 88, 92, 96, 100, 104, 108};

std::string ref_text(TagRef r) {
  return std::to_string(r.table) + ":" + std::to_string(r.index);
}

TagRef ref_at(const unsigned char* p) {
  return TagRef{get_le16(p), get_le16(p + 2)};
}

// A terminated copy of a fixed-width text field.
std::string field_text(const unsigned char* p, std::size_t width) {
  std::size_t n = 0;
  while (n < width && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

struct ObjectTag {
  std::string key;
  std::string dims;
  TagRef ref;
  uint32_t elements;
};

uint32_t dims_elements(const std::string& dims) {
  uint32_t total = 1;
  const char* p = dims.c_str();
  while (*p != 0) {
    if (*p < '0' || *p > '9') {
      ++p;
      continue;
    }
    uint32_t bound = 0;
    while (*p >= '0' && *p <= '9') {
      bound = bound * 10 + static_cast<uint32_t>(*p - '0');
      if (bound > 65536) bound = 65536;
      ++p;
    }
    total *= bound;
    if (total > 65536) total = 65536;
  }
  return total;
}

struct Checker {
  explicit Checker(const CtCheckInput& input) : in(input) {}
  const CtCheckInput& in;
  std::vector<std::string> findings;
  std::vector<ObjectTag> objects;
  CtFile object_file{};

  void find(const std::string& where, const std::string& what) {
    findings.push_back(where + ": " + what);
  }

  bool load_objects() {
    if (ct_open(&object_file, "", in.object_path.c_str()) != CT_OK) {
      find("object.ct", "cannot be read as a configuration table file");
      return false;
    }
    for (uint32_t t = 0; t < object_file.table_count; ++t) {
      if (ct_read_index(&object_file, static_cast<uint16_t>(t)) != CT_OK) break;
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

  // The tag of object.ct that holds `ref`, or null.
  const ObjectTag* holder(TagRef ref) const {
    for (const ObjectTag& o : objects) {
      if (o.ref.table == ref.table && ref.index >= o.ref.index &&
          static_cast<uint32_t>(ref.index - o.ref.index) < o.elements) {
        return &o;
      }
    }
    return nullptr;
  }

  bool not_configured(TagRef ref) const {
    return (ref.table == NOT_CONFIGURED && ref.index == NOT_CONFIGURED) ||
           (ref.table == 0 && ref.index == 0 && holder(ref) == nullptr);
  }

  // The task's lookup: key search in object.ct, then the subscript's offset. 0, else a reason.
  int resolve(const std::string& written, TagRef* ref, ObjectTag* tag, std::string* reason) {
    TagName* name = tag_name_new();
    if (name == nullptr || tag_name_parse(name, written.c_str()) != TAG_NAME_OK) {
      tag_name_free(name);
      *reason = "'" + written + "' is not a valid tag name";
      return -1;
    }
    char key[TAG_NAME_MAX_KEY + 2] = {};
    tag_name_compose(name, TAG_PARTS_KEY, key, TAG_NAME_MAX_KEY + 1);
    const std::string subscript = name->subscript;
    tag_name_free(name);
    unsigned char record[OBJECT_RECORD_SIZE] = {};
    if (ct_find_record(&object_file, key, record, sizeof record) != 0) {
      *reason = "'" + written + "' is not in object.ct";
      return -1;
    }
    const ObjectRecord o = object_record_decode(record);
    uint32_t offset = 0;
    if (array_offset(subscript.c_str(), o.dims, &offset) != TAG_NAME_OK ||
        o.tag_ref.index + offset > 0xFFFF) {
      *reason = "'" + written + "' does not fit the dimensions \"" + o.dims + "\" of object.ct";
      return -1;
    }
    *ref = TagRef{o.tag_ref.table, static_cast<uint16_t>(o.tag_ref.index + offset)};
    *tag = {o.key, o.dims, o.tag_ref, dims_elements(o.dims)};
    return 0;
  }

  void mailbox_field(const std::string& where, TagRef ref) {
    const ObjectTag* o = holder(ref);
    if (o == nullptr) {
      find(where, ref_text(ref) + " is not a tag of object.ct");
    } else if (ref.table != 5) {
      find(where, ref_text(ref) + " ('" + o->key + "') is not a mailbox");
    }
  }

  struct Station {
    TagRef mailbox;
    std::string where;
  };
  std::vector<Station> stations;

  void station_table(CtFile* f, uint16_t t) {
    const std::string table = "table " + std::to_string(t) + " (station table)";
    unsigned char header[8] = {};
    if (f->entry.record_size != STATION_RECORD || f->entry.header_size < 6 ||
        ct_read_header(f, header, sizeof header) != CT_OK) {
      find(table, "not a station table of 112-byte records with its header");
      return;
    }
    mailbox_field(table + ", header, dest_mailbox", ref_at(header));
    for (uint32_t r = 0; r < f->entry.record_count; ++r) {
      unsigned char rec[STATION_RECORD] = {};
      const std::string where = table + ", record " + std::to_string(r);
      if (ct_read_record(f, rec, sizeof rec, static_cast<uint16_t>(r)) != CT_OK) {
        find(where, "cannot be read");
        return;
      }
      const TagRef mailbox = ref_at(rec);
      const std::string name = field_text(rec + 4, 50);
      mailbox_field(where + ", mailbox", mailbox);
      TagRef resolved{};
      ObjectTag tag;
      std::string reason;
      if (resolve(name, &resolved, &tag, &reason) != 0) {
        find(where + ", name", reason);
      } else if (resolved.table != mailbox.table || resolved.index != mailbox.index) {
        find(where + ", mailbox", ref_text(mailbox) + " differs from " + ref_text(resolved) +
                                      ", the reference of '" + name + "' in object.ct");
      }
      for (const Station& s : stations) {
        if (s.mailbox.table == mailbox.table && s.mailbox.index == mailbox.index) {
          find(where + ", mailbox",
               ref_text(mailbox) + " is the mailbox of " + s.where + " already");
        }
      }
      stations.push_back({mailbox, where});
      for (std::size_t i = 0; i < std::size(STATION_TAG_FIELDS); ++i) {
        const TagRef ref = ref_at(rec + STATION_TAG_OFFSETS[i]);
        if (not_configured(ref)) continue;
        if (holder(ref) == nullptr) {
          find(where + ", " + STATION_TAG_FIELDS[i], ref_text(ref) + " is not a tag of object.ct");
        }
      }
      const TagRef write_trigger = ref_at(rec + 58);
      if (get_le16(rec + 66) != 0 && (not_configured(write_trigger) || write_trigger.table != 0 ||
                                      holder(write_trigger) == nullptr)) {
        find(where + ", write_trigger",
             "write_enabled is set but the trigger is not a digital tag (the task gives "
             "NO_BWTRIGGER and no block write)");
      }
    }
  }

  int item_bytes(uint16_t conversion, uint16_t b) const {
    if (conversion == BIT) return in.element_size > 0 ? in.element_size : 1;
    if (conversion == TEXT) return b;
    if (conversion == SECS1970) return 4;
    if (is_time_record_code(conversion)) return in.layout_bytes[time_layout_of(conversion)];
    return code_shape(conversion).width;
  }

  void item_table(CtFile* f, uint16_t t) {
    const std::string table = "table " + std::to_string(t) + " (item table)";
    unsigned char header[8] = {};
    if (f->entry.record_size != ITEM_RECORD || f->entry.header_size < 8 ||
        ct_read_header(f, header, sizeof header) != CT_OK) {
      find(table, "not an item table of 80-byte records with its header");
      return;
    }
    const TagRef station = ref_at(header + 4);
    bool found = false;
    for (const Station& s : stations)
      found |= s.mailbox.table == station.table && s.mailbox.index == station.index;
    if (!found) {
      find(table + ", header, station",
           ref_text(station) +
               " is the mailbox of no station before this table (the task skips it)");
    }
    // Byte extent of the block: (address - lowest) * element size + the item's own bytes.
    struct Extent {
      uint32_t address;
      int bytes;
    };
    std::vector<Extent> extents;
    for (uint32_t r = 0; r < f->entry.record_count; ++r) {
      unsigned char rec[ITEM_RECORD] = {};
      const std::string where = table + ", record " + std::to_string(r);
      if (ct_read_record(f, rec, sizeof rec, static_cast<uint16_t>(r)) != CT_OK) {
        find(where, "cannot be read");
        return;
      }
      const TagRef ref = ref_at(rec);
      const std::string name = field_text(rec + 4, 50);
      const std::string dims = field_text(rec + 54, 18);
      const uint16_t address = get_le16(rec + 72);
      const uint16_t b = get_le16(rec + 74);
      const uint16_t count = get_le16(rec + 76);
      const uint16_t conversion = get_le16(rec + 78);
      TagRef resolved{};
      ObjectTag tag;
      std::string reason;
      uint32_t elements = 1;
      if (resolve(name, &resolved, &tag, &reason) != 0) {
        find(where + ", tag_name", reason);
      } else {
        if (resolved.table != ref.table || resolved.index != ref.index) {
          find(where + ", tag", ref_text(ref) + " differs from " + ref_text(resolved) +
                                    ", the reference of '" + name + "' in object.ct");
        }
        const bool array = name.find('[') != std::string::npos;
        if (array) {
          if (dims_elements(dims) != tag.elements || (dims.empty() != tag.dims.empty())) {
            find(where + ", dims",
                 "\"" + dims + "\" differs from \"" + tag.dims + "\" in object.ct");
          }
          const uint32_t remaining = tag.elements - (resolved.index - tag.ref.index);
          if (count > remaining) {
            find(where + ", count", std::to_string(count) + " elements from '" + name +
                                        "' pass the array's end (" + std::to_string(remaining) +
                                        " left)");
          }
          elements = count < remaining ? count : remaining;
        }
      }
      if (!conversion_code_valid(conversion)) {
        find(where + ", conversion", std::to_string(conversion) + " is outside 1..31");
        continue;
      }
      if (is_time_record_code(conversion) && in.layout_bytes[time_layout_of(conversion)] <= 0) {
        find(where + ", conversion", "TIM" + std::to_string(time_layout_of(conversion)) +
                                         " has no layout in the catalogue");
        continue;
      }
      for (uint32_t e = 0; e < elements; ++e) {
        const uint32_t a = conversion == BIT ? address : address + e;
        extents.push_back({a, item_bytes(conversion, b)});
      }
    }
    if (in.element_size < 0 || extents.empty()) return;
    uint32_t lowest = 0xFFFF;
    for (const Extent& x : extents) lowest = x.address < lowest ? x.address : lowest;
    double end = 0;
    for (const Extent& x : extents) {
      const double start = in.element_size == 0 ? (x.address - lowest) / 8
                                                : double(x.address - lowest) * in.element_size;
      if (start + x.bytes > end) end = start + x.bytes;
    }
    if (end > DATA_BLOCK_BYTES) {
      find(table + ", items", "span " + std::to_string(static_cast<long>(end)) +
                                  " bytes with element size " + std::to_string(in.element_size) +
                                  ", more than one 4112-byte data block");
    }
  }

  void run() {
    if (!load_objects()) return;
    CtFile f{};
    if (ct_open(&f, "", in.config_path.c_str()) != CT_OK) {
      find("tagrelay.ct", "cannot be read as a configuration table file");
      ct_close(&object_file);
      return;
    }
    if (f.table_count < 3) {
      find("tagrelay.ct", std::to_string(f.table_count) +
                              " tables: the task needs a task table, a station table and an item "
                              "table (NOTRIGGERS)");
    }
    unsigned char task[16] = {};
    if (f.table_count == 0 || ct_read_index(&f, 0) != CT_OK || f.entry.header_size < 14 ||
        ct_read_header(&f, task, sizeof task) != CT_OK) {
      find("table 0 (task table)", "has no 16-byte header");
    } else {
      mailbox_field("table 0 (task table), header, own_mailbox", ref_at(task));
    }
    for (uint32_t t = 1; t < f.table_count; ++t) {
      if (ct_read_index(&f, static_cast<uint16_t>(t)) != CT_OK) {
        find("table " + std::to_string(t), "index entry cannot be read");
        break;
      }
      if (f.entry.type == STATION_TYPE) {
        station_table(&f, static_cast<uint16_t>(t));
      } else {
        item_table(&f, static_cast<uint16_t>(t));
      }
    }
    ct_close(&f);
    ct_close(&object_file);
  }
};

}  // namespace

std::vector<std::string> ct_check(const CtCheckInput& input) {
  Checker c{input};
  c.run();
  return c.findings;
}

void load_catalogue_layouts(const std::string& app_dir, CtCheckInput* input) {
  if (std::getenv("MVPATH") == nullptr && std::getenv("MVHOME") == nullptr) {
    env_set("MVPATH", app_dir.c_str());
  }
  reset_catalogue();
  reset_time_layouts();
  load_catalogue("master");
  load_catalogue("tagrelay");
  load_catalogue((app_dir + "/msg/TAGRELAY.txt").c_str());
  for (int n = 0; n < TIME_LAYOUT_COUNT; ++n) {
    input->layout_bytes[n] = load_time_layout(n) == 0 ? time_layout(n)->byte_count : 0;
  }
}

}  // namespace sb
