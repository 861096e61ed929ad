// Debug log: dated lines on the console and in the log file, each output with its own level.
//
// Formats come from the catalogue (outside input): each call passes the signature of its
// arguments alongside them (task/message_format.h), and a format that does not fit them is
// never used as one; the line then shows the key and the arguments plainly.
#pragma once

#include "runtime/message_format.h"

namespace sb {

// Longest debug-log text; longer texts are cut at this many characters.
inline constexpr int LOG_TEXT_MAX = 799;

// Reads "-d", "-l" and "-x" from the argument text and opens the log file under the application
// directory (an empty application directory is the working directory). 0, or -1 when the log
// file cannot be opened (file output is then off).
int open_log();

// Formats the catalogue text of `format_key` (a key the catalogue lacks is its own format) with
// the arguments, checked against `signature`, and writes it as a dated line to each output
// whose level admits `level` (1..9). 0 when written; -1 when not registered, no output admits
// the level, or the log-file write failed (file output then ends for good). Each file line is
// flushed as it is written, so a failed write shows at the line that failed and a person
// following the file sees every line at once.
int debug_log_checked(const char* format_key, int level, const char* signature, ...);

// The callers' form: the signature is made from the argument types.
template <typename... Args>
int debug_log(const char* format_key, int level, Args... args) {
  return debug_log_checked(format_key, level, message_signature<Args...>(),
                           pass_argument(args)...);
}

// Writes a text that is ready as it stands (no lookup, no format), with the rules of debug_log:
// a status post logs its text this way, so no catalogue key can stand in for it.
int debug_log_text(int level, const char* text);

// Closes the log file (stop).
void close_log();

}  // namespace sb
