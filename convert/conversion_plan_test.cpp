#include "convert/conversion_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <random>
#include <vector>

#include "convert/block_format.h"
#include "convert/block_to_tag.h"
#include "convert/code_shape.h"
#include "convert/conversion_test_support.h"
#include "convert/tag_to_block.h"
#include "platform/memory/memory.h"

namespace sb {
namespace {

using testing::BlockStation;
using testing::ConversionTest;
using testing::Format;
using testing::SENTINEL;
using testing::TextBuffer;

constexpr std::size_t DATA_SIZE = 96;    // bytes of block data the items may lie in
constexpr std::size_t GUARD = 16;        // sentinel bytes after the data and the slots
constexpr std::size_t SLOT_ROOM = 8;     // a kind outside 0..4 still gets a slot this wide

std::size_t slot_size_of(uint16_t kind) {
  return kind <= TAG_LONG ? value_slot_size(kind) : SLOT_ROOM;
}

// One block's items twice over: the same items with text buffers of their own, one set for the
// item-by-item reference and one for the plan, so that both may write their texts.
struct TwinBlock {
  std::vector<BlockItem> items[2];
  std::deque<TextBuffer> texts[2];
  std::vector<uint16_t> value_offsets;
  std::size_t values_size = 0;
  StationBlock block[2]{};

  void add(const BlockItem& item, std::size_t value_gap = 0) {
    values_size += value_gap;
    value_offsets.push_back(static_cast<uint16_t>(values_size));
    values_size += slot_size_of(item.kind);
    const auto capacity = static_cast<uint16_t>(12 + items[0].size() % 5);
    for (int side = 0; side < 2; ++side) {
      BlockItem copy = item;
      if (item.kind == TAG_MESSAGE) {
        texts[side].emplace_back(capacity);
        copy.text = texts[side].back().bytes;
        copy.text_capacity = texts[side].back().capacity;
      }
      items[side].push_back(copy);
    }
  }
  void finish() {
    for (int side = 0; side < 2; ++side) {
      block[side].item_count = static_cast<uint32_t>(items[side].size());
      block[side].items = items[side].data();
      block[side].value_offsets = value_offsets.data();
    }
  }
};

// The reference: block_to_tag and tag_to_block item by item, placed as the plan's contract says.
struct Placement {
  bool taken;
  std::size_t offset, room;
};
Placement place(const BlockItem& first_item, const BlockItem& item, std::size_t room,
                uint16_t first, uint32_t count) {
  if (item.address < first || uint32_t{item.address} >= uint32_t{first} + count) return {};
  const ElementFormat f = element_format_of(*first_item.station);
  const std::size_t d = item.address - first;
  const std::size_t offset = f.size_class == 0 ? d / 8 : d * f.size_class;
  const std::size_t at = offset < room ? offset : room;
  return {true, at, room - at};
}

void reference_read(const TwinBlock& t, const unsigned char* data, std::size_t room,
                    uint16_t first, uint32_t count, unsigned char* values) {
  const auto& items = t.items[0];
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Placement at = place(items[0], items[i], room, first, count);
    if (at.taken) block_to_tag(values + t.value_offsets[i], data + at.offset, at.room, items[i]);
  }
}

void reference_write(const TwinBlock& t, const unsigned char* values, unsigned char* data,
                     std::size_t room, uint16_t first, uint32_t count) {
  const auto& items = t.items[0];
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Placement at = place(items[0], items[i], room, first, count);
    if (at.taken) tag_to_block(data + at.offset, at.room, values + t.value_offsets[i], items[i]);
  }
}

// The plan side's message slots name the plan side's text buffers: named as the reference's,
// the two value areas compare byte for byte.
void map_texts_to_reference(const TwinBlock& t, unsigned char* values) {
  for (std::size_t i = 0; i < t.items[1].size(); ++i) {
    if (t.items[1][i].kind != TAG_MESSAGE) continue;
    unsigned char* slot = values + t.value_offsets[i];
    MessageValue m = message_slot_get(slot);
    if (m.text == t.items[1][i].text) {
      m.text = t.items[0][i].text;
      message_slot_put(slot, m);
    }
  }
}

// ---- Randomised items ----------------------------------------------------------------------

struct Randomiser {
  std::mt19937 random;
  explicit Randomiser(unsigned seed) : random(seed) {}
  unsigned below(unsigned n) { return static_cast<unsigned>(random() % n); }
  bool chance(unsigned percent) { return below(100) < percent; }

  Format format() {
    constexpr uint8_t classes[] = {0, 1, 2, 2, 4, 4, 3, 8};
    return {classes[below(8)], chance(50), chance(50), chance(30)};
  }
  uint16_t code() {
    // Mostly fast codes, in runs; now and then the others.
    constexpr uint16_t fast[] = {BIT,  BYTE_LO, BYTE_HI, WORD,  LONG,   REAL64, REAL32,
                                 EMREAL, BCD4, SBYTE, DECADE, WORD14, SIGNED_FIELD, LONG_WS,
                                 REAL32_WS, FIX14, BCD2, BCD4_ALT, BCD8};
    if (chance(15)) return static_cast<uint16_t>(below(32));  // any, also 0
    return fast[below(sizeof fast / sizeof fast[0])];
  }
  uint16_t kind(uint16_t code) {
    if (chance(60)) return code_shape(code).width ? code_shape(code).kind : uint16_t{TAG_DIGITAL};
    return static_cast<uint16_t>(below(chance(5) ? 7 : 5));
  }

  // Runs of items of one code and kind with a fixed address step, some broken up.
  void items(TwinBlock& t, BlockStation& own, BlockStation& other) {
    const unsigned segments = 1 + below(8);
    for (unsigned s = 0; s < segments; ++s) {
      const uint16_t code = this->code();
      const uint16_t kind = this->kind(code);
      auto address = static_cast<uint16_t>(below(200));
      const unsigned step = below(4);
      const auto parameter = static_cast<uint16_t>(chance(80) ? below(18) : below(70000));
      const unsigned length = 1 + below(10);
      for (unsigned k = 0; k < length; ++k) {
        BlockItem item{};
        item.station = chance(3) ? &other.station : &own.station;
        item.kind = chance(5) ? static_cast<uint16_t>(below(5)) : kind;
        item.conversion = code;
        item.address = chance(5) ? static_cast<uint16_t>(below(200)) : address;
        item.bit_or_length = chance(10) ? static_cast<uint16_t>(below(20)) : parameter;
        t.add(item, chance(5) ? below(3) : 0);
        address = static_cast<uint16_t>(address + step);
      }
    }
    t.finish();
  }
};

// Status messages reach the kernel stand-in; TIM layouts 3..9 stay empty, as a catalogue
// without them leaves them.
using ConversionPlanTest = ConversionTest;

TEST_F(ConversionPlanTest, GivesWhatItemByItemGivesForRandomBlocks) {
  for (unsigned seed = 1; seed <= 600; ++seed) {
    SCOPED_TRACE(seed);
    Randomiser r(seed);
    const Format format = r.format();
    BlockStation own(format, static_cast<uint16_t>(r.below(20)));
    BlockStation other(r.format(), 3);
    TwinBlock t;
    r.items(t, own, other);
    // Now and then the plan is built for another format than the block then holds: stale.
    const bool stale = r.chance(10);
    const uint16_t flags = stale ? block_flags_of(other.station) : block_flags_of(own.station);
    ConversionPlan* plan = plan_build(t.block[1], flags);
    ASSERT_NE(plan, nullptr);

    std::vector<unsigned char> data(DATA_SIZE + GUARD);
    for (auto& byte : data) byte = static_cast<unsigned char>(r.random());
    const std::size_t room = r.chance(70) ? DATA_SIZE : r.below(DATA_SIZE + 1);
    const auto first = static_cast<uint16_t>(r.chance(50) ? 0 : r.below(120));
    const uint32_t count = r.chance(50) ? 0x10000 : r.below(200);
    const bool expect_runs = flags == block_flags_of(*t.items[1][0].station);

    // 1. Received block into sentinel-filled slots.
    std::vector<unsigned char> expected(t.values_size + GUARD, SENTINEL);
    std::vector<unsigned char> actual = expected;
    reference_read(t, data.data(), room, first, count, expected.data());
    EXPECT_EQ(plan_block_to_tags(plan, t.block[1], data.data(), room, first, count,
                                 actual.data()),
              expect_runs ? PLAN_RUNS : PLAN_ITEM_BY_ITEM);
    map_texts_to_reference(t, actual.data());
    EXPECT_EQ(actual, expected);
    for (std::size_t i = 0; i < t.texts[0].size(); ++i) {
      ASSERT_EQ(std::memcmp(t.texts[0][i].bytes, t.texts[1][i].bytes, sizeof t.texts[0][i].bytes),
                0)
          << "text " << i;
    }

    // 2. The slots just read (and random bytes where none was read) back into a block whose
    //    bytes are random, with sentinels past the data.
    std::vector<unsigned char> values = expected;
    for (std::size_t i = 0; i < t.items[0].size(); ++i) {
      unsigned char* slot = values.data() + t.value_offsets[i];
      if (t.items[0][i].kind == TAG_MESSAGE) {
        const BlockItem& item = t.items[0][i];
        std::snprintf(item.text, item.text_capacity + 1u, "%d", static_cast<int>(r.below(40000)));
        message_slot_put(slot, {item.text, item.text_capacity,
                                static_cast<uint16_t>(std::strlen(item.text))});
      } else if (r.chance(30)) {
        for (std::size_t b = 0; b < slot_size_of(t.items[0][i].kind); ++b) {
          slot[b] = static_cast<unsigned char>(r.random());
        }
      }
    }
    std::vector<unsigned char> block_expected = data;
    std::fill(block_expected.begin() + static_cast<long>(room), block_expected.end(), SENTINEL);
    std::vector<unsigned char> block_actual = block_expected;
    reference_write(t, values.data(), block_expected.data(), room, first, count);
    EXPECT_EQ(plan_tags_to_block(plan, t.block[1], values.data(), block_actual.data(), room, first,
                                 count),
              expect_runs ? PLAN_RUNS : PLAN_ITEM_BY_ITEM);
    EXPECT_EQ(block_actual, block_expected);
    plan_free(plan);
  }
}

// ---- Dense runs ----------------------------------------------------------------------------
//
// A run of one code's own kind whose elements lie one width apart (BIT: consecutive bits of a
// bit-addressed block) and whose slots one slot apart converts in the code's dense loop. Long
// runs in a full-sized block, every fast code on every size class where its elements can lie
// back to back, both byte orders, bit orders and station starts, windows and room that clip
// the run anywhere (BIT: within a byte): each compared byte for byte with item by item.

struct DenseLayout {
  uint16_t code;
  uint8_t size_class;
};

std::vector<DenseLayout> dense_layouts() {
  std::vector<DenseLayout> layouts{{BIT, 0}};
  for (uint16_t code = 0; code <= 31; ++code) {
    const unsigned width = code_shape(code).width;
    if (width == 0) continue;
    for (uint8_t size_class : {1, 2, 4, 8}) {
      if (size_class <= width && width % size_class == 0) layouts.push_back({code, size_class});
    }
  }
  return layouts;
}

TEST_F(ConversionPlanTest, DenseRunsGiveWhatItemByItemGives) {
  const std::vector<DenseLayout> layouts = dense_layouts();
  constexpr std::size_t BLOCK = 4112;  // the data of a full block, as the exchange holds it
  Randomiser r(77);
  for (unsigned round = 0; round < 4 * layouts.size(); ++round) {
    const DenseLayout layout = layouts[round % layouts.size()];
    SCOPED_TRACE(::testing::Message() << "round " << round << " code " << layout.code
                                    << " size class " << int{layout.size_class});
    const bool bits = layout.code == BIT;
    const Format format{layout.size_class, r.chance(50), r.chance(50), r.chance(30)};
    BlockStation station(format, static_cast<uint16_t>(r.below(20)));
    const unsigned step = bits ? 1 : code_shape(layout.code).width / layout.size_class;
    const std::size_t elements = bits ? 8 * BLOCK : BLOCK / layout.size_class;
    // Lengths about a vector or a byte of bits, and now and then the whole block.
    const unsigned most = static_cast<unsigned>(std::min<std::size_t>(elements / step, 32768));
    const unsigned length = r.chance(15) ? most : 2 + r.below(70);
    const auto first_address = static_cast<uint16_t>(r.below(static_cast<unsigned>(
        std::min<std::size_t>(elements - std::size_t{length} * step + 1, 40))));
    TwinBlock t;
    const auto kind =
        static_cast<uint16_t>(bits ? int{TAG_DIGITAL} : int{code_shape(layout.code).kind});
    for (unsigned k = 0; k < length; ++k) {
      BlockItem item{};
      item.station = &station.station;
      item.kind = kind;
      item.conversion = layout.code;
      item.address = static_cast<uint16_t>(first_address + k * step);
      item.bit_or_length = static_cast<uint16_t>(r.below(17));  // one per run
      if (k > 0) item.bit_or_length = t.items[0][0].bit_or_length;
      t.add(item, k == 0 ? r.below(6) : 0);
    }
    t.finish();
    ConversionPlan* plan = plan_build(t.block[1], block_flags_of(station.station));
    ASSERT_NE(plan, nullptr);
    ASSERT_EQ(plan->run_count, 1u);
    EXPECT_TRUE(plan->runs[0].dense);

    std::vector<unsigned char> data(BLOCK + GUARD);
    for (auto& byte : data) byte = static_cast<unsigned char>(r.random());
    const std::size_t room = r.chance(60) ? BLOCK : r.below(static_cast<unsigned>(BLOCK + 1));
    const auto first = static_cast<uint16_t>(r.chance(50) ? 0 : r.below(first_address + 20u));
    const uint32_t count = r.chance(50) ? 0x10000 : r.below(length * step + 20);

    std::vector<unsigned char> expected(t.values_size + GUARD, SENTINEL);
    std::vector<unsigned char> actual = expected;
    reference_read(t, data.data(), room, first, count, expected.data());
    EXPECT_EQ(plan_block_to_tags(plan, t.block[1], data.data(), room, first, count,
                                 actual.data()),
              PLAN_RUNS);
    EXPECT_EQ(actual, expected);

    // Back into the block from random slots: reals beyond a single's range, NaNs, bits of any
    // non-zero value.
    std::vector<unsigned char> values(t.values_size + GUARD);
    for (auto& byte : values) byte = static_cast<unsigned char>(r.chance(20) ? 0 : r.random());
    std::vector<unsigned char> block_expected = data;
    std::fill(block_expected.begin() + static_cast<long>(room), block_expected.end(), SENTINEL);
    std::vector<unsigned char> block_actual = block_expected;
    reference_write(t, values.data(), block_expected.data(), room, first, count);
    EXPECT_EQ(plan_tags_to_block(plan, t.block[1], values.data(), block_actual.data(), room,
                                 first, count),
              PLAN_RUNS);
    EXPECT_EQ(block_actual, block_expected);
    plan_free(plan);
  }
}

// Every fixed-width code into every kind: a dense run of each (code, kind) on each size class
// where the code's elements lie back to back, both byte orders, its elements holding the edge
// patterns of the code's width (zero, the extremes of every signed and unsigned width, IEEE
// zeros, the single's and double's extremes, infinities, NaNs, subnormals, values beside the
// 16- and 32-bit wrap points and the single's overflow), read into its slots; and slots of each
// kind holding that kind's edge values (for reals: beyond the single's range, beyond 2^63,
// halfway cases of the single rounding, NaNs, infinities) written back. Each compared byte for
// byte with block_to_tag and tag_to_block item by item, so that the dense loops keep every
// cell of the grid, saturation and range rule as they are.
uint64_t bits_of(double x) { return double_to_bits(x); }
uint32_t bits_of(float x) { return float_to_bits(x); }

std::vector<uint64_t> element_edges(unsigned width) {
  std::vector<uint64_t> edges = {0, 1, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF, 0x10000,
                                 0x1234, 0x9999, 0xA5A5};
  if (width >= 4) {
    const float singles[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -2.5f, 32767.5f, -32768.75f,
                             65535.9f, 65536.0f, 2147483520.0f, -2147483648.0f, 4294967040.0f,
                             1e20f, -1e20f, std::numeric_limits<float>::max(),
                             -std::numeric_limits<float>::max(),
                             std::numeric_limits<float>::denorm_min(),
                             std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN()};
    for (float f : singles) edges.push_back(bits_of(f));
    for (uint64_t v : {0x7FFFFFFFull, 0x80000000ull, 0xFFFFFFFFull, 0x99999999ull, 0x7FC00001ull,
                       0xFF800001ull, 0x01400000ull, 0x00800000ull, 0x7F7FFFFFull}) {
      edges.push_back(v);
    }
  }
  if (width >= 8) {
    const double doubles[] = {-0.0, 0.75, -3.7, 70000.0, -70000.5, 2147483647.9, -2147483648.5,
                              4294967296.5, 0x1p63, -0x1p63, 0x1.fffffffffffffp62, 1e300,
                              -1e300, std::numeric_limits<double>::denorm_min(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN(), 3.4028235677973366e38};
    for (double d : doubles) edges.push_back(bits_of(d));
    edges.push_back(0xFFF0000000000001ull);  // a NaN with its sign set
  }
  return edges;
}

// A kind's slot values: the bytes of each value in that kind's slot form.
std::vector<std::vector<unsigned char>> slot_edges(uint16_t kind) {
  std::vector<std::vector<unsigned char>> out;
  auto add = [&out](const auto value) {
    std::vector<unsigned char> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    out.push_back(bytes);
  };
  if (kind == TAG_DIGITAL || kind == TAG_ANALOG) {
    for (int v : {0, 1, -1, 2, 9, 10, 99, 100, 999, 1000, 9999, 10000, 12345, 32767, -32768, 255,
                  256, -129}) {
      add(static_cast<int16_t>(v));
    }
  } else if (kind == TAG_LONG) {
    for (int64_t v : {0ll, 1ll, -1ll, 32767ll, 32768ll, -32769ll, 65535ll, 65536ll, 99999999ll,
                      100000000ll, 2147483647ll, -2147483648ll, 16777217ll}) {
      add(static_cast<int32_t>(v));
    }
  } else {
    const double largest = std::numeric_limits<float>::max();
    for (double v : {0.0, -0.0, 0.5, -0.5, 0.99999999999999989, 1.0, 1.5, 1.99999, 2.0, -2.0,
                     -1.0, 3.7, -3.7, 65535.9, 65536.0, -32768.7, 70000.0, 2147483648.0,
                     -2147483649.0, 4294967296.0, 0x1p63, -0x1p63, 0x1p64, 1e300, -1e300, largest,
                     -largest, std::nextafter(largest, 1e39), 0x1.ffffffp127,
                     -0x1.ffffffp127, 0x1.fffffe8p127, 1.0000000596046448,
                     std::numeric_limits<double>::denorm_min(), 1e-45,
                     std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN()}) {
      add(v);
    }
  }
  return out;
}

TEST_F(ConversionPlanTest, EveryCodeIntoEveryKindKeepsTheGridAtItsEdges) {
  for (const DenseLayout layout : dense_layouts()) {
    if (layout.code == BIT) continue;
    const unsigned width = code_shape(layout.code).width;
    const std::vector<uint64_t> edges = element_edges(width);
    for (uint16_t kind : {TAG_DIGITAL, TAG_ANALOG, TAG_REAL, TAG_LONG}) {
      for (bool swap : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "code " << layout.code << " size class "
                                          << int{layout.size_class} << " kind " << kind
                                          << " swap " << swap);
        BlockStation station(Format{layout.size_class, swap}, 0);
        const std::vector<std::vector<unsigned char>> values = slot_edges(kind);
        const std::size_t length = std::max(edges.size(), values.size());
        const unsigned step = width / layout.size_class;
        TwinBlock t;
        for (std::size_t k = 0; k < length; ++k) {
          BlockItem item{};
          item.station = &station.station;
          item.kind = kind;
          item.conversion = layout.code;
          item.address = static_cast<uint16_t>(k * step);
          item.bit_or_length = 11;  // SIGNED_FIELD's sign bit
          t.add(item);
        }
        t.finish();
        ConversionPlan* plan = plan_build(t.block[1], block_flags_of(station.station));
        ASSERT_NE(plan, nullptr);
        ASSERT_EQ(plan->run_count, 1u);
        EXPECT_TRUE(plan->runs[0].dense);

        // 1. Elements of the edge patterns, in either byte order of their width.
        const std::size_t room = length * width;
        std::vector<unsigned char> data(room + GUARD, SENTINEL);
        for (std::size_t k = 0; k < length; ++k) {
          const uint64_t pattern = edges[k % edges.size()];
          for (unsigned b = 0; b < width; ++b) {
            const unsigned shift = 8 * (k % 2 == 0 ? b : width - 1 - b);
            data[k * width + b] = static_cast<unsigned char>(pattern >> shift);
          }
        }
        std::vector<unsigned char> expected(t.values_size + GUARD, SENTINEL);
        std::vector<unsigned char> actual = expected;
        reference_read(t, data.data(), room, 0, 0x10000, expected.data());
        EXPECT_EQ(plan_block_to_tags(plan, t.block[1], data.data(), room, 0, 0x10000,
                                     actual.data()),
                  PLAN_RUNS);
        EXPECT_EQ(actual, expected);

        // 2. The kind's edge values back into the block (random bytes before).
        std::vector<unsigned char> slots(t.values_size + GUARD, SENTINEL);
        for (std::size_t k = 0; k < length; ++k) {
          const std::vector<unsigned char>& v = values[k % values.size()];
          std::memcpy(slots.data() + t.value_offsets[k], v.data(), v.size());
        }
        std::vector<unsigned char> block_expected(room + GUARD, SENTINEL);
        for (std::size_t i = 0; i < room; ++i) block_expected[i] = static_cast<unsigned char>(i * 37);
        std::vector<unsigned char> block_actual = block_expected;
        reference_write(t, slots.data(), block_expected.data(), room, 0, 0x10000);
        EXPECT_EQ(plan_tags_to_block(plan, t.block[1], slots.data(), block_actual.data(), room, 0,
                                     0x10000),
                  PLAN_RUNS);
        EXPECT_EQ(block_actual, block_expected);
        // 3. Reals only within the single's range (and NaNs): a run that REAL32 and REAL32_WS
        //    test once and then convert plainly, as against the run above, which one value
        //    beyond the range sends through the rule value by value.
        if (kind == TAG_REAL) {
          std::vector<std::vector<unsigned char>> in_range;
          for (const auto& v : values) {
            double x;
            std::memcpy(&x, v.data(), sizeof x);
            if (!(std::fabs(x) > std::numeric_limits<float>::max())) in_range.push_back(v);
          }
          for (std::size_t k = 0; k < length; ++k) {
            const std::vector<unsigned char>& v = in_range[k % in_range.size()];
            std::memcpy(slots.data() + t.value_offsets[k], v.data(), v.size());
          }
          block_actual = block_expected;
          reference_write(t, slots.data(), block_expected.data(), room, 0, 0x10000);
          plan_tags_to_block(plan, t.block[1], slots.data(), block_actual.data(), room, 0,
                             0x10000);
          EXPECT_EQ(block_actual, block_expected);
          // 4. Finite reals below 2^63 only (the wrap points of 2^16 and 2^32 among them): a
          //    run that the integer codes test once and then truncate plainly.
          std::vector<std::vector<unsigned char>> plain;
          for (const auto& v : values) {
            double x;
            std::memcpy(&x, v.data(), sizeof x);
            if (std::fabs(x) < 0x1p63) plain.push_back(v);
          }
          for (std::size_t k = 0; k < length; ++k) {
            const std::vector<unsigned char>& v = plain[k % plain.size()];
            std::memcpy(slots.data() + t.value_offsets[k], v.data(), v.size());
          }
          block_actual = block_expected;
          reference_write(t, slots.data(), block_expected.data(), room, 0, 0x10000);
          plan_tags_to_block(plan, t.block[1], slots.data(), block_actual.data(), room, 0,
                             0x10000);
          EXPECT_EQ(block_actual, block_expected);
        }
        plan_free(plan);
      }
    }
  }
}

// Readable: sixteen bits from the middle of a byte, lsb first, station start 3. The items are
// addresses 5..20 with first 0, so they lie in bytes 0..2: item k is bit (5 + k - 3) % 8.
TEST_F(ConversionPlanTest, DenseBitRunReadsAndWritesWholeBytesAndItsEnds) {
  BlockStation station(Format{0, false, true}, 3);
  TwinBlock t;
  for (uint16_t address = 5; address <= 20; ++address) {
    BlockItem item{};
    item.station = &station.station;
    item.kind = TAG_DIGITAL;
    item.conversion = BIT;
    item.address = address;
    t.add(item);
  }
  t.finish();
  ConversionPlan* plan = plan_build(t.block[1], block_flags_of(station.station));
  ASSERT_NE(plan, nullptr);
  ASSERT_TRUE(plan->runs[0].dense);
  // byte 0 0xC0: addresses 5..7 are bits 2..4 (0); byte 1 0xA5 = 1010 0101: addresses 8..15
  // are bits 5, 6, 7, 0, 1, 2, 3, 4 -> 1 0 1 1 0 1 0 0; byte 2 0x01: addresses 16..20 bits
  // 5, 6, 7, 0, 1 -> 0 0 0 1 0
  const unsigned char data[3] = {0xC0, 0xA5, 0x01};
  std::vector<unsigned char> values(32 + GUARD, SENTINEL);
  ASSERT_EQ(plan_block_to_tags(plan, t.block[1], data, sizeof data, 0, 0x10000, values.data()),
            PLAN_RUNS);
  const int16_t bits[16] = {0, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0};
  for (int k = 0; k < 16; ++k) EXPECT_EQ(load_native<int16_t>(values.data() + 2 * k), bits[k]);
  EXPECT_EQ(values[32], SENTINEL);

  // The same bits back, any non-zero value as 1, into bytes of 0xFF: the bits outside the run
  // stay set, so the block reads 0xE3 (bits 2..4 cleared), 0xA5, 0x1D (bits 5..7 and 1 cleared).
  std::vector<unsigned char> slots(32);
  for (int k = 0; k < 16; ++k) store_native(slots.data() + 2 * k, int16_t(bits[k] * (k + 1)));
  unsigned char block[3 + GUARD];
  std::memset(block, 0xFF, 3);
  std::memset(block + 3, SENTINEL, GUARD);
  ASSERT_EQ(plan_tags_to_block(plan, t.block[1], slots.data(), block, 3, 0, 0x10000), PLAN_RUNS);
  EXPECT_EQ(block[0], 0xE3);
  EXPECT_EQ(block[1], 0xA5);
  EXPECT_EQ(block[2], 0x1D);
  EXPECT_EQ(block[3], SENTINEL);
  plan_free(plan);
}

// ---- Readable cases --------------------------------------------------------------------------

struct WordBlock {
  BlockStation station{Format{2}};
  TwinBlock t;
  void add(uint16_t kind, uint16_t address) {
    BlockItem item{};
    item.station = &station.station;
    item.kind = kind;
    item.address = address;
    item.conversion = WORD;
    t.add(item);
  }
};

TEST_F(ConversionPlanTest, GapInTheAddressesSplitsARun) {
  WordBlock w;
  for (uint16_t address : {0, 1, 2, 5, 6}) w.add(TAG_ANALOG, address);
  w.t.finish();
  ConversionPlan* plan = plan_build(w.t.block[1], block_flags_of(w.station.station));
  ASSERT_NE(plan, nullptr);
  ASSERT_EQ(plan->run_count, 2u);
  EXPECT_EQ(plan->runs[0].item_count, 3u);
  EXPECT_EQ(plan->runs[1].first_item, 3u);
  EXPECT_EQ(plan->runs[1].address, 5);
  EXPECT_EQ(plan->runs[1].address_step, 1);
  EXPECT_EQ(plan->runs[1].value_step, 2u);

  // words 0x0100, 0x0302, ... little-endian; the window [1, 6) leaves out items 0 and 4
  unsigned char data[14];
  for (int i = 0; i < 14; ++i) data[i] = static_cast<unsigned char>(i);
  std::vector<unsigned char> values(10 + GUARD, SENTINEL);
  EXPECT_EQ(plan_block_to_tags(plan, w.t.block[1], data, sizeof data, 1, 5, values.data()),
            PLAN_RUNS);
  const int16_t expected[] = {0x4242, 0x0100, 0x0302, 0x0908, 0x4242};  // offsets (a - 1) x 2
  for (int i = 0; i < 5; ++i) EXPECT_EQ(load_native<int16_t>(values.data() + 2 * i), expected[i]);
  plan_free(plan);
}

TEST_F(ConversionPlanTest, ChangeOfKindStartsAnotherRunAndGoesThroughTheGrid) {
  WordBlock w;
  w.add(TAG_ANALOG, 0);
  w.add(TAG_ANALOG, 1);
  w.add(TAG_LONG, 2);
  w.add(TAG_REAL, 3);
  w.add(TAG_ANALOG, 4);
  w.t.finish();
  ConversionPlan* plan = plan_build(w.t.block[1], block_flags_of(w.station.station));
  ASSERT_NE(plan, nullptr);
  EXPECT_EQ(plan->run_count, 4u);

  const unsigned char data[] = {0x01, 0x00, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x80, 0x10, 0x00};
  std::vector<unsigned char> values(w.t.values_size + GUARD, SENTINEL);
  EXPECT_EQ(plan_block_to_tags(plan, w.t.block[1], data, sizeof data, 0, 5, values.data()),
            PLAN_RUNS);
  const uint16_t* at = w.t.value_offsets.data();
  EXPECT_EQ(load_native<int16_t>(values.data() + at[0]), 1);
  EXPECT_EQ(load_native<int16_t>(values.data() + at[1]), -1);
  EXPECT_EQ(load_native<int32_t>(values.data() + at[2]), -2);        // sign-extended
  EXPECT_EQ(load_native<double>(values.data() + at[3]), -32768.0);  // 0x8000 as signed
  EXPECT_EQ(load_native<int16_t>(values.data() + at[4]), 16);
  EXPECT_EQ(values[w.t.values_size], SENTINEL);
  plan_free(plan);
}

TEST_F(ConversionPlanTest, ShortRoomClipsARun) {
  WordBlock w;
  for (uint16_t address = 0; address < 4; ++address) w.add(TAG_ANALOG, address);
  w.t.finish();
  ConversionPlan* plan = plan_build(w.t.block[1], block_flags_of(w.station.station));
  ASSERT_NE(plan, nullptr);
  const unsigned char data[8] = {1, 0, 2, 0, 3, 0, 4, 0};
  std::vector<unsigned char> values(8, SENTINEL);
  // 5 bytes: words 0 and 1 whole, word 2 cut: items 2 and 3 keep their slots.
  plan_block_to_tags(plan, w.t.block[1], data, 5, 0, 0x10000, values.data());
  EXPECT_EQ(values, (std::vector<unsigned char>{1, 0, 2, 0, SENTINEL, SENTINEL, SENTINEL,
                                                SENTINEL}));
  std::vector<unsigned char> block(8, SENTINEL);
  plan_tags_to_block(plan, w.t.block[1], values.data(), block.data(), 3, 0, 0x10000);
  EXPECT_EQ(block, (std::vector<unsigned char>{1, 0, SENTINEL, SENTINEL, SENTINEL, SENTINEL,
                                               SENTINEL, SENTINEL}));
  plan_free(plan);
}

TEST_F(ConversionPlanTest, FailedBuildLeavesNothingAndItemByItemStillConverts) {
  WordBlock w;
  for (uint16_t address = 0; address < 3; ++address) w.add(TAG_ANALOG, address);
  w.t.finish();
  const unsigned char data[6] = {7, 0, 8, 0, 9, 0};
  for (unsigned failing = 1; failing <= 2; ++failing) {
    SCOPED_TRACE(failing);
    mem_reset_counters();
    mem_fail_at(failing);
    ConversionPlan* plan = plan_build(w.t.block[1], block_flags_of(w.station.station));
    mem_fail_at(0);
    EXPECT_EQ(plan, nullptr);
    EXPECT_EQ(mem_requests(), failing);  // a failure ends the build (leaks show under asan)
    std::vector<unsigned char> values(6, SENTINEL);
    EXPECT_EQ(plan_block_to_tags(plan, w.t.block[1], data, sizeof data, 0, 3, values.data()),
              PLAN_ITEM_BY_ITEM);
    EXPECT_EQ(values, (std::vector<unsigned char>{7, 0, 8, 0, 9, 0}));
  }
}

TEST_F(ConversionPlanTest, ChangedElementFormatConvertsItemByItem) {
  WordBlock w;
  w.add(TAG_ANALOG, 0);
  w.t.finish();
  ConversionPlan* plan = plan_build(w.t.block[1], block_flags_of(w.station.station));
  ASSERT_NE(plan, nullptr);
  w.station.set_format(Format{2, true});  // the peer's words are now big-endian
  const unsigned char data[2] = {0x12, 0x34};
  unsigned char values[2];
  EXPECT_EQ(plan_block_to_tags(plan, w.t.block[1], data, 2, 0, 1, values), PLAN_ITEM_BY_ITEM);
  EXPECT_EQ(load_native<int16_t>(values), 0x1234);
  plan_free(plan);
}

TEST_F(ConversionPlanTest, BlockWithoutItemsHasAPlanWithoutRuns) {
  StationBlock empty{};
  ConversionPlan* plan = plan_build(empty, 0);
  ASSERT_NE(plan, nullptr);
  EXPECT_EQ(plan->run_count, 0u);
  unsigned char byte = 0;
  EXPECT_EQ(plan_block_to_tags(plan, empty, &byte, 1, 0, 1, &byte), PLAN_RUNS);
  plan_free(plan);
}

}  // namespace
}  // namespace sb
