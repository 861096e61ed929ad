// Status messages: the catalogue text of a key into the task's message tag, then a number into
// its status tag, and the text into the debug log at level 1.
//
// The catalogue text is outside input: each call passes the signature of its arguments
// alongside them (task/message_format.h), and a text that does not fit them is never used as a
// format; the message then shows the key and the arguments plainly.
#pragma once

#include <cstdint>

#include "runtime/message_format.h"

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

// Formats the catalogue text of `key` with the arguments, checked against `signature`, writes
// it to the message tag and then `status` to the status tag (write_status_number), and logs the
// finished text at level 1. Does nothing while the task is not registered or when no buffer can
// be had; failed writes are ignored.
void post_status_checked(const char* key, int status, const char* signature, ...);

// The callers' form: the signature is made from the argument types.
template <typename... Args>
void post_status(const char* key, int status, Args... args) {
  post_status_checked(key, status, message_signature<Args...>(), pass_argument(args)...);
}

// The same post for a status that came `repeats` times since it was last posted (pacing,
// status_pacing.h): above 1, the catalogue's "STATUS_REPEATS" text is appended with the count
// (when the catalogue has it; the text alone otherwise).
void post_status_repeated_checked(uint32_t repeats, const char* key, int status,
                                  const char* signature, ...);

template <typename... Args>
void post_status_repeated(uint32_t repeats, const char* key, int status, Args... args) {
  post_status_repeated_checked(repeats, key, status, message_signature<Args...>(),
                               pass_argument(args)...);
}

// Writes the number alone to the status tag, in the slot of the status tag's kind
// (g_task.status_kind): digital 0 or 1, analog 16 bits, long 32 bits, real a double. A status
// tag of message kind (or a mailbox) gets no number; its kind unknown, the kind is asked once
// more and nothing is written when the kernel cannot tell it. A failed write is ignored.
void write_status_number(int status);

}  // namespace sb
