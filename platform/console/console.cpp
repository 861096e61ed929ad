/*
 * Writes text to a stream or a sink and gets or sets the console's code pages, with the state for
 * both kept in the one process-wide g_console. On Windows text goes out as it is, and the
 * code-page calls reach the real console until a stub control sets stand_in. Elsewhere
 * console_write first turns the bytes from code page 1252 into UTF-8, and the code pages are only
 * remembered. Both forms of console_write end in write_all, which prefers a sink to the stream.
 */
#include "platform/console/console.h"

#include <atomic>
#include <string>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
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

// Each field is atomic by itself, but a change of several, as in console_stub_reset, is not one
// step to other threads.
struct ConsoleStub {
  std::atomic<unsigned> output_code_page{1252};
  std::atomic<unsigned> input_code_page{1252};
  std::atomic<bool> refuse{false};
  std::atomic<std::FILE*> stream{nullptr};
  std::atomic<ConsoleSink> sink{nullptr};
  // Windows only: the code-page calls act on the remembered pages, not on the real console.
  std::atomic<bool> stand_in{false};
};
ConsoleStub g_console;

int stand_in_set_output(unsigned cp) {
  if (g_console.refuse) return -1;
  g_console.output_code_page = cp;
  return 0;
}

// A refusal leaves the remembered page alone: with 850 set, a refused change to 1252 still reads
// back as 850.
int stand_in_set_input(unsigned cp) {
  if (g_console.refuse) return -1;
  g_console.input_code_page = cp;
  return 0;
}

std::FILE* output_stream() {
  std::FILE* out = g_console.stream.load();
  return out != nullptr ? out : stdout;
}

// The error flag as well: Windows' C runtime can count a failed write as written.
int write_all(std::FILE* out, const char* bytes, std::size_t size) {
  // Loaded once, so the pointer tested is the one called even if another thread clears the sink in
  // between.
  if (const ConsoleSink sink = g_console.sink.load(); sink != nullptr) {
    return sink(std::string_view(bytes, size));
  }
  const bool written = std::fwrite(bytes, 1, size, out) == size;
  // Flushing here makes a failure that buffering would hide show up in this call's result.
  const bool flushed = std::fflush(out) == 0;
  return written && flushed && std::ferror(out) == 0 ? 0 : -1;
}

}  // namespace

int cp1252_to_utf8(unsigned char byte, char* out) {
  unsigned code = byte;
  if (byte >= 0x80 && byte <= 0x9F) code = kCp1252High[byte - 0x80];
  // Catches the table's gaps, so 0x81 gives '?'; a zero byte in the text ends up here too.
  if (code == 0) code = '?';
  if (code < 0x80) {
    out[0] = static_cast<char>(code);
    return 1;
  }
  // Two bytes carry 11 bits: 0xE9 becomes 0xC3 0xA9.
  if (code < 0x800) {
    out[0] = static_cast<char>(0xC0 | code >> 6);
    out[1] = static_cast<char>(0x80 | (code & 0x3F));
    return 2;
  }
  // Three bytes suffice, as the table's largest code is 0x2122; 0x20AC becomes 0xE2 0x82 0xAC.
  out[0] = static_cast<char>(0xE0 | code >> 12);
  out[1] = static_cast<char>(0x80 | (code >> 6 & 0x3F));
  out[2] = static_cast<char>(0x80 | (code & 0x3F));
  return 3;
}

#if defined(_WIN32)

int console_set_output_code_page(unsigned cp) {
  if (g_console.stand_in) return stand_in_set_output(cp);
  return SetConsoleOutputCP(cp) ? 0 : -1;
}

int console_set_input_code_page(unsigned cp) {
  if (g_console.stand_in) return stand_in_set_input(cp);
  return SetConsoleCP(cp) ? 0 : -1;
}

unsigned console_input_code_page() {
  if (g_console.stand_in) return g_console.input_code_page;
  return GetConsoleCP();
}

bool console_buffer_output(std::FILE* stream) {
  if (stream == nullptr || _isatty(_fileno(stream)) == 0) return false;
  // _isatty holds for the NUL device too; only a console has a console mode.
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return false;
  // Larger than the live view's whole block, so that a redraw is one write.
  return std::setvbuf(stream, nullptr, _IOFBF, 64 * 1024) == 0;
}

// The console itself shows the bytes in its output code page.
int console_write(std::string_view text) { return write_all(output_stream(), text.data(), text.size()); }

#else

int console_set_output_code_page(unsigned cp) { return stand_in_set_output(cp); }
int console_set_input_code_page(unsigned cp) { return stand_in_set_input(cp); }
unsigned console_input_code_page() { return g_console.input_code_page; }

bool console_buffer_output(std::FILE*) { return false; }

int console_write(std::string_view text) {
  std::string utf8;
  utf8.reserve(text.size() + text.size() / 4);
  for (unsigned char byte : text) {
    char encoded[3];
    utf8.append(encoded, static_cast<std::size_t>(cp1252_to_utf8(byte, encoded)));
  }
  return write_all(output_stream(), utf8.data(), utf8.size());
}

#endif

// Stores the page directly, so it takes effect even while refusal is on.
void console_stub_set_input_code_page(unsigned cp) {
  g_console.stand_in = true;
  g_console.input_code_page = cp;
}

void console_stub_refuse_code_pages(bool refuse) {
  g_console.stand_in = true;
  g_console.refuse = refuse;
}

// The stream stays the caller's: restore null before closing it, or later writes would use a
// closed stream.
void console_stub_redirect(std::FILE* stream) { g_console.stream = stream; }

void console_set_sink(ConsoleSink sink) { g_console.sink = sink; }

// Drops the sink too, so a host that still wants one must set it again.
void console_stub_reset() {
  g_console.output_code_page = 1252;
  g_console.input_code_page = 1252;
  g_console.refuse = false;
  g_console.stream = nullptr;
  g_console.sink = nullptr;
  g_console.stand_in = false;
}

}  // namespace sb
