#include "tools/app_description.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/conversion_code.h"
#include "platform/bytes/endian.h"
#include "tools/app_tables.h"
#include "tools/tagrelay_tables.h"

namespace sb {
namespace {

// A small description; line numbers matter to the error table below.
const std::vector<std::string> BASE = {
    /*  1 */ "[task]",
    /*  2 */ "own_mailbox = \"OWN\"",
    /*  3 */ "[[tags]]",
    /*  4 */ "name = \"OWN\"",
    /*  5 */ "kind = \"mailbox\"",
    /*  6 */ "[[tags]]",
    /*  7 */ "name = \"PEER\"",
    /*  8 */ "kind = \"mailbox\"",
    /*  9 */ "[[tags]]",
    /* 10 */ "name = \"ST1\"",
    /* 11 */ "kind = \"mailbox\"",
    /* 12 */ "[[tags]]",
    /* 13 */ "name = \"TRIG\"",
    /* 14 */ "kind = \"digital\"",
    /* 15 */ "[[tags]]",
    /* 16 */ "name = \"LEVEL\"",
    /* 17 */ "kind = \"analog\"",
    /* 18 */ "dims = [10]",
    /* 19 */ "[[station_tables]]",
    /* 20 */ "dest_mailbox = \"PEER\"",
    /* 21 */ "[[station_tables.stations]]",
    /* 22 */ "mailbox = \"ST1\"",
    /* 23 */ "read_trigger = \"TRIG\"",
    /* 24 */ "[[station_tables.stations.items]]",
    /* 25 */ "tag = \"LEVEL[3]\"",
    /* 26 */ "address = 20",
    /* 27 */ "count = 7",
    /* 28 */ "conversion = \"REAL32_WS\"",
    /* 29 */ "[peers]",
    /* 30 */ "anything = \"the simulation's\"",
};

std::string text_of(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Reads and translates; the error line, or "" on success.
std::string translate(const std::string& text, AppTables* tables) {
  AppDescription app;
  std::string error;
  if (read_app_description(text, "app.toml", &app, &error) != 0) return error;
  if (build_app_tables(app, tables, &error) != 0) return error;
  return "";
}

TEST(AppDescription, PlacesTagsAndWritesMatchingRecords) {
  AppTables t;
  ASSERT_EQ(translate(text_of(BASE), &t), "");
  // Mailboxes 5:0..2 in description order, TRIG the first digital, LEVEL analog 1:0..9.
  ASSERT_EQ(t.tags.size(), 5u);
  EXPECT_EQ(t.tags[2].ref.table, 5);
  EXPECT_EQ(t.tags[2].ref.index, 2);
  EXPECT_EQ(t.tags[4].ref.table, 1);
  EXPECT_EQ(t.tags[4].elements, 10u);
  EXPECT_EQ(t.tags[4].object_dims, "[10]");

  // Object table: one table, keys sorted.
  ASSERT_EQ(t.object_tables.size(), 1u);
  const auto& objects = t.object_tables[0].records;
  ASSERT_EQ(objects.size(), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(objects[0].data())), "LEVEL");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(objects[4].data())), "TRIG");

  // tagrelay.ct: task table, station table, item table.
  ASSERT_EQ(t.config_tables.size(), 3u);
  EXPECT_EQ(t.config_tables[0].header, bytes_of({5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}));
  const CtTable& st = t.config_tables[1];
  EXPECT_EQ(st.type, 1);
  EXPECT_EQ(st.header, bytes_of({5, 0, 1, 0, 10, 0, 0, 0}));  // PEER 5:1, max_queued 10
  const Bytes& s = st.records.at(0);
  EXPECT_EQ(Bytes(s.begin(), s.begin() + 8), bytes_of({5, 0, 2, 0, 'S', 'T', '1', 0}));
  EXPECT_EQ(Bytes(s.begin() + 54, s.begin() + 64),
            bytes_of({0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0}));  // TRIG 0:0, no write trigger,
                                                                    // read_enabled 1
  for (std::size_t off = 72; off < 112; ++off) EXPECT_EQ(s[off], 0xFF) << off;  // not configured
  const CtTable& it = t.config_tables[2];
  EXPECT_EQ(it.header, bytes_of({0, 0, 0, 0, 5, 0, 2, 0}));
  const Bytes& i = it.records.at(0);
  EXPECT_EQ(Bytes(i.begin(), i.begin() + 13),
            bytes_of({1, 0, 3, 0, 'L', 'E', 'V', 'E', 'L', '[', '3', ']', 0}));  // 1:0 + 3
  EXPECT_EQ(Bytes(i.begin() + 54, i.begin() + 57), bytes_of({'1', '0', 0}));
  EXPECT_EQ(Bytes(i.begin() + 72, i.end()), bytes_of({20, 0, 0, 0, 7, 0, 16, 0}));  // REAL32_WS 16
}

TEST(AppDescription, ErrorsNameTheLineAndTheField) {
  const struct {
    int line;  // 1-based line of BASE replaced (0: appended)
    const char* text;
    const char* error;  // expected beginning of the error line
  } cases[] = {
      {2, "own_mailbox = \"NOPE\"", "app.toml:2: task.own_mailbox: no tag 'NOPE'"},
      {2, "own_mailbox = \"TRIG\"", "app.toml:2: task.own_mailbox: 'TRIG' is not a mailbox"},
      {2, "own_mailbox = 5", "app.toml:2: task.own_mailbox: must be a text"},
      {5, "kind = \"bool\"", "app.toml:5: tags[0].kind: 'bool' is not digital"},
      {7, "name = \"OWN\"", "app.toml:7: tags[1].name: 'OWN' is described twice (first at line 3)"},
      {7, "name = \"9X\"", "app.toml:7: tags[1].name: '9X' is not a valid tag name"},
      {7, "name = \"PEER[2]\"", "app.toml:7: tags[1].name: a tag's name has no subscript"},
      {18, "dims = [0]", "app.toml:18: tags[4].dims: 0 is outside 1..65535"},
      {18, "dims = [70000]", "app.toml:18: tags[4].dims: 70000 is outside 1..65535"},
      {18, "capacity = 4", "app.toml:18: tags[4].capacity: only a message tag has a capacity"},
      {20, "dest_mailbox = \"ST9\"", "app.toml:20: station_tables[0].dest_mailbox: no tag 'ST9'"},
      {22, "mailbox = \"TRIG\"",
       "app.toml:22: station_tables[0].stations[0].mailbox: 'TRIG' is not a mailbox"},
      {23, "read_trigger = \"TRIGGER\"",
       "app.toml:23: station_tables[0].stations[0].read_trigger: no tag 'TRIGGER'"},
      {23, "read_tigger = \"TRIG\"",
       "app.toml:23: station_tables[0].stations[0].read_tigger: unknown field"},
      {23, "write_mode = 70000",
       "app.toml:23: station_tables[0].stations[0].write_mode: 70000 is not one of 0..2: 0 none, "
       "1 item writes typed where possible, 2 item writes in block format"},
      {25, "tag = \"LEVEL[10]\"",
       "app.toml:25: station_tables[0].stations[0].items[0].tag: 'LEVEL[10]' lies outside [10]"},
      {25, "tag = \"LEVEL\"",
       "app.toml:25: station_tables[0].stations[0].items[0].tag: 'LEVEL' needs one subscript"},
      {25, "tag = \"TRIG\"",
       "app.toml:27: station_tables[0].stations[0].items[0].count: 'TRIG' is not an array"},
      {27, "count = 8",
       "app.toml:27: station_tables[0].stations[0].items[0].count: 8 elements from 'LEVEL[3]' pass "
       "the array's end (7 left)"},
      {27, "count = 0", "app.toml:27: station_tables[0].stations[0].items[0].count: at least 1"},
      {27, "bit = 1",
       "app.toml:28: station_tables[0].stations[0].items[0].length: give one of"},  // length
                                                                                    // follows
      {28, "conversion = \"REAL33\"",
       "app.toml:28: station_tables[0].stations[0].items[0].conversion: 'REAL33' is not a "
       "conversion"},
      {26, "adress = 20",
       "app.toml:26: station_tables[0].stations[0].items[0].adress: unknown field"},
      {21, "[station_tables.stations]", "app.toml:21: "},  // TOML: a table where a list was
      {28, "conversion = ", "app.toml:28: "},              // TOML syntax error
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines = BASE;
    lines[c.line - 1] = c.text;
    if (std::string(c.text) == "bit = 1") lines.insert(lines.begin() + c.line, "length = 2");
    AppTables t;
    const std::string error = translate(text_of(lines), &t);
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << "\n  gave: " << error;
  }
}

// `initial` of an array: one value for all elements, or a list of every element, flat or nested
// bound by bound; anything else names what it needs.
TEST(AppDescription, InitialValuesOfWholeArrays) {
  constexpr char STATION[] =
      "[[tags]]\nname = \"P\"\nkind = \"mailbox\"\n[[tags]]\nname = \"S\"\nkind = \"mailbox\"\n"
      "[[station_tables]]\ndest_mailbox = \"P\"\n[[station_tables.stations]]\nmailbox = \"S\"\n";
  const struct {
    const char* tag;  // the [[tags]] record's fields after name = "A"
    std::vector<double> numbers;
    std::vector<std::string> texts;
    const char* error;  // expected beginning of the error line; "" none
  } cases[] = {
      {"kind = \"analog\"\ndims = [3]\ninitial = [1, -2, 3.5]", {1, -2, 3.5}, {}, ""},
      {"kind = \"long\"\ndims = [2, 3]\ninitial = [[1, 2, 3], [4, 5, 6]]", {1, 2, 3, 4, 5, 6},
       {}, ""},
      {"kind = \"long\"\ndims = [2, 3]\ninitial = [1, 2, 3, 4, 5, 6]", {1, 2, 3, 4, 5, 6}, {},
       ""},
      {"kind = \"digital\"\ndims = [2]\ninitial = [true, 0]", {1, 0}, {}, ""},
      {"kind = \"message\"\ndims = [2]\ninitial = [\"a\", \"bc\"]", {}, {"a", "bc"}, ""},
      {"kind = \"analog\"\ndims = [3]\ninitial = [1, 2]", {}, {},
       "app.toml:10: tags[1].initial: 2 values for 3 elements (dims [3]): give every element, or "
       "one value for all of them"},
      {"kind = \"analog\"\ninitial = [1]", {}, {},
       "app.toml:9: tags[1].initial: a list of initial values takes an array tag (dims)"},
      {"kind = \"long\"\ndims = [2, 3]\ninitial = [[1, 2, 3], [4, 5]]", {}, {},
       "app.toml:10: tags[1].initial: a list of 2 at level 2 of dims [2, 3] needs 3"},
      {"kind = \"long\"\ndims = [2, 3]\ninitial = [[1, 2, 3]]", {}, {},
       "app.toml:10: tags[1].initial: a list of 1 at level 1 of dims [2, 3] needs 2"},
      {"kind = \"long\"\ndims = [2]\ninitial = [[1], [2]]", {}, {},
       "app.toml:10: tags[1].initial: a value is expected at the last level of dims [2]"},
      {"kind = \"analog\"\ndims = [2]\ninitial = [1, \"x\"]", {}, {},
       "app.toml:10: tags[1].initial: must be a number"},
      {"kind = \"analog\"\ndims = [2]\ninitial = [1, true]", {}, {},
       "app.toml:10: tags[1].initial: must be a number"},
      {"kind = \"message\"\ndims = [2]\ninitial = [\"a\", 2]", {}, {},
       "app.toml:10: tags[1].initial: a message tag's initial value is a text"},
  };
  for (const auto& c : cases) {
    const std::string text = std::string("[task]\nown_mailbox = \"OWN\"\n[[tags]]\nname = "
                                         "\"OWN\"\nkind = \"mailbox\"\n[[tags]]\nname = \"A\"\n") +
                             c.tag + "\n" + STATION;
    AppDescription d;
    std::string error;
    const int rc = read_app_description(text, "app.toml", &d, &error);
    if (*c.error != 0) {
      EXPECT_EQ(rc, -1) << c.tag;
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.tag << "\n  gave: " << error;
      continue;
    }
    ASSERT_EQ(rc, 0) << c.tag << ": " << error;
    ASSERT_EQ(d.tags.size(), 4u);
    EXPECT_EQ(d.tags[1].initial_numbers, c.numbers) << c.tag;
    EXPECT_EQ(d.tags[1].initial_texts, c.texts) << c.tag;
    EXPECT_FALSE(d.tags[1].initial_number.has_value());
  }
}

TEST(AppDescription, DefaultsAndNamedFields) {
  std::vector<std::string> lines = BASE;
  lines.insert(lines.begin() + 23, {"write_trigger = \"TRIG\"", "read_enabled = false",
                                    "status_tag = \"LEVEL[9]\"", "addressing = 1"});
  lines.insert(lines.begin() + 2, "accept = [\"QUERY\", \"WRITE_REQUEST\"]");
  AppTables t;
  ASSERT_EQ(translate(text_of(lines), &t), "");
  EXPECT_EQ(get_le16(t.config_tables[0].header.data() + 12), 0x0005);
  const Bytes& s = t.config_tables[1].records.at(0);
  EXPECT_EQ(get_le16(s.data() + 58), 0);  // write_trigger TRIG 0:0
  EXPECT_EQ(get_le16(s.data() + 62), 0);  // read_enabled false
  EXPECT_EQ(get_le16(s.data() + 66), 1);  // write_enabled from the trigger
  EXPECT_EQ(get_le16(s.data() + 70), 1);  // addressing
  EXPECT_EQ(Bytes(s.begin() + 72, s.begin() + 76), bytes_of({1, 0, 9, 0}));  // LEVEL[9]
}

TEST(AppDescription, NamesEveryConversionCode) {
  for (uint16_t c = FIRST_CONVERSION; c <= LAST_CONVERSION; ++c) {
    EXPECT_EQ(conversion_by_name(conversion_name(c)), c);
  }
  EXPECT_EQ(conversion_by_name("REAL32_WS"), REAL32_WS);
  EXPECT_EQ(conversion_by_name("TIM9"), TIM9);
  // Names are taken in any case.
  EXPECT_EQ(conversion_by_name("real32_ws"), REAL32_WS);
  EXPECT_EQ(conversion_by_name("Tim9"), TIM9);
  EXPECT_EQ(conversion_by_name("REAL"), 0);
}

}  // namespace
}  // namespace sb

namespace sb {
namespace {

// Found by description_fuzz: the TOML library reaches an unreachable point (undefined
// behaviour) on some non-ASCII characters where it looks for whitespace: outside strings and
// comments (U+00E9 or U+0487 after a value, before a key, after a stray quote) and after a
// line-ending backslash in a multi-line string. TOML allows non-ASCII characters only inside
// strings and comments, so the reader refuses them elsewhere before parsing, naming the line;
// inside strings and comments they stay as they were.
TEST(AppDescription, NonAsciiOutsideStringsAndCommentsIsRefusedBeforeParsing) {
  const struct {
    const char* what;
    std::string appended;
    const char* error;   // "" when the description must still read
    const char* phrase;  // in the error
  } cases[] = {
      {"after a value", "domain = \"plant\" \xc3\xa9",
       "app.toml:31: ", "strings and comments only"},
      {"before a key", "\xd2\x87x = 1", "app.toml:31: ", "strings and comments only"},
      {"in a table name", "[[peers\xd2\x87]]", "app.toml:31: ", "strings and comments only"},
      {"after a stray quote", "[x]\nn = 777'\xd1\xb0",
       "app.toml:32: ", "strings and comments only"},
      {"after a number and quotes", "[x]\nn =00000.'''l'040.\xc9\xbe",
       "app.toml:32: ", "strings and comments only"},
      {"after a line-ending backslash", "[x]\nn = \"\"\"a\\\n  \xc3\xa9\"\"\"",
       "app.toml:33: ", "after a line-ending backslash"},
      {"in a basic string", "[consumers]\nname = \"Temp\xc3\xa9rature \\\" \xd2\x87\"", "", ""},
      {"in a literal string", "[consumers]\nname = 'caf\xc3\xa9'", "", ""},
      {"in a multi-line string", "[consumers]\nname = \"\"\"a\n\xc3\xa9\n\"\"\"\nb = '''\n\xc3\xa9'''", "",
       ""},
      {"in a comment", "# caf\xc3\xa9 \xd2\x87", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AppDescription app;
    std::string error;
    const int result =
        read_app_description(text_of(BASE) + c.appended + "\n", "app.toml", &app, &error);
    if (*c.error == '\0') {
      EXPECT_EQ(result, 0) << error;
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
      EXPECT_NE(error.find(c.phrase), std::string::npos) << error;
    }
  }
}

}  // namespace
}  // namespace sb

namespace sb {
namespace {

// Found by description_fuzz: the TOML library's message can quote the text after the fault,
// newlines and control bytes included ("expected 'true', saw 'tr\n..."), and the reader's own
// messages quote values of the file (a kind "x\ny"); every error stays one line, control bytes
// shown as \xNN.
TEST(AppDescription, ParseErrorIsOneLineWithoutControlBytes) {
  AppDescription app;
  std::string error;
  std::vector<std::string> lines = BASE;
  lines[4] = "kind = \"bo\\nol\\u001b\"";  // line 5, the first tag's kind
  ASSERT_EQ(read_app_description(text_of(lines), "app.toml", &app, &error), -1);
  EXPECT_EQ(error, "app.toml:5: tags[0].kind: 'bo\\x0Aol\\x1B' is not digital, analog, real, "
                   "message, long or mailbox");
  ASSERT_EQ(
      read_app_description("domain = \"plant\"\nx = tr\n\x1b[31m\n", "app.toml", &app, &error), -1);
  EXPECT_EQ(error.rfind("app.toml:2: ", 0), 0u) << error;
  for (char c : error) {
    EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << error;
  }
}

}  // namespace
}  // namespace sb
