#include "platform/console/console.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/testing/files.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace sb {
namespace {

std::string utf8_of(unsigned char byte) {
  char out[3];
  return std::string(out, static_cast<std::size_t>(cp1252_to_utf8(byte, out)));
}

// Each test starts and ends on the console as the process found it.
struct Console : ::testing::Test {
  void SetUp() override { console_stub_reset(); }
  void TearDown() override { console_stub_reset(); }
};

std::string written(std::string_view text) {
  std::FILE* out = std::tmpfile();
  if (out == nullptr) return "<no temporary file>";
  console_stub_redirect(out);
  const int rc = console_write(text);
  console_stub_redirect(nullptr);
  std::rewind(out);
  std::string bytes;
  for (int c; (c = std::fgetc(out)) != EOF;) bytes.push_back(static_cast<char>(c));
  std::fclose(out);
  return rc == 0 ? bytes : "<write failed>";
}

TEST(Cp1252, ToUtf8) {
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

TEST_F(Console, WriteShowsCodePage1252Text) {
#if defined(_WIN32)
  // The console shows code page 1252 itself: the bytes go out as they are.
  EXPECT_EQ(written("caf\xE9\x80\n"), "caf\xE9\x80\n");
#else
  EXPECT_EQ(written("caf\xE9\x80\n"), "caf\xC3\xA9\xE2\x82\xAC\n");  // é, €
#endif
  EXPECT_EQ(written(""), "");
}

TEST_F(Console, FailedWriteIsReported) {
  std::FILE* out = sb::testing::open_unwritable_stream();
  ASSERT_NE(out, nullptr);
  console_stub_redirect(out);
  EXPECT_EQ(console_write("lost\n"), -1);
  console_stub_redirect(nullptr);
  std::fclose(out);
}

std::string g_sunk;
int sink_keeping(std::string_view text) {
  g_sunk.append(text);
  return 0;
}
int sink_failing(std::string_view) { return -1; }

TEST_F(Console, SinkTakesOutputInsteadOfTheStream) {
  g_sunk.clear();
  console_set_sink(sink_keeping);
  EXPECT_EQ(written("one\n"), "");  // nothing reached the stream
  console_set_sink(sink_failing);
  EXPECT_EQ(console_write("two\n"), -1);  // the sink's failure is the write's
  console_set_sink(nullptr);
  EXPECT_EQ(written("three\n"), "three\n");
  EXPECT_EQ(g_sunk, "one\n");
}

// Only a console gets a buffer; anything else is written as before. (On Windows the NUL device
// passes _isatty, yet is no console.)
TEST_F(Console, BufferOnlyForAConsole) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(console_buffer_output(file));
  std::fputs("kept\n", file);
  std::rewind(file);
  char line[16] = {};
  EXPECT_NE(std::fgets(line, sizeof line, file), nullptr);
  EXPECT_STREQ(line, "kept\n");
  std::fclose(file);
  EXPECT_FALSE(console_buffer_output(nullptr));
#if defined(_WIN32)
  std::FILE* nul = std::fopen("NUL", "w");
  ASSERT_NE(nul, nullptr);
  EXPECT_FALSE(console_buffer_output(nul));
  std::fclose(nul);
#else
  EXPECT_FALSE(console_buffer_output(stdout)) << "the C library buffers a terminal itself";
#endif
}

TEST_F(Console, StubCodePagesAreRememberedAndRefused) {
  console_stub_refuse_code_pages(true);
  console_stub_set_input_code_page(850);
  EXPECT_EQ(console_set_input_code_page(1252), -1);
  EXPECT_EQ(console_set_output_code_page(1252), -1);
  EXPECT_EQ(console_input_code_page(), 850u);
  console_stub_refuse_code_pages(false);
  EXPECT_EQ(console_set_input_code_page(1252), 0);
  EXPECT_EQ(console_input_code_page(), 1252u);
  EXPECT_EQ(console_set_input_code_page(437), 0);
  EXPECT_EQ(console_input_code_page(), 437u);
}

#if defined(_WIN32)

// The real console: code pages set through the task's calls are the console's own. A process
// without a console (a test runner's pipes) has none, and the calls say so. The terminal run of
// this program (SB_EXPECT_CONSOLE set) must have one.
TEST_F(Console, RealConsoleCodePages) {
  const UINT input = GetConsoleCP();
  const UINT output = GetConsoleOutputCP();
  if (std::getenv("SB_EXPECT_CONSOLE") != nullptr) {
    ASSERT_NE(input, 0u) << "started on a terminal, yet without a console";
  }
  if (input == 0) {
    EXPECT_EQ(console_input_code_page(), 0u);
    EXPECT_EQ(console_set_input_code_page(1252), -1);
    EXPECT_EQ(console_set_output_code_page(1252), -1);
    return;
  }
  EXPECT_EQ(console_input_code_page(), input);
  ASSERT_EQ(console_set_input_code_page(850), 0);
  EXPECT_EQ(GetConsoleCP(), 850u);
  EXPECT_EQ(console_input_code_page(), 850u);
  ASSERT_EQ(console_set_output_code_page(1252), 0);
  EXPECT_EQ(GetConsoleOutputCP(), 1252u);
  EXPECT_EQ(console_set_input_code_page(12345), -1) << "no such code page";
  EXPECT_EQ(console_input_code_page(), 850u);
  SetConsoleCP(input);
  SetConsoleOutputCP(output);
}

// A stream on the real console gets its buffer, and a flush of it reaches the console.
TEST_F(Console, BufferForTheRealConsole) {
  if (GetConsoleCP() == 0) {
    ASSERT_EQ(std::getenv("SB_EXPECT_CONSOLE"), nullptr)
        << "started on a terminal, yet without a console";
    GTEST_SKIP() << "no console (output to a pipe); the terminal run has one";
  }
  // Read access as well: a console's mode (how a console is told from NUL) needs it.
  std::FILE* console = std::fopen("CONOUT$", "r+");
  ASSERT_NE(console, nullptr);
  EXPECT_TRUE(console_buffer_output(console));
  EXPECT_GE(std::fputs("\r", console), 0);
  EXPECT_EQ(std::fflush(console), 0);
  EXPECT_EQ(std::ferror(console), 0);
  std::fclose(console);
}

TEST_F(Console, StubControlsTakeOverUntilReset) {
  const UINT real = GetConsoleCP();
  console_stub_set_input_code_page(437);
  EXPECT_EQ(console_input_code_page(), 437u);
  EXPECT_EQ(console_set_input_code_page(1252), 0);
  EXPECT_EQ(GetConsoleCP(), real) << "the stand-in leaves the real console alone";
  console_stub_reset();
  EXPECT_EQ(console_input_code_page(), real);
}

#endif

}  // namespace
}  // namespace sb
