#include "platform/console/console.h"

#include <gtest/gtest.h>

#include <string>

namespace sb {
namespace {

std::string utf8_of(unsigned char byte) {
  char out[3];
  return std::string(out, static_cast<std::size_t>(cp1252_to_utf8(byte, out)));
}

TEST(Console, Cp1252ToUtf8) {
  struct Case {
    unsigned char byte;
    const char* utf8;
  };
  const Case cases[] = {
      {'A', "A"},          {0x80, "\u20AC"},  // euro sign
      {0x81, "?"},         {0x9F, "\u0178"},  // undefined; Y with diaeresis
      {0xA0, "\u00A0"},    {0xE9, "\u00E9"},  // no-break space; e acute
      {0xFF, "\u00FF"},    {0x96, "\u2013"},  // y diaeresis; en dash
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_of(c.byte), c.utf8) << int{c.byte};
}

TEST(Console, WriteTranscodesAndCodePagesAreRemembered) {
  std::FILE* out = std::tmpfile();
  console_stub_redirect(out);
  EXPECT_EQ(console_write("caf\xE9\n"), 0);
  console_stub_redirect(nullptr);
  std::rewind(out);
  char text[16] = {};
  ASSERT_GT(std::fread(text, 1, sizeof text - 1, out), 0u);
  std::fclose(out);
  EXPECT_STREQ(text, "caf\xC3\xA9\n");

  console_stub_refuse_code_pages(true);
  console_stub_set_input_code_page(850);
  EXPECT_EQ(console_set_input_code_page(1252), -1);
  EXPECT_EQ(console_input_code_page(), 850u);
  console_stub_refuse_code_pages(false);
  EXPECT_EQ(console_set_input_code_page(1252), 0);
  EXPECT_EQ(console_input_code_page(), 1252u);
}

}  // namespace
}  // namespace sb
