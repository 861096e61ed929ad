#include "task/status.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/memory/memory.h"
#include "task/catalogue.h"
#include "task/debug_log.h"
#include "task/task_context.h"

namespace sb {

void write_status_number(int status) {
  // The number travels as a 16-bit value; the slot is zero-filled to the widest kind so that a
  // status tag of another kind never reads past it.
  unsigned char slot[8] = {};
  const auto value = static_cast<int16_t>(status);
  std::memcpy(slot, &value, sizeof value);
  MV_WRITE(g_task.task_id, &g_task.kernel.status_tag, 1, slot);
}

void post_status(const char* key, int status, ...) {
  // 1-2. Only a registered task posts, and only with a buffer for its text.
  if (g_task.task_id < 0) return;
  auto* text = static_cast<char*>(mem_obtain(STATUS_TEXT_MAX + 1));
  if (text == nullptr) return;

  // 3. The catalogue text, formatted; vsnprintf cuts at STATUS_TEXT_MAX characters.
  std::va_list args;
  va_start(args, status);
  std::vsnprintf(text, STATUS_TEXT_MAX + 1, lookup_text(key), args);
  va_end(args);

  // 4-5. Text first, so that a task watching the status tag finds the matching text in place.
  unsigned char message_slot[MESSAGE_SLOT_SIZE];
  message_slot_put(message_slot, MessageValue{text, STATUS_TEXT_MAX + 1,
                                              static_cast<uint16_t>(std::strlen(text))});
  MV_WRITE(g_task.task_id, &g_task.kernel.message_tag, 1, message_slot);
  write_status_number(status);

  // 6-7.
  debug_log("%s", 1, text);
  mem_release(text);
}

}  // namespace sb
