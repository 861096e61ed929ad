#include "tools/ct_check.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "config/block_geometry.h"
#include "config/conversion_code.h"
#include "config/ct_file.h"
#include "config/item_expansion.h"
#include "config/object_table.h"
#include "config/tag_name.h"
#include "config/tagrelay_records.h"
#include "convert/time_layout.h"
#include "platform/bytes/endian.h"
#include "platform/fs/environment.h"
#include "platform/memory/memory.h"
#include "runtime/catalogue.h"
#include "tools/app_description.h"
#include "tools/app_simulation.h"
#include "tools/tagrelay_tables.h"

namespace sb {
namespace {

constexpr uint16_t STATION_TYPE = 1;
constexpr uint16_t STATION_RECORD = 112;
constexpr uint16_t ITEM_RECORD = 80;
constexpr uint16_t NOT_CONFIGURED = 0xFFFF;

const char* const STATION_TAG_FIELDS[] = {
    "read_trigger", "write_trigger", "status_tag", "read_ready", "write_ready", "rcv_ready",
    "read_hold",    "write_hold",    "rcv_hold",   "read_sync",  "write_sync",  "rcv_sync"};
constexpr std::size_t STATION_TAG_OFFSETS[] = {54, 58, 72, 76, 80, 84, 88, 92, 96, 100, 104, 108};

std::string ref_text(TagRef r) {
  return std::to_string(r.table) + ":" + std::to_string(r.index);
}

bool same(TagRef a, TagRef b) {
  return a.table == b.table && a.index == b.index;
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
      if (bound > 65536) bound = 65536;
      ++p;
    }
    bounds.push_back(bound);
  }
  return bounds;
}

uint32_t dims_elements(const std::string& dims) {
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
  for (std::size_t k = bounds.size(); k-- > 0;) {
    index[k] = bounds[k] == 0 ? 0 : offset % bounds[k];
    offset = bounds[k] == 0 ? 0 : offset / bounds[k];
  }
  std::string name = key;
  for (uint32_t i : index) name += "[" + std::to_string(i) + "]";
  return name;
}

struct ObjectTag {
  std::string key;
  std::string dims;
  TagRef ref;
  uint32_t elements;
};

// A station's block built with the task's own placement, in memory owned here.
struct ScratchBlock {
  std::vector<TagRef> tags;
  std::vector<unsigned char> values;
  std::vector<uint16_t> offsets;
  std::vector<BlockItem> items;
  StationBlock block{};
  ScratchBlock() { block.addr_min = ADDR_MIN_NONE; }
  ~ScratchBlock() {
    for (BlockItem& item : items) mem_release(item.text);
  }
  ScratchBlock(const ScratchBlock&) = delete;
  ScratchBlock& operator=(const ScratchBlock&) = delete;
  void room(uint32_t count) {
    if (count <= items.size()) return;
    tags.resize(count);
    values.resize(std::size_t{count} * VALUE_AREA_STRIDE);
    offsets.resize(count);
    items.resize(count);
    block.item_tags = tags.data();
    block.values = values.data();
    block.value_offsets = offsets.data();
    block.items = items.data();
  }
};

struct Checker {
  explicit Checker(const CtCheckInput& input) : in(input) {}
  const CtCheckInput& in;
  CtCheckReport report;
  std::vector<ObjectTag> objects;
  CtFile object_file{};
  TagRef own_mailbox{NOT_CONFIGURED, NOT_CONFIGURED};

  void find(int table, int record, const std::string& field, const std::string& where,
            const std::string& what, bool warning = false) {
    CtFinding f;
    f.warning = warning;
    f.table = table;
    f.record = record;
    f.field = field;
    f.where = where + (field.empty() ? "" : (where.empty() ? "" : ", ") + field);
    f.text = what;
    report.findings.push_back(f);
  }
  void find_file(const std::string& where, const std::string& what) { find(-1, -1, "", where, what); }

  bool load_objects() {
    if (ct_open(&object_file, "", in.object_path.c_str()) != CT_OK) {
      find_file("object.ct", in.object_path + " cannot be read as a configuration table file");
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

  void mailbox_field(int table, int record, const std::string& where, const std::string& field,
                     TagRef ref) {
    const ObjectTag* o = holder(ref);
    if (o == nullptr) {
      find(table, record, field, where, ref_text(ref) + " is not a tag of object.ct");
    } else if (ref.table != 5) {
      find(table, record, field, where, ref_text(ref) + " ('" + o->key + "') is not a mailbox");
    }
  }

  std::string tag_text(TagRef ref) const {
    const ObjectTag* o = holder(ref);
    return o == nullptr ? ref_text(ref)
                        : "'" + element_name(o->key, o->dims, ref.index - o->ref.index) + "'";
  }

  struct StationRow {
    TagRef mailbox;
    TagRef dest;
    std::string name;
    std::string where;
    uint16_t addressing;
  };
  std::vector<StationRow> stations;

  void station_table(CtFile* f, uint16_t t) {
    const std::string table = "table " + std::to_string(t) + " (station table)";
    unsigned char header[8] = {};
    if (f->entry.record_size != STATION_RECORD || f->entry.header_size < 6 ||
        ct_read_header(f, header, sizeof header) != CT_OK) {
      find(t, -1, "", table, "not a station table of 112-byte records with its header");
      return;
    }
    const TagRef dest = ref_at(header);
    mailbox_field(t, -1, table + ", header", "dest_mailbox", dest);
    if (same(dest, own_mailbox)) {
      find(t, -1, "dest_mailbox", table + ", header",
           ref_text(dest) + " is the task's own mailbox (own_mailbox): the requests of these "
                            "stations come back to the task, no peer sees them",
           true);
    }
    for (uint32_t r = 0; r < f->entry.record_count; ++r) {
      unsigned char rec[STATION_RECORD] = {};
      const std::string where = table + ", record " + std::to_string(r);
      const int ri = static_cast<int>(r);
      if (ct_read_record(f, rec, sizeof rec, static_cast<uint16_t>(r)) != CT_OK) {
        find(t, ri, "", where, "cannot be read");
        return;
      }
      const TagRef mailbox = ref_at(rec);
      const std::string name = field_text(rec + 4, 50);
      mailbox_field(t, ri, where, "mailbox", mailbox);
      if (same(mailbox, own_mailbox)) {
        find(t, ri, "mailbox", where,
             ref_text(mailbox) + " is the task's own mailbox (own_mailbox): the task would take "
                                 "the station's replies as its own and every change cycle fails "
                                 "with 62; give the station a mailbox of its own");
      }
      TagRef resolved{};
      ObjectTag tag;
      std::string reason;
      if (resolve(name, &resolved, &tag, &reason) != 0) {
        find(t, ri, "name", where, reason);
      } else if (!same(resolved, mailbox)) {
        find(t, ri, "mailbox", where,
             ref_text(mailbox) + " differs from " + ref_text(resolved) + ", the reference of '" +
                 name + "' in object.ct");
      }
      for (const StationRow& s : stations) {
        if (same(s.mailbox, mailbox)) {
          find(t, ri, "mailbox", where,
               ref_text(mailbox) + " is the mailbox of " + s.where + " already");
        }
      }
      stations.push_back({mailbox, dest, name, where, get_le16(rec + 70)});
      for (std::size_t i = 0; i < std::size(STATION_TAG_FIELDS); ++i) {
        const TagRef ref = ref_at(rec + STATION_TAG_OFFSETS[i]);
        if (not_configured(ref)) continue;
        if (holder(ref) == nullptr) {
          find(t, ri, STATION_TAG_FIELDS[i], where, ref_text(ref) + " is not a tag of object.ct");
          continue;
        }
        control_kind(t, ri, where, i, ref);
      }
      const TagRef write_trigger = ref_at(rec + 58);
      if (get_le16(rec + 66) != 0 && (not_configured(write_trigger) || write_trigger.table != 0 ||
                                      holder(write_trigger) == nullptr)) {
        find(t, ri, "write_trigger", where,
             "write_enabled is set but the trigger is not a digital tag (the task gives "
             "NO_BWTRIGGER and no block write)");
      }
      const uint16_t write_mode = get_le16(rec + 64);
      if (write_mode > 2) {
        find(t, ri, "write_mode", where,
             std::to_string(write_mode) + " is not a write mode: 0 none, 1 typed where possible, "
                                          "2 block format (the task takes anything above 2 as 2)");
      }
      const uint16_t addressing = get_le16(rec + 70);
      if (addressing > 1) {
        find(t, ri, "addressing", where,
             std::to_string(addressing) + " is not an addressing: 0 addresses from the peer's "
                                          "start, 1 absolute (the task takes anything but 1 as 0)");
      }
    }
  }

  // Hold and sync tags are watched only of some kinds; status and ready tags take numbers.
  void control_kind(int t, int r, const std::string& where, std::size_t field, TagRef ref) {
    const std::string name = STATION_TAG_FIELDS[field];
    const bool hold = name.find("_hold") != std::string::npos;
    const bool sync = name.find("_sync") != std::string::npos;
    const bool numeric = name == "status_tag" || name.find("_ready") != std::string::npos;
    if (hold && ref.table != TAG_DIGITAL) {
      find(t, r, name, where,
           tag_text(ref) + " is not a digital tag: the task watches a hold tag only when it is "
                           "digital, so this one never holds anything");
    } else if (sync && ref.table != TAG_DIGITAL && ref.table != TAG_ANALOG) {
      find(t, r, name, where,
           tag_text(ref) + " is neither digital nor analog: the task watches a sync tag only of "
                           "those kinds, so this one never paces anything");
    } else if (numeric && ref.table > TAG_LONG) {
      find(t, r, name, where,
           tag_text(ref) + " cannot take a number (" + (ref.table == 5 ? "a mailbox" : "?") +
               "): give a digital, analog, real or long tag");
    } else if (numeric && ref.table == TAG_MESSAGE) {
      find(t, r, name, where,
           tag_text(ref) + " is a message tag: the task writes a number into it; give an "
                           "analog or long tag");
    }
  }

  // The peer that the check places a station's block for, or null.
  const PeerGeometry* peer_of(const StationRow& s) const {
    for (const PeerGeometry& p : in.peers) {
      if (same(p.mailbox, s.dest)) return &p;
    }
    return nullptr;
  }

  void item_table(CtFile* f, uint16_t t) {
    const std::string table = "table " + std::to_string(t) + " (item table)";
    unsigned char header[8] = {};
    if (f->entry.record_size != ITEM_RECORD || f->entry.header_size < 8 ||
        ct_read_header(f, header, sizeof header) != CT_OK) {
      find(t, -1, "", table, "not an item table of 80-byte records with its header");
      return;
    }
    const TagRef station_ref = ref_at(header + 4);
    const StationRow* station = nullptr;
    for (const StationRow& s : stations) {
      if (same(s.mailbox, station_ref)) {
        station = &s;
        break;
      }
    }
    if (station == nullptr) {
      find(t, -1, "station", table + ", header",
           ref_text(station_ref) +
               " is the mailbox of no station before this table (the task skips it)");
    }

    // The element size the block is placed for: its peer's, else the one given.
    const PeerGeometry* peer = station == nullptr ? nullptr : peer_of(*station);
    int size = peer != nullptr ? peer->element_size : in.element_size;
    const int origin = peer != nullptr && peer->bit_origin1 ? 1 : 0;

    // The elements, placed as loading places them.
    ScratchBlock scratch;
    Station image_station{};
    TimeRecordLengths lengths{};
    for (int n = 0; n < 10; ++n)
      lengths.bytes[n] = static_cast<uint16_t>(std::max(0, std::min(in.layout_bytes[n], 0xFFFF)));
    ItemPlacement placement{};
    std::vector<int> record_of;  // item record of each placed element
    std::vector<std::string> names;
    bool placing = true;
    for (uint32_t r = 0; r < f->entry.record_count; ++r) {
      unsigned char rec[ITEM_RECORD] = {};
      const std::string where = table + ", record " + std::to_string(r);
      const int ri = static_cast<int>(r);
      if (ct_read_record(f, rec, sizeof rec, static_cast<uint16_t>(r)) != CT_OK) {
        find(t, ri, "", where, "cannot be read");
        return;
      }
      const ItemRecord record = decode_item_record(rec);
      const TagRef ref = record.tag;
      const std::string name = record.tag_name;
      const std::string dims = record.dims;
      const uint16_t count = record.count;
      const uint16_t conversion = record.conversion;
      TagRef resolved{};
      ObjectTag tag;
      std::string reason;
      bool known = false;
      if (resolve(name, &resolved, &tag, &reason) != 0) {
        find(t, ri, "tag_name", where, reason);
      } else {
        known = true;
        if (!same(resolved, ref)) {
          find(t, ri, "tag", where,
               ref_text(ref) + " differs from " + ref_text(resolved) + ", the reference of '" +
                   name + "' in object.ct");
        }
        const bool array = name.find('[') != std::string::npos;
        if (array) {
          if (bounds_of(dims) != bounds_of(tag.dims)) {
            find(t, ri, "dims", where,
                 "\"" + dims + "\" differs from \"" + tag.dims + "\" in object.ct");
          }
          const uint32_t remaining = tag.elements - (resolved.index - tag.ref.index);
          if (count > remaining) {
            find(t, ri, "count",
                 where, std::to_string(count) + " elements from '" + name +
                            "' pass the array's end (" + std::to_string(remaining) + " left)");
          }
        }
      }
      if (!conversion_code_valid(conversion)) {
        find(t, ri, "conversion", where, std::to_string(conversion) + " is outside 1..31");
        continue;
      }
      if (is_time_record_code(conversion) && in.layout_bytes[time_layout_of(conversion)] <= 0) {
        find(t, ri, "conversion", where,
             "TIM" + std::to_string(time_layout_of(conversion)) +
                 " has no layout in the catalogue");
        continue;
      }
      const int kind = ref.table <= TAG_LONG ? ref.table : -1;
      if (conversion == TEXT && record.bit_or_length == 0) {
        find(t, ri, "bit_or_length", where,
             "TEXT with length 0: the item never carries a character; give its length");
      }
      if (conversion == TEXT && known && kind != TAG_MESSAGE) {
        find(t, ri, "conversion", where,
             "TEXT on " + tag_text(ref) + ", which is not a message tag: the task never "
                                         "stores or sends it");
      }

      if (conversion == BIT) bit_number(t, ri, where, record.bit_or_length, size, origin);

      // The task's element count and placement.
      uint32_t elements = 0;
      if (!placing || kind < 0 || item_element_count(record, &elements) != EXPAND_OK) continue;
      if (uint64_t{placement.position} + elements > STATION_ITEMS_MAX) {
        find(t, -1, "items", table,
             "more than " + std::to_string(STATION_ITEMS_MAX) +
                 " items from record " + std::to_string(r) + " on (the task stops with CTTAGVAL)");
        placing = false;
        continue;
      }
      scratch.room(placement.position + elements);
      const uint32_t first = placement.position;
      if (expand_item_record(&scratch.block, &image_station, record, kind, elements, lengths,
                             &placement) != EXPAND_OK) {
        continue;
      }
      const ObjectTag* o = holder(ref);
      for (uint32_t e = 0; e < placement.position - first; ++e) {
        record_of.push_back(ri);
        const uint32_t index = uint32_t{ref.index} + e;
        names.push_back(o == nullptr ? name
                                     : element_name(o->key, o->dims, index - o->ref.index));
      }
    }
    scratch.block.item_count = placement.position;
    if (placement.position == 0) return;

    // Value slots: the task stops with CTVALUES when their offsets pass 16 bits.
    const int last_slot = static_cast<int>(
        value_slot_size(scratch.block.items[placement.position - 1].kind));
    const std::string station_name = station == nullptr ? "?" : station->name;
    if (!value_slots_fit(placement, last_slot)) {
      find(t, -1, "items", table,
           std::to_string(placement.position) + " items need " +
               std::to_string(placement.value_offset) +
               " bytes of value slots; every slot must start below byte " +
               std::to_string(VALUE_SLOTS_LIMIT) + " (the task stops with CTVALUES): split " +
               "the station");
    }

    // The span as loaded, then the peer's placement.
    StationBlock& block = scratch.block;
    block.addr_span = item_address_span(block.addr_min, placement.top);
    block.loaded_addr_span = block.addr_span;
    StationMap map;
    map.table = t;
    map.station = station_name;
    if (peer != nullptr) {
      map.element_size = peer->element_size;
      map.size_source = peer->source;
    } else if (in.element_size >= 0) {
      map.element_size = in.element_size;
      map.size_source = "--element-size";
    }
    if (map.element_size >= 0) {
      place_block_items(&block, static_cast<unsigned>(map.element_size),
                        peer != nullptr && peer->bit_origin1);
    }
    map.addr_min = block.addr_min;
    map.addr_span = block.addr_span;
    if (size >= 0) map.block_bytes = size == 0 ? (long{block.addr_span} + 7) / 8 : long{block.addr_span} * size;
    for (uint32_t i = 0; i < block.item_count; ++i) {
      const BlockItem& item = block.items[i];
      PlacedElement e;
      e.record = record_of[i];
      e.tag = names[i];
      e.ref = block.item_tags[i];
      e.conversion = item.conversion;
      e.address = item.address;
      if (item.conversion == BIT) e.bit = item.bit_or_length;
      if (size >= 0) element_bytes(item, size, block.addr_min, &e);
      map.elements.push_back(e);
    }

    if (map.block_bytes > DATA_BLOCK_BYTES) {
      std::string past;
      for (const PlacedElement& e : map.elements) {
        if (e.last_byte >= DATA_BLOCK_BYTES) {
          past = "; from '" + e.tag + "' (record " + std::to_string(e.record) + ") on, the items "
                 "lie past byte 4111";
          break;
        }
      }
      find(t, -1, "items", table,
           "placed for element size " + std::to_string(size) + " (" + map.size_source +
               ") the block spans " + std::to_string(block.addr_span) +
               (size == 0 ? " bits = " : " elements = ") + std::to_string(map.block_bytes) +
               " bytes, more than one 4112-byte data block: the task refuses its reads and "
               "writes (IMX_BLOCK_SIZE, completion 56)" + past + "; split the station");
    }
    if (peer != nullptr && peer->block_known && station != nullptr) {
      const uint32_t first_address =
          station->addressing == 1 ? block.addr_min : uint32_t{peer->start} + block.addr_min;
      const uint32_t last_address = first_address + block.addr_span - 1;
      const uint32_t peer_end = uint32_t{peer->start} + peer->count;
      if (first_address < peer->start || last_address >= peer_end) {
        find(t, -1, "items", table,
             "the block asks for addresses " + std::to_string(first_address) + ".." +
                 std::to_string(last_address) + (station->addressing == 1 ? " (absolute)"
                                                                          : " (from the peer's "
                                                                            "start)") +
                 " but the peer (" + peer->source + ") holds " + std::to_string(peer->start) +
                 ".." + std::to_string(peer_end - 1) +
                 ": a read stores nothing for the items outside");
      }
    }
    overlaps(t, table, map);
    report.maps.push_back(std::move(map));
  }

  // A bit number past the element is moved on by the task, and a bit-addressed peer takes the
  // bit from the address: both run, but rarely as meant.
  void bit_number(int t, int r, const std::string& where, uint16_t bit, int size, int origin) {
    if (size == 0 && bit != 0) {
      find(t, r, "bit_or_length", where,
           "bit " + std::to_string(bit) + " is not used: a bit-addressed peer takes each bit "
                                          "from its address (give the bit's address instead)",
           true);
    } else if (size > 0 && bit >= 8 * size + origin) {
      const int bits = 8 * size;
      find(t, r, "bit_or_length", where,
           "bit " + std::to_string(bit) + " lies beyond one " + std::to_string(size) +
               "-byte element: the task reads bit " +
               std::to_string((bit - origin) % bits + origin) + " of the element " +
               std::to_string((bit - origin) / bits) + " further on",
           true);
    } else if (size < 0 && bit >= 64) {
      find(t, r, "bit_or_length", where,
           "bit " + std::to_string(bit) + " lies beyond any element (8 bytes at most): the task "
                                          "moves it on by whole elements",
           true);
    }
  }

  // Payload bytes of a placed item: from its element's offset over its whole width.
  static void element_bytes(const BlockItem& item, long size, uint16_t addr_min,
                            PlacedElement* e) {
    const long offset = long{item.address} - addr_min;
    if (size == 0) {
      e->first_byte = offset / 8;
      if (item.conversion == BIT) e->bit = static_cast<int>(offset % 8);
      long bytes = 1;
      if (item.conversion == TEXT || is_time_record_code(item.conversion))
        bytes = std::max<long>(1, item.bit_or_length);
      e->last_byte = e->first_byte + bytes - 1;
      return;
    }
    long bytes = size;
    if (item.conversion == TEXT || is_time_record_code(item.conversion)) {
      bytes = (std::max<long>(1, item.bit_or_length) + size - 1) / size * size;
    } else if (item.conversion != BIT) {
      const long w = descriptor_width(item.descriptor);
      if (w > size) bytes = (w + size - 1) / size * size;
    }
    e->first_byte = offset * size;
    e->last_byte = e->first_byte + bytes - 1;
  }

  // Two items on the same bytes (or the same bit, or the same half of a word) overwrite each
  // other's values: a warning, since sharing a word by halves or bits is common and meant.
  void overlaps(int t, const std::string& table, const StationMap& map) {
    struct Span {
      long first, last;
      int part;  // BIT: 100 + bit; BYTE_LO 1, BYTE_HI 2; 0 the whole range
      const PlacedElement* e;
    };
    std::vector<Span> spans;
    for (const PlacedElement& e : map.elements) {
      long first = e.first_byte, last = e.last_byte;
      if (map.element_size < 0) first = last = e.address;  // element units
      int part = 0;
      if (e.conversion == BIT) part = 100 + e.bit;
      if (e.conversion == BYTE_LO) part = 1;
      if (e.conversion == BYTE_HI) part = 2;
      if (map.element_size == 0) {  // bit-addressed: the address is the bit
        part = 0;
        const bool bytes = e.conversion == TEXT || is_time_record_code(e.conversion);
        first = e.address;
        last = bytes ? e.address + 8 * (e.last_byte - e.first_byte + 1) - 1 : e.address;
      }
      spans.push_back({first, last, part, &e});
    }
    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return a.first < b.first; });
    int reported = 0;
    for (std::size_t i = 0; i < spans.size() && reported < 10; ++i) {
      for (std::size_t k = i + 1; k < spans.size() && spans[k].first <= spans[i].last; ++k) {
        const Span& a = spans[i];
        const Span& b = spans[k];
        if (a.part != 0 && b.part != 0 && a.part != b.part) continue;
        if (a.e->record == b.e->record && a.e->tag == b.e->tag) continue;
        const PlacedElement& x = a.e->record <= b.e->record ? *a.e : *b.e;
        const PlacedElement& y = a.e->record <= b.e->record ? *b.e : *a.e;
        const std::string unit =
            map.element_size < 0 ? "address " + std::to_string(x.address)
                                 : (map.element_size == 0 ? "bit address " + std::to_string(x.address)
                                                          : "bytes " + std::to_string(std::max(a.first, b.first)) +
                                                                ".." + std::to_string(std::min(a.last, b.last)));
        find(t, y.record, "address", table + ", record " + std::to_string(y.record),
             "'" + y.tag + "' lies on " + unit + " with '" + x.tag + "' (record " +
                 std::to_string(x.record) + "): each read gives both the same data",
             true);
        ++reported;
        break;
      }
    }
  }

  void layouts() {
    if (!in.layouts_from_catalogue) return;
    std::string missing;
    for (int n = 0; n < 10; ++n) {
      if (in.layout_bytes[n] <= 0) missing += (missing.empty() ? "TIM" : ", TIM") + std::to_string(n);
    }
    if (missing.empty()) return;
    find_file("catalogue", "no layout for " + missing + " (" + in.catalogue_note +
                               "): the task needs all ten and stops at start-up with "
                               "TIMER_CONV; ctbuild --init writes a catalogue that has them");
  }

  void run() {
    layouts();
    if (!load_objects()) return;
    CtFile f{};
    if (ct_open(&f, "", in.config_path.c_str()) != CT_OK) {
      find_file("tagrelay.ct", in.config_path + " cannot be read as a configuration table file");
      ct_close(&object_file);
      return;
    }
    if (f.table_count < 3) {
      find_file("tagrelay.ct", std::to_string(f.table_count) +
                                   " tables: the task needs a task table, a station table and an "
                                   "item table (NOTRIGGERS)");
    }
    unsigned char task[16] = {};
    if (f.table_count == 0 || ct_read_index(&f, 0) != CT_OK || f.entry.header_size < 14 ||
        ct_read_header(&f, task, sizeof task) != CT_OK) {
      find(0, -1, "", "table 0 (task table)", "has no 16-byte header");
    } else {
      own_mailbox = ref_at(task);
      mailbox_field(0, -1, "table 0 (task table), header", "own_mailbox", own_mailbox);
    }
    for (uint32_t t = 1; t < f.table_count; ++t) {
      if (ct_read_index(&f, static_cast<uint16_t>(t)) != CT_OK) {
        find(static_cast<int>(t), -1, "", "table " + std::to_string(t),
             "index entry cannot be read");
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

std::string CtFinding::line() const {
  return where + ": " + (warning ? "warning: " : "") + text;
}

bool CtCheckReport::has_errors() const {
  for (const CtFinding& f : findings)
    if (!f.warning) return true;
  return false;
}

bool CtCheckReport::has_warnings() const {
  for (const CtFinding& f : findings)
    if (f.warning) return true;
  return false;
}

CtCheckReport ct_check_report(const CtCheckInput& input) {
  Checker c{input};
  c.run();
  return c.report;
}

std::string ct_map_text(const CtCheckReport& report) {
  std::string out;
  char line[200];
  for (const StationMap& m : report.maps) {
    const unsigned last = unsigned{m.addr_min} + m.addr_span - (m.addr_span == 0 ? 0 : 1);
    if (m.element_size < 0) {
      std::snprintf(line, sizeof line,
                    "%s (table %d): element size unknown (give the peer in [[peers]] or "
                    "--element-size), addresses %u..%u as loaded\n",
                    m.station.c_str(), m.table, unsigned{m.addr_min}, last);
    } else {
      std::snprintf(line, sizeof line,
                    "%s (table %d): element size %d (%s), addresses %u..%u, %ld of %ld bytes%s\n",
                    m.station.c_str(), m.table, m.element_size, m.size_source.c_str(),
                    unsigned{m.addr_min}, last, m.block_bytes, DATA_BLOCK_BYTES,
                    m.block_bytes > DATA_BLOCK_BYTES ? ": MORE THAN ONE DATA BLOCK" : "");
    }
    out += line;
    out += "  record  element                     conversion    address  bytes        bit\n";
    for (const PlacedElement& e : m.elements) {
      std::string bytes = "-";
      if (e.first_byte >= 0) {
        bytes = std::to_string(e.first_byte) + ".." + std::to_string(e.last_byte);
      }
      std::snprintf(line, sizeof line, "  %6d  %-26s  %-12s  %7u  %-11s  %s\n", e.record,
                    e.tag.c_str(), conversion_name(e.conversion), unsigned{e.address},
                    bytes.c_str(), e.bit >= 0 ? std::to_string(e.bit).c_str() : "");
      out += line;
    }
  }
  return out;
}

std::vector<std::string> ct_check(const CtCheckInput& input) {
  std::vector<std::string> lines;
  for (const CtFinding& f : ct_check_report(input).findings) lines.push_back(f.line());
  return lines;
}

void load_catalogue_layouts(const std::string& app_dir, CtCheckInput* input) {
  const char* path = std::getenv("MVPATH");
  const char* home = std::getenv("MVHOME");
  if (path == nullptr && home == nullptr) env_set("MVPATH", app_dir.c_str());
  reset_catalogue();
  reset_time_layouts();
  load_catalogue("master");
  const int task_keys = load_catalogue("tagrelay");
  load_catalogue((app_dir + "/msg/TAGRELAY.txt").c_str());
  for (int n = 0; n < TIME_LAYOUT_COUNT; ++n) {
    input->layout_bytes[n] = load_time_layout(n) == 0 ? time_layout(n)->byte_count : 0;
  }
  input->layouts_from_catalogue = true;
  std::string language = catalogue_state().language;
  for (char& c : language) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string file = "msg/" + language + (language.empty() ? "" : "/") + "tagrelay.txt";
  std::string list;
  if (path != nullptr) {
    list = std::string("MVPATH=") + path;
  } else if (home != nullptr) {
    list = std::string("MVHOME=") + home;
  } else {
    list = "APPDIR " + app_dir + " (MVPATH unset)";
  }
  input->catalogue_note = "looked for " + file + (task_keys < 0 ? ", not found," : "") + " in " +
                          list + ", and " + app_dir + "/msg/TAGRELAY.txt";
}

std::string app_domain(const std::string& app_dir, std::string* source) {
  const char* env = std::getenv("MVDOMAIN");
  if (env != nullptr && *env != 0) {
    if (source != nullptr) *source = "MVDOMAIN";
    return env;
  }
  std::string domain;
  if (read_description_domain(app_dir + "/app.toml", &domain) == 0) {
    if (source != nullptr) *source = "app.toml";
    return domain;
  }
  if (source != nullptr) *source = "default";
  return "main";
}

std::vector<PeerGeometry> described_peers(const std::string& app_dir) {
  std::vector<PeerGeometry> peers;
  AppSimulation simulation;
  std::string error;
  if (read_app_simulation_file(app_dir + "/app.toml", &simulation, &error) != 0) return peers;
  CtFile objects{};
  if (ct_open(&objects, "", (app_dir + "/ct/object.ct").c_str()) != CT_OK) return peers;
  for (std::size_t i = 0; i < simulation.peers.size(); ++i) {
    const PeerDescription& d = simulation.peers[i];
    unsigned char record[OBJECT_RECORD_SIZE] = {};
    if (ct_find_record(&objects, d.mailbox.c_str(), record, sizeof record) != 0) continue;
    PeerGeometry p;
    p.mailbox = object_record_decode(record).tag_ref;
    p.element_size = d.element_size;
    p.bit_origin1 = d.bit_origin1;
    p.block_known = true;
    p.start = d.start;
    p.count = d.count;
    p.source = "peers[" + std::to_string(i) + "] of app.toml";
    peers.push_back(p);
  }
  ct_close(&objects);
  return peers;
}

}  // namespace sb
