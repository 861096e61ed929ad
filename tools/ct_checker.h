// The configuration check's working record, shared by its files: ct_check.cpp (the run over
// the tables and the report), ct_check_names.cpp (object.ct and the task's name lookup),
// ct_check_stations.cpp (station tables), ct_check_items.cpp (item tables: the task's
// placement, the block's size and overlaps). Nothing outside the check includes it; its
// contract is tools/ct_check.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/block_geometry.h"
#include "config/ct_file.h"
#include "config/item_expansion.h"
#include "config/tagrelay_records.h"
#include "platform/memory/memory.h"
#include "tools/ct_check.h"

namespace sb::ct_checker {

inline constexpr uint16_t STATION_TYPE = 1;
inline constexpr uint16_t STATION_RECORD = 112;
inline constexpr uint16_t ITEM_RECORD = 80;
inline constexpr uint16_t NOT_CONFIGURED = 0xFFFF;

// The station record's tag fields, by name and byte offset.
inline constexpr const char* STATION_TAG_FIELDS[] = {
    "read_trigger", "write_trigger", "status_tag", "read_ready", "write_ready", "rcv_ready",
    "read_hold",    "write_hold",    "rcv_hold",   "read_sync",  "write_sync",  "rcv_sync"};
inline constexpr std::size_t STATION_TAG_OFFSETS[] = {54, 58, 72, 76,  80,  84,
                                                      88, 92, 96, 100, 104, 108};

std::string ref_text(TagRef r);  // "table:index"
bool same(TagRef a, TagRef b);
TagRef ref_at(const unsigned char* p);  // a reference stored little-endian at p
// A terminated copy of a fixed-width text field.
std::string field_text(const unsigned char* p, std::size_t width);
// The decimal numbers of a dims text ("[3][4]" or "3,4"), each saturated at 65536.
std::vector<uint32_t> bounds_of(const std::string& dims);
uint32_t dims_elements(const std::string& dims);  // their product, saturated at 65536
// The written name of element `offset` of a tag of these object dims: "AI[9][19]".
std::string element_name(const std::string& key, const std::string& dims, uint32_t offset);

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

// A station's elements as the task places them, each with its item record and its name.
struct PlacedItems {
  ScratchBlock scratch;
  ItemPlacement placement{};
  std::vector<int> record_of;
  std::vector<std::string> names;
};

struct Checker {
  explicit Checker(const CtCheckInput& input) : in(input) {}
  const CtCheckInput& in;
  CtCheckReport report;
  std::vector<ObjectTag> objects;
  CtFile object_file{};
  TagRef own_mailbox{NOT_CONFIGURED, NOT_CONFIGURED};

  struct StationRow {
    TagRef mailbox;
    TagRef dest;
    std::string name;
    std::string where;
    uint16_t addressing;
  };
  std::vector<StationRow> stations;  // the station records read so far, in file order

  // The whole check: the catalogue's layouts, object.ct, then every table of tagrelay.ct.
  void run();

  // Findings.
  void find(int table, int record, const std::string& field, const std::string& where,
            const std::string& what, bool warning = false);
  void find_file(const std::string& where, const std::string& what);
  void layouts();

  // object.ct and names.
  bool load_objects();
  // The tag of object.ct that holds `ref`, or null.
  const ObjectTag* holder(TagRef ref) const;
  bool not_configured(TagRef ref) const;
  // The task's lookup: key search in object.ct, then the subscript's offset. 0, else a reason.
  int resolve(const std::string& written, TagRef* ref, ObjectTag* tag, std::string* reason);
  void mailbox_field(int table, int record, const std::string& where, const std::string& field,
                     TagRef ref);
  std::string tag_text(TagRef ref) const;

  // Station tables.
  void station_table(CtFile* f, uint16_t t);
  // Hold and sync tags are watched only of some kinds; status and ready tags take numbers.
  void control_kind(int t, int r, const std::string& where, std::size_t field, TagRef ref);
  // The peer that the check places a station's block for, or null.
  const PeerGeometry* peer_of(const StationRow& s) const;

  // Item tables.
  void item_table(CtFile* f, uint16_t t);
  // The record's own findings: its tag, dims and run against object.ct, its conversion, a
  // TEXT's length and tag, a BIT's number. False when the task cannot place it.
  bool item_record(int t, int ri, const std::string& where, const ItemRecord& record, int size,
                   int origin);
  // The placed block's findings (value slots, one data block, the peer's block, overlaps) and
  // its map for the report.
  void block_map(int t, const std::string& table, const StationRow* station,
                 const PeerGeometry* peer, int size, PlacedItems* placed);
  // A bit number past the element is moved on by the task, and a bit-addressed peer takes the
  // bit from the address: both run, but rarely as meant.
  void bit_number(int t, int r, const std::string& where, uint16_t bit, int size, int origin);
  // Payload bytes of a placed item: from its element's offset over its whole width.
  static void element_bytes(const BlockItem& item, long size, uint16_t addr_min, PlacedElement* e);
  // Two items on the same bytes (or the same bit, or the same half of a word) overwrite each
  // other's values: a warning, since sharing a word by halves or bits is common and meant.
  void overlaps(int t, const std::string& table, const StationMap& map);
};

}  // namespace sb::ct_checker
