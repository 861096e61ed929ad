#include "convert/time_layout.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "runtime/catalogue.h"

namespace sb {

// Zeroed slots would not do: position 0 names the first byte, so absent fields need their -1 even
// before the first load.
TimeLayoutTable g_time_layouts = [] {
  TimeLayoutTable table{};
  for (TimeLayout& layout : table.layouts) layout = empty_time_layout();
  return table;
}();

namespace {

// Points into the layout text and is not null-terminated: use it with its length, and only while
// the text lives.
struct Token {
  const char* text;
  std::size_t length;
};

// A tab is no separator; it becomes part of a token, which then matches nothing.
bool is_separator(char c) { return c == ',' || c == ' '; }

// The next token from *cursor: separators before it are skipped; it runs up to a separator
// or the end of the text. False when only separators are left.
bool next_token(const char*& cursor, Token* token) {
  while (is_separator(*cursor)) ++cursor;
  if (*cursor == '\0') return false;
  const char* start = cursor;
  while (*cursor != '\0' && !is_separator(*cursor)) ++cursor;
  *token = Token{start, static_cast<std::size_t>(cursor - start)};
  return true;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Only the token is folded to upper case, so name must be upper-case already. Comparing the
// lengths first keeps MO from matching MO1.
bool token_is(const Token& token, const char* name) {
  const std::size_t length = std::strlen(name);
  if (token.length != length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (upper(token.text[i]) != name[i]) return false;
  }
  return true;
}

// What a field token sets: a position and, for counted fields, the counting base.
struct FieldToken {
  const char* name;
  // Member pointers let one loop in parse_time_layout set whichever field the token names.
  int16_t TimeLayout::*position;
  int16_t TimeLayout::*from_1;  // null: the field has no counting base
  int16_t from_1_value;
};

// The rows counting from 0 store their base too, so that MO0 after MO1 undoes the earlier 1.
constexpr FieldToken FIELD_TOKENS[] = {
    {"HR", &TimeLayout::hour_pos, nullptr, 0},
    {"MI", &TimeLayout::minute_pos, nullptr, 0},
    {"SC", &TimeLayout::second_pos, nullptr, 0},
    {"YP", &TimeLayout::century_pos, nullptr, 0},
    {"YR", &TimeLayout::year_pos, nullptr, 0},
    {"MO", &TimeLayout::month_pos, &TimeLayout::month_from_1, 1},
    {"MO1", &TimeLayout::month_pos, &TimeLayout::month_from_1, 1},
    {"MO0", &TimeLayout::month_pos, &TimeLayout::month_from_1, 0},
    {"DY", &TimeLayout::day_pos, &TimeLayout::day_from_1, 1},
    {"DY1", &TimeLayout::day_pos, &TimeLayout::day_from_1, 1},
    {"DY0", &TimeLayout::day_pos, &TimeLayout::day_from_1, 0},
    {"DOW", &TimeLayout::weekday_pos, &TimeLayout::weekday_from_1, 1},
    {"DOW1", &TimeLayout::weekday_pos, &TimeLayout::weekday_from_1, 1},
    {"DOW0", &TimeLayout::weekday_pos, &TimeLayout::weekday_from_1, 0},
};

// The parser works on a local layout until the end, so a failure after several good tokens leaves
// none of them in out.
int fail(TimeLayout* out) {
  *out = empty_time_layout();
  return -1;
}

}  // namespace

TimeLayout empty_time_layout() {
  TimeLayout layout{};
  layout.hour_pos = layout.minute_pos = layout.second_pos = -1;
  layout.century_pos = layout.year_pos = -1;
  layout.month_pos = layout.day_pos = layout.weekday_pos = -1;
  return layout;
}

void reset_time_layouts() {
  for (TimeLayout& layout : g_time_layouts.layouts) layout = empty_time_layout();
}

int parse_time_layout(const char* text, TimeLayout* out) {
  TimeLayout layout = empty_time_layout();
  const char* cursor = text == nullptr ? "" : text;
  Token token{};

  // 1. The coding of every byte.
  if (!next_token(cursor, &token)) return fail(out);
  if (token_is(token, "BCD")) {
    layout.bcd = 1;
  } else if (!token_is(token, "BIN")) {
    return fail(out);
  }

  // 2. One byte per further token.
  int16_t position = 0;
  while (next_token(cursor, &token)) {
    // Tested before the token is used: the 4112th byte token takes position 4111, and one more
    // fails even if it is an X.
    if (position >= TIME_LAYOUT_MAX_BYTES) return fail(out);
    if (!token_is(token, "X")) {
      const FieldToken* field = nullptr;
      for (const FieldToken& candidate : FIELD_TOKENS) {
        if (token_is(token, candidate.name)) {
          field = &candidate;
          break;
        }
      }
      if (field == nullptr) return fail(out);
      // For "BCD,YR,X,MO" the year gets 0 and the month 2; the X only moves position on, and
      // byte_count ends at 3.
      layout.*(field->position) = position;
      if (field->from_1 != nullptr) layout.*(field->from_1) = field->from_1_value;
    }
    ++position;
  }
  layout.byte_count = position;
  *out = layout;
  return 0;
}

int load_time_layout(int n) {
  if (n < 0 || n >= TIME_LAYOUT_COUNT) return -1;
  TimeLayout& layout = g_time_layouts.layouts[n];
  char key[8];
  std::snprintf(key, sizeof key, "TIM%1d", n);
  const char* text = lookup_text(key);
  // A missing key comes back as its own text, hence the comparison. Emptying the slot drops what
  // an earlier load put there.
  if (text == nullptr || std::strcmp(text, key) == 0) {
    layout = empty_time_layout();
    return -1;
  }
  return parse_time_layout(text, &layout);
}

int load_time_layouts() {
  int result = 0;
  for (int n = 0; n < TIME_LAYOUT_COUNT; ++n) {
    // No early return, so one faulty text does not keep the later layouts from loading.
    if (load_time_layout(n) != 0) result = -1;
  }
  return result;
}

int setup_time_layouts() { return load_time_layouts(); }

const TimeLayout* time_layout(int n) {
  if (n < 0 || n >= TIME_LAYOUT_COUNT) return nullptr;
  // Points into the table itself, so a later load or reset shows through it.
  return &g_time_layouts.layouts[n];
}

}  // namespace sb
