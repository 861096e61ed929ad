/*
 * Exercises tag name parsing, composition and array offsets. The fixture supplies one record that
 * a test parses into repeatedly; composition then reads the parts left by the last successful
 * parse. Most cases are table rows run in a loop, with the input as trace text so that a failure
 * names its row. The array offset cases need no record and run without the fixture.
 */
#include "config/tag_name.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/memory/memory.h"

namespace sb {
namespace {

// The record is obtained before the test body runs, so a failure armed in the body hits the body's
// own requests.
struct TagNameTest : ::testing::Test {
  void SetUp() override {
    mem_reset_counters();
    tag = tag_name_new();
    ASSERT_NE(tag, nullptr);
  }
  void TearDown() override {
    // Teardown also runs after a failed SetUp; tag is then null, which tag_name_free ignores.
    tag_name_free(tag);
    mem_reset_counters();
  }
  TagName* tag = nullptr;
};

// One written form with its expected parts; an empty string means the part is absent.
struct ParseCase {
  const char* text;
  int result;
  const char* node;
  const char* name;
  const char* subscript;
  const char* member;
  const char* key;
};

TEST_F(TagNameTest, ParsesWrittenFormsIntoPartsAndKeys) {
  // In "N1:TANK[3].LEVEL" the colon closes N1, the bracket closes TANK, the full stop closes [3]
  // and the end of the text closes LEVEL. The key leaves out the subscript, giving 2 + 1 + 4 + 1 +
  // 5 = 13 characters.
  const ParseCase cases[] = {
      {"PUMP1", 0, "", "PUMP1", "", "", "PUMP1"},
      {"N1:TANK[3].LEVEL", 0, "N1", "TANK", "[3]", "LEVEL", "N1:TANK.LEVEL"},
      {"N1:TANK", 0, "N1", "TANK", "", "", "N1:TANK"},
      {"TANK.LEVEL", 0, "", "TANK", "", "LEVEL", "TANK.LEVEL"},
      {"M[1][2]", 0, "", "M", "[1][2]", "", "M"},
      {"M[1][2].X", 0, "", "M", "[1][2]", "X", "M.X"},
      {"@a$_9:_b@$9[0].$m_", 0, "@a$_9", "_b@$9", "[0]", "$m_", "@a$_9:_b@$9.$m_"},
      {"NODE1234:N", 0, "NODE1234", "N", "", "", "NODE1234:N"},
      {"M[1][2][3][4][55]", 0, "", "M", "[1][2][3][4][55]", "", "M"},  // 16-character subscript
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(tag_name_parse(tag, c.text), c.result);
    EXPECT_STREQ(tag->node, c.node);
    EXPECT_STREQ(tag->name, c.name);
    EXPECT_STREQ(tag->subscript, c.subscript);
    EXPECT_STREQ(tag->member, c.member);
    char key[34] = {};
    // Size 33 holds the longest key, 32 characters, and its terminator, so no key is cut here.
    EXPECT_EQ(tag_name_compose(tag, TAG_PARTS_KEY, key, 33), static_cast<int>(strlen(c.key)));
    EXPECT_STREQ(key, c.key);
  }
}

TEST_F(TagNameTest, RefusesMalformedWrittenForms) {
  const std::string name32(32, 'A');
  const std::string name33(33, 'A');
  const std::string written49 = "1" + std::string(48, 'A');  // too long before the digit counts
  const std::string member17 = "T." + std::string(17, 'm');
  // Node, name and member each fit their own limits; only the final check of the whole key, 4 + 1
  // + 24 + 1 + 3 = 33, refuses it.
  const std::string key33 = "NODE:" + std::string(24, 'A') + ".MMM";  // 33-character key
  // The result depends on which separator is met first. In "N:[1]" the bracket closes an empty
  // name, a separator error; in "TANK[1.2]" the full stop closes "[1", which has no closing
  // bracket, a subscript form error.
  const struct {
    std::string text;
    int result;
  } cases[] = {
      // separators and empty parts
      {"", TAG_NAME_SEPARATOR},
      {"N1:", TAG_NAME_SEPARATOR},
      {":TANK", TAG_NAME_SEPARATOR},
      {"TANK.", TAG_NAME_SEPARATOR},
      {"TANK.A.B", TAG_NAME_SEPARATOR},
      {"A:B:C", TAG_NAME_SEPARATOR},
      {"TANK[1]:X", TAG_NAME_SEPARATOR},
      {"TANK.A:X", TAG_NAME_SEPARATOR},
      {"TANK.A[1]", TAG_NAME_SEPARATOR},  // no subscript after the member
      {"[1]", TAG_NAME_SEPARATOR},
      {"N:[1]", TAG_NAME_SEPARATOR},
      {"TANK[1].", TAG_NAME_SEPARATOR},
      // characters
      {"1TANK", TAG_NAME_CHARACTER},
      {"1N:TANK", TAG_NAME_CHARACTER},
      {"TANK.1M", TAG_NAME_CHARACTER},
      {"TA-NK", TAG_NAME_CHARACTER},
      {"TA NK", TAG_NAME_CHARACTER},
      {"N.1:TANK", TAG_NAME_SEPARATOR},  // the "." opened a member before the ":"
      {"T\xC3\xA4NK", TAG_NAME_CHARACTER},
      // subscripts
      {"TANK[1", TAG_NAME_SUBSCRIPT_FORM},
      {"TANK[]", TAG_NAME_SUBSCRIPT_FORM},
      {"TANK[a]", TAG_NAME_SUBSCRIPT_FORM},
      {"TANK[1]x", TAG_NAME_SUBSCRIPT_FORM},
      {"TANK[1] [2]", TAG_NAME_SUBSCRIPT_FORM},
      {"TANK[1.2]", TAG_NAME_SUBSCRIPT_FORM},
      {"M[1][2][3][4][5][6]", TAG_NAME_SUBSCRIPT_LONG},  // 18 characters, well formed
      // lengths
      {written49, TAG_NAME_TOO_LONG},
      {name33, TAG_NAME_TOO_LONG},
      {"NODE12345:N", TAG_NAME_TOO_LONG},
      {member17, TAG_NAME_TOO_LONG},
      {key33, TAG_NAME_TOO_LONG},
      {"N:" + name32, TAG_NAME_TOO_LONG},  // the part fits, the key does not
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Fills all four parts first, so that anything left behind by the failing parse would show. It
    // also proves that the record stays usable after the previous row's failure.
    ASSERT_EQ(tag_name_parse(tag, "OLD:NAME[1].M"), 0);
    EXPECT_EQ(tag_name_parse(tag, c.text.c_str()), c.result);
    // A failed parse leaves no part of the earlier name behind.
    EXPECT_STREQ(tag->node, "");
    EXPECT_STREQ(tag->name, "");
    EXPECT_STREQ(tag->subscript, "");
    EXPECT_STREQ(tag->member, "");
  }
  // The limits are inclusive: a 32-character name without a node makes a key of exactly 32.
  EXPECT_EQ(tag_name_parse(tag, name32.c_str()), 0);
  EXPECT_EQ(tag_name_parse(tag, ("N:" + std::string(30, 'A')).c_str()), 0);  // 32-char key
}

TEST_F(TagNameTest, RefusesInvalidRecordsAndMissingArguments) {
  EXPECT_EQ(tag_name_parse(nullptr, "A"), TAG_NAME_MISSING_ARGUMENT);
  EXPECT_EQ(tag_name_parse(tag, nullptr), TAG_NAME_MISSING_ARGUMENT);
  EXPECT_EQ(tag_name_compose(nullptr, TAG_PARTS_ALL, nullptr, 0), TAG_NAME_MISSING_ARGUMENT);
  // A null output is accepted only with size 0; here the size promises 4 bytes.
  EXPECT_EQ(tag_name_compose(tag, TAG_PARTS_ALL, nullptr, 4), TAG_NAME_MISSING_ARGUMENT);

  // Zero-filled, so its check is 0 and not TAG_NAME_CHECK, the same state that releasing a record
  // leaves.
  TagName stale{};
  EXPECT_EQ(tag_name_parse(&stale, "A"), TAG_NAME_INVALID);
  EXPECT_EQ(tag_name_compose(&stale, TAG_PARTS_ALL, nullptr, 0), TAG_NAME_INVALID);
  // The check mismatch returns before mem_release, which must not be given this stack object.
  tag_name_free(&stale);  // ignored: not a record of tag_name_new
}

TEST_F(TagNameTest, NewFailsWhenMemoryIsExhausted) {
  mem_fail_at(1);
  EXPECT_EQ(tag_name_new(), nullptr);
}

TEST_F(TagNameTest, ComposesSelectedPartsIntoBoundedOutput) {
  ASSERT_EQ(tag_name_parse(tag, "N1:TANK[3][4].LEVEL"), 0);
  // The colon is dropped only when the mask is exactly TAG_PART_NODE, whereas a member selected
  // alone keeps its full stop.
  const struct {
    unsigned mask;
    const char* text;
  } cases[] = {
      {TAG_PARTS_ALL, "N1:TANK[3][4].LEVEL"},
      {TAG_PARTS_KEY, "N1:TANK.LEVEL"},
      {TAG_PART_NODE, "N1"},
      {TAG_PART_NODE | TAG_PART_NAME, "N1:TANK"},
      {TAG_PART_NAME | TAG_PART_SUBSCRIPT, "TANK[3][4]"},
      {TAG_PART_MEMBER, ".LEVEL"},
      {0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    char out[40];
    // A non-zero fill makes a missing terminator visible in the comparison below.
    std::memset(out, 0x42, sizeof out);
    EXPECT_EQ(tag_name_compose(tag, c.mask, out, sizeof out), static_cast<int>(strlen(c.text)));
    EXPECT_STREQ(out, c.text);
  }

  // Cut: at most size - 1 characters, terminated, nothing written behind; the full length is
  // still given.
  char small[8];
  std::memset(small, 0x42, sizeof small);
  // Size 5 leaves room for 4 characters and the terminator at small[4]; the result is the uncut
  // length, 3 + 4 + 6 + 6 = 19.
  EXPECT_EQ(tag_name_compose(tag, TAG_PARTS_ALL, small, 5), 19);
  EXPECT_STREQ(small, "N1:T");
  EXPECT_EQ(small[5], 0x42);
  EXPECT_EQ(tag_name_compose(tag, TAG_PARTS_ALL, small, 1), 19);
  EXPECT_EQ(small[0], '\0');
  // Null with size 0 only measures, which lets a caller learn the length before providing a
  // buffer.
  EXPECT_EQ(tag_name_compose(tag, TAG_PARTS_ALL, nullptr, 0), 19);

  // Colon and full stop only with their parts.
  ASSERT_EQ(tag_name_parse(tag, "TANK"), 0);
  char out[40];
  EXPECT_EQ(tag_name_compose(tag, TAG_PARTS_ALL, out, sizeof out), 4);
  EXPECT_STREQ(out, "TANK");
}

TEST(ArrayOffset, PairsIndexesWithDimensionsFromTheEnd) {
  // Pairs are taken from the end: [2][3] in [10][4] gives 3 * 1 + 2 * 4 = 11. [5][4] in [4] fails
  // on range, since 4 is not below 4, before the missing dimension is noticed. The offset limit is
  // inclusive: 25535 + 40000 = 65535 passes, one more does not. With many large dimensions the
  // multiplier saturates at 65536, so zero indexes still add nothing and a leading 1 is out of
  // range.
  const struct {
    const char* subscript;
    const char* dims;
    int result;
    uint32_t offset;
  } cases[] = {
      {"", "", 0, 0},
      {"", "10", TAG_NAME_DIMENSIONS, 0},
      {"[1]", "", TAG_NAME_DIMENSIONS, 0},
      {"[9]", "[10]", 0, 9},
      {"[10]", "[10]", TAG_NAME_RANGE, 0},
      {"[0]", "[0]", TAG_NAME_RANGE, 0},
      {"[2][3]", "[10][4]", 0, 11},
      {"[2][3]", "10,4", 0, 11},
      {"[1][2]", "[3][4]", 0, 6},
      {"[2][3]", "[4]", TAG_NAME_DIMENSIONS, 0},
      {"[3]", "[10][4]", TAG_NAME_DIMENSIONS, 0},
      {"[5][4]", "[4]", TAG_NAME_RANGE, 0},  // a pair is checked before the counts
      {"[1][2][3]", "[2][3][4]", 0, 1 * 12 + 2 * 4 + 3},
      // 65535 boundaries: dimension, offset
      {"[65534]", "[65535]", 0, 65534},
      {"[0]", "[65536]", TAG_NAME_RANGE, 0},
      {"[1][25535]", "[2][40000]", 0, 65535},
      {"[1][25536]", "[2][40000]", TAG_NAME_RANGE, 0},
      {"[0][0][0][0][0][1]", "[65535][65535][65535][65535][65535][2]", 0, 1},
      {"[1][0][0][0][0][0]", "[65535][65535][65535][65535][65535][2]", TAG_NAME_RANGE, 0},
      {"[99999999999999999999999]", "[10]", TAG_NAME_RANGE, 0},
      {"[3]", "[99999999999999999999999]", TAG_NAME_RANGE, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.subscript) + " in " + c.dims);
    // Starts with a value no row expects, so a failure that leaves the offset unwritten is caught;
    // failures must set it to 0.
    uint32_t offset = 0xDEAD;
    EXPECT_EQ(array_offset(c.subscript, c.dims, &offset), c.result);
    EXPECT_EQ(offset, c.offset);
  }
  uint32_t offset = 0;
  EXPECT_EQ(array_offset(nullptr, "", &offset), TAG_NAME_MISSING_ARGUMENT);
  // The null offset is checked before anything is written through it.
  EXPECT_EQ(array_offset("", "", nullptr), TAG_NAME_MISSING_ARGUMENT);
}

}  // namespace
}  // namespace sb
