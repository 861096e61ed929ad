// Conversion of one full data block (4112 payload bytes): item by item, block_to_tag for
// every item of a received block into packed value slots and tag_to_block for the same items
// back into a block; and the same through the block's conversion plan (plan_block_to_tags,
// plan_tags_to_block), built once before the timing. Beside each code, the floor: a loop
// written by hand for that one code, tag kind and element format, walking the same items.
// Beside the plan, for every fixed-width code and BIT, its dense floor: a loop that knows a
// fast run's constant element and slot steps (BM_dense_read/..., BM_dense_write/...), 5 runs
// each with median and minimum. Where libmodbus is installed, its float helpers on the same
// words, each checked against REAL32_WS before it is timed.
//
// A block holds at most 32768 items here: their slots' 16-bit value offsets must reach them
// (the bit-addressed block has 32768 of its 32896 bits as items).
//
// Counters: ns_per_item of the benchmark's loop, floor_ns_per_item of the hand-written loop
// timed over the same number of passes, and ratio_to_floor = ns_per_item / floor_ns_per_item.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "config/conversion_code.h"
#include "config/records.h"
#include "convert/block_to_tag.h"
#include "convert/conversion_plan.h"
#include "convert/date_time.h"
#include "convert/emreal.h"
#include "convert/number_formats.h"
#include "convert/tag_to_block.h"
#include "exchange/message_layout.h"
#include "platform/bytes/endian.h"

#ifdef SB_HAVE_MODBUS
#include <modbus.h>
#endif

namespace sb {
namespace {

// ---- One block and its items ----------------------------------------------------------------

struct Scenario {
  uint16_t code;
  int kind;
  uint8_t size_class;  // 0 = bit-addressed
  uint16_t width;      // elements per item (bits for a bit-addressed block)
  uint16_t bit_or_length;
};

struct Bench {
  unsigned char buffer[MESSAGE_BUFFER_SIZE];
  Station station{};
  std::vector<BlockItem> items;
  std::vector<unsigned char> values;  // packed value slots, one per item
  std::vector<uint16_t> value_offsets;
  std::size_t slot_size = 0;
  StationBlock block{};
  ConversionPlan* plan = nullptr;
  ~Bench() { plan_free(plan); }

  unsigned char* payload() { return buffer + PAYLOAD_OFFSET; }
  // The element of an item, as the exchange places it: (address - base) x size, or / 8 bits.
  std::size_t offset_of(const BlockItem& item) const {
    return station.size_class == 0 ? item.address / 8u
                                   : std::size_t{item.address} * station.size_class;
  }
};

void fill_payload(Bench& b, const Scenario& s) {
  std::mt19937 random(12345);
  for (std::size_t i = 0; i < MESSAGE_PAYLOAD_MAX; ++i) {
    b.payload()[i] = static_cast<unsigned char>(random());
  }
  if (is_time_record_code(s.code)) {
    // Valid records in the device's order: each 6-byte record in three byte-reversed words.
    for (std::size_t at = 0; at + 6 <= MESSAGE_PAYLOAD_MAX; at += 6) {
      unsigned char record[6];
      encode_time_fields(record, sizeof record, random() % 3155760000u, 0);
      for (int w = 0; w < 3; ++w) {
        b.payload()[at + 2 * w] = record[2 * w + 1];
        b.payload()[at + 2 * w + 1] = record[2 * w];
      }
    }
  }
}

void set_up(Bench& b, const Scenario& s) {
  if (is_time_record_code(s.code)) {
    parse_time_layout("BCD,YR,MO,DY,HR,MI,SC", &g_time_layouts.layouts[time_layout_of(s.code)]);
  }
  std::memset(b.buffer, 0, sizeof b.buffer);
  uint16_t flags = field_put(0, HF_FORMAT, FORMAT_CURRENT);
  flags = field_put(flags, HF_SIZE_CLASS, s.size_class);
  put_le16(b.buffer + HEADER_FLAGS_OFFSET, flags);
  b.station.size_class = s.size_class;
  b.station.envelope.data = b.buffer;
  fill_payload(b, s);
  const std::size_t elements =
      s.size_class == 0 ? MESSAGE_PAYLOAD_MAX * 8 : MESSAGE_PAYLOAD_MAX / s.size_class;
  constexpr std::size_t MAX_ITEMS = 32768;
  for (std::size_t address = 0; address + s.width <= elements && b.items.size() < MAX_ITEMS;
       address += s.width) {
    BlockItem item{};
    item.station = &b.station;
    item.kind = static_cast<uint16_t>(s.kind);
    item.address = static_cast<uint16_t>(address);
    item.bit_or_length = s.bit_or_length;
    item.conversion = s.code;
    b.items.push_back(item);
  }
  b.slot_size = value_slot_size(s.kind);
  b.values.assign(b.items.size() * b.slot_size, 0);
  for (std::size_t i = 0; i < b.items.size(); ++i) {
    b.value_offsets.push_back(static_cast<uint16_t>(i * b.slot_size));
  }
  b.block.item_count = static_cast<uint32_t>(b.items.size());
  b.block.items = b.items.data();
  b.block.values = b.values.data();
  b.block.value_offsets = b.value_offsets.data();
  b.plan = plan_build(b.block, flags);
}

// ---- The general path ---------------------------------------------------------------------

void read_block(Bench& b) {
  unsigned char* slot = b.values.data();
  const std::size_t end = MESSAGE_PAYLOAD_MAX;
  for (const BlockItem& item : b.items) {
    const std::size_t offset = b.offset_of(item);
    block_to_tag(slot, b.payload() + offset, end - offset, item);
    slot += b.slot_size;
  }
}

void write_block(Bench& b) {
  const unsigned char* slot = b.values.data();
  const std::size_t end = MESSAGE_PAYLOAD_MAX;
  for (const BlockItem& item : b.items) {
    const std::size_t offset = b.offset_of(item);
    tag_to_block(b.payload() + offset, end - offset, slot, item);
    slot += b.slot_size;
  }
}

// ---- The plan -------------------------------------------------------------------------------

void read_block_planned(Bench& b) {
  plan_block_to_tags(b.plan, b.block, b.payload(), MESSAGE_PAYLOAD_MAX, 0, 0x10000,
                     b.values.data());
}

void write_block_planned(Bench& b) {
  plan_tags_to_block(b.plan, b.block, b.values.data(), b.payload(), MESSAGE_PAYLOAD_MAX, 0,
                     0x10000);
}

// ---- The floors: one code, one kind, one format, by hand -------------------------------------

void floor_read_word(Bench& b) {
  unsigned char* slot = b.values.data();
  for (const BlockItem& item : b.items) {
    store_native(slot, static_cast<int16_t>(get_le16(b.payload() + b.offset_of(item))));
    slot += 2;
  }
}
// The WORD floor with its per-item work behind one out-of-line call: what any per-item entry
// point costs at least, before it decides anything.
[[gnu::noinline]] void read_one_word(void* slot, const unsigned char* element) {
  store_native(slot, static_cast<int16_t>(get_le16(element)));
}
void floor_read_word_called(Bench& b) {
  unsigned char* slot = b.values.data();
  for (const BlockItem& item : b.items) {
    read_one_word(slot, b.payload() + b.offset_of(item));
    slot += 2;
  }
}
void floor_write_word(Bench& b) {
  const unsigned char* slot = b.values.data();
  for (const BlockItem& item : b.items) {
    put_le16(b.payload() + b.offset_of(item), static_cast<uint16_t>(load_native<int16_t>(slot)));
    slot += 2;
  }
}
void floor_read_long_ws(Bench& b) {
  unsigned char* slot = b.values.data();
  for (const BlockItem& item : b.items) {
    const unsigned char* e = b.payload() + b.offset_of(item);
    store_native(slot, static_cast<int32_t>(uint32_t{get_le16(e)} << 16 | get_le16(e + 2)));
    slot += 4;
  }
}
void floor_write_long_ws(Bench& b) {
  const unsigned char* slot = b.values.data();
  for (const BlockItem& item : b.items) {
    unsigned char* e = b.payload() + b.offset_of(item);
    const auto v = static_cast<uint32_t>(load_native<int32_t>(slot));
    put_le16(e, static_cast<uint16_t>(v >> 16));
    put_le16(e + 2, static_cast<uint16_t>(v));
    slot += 4;
  }
}
void floor_read_real32_ws(Bench& b) {
  unsigned char* slot = b.values.data();
  for (const BlockItem& item : b.items) {
    const unsigned char* e = b.payload() + b.offset_of(item);
    store_native(slot, double{float_from_bits(uint32_t{get_le16(e)} << 16 | get_le16(e + 2))});
    slot += 8;
  }
}
void floor_write_real32_ws(Bench& b) {
  const unsigned char* slot = b.values.data();
  for (const BlockItem& item : b.items) {
    unsigned char* e = b.payload() + b.offset_of(item);
    // In-range values only here: the general path also handles the ones beyond a single.
    const uint32_t v = float_to_bits(static_cast<float>(load_native<double>(slot)));
    put_le16(e, static_cast<uint16_t>(v >> 16));
    put_le16(e + 2, static_cast<uint16_t>(v));
    slot += 8;
  }
}
void floor_read_bcd4(Bench& b) {
  unsigned char* slot = b.values.data();
  for (const BlockItem& item : b.items) {
    const unsigned w = get_le16(b.payload() + b.offset_of(item));
    const int v = (w & 15) + (w >> 4 & 15) * 10 + (w >> 8 & 15) * 100 + (w >> 12) * 1000;
    store_native(slot, static_cast<int16_t>(v));
    slot += 2;
  }
}
void floor_write_bcd4(Bench& b) {
  const unsigned char* slot = b.values.data();
  for (const BlockItem& item : b.items) {
    unsigned v = static_cast<uint16_t>(load_native<int16_t>(slot));
    const unsigned w = v % 10 | (v / 10 % 10) << 4 | (v / 100 % 10) << 8 | (v / 1000 % 10) << 12;
    put_le16(b.payload() + b.offset_of(item), static_cast<uint16_t>(w));
    slot += 2;
  }
}
void floor_read_bit(Bench& b) {
  unsigned char* slot = b.values.data();
  for (const BlockItem& item : b.items) {
    const unsigned mask = 0x80u >> (static_cast<uint16_t>(item.address - b.station.start) % 8u);
    store_native(slot, static_cast<int16_t>((b.payload()[b.offset_of(item)] & mask) != 0));
    slot += 2;
  }
}
void floor_write_bit(Bench& b) {
  const unsigned char* slot = b.values.data();
  for (const BlockItem& item : b.items) {
    const unsigned mask = 0x80u >> (static_cast<uint16_t>(item.address - b.station.start) % 8u);
    unsigned char& byte = b.payload()[b.offset_of(item)];
    byte = static_cast<unsigned char>(load_native<int16_t>(slot) ? byte | mask : byte & ~mask);
    slot += 2;
  }
}
// TIM0 (BCD YR MO DY HR MI SC) in three byte-reversed words.
unsigned from_bcd(unsigned char b) { return 10u * (b >> 4) + (b & 15u); }
void floor_read_tim(Bench& b) {
  unsigned char* slot = b.values.data();
  for (const BlockItem& item : b.items) {
    const unsigned char* e = b.payload() + b.offset_of(item);
    CalendarTime t{};
    const unsigned year = from_bcd(e[1]);
    t.year = static_cast<uint16_t>(year >= 80 ? 1900 + year : 2000 + year);
    t.month = static_cast<uint16_t>(from_bcd(e[0]));
    t.day = static_cast<uint16_t>(from_bcd(e[3]));
    t.hour = static_cast<uint16_t>(from_bcd(e[2]));
    t.minute = static_cast<uint16_t>(from_bcd(e[5]));
    t.second = static_cast<uint16_t>(from_bcd(e[4]));
    store_native(slot, static_cast<int32_t>(calendar_to_seconds(t)));
    slot += 4;
  }
}
unsigned char to_bcd(unsigned v) { return static_cast<unsigned char>((v / 10 % 10) * 16 + v % 10); }
void floor_write_tim(Bench& b) {
  const unsigned char* slot = b.values.data();
  for (const BlockItem& item : b.items) {
    unsigned char* e = b.payload() + b.offset_of(item);
    const CalendarTime t = seconds_to_calendar(static_cast<uint32_t>(load_native<int32_t>(slot)));
    e[1] = to_bcd(t.year % 100u);
    e[0] = to_bcd(t.month);
    e[3] = to_bcd(t.day);
    e[2] = to_bcd(t.hour);
    e[5] = to_bcd(t.minute);
    e[4] = to_bcd(t.second);
    slot += 4;
  }
}

// ---- Running and reporting ------------------------------------------------------------------

using Pass = void (*)(Bench&);

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double seconds_of(Pass pass, Bench& b, benchmark::IterationCount passes) {
  const auto t0 = std::chrono::steady_clock::now();
  for (benchmark::IterationCount i = 0; i < passes; ++i) {
    pass(b);
    benchmark::DoNotOptimize(b.values.data());
    benchmark::DoNotOptimize(b.buffer);
    benchmark::ClobberMemory();
  }
  return seconds_since(t0);
}

void run(benchmark::State& state, const Scenario& s, Pass measured, Pass floor, bool writes) {
  Bench b;
  set_up(b, s);
  if (writes) read_block(b);  // tag values to write back
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    measured(b);
    benchmark::DoNotOptimize(b.values.data());
    benchmark::DoNotOptimize(b.buffer);
    benchmark::ClobberMemory();
  }
  const double seconds = seconds_since(t0);
  const double items = double(b.items.size()) * double(state.iterations());
  const double floor_seconds = seconds_of(floor, b, state.iterations());
  state.counters["items"] = double(b.items.size());
  state.counters["ns_per_item"] = seconds / items * 1e9;
  state.counters["floor_ns_per_item"] = floor_seconds / items * 1e9;
  state.counters["ratio_to_floor"] = seconds / floor_seconds;
}

const Scenario WORD_ON_WORDS{WORD, TAG_ANALOG, 2, 1, 0};
const Scenario LONG_WS_ON_WORDS{LONG_WS, TAG_LONG, 2, 2, 0};
const Scenario REAL32_WS_ON_WORDS{REAL32_WS, TAG_REAL, 2, 2, 0};
const Scenario BCD4_ON_WORDS{BCD4, TAG_ANALOG, 2, 1, 0};
const Scenario BIT_ON_BITS{BIT, TAG_DIGITAL, 0, 1, 0};
const Scenario TIM_ON_WORDS{TIM0, TAG_LONG, 2, 3, 6};

#define CONVERSION_BENCHMARKS(name, scenario, floor_read, floor_write)                        \
  void BM_block_to_tag_##name(benchmark::State& state) {                                     \
    run(state, scenario, read_block, floor_read, false);                                     \
  }                                                                                          \
  BENCHMARK(BM_block_to_tag_##name);                                                         \
  void BM_plan_block_to_tags_##name(benchmark::State& state) {                               \
    run(state, scenario, read_block_planned, floor_read, false);                             \
  }                                                                                          \
  BENCHMARK(BM_plan_block_to_tags_##name);                                                   \
  void BM_floor_read_##name(benchmark::State& state) {                                       \
    run(state, scenario, floor_read, floor_read, false);                                     \
  }                                                                                          \
  BENCHMARK(BM_floor_read_##name);                                                           \
  void BM_tag_to_block_##name(benchmark::State& state) {                                     \
    run(state, scenario, write_block, floor_write, true);                                    \
  }                                                                                          \
  BENCHMARK(BM_tag_to_block_##name);                                                         \
  void BM_plan_tags_to_block_##name(benchmark::State& state) {                               \
    run(state, scenario, write_block_planned, floor_write, true);                            \
  }                                                                                          \
  BENCHMARK(BM_plan_tags_to_block_##name);                                                   \
  void BM_floor_write_##name(benchmark::State& state) {                                      \
    run(state, scenario, floor_write, floor_write, true);                                    \
  }                                                                                          \
  BENCHMARK(BM_floor_write_##name);

CONVERSION_BENCHMARKS(word, WORD_ON_WORDS, floor_read_word, floor_write_word)
CONVERSION_BENCHMARKS(long_ws, LONG_WS_ON_WORDS, floor_read_long_ws, floor_write_long_ws)
CONVERSION_BENCHMARKS(real32_ws, REAL32_WS_ON_WORDS, floor_read_real32_ws, floor_write_real32_ws)
CONVERSION_BENCHMARKS(bcd4, BCD4_ON_WORDS, floor_read_bcd4, floor_write_bcd4)
CONVERSION_BENCHMARKS(bit, BIT_ON_BITS, floor_read_bit, floor_write_bit)
CONVERSION_BENCHMARKS(tim, TIM_ON_WORDS, floor_read_tim, floor_write_tim)

void BM_floor_read_word_called(benchmark::State& state) {
  run(state, WORD_ON_WORDS, floor_read_word_called, floor_read_word, false);
}
BENCHMARK(BM_floor_read_word_called);

// ---- Dense floors: what a fast run is -------------------------------------------------------
//
// A fast run's items lie a constant step apart and their slots too. A dense floor knows that
// and nothing else: the element of item k at k x W bytes, its slot at k x S bytes, one code's
// rule written out for the block's format (little-endian words, bits from the top) and the
// code's own kind. It converts the same block into the same slots as the plan, and is checked
// to give the same bytes before it is timed. EMREAL both ways and FIX14 on writing call the
// rule's own out-of-line function (emreal.h, number_formats.h), as the plan does: there the
// floor bounds the loop around the rule, not the rule.

template <std::size_t W, typename Slot, typename Decode>
inline void dense_read(Bench& b, Decode decode) {
  const unsigned char* e = b.payload();
  unsigned char* s = b.values.data();
  const std::size_t n = b.items.size();
  for (std::size_t k = 0; k < n; ++k) {
    store_native(s + k * sizeof(Slot), static_cast<Slot>(decode(e + k * W)));
  }
}
template <std::size_t W, typename Slot, typename Encode>
inline void dense_write(Bench& b, Encode encode) {
  unsigned char* e = b.payload();
  const unsigned char* s = b.values.data();
  const std::size_t n = b.items.size();
  for (std::size_t k = 0; k < n; ++k) encode(e + k * W, load_native<Slot>(s + k * sizeof(Slot)));
}

using E = const unsigned char*;
using EOut = unsigned char*;

unsigned bcd4_of(unsigned w) {
  return (w & 15) + (w >> 4 & 15) * 10 + (w >> 8 & 15) * 100 + (w >> 12 & 15) * 1000;
}
unsigned to_bcd4(unsigned v) {
  return v % 10 | (v / 10 % 10) << 4 | (v / 100 % 10) << 8 | (v / 1000 % 10) << 12;
}
uint32_t ws(uint32_t plain) { return plain << 16 | plain >> 16; }

// Each code's rule by hand (name##_rule: width, value type, read, write) and its dense floors
// into and out of the code's own kind.
#define SB_DENSE_FLOORS(name, W, Slot, decode, encode)                                       \
  struct name##_rule {                                                                       \
    static constexpr std::size_t width = W;                                                  \
    using Value = Slot;                                                                      \
    static Slot read(E e) { return static_cast<Slot>(decode); }                              \
    static void write(EOut e, Slot x) { encode; }                                            \
  };                                                                                         \
  void dense_read_##name(Bench& b) { dense_read<W, Slot>(b, [](E e) { return decode; }); }   \
  void dense_write_##name(Bench& b) { dense_write<W, Slot>(b, [](EOut e, Slot x) { encode; }); }

SB_DENSE_FLOORS(byte_lo, 2, int16_t, e[0], e[0] = static_cast<uint8_t>(x))
SB_DENSE_FLOORS(byte_hi, 2, int16_t, e[1], e[1] = static_cast<uint8_t>(x))
SB_DENSE_FLOORS(word, 2, int16_t, static_cast<int16_t>(get_le16(e)),
                put_le16(e, static_cast<uint16_t>(x)))
SB_DENSE_FLOORS(long, 4, int32_t, static_cast<int32_t>(get_le32(e)),
                put_le32(e, static_cast<uint32_t>(x)))
SB_DENSE_FLOORS(real64, 8, double, double_from_bits(get_le64(e)), put_le64(e, double_to_bits(x)))
// In-range values only here (the block's singles, widened): the plan also rounds the others.
SB_DENSE_FLOORS(real32, 4, double, double{float_from_bits(get_le32(e))},
                put_le32(e, float_to_bits(static_cast<float>(x))))
SB_DENSE_FLOORS(emreal, 4, double, emreal_to_double(get_le32(e)),
                put_le32(e, double_to_emreal(x)))
SB_DENSE_FLOORS(bcd4, 2, int16_t, static_cast<int16_t>(bcd4_of(get_le16(e))),
                put_le16(e, static_cast<uint16_t>(to_bcd4(static_cast<uint16_t>(x)))))
SB_DENSE_FLOORS(sbyte, 1, int16_t, static_cast<int8_t>(e[0]), e[0] = static_cast<uint8_t>(x))
constexpr int16_t DECADES[4] = {1, 10, 100, 1000};
uint16_t decade_of(int16_t x) {
  return x < 10 ? 0 : x < 100 ? 0x4000 : x < 1000 ? 0x8000 : x < 10000 ? 0xC000 : 0;
}
SB_DENSE_FLOORS(decade, 2, int16_t, DECADES[e[1] >> 6], put_le16(e, decade_of(x)))
SB_DENSE_FLOORS(word14, 2, int16_t, get_le16(e) & 0x3FFF, put_le16(e, static_cast<uint16_t>(x)))
// The sign bit n is the run's bit_or_length, known only when the block is converted (the
// scenario's is 11): bits n..15 copies of bit n, for n below 14.
struct signed_field_rule {  // the scenario's sign bit 11, as the floor above takes it
  static constexpr std::size_t width = 2;
  using Value = int16_t;
  static int16_t read(E e) { return static_cast<int16_t>(((get_le16(e) & 0xFFF) ^ 0x800) - 0x800); }
  static void write(EOut e, int16_t x) { put_le16(e, static_cast<uint16_t>(x)); }
};
void dense_read_signed_field(Bench& b) {
  const auto sign = static_cast<uint16_t>(1u << b.items[0].bit_or_length);
  const auto field = static_cast<uint16_t>(2u * sign - 1u);
  dense_read<2, int16_t>(b, [sign, field](E e) {
    return static_cast<int16_t>(((get_le16(e) & field) ^ sign) - sign);
  });
}
void dense_write_signed_field(Bench& b) {
  dense_write<2, int16_t>(b, [](EOut e, int16_t x) { put_le16(e, static_cast<uint16_t>(x)); });
}
SB_DENSE_FLOORS(long_ws, 4, int32_t, static_cast<int32_t>(ws(get_le32(e))),
                put_le32(e, ws(static_cast<uint32_t>(x))))
SB_DENSE_FLOORS(real32_ws, 4, double, double{float_from_bits(ws(get_le32(e)))},
                put_le32(e, ws(float_to_bits(static_cast<float>(x)))))
SB_DENSE_FLOORS(fix14, 2, double,
                (e[1] & 0x80 ? -1.0 : 1.0) * ((e[1] >> 6 & 1) + (get_le16(e) & 0x3FFF) / 16384.0) +
                    0.0,
                put_le16(e, fix14_encode(x)))
SB_DENSE_FLOORS(bcd2, 1, int16_t, (e[0] & 15) + (e[0] >> 4) * 10,
                e[0] = static_cast<uint8_t>(to_bcd(static_cast<uint16_t>(x) % 100u)))
SB_DENSE_FLOORS(bcd4_alt, 2, int16_t, static_cast<int16_t>(bcd4_of(get_le16(e))),
                put_le16(e, static_cast<uint16_t>(to_bcd4(static_cast<uint16_t>(x)))))
SB_DENSE_FLOORS(bcd8, 4, int32_t,
                static_cast<int32_t>(bcd4_of(get_le16(e)) + 10000u * bcd4_of(get_le16(e + 2))),
                put_le32(e, to_bcd4(static_cast<uint32_t>(x) % 10000u) |
                                to_bcd4(static_cast<uint32_t>(x) / 10000u % 10000u) << 16))
#undef SB_DENSE_FLOORS

// BIT on a bit-addressed block whose start is 0: item 8j + i is bit 7 - i of byte j.
void dense_read_bit(Bench& b) {
  const unsigned char* e = b.payload();
  unsigned char* s = b.values.data();
  const std::size_t n = b.items.size();
  for (std::size_t j = 0; j < n / 8; ++j) {
    for (unsigned i = 0; i < 8; ++i) {
      store_native(s + 2 * (8 * j + i), static_cast<int16_t>(e[j] >> (7 - i) & 1));
    }
  }
}
// Whole bytes: every bit of each byte is an item.
void dense_write_bit(Bench& b) {
  unsigned char* e = b.payload();
  const unsigned char* s = b.values.data();
  const std::size_t n = b.items.size();
  for (std::size_t j = 0; j < n / 8; ++j) {
    unsigned byte = 0;
    for (unsigned i = 0; i < 8; ++i) {
      byte |= unsigned{load_native<int16_t>(s + 2 * (8 * j + i)) != 0} << (7 - i);
    }
    e[j] = static_cast<unsigned char>(byte);
  }
}

// Whether `one` and `other` give the same slots (reading) or block bytes (writing).
bool same_result(Bench& b, Pass one, Pass other, bool writes) {
  const std::vector<unsigned char> values = b.values;
  std::vector<unsigned char> block(b.buffer, b.buffer + sizeof b.buffer);
  one(b);
  const std::vector<unsigned char> first_values = b.values;
  const std::vector<unsigned char> first_block(b.buffer, b.buffer + sizeof b.buffer);
  if (writes) {
    std::memcpy(b.buffer, block.data(), block.size());
  } else {
    std::fill(b.values.begin(), b.values.end(), 0x42);
  }
  other(b);
  const bool same = first_values == b.values &&
                    std::memcmp(first_block.data(), b.buffer, sizeof b.buffer) == 0;
  b.values = values;
  std::memcpy(b.buffer, block.data(), block.size());
  return same;
}

// The plan and its dense floor side by side: each iteration times a batch of plan passes and
// then a batch of floor passes on the same block, so that the shared machine's noise falls on
// both alike.
void run_dense(benchmark::State& state, const Scenario& s, Pass measured, Pass dense,
               bool writes) {
  Bench b;
  set_up(b, s);
  if (writes) read_block(b);
  if (!same_result(b, measured, dense, writes)) {
    state.SkipWithError("the dense floor gives other bytes than the plan");
    return;
  }
  constexpr benchmark::IterationCount BATCH = 16;
  double seconds = 0, dense_seconds = 0;
  for (auto _ : state) {
    seconds += seconds_of(measured, b, BATCH);
    dense_seconds += seconds_of(dense, b, BATCH);
  }
  const double items = double(b.items.size()) * double(state.iterations()) * BATCH;
  state.counters["items"] = double(b.items.size());
  state.counters["ns_per_item"] = seconds / items * 1e9;
  state.counters["dense_ns_per_item"] = dense_seconds / items * 1e9;
  state.counters["ratio_to_dense"] = seconds / dense_seconds;
}

struct DenseCase {
  const char* name;
  Scenario scenario;
  Pass read, write;
};

// Each fixed-width code on its own block, items one element width apart (1-byte codes on a
// byte block, the others on a word block), into the code's own kind; BIT on a bit-addressed
// block.
const DenseCase DENSE_CASES[] = {
    {"BYTE_LO", {BYTE_LO, TAG_ANALOG, 2, 1, 0}, dense_read_byte_lo, dense_write_byte_lo},
    {"BYTE_HI", {BYTE_HI, TAG_ANALOG, 2, 1, 0}, dense_read_byte_hi, dense_write_byte_hi},
    {"WORD", {WORD, TAG_ANALOG, 2, 1, 0}, dense_read_word, dense_write_word},
    {"LONG", {LONG, TAG_LONG, 2, 2, 0}, dense_read_long, dense_write_long},
    {"REAL64", {REAL64, TAG_REAL, 2, 4, 0}, dense_read_real64, dense_write_real64},
    {"REAL32", {REAL32, TAG_REAL, 2, 2, 0}, dense_read_real32, dense_write_real32},
    {"EMREAL", {EMREAL, TAG_REAL, 2, 2, 0}, dense_read_emreal, dense_write_emreal},
    {"BCD4", {BCD4, TAG_ANALOG, 2, 1, 0}, dense_read_bcd4, dense_write_bcd4},
    {"SBYTE", {SBYTE, TAG_ANALOG, 1, 1, 0}, dense_read_sbyte, dense_write_sbyte},
    {"DECADE", {DECADE, TAG_ANALOG, 2, 1, 0}, dense_read_decade, dense_write_decade},
    {"WORD14", {WORD14, TAG_ANALOG, 2, 1, 0}, dense_read_word14, dense_write_word14},
    {"SIGNED_FIELD", {SIGNED_FIELD, TAG_ANALOG, 2, 1, 11}, dense_read_signed_field,
     dense_write_signed_field},
    {"LONG_WS", {LONG_WS, TAG_LONG, 2, 2, 0}, dense_read_long_ws, dense_write_long_ws},
    {"REAL32_WS", {REAL32_WS, TAG_REAL, 2, 2, 0}, dense_read_real32_ws, dense_write_real32_ws},
    {"FIX14", {FIX14, TAG_REAL, 2, 1, 0}, dense_read_fix14, dense_write_fix14},
    {"BCD2", {BCD2, TAG_ANALOG, 1, 1, 0}, dense_read_bcd2, dense_write_bcd2},
    {"BCD4_ALT", {BCD4_ALT, TAG_ANALOG, 2, 1, 0}, dense_read_bcd4_alt, dense_write_bcd4_alt},
    {"BCD8", {BCD8, TAG_LONG, 2, 2, 0}, dense_read_bcd8, dense_write_bcd8},
    {"BIT", {BIT, TAG_DIGITAL, 0, 1, 0}, dense_read_bit, dense_write_bit},
};

double smallest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// ---- Every code into every kind ----------------------------------------------------------------
//
// The dense floor of a code into a kind that is not its own: the code's rule by hand, then the
// plain C++ conversion between the two kinds (the values of these blocks lie within every
// kind's range, so the plain conversion is the grid's cell there). BM_kind_read/<code>/<kind>
// and BM_kind_write/<code>/<kind>; the table printed at the end gives plan / floor for each
// cell, over all the passes of the run.

template <int KIND, typename V>
SlotValue<KIND> plainly(V v) {
  if constexpr (KIND == TAG_DIGITAL) {
    return static_cast<int16_t>(v != 0);
  } else if constexpr (KIND == TAG_REAL) {
    return static_cast<double>(v);
  } else if constexpr (std::is_same_v<V, double>) {
    return static_cast<SlotValue<KIND>>(static_cast<int64_t>(v));
  } else {
    return static_cast<SlotValue<KIND>>(v);  // low bits
  }
}

template <typename Rule, int KIND>
void kind_read(Bench& b) {
  constexpr std::size_t S = sizeof(SlotValue<KIND>);
  const unsigned char* e = b.payload();
  unsigned char* s = b.values.data();
  const std::size_t n = b.items.size();
  for (std::size_t k = 0; k < n; ++k) store_native(s + k * S, plainly<KIND>(Rule::read(e + k * Rule::width)));
}

template <typename Rule, int KIND>
void kind_write(Bench& b) {
  constexpr std::size_t S = sizeof(SlotValue<KIND>);
  using Value = typename Rule::Value;
  unsigned char* e = b.payload();
  const unsigned char* s = b.values.data();
  const std::size_t n = b.items.size();
  for (std::size_t k = 0; k < n; ++k) {
    const SlotValue<KIND> x = load_native<SlotValue<KIND>>(s + k * S);
    Value v;
    if constexpr (std::is_same_v<Value, int16_t> && KIND == TAG_DIGITAL) {
      v = x;  // a digital value copied into the 16 bits
    } else if constexpr (std::is_same_v<Value, double>) {
      v = static_cast<double>(x);
    } else if constexpr (std::is_same_v<SlotValue<KIND>, double>) {
      v = static_cast<Value>(static_cast<int64_t>(x));
    } else {
      v = static_cast<Value>(x);
    }
    Rule::write(e + k * Rule::width, v);
  }
}

struct KindCell {
  double seconds = 0, floor_seconds = 0;
};
KindCell g_kind_cells[32][5][2];  // code, kind, write

const char* const KIND_NAMES[5] = {"digital", "analog", "real", "message", "long"};

struct KindCase {
  const char* name;
  Scenario scenario;  // its own kind; the cases run it into every numeric kind
  Pass read[5], write[5];
};

#define SB_KIND_FLOORS(rule)                                                                   \
  {kind_read<rule, TAG_DIGITAL>, kind_read<rule, TAG_ANALOG>, kind_read<rule, TAG_REAL>,       \
   nullptr, kind_read<rule, TAG_LONG>},                                                         \
  {kind_write<rule, TAG_DIGITAL>, kind_write<rule, TAG_ANALOG>, kind_write<rule, TAG_REAL>,    \
   nullptr, kind_write<rule, TAG_LONG>}

const KindCase KIND_CASES[] = {
    {"BYTE_LO", {BYTE_LO, TAG_ANALOG, 2, 1, 0}, SB_KIND_FLOORS(byte_lo_rule)},
    {"BYTE_HI", {BYTE_HI, TAG_ANALOG, 2, 1, 0}, SB_KIND_FLOORS(byte_hi_rule)},
    {"WORD", {WORD, TAG_ANALOG, 2, 1, 0}, SB_KIND_FLOORS(word_rule)},
    {"LONG", {LONG, TAG_LONG, 2, 2, 0}, SB_KIND_FLOORS(long_rule)},
    {"REAL64", {REAL64, TAG_REAL, 2, 4, 0}, SB_KIND_FLOORS(real64_rule)},
    {"REAL32", {REAL32, TAG_REAL, 2, 2, 0}, SB_KIND_FLOORS(real32_rule)},
    {"EMREAL", {EMREAL, TAG_REAL, 2, 2, 0}, SB_KIND_FLOORS(emreal_rule)},
    {"BCD4", {BCD4, TAG_ANALOG, 2, 1, 0}, SB_KIND_FLOORS(bcd4_rule)},
    {"SBYTE", {SBYTE, TAG_ANALOG, 1, 1, 0}, SB_KIND_FLOORS(sbyte_rule)},
    {"DECADE", {DECADE, TAG_ANALOG, 2, 1, 0}, SB_KIND_FLOORS(decade_rule)},
    {"WORD14", {WORD14, TAG_ANALOG, 2, 1, 0}, SB_KIND_FLOORS(word14_rule)},
    {"SIGNED_FIELD", {SIGNED_FIELD, TAG_ANALOG, 2, 1, 11}, SB_KIND_FLOORS(signed_field_rule)},
    {"LONG_WS", {LONG_WS, TAG_LONG, 2, 2, 0}, SB_KIND_FLOORS(long_ws_rule)},
    {"REAL32_WS", {REAL32_WS, TAG_REAL, 2, 2, 0}, SB_KIND_FLOORS(real32_ws_rule)},
    {"FIX14", {FIX14, TAG_REAL, 2, 1, 0}, SB_KIND_FLOORS(fix14_rule)},
    {"BCD2", {BCD2, TAG_ANALOG, 1, 1, 0}, SB_KIND_FLOORS(bcd2_rule)},
    {"BCD4_ALT", {BCD4_ALT, TAG_ANALOG, 2, 1, 0}, SB_KIND_FLOORS(bcd4_alt_rule)},
    {"BCD8", {BCD8, TAG_LONG, 2, 2, 0}, SB_KIND_FLOORS(bcd8_rule)},
};
#undef SB_KIND_FLOORS

// A real code's elements into an integer kind: values that every kind holds (within +-30000),
// in the block's own encoding, so that the floor's plain conversion is the grid's there.
void tame_reals(Bench& b, uint16_t code) {
  std::mt19937 random(99);
  for (std::size_t i = 0; i < b.items.size(); ++i) {
    const double x = static_cast<double>(static_cast<int>(random() % 60001) - 30000) + (random() % 8) / 8.0;
    unsigned char* e = b.payload() + b.offset_of(b.items[i]);
    if (code == REAL32) put_le32(e, float_to_bits(static_cast<float>(x)));
    if (code == REAL32_WS) put_le32(e, ws(float_to_bits(static_cast<float>(x))));
    if (code == REAL64) put_le64(e, double_to_bits(x));
    if (code == EMREAL) put_le32(e, double_to_emreal(x));
  }
}

void run_kind(benchmark::State& state, const KindCase& c, int kind, bool writes) {
  Scenario s = c.scenario;
  s.kind = kind;
  Bench b;
  set_up(b, s);
  tame_reals(b, s.code);
  if (writes) read_block(b);
  const Pass measured = writes ? write_block_planned : read_block_planned;
  const Pass floor = writes ? c.write[kind] : c.read[kind];
  if (b.plan == nullptr || b.plan->run_count != 1 || !b.plan->runs[0].dense) {
    state.SkipWithError("not one dense run");
    return;
  }
  if (!same_result(b, measured, floor, writes)) {
    state.SkipWithError("the floor gives other bytes than the plan");
    return;
  }
  constexpr benchmark::IterationCount BATCH = 16;
  double seconds = 0, floor_seconds = 0;
  for (auto _ : state) {
    seconds += seconds_of(measured, b, BATCH);
    floor_seconds += seconds_of(floor, b, BATCH);
  }
  const double items = double(b.items.size()) * double(state.iterations()) * BATCH;
  state.counters["ns_per_item"] = seconds / items * 1e9;
  state.counters["floor_ns_per_item"] = floor_seconds / items * 1e9;
  state.counters["ratio_to_floor"] = seconds / floor_seconds;
  KindCell& cell = g_kind_cells[s.code][kind][writes ? 1 : 0];
  cell.seconds += seconds;
  cell.floor_seconds += floor_seconds;
}

void register_kind_benchmarks() {
  for (const KindCase& c : KIND_CASES) {
    for (int kind : {TAG_DIGITAL, TAG_ANALOG, TAG_REAL, TAG_LONG}) {
      for (bool writes : {false, true}) {
        const std::string name = std::string(writes ? "BM_kind_write/" : "BM_kind_read/") +
                                 c.name + "/" + KIND_NAMES[kind];
        benchmark::RegisterBenchmark(name.c_str(), [&c, kind, writes](benchmark::State& state) {
          run_kind(state, c, kind, writes);
        });
      }
    }
  }
}

// The ratio table of the cells that ran: plan / floor, read and write, per kind.
void print_kind_table() {
  bool any = false;
  for (const KindCase& c : KIND_CASES) {
    for (int kind = 0; kind < 5; ++kind) any |= g_kind_cells[c.scenario.code][kind][0].floor_seconds > 0;
  }
  if (!any) return;
  std::printf("\nplan / dense floor, every code into every kind (read | write; * the code's own kind)\n");
  std::printf("%-13s", "code");
  for (int kind : {TAG_DIGITAL, TAG_ANALOG, TAG_REAL, TAG_LONG}) std::printf(" %15s", KIND_NAMES[kind]);
  std::printf("\n");
  double worst = 0;
  for (const KindCase& c : KIND_CASES) {
    std::printf("%-13s", c.name);
    for (int kind : {TAG_DIGITAL, TAG_ANALOG, TAG_REAL, TAG_LONG}) {
      const KindCell* cells = g_kind_cells[c.scenario.code][kind];
      char text[32];
      auto ratio = [](const KindCell& k) { return k.floor_seconds > 0 ? k.seconds / k.floor_seconds : 0.0; };
      const double r = ratio(cells[0]), w = ratio(cells[1]);
      worst = std::max({worst, r, w});
      std::snprintf(text, sizeof text, "%s%.2f | %.2f", kind == c.scenario.kind ? "*" : "", r, w);
      std::printf(" %15s", text);
    }
    std::printf("\n");
  }
  std::printf("worst cell %.2f (target: within 2x)\n", worst);
}

// Each case five times, with the median and the smallest of the five.
void register_dense_benchmarks() {
  for (const DenseCase& c : DENSE_CASES) {
    const std::string name = c.name;
    benchmark::RegisterBenchmark(("BM_dense_read/" + name).c_str(),
                                 [c](benchmark::State& state) {
                                   run_dense(state, c.scenario, read_block_planned, c.read, false);
                                 })
        ->Repetitions(5)
        ->ComputeStatistics("min", smallest)
        ->DisplayAggregatesOnly(true);
    benchmark::RegisterBenchmark(("BM_dense_write/" + name).c_str(),
                                 [c](benchmark::State& state) {
                                   run_dense(state, c.scenario, write_block_planned, c.write, true);
                                 })
        ->Repetitions(5)
        ->ComputeStatistics("min", smallest)
        ->DisplayAggregatesOnly(true);
  }
}

#ifdef SB_HAVE_MODBUS
// ---- libmodbus on the same words ----------------------------------------------------------
//
// libmodbus works on registers: 16-bit words in host order, here the block's little-endian
// words. Its float helpers name the order of the single's bytes A (most significant) .. D
// across two registers. REAL32_WS on an unswapped block is the first word most significant,
// which is the order "abcd" names; each helper is checked against the plan's values (reading)
// and words (writing) before it is timed, and one that gives other values or words is not
// timed but reported as such.

std::vector<uint16_t> registers_of(const unsigned char* payload) {
  std::vector<uint16_t> words;
  for (std::size_t i = 0; i < MESSAGE_PAYLOAD_MAX; i += 2) words.push_back(get_le16(payload + i));
  return words;
}

template <float (*GET)(const uint16_t*)>
void modbus_read(const std::vector<uint16_t>& words, Bench& b) {
  unsigned char* slot = b.values.data();
  for (const BlockItem& item : b.items) {
    store_native(slot, double{GET(words.data() + item.address)});
    slot += 8;
  }
}

template <float (*GET)(const uint16_t*)>
void BM_modbus_get_float(benchmark::State& state) {
  Bench b;
  set_up(b, REAL32_WS_ON_WORDS);
  const std::vector<uint16_t> words = registers_of(b.payload());
  read_block_planned(b);
  const std::vector<unsigned char> planned = b.values;
  std::fill(b.values.begin(), b.values.end(), 0x42);
  modbus_read<GET>(words, b);
  if (b.values != planned) {
    state.SkipWithError("gives other values than REAL32_WS on these words");
    return;
  }
  double seconds = 0, plan_seconds = 0, floor_seconds = 0;
  constexpr int BATCH = 16;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < BATCH; ++i) {
      modbus_read<GET>(words, b);
      benchmark::DoNotOptimize(b.values.data());
      benchmark::ClobberMemory();
    }
    seconds += seconds_since(t0);
    plan_seconds += seconds_of(read_block_planned, b, BATCH);
    floor_seconds += seconds_of(dense_read_real32_ws, b, BATCH);
  }
  const double items = double(b.items.size()) * double(state.iterations()) * BATCH;
  state.counters["ns_per_item"] = seconds / items * 1e9;
  state.counters["plan_ns_per_item"] = plan_seconds / items * 1e9;
  state.counters["ratio_to_dense"] = seconds / floor_seconds;
}

template <void (*SET)(float, uint16_t*)>
void modbus_write(std::vector<uint16_t>& words, const Bench& b) {
  const unsigned char* slot = b.values.data();
  for (const BlockItem& item : b.items) {
    // The single as REAL32_WS rounds it; libmodbus only places its bytes.
    SET(real32_from_double(load_native<double>(slot)), words.data() + item.address);
    slot += 8;
  }
}

template <void (*SET)(float, uint16_t*)>
void BM_modbus_set_float(benchmark::State& state) {
  Bench b;
  set_up(b, REAL32_WS_ON_WORDS);
  read_block(b);
  // Both sides start from a block of other words, so that a side that wrote nothing shows.
  for (std::size_t i = 0; i < MESSAGE_PAYLOAD_MAX; ++i) b.payload()[i] ^= 0x5A;
  std::vector<uint16_t> words = registers_of(b.payload());
  write_block_planned(b);
  modbus_write<SET>(words, b);
  if (words != registers_of(b.payload())) {
    state.SkipWithError("gives other words than REAL32_WS for these values");
    return;
  }
  double seconds = 0, plan_seconds = 0, floor_seconds = 0;
  constexpr int BATCH = 16;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < BATCH; ++i) {
      modbus_write<SET>(words, b);
      benchmark::DoNotOptimize(words.data());
      benchmark::ClobberMemory();
    }
    seconds += seconds_since(t0);
    plan_seconds += seconds_of(write_block_planned, b, BATCH);
    floor_seconds += seconds_of(dense_write_real32_ws, b, BATCH);
  }
  const double items = double(b.items.size()) * double(state.iterations()) * BATCH;
  state.counters["ns_per_item"] = seconds / items * 1e9;
  state.counters["plan_ns_per_item"] = plan_seconds / items * 1e9;
  state.counters["ratio_to_dense"] = seconds / floor_seconds;
}

#define SB_MODBUS_BENCHMARKS(order)                                                           \
  BENCHMARK_TEMPLATE(BM_modbus_get_float, modbus_get_float_##order)                           \
      ->Repetitions(5)                                                                        \
      ->ComputeStatistics("min", smallest)                                                    \
      ->DisplayAggregatesOnly(true);                                                          \
  BENCHMARK_TEMPLATE(BM_modbus_set_float, modbus_set_float_##order)                           \
      ->Repetitions(5)                                                                        \
      ->ComputeStatistics("min", smallest)                                                    \
      ->DisplayAggregatesOnly(true);
SB_MODBUS_BENCHMARKS(abcd)
SB_MODBUS_BENCHMARKS(badc)
SB_MODBUS_BENCHMARKS(cdab)
SB_MODBUS_BENCHMARKS(dcba)
#undef SB_MODBUS_BENCHMARKS

#endif

}  // namespace
}  // namespace sb

int main(int argc, char** argv) {
  sb::register_dense_benchmarks();
  sb::register_kind_benchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  sb::print_kind_table();
  benchmark::Shutdown();
  return 0;
}

