// Debug log: dated lines on the console and in the log file, each output with its own level.
#pragma once

#include <cstdarg>

namespace sb {

// Longest debug-log text; longer texts are cut at this many characters.
inline constexpr int LOG_TEXT_MAX = 799;

// Reads "-d", "-l" and "-x" from the argument text and opens the log file under the application
// directory. 0, or -1 when the log file cannot be opened (file output is then off).
int open_log();

// Formats the catalogue text of `format_key` (a key the catalogue lacks is its own format) and
// writes it as a dated line to each output whose level admits `level` (1..9). 0 when written;
// -1 when not registered, no output admits the level, or the log-file write failed (file output
// then ends for good). Each file line is flushed as it is written, so a failed write shows at
// the line that failed and a person following the file sees every line at once.
int debug_log(const char* format_key, int level, ...);
int vdebug_log(const char* format_key, int level, std::va_list args);

// Closes the log file (stop).
void close_log();

}  // namespace sb
