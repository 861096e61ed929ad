#include "runtime/message_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace sb {
namespace {

std::string format_into(std::size_t size, const char* key, const char* text,
                        const char* signature, ...) {
  std::string out(size, '\x42');
  std::va_list args;
  va_start(args, signature);
  format_message(out.data(), size, key, text, signature, args);
  va_end(args);
  EXPECT_NE(std::memchr(out.data(), '\0', size), nullptr) << "always terminated";
  return std::string(out.c_str());
}

// The text as a call with these arguments shows it, in a buffer of `size` bytes.
template <typename... Args>
std::string shown(std::size_t size, const char* key, const char* text, Args... args) {
  return format_into(size, key, text, message_signature<Args...>(), pass_argument(args)...);
}

enum class Code : uint8_t { ONE = 1 };

TEST(MessageFormat, SignatureComesFromTheArgumentTypes) {
  EXPECT_STREQ((message_signature<>()), "");
  EXPECT_STREQ((message_signature<int, unsigned, short, unsigned char, bool, char>()), "duddd" "d");
  // size_t is 32 bits wide on 32-bit targets.
  EXPECT_EQ(std::string(message_signature<int64_t, uint64_t, long long, std::size_t>()),
            std::string("DUD") + (sizeof(std::size_t) == 8 ? "U" : "u"));
  EXPECT_STREQ((message_signature<float, double>()), "ff");
  EXPECT_STREQ((message_signature<char*, const char*, const void*, int*>()), "sspp");
  EXPECT_STREQ((message_signature<Code>()), "d");  // an enum travels as its underlying type
  char name[8] = "ST1";
  EXPECT_EQ(shown(64, "K", "%s", name), "ST1");  // an array is its text
}

// The letter of a signed and of an unsigned integer of `width` bytes.
std::string sint(std::size_t width) { return width == 8 ? "D" : "d"; }
std::string uint(std::size_t width) { return width == 8 ? "U" : "u"; }

TEST(MessageFormat, ConversionsFitTheSignatureOrNot) {
  // The widths of long, size_t, intmax_t and ptrdiff_t are the target's (long and size_t are
  // 32 bits on 32-bit targets, long also on 64-bit Windows).
  const std::string wide = sint(sizeof(long)) + "D" + uint(sizeof(std::size_t)) +
                           sint(sizeof(intmax_t)) + sint(sizeof(std::ptrdiff_t));
  const std::string narrow_long = sizeof(long) == 8 ? "d" : "D";
  const struct {
    const char* text;
    std::string signature;
    bool fits;
  } cases[] = {
      {"plain", "", true},
      {"100%% sure", "", true},
      {"%s failed, error %d", "sd", true},
      {"%s failed", "sd", true},            // fewer conversions than arguments: the rest ignored
      {"code %d", "", false},               // more conversions than arguments
      {"%d %s", "sd", false},               // order matters
      {"%s", "d", false},                   // a number read as a text would crash
      {"%d", "s", false},
      {"%u %x %X %o %i %c", "udduud", true},
      {"%hd %hhu", "dd", true},
      {"%ld %lld %zu %jd %td", wide, true},
      {"%ld", narrow_long, false},          // width differs: reads 8 bytes of a 4-byte argument
      {"%d", "D", false},
      {"%5.2f %e %G %a %lf", "fffff", true},
      {"%Lf", "f", false},                  // long double
      {"%f", "d", false},
      {"%p", "p", true},
      {"%p", "s", false},
      {"%n", "d", false},                   // never: writes memory
      {"%hn", "d", false},
      {"%*d", "dd", false},                 // a width taken from the arguments
      {"%.*s", "ds", false},
      {"%1$s", "s", false},                 // positional
      {"%-+ #05d|%10s|%.3s", "dss", true},
      {"%999d", "d", true},
      {"%1000d", "d", false},               // widths of four digits and more
      {"%.1000s", "s", false},
      {"%ls", "s", false},                  // wide texts
      {"%lc", "d", false},
      {"%q", "d", false},
      {"50%", "", false},                   // a "%" at the end
      {"%5%", "", false},
      {"%s %s %s %s %s %s %s %s", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_fits(c.text, c.signature.c_str()), c.fits) << c.text << " / " << c.signature;
  }
  EXPECT_FALSE(format_fits(nullptr, ""));
}

TEST(MessageFormat, FittingTextIsTheFormat) {
  EXPECT_EQ(shown(160, "IMX_SEND", "Station %s: request not sent, result %d", "ST1", -3),
            "Station ST1: request not sent, result -3");
  EXPECT_EQ(shown(160, "K", "%zu of %lld, %.1f, 100%%", std::size_t{7}, int64_t{-8}, 2.25),
            "7 of -8, 2.2, 100%");
  EXPECT_EQ(shown(160, "K", "[%s]", static_cast<const char*>(nullptr)), "[]");
  EXPECT_EQ(shown(160, "MV_CHG_WAIT", "MV_CHG_WAIT", 5), "MV_CHG_WAIT");  // key without text
}

TEST(MessageFormat, TextThatDoesNotFitShowsTheKeyAndTheArgumentsPlainly) {
  const struct {
    std::string got;
    const char* want;
  } cases[] = {
      {shown(160, "RUN", "running %s %s %s %s %s %s %s %s"), "RUN"},
      {shown(160, "IMX_SEND", "Station %n", "ST1", -3), "IMX_SEND ST1 -3"},
      {shown(160, "K", "%s", 3u, int64_t{-4}, uint64_t{5}, 0.5, "t"), "K 3 -4 5 0.5 t"},
      {shown(160, "K", "%d", "a", static_cast<const char*>(nullptr)), "K a "},
      {shown(160, "%s", "%s %s %s", "text"), "%s text"},  // the key is never a format either
      {shown(8, "LONGKEY", "%s %s", "argument"), "LONGKEY"},  // cut at the buffer
      {shown(12, "K", "%s %s", "argument"), "K argument"},
      {shown(10, "K", "%s %s", "argument"), "K argumen"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  EXPECT_EQ(shown(160, "P", "%s", static_cast<const void*>(nullptr)).rfind("P ", 0), 0u);
}

TEST(MessageFormat, CutAtTheBufferAndAlwaysTerminated) {
  const std::string long_text(300, 'y');
  EXPECT_EQ(shown(160, "K", "%s", long_text.c_str()), std::string(159, 'y'));
  EXPECT_EQ(shown(1, "K", "%s", "x"), "");
  EXPECT_EQ(shown(1, "K", "%n", "x"), "");
}

}  // namespace
}  // namespace sb
