// The console: code-page calls and the output stream of the debug log.
//
// On Windows the code-page calls are the real SetConsoleOutputCP, SetConsoleCP and GetConsoleCP
// and output goes to stdout as it is. Elsewhere a stand-in keeps the code pages in memory (both
// 1252 at start, settable by tests), and console output is transcoded from code page 1252 to
// UTF-8, so that a terminal here shows the catalogue's characters as a Windows console in code
// page 1252 would.
//
// A process without a console (a Windows program whose output goes to a pipe and that was not
// started from a console window, as under a test runner) has no code pages: the real calls fail
// there, so the set calls give -1 and console_input_code_page gives 0.
//
// Tests that drive the task's code-page logic need a console they control on every host. On
// Windows the first console_stub_set_input_code_page or console_stub_refuse_code_pages therefore
// puts the process on the stand-in's remembered code pages (output is still not transcoded);
// console_stub_reset goes back to the real console.
#pragma once

#include <cstdio>
#include <string_view>

namespace sb {

// 0 on success, -1 when the console refuses the code page.
int console_set_output_code_page(unsigned code_page);
int console_set_input_code_page(unsigned code_page);
// The input code page; 0 when it cannot be read.
unsigned console_input_code_page();

// Writes text to the console (stdout), transcoded as above. 0, or -1 on a write failure.
int console_write(std::string_view text);

// Takes console output instead of the stream while set: the bytes as the stream would get them
// (transcoded), 0 or -1 as a write gives. A host that draws its own lines on the same terminal
// (the simulation's live view) keeps the two apart with it. Null: the stream again.
using ConsoleSink = int (*)(std::string_view text);
void console_set_sink(ConsoleSink sink);

// Gives a stream on a Windows console a buffer of its own, so that each flush reaches the
// console as one write: the C runtime leaves a console stream unbuffered and then writes it a
// byte at a time, each byte a round trip to the console (under Wine's console on a terminal
// about 0.17 ms a byte, 12 ms for a line of the task). Callers flush what they write, as
// console_write does. True when the stream got the buffer; false for any other stream (a file,
// a pipe, the NUL device, a console stream opened for writing alone, whose mode cannot be read)
// and off Windows, where the C library buffers a terminal by lines itself. Call it before the
// first write to the stream.
bool console_buffer_output(std::FILE* stream);

// Stand-in controls for tests (on Windows the first two switch to the stand-in, see above).
// The input code page that console_input_code_page reports from now on.
void console_stub_set_input_code_page(unsigned code_page);
// Make console_set_*_code_page refuse (-1) while `refuse` holds.
void console_stub_refuse_code_pages(bool refuse);
// Send console output to `stream` instead of stdout (null restores stdout).
void console_stub_redirect(std::FILE* stream);
// Back to the start: both code pages 1252, no refusal, output to stdout; on Windows the real
// console again.
void console_stub_reset();

// Appends the UTF-8 form of one code page 1252 byte to `out` (at most 3 bytes); gives the number
// of bytes written. Bytes without a character in 1252 (0x81, 0x8D, 0x8F, 0x90, 0x9D) show as '?'.
int cp1252_to_utf8(unsigned char byte, char* out);

}  // namespace sb
