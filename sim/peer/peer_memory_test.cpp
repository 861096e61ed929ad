// The device memory's encodings, clock records and range generators, byte by byte: each case
// gives the bytes a device of that kind holds (the value in a comment), in memory pre-filled
// with a sentinel so that a write past its value shows.
#include "sim/peer/peer_memory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sb::sim {
namespace {

using Bytes = std::vector<unsigned char>;
// No expected value in these tests contains 0xA5, so a byte that still holds it was not written. A
// BCD record cannot produce it either, as A is no decimal digit.
constexpr unsigned char SENTINEL = 0xA5;

// An element size of 0 means a bit-addressed block, otherwise it is the bytes per address. The
// start address and lsb_first keep their defaults; a test that depends on the bit order sets
// lsb_first itself.
PeerGeometry geometry(uint8_t element_size, bool swap, uint16_t count = 8) {
  PeerGeometry g;
  g.element_size = element_size;
  g.swap = swap;
  g.count = count;
  return g;
}

TEST(PeerEncodings, NumbersLieAsTheirEncodingSays) {
  using E = PeerEncoding;
  const struct {
    E encoding;
    // True puts the most significant byte of a number at the lowest address. The encodings with a
    // byte order in their name ignore it, which is why some of them are run with it and some
    // without.
    bool swap;
    double value;
    Bytes bytes;  // at byte 2 (address 1 of a word device); the rest keeps the sentinel
  } cases[] = {
      {E::INT8, false, -2, {0xFE}},
      {E::INT16, false, 4660, {0x34, 0x12}},  // 0x1234
      {E::INT16, true, 4660, {0x12, 0x34}},
      {E::INT16, false, -1, {0xFF, 0xFF}},
      {E::INT32, false, 287454020, {0x44, 0x33, 0x22, 0x11}},  // 0x11223344
      {E::INT32, true, 287454020, {0x11, 0x22, 0x33, 0x44}},
      {E::INT32, false, 4294967301.0, {0x05, 0x00, 0x00, 0x00}},  // 2^32 + 5: modulo the width
      {E::FLOAT32, false, -118.625, {0x00, 0x40, 0xED, 0xC2}},    // 0xC2ED4000
      {E::FLOAT32, true, -118.625, {0xC2, 0xED, 0x40, 0x00}},
      {E::FLOAT32, false, 1e300, {0xFF, 0xFF, 0x7F, 0x7F}},  // past the float: its largest
      {E::FLOAT64, false, 1.0, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},  // 0x3FF0000000000000
      {E::FLOAT64, true, 1.0, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
      {E::BCD16, false, 1234, {0x34, 0x12}},
      {E::BCD16, true, 1234, {0x12, 0x34}},
      {E::BCD16, false, -56, {0x56, 0x00}},  // digits of |value|
      // A fixed byte order whatever the peer's swap: A the most significant byte.
      {E::INT32_ABCD, false, 287454020, {0x11, 0x22, 0x33, 0x44}},
      {E::INT32_CDAB, false, 287454020, {0x33, 0x44, 0x11, 0x22}},
      {E::INT32_CDAB, true, 287454020, {0x33, 0x44, 0x11, 0x22}},
      {E::INT32_BADC, false, 287454020, {0x22, 0x11, 0x44, 0x33}},
      {E::INT32_DCBA, true, 287454020, {0x44, 0x33, 0x22, 0x11}},
      {E::INT32_CDAB, false, -2, {0xFF, 0xFE, 0xFF, 0xFF}},       // 0xFFFFFFFE
      {E::FLOAT32_ABCD, false, -118.625, {0xC2, 0xED, 0x40, 0x00}},  // 0xC2ED4000
      {E::FLOAT32_CDAB, false, -118.625, {0x40, 0x00, 0xC2, 0xED}},
      {E::FLOAT32_BADC, true, -118.625, {0xED, 0xC2, 0x00, 0x40}},
      {E::FLOAT32_DCBA, true, -118.625, {0x00, 0x40, 0xED, 0xC2}},
  };
  for (const auto& c : cases) {
    // Eight words give 16 bytes, enough for the longest value here: a FLOAT64 at address 1 fills
    // bytes 2 to 9 and leaves sentinels on both sides.
    const PeerGeometry g = geometry(2, c.swap);
    Bytes memory(peer_memory_bytes(g), SENTINEL);
    peer_put_number(g, 1, c.encoding, c.value, &memory);
    // The whole memory is compared, not just the value. INT8 on a word device, for example, writes
    // byte 2 alone, and byte 3 of the same word must still hold the sentinel.
    Bytes expected(memory.size(), SENTINEL);
    std::copy(c.bytes.begin(), c.bytes.end(), expected.begin() + 2);
    EXPECT_EQ(memory, expected) << static_cast<int>(c.encoding) << " swap " << c.swap << " "
                                << c.value;
  }
}

TEST(PeerEncodings, ABitSetsOrClearsTheAddressesBitOfABitAddressedBlock) {
  const struct {
    // Decides which mask position 3 has: counted from the least significant bit it is 1 << 3 =
    // 0x08, from the most significant bit 0x80 >> 3 = 0x10.
    bool lsb_first;
    double value;
    unsigned char byte1;  // address 11: byte 1, position 3
  } cases[] = {{true, 1, 0x08 | 0x01}, {false, 1, 0x10 | 0x01}, {true, 0, 0x01}};
  for (const auto& c : cases) {
    // A bit-addressed block of 16 takes 16 / 8 + 1 = 3 bytes. Address 11 falls in the middle one,
    // so a write into either neighbour shows.
    PeerGeometry g = geometry(0, false, 16);
    g.lsb_first = c.lsb_first;
    // One bit is set in each byte beforehand, so a put that replaced the whole byte instead of
    // merging its bit would lose the 0x01.
    Bytes memory(peer_memory_bytes(g), 0x01);
    peer_put_number(g, 11, PeerEncoding::BIT, c.value, &memory);
    EXPECT_EQ(memory, (Bytes{0x01, c.byte1, 0x01})) << c.lsb_first << " " << c.value;
  }
  // On a device of elements a bit has no place without a bit number: nothing is written.
  const PeerGeometry words = geometry(2, false);
  Bytes memory(peer_memory_bytes(words), SENTINEL);
  peer_put_number(words, 1, PeerEncoding::BIT, 1, &memory);
  EXPECT_EQ(memory, Bytes(memory.size(), SENTINEL));
}

TEST(PeerClock, CalendarTimesFromSecondsSince1980) {
  const struct {
    uint32_t seconds;
    // The weekday counts from Sunday = 0. Day 0 is a Tuesday, so 1984-01-01, which is day 1461,
    // gives (2 + 1461) mod 7 = 0. The last case also needs 2100 to be a common year: counted as a
    // leap year, it would end one day earlier, on February 6.
    PeerTime t;
  } cases[] = {
      {0, {1980, 1, 1, 0, 0, 0, 2}},             // a Tuesday
      {5184000, {1980, 3, 1, 0, 0, 0, 6}},       // after a leap February
      {126230400, {1984, 1, 1, 0, 0, 0, 0}},     // a Sunday
      {636292800, {2000, 2, 29, 12, 0, 0, 2}},   // 2000 is a leap year
      {763805226, {2004, 3, 15, 8, 7, 6, 1}},    // a Monday
      {4294967295u, {2116, 2, 7, 6, 28, 15, 5}},  // the last second
  };
  for (const auto& c : cases) {
    const PeerTime t = peer_time_of(c.seconds);
    // Comparing the seven fields as one vector makes a failure print both times in full.
    EXPECT_EQ((std::vector<int>{t.year, t.month, t.day, t.hour, t.minute, t.second, t.weekday}),
              (std::vector<int>{c.t.year, c.t.month, c.t.day, c.t.hour, c.t.minute, c.t.second,
                                c.t.weekday}))
        << c.seconds;
  }
}

// 2004-03-15 08:07:06, a Monday, in the demo catalogue's layouts and a few more.
TEST(PeerClock, RecordsFollowTheirLayout) {
  const struct {
    // The first word chooses the coding of the numbers, and each word after it stands for one byte
    // of the record, in that order.
    const char* layout;
    // Day 15 is 0x15 in BCD and 15 in BIN. YP and YR split 2004 into 20 and 04, and X is a zero
    // byte. MO0 and DY0 count from 0, so March 15 gives 2 and 14. DOW counts Sunday as 1 and DOW0
    // as 0, so this Monday is 2 or 1.
    Bytes bytes;
  } cases[] = {
      {"BCD,YR,MO,DY,HR,MI,SC", {0x04, 0x03, 0x15, 0x08, 0x07, 0x06}},             // TIM0
      {"BIN,YR,MO,DY,HR,MI,SC", {4, 3, 15, 8, 7, 6}},                             // TIM1
      {"BIN,SC,MI,HR,DY,MO,YR", {6, 7, 8, 15, 3, 4}},                             // TIM3
      {"BCD,YP,YR,MO,DY,HR,MI,SC", {0x20, 0x04, 0x03, 0x15, 0x08, 0x07, 0x06}},   // TIM4
      {"BCD,YR,MO,DY,HR,MI,SC,X,DOW", {0x04, 0x03, 0x15, 0x08, 0x07, 0x06, 0, 0x02}},  // TIM6
      {"BCD,SC,MI,HR,DOW,DY,MO,YR", {0x06, 0x07, 0x08, 0x02, 0x15, 0x03, 0x04}},  // TIM7
      {"BIN,X,YR,MO0,DY0,HR,MI,SC", {0, 4, 2, 14, 8, 7, 6}},                      // TIM8
      {"BCD,HR,MI,SC,DY,MO,YR,DOW0", {0x08, 0x07, 0x06, 0x15, 0x03, 0x04, 0x01}},  // TIM9
      {"  bcd hr, mi ,sc", {0x08, 0x07, 0x06}},  // spaces and commas, any case
  };
  const PeerTime t = peer_time_of(763805226);
  for (const auto& c : cases) {
    PeerClockLayout layout;
    std::string error;
    ASSERT_EQ(peer_clock_layout_parse(c.layout, &layout, &error), 0) << c.layout << ": " << error;
    const std::string record = peer_clock_record(layout, t);
    // The record is copied by its iterators because it can hold zero bytes, as the X of TIM8 does;
    // reading it as a C string would end there.
    EXPECT_EQ(Bytes(record.begin(), record.end()), c.bytes) << c.layout;
  }
}

TEST(PeerClock, FaultyLayoutsAreRefusedWithTheReason) {
  const struct {
    const char* layout;
    // The text is compared in full, so a reworded message must be changed here too. A semicolon
    // does not separate words: "BCD;YR" is refused for its start, not for a missing byte. In the
    // last case YR is accepted and the message quotes the word that failed.
    const char* error;
  } cases[] = {
      {"", "a layout starts with BCD or BIN (\"BCD,YR,MO,DY,HR,MI,SC\")"},
      {"HEX,YR", "a layout starts with BCD or BIN (\"BCD,YR,MO,DY,HR,MI,SC\")"},
      {"BCD", "a layout names at least one byte after BCD"},
      {"BCD;YR", "a layout starts with BCD or BIN (\"BCD,YR,MO,DY,HR,MI,SC\")"},
      {"BIN,YR,MM",
       "'MM' is not X, HR, MI, SC, YP, YR, MO, MO0, MO1, DY, DY0, DY1, DOW, DOW0 or DOW1"},
  };
  for (const auto& c : cases) {
    PeerClockLayout layout;
    std::string error;
    EXPECT_EQ(peer_clock_layout_parse(c.layout, &layout, &error), -1) << c.layout;
    EXPECT_EQ(error, c.error) << c.layout;
  }
}

// A clock from a given time: written at the start, then counting with the run's seconds; on
// words without swap each word holds its first byte in its most significant byte.
TEST(PeerClock, AClockFromAGivenTimeRunsWithTheSecondsOfTheRun) {
  const struct {
    bool swap;
    // Without swap the bytes of each word change places: 0x20, 0x04 lie as 0x04, 0x20. The seventh
    // byte, the seconds, therefore lies at byte 7 and the spare one at byte 6; with swap it is the
    // other way round.
    Bytes at_start, after_2_5_s;
  } cases[] = {
      {true, {0x20, 0x04, 0x03, 0x15, 0x08, 0x07, 0x06, SENTINEL},
       {0x20, 0x04, 0x03, 0x15, 0x08, 0x07, 0x08, SENTINEL}},
      {false, {0x04, 0x20, 0x15, 0x03, 0x07, 0x08, SENTINEL, 0x06},
       {0x04, 0x20, 0x15, 0x03, 0x07, 0x08, SENTINEL, 0x08}},
  };
  for (const auto& c : cases) {
    const PeerGeometry g = geometry(2, c.swap, 4);
    std::vector<PeerValue> values(1);
    values[0].generator = PeerGenerator::CLOCK;
    values[0].encoding = PeerEncoding::CLOCK;
    values[0].start = 763805226;
    std::string error;
    ASSERT_EQ(peer_clock_layout_parse("BCD,YP,YR,MO,DY,HR,MI,SC", &values[0].layout, &error), 0);
    Bytes memory;
    // Init sizes the empty vector and already writes the start time, so the record is complete
    // before the first tick.
    peer_memory_init(g, 4112, &values, &memory);
    // The eighth byte is no part of the 7-byte record: set it apart to see it kept.
    Bytes expected = c.at_start;
    for (std::size_t i = 0; i < 8; ++i) {
      if (expected[i] == SENTINEL) memory[i] = SENTINEL;
    }
    EXPECT_EQ(memory, expected) << c.swap;
    const PeerTime ignored{2030, 1, 1, 0, 0, 0, 2};  // the local time: not this clock's
    // 2.5 seconds into the run the seconds go from 06 to 08; the fraction is dropped. Had the
    // clock taken the time passed in, the year byte would read 0x30.
    peer_memory_tick(g, 2.5, ignored, &values, &memory);
    EXPECT_EQ(memory, c.after_2_5_s) << c.swap;
  }
}

TEST(PeerRanges, AGeneratorDrivesEveryValueOfItsRange) {
  const struct {
    const char* what;
    uint8_t element_size;
    PeerGenerator generator;
    PeerEncoding encoding;
    // A stride of 0 sets the elements side by side, each taking the addresses its encoding needs;
    // another stride is the distance in addresses between their starts.
    uint16_t count, stride;
    // Element i starts at start + i * across, and each tick adds step to all of them: 5, 15, 25
    // become 6, 16, 26.
    double start, step, across;
    // Element i takes the pattern's entry at (i + ticks * step) modulo its length, plus i *
    // across. With {1, 2, 3}, step 1 and across 10, one tick gives 2, 3 + 10, 1 + 20, 2 + 30. A
    // negative index wraps to the end, so step -1 puts the 3 first.
    std::vector<double> pattern;
    Bytes after_init, after_tick;
  } cases[] = {
      {"a ramp across words: 5, 15, 25", 2, PeerGenerator::RAMP, PeerEncoding::INT16, 3, 0, 5, 1,
       10, {}, {5, 0, 15, 0, 25, 0, 0, 0}, {6, 0, 16, 0, 26, 0, 0, 0}},
      {"int32 on words: every two addresses", 2, PeerGenerator::COUNTER, PeerEncoding::INT32, 2,
       0, 1, 0, 256, {}, {1, 0, 0, 0, 1, 1, 0, 0}, {1, 0, 0, 0, 1, 1, 0, 0}},
      {"a stride of its own", 1, PeerGenerator::COUNTER, PeerEncoding::INT8, 3, 3, 7, 0, 0, {},
       {7, 0, 0, 7, 0, 0, 7, 0}, {7, 0, 0, 7, 0, 0, 7, 0}},
      {"a pattern standing still", 1, PeerGenerator::PATTERN, PeerEncoding::INT8, 5, 0, 0, 0, 0,
       {1, 2, 3}, {1, 2, 3, 1, 2, 0, 0, 0}, {1, 2, 3, 1, 2, 0, 0, 0}},
      {"a pattern moving one place per tick, plus 10 per element", 1, PeerGenerator::PATTERN,
       PeerEncoding::INT8, 4, 0, 0, 1, 10, {1, 2, 3}, {1, 12, 23, 31, 0, 0, 0, 0},
       {2, 13, 21, 32, 0, 0, 0, 0}},
      {"a pattern moving back", 1, PeerGenerator::PATTERN, PeerEncoding::INT8, 3, 0, 0, -1, 0,
       {1, 2, 3}, {1, 2, 3, 0, 0, 0, 0, 0}, {3, 1, 2, 0, 0, 0, 0, 0}},
      {"a range cut at the block's end", 2, PeerGenerator::COUNTER, PeerEncoding::INT16, 6, 0, 9,
       0, 0, {}, {9, 0, 9, 0, 9, 0, 9, 0}, {9, 0, 9, 0, 9, 0, 9, 0}},
  };
  for (const auto& c : cases) {
    // The count is chosen so that the block has 8 bytes for every element size, the length of all
    // the expected lists. Six words therefore meet a block of four, and the last two are not
    // written.
    const PeerGeometry g = geometry(c.element_size, false, static_cast<uint16_t>(8 / c.element_size));
    std::vector<PeerValue> values(1);
    PeerValue& v = values[0];
    v.generator = c.generator;
    v.encoding = c.encoding;
    v.count = c.count;
    v.stride = c.stride;
    v.start = c.start;
    v.step = c.step;
    v.across = c.across;
    v.pattern = c.pattern;
    Bytes memory;
    peer_memory_init(g, 4112, &values, &memory);
    EXPECT_EQ(memory, c.after_init) << c.what;
    // The ramp moves by its full step of 1 although only 0.25 seconds are given: step counts per
    // tick, not per second.
    peer_memory_tick(g, 0.25, PeerTime{}, &values, &memory);
    EXPECT_EQ(memory, c.after_tick) << c.what;
  }
}

TEST(PeerRanges, ABitPatternRunsAlongACard) {
  PeerGeometry g = geometry(0, false, 16);
  g.lsb_first = true;
  std::vector<PeerValue> values(1);
  values[0].generator = PeerGenerator::PATTERN;
  values[0].encoding = PeerEncoding::BIT;
  values[0].address = 2;
  values[0].count = 8;  // bits 2..9
  // Four entries repeat over eight bits, so two bits are lit, four apart. Element 0 is bit 2,
  // which lights bits 2 and 6: 0x04 | 0x40 = 0x44.
  values[0].pattern = {1, 0, 0, 0};
  values[0].step = -1;  // the lit bit moves up by one per tick
  Bytes memory;
  peer_memory_init(g, 4112, &values, &memory);
  EXPECT_EQ(memory, (Bytes{0x44, 0x00, 0x00}));  // bits 2 and 6
  peer_memory_tick(g, 0.25, PeerTime{}, &values, &memory);
  EXPECT_EQ(memory, (Bytes{0x88, 0x00, 0x00}));  // bits 3 and 7
  // The upper lit bit now passes from byte 0 into byte 1, which shows that the range runs on
  // across the byte boundary.
  peer_memory_tick(g, 0.5, PeerTime{}, &values, &memory);
  EXPECT_EQ(memory, (Bytes{0x10, 0x01, 0x00}));  // bits 4 and 8
}

TEST(PeerRanges, OneValueSpansTheAddressesOfItsBytes) {
  const auto value = [](PeerGenerator generator, PeerEncoding encoding, std::string text = "") {
    PeerValue v;
    v.generator = generator;
    v.encoding = encoding;
    v.text = std::move(text);
    return v;
  };
  PeerValue tim4 = value(PeerGenerator::CLOCK, PeerEncoding::CLOCK);
  std::string error;
  // The table below copies tim4, so its layout must be parsed before the table is built.
  ASSERT_EQ(peer_clock_layout_parse("BCD,YP,YR,MO,DY,HR,MI,SC", &tim4.layout, &error), 0);
  const struct {
    uint8_t element_size;
    PeerValue v;
    // The value's bytes divided by the element size and rounded up: five characters on words take
    // 3 addresses, a 7-byte record on 4-byte elements takes 2. On a bit-addressed block each bit
    // is an address, so an INT16 spans 16.
    uint32_t span;
  } cases[] = {
      {0, value(PeerGenerator::RAMP, PeerEncoding::INT16), 16},
      {0, value(PeerGenerator::PATTERN, PeerEncoding::BIT), 1},
      {1, value(PeerGenerator::RAMP, PeerEncoding::FLOAT32_CDAB), 4},
      {2, value(PeerGenerator::RAMP, PeerEncoding::FLOAT64), 4},
      {8, value(PeerGenerator::RAMP, PeerEncoding::INT8), 1},
      {1, value(PeerGenerator::TEXT, PeerEncoding::TEXT, "HELLO"), 5},
      {2, value(PeerGenerator::TEXT, PeerEncoding::TEXT, "HELLO"), 3},
      {4, tim4, 2},
      {1, tim4, 7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(peer_value_span(geometry(c.element_size, false), c.v), c.span)
        << int{c.element_size} << " " << static_cast<int>(c.v.encoding);
  }
}

}  // namespace
}  // namespace sb::sim
