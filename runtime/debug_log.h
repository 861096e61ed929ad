// Debug log: dated lines on the console and in the log file, each output with its own level.
//
// Formats come from the catalogue (outside input): each call passes the signature of its
// arguments alongside them (task/message_format.h), and a format that does not fit them is
// never used as one; the line then shows the key and the arguments plainly.
#pragma once

#include <cstdint>

#include "runtime/message_format.h"

namespace sb {

// Longest debug-log text; longer texts are cut at this many characters.
inline constexpr int LOG_TEXT_MAX = 799;

// Reads "-d", "-l", "-x" and "+LOG=" from the argument text and opens the log file under the
// application directory (an empty application directory is the working directory). 0, or -1
// when the log file cannot be opened (file output is then off).
//
// The log file rotates by size: "+LOG=SIZE[,FILES]" anywhere in the argument text (first
// occurrence; SIZE in bytes, or with K or M for KiB and MiB, at least 1K; FILES 1..99, the log
// file and its older ones together; "+LOG=0": no rotation). Default 10M and 5 files. A line
// that would take the file past SIZE first moves TAGRELAY.log to TAGRELAY.log.1, .1 to .2 and
// so on, the oldest beyond FILES dropped, and starts an empty TAGRELAY.log; with FILES 1 the
// file starts afresh. An option that cannot be read is said in the log, and the defaults hold.
// A rotation that fails (a name that cannot be moved or removed) is logged once at level 1 and
// the file grows on; it is tried again each time the file has grown by another eighth of SIZE,
// and one line says when it works again.
int open_log();

struct LogRotation {
  uint64_t size;  // bytes; 0: the log file does not rotate
  int files;      // the log file and its older ones, 1..99
};
inline constexpr LogRotation LOG_ROTATION_DEFAULT = {10u << 20, 5};
inline constexpr uint64_t LOG_ROTATION_SIZE_MIN = 1024;
inline constexpr int LOG_ROTATION_FILES_MAX = 99;
// The rotation that the argument text asks for: 0, or -1 when its "+LOG=" cannot be read (then
// *rotation the default).
int parse_log_rotation(const char* arguments, LogRotation* rotation);
// The rotation of the open log file (tests).
LogRotation log_rotation();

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
