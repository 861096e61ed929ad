// The catalogue keys that the task posts (post_status) and logs (debug_log), each with the
// signature of the arguments its calls pass (letters of task/message_format.h).
//
// Safety does not rest on this list: every call carries its own signature, made by the
// compiler. The list says what a catalogue must hold for the task to speak plainly; the demo
// catalogue's test checks every key has a fitting text, a test checks that every key written
// at a call site is listed with as many arguments as the call passes, and the catalogue fuzz
// target posts and logs every key with arguments of these signatures. A new key, or new arguments for a key, go here as well.
#pragma once

#include <span>

namespace sb {

struct MessageKey {
  const char* key;
  const char* signature;
  bool logged_only;  // a debug-log format (never posted)
};

std::span<const MessageKey> task_message_keys();

}  // namespace sb
