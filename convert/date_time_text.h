// The text form of a date and time: a template (the catalogue text of "DATETIME") whose tokens
// are replaced by the fields of a time, and read back from a text of that form.
//
// Tokens, found case-insensitively, each at its first occurrence in the template:
//   "year" 4 digits    "yr" year mod 100    "mon" month name (3)    "mo" month 01..12
//   "dy" day           "dow" day name (3)    "hr" hour 00..23        "ah" hour mod 12
//   "mi" minute        "sc" second           "ap" AM or PM marker (2)
// "mo" inside the first "mon" does not count: it is looked for again after that "mon". Every
// other template character stands for itself. The template is the first DATE_TIME_TEMPLATE_MAX
// characters of the text, lower-cased, and tokens are looked for in that cut template only,
// so formatting and parsing agree on the tokens. Month and day names keep 3 characters and the
// markers 2; shorter ones are padded with spaces where they are written or compared.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sb {

inline constexpr int DATE_TIME_TEMPLATE_MAX = 40;

// Token indexes into DateTimeFormat::positions, in the order of the positions.
enum DateTimeToken : int {
  DT_YEAR, DT_YR, DT_MON, DT_MO, DT_DY, DT_DOW, DT_HR, DT_AH, DT_MI, DT_SC, DT_AP,
  DT_TOKEN_COUNT
};

struct DateTimeFormat {
  int32_t positions[DT_TOKEN_COUNT];  // character offset in the template; -1 = absent
  char template_text[DATE_TIME_TEMPLATE_MAX + 1];
  char month_names[12][4];  // January first
  char day_names[7][4];     // Sunday first
  char am_marker[3];
  char pm_marker[3];
};
extern DateTimeFormat g_date_time_format;

// The names a format takes, as given (cut where they are stored). Null counts as "".
struct DateTimeNames {
  const char* months[12];
  const char* days[7];
  const char* am;
  const char* pm;
};

// g_date_time_format back to no template, no tokens and empty names (tests).
void reset_date_time_format();

// Builds a format from a template text and names. The text is not changed.
void build_date_time_format(const char* text, const DateTimeNames& names, DateTimeFormat* out);

// The catalogue's names: "MO0".."MO9", "M10", "M11"; "DOW0".."DOW6"; "DAM", "DPM".
DateTimeNames catalogue_date_time_names();

// g_date_time_format from `text` with the catalogue's names.
void load_date_time_format(const char* text);

// Start-up: g_date_time_format from the catalogue text of "DATETIME". Without one the
// template is "datetime", which holds no token.
void setup_date_time_format();

// The text of `seconds` by g_date_time_format, cut to size - 1 characters and terminated.
// A token whose width would pass the end of the template is left as it stands. Gives the
// length of the text written; nothing is written when size is 0.
std::size_t format_date_time(char* buffer, std::size_t size, uint32_t seconds);

// The seconds of a text of the g_date_time_format form. A field whose characters lie beyond
// the end of the text reads as 0; fields that make no valid time give 0.
uint32_t parse_date_time(const char* text);

}  // namespace sb
