// Conversion of one full data block (4112 payload bytes): item by item, block_to_tag for
// every item of a received block into packed value slots and tag_to_block for the same items
// back into a block; and the same through the block's conversion plan (plan_block_to_tags,
// plan_tags_to_block), built once before the timing. Beside each code, the floor: a loop
// written by hand for that one code, tag kind and element format, walking the same items; and,
// where libmodbus is installed, its own float and word-order helpers on the same words.
//
// A block holds at most 32768 items here: their slots' 16-bit value offsets must reach them
// (the bit-addressed block has 32768 of its 32896 bits as items).
//
// Counters: ns_per_item of the benchmark's loop, floor_ns_per_item of the hand-written loop
// timed over the same number of passes, and ratio_to_floor = ns_per_item / floor_ns_per_item.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "config/conversion_code.h"
#include "config/records.h"
#include "convert/block_to_tag.h"
#include "convert/conversion_plan.h"
#include "convert/date_time.h"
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

#ifdef SB_HAVE_MODBUS
// libmodbus works on registers (16-bit words in host order): the same block as registers.
struct Registers {
  std::vector<uint16_t> words;
  explicit Registers(Bench& b) {
    for (std::size_t i = 0; i < MESSAGE_PAYLOAD_MAX; i += 2) {
      words.push_back(get_le16(b.payload() + i));
    }
  }
};

template <float (*GET)(const uint16_t*)>
void BM_modbus_get_float(benchmark::State& state) {
  Bench b;
  set_up(b, REAL32_WS_ON_WORDS);
  Registers r(b);
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    unsigned char* slot = b.values.data();
    for (const BlockItem& item : b.items) {
      store_native(slot, double{GET(r.words.data() + item.address)});
      slot += 8;
    }
    benchmark::DoNotOptimize(b.values.data());
    benchmark::ClobberMemory();
  }
  const double seconds = seconds_since(t0);
  const double items = double(b.items.size()) * double(state.iterations());
  const double floor_seconds = seconds_of(floor_read_real32_ws, b, state.iterations());
  state.counters["ns_per_item"] = seconds / items * 1e9;
  state.counters["ratio_to_floor"] = seconds / floor_seconds;
}
BENCHMARK_TEMPLATE(BM_modbus_get_float, modbus_get_float_abcd);
BENCHMARK_TEMPLATE(BM_modbus_get_float, modbus_get_float_cdab);

template <void (*SET)(float, uint16_t*)>
void BM_modbus_set_float(benchmark::State& state) {
  Bench b;
  set_up(b, REAL32_WS_ON_WORDS);
  read_block(b);
  Registers r(b);
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const unsigned char* slot = b.values.data();
    for (const BlockItem& item : b.items) {
      SET(static_cast<float>(load_native<double>(slot)), r.words.data() + item.address);
      slot += 8;
    }
    benchmark::DoNotOptimize(r.words.data());
    benchmark::ClobberMemory();
  }
  const double seconds = seconds_since(t0);
  const double items = double(b.items.size()) * double(state.iterations());
  const double floor_seconds = seconds_of(floor_write_real32_ws, b, state.iterations());
  state.counters["ns_per_item"] = seconds / items * 1e9;
  state.counters["ratio_to_floor"] = seconds / floor_seconds;
}
BENCHMARK_TEMPLATE(BM_modbus_set_float, modbus_set_float_abcd);
BENCHMARK_TEMPLATE(BM_modbus_set_float, modbus_set_float_cdab);

#endif

}  // namespace
}  // namespace sb

BENCHMARK_MAIN();
