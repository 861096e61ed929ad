// Test support for the conversions: a station holding a block of a chosen element format, an
// item of it, value slots and text buffers pre-filled with a sentinel byte so that a write past
// a slot, an element or a text buffer shows, and the kernel-backed status check.
// Used by tests only.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/conversion_code.h"
#include "config/records.h"
#include "convert/block_header.h"
#include "convert/date_time.h"
#include "platform/bytes/endian.h"
#include "runtime/status.h"
#include "task/task_harness.h"

namespace sb::testing {

inline constexpr unsigned char SENTINEL = 0x42;

// Header flags of a block: size class and the three format flags.
struct Format {
  uint8_t size_class;
  bool swap = false;
  bool lsb_first = false;
  bool bit_origin1 = false;
};

// A station whose envelope holds a data block header with the format (start `start`).
struct BlockStation {
  Station station{};
  unsigned char header[BLOCK_HEADER_SIZE]{};

  explicit BlockStation(Format f, uint16_t start = 0) {
    std::snprintf(station.name, sizeof station.name, "%s", "PLC1");
    station.start = start;
    set_format(f);
    station.envelope.data = header;
  }
  void set_format(Format f) {
    uint16_t flags = 0;
    flags = field_put(flags, HF_FORMAT, FORMAT_CURRENT);
    flags = field_put(flags, HF_SIZE_CLASS, f.size_class);
    flags = field_put(flags, HF_SWAP, f.swap);
    flags = field_put(flags, HF_LSB_FIRST, f.lsb_first);
    flags = field_put(flags, HF_BIT_ORIGIN1, f.bit_origin1);
    put_le16(header + HEADER_FLAGS_OFFSET, flags);
  }
};

// A message item's text buffer: text_capacity + 1 bytes followed by sentinel guard bytes.
struct TextBuffer {
  char bytes[128];
  uint16_t capacity;
  explicit TextBuffer(uint16_t cap = 80) : capacity(cap) {
    std::memset(bytes, SENTINEL, sizeof bytes);
    std::memset(bytes, 0, capacity + 1u);  // loading zero-fills it
  }
  bool guard_intact() const {
    for (std::size_t i = capacity + 1u; i < sizeof bytes; ++i) {
      if (static_cast<unsigned char>(bytes[i]) != SENTINEL) return false;
    }
    return true;
  }
};

inline BlockItem make_item(BlockStation& block, int kind, uint16_t code, uint16_t bit_or_length = 0,
                           uint16_t address = 0, TextBuffer* text = nullptr) {
  BlockItem item{};
  item.station = &block.station;
  item.kind = static_cast<uint16_t>(kind);
  item.address = address;
  item.bit_or_length = bit_or_length;
  item.conversion = code;
  if (text != nullptr) {
    item.text = text->bytes;
    item.text_capacity = text->capacity;
  }
  return item;
}

// A tag value slot inside a sentinel-filled record.
struct Slot {
  unsigned char bytes[32];
  Slot() { std::memset(bytes, SENTINEL, sizeof bytes); }
  bool untouched_from(std::size_t offset) const {
    for (std::size_t i = offset; i < sizeof bytes; ++i) {
      if (bytes[i] != SENTINEL) return false;
    }
    return true;
  }
  bool untouched() const { return untouched_from(0); }

  // The slot's value as a number of `kind` (digital, analog, long, real).
  double number(int kind) const {
    switch (kind) {
      case TAG_DIGITAL:
      case TAG_ANALOG: return load_native<int16_t>(bytes);
      case TAG_LONG: return load_native<int32_t>(bytes);
      case TAG_REAL: return load_native<double>(bytes);
      default: return -999999;
    }
  }
  MessageValue message() const { return message_slot_get(bytes); }
  std::string text() const {
    const MessageValue m = message();
    return m.text ? std::string(m.text, m.length) : std::string();
  }
};

// A slot holding a value of `kind`.
inline Slot number_slot(int kind, double value) {
  Slot s;
  switch (kind) {
    case TAG_DIGITAL:
    case TAG_ANALOG: store_native(s.bytes, static_cast<int16_t>(value)); break;
    case TAG_LONG: store_native(s.bytes, static_cast<int32_t>(value)); break;
    case TAG_REAL: store_native(s.bytes, value); break;
    default: break;
  }
  return s;
}
inline Slot text_slot(char* text, uint16_t capacity, uint16_t length) {
  Slot s;
  message_slot_put(s.bytes, {text, capacity, length});
  return s;
}

// The date and time layouts and text format that the time-code tests use: TIM0 is six BCD
// bytes YR MO DY HR MI SC, TIM1 the binary X YR MO DY, TIM2 nine bytes.
inline void set_test_time_formats() {
  reset_time_layouts();
  ASSERT_EQ(parse_time_layout("BCD,YR,MO,DY,HR,MI,SC", &g_time_layouts.layouts[0]), 0);
  ASSERT_EQ(parse_time_layout("BIN,X,YR,MO,DY", &g_time_layouts.layouts[1]), 0);
  ASSERT_EQ(parse_time_layout("BIN,YP,YR,MO,DY,HR,MI,SC,X,X", &g_time_layouts.layouts[2]), 0);
  load_date_time_format("DY/MO/YEAR HR:MI:SC");
}

// A kernel with the task registered, so that status messages reach the message tag.
class ConversionTest : public TaskHarness {
 protected:
  void SetUp() override {
    TaskHarness::SetUp();
    register_as_task();
    set_test_time_formats();
  }
  void TearDown() override {
    reset_time_layouts();
    reset_date_time_format();
    TaskHarness::TearDown();
  }
  // The last status message's key (the catalogue has no texts here) and number.
  void expect_status(const char* key, int number) {
    EXPECT_EQ(message(), key);
    EXPECT_EQ(status(), number);
  }
  void expect_no_status() { EXPECT_EQ(message(), ""); }
};

// The kind that a code decodes into before the grid converts it to the item's kind, written out
// from the code table so that tests do not take it from the code under test.
inline int intermediate_kind(uint16_t code) {
  switch (code) {
    case BIT: return TAG_DIGITAL;
    case LONG: case LONG_WS: case BCD8: case SECS1970: return TAG_LONG;
    case REAL64: case REAL32: case REAL32_WS: case EMREAL: case FIX14: return TAG_REAL;
    default: return is_time_record_code(code) ? TAG_LONG : TAG_ANALOG;
  }
}

}  // namespace sb::testing
