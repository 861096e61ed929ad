// The task side of the kernel service: when the process environment names a kernel socket in
// MVKERNEL, every MV_ operation (MV_GETENV aside: it reads this process's own environment) is
// carried to the service in that socket instead of the in-process stand-in. The choice is made
// once, at the first MV_ call; the in-process path pays one predictable load and branch for it.
//
// Each thread calls over a connection of its own, made at its first call, so that one thread's
// blocked MV_CHG_WAIT holds no other thread; the threads of a process share its tasks. Threads
// that serve the kernel in this process mark themselves with service_link_bypass so that their
// MV_ calls stay in-process.
//
// A lost service (the socket closed or failed, or no service at the start) makes every later call
// fail with -1 and MV_GET_ERRNO MV_E_SERVICE, for every task id; the task's next stop test
// (MV_TEST_TERM) then ends the process with exit code 1 through process_exit, as the platform
// ends its tasks when the kernel goes. One line on stderr tells why.
//
// No call waits for ever on a service that does not answer: the connect waits at most
// SERVICE_CONNECT_LIMIT_MS for a listener that does not take it, and every call but the change
// wait (MV_CHG_WAIT blocks in the kernel by its nature) waits at most SERVICE_REPLY_LIMIT_MS for
// its reply (and for its frame to be taken). Past either, the link is lost ("cannot reach the
// kernel service at ...: no reply within ... ms"), as for a service that went away.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/mvkernel/mvkernel.h"
#include "platform/mvkernel/service_wire.h"

namespace sb {

inline constexpr char KERNEL_SOCKET_VARIABLE[] = "MVKERNEL";
inline constexpr int SERVICE_CONNECT_LIMIT_MS = 5000;
inline constexpr int SERVICE_REPLY_LIMIT_MS = 10000;

enum LinkMode : int { LINK_UNDECIDED = 0, LINK_LOCAL = 1, LINK_SERVED = 2 };
extern std::atomic<int> g_link_mode;

// The slow half of kernel_served: decides the mode on first use, and keeps the bypassing
// threads in-process.
bool link_served_slow();

// True when this call is to go to the service.
inline bool kernel_served() {
  if (g_link_mode.load(std::memory_order_relaxed) == LINK_LOCAL) [[likely]]
    return false;
  return link_served_slow();
}

// Connects this process to the service at `path` now, in place of the environment's choice.
// 0, or -1 with the reason in *error (the link then counts as lost). A link opened so says
// nothing on stderr: its program reports failures itself.
int service_link_open(const std::string& path, std::string* error);
// Closes the connection; MV_ calls are in-process again (and MVKERNEL is not read again).
void service_link_close();
// True when the connection is gone (or never came up).
bool service_link_lost();
// Sets the two time limits for connections made from now on (tests; 0: wait for ever).
void service_link_set_time_limits(int connect_ms, int reply_ms);
// Marks the calling thread as one that serves the kernel: its MV_ calls stay in-process.
void service_link_bypass(bool bypass);

// One call over the link: sends `frame` (built with frame_start and the payload; the header is
// written here) and gives the reply's payload. 0; 1 when the service refused the frame (error
// frame: *refusal its code); -1 when the service is lost.
int service_call(uint16_t operation, int16_t task, WireBuffer& frame, WireBuffer* reply,
                 uint16_t* refusal = nullptr);

// The MV_ operations over the link (same contracts as mvkernel.h).
int16_t service_register(const char* task_name, const char* title, const char* mvname,
                         const char* mvdomain, const char* mvuser);
int service_get_task_info(int16_t task, KernelBlock* block);
int service_test_term(int16_t task);
int service_task_call(uint16_t operation, int16_t task);  // MV_EXIT, MV_GET_ERRNO, MV_WAKE_CODE
int service_change(uint16_t operation, int16_t task, const TagRef* tags, uint16_t count,
                   int32_t* position, TaskValue* value);
int service_read(int16_t task, const TagRef* tags, uint16_t count, void* values);
int service_write(uint16_t operation, int16_t task, const TagRef* tags, uint16_t count,
                  const void* values);
int service_flags(uint16_t operation, int16_t task, const TagRef* tags, uint16_t count);
int service_tag_type(const TagRef* tags, uint16_t count, int16_t* kinds, uint16_t* offsets);
int service_count_mbx(int16_t task, TagRef mailbox, uint32_t* count);
int service_query_mbx(int16_t task, TagRef mailbox, MailboxEnvelope* records, uint32_t first,
                      uint32_t count, uint32_t* number);
int service_read_mbx(int16_t task, int16_t owner, TagRef mailbox, MailboxEnvelope* record,
                     uint32_t position);
int service_write_mbx(int16_t task, int16_t owner, TagRef destination,
                      const MailboxEnvelope* record);

}  // namespace sb
