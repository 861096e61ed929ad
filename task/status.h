// Status messages: the catalogue text of a key into the task's message tag, then a number into
// its status tag, and the text into the debug log at level 1.
#pragma once

namespace sb {

// Status numbers of the status tag.
enum TaskStatus : int {
  STATUS_STOPPED = 0,  // stopped, normally or after a fatal error
  STATUS_RUNNING = 1,
  STATUS_FAILED = 2,   // a failure while running; the message tag says which
  STATUS_STARTING = 3,
};

// Longest status text; longer texts are cut at this many characters.
inline constexpr int STATUS_TEXT_MAX = 159;

// Formats the catalogue text of `key` (printf-style) with the arguments, writes it to the
// message tag and then `status` to the status tag, and logs it at level 1. Does nothing while
// the task is not registered or when no buffer can be had; failed writes are ignored.
void post_status(const char* key, int status, ...);

// Writes the number alone to the status tag as a 16-bit value (the fatal stop's reset to 0).
// A failed write is ignored.
void write_status_number(int status);

}  // namespace sb
