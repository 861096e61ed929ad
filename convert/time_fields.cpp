#include "convert/time_fields.h"

#include <cstring>

#include "convert/calendar.h"

namespace sb {
namespace {

unsigned from_bcd(unsigned char b) { return 10u * (b >> 4) + (b & 0x0Fu); }
unsigned char to_bcd(unsigned v) { return static_cast<unsigned char>((v / 10 % 10) * 16 + v % 10); }

// The (decoded) byte at a position, or absent when the layout has no such field. A position
// outside the record counts as absent, so a hand-made layout cannot read past the bytes.
bool field(const unsigned char* bytes, std::size_t length, const TimeLayout& layout,
           int16_t position, unsigned* value) {
  if (position < 0 || static_cast<std::size_t>(position) >= length) return false;
  *value = layout.bcd == 1 ? from_bcd(bytes[position]) : bytes[position];
  return true;
}

void store(unsigned char* buffer, const TimeLayout& layout, int16_t position, unsigned value) {
  if (position < 0 || position >= layout.byte_count) return;
  buffer[position] = static_cast<unsigned char>(value);
}

}  // namespace

uint32_t decode_time_record(const unsigned char* bytes, std::size_t length,
                            const TimeLayout& layout) {
  // 1. A record shorter than its layout has no time.
  if (layout.byte_count < 0 || length < static_cast<std::size_t>(layout.byte_count)) return 0;
  const std::size_t used = static_cast<std::size_t>(layout.byte_count);

  // 2. The fields; absent ones are those of 1980-01-01 00:00:00, the start of the time base,
  //    so that a record without a date (a device's time of day) reads as that time on the
  //    first day, as it was encoded, instead of as no valid time.
  CalendarTime t{};
  t.day = 1;
  t.month = 1;
  t.year = EPOCH_YEAR;
  unsigned v = 0;
  if (field(bytes, used, layout, layout.hour_pos, &v)) t.hour = static_cast<uint16_t>(v);
  if (field(bytes, used, layout, layout.minute_pos, &v)) t.minute = static_cast<uint16_t>(v);
  if (field(bytes, used, layout, layout.second_pos, &v)) t.second = static_cast<uint16_t>(v);
  if (field(bytes, used, layout, layout.day_pos, &v)) {
    t.day = static_cast<uint16_t>(v + 1 - (layout.day_from_1 == 1 ? 1 : 0));
  }
  if (field(bytes, used, layout, layout.month_pos, &v)) {
    t.month = static_cast<uint16_t>(v + 1 - (layout.month_from_1 == 1 ? 1 : 0));
  }

  // 3. The year: century and year bytes, or a year byte alone in 1980..2079; neither: 1980.
  unsigned century = 0;
  unsigned year = 0;
  const bool has_year = field(bytes, used, layout, layout.year_pos, &year);
  if (field(bytes, used, layout, layout.century_pos, &century)) {
    t.year = static_cast<uint16_t>(100 * century + (has_year ? year : 0));
  } else if (has_year) {
    t.year = static_cast<uint16_t>(year >= 80 ? 1900 + year : 2000 + year);
  }

  // 4. The weekday byte is not needed.
  return calendar_to_seconds(t);
}

int encode_time_record(unsigned char* buffer, std::size_t size, uint32_t seconds,
                       const TimeLayout& layout) {
  if (layout.byte_count < 0 || size < static_cast<std::size_t>(layout.byte_count)) return -1;
  const std::size_t used = static_cast<std::size_t>(layout.byte_count);

  // 1. The calendar fields, one byte each where the layout has them.
  const CalendarTime t = seconds_to_calendar(seconds);
  std::memset(buffer, 0, used);
  store(buffer, layout, layout.hour_pos, t.hour);
  store(buffer, layout, layout.minute_pos, t.minute);
  store(buffer, layout, layout.second_pos, t.second);
  store(buffer, layout, layout.day_pos, t.day - 1u + (layout.day_from_1 == 1 ? 1 : 0));
  store(buffer, layout, layout.month_pos, t.month - 1u + (layout.month_from_1 == 1 ? 1 : 0));
  store(buffer, layout, layout.century_pos, t.year / 100u);
  store(buffer, layout, layout.year_pos, t.year % 100u);
  store(buffer, layout, layout.weekday_pos, t.weekday + (layout.weekday_from_1 == 1 ? 1u : 0u));

  // 2. BCD coding of every byte of the record, unused ones included.
  if (layout.bcd == 1) {
    for (std::size_t i = 0; i < used; ++i) buffer[i] = to_bcd(buffer[i]);
  }
  return 0;
}

uint32_t decode_time_fields(const unsigned char* bytes, std::size_t length, int layout_index) {
  const TimeLayout* layout = time_layout(layout_index);
  return layout == nullptr ? 0 : decode_time_record(bytes, length, *layout);
}

int encode_time_fields(unsigned char* buffer, std::size_t size, uint32_t seconds,
                       int layout_index) {
  const TimeLayout* layout = time_layout(layout_index);
  return layout == nullptr ? -1 : encode_time_record(buffer, size, seconds, *layout);
}

}  // namespace sb
