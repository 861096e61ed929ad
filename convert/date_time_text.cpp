#include "convert/date_time_text.h"

#include <cstring>

#include "convert/calendar.h"
#include "runtime/catalogue.h"

namespace sb {

DateTimeFormat g_date_time_format = [] {
  DateTimeFormat format{};
  for (int32_t& position : format.positions) position = -1;
  return format;
}();

namespace {

constexpr const char* TOKEN_TEXT[DT_TOKEN_COUNT] = {"year", "yr", "mon", "mo", "dy", "dow",
                                                    "hr",   "ah", "mi",  "sc", "ap"};
constexpr int TOKEN_WIDTH[DT_TOKEN_COUNT] = {4, 2, 3, 2, 2, 3, 2, 2, 2, 2, 2};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// At most `size` - 1 characters of `text`, terminated.
void copy_cut(char* slot, std::size_t size, const char* text) {
  std::size_t n = 0;
  if (text != nullptr) {
    while (n + 1 < size && text[n] != '\0') {
      slot[n] = text[n];
      ++n;
    }
  }
  slot[n] = '\0';
}

int32_t find_from(const char* text, std::size_t from, const char* token) {
  if (from > std::strlen(text)) return -1;
  const char* hit = std::strstr(text + from, token);
  return hit == nullptr ? -1 : static_cast<int32_t>(hit - text);
}

// `width` characters: the name, padded with spaces when it is shorter.
void put_name(char* at, int width, const char* name) {
  const std::size_t length = std::strlen(name);
  for (int i = 0; i < width; ++i) {
    at[i] = static_cast<std::size_t>(i) < length ? name[i] : ' ';
  }
}

// Exactly `width` decimal digits of `value` (its last ones, leading zeros kept).
void put_digits(char* at, int width, unsigned value) {
  for (int i = width - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// The characters of the token at `token` in a text of `length` characters; false when the
// token is absent from the format or begins beyond the text.
bool field_window(const DateTimeFormat& format, int token, const char* text, std::size_t length,
                  const char** at, std::size_t* width) {
  const int32_t position = format.positions[token];
  if (position < 0 || static_cast<std::size_t>(position) >= length) return false;
  *at = text + position;
  const std::size_t room = length - static_cast<std::size_t>(position);
  *width = room < static_cast<std::size_t>(TOKEN_WIDTH[token]) ? room : TOKEN_WIDTH[token];
  return true;
}

// A decimal number from the token's characters: leading blanks and a sign, then digits up to
// the first other character; no digits (or no characters) give 0.
int read_number(const DateTimeFormat& format, int token, const char* text, std::size_t length) {
  const char* at = nullptr;
  std::size_t width = 0;
  if (!field_window(format, token, text, length, &at, &width)) return 0;
  std::size_t i = 0;
  while (i < width && (at[i] == ' ' || (at[i] >= '\t' && at[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < width && (at[i] == '+' || at[i] == '-')) negative = at[i++] == '-';
  int value = 0;
  while (i < width && at[i] >= '0' && at[i] <= '9') value = value * 10 + (at[i++] - '0');
  return negative ? -value : value;
}

// The token's characters equal `name` padded with spaces to the token's width.
bool field_equals(const DateTimeFormat& format, int token, const char* text, std::size_t length,
                  const char* name) {
  const char* at = nullptr;
  std::size_t width = 0;
  if (!field_window(format, token, text, length, &at, &width)) return false;
  if (width < static_cast<std::size_t>(TOKEN_WIDTH[token])) return false;
  char padded[4];
  put_name(padded, TOKEN_WIDTH[token], name);
  return std::memcmp(at, padded, width) == 0;
}

// A parsed field as a calendar field: anything negative or too large stays invalid.
uint16_t calendar_field(int value) {
  return value < 0 || value > 0xFFFF ? uint16_t{0xFFFF} : static_cast<uint16_t>(value);
}

}  // namespace

void reset_date_time_format() {
  g_date_time_format = DateTimeFormat{};
  for (int32_t& position : g_date_time_format.positions) position = -1;
}

void build_date_time_format(const char* text, const DateTimeNames& names, DateTimeFormat* out) {
  DateTimeFormat format{};
  // 1. The template: the text's first characters, lower-cased.
  copy_cut(format.template_text, sizeof format.template_text, text);
  for (char& c : format.template_text) c = lower(c);

  // 2. Each token's first occurrence; "mo" inside the first "mon" is looked for again.
  for (int token = 0; token < DT_TOKEN_COUNT; ++token) {
    format.positions[token] = find_from(format.template_text, 0, TOKEN_TEXT[token]);
  }
  const int32_t mon = format.positions[DT_MON];
  if (mon >= 0 && format.positions[DT_MO] == mon) {
    format.positions[DT_MO] =
        find_from(format.template_text, static_cast<std::size_t>(mon) + 2, "mo");
  }

  // 3. The names, cut to their slots.
  for (int m = 0; m < 12; ++m) copy_cut(format.month_names[m], 4, names.months[m]);
  for (int d = 0; d < 7; ++d) copy_cut(format.day_names[d], 4, names.days[d]);
  copy_cut(format.am_marker, sizeof format.am_marker, names.am);
  copy_cut(format.pm_marker, sizeof format.pm_marker, names.pm);
  *out = format;
}

DateTimeNames catalogue_date_time_names() {
  static constexpr const char* MONTH_KEYS[12] = {"MO0", "MO1", "MO2", "MO3", "MO4", "MO5",
                                                 "MO6", "MO7", "MO8", "MO9", "M10", "M11"};
  static constexpr const char* DAY_KEYS[7] = {"DOW0", "DOW1", "DOW2", "DOW3",
                                              "DOW4", "DOW5", "DOW6"};
  DateTimeNames names{};
  for (int m = 0; m < 12; ++m) names.months[m] = lookup_text(MONTH_KEYS[m]);
  for (int d = 0; d < 7; ++d) names.days[d] = lookup_text(DAY_KEYS[d]);
  names.am = lookup_text("DAM");
  names.pm = lookup_text("DPM");
  return names;
}

void load_date_time_format(const char* text) {
  build_date_time_format(text, catalogue_date_time_names(), &g_date_time_format);
}

void setup_date_time_format() { load_date_time_format(lookup_text("DATETIME")); }

std::size_t format_date_time(char* buffer, std::size_t size, uint32_t seconds) {
  if (size == 0) return 0;
  const DateTimeFormat& format = g_date_time_format;
  const CalendarTime t = seconds_to_calendar(seconds);

  // 1. The template with its separators.
  char text[DATE_TIME_TEMPLATE_MAX + 1];
  std::memcpy(text, format.template_text, sizeof text);
  const std::size_t length = std::strlen(text);

  // 2. Each token that fits within the template, in this order (later ones win an overlap).
  static constexpr int ORDER[] = {DT_YEAR, DT_YR, DT_MON, DT_MO, DT_DY, DT_HR,
                                  DT_AH,   DT_MI, DT_SC,  DT_DOW, DT_AP};
  for (const int token : ORDER) {
    const int32_t position = format.positions[token];
    const int width = TOKEN_WIDTH[token];
    if (position < 0 || static_cast<std::size_t>(position) + width > length) continue;
    char* at = text + position;
    switch (token) {
      case DT_YEAR: put_digits(at, width, t.year); break;
      case DT_YR: put_digits(at, width, t.year % 100u); break;
      case DT_MON: put_name(at, width, format.month_names[t.month - 1]); break;
      case DT_MO: put_digits(at, width, t.month); break;
      case DT_DY: put_digits(at, width, t.day); break;
      case DT_HR: put_digits(at, width, t.hour); break;
      case DT_AH: put_digits(at, width, t.hour % 12u); break;
      case DT_MI: put_digits(at, width, t.minute); break;
      case DT_SC: put_digits(at, width, t.second); break;
      case DT_DOW: put_name(at, width, format.day_names[t.weekday]); break;
      case DT_AP: put_name(at, width, t.hour >= 12 ? format.pm_marker : format.am_marker); break;
      default: break;
    }
  }

  // 3. Into the caller's buffer, cut to its size.
  const std::size_t written = length < size - 1 ? length : size - 1;
  std::memcpy(buffer, text, written);
  buffer[written] = '\0';
  return written;
}

uint32_t parse_date_time(const char* text) {
  const DateTimeFormat& format = g_date_time_format;
  if (text == nullptr) text = "";
  const std::size_t length = std::strlen(text);
  auto number = [&](int token) { return read_number(format, token, text, length); };
  auto present = [&](int token) { return format.positions[token] >= 0; };

  // 1. The hour: 0..23, or 0..11 with the PM marker adding 12.
  int hour = 0;
  if (present(DT_HR)) {
    hour = number(DT_HR);
  } else {
    hour = number(DT_AH);
    if (present(DT_AP) && field_equals(format, DT_AP, text, length, format.pm_marker)) hour += 12;
  }

  // 2. The year: four digits, or two from 1980 to 2079.
  int year = 0;
  if (present(DT_YEAR)) {
    year = number(DT_YEAR);
  } else {
    if (present(DT_YR)) year = number(DT_YR) + 1900;
    if (year < 1980) year += 100;
  }

  // 3. The month by number, or by name when there is no number.
  int month = number(DT_MO);
  if (present(DT_MON) && !present(DT_MO)) {
    for (int m = 0; m < 12; ++m) {
      if (field_equals(format, DT_MON, text, length, format.month_names[m])) {
        month = m + 1;
        break;
      }
    }
  }

  CalendarTime t{};
  t.hour = calendar_field(hour);
  t.minute = calendar_field(number(DT_MI));
  t.second = calendar_field(number(DT_SC));
  t.day = calendar_field(number(DT_DY));
  t.month = calendar_field(month);
  t.year = calendar_field(year);
  return calendar_to_seconds(t);
}

}  // namespace sb
