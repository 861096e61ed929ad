// Date and time record layouts TIM0..TIM9: which byte of a device's short time record holds
// which calendar field. The ten layouts come from the message catalogue at start-up (keys
// "TIM0".."TIM9"), are checked there, and are read-only afterwards.
//
// Layout text: tokens separated by commas and/or spaces, case-insensitive. The first token is
// "BCD" (every byte BCD-coded) or "BIN" (binary). Every further token takes the next byte,
// from 0: "X" an unused byte; "HR", "MI", "SC" hour, minute, second; "YP" the century, "YR"
// the year within it; "MO"/"MO1", "DY"/"DY1", "DOW"/"DOW1" month, day, weekday counted from 1;
// "MO0", "DY0", "DOW0" the same counted from 0. A field named twice keeps its last naming.
// Example: "BCD,YR,MO,DY,HR,MI,SC" is six BCD bytes.
#pragma once

#include <cstdint>

namespace sb {

inline constexpr int TIME_LAYOUT_COUNT = 10;

// A record never exceeds one message's payload, which also keeps every position within the
// 16-bit fields; a layout naming more bytes is faulty.
inline constexpr int TIME_LAYOUT_MAX_BYTES = 4112;

struct TimeLayout {
  int16_t byte_count;  // bytes of the record (tokens after the first, "X" included)
  int16_t bcd;         // 1: every byte BCD-coded; 0: binary
  // Byte positions; -1 = absent.
  int16_t hour_pos;
  int16_t minute_pos;
  int16_t second_pos;
  int16_t century_pos;
  int16_t year_pos;
  int16_t month_pos;
  int16_t day_pos;
  int16_t weekday_pos;
  // 1: the field counts from 1; 0: from 0.
  int16_t weekday_from_1;
  int16_t day_from_1;
  int16_t month_from_1;
};

// The process-wide layouts, index n for "TIMn".
struct TimeLayoutTable {
  TimeLayout layouts[TIME_LAYOUT_COUNT];
};
extern TimeLayoutTable g_time_layouts;

// A layout of no bytes: byte_count 0, binary, every position -1, every flag 0.
TimeLayout empty_time_layout();

// Every layout back to empty_time_layout (tests; also the state before loading).
void reset_time_layouts();

// Parses a layout text. 0, or -1 for a faulty text (no first token, a first token other than
// "BCD"/"BIN", a token outside the list, more than TIME_LAYOUT_MAX_BYTES bytes), in which case
// `out` is empty_time_layout(). The text is not changed.
int parse_time_layout(const char* text, TimeLayout* out);

// Parses the catalogue text of "TIMn" into layout n. -1 when n is not 0..9, when the catalogue
// has no text for the key (the lookup gives the key itself), or when the text is faulty.
int load_time_layout(int n);

// All ten layouts, each attempted. 0, or -1 when any of them failed.
int load_time_layouts();

// Start-up: loads the ten layouts. Non-zero when any is faulty; the caller then posts
// "TIMER_CONV" with status 0 and stops.
int setup_time_layouts();

// Layout n of the table, or null when n is not 0..9.
const TimeLayout* time_layout(int n);

}  // namespace sb
