#include "runtime/status.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/memory/memory.h"
#include "runtime/catalogue.h"
#include "runtime/debug_log.h"
#include "runtime/tag_kind.h"
#include "runtime/task_context.h"

namespace sb {

void write_status_number(int status) {
  TaskContext& task = g_task;
  if (task.status_kind < 0) {
    const int kind = tag_kind(task.kernel.status_tag);
    task.status_kind = static_cast<int16_t>(kind >= 0 ? kind : -1);
  }

  // The kernel reads the slot of the tag's kind: each kind gets its own width, never a
  // narrower value in a wider slot or the reverse.
  unsigned char slot[8] = {};
  switch (task.status_kind) {
    case TAG_DIGITAL: {
      const uint16_t value = status != 0 ? 1 : 0;
      std::memcpy(slot, &value, sizeof value);
      break;
    }
    case TAG_ANALOG: {
      const auto value = static_cast<int16_t>(status);
      std::memcpy(slot, &value, sizeof value);
      break;
    }
    case TAG_LONG: {
      const auto value = static_cast<int32_t>(status);
      std::memcpy(slot, &value, sizeof value);
      break;
    }
    case TAG_REAL: {
      const auto value = static_cast<double>(status);
      std::memcpy(slot, &value, sizeof value);
      break;
    }
    default:
      return;  // message kind, mailbox or unknown: the status tag holds no number
  }
  MV_WRITE(task.task_id, &task.kernel.status_tag, 1, slot);
}

namespace {

// format_message with the arguments given here.
void format_into(char* out, std::size_t size, const char* key, const char* signature, ...) {
  std::va_list args;
  va_start(args, signature);
  format_message(out, size, key, lookup_text(key), signature, args);
  va_end(args);
}

// Steps 1 to 7 of a post; `repeats` above 1 appends the catalogue's "STATUS_REPEATS" text with
// that count (nothing when the catalogue has no such text).
void post_status_va(uint32_t repeats, const char* key, int status, const char* signature,
                    std::va_list args) {
  // 1-2. Only a registered task posts, and only with a buffer for its text.
  if (g_task.task_id < 0) return;
  auto* text = static_cast<char*>(mem_obtain(STATUS_TEXT_MAX + 1));
  if (text == nullptr) return;

  // 3. The catalogue text, formatted when it fits the arguments (else the key and the
  // arguments shown plainly); cut at STATUS_TEXT_MAX characters.
  format_message(text, STATUS_TEXT_MAX + 1, key, lookup_text(key), signature, args);
  const std::size_t used = std::strlen(text);
  if (repeats > 1 && used < STATUS_TEXT_MAX && catalogue_defines("STATUS_REPEATS")) {
    format_into(text + used, STATUS_TEXT_MAX + 1 - used, "STATUS_REPEATS",
                message_signature<uint32_t>(), pass_argument(repeats));
  }

  // 4-5. Text first, so that a task watching the status tag finds the matching text in place.
  unsigned char message_slot[MESSAGE_SLOT_SIZE];
  message_slot_put(message_slot, MessageValue{text, STATUS_TEXT_MAX + 1,
                                              static_cast<uint16_t>(std::strlen(text))});
  MV_WRITE(g_task.task_id, &g_task.kernel.message_tag, 1, message_slot);
  write_status_number(status);

  // 6-7.
  // The finished text as it stands: a catalogue key spelled "%s" must not become its format.
  debug_log_text(1, text);
  mem_release(text);
}

}  // namespace

void post_status_checked(const char* key, int status, const char* signature, ...) {
  std::va_list args;
  va_start(args, signature);
  post_status_va(0, key, status, signature, args);
  va_end(args);
}

void post_status_repeated_checked(uint32_t repeats, const char* key, int status,
                                  const char* signature, ...) {
  std::va_list args;
  va_start(args, signature);
  post_status_va(repeats, key, status, signature, args);
  va_end(args);
}

}  // namespace sb
