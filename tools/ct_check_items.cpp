/*
 * Checks the item tables and builds the address map of each. item_table reads the records, has
 * item_record judge them and expands the accepted ones into one scratch block; block_map then
 * places that block for the peer's element size, compares it with the data block limit and the
 * peer's range, and hands the map to overlaps. The element size steers all of this: above 0 it is
 * bytes per element, 0 means bit addresses, and below 0 it is unknown. Block items, record numbers
 * and names run in parallel, one entry per element, and must stay in step.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "config/block_geometry.h"
#include "config/conversion_code.h"
#include "config/ct_file.h"
#include "config/item_expansion.h"
#include "config/tagrelay_records.h"
#include "convert/time_layout.h"
#include "tools/ct_checker.h"

namespace sb::ct_checker {

void Checker::item_table(CtFile* f, uint16_t t) {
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
  // There is no return here: the records are still checked, with no peer and with the general
  // element size, and the map shows the station as "?".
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
  PlacedItems placed;
  ScratchBlock& scratch = placed.scratch;
  ItemPlacement& placement = placed.placement;
  // expand_item_record takes a station, so it gets an empty one; nothing here reads it afterwards.
  Station image_station{};
  TimeRecordLengths lengths{};
  // The lengths are stored in 16 bits, so they are clamped first: -1 becomes 0, and 70000 becomes
  // 65535 instead of wrapping to 4464.
  for (int n = 0; n < 10; ++n)
    lengths.bytes[n] = static_cast<uint16_t>(std::max(0, std::min(in.layout_bytes[n], 0xFFFF)));
  // Goes false once the items pass the limit. Later records are still judged one by one but no
  // longer placed, so the limit is reported once.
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
    if (!item_record(t, ri, where, record, size, origin)) continue;
    const TagRef ref = record.tag;
    const std::string name = record.tag_name;
    // The table number of a reference doubles as the kind of the tag. Above TAG_LONG there is no
    // kind, and the item is not placed.
    const int kind = ref.table <= TAG_LONG ? ref.table : -1;

    // The task's element count and placement.
    uint32_t elements = 0;
    if (!placing || kind < 0 || item_element_count(record, &elements) != EXPAND_OK) continue;
    // The sum is made in 64 bits, so that a large element count cannot wrap and slip under the
    // limit.
    if (uint64_t{placement.position} + elements > STATION_ITEMS_MAX) {
      find(t, -1, "items", table,
           "more than " + std::to_string(STATION_ITEMS_MAX) + " items from record " +
               std::to_string(r) + " on (the task stops with CTTAGVAL)");
      placing = false;
      continue;
    }
    // Room is asked for before the expansion, for the elements already placed and those of this
    // record.
    scratch.room(placement.position + elements);
    const uint32_t first = placement.position;
    if (expand_item_record(&scratch.block, &image_station, record, kind, elements, lengths,
                           &placement) != EXPAND_OK) {
      continue;
    }
    const ObjectTag* o = holder(ref);
    // Adds one record number and one name for each element just placed, which keeps both lists as
    // long as the block. With an array starting at index 100 and a reference to 103, the element e
    // = 2 has index 105 and is named from offset 5.
    for (uint32_t e = 0; e < placement.position - first; ++e) {
      placed.record_of.push_back(ri);
      const uint32_t index = uint32_t{ref.index} + e;
      placed.names.push_back(o == nullptr ? name
                                          : element_name(o->key, o->dims, index - o->ref.index));
    }
  }
  scratch.block.item_count = placement.position;
  // A table that placed nothing gets no map, and block_map relies on that: it reads the item at
  // position - 1.
  if (placement.position > 0) block_map(t, table, station, peer, size, &placed);
}

// Reports what is wrong with one record and says whether it can be placed. Only an invalid
// conversion or a missing time layout gives false; after the other findings the item is still
// placed, so that the map and the overlap check include it.
bool Checker::item_record(int t, int ri, const std::string& where, const ItemRecord& record,
                          int size, int origin) {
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
    // The record holds the tag both as a name and as a reference. The name is looked up again, and
    // the two must lead to the same tag.
    if (!same(resolved, ref)) {
      find(t, ri, "tag", where,
           ref_text(ref) + " differs from " + ref_text(resolved) + ", the reference of '" + name +
               "' in object.ct");
    }
    const bool array = name.find('[') != std::string::npos;
    if (array) {
      if (bounds_of(dims) != bounds_of(tag.dims)) {
        find(t, ri, "dims", where,
             "\"" + dims + "\" differs from \"" + tag.dims + "\" in object.ct");
      }
      // Counts from the named element to the array's end: 20 elements starting at index 100 and a
      // name resolving to 115 leave 20 - 15 = 5, so a count of 6 is reported.
      const uint32_t remaining = tag.elements - (resolved.index - tag.ref.index);
      if (count > remaining) {
        find(t, ri, "count", where,
             std::to_string(count) + " elements from '" + name + "' pass the array's end (" +
                 std::to_string(remaining) + " left)");
      }
    }
  }
  if (!conversion_code_valid(conversion)) {
    find(t, ri, "conversion", where, std::to_string(conversion) + " is outside 1..31");
    return false;
  }
  if (is_time_record_code(conversion) && in.layout_bytes[time_layout_of(conversion)] <= 0) {
    find(t, ri, "conversion", where,
         "TIM" + std::to_string(time_layout_of(conversion)) + " has no layout in the catalogue");
    return false;
  }
  const int kind = ref.table <= TAG_LONG ? ref.table : -1;
  if (conversion == TEXT && record.bit_or_length == 0) {
    find(t, ri, "bit_or_length", where,
         "TEXT with length 0: the item never carries a character; give its length");
  }
  // Asked only when the name resolved, so an unknown name does not bring a second finding about
  // its kind.
  if (conversion == TEXT && known && kind != TAG_MESSAGE) {
    find(t, ri, "conversion", where,
         "TEXT on " + tag_text(ref) +
             ", which is not a message tag: the task never "
             "stores or sends it");
  }

  if (conversion == BIT) bit_number(t, ri, where, record.bit_or_length, size, origin);
  return true;
}

// Turns the expanded items into a StationMap and checks the block as a whole. The steps depend on
// each other: the span must be known before the block is placed, and the map is filled from the
// placed block. Needs at least one item.
void Checker::block_map(int t, const std::string& table, const StationRow* station,
                        const PeerGeometry* peer, int size, PlacedItems* placed) {
  const ItemPlacement& placement = placed->placement;

  // Value slots: the task stops with CTVALUES when their offsets pass 16 bits.
  const int last_slot =
      static_cast<int>(value_slot_size(placed->scratch.block.items[placement.position - 1].kind));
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
  StationBlock& block = placed->scratch.block;
  // The loaded span is kept separately before place_block_items works on the block; the map below
  // takes its address range after that call.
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
  // With an unknown element size the block stays as loaded, and the map shows those addresses.
  if (map.element_size >= 0) {
    place_block_items(&block, static_cast<unsigned>(map.element_size),
                      peer != nullptr && peer->bit_origin1);
  }
  map.addr_min = block.addr_min;
  map.addr_span = block.addr_span;
  if (size >= 0)
    map.block_bytes = size == 0 ? (long{block.addr_span} + 7) / 8 : long{block.addr_span} * size;
  for (uint32_t i = 0; i < block.item_count; ++i) {
    const BlockItem& item = block.items[i];
    PlacedElement e;
    e.record = placed->record_of[i];
    e.tag = placed->names[i];
    e.ref = block.item_tags[i];
    e.conversion = item.conversion;
    e.address = item.address;
    if (item.conversion == BIT) e.bit = item.bit_or_length;
    // Comes after e.bit is set, because for a bit-addressed peer element_bytes replaces the bit
    // number with the one that follows from the address.
    if (size >= 0) element_bytes(item, size, block.addr_min, &e);
    map.elements.push_back(e);
  }

  if (map.block_bytes > DATA_BLOCK_BYTES) {
    std::string past;
    for (const PlacedElement& e : map.elements) {
      // Names the first element, in record order, whose last byte is 4112 or higher, as a hint
      // where to split the station.
      if (e.last_byte >= DATA_BLOCK_BYTES) {
        past = "; from '" + e.tag + "' (record " + std::to_string(e.record) +
               ") on, the items "
               "lie past byte 4111";
        break;
      }
    }
    find(t, -1, "items", table,
         "placed for element size " + std::to_string(size) + " (" + map.size_source +
             ") the block spans " + std::to_string(block.addr_span) +
             (size == 0 ? " bits = " : " elements = ") + std::to_string(map.block_bytes) +
             " bytes, more than one 4112-byte data block: the task refuses its reads and "
             "writes (IMX_BLOCK_SIZE, completion 56)" +
             past + "; split the station");
  }
  if (peer != nullptr && peer->block_known && station != nullptr) {
    // With addressing 1 the addresses are absolute; otherwise they count from the peer's start. A
    // peer with start 100 and count 50 holds 100..149, so relative addresses 40..59 become
    // 140..159 and are reported. The sums are made in 32 bits, so they do not wrap at 65535.
    const uint32_t first_address =
        station->addressing == 1 ? block.addr_min : uint32_t{peer->start} + block.addr_min;
    const uint32_t last_address = first_address + block.addr_span - 1;
    const uint32_t peer_end = uint32_t{peer->start} + peer->count;
    if (first_address < peer->start || last_address >= peer_end) {
      find(t, -1, "items", table,
           "the block asks for addresses " + std::to_string(first_address) + ".." +
               std::to_string(last_address) +
               (station->addressing == 1 ? " (absolute)"
                                         : " (from the peer's "
                                           "start)") +
               " but the peer (" + peer->source + ") holds " + std::to_string(peer->start) + ".." +
               std::to_string(peer_end - 1) + ": a read stores nothing for the items outside");
    }
  }
  // Must run before the map is moved into the report, since it reads the map's elements.
  overlaps(t, table, map);
  report.maps.push_back(std::move(map));
}

// Warns about a bit number that does not fit the peer's element. With origin 1 the bits of a
// two-byte element are 1..16, so 17 is the first one reported: (17 - 1) % 16 + 1 = bit 1, one
// element further on. With origin 0, bit 16 is reported as bit 0 of the next element. When the
// size is unknown, only numbers from 64 up, past an 8-byte element, are certain to be wrong.
void Checker::bit_number(int t, int r, const std::string& where, uint16_t bit, int size,
                         int origin) {
  if (size == 0 && bit != 0) {
    find(t, r, "bit_or_length", where,
         "bit " + std::to_string(bit) +
             " is not used: a bit-addressed peer takes each bit "
             "from its address (give the bit's address instead)",
         true);
  } else if (size > 0 && bit >= 8 * size + origin) {
    const int bits = 8 * size;
    find(t, r, "bit_or_length", where,
         "bit " + std::to_string(bit) + " lies beyond one " + std::to_string(size) +
             "-byte element: the task reads bit " + std::to_string((bit - origin) % bits + origin) +
             " of the element " + std::to_string((bit - origin) / bits) + " further on",
         true);
  } else if (size < 0 && bit >= 64) {
    find(t, r, "bit_or_length", where,
         "bit " + std::to_string(bit) +
             " lies beyond any element (8 bytes at most): the task "
             "moves it on by whole elements",
         true);
  }
}

// Works out which payload bytes an element covers, counted from the block's lowest address; both
// ends are inclusive.
void Checker::element_bytes(const BlockItem& item, long size, uint16_t addr_min, PlacedElement* e) {
  const long offset = long{item.address} - addr_min;
  if (size == 0) {
    // Here the offset counts bits: offset 13 lies in byte 1, and a BIT item there becomes bit 5.
    e->first_byte = offset / 8;
    if (item.conversion == BIT) e->bit = static_cast<int>(offset % 8);
    long bytes = 1;
    // At least one byte is counted, so that a length of 0 does not put the last byte before the
    // first.
    if (item.conversion == TEXT || is_time_record_code(item.conversion))
      bytes = std::max<long>(1, item.bit_or_length);
    e->last_byte = e->first_byte + bytes - 1;
    return;
  }
  long bytes = size;
  if (item.conversion == TEXT || is_time_record_code(item.conversion)) {
    // Texts and time records take whole elements: 5 bytes at element size 2 take 6.
    bytes = (std::max<long>(1, item.bit_or_length) + size - 1) / size * size;
  } else if (item.conversion != BIT) {
    // A value wider than the element is rounded up to whole elements, so 4 bytes at size 2 cover
    // two of them; a narrower one still counts as one full element.
    const long w = descriptor_width(item.descriptor);
    if (w > size) bytes = (w + size - 1) / size * size;
  }
  e->first_byte = offset * size;
  e->last_byte = e->first_byte + bytes - 1;
}

// Looks for elements of one table that share data. The spans are sorted by their start, so the
// search from one span can stop at the first that begins after its end.
void Checker::overlaps(int t, const std::string& table, const StationMap& map) {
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
    // The 100 keeps bit numbers apart from the codes 1 and 2 of the byte halves.
    if (e.conversion == BIT) part = 100 + e.bit;
    if (e.conversion == BYTE_LO) part = 1;
    if (e.conversion == BYTE_HI) part = 2;
    // The ranges are counted in bits here, so part is not needed. A two-byte text at address 16
    // covers 16 + 8 * 2 - 1 = 31, that is bits 16..31.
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
  // At most ten overlaps are reported per table, and at most one from each starting span, so that
  // one misplaced run does not flood the report.
  for (std::size_t i = 0; i < spans.size() && reported < 10; ++i) {
    for (std::size_t k = i + 1; k < spans.size() && spans[k].first <= spans[i].last; ++k) {
      const Span& a = spans[i];
      const Span& b = spans[k];
      // Different parts of one element do not clash: bits 3 and 4, or the low and the high byte,
      // may share an address.
      if (a.part != 0 && b.part != 0 && a.part != b.part) continue;
      // Where no object tag was found, the elements of a record all carry the record's own name;
      // they are not reported against each other.
      if (a.e->record == b.e->record && a.e->tag == b.e->tag) continue;
      // The finding goes to the later record and names the earlier one, whichever of them comes
      // first by address.
      const PlacedElement& x = a.e->record <= b.e->record ? *a.e : *b.e;
      const PlacedElement& y = a.e->record <= b.e->record ? *b.e : *a.e;
      const std::string unit =
          map.element_size < 0
              ? "address " + std::to_string(x.address)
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

}  // namespace sb::ct_checker
