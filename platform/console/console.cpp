#include "platform/console/console.h"

#include <atomic>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace sb {
namespace {

// Unicode code points of 1252's bytes 0x80..0x9F; 0 where 1252 has no character.
constexpr unsigned short kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 88..8F
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 98..9F
};

struct ConsoleStub {
  std::atomic<unsigned> output_code_page{1252};
  std::atomic<unsigned> input_code_page{1252};
  std::atomic<bool> refuse{false};
  std::atomic<std::FILE*> stream{nullptr};
};
ConsoleStub g_console;

}  // namespace

int cp1252_to_utf8(unsigned char byte, char* out) {
  unsigned code = byte;
  if (byte >= 0x80 && byte <= 0x9F) code = kCp1252High[byte - 0x80];
  if (code == 0) code = '?';
  if (code < 0x80) {
    out[0] = static_cast<char>(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = static_cast<char>(0xC0 | code >> 6);
    out[1] = static_cast<char>(0x80 | (code & 0x3F));
    return 2;
  }
  out[0] = static_cast<char>(0xE0 | code >> 12);
  out[1] = static_cast<char>(0x80 | (code >> 6 & 0x3F));
  out[2] = static_cast<char>(0x80 | (code & 0x3F));
  return 3;
}

#if defined(_WIN32)

int console_set_output_code_page(unsigned cp) { return SetConsoleOutputCP(cp) ? 0 : -1; }
int console_set_input_code_page(unsigned cp) { return SetConsoleCP(cp) ? 0 : -1; }
unsigned console_input_code_page() { return GetConsoleCP(); }

int console_write(std::string_view text) {
  std::FILE* out = g_console.stream.load();
  if (out == nullptr) out = stdout;
  const bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  std::fflush(out);
  return ok ? 0 : -1;
}

#else

int console_set_output_code_page(unsigned cp) {
  if (g_console.refuse) return -1;
  g_console.output_code_page = cp;
  return 0;
}

int console_set_input_code_page(unsigned cp) {
  if (g_console.refuse) return -1;
  g_console.input_code_page = cp;
  return 0;
}

unsigned console_input_code_page() { return g_console.input_code_page; }

int console_write(std::string_view text) {
  std::FILE* out = g_console.stream.load();
  if (out == nullptr) out = stdout;
  std::string utf8;
  utf8.reserve(text.size() + text.size() / 4);
  for (unsigned char byte : text) {
    char encoded[3];
    utf8.append(encoded, static_cast<std::size_t>(cp1252_to_utf8(byte, encoded)));
  }
  const bool ok = std::fwrite(utf8.data(), 1, utf8.size(), out) == utf8.size();
  std::fflush(out);
  return ok ? 0 : -1;
}

#endif

void console_stub_set_input_code_page(unsigned cp) { g_console.input_code_page = cp; }
void console_stub_refuse_code_pages(bool refuse) { g_console.refuse = refuse; }
void console_stub_redirect(std::FILE* stream) { g_console.stream = stream; }

}  // namespace sb
