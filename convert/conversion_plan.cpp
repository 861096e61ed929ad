#include "convert/conversion_plan.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "convert/block_format.h"
#include "convert/block_to_tag.h"
#include "convert/code_shape.h"
#include "convert/tag_to_block.h"
#include "platform/memory/memory.h"

namespace sb {

// What one execution works on: the block's items, the two sides of the conversion, the window
// and the element placement of the current header.
struct PlanPass {
  const BlockItem* items;
  const uint16_t* value_offsets;
  const unsigned char* data;  // received block (read)
  unsigned char* data_out;    // block being built (write)
  const unsigned char* values;  // slots to encode (write)
  unsigned char* values_out;    // slots to fill (read)
  std::size_t room;
  uint32_t first, end;  // the window of addresses [first, end)
  uint32_t scale;       // element offset = ((address - first) x scale) >> shift
  uint32_t shift;
  uint16_t flags;
  ElementFormat format;
  uint16_t start;  // the station's start: bit positions in bit-addressed blocks
};

namespace {

using RunLoop = void (*)(const PlanPass&, const PlanRun&, uint32_t, uint32_t);

// ---- The run loops ----------------------------------------------------------------------------
//
// Each loop copies what it needs into locals first: the element and slot stores go through
// byte pointers, which may alias anything, and would otherwise reload the pass on every item.

struct RunCursor {
  uint32_t address, address_step, first, scale, shift;
  std::size_t slot, slot_step;

  RunCursor(const PlanPass& p, const PlanRun& run, uint32_t from)
      : address(run.address + from * uint32_t{run.address_step}),
        address_step(run.address_step),
        first(p.first),
        scale(p.scale),
        shift(p.shift),
        slot(run.value_offset + std::size_t{from} * run.value_step),
        slot_step(run.value_step) {}
  std::size_t element() const { return ((address - first) * scale) >> shift; }
  void advance() {
    address += address_step;
    slot += slot_step;
  }
};

// A run's value into an item's slot, and out of it: DIRECT runs hold the code's intermediate
// kind, which the slot stores as it is; other runs pass through the grid.
template <int KIND, bool DIRECT>
inline void put_slot(unsigned char* slot, const BlockItem& item, SlotValue<KIND> v) {
  if constexpr (DIRECT) {
    store_native(slot, v);
  } else {
    decoding::put_value<KIND>(slot, item, v);
  }
}
template <int KIND, bool DIRECT>
inline SlotValue<KIND> get_slot(const unsigned char* slot, const BlockItem& item) {
  if constexpr (DIRECT) {
    return load_native<SlotValue<KIND>>(slot);
  } else {
    return encoding::intermediate_of<KIND>(slot, item);
  }
}

template <uint16_t CODE, bool SWAP, bool DIRECT>
void read_fixed(const PlanPass& p, const PlanRun& run, uint32_t from, uint32_t to) {
  constexpr int KIND = code_shape(CODE).kind;
  const unsigned char* data = p.data;
  unsigned char* values = p.values_out;
  const BlockItem* items = p.items + run.first_item;
  const uint16_t param = items[0].bit_or_length;
  RunCursor at(p, run, from);
  for (uint32_t k = from; k < to; ++k, at.advance()) {
    const SlotValue<KIND> v = decoding::decode_value<CODE>(data + at.element(), SWAP, param);
    put_slot<KIND, DIRECT>(values + at.slot, items[k], v);
  }
}

template <uint16_t CODE, bool SWAP, bool DIRECT>
void write_fixed(const PlanPass& p, const PlanRun& run, uint32_t from, uint32_t to) {
  constexpr int KIND = code_shape(CODE).kind;
  unsigned char* data = p.data_out;
  const unsigned char* values = p.values;
  const BlockItem* items = p.items + run.first_item;
  RunCursor at(p, run, from);
  for (uint32_t k = from; k < to; ++k, at.advance()) {
    encoding::encode_value<CODE>(data + at.element(), SWAP,
                                 get_slot<KIND, DIRECT>(values + at.slot, items[k]));
  }
}

// Dense runs: a run of a numeric kind whose elements lie one code width apart and whose slots
// one slot size apart, the common layout of a block. Both steps are known when the loop is
// compiled, so it is a plain strided loop around the code's rule and, for a kind that is not
// the code's own, the grid's cell between the two kinds (convert_numeric), which the compiler
// vectorises where the rule allows (it checks at run time that the slots and the elements do
// not overlap, and falls back to the same loop in item order where they do).

// PARAM: the run's bit_or_length when it is known when the loop is compiled (SIGNED_FIELD's
// sign bits 0..15, whose rule then folds into a few vector operations), else ANY_PARAMETER.
inline constexpr int ANY_PARAMETER = -1;

template <uint16_t CODE, bool SWAP, int KIND, int PARAM = ANY_PARAMETER>
void read_dense(const PlanPass& p, const PlanRun& run, uint32_t from, uint32_t to) {
  constexpr std::size_t W = code_shape(CODE).width;
  constexpr int FROM = code_shape(CODE).kind;
  constexpr std::size_t S = sizeof(SlotValue<KIND>);
  const RunCursor at(p, run, from);
  const unsigned char* e = p.data + at.element();
  unsigned char* s = p.values_out + at.slot;
  const uint16_t param = PARAM == ANY_PARAMETER ? p.items[run.first_item].bit_or_length
                                                : static_cast<uint16_t>(PARAM);
  const std::size_t n = to - from;
  for (std::size_t k = 0; k < n; ++k) {
    const SlotValue<FROM> v = decoding::decode_value<CODE>(e + k * W, SWAP, param);
    store_native(s + k * S, convert_numeric<FROM, KIND>(v));
  }
}

template <uint16_t CODE, bool SWAP, int KIND>
void write_dense(const PlanPass& p, const PlanRun& run, uint32_t from, uint32_t to) {
  constexpr std::size_t W = code_shape(CODE).width;
  constexpr int TO = code_shape(CODE).kind;
  constexpr std::size_t S = sizeof(SlotValue<KIND>);
  const RunCursor at(p, run, from);
  unsigned char* e = p.data_out + at.element();
  const unsigned char* s = p.values + at.slot;
  const std::size_t n = to - from;
  auto value = [s](std::size_t k) {
    return convert_numeric<KIND, TO>(load_native<SlotValue<KIND>>(s + k * S));
  };
  if constexpr (CODE == REAL32 || CODE == REAL32_WS) {
    // The single's range tested once for the run, so the conversion loop has no branch; any
    // value of the other kinds lies in it.
    bool in_range = true;
    if constexpr (KIND == TAG_REAL) {
      // The largest magnitude, NaNs passed over (a comparison with NaN is false), in four
      // partial maxima so that the test does not wait on one chain of comparisons.
      auto larger = [](double m, double x) { return m < x ? x : m; };
      double m[4] = {0.0, 0.0, 0.0, 0.0};
      std::size_t k = 0;
      for (; k + 4 <= n; k += 4) {
        for (std::size_t j = 0; j < 4; ++j) m[j] = larger(m[j], std::fabs(value(k + j)));
      }
      for (; k < n; ++k) m[0] = larger(m[0], std::fabs(value(k)));
      in_range = encoding::single_range_holds(larger(larger(m[0], m[1]), larger(m[2], m[3])));
    }
    if (in_range) {
      for (std::size_t k = 0; k < n; ++k) {
        encoding::encode_single_in_range<CODE>(e + k * W, SWAP, value(k));
      }
      return;
    }
  }
  if constexpr (KIND == TAG_REAL && (TO == TAG_ANALOG || TO == TAG_LONG)) {
    // Reals into an integer code: when every value of the run is finite and below 2^63 in
    // magnitude, each is a plain truncation whose low bits are the grid's reduced value, so the
    // loop needs no test per value. A NaN makes its partial sum of x * 0 a NaN; an infinity
    // passes 2^63 in the maxima.
    auto larger = [](double m, double x) { return m < x ? x : m; };
    double m[4] = {0.0, 0.0, 0.0, 0.0};
    double z[4] = {0.0, 0.0, 0.0, 0.0};
    auto real_at = [s](std::size_t k) { return load_native<double>(s + k * S); };
    std::size_t k = 0;
    for (; k + 4 <= n; k += 4) {
      for (std::size_t j = 0; j < 4; ++j) {
        const double x = real_at(k + j);
        m[j] = larger(m[j], std::fabs(x));
        z[j] += x * 0.0;
      }
    }
    for (; k < n; ++k) {
      m[0] = larger(m[0], std::fabs(real_at(k)));
      z[0] += real_at(k) * 0.0;
    }
    const double most = larger(larger(m[0], m[1]), larger(m[2], m[3]));
    if (most < 0x1p63 && z[0] + z[1] + z[2] + z[3] == 0.0) {
      for (std::size_t i = 0; i < n; ++i) {
        const auto bits = static_cast<uint64_t>(static_cast<int64_t>(real_at(i)));
        if constexpr (TO == TAG_ANALOG) {
          encoding::encode_value<CODE>(e + i * W, SWAP,
                                       static_cast<int16_t>(static_cast<uint16_t>(bits)));
        } else {
          encoding::encode_value<CODE>(e + i * W, SWAP,
                                       static_cast<int32_t>(static_cast<uint32_t>(bits)));
        }
      }
      return;
    }
  }
  for (std::size_t k = 0; k < n; ++k) encoding::encode_value<CODE>(e + k * W, SWAP, value(k));
}

// BIT: in a bit-addressed block the bit follows the address; in an element block it is the
// run's one bit number, selected once.
template <bool SWAP, bool DIRECT, bool BIT_ADDRESSED>
void read_bits(const PlanPass& p, const PlanRun& run, uint32_t from, uint32_t to) {
  const unsigned char* data = p.data;
  unsigned char* values = p.values_out;
  const BlockItem* items = p.items + run.first_item;
  const ElementFormat format = p.format;
  const uint16_t start = p.start;
  BitSelect bit = select_bit(format, 0, start, items[0].bit_or_length);
  RunCursor at(p, run, from);
  for (uint32_t k = from; k < to; ++k, at.advance()) {
    if constexpr (BIT_ADDRESSED) bit = select_bit(format, uint16_t(at.address), start, 0);
    const auto v = static_cast<int16_t>(read_bit(data + at.element(), SWAP, bit));
    put_slot<TAG_DIGITAL, DIRECT>(values + at.slot, items[k], v);
  }
}

template <bool SWAP, bool DIRECT, bool BIT_ADDRESSED>
void write_bits(const PlanPass& p, const PlanRun& run, uint32_t from, uint32_t to) {
  unsigned char* data = p.data_out;
  const unsigned char* values = p.values;
  const BlockItem* items = p.items + run.first_item;
  const ElementFormat format = p.format;
  const uint16_t start = p.start;
  BitSelect bit = select_bit(format, 0, start, items[0].bit_or_length);
  RunCursor at(p, run, from);
  for (uint32_t k = from; k < to; ++k, at.advance()) {
    if constexpr (BIT_ADDRESSED) bit = select_bit(format, uint16_t(at.address), start, 0);
    const int16_t x = get_slot<TAG_DIGITAL, DIRECT>(values + at.slot, items[k]);
    write_bit(data + at.element(), SWAP, bit, x != 0);
  }
}

// BIT, dense: a direct run of consecutive addresses in a bit-addressed block, slots 2 bytes
// apart. The items up to the first whole byte and after the last go one at a time; each whole
// byte holds eight items, whose masks (select_bit of eight consecutive addresses: every bit of
// the byte once) are chosen once for the run. Reading tests each mask as read_bit does; writing
// sets the byte from its eight items at once, as eight write_bit calls would leave it, since
// together they cover every bit of it.
struct BitStretch {
  uint32_t head_end;  // items [from, head_end) one at a time,
  uint32_t bytes;     // then this many whole bytes of eight items,
  uint32_t tail;      // then items [tail, to) one at a time
  std::size_t first_byte;
  unsigned char masks[8];
};

BitStretch bit_stretch(const PlanPass& p, const PlanRun& run, uint32_t from, uint32_t to) {
  BitStretch b{};
  const uint32_t offset = run.address + from - p.first;  // bits from the block's first byte
  b.head_end = std::min(to, from + ((8u - offset % 8u) % 8u));
  b.bytes = (to - b.head_end) / 8u;
  b.tail = b.head_end + 8u * b.bytes;
  b.first_byte = (offset + (b.head_end - from)) / 8u;
  for (unsigned i = 0; i < 8; ++i) {
    const auto address = static_cast<uint16_t>(run.address + b.head_end + i);
    b.masks[i] = static_cast<unsigned char>(select_bit(p.format, address, p.start, 0).mask);
  }
  return b;
}

template <bool SWAP>
void read_bits_dense(const PlanPass& p, const PlanRun& run, uint32_t from, uint32_t to) {
  const BitStretch b = bit_stretch(p, run, from, to);
  read_bits<SWAP, true, true>(p, run, from, b.head_end);
  const unsigned char* e = p.data + b.first_byte;
  unsigned char* s = p.values_out + run.value_offset + 2 * std::size_t{b.head_end};
  unsigned char masks[8];
  std::memcpy(masks, b.masks, sizeof masks);
  for (std::size_t j = 0; j < b.bytes; ++j) {
    for (unsigned i = 0; i < 8; ++i) {
      store_native(s + 16 * j + 2 * i,
                   static_cast<int16_t>(read_bit(e + j, SWAP, BitSelect{1, masks[i]})));
    }
  }
  read_bits<SWAP, true, true>(p, run, b.tail, to);
}

template <bool SWAP>
void write_bits_dense(const PlanPass& p, const PlanRun& run, uint32_t from, uint32_t to) {
  const BitStretch b = bit_stretch(p, run, from, to);
  write_bits<SWAP, true, true>(p, run, from, b.head_end);
  unsigned char* e = p.data_out + b.first_byte;
  const unsigned char* s = p.values + run.value_offset + 2 * std::size_t{b.head_end};
  unsigned char masks[8];
  std::memcpy(masks, b.masks, sizeof masks);
  for (std::size_t j = 0; j < b.bytes; ++j) {
    unsigned byte = 0;
    for (unsigned i = 0; i < 8; ++i) {
      // A select, not a branch: the bits of a block are as good as random.
      const unsigned set = load_native<int16_t>(s + 16 * j + 2 * i) != 0 ? 1u : 0u;
      byte |= masks[i] & (0u - set);
    }
    e[j] = static_cast<unsigned char>(byte);
  }
  write_bits<SWAP, true, true>(p, run, b.tail, to);
}

// ---- Choosing a run's loops ---------------------------------------------------------------------

struct Loops {
  RunLoop read = nullptr;
  RunLoop write = nullptr;
};

template <bool SWAP, bool DIRECT>
Loops fixed_loops(uint16_t code) {
  switch (code) {
#define SB_FIXED_CASE(c) \
  case c: return {read_fixed<c, SWAP, DIRECT>, write_fixed<c, SWAP, DIRECT>};
    SB_FOR_EACH_FIXED_CODE(SB_FIXED_CASE)
#undef SB_FIXED_CASE
    default: return {};
  }
}

template <bool SWAP, bool DIRECT>
Loops bit_loops(bool bit_addressed) {
  if (bit_addressed) return {read_bits<SWAP, DIRECT, true>, write_bits<SWAP, DIRECT, true>};
  return {read_bits<SWAP, DIRECT, false>, write_bits<SWAP, DIRECT, false>};
}

template <bool SWAP, int KIND, std::size_t... N>
RunLoop signed_field_dense_read(uint16_t param, std::index_sequence<N...>) {
  constexpr RunLoop loops[] = {read_dense<SIGNED_FIELD, SWAP, KIND, int{N}>...};
  return param < sizeof...(N) ? loops[param] : read_dense<SIGNED_FIELD, SWAP, KIND>;
}

template <bool SWAP, int KIND>
Loops signed_field_dense(uint16_t param) {
  return {signed_field_dense_read<SWAP, KIND>(param, std::make_index_sequence<16>{}),
          write_dense<SIGNED_FIELD, SWAP, KIND>};
}

template <uint16_t CODE, bool SWAP>
Loops dense_loops_of(int kind) {
  switch (kind) {
    case TAG_DIGITAL: return {read_dense<CODE, SWAP, TAG_DIGITAL>, write_dense<CODE, SWAP, TAG_DIGITAL>};
    case TAG_ANALOG: return {read_dense<CODE, SWAP, TAG_ANALOG>, write_dense<CODE, SWAP, TAG_ANALOG>};
    case TAG_REAL: return {read_dense<CODE, SWAP, TAG_REAL>, write_dense<CODE, SWAP, TAG_REAL>};
    case TAG_LONG: return {read_dense<CODE, SWAP, TAG_LONG>, write_dense<CODE, SWAP, TAG_LONG>};
    default: return {};
  }
}

template <bool SWAP>
Loops dense_loops(uint16_t code, int kind, uint16_t param) {
  if (code == SIGNED_FIELD) {
    switch (kind) {
      case TAG_DIGITAL: return signed_field_dense<SWAP, TAG_DIGITAL>(param);
      case TAG_ANALOG: return signed_field_dense<SWAP, TAG_ANALOG>(param);
      case TAG_REAL: return signed_field_dense<SWAP, TAG_REAL>(param);
      case TAG_LONG: return signed_field_dense<SWAP, TAG_LONG>(param);
      default: return {};
    }
  }
  switch (code) {
#define SB_DENSE_CASE(c) \
  case c: return dense_loops_of<c, SWAP>(kind);
    SB_FOR_EACH_FIXED_CODE(SB_DENSE_CASE)
#undef SB_DENSE_CASE
    case BIT: return {read_bits_dense<SWAP>, write_bits_dense<SWAP>};
    default: return {};
  }
}

// Bytes of a slot of a numeric kind.
std::size_t numeric_slot_bytes(int kind) {
  return kind == TAG_REAL ? sizeof(double) : kind == TAG_LONG ? sizeof(int32_t) : sizeof(int16_t);
}

// Whether a fast run is dense: its items' elements back to back (for BIT: consecutive bits of
// a bit-addressed block) and their slots too, of a numeric kind (for BIT: digital).
bool is_dense(const PlanRun& run, const BlockItem& head, const ElementFormat& format) {
  if (run.item_count < 2) return false;
  if (head.kind == TAG_MESSAGE || head.kind > TAG_LONG) return false;
  if (run.value_step != numeric_slot_bytes(head.kind)) return false;
  if (head.conversion == BIT) {
    return head.kind == TAG_DIGITAL && format.size_class == 0 && run.address_step == 1;
  }
  return format.size_class != 0 &&
         uint32_t{run.address_step} * format.size_class == uint32_t{run.width};
}

template <bool SWAP>
Loops loops_of(const PlanRun& run, const BlockItem& item, const ElementFormat& format) {
  if (is_dense(run, item, format)) {
    return dense_loops<SWAP>(item.conversion, item.kind, item.bit_or_length);
  }
  if (item.conversion == BIT) {
    const bool direct = item.kind == TAG_DIGITAL;
    const bool bit_addressed = format.size_class == 0;
    return direct ? bit_loops<SWAP, true>(bit_addressed) : bit_loops<SWAP, false>(bit_addressed);
  }
  const bool direct = item.kind == code_shape(item.conversion).kind;
  return direct ? fixed_loops<SWAP, true>(item.conversion)
                : fixed_loops<SWAP, false>(item.conversion);
}

// Bytes of a fast item's element; 0 for an item that goes item by item.
uint8_t fast_width(const BlockItem& item, const Station* station, const ElementFormat& format) {
  if (item.station != station || item.kind > TAG_LONG) return 0;
  // BIT on a size class without bits has width 0: item by item, which reports "IMX_BOUND".
  if (item.conversion == BIT) return select_bit(format, 0, 0, 0).width;
  return code_shape(item.conversion).width;
}

// Whether the code's rule reads bit_or_length, so that a run needs one value of it.
bool uses_parameter(uint16_t code, const ElementFormat& format) {
  return code == SIGNED_FIELD || (code == BIT && format.size_class != 0);
}

// The stretch of items that starts at `from`: a fast run as long as the next item continues
// it, else the items up to the next fast one.
PlanRun next_run(const StationBlock& block, uint32_t from, const Station* station,
                 const ElementFormat& format) {
  const BlockItem* items = block.items;
  const uint16_t* offsets = block.value_offsets;
  const BlockItem& head = items[from];
  PlanRun run{};
  run.first_item = from;
  run.item_count = 1;
  run.width = fast_width(head, station, format);
  uint32_t i = from + 1;
  if (run.width == 0) {
    while (i < block.item_count && fast_width(items[i], station, format) == 0) ++i;
    run.item_count = i - from;
    return run;
  }
  run.address = head.address;
  run.value_offset = offsets[from];
  for (; i < block.item_count; ++i) {
    const BlockItem& item = items[i];
    const BlockItem& previous = items[i - 1];
    if (fast_width(item, station, format) == 0 || item.conversion != head.conversion ||
        item.kind != head.kind) {
      break;
    }
    if (uses_parameter(head.conversion, format) && item.bit_or_length != head.bit_or_length) {
      break;
    }
    if (item.address < previous.address || offsets[i] < offsets[i - 1]) break;
    const auto address_step = static_cast<uint16_t>(item.address - previous.address);
    const uint32_t value_step = uint32_t{offsets[i]} - offsets[i - 1];
    if (run.item_count == 1) {
      run.address_step = address_step;
      run.value_step = value_step;
    } else if (address_step != run.address_step || value_step != run.value_step) {
      break;
    }
    ++run.item_count;
  }
  const Loops loops =
      format.swap ? loops_of<true>(run, head, format) : loops_of<false>(run, head, format);
  run.read = loops.read;
  run.write = loops.write;
  run.dense = is_dense(run, head, format);
  return run;
}

// ---- Executing --------------------------------------------------------------------------------

// The pass over `block` with its station's current element format; false when the block has
// no items.
bool set_up_pass(PlanPass& p, const StationBlock& block, std::size_t room, uint16_t first,
                 uint32_t count) {
  if (block.item_count == 0 || block.items == nullptr || block.value_offsets == nullptr ||
      block.items[0].station == nullptr) {
    return false;
  }
  p.items = block.items;
  p.value_offsets = block.value_offsets;
  p.room = room;
  p.first = first;
  p.end = std::min<uint32_t>(uint32_t{first} + count, 0x10000u);
  p.start = block.items[0].station->start;
  p.flags = block_flags_of(*block.items[0].station);
  p.format = element_format_of(p.flags);
  p.scale = p.format.size_class == 0 ? 1 : p.format.size_class;
  p.shift = p.format.size_class == 0 ? 3 : 0;
  return true;
}

bool plan_applies(const ConversionPlan* plan, const StationBlock& block, const PlanPass& p) {
  return plan != nullptr && plan->item_count == block.item_count &&
         plan->station == block.items[0].station && plan->header_flags == p.flags;
}

// Where the element of an address lies, and the room from there (0 at or beyond the end).
struct Placement {
  std::size_t offset;
  std::size_t room;
};
Placement place(const PlanPass& p, uint16_t address) {
  const std::size_t offset = ((uint32_t{address} - p.first) * p.scale) >> p.shift;
  const std::size_t at = std::min(offset, p.room);
  return {at, p.room - at};
}

bool in_window(const PlanPass& p, uint16_t address) {
  return address >= p.first && address < p.end;
}

void read_items(const PlanPass& p, uint32_t from, uint32_t to) {
  for (uint32_t i = from; i < to; ++i) {
    const BlockItem& item = p.items[i];
    if (!in_window(p, item.address)) continue;
    const Placement at = place(p, item.address);
    block_to_tag(p.values_out + p.value_offsets[i], p.data + at.offset, at.room, item);
  }
}

void write_items(const PlanPass& p, uint32_t from, uint32_t to) {
  for (uint32_t i = from; i < to; ++i) {
    const BlockItem& item = p.items[i];
    if (!in_window(p, item.address)) continue;
    const Placement at = place(p, item.address);
    tag_to_block(p.data_out + at.offset, at.room, p.values + p.value_offsets[i], item);
  }
}

// The items k of a fast run (address run.address + k x step) that lie in the window and whose
// element of run.width bytes lies within the room: [from, to), empty when from >= to.
void clip_run(const PlanPass& p, const PlanRun& run, uint32_t& from, uint32_t& to) {
  from = 0;
  to = 0;
  if (p.room < run.width) return;
  // Addresses first + d fit while ((d x scale) >> shift) + width <= room; the room is capped
  // far above any element offset (65535 x 15) so that the arithmetic cannot overflow.
  const uint64_t spare = std::min<uint64_t>(p.room - run.width, uint64_t{1} << 24);
  const uint64_t fitting = ((spare << p.shift) + ((uint64_t{1} << p.shift) - 1)) / p.scale + 1;
  const uint64_t lo = p.first;
  const uint64_t hi = std::min<uint64_t>(p.end, lo + fitting);
  const uint64_t a0 = run.address;
  const uint64_t step = run.address_step;
  if (step == 0) {
    if (a0 >= lo && a0 < hi) to = run.item_count;
    return;
  }
  const uint64_t first_in = a0 >= lo ? 0 : (lo - a0 + step - 1) / step;
  const uint64_t past_last = a0 >= hi ? 0 : (hi - a0 + step - 1) / step;
  from = static_cast<uint32_t>(std::min<uint64_t>(first_in, run.item_count));
  to = static_cast<uint32_t>(std::min<uint64_t>(past_last, run.item_count));
}

template <bool READ>
int execute(const ConversionPlan* plan, const StationBlock& block, const PlanPass& p) {
  if (!plan_applies(plan, block, p)) {
    if constexpr (READ) {
      read_items(p, 0, block.item_count);
    } else {
      write_items(p, 0, block.item_count);
    }
    return PLAN_ITEM_BY_ITEM;
  }
  for (uint32_t r = 0; r < plan->run_count; ++r) {
    const PlanRun& run = plan->runs[r];
    const RunLoop loop = READ ? run.read : run.write;
    if (loop == nullptr) {
      if constexpr (READ) {
        read_items(p, run.first_item, run.first_item + run.item_count);
      } else {
        write_items(p, run.first_item, run.first_item + run.item_count);
      }
      continue;
    }
    uint32_t from, to;
    clip_run(p, run, from, to);
    if (from < to) loop(p, run, from, to);
  }
  return PLAN_RUNS;
}

}  // namespace

ConversionPlan* plan_build(const StationBlock& block, uint16_t header_flags) {
  // 1. The plan record.
  auto* plan = static_cast<ConversionPlan*>(mem_obtain(sizeof(ConversionPlan)));
  if (plan == nullptr) return nullptr;
  const bool has_items = block.item_count > 0 && block.items != nullptr &&
                         block.value_offsets != nullptr;
  plan->station = has_items ? block.items[0].station : nullptr;
  plan->header_flags = header_flags;
  plan->item_count = has_items ? block.item_count : 0;
  // 2. Count the runs, then obtain and fill them.
  const ElementFormat format = element_format_of(header_flags);
  uint32_t run_count = 0;
  for (uint32_t i = 0; i < plan->item_count; ++run_count) {
    i += next_run(block, i, plan->station, format).item_count;
  }
  plan->runs = static_cast<PlanRun*>(mem_obtain(run_count * sizeof(PlanRun)));
  if (plan->runs == nullptr) {
    mem_release(plan);
    return nullptr;
  }
  for (uint32_t i = 0; i < plan->item_count; ++plan->run_count) {
    plan->runs[plan->run_count] = next_run(block, i, plan->station, format);
    i += plan->runs[plan->run_count].item_count;
  }
  return plan;
}

void plan_free(ConversionPlan* plan) {
  if (plan == nullptr) return;
  mem_release(plan->runs);
  mem_release(plan);
}

int plan_block_to_tags(const ConversionPlan* plan, const StationBlock& block,
                       const unsigned char* data, std::size_t room, uint16_t first,
                       uint32_t count, unsigned char* values) {
  PlanPass p{};
  if (data == nullptr || values == nullptr || !set_up_pass(p, block, room, first, count)) {
    return plan == nullptr ? PLAN_ITEM_BY_ITEM : PLAN_RUNS;
  }
  p.data = data;
  p.values_out = values;
  return execute<true>(plan, block, p);
}

int plan_tags_to_block(const ConversionPlan* plan, const StationBlock& block,
                       const unsigned char* values, unsigned char* data, std::size_t room,
                       uint16_t first, uint32_t count) {
  PlanPass p{};
  if (data == nullptr || values == nullptr || !set_up_pass(p, block, room, first, count)) {
    return plan == nullptr ? PLAN_ITEM_BY_ITEM : PLAN_RUNS;
  }
  p.data_out = data;
  p.values = values;
  return execute<false>(plan, block, p);
}

}  // namespace sb
