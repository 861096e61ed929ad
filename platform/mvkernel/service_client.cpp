#include "platform/mvkernel/service_client.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/fs/environment.h"
#include "platform/fs/process_exit.h"
#include "platform/mvkernel/service_socket.h"

namespace sb {

// Stays undecided until link_served_slow, service_link_open or service_link_close stores a choice.
// The stores release and link_served_slow acquires, so a thread that reads LINK_SERVED also sees
// the link that was set up before it.
std::atomic<int> g_link_mode{LINK_UNDECIDED};

namespace {

// The link's one record: where the service is and whether it is gone. Each thread calls over a
// connection of its own (ThreadConnection), so that one thread's blocked wait holds no other.
struct ServiceLink {
  std::mutex mutex;  // guards path and quiet
  std::string path;
  bool quiet = false;  // opened by a program that reports failures itself
  std::atomic<bool> lost{false};
  std::atomic<unsigned> generation{0};  // every open and close: older threads' sockets are stale
  std::atomic<int> connect_ms{SERVICE_CONNECT_LIMIT_MS};
  std::atomic<int> reply_ms{SERVICE_REPLY_LIMIT_MS};
};
ServiceLink g_link;

// The destructor closes the socket when its thread ends. Request numbers run on across reconnects,
// since thread_connect replaces only the socket and the generation.
struct ThreadConnection {
  int socket = NO_SOCKET;
  unsigned generation = 0;
  uint32_t next_request = 1;
  ~ThreadConnection() { socket_close(socket); }
};
thread_local ThreadConnection t_connection;
// Set per thread, so one thread can be answered "not served" while the others still go to the
// service.
thread_local bool t_bypass = false;

// Marks the link lost for every thread, and says so once.
void lose(const std::string& why) {
  {
    std::lock_guard<std::mutex> lock(g_link.mutex);
    // Tested and set under one lock, so of several threads that fail together only the first
    // prints.
    if (!g_link.lost && !g_link.quiet) std::fprintf(stderr, "MVKERNEL: %s\n", why.c_str());
    g_link.lost = true;
  }
  // Only the calling thread's socket can be reached here; other threads keep theirs but stop at
  // the lost check in service_call.
  socket_close(t_connection.socket);
  t_connection.socket = NO_SOCKET;
}

std::string link_path() {
  std::lock_guard<std::mutex> lock(g_link.mutex);
  return g_link.path;
}

void lose_gone() {
  lose("the kernel service at '" + link_path() + "' went away");
}

// A send or receive that failed: the service went away, or did not answer in time.
void lose_after(int result) {
  if (result == SOCKET_TIMED_OUT) {
    lose("cannot reach the kernel service at '" + link_path() + "': no reply within " +
         std::to_string(g_link.reply_ms.load()) + " ms");
  } else {
    lose_gone();
  }
}

// Connects the calling thread to the link's service. 0, or -1 with the link lost.
int thread_connect(std::string* error) {
  std::string path;
  unsigned generation;
  {
    std::lock_guard<std::mutex> lock(g_link.mutex);
    path = g_link.path;
    generation = g_link.generation;
  }
  socket_close(t_connection.socket);
  const int connect_ms = g_link.connect_ms;
  t_connection.socket = socket_connect(path, error, connect_ms > 0 ? connect_ms : -1);
  t_connection.generation = generation;
  if (t_connection.socket == NO_SOCKET) {
    lose(*error);
    return -1;
  }
  socket_set_time_limit(t_connection.socket, g_link.reply_ms);
  return 0;
}

int link_open(const std::string& path, std::string* error, bool quiet) {
  {
    // The lost mark is cleared before the connect, so that a failed connect can set it for the new
    // link. The lock ends before thread_connect, which takes it itself.
    std::lock_guard<std::mutex> lock(g_link.mutex);
    g_link.path = path;
    g_link.quiet = quiet;
    g_link.lost = false;
    ++g_link.generation;
  }
  return thread_connect(error);
}

int32_t get_i32(WireReader& r) {
  return static_cast<int32_t>(wire_u32(r));
}

// The code of this thread's last failure when it was the link's own (a refused frame, a reply
// that does not fit: MV_E_ARGUMENT) rather than the kernel's; MV_GET_ERRNO gives it without
// asking the service. A failure the kernel reports clears it, as its code is then the last.
thread_local int t_local_code = MV_E_NONE;

// A reply's leading result, or -1 when the call did not get through (*r then has no bytes).
int call_result(uint16_t op, int16_t task, WireBuffer& frame, WireBuffer& reply, WireReader* r) {
  uint16_t refusal = 0;
  *r = wire_reader(nullptr, 0);
  const int got = service_call(op, task, frame, &reply, &refusal);
  if (got != 0) {
    // Below 0 the link itself failed; 1 is an OP_ERROR reply over a link that still works.
    t_local_code = got < 0 ? MV_E_SERVICE : MV_E_ARGUMENT;
    return -1;
  }
  *r = wire_reader(reply.data(), reply.size());
  const int32_t result = get_i32(*r);
  // A success leaves the local code standing, so MV_GET_ERRNO goes on giving the last failure. The
  // result of OP_GET_ERRNO is itself a code, so -1 there is no new kernel failure.
  if (result == -1 && op != OP_GET_ERRNO) t_local_code = MV_E_NONE;
  return result;
}

// Cuts the text at size - 1 so that a NUL fits, and zeroes the rest so that no earlier bytes stay:
// ten characters into a field of 8 leave seven and a NUL. A size of 0 would wrap, so the field
// needs at least one byte.
void copy_field(char* field, std::size_t size, const std::string& text) {
  const std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, size - n);
}

// Reads a message value of the wire into the caller's slot: at most its capacity, a NUL when a
// byte is left, the length set; the text pointer and capacity stay the caller's.
void read_message_slot(WireReader& r, unsigned char* slot) {
  MessageValue value = message_slot_get(slot);
  // The whole text is taken from the reader even when less of it is copied, so that the reader
  // stands at the next value. With capacity 4, a text of 6 bytes gives 4 bytes, no NUL and length
  // 4; a text of 2 gives 2 bytes, a NUL and length 2.
  const uint16_t length = wire_u16(r);
  const unsigned char* bytes = wire_bytes(r, length);
  const std::size_t copied =
      bytes && value.text ? std::min<std::size_t>(length, value.capacity) : 0;
  if (copied > 0) std::memcpy(value.text, bytes, copied);
  if (value.text && copied < value.capacity) value.text[copied] = '\0';
  value.length = static_cast<uint16_t>(copied);
  message_slot_put(slot, value);
}

void put_refs(WireBuffer& b, const TagRef* tags, uint16_t count) {
  if (tags == nullptr) return;
  for (uint16_t i = 0; i < count; ++i) wire_put_ref(b, tags[i]);
}

// Takes the launcher's variables that this process lacks from the serving process, as the
// platform's launcher would have given them to a task it started.
void adopt_launcher_environment() {
  WireBuffer b, reply;
  frame_start(b);
  if (service_call(OP_HOST_ENVIRONMENT, -1, b, &reply) != 0) return;
  WireReader r = wire_reader(reply.data(), reply.size());
  if (get_i32(r) != 0) return;
  const uint16_t n = wire_u16(r);
  for (uint16_t i = 0; i < n && !r.bad; ++i) {
    const std::string name = wire_text(r);
    const std::string value = wire_text(r);
    bool launcher = false;
    // A name outside LAUNCHER_VARIABLES is dropped, and so is a pair cut short by the end of the
    // reply.
    for (const char* known : LAUNCHER_VARIABLES) launcher = launcher || name == known;
    if (!r.bad && launcher) env_set_default(name.c_str(), value.c_str());
  }
  // Looks at the environment rather than the reply, so a TZ that the process already had is
  // applied too.
  if (std::getenv("TZ") != nullptr) env_apply_time_zone();
}

}  // namespace

bool link_served_slow() {
  int mode = g_link_mode.load(std::memory_order_acquire);
  if (mode == LINK_UNDECIDED) {
    static std::mutex deciding;
    bool connected = false;
    {
      std::lock_guard<std::mutex> lock(deciding);
      // Read again under the lock, as another thread may have decided while this one waited. The
      // mutex already orders the two, so a relaxed load is enough.
      mode = g_link_mode.load(std::memory_order_relaxed);
      if (mode == LINK_UNDECIDED) {
        const char* path = std::getenv(KERNEL_SOCKET_VARIABLE);
        if (path != nullptr && path[0] != '\0') {
          std::string error;
          connected = link_open(path, &error, false) == 0;
          // Chosen even when the connect failed: the link is then lost and the calls fail, instead
          // of quietly running on a local kernel.
          mode = LINK_SERVED;
        } else {
          mode = LINK_LOCAL;
        }
        g_link_mode.store(mode, std::memory_order_release);
      }
    }
    // Done by the one thread that connected, after the mutex is released, as it makes a service
    // call of its own. Other threads may make calls before the variables are set.
    if (connected) adopt_launcher_environment();
  }
  return mode == LINK_SERVED && !t_bypass;
}

// Opens quietly and adopts no launcher variables, unlike the route through the environment. The
// mode becomes served even when the connect fails, so the caller must look at the result.
int service_link_open(const std::string& path, std::string* error) {
  const int result = link_open(path, error, true);
  g_link_mode.store(LINK_SERVED, std::memory_order_release);
  return result;
}

// Closes the calling thread's socket only. The raised generation makes every other thread replace
// its own socket if it calls again after a later open. Clearing the lost mark makes
// service_link_lost false after a close, even if the link had failed before.
void service_link_close() {
  {
    std::lock_guard<std::mutex> lock(g_link.mutex);
    g_link.lost = false;
    ++g_link.generation;
  }
  socket_close(t_connection.socket);
  t_connection.socket = NO_SOCKET;
  g_link_mode.store(LINK_LOCAL, std::memory_order_release);
}

bool service_link_lost() {
  return g_link.lost;
}

void service_link_set_time_limits(int connect_ms, int reply_ms) {
  g_link.connect_ms = connect_ms;
  g_link.reply_ms = reply_ms;
}

void service_link_bypass(bool bypass) {
  t_bypass = bypass;
}

int service_call(uint16_t operation, int16_t task, WireBuffer& frame, WireBuffer* reply,
                 uint16_t* refusal) {
  if (g_link.lost) return -1;
  ThreadConnection& c = t_connection;
  if (c.socket == NO_SOCKET || c.generation != g_link.generation) {
    std::string error;
    if (thread_connect(&error) != 0) return -1;
  }
  // Request 0 is the service's refusal of a connection: never one of ours.
  if (c.next_request == 0) c.next_request = 1;
  const uint32_t request = c.next_request++;
  frame_finish(frame, request, operation, task);
  if (const int sent = socket_send_all(c.socket, frame.data(), frame.size()); sent != 0) {
    lose_after(sent);
    return -1;
  }
  // Only the change wait may take as long as the kernel keeps it: its reply is waited out.
  const bool patient = operation == OP_CHG_WAIT;
  unsigned char header_bytes[FRAME_HEADER_SIZE];
  if (const int got = socket_recv_all(c.socket, header_bytes, sizeof header_bytes, patient);
      got != 0) {
    lose_after(got);
    return -1;
  }
  const FrameHeader header = frame_header_get(header_bytes);
  if (header.request == 0 && header.operation == OP_ERROR) {
    // Refused before any request: the service has no room for another connection.
    lose("the kernel service at '" + link_path() + "' refused the connection: too many open");
    return -1;
  }
  const bool answers = header.operation == (operation | REPLY_BIT) || header.operation == OP_ERROR;
  if (header.request != request || !answers || header.length > FRAME_PAYLOAD_MAX) {
    lose("the kernel service sent a frame out of order");
    return -1;
  }
  reply->resize(header.length);
  if (header.length > 0) {
    if (const int got = socket_recv_all(c.socket, reply->data(), header.length, patient);
        got != 0) {
      lose_after(got);
      return -1;
    }
  }
  if (header.operation == OP_ERROR) {
    WireReader r = wire_reader(reply->data(), reply->size());
    if (refusal) *refusal = wire_u16(r);
    return 1;
  }
  return 0;
}

int16_t service_register(const char* task_name, const char* title, const char* mvname,
                         const char* mvdomain, const char* mvuser) {
  WireBuffer b, reply;
  frame_start(b);
  for (const char* text : {task_name, title, mvname, mvdomain, mvuser}) wire_put_text(b, text);
  WireReader r{};
  const int32_t result = call_result(OP_REGISTER, -1, b, reply, &r);
  // A result that could not be read in full sets `bad`, and its value must not pass for a task id.
  return r.bad || result < 0 ? static_cast<int16_t>(-1) : static_cast<int16_t>(result);
}

int service_get_task_info(int16_t task, KernelBlock* block) {
  WireBuffer b, reply;
  frame_start(b);
  wire_put_u8(b, block != nullptr);
  WireReader r{};
  const int32_t result = call_result(OP_GET_TASK_INFO, task, b, reply, &r);
  if (result != 0) return -1;
  const TagRef status = wire_ref(r);
  const TagRef message = wire_ref(r);
  const std::string app_dir = wire_text(r);
  const std::string bin_dir = wire_text(r);
  const std::string arguments = wire_text(r);
  // All five values are read before the block is touched, so a reply cut short leaves it
  // unchanged.
  if (r.bad || block == nullptr) return -1;
  block->first_tag = TagRef{TAGREF_UNSET, 0};
  block->status_tag = status;
  block->message_tag = message;
  copy_field(block->app_dir, sizeof block->app_dir, app_dir);
  copy_field(block->bin_dir, sizeof block->bin_dir, bin_dir);
  copy_field(block->arguments, sizeof block->arguments, arguments);
  return 0;
}

// Ends the process with status 1 when the link is lost, so a caller cannot count on getting
// control back. A negative result over a working link is returned like any other.
int service_test_term(int16_t task) {
  const int result = service_task_call(OP_TEST_TERM, task);
  if (result < 0 && service_link_lost()) {
    // The kernel is gone: the task cannot go on, and its stop test is where it asks.
    std::fflush(nullptr);
    process_exit(1);
  }
  return result;
}

int service_task_call(uint16_t operation, int16_t task) {
  // The service knows nothing of a failure that arose on this side, so such a code is answered
  // here, and a lost link comes before it.
  if (operation == OP_GET_ERRNO && (g_link.lost || t_local_code != MV_E_NONE)) {
    return g_link.lost ? MV_E_SERVICE : t_local_code;
  }
  WireBuffer b, reply;
  frame_start(b);
  WireReader r{};
  const int32_t result = call_result(operation, task, b, reply, &r);
  // When the request for the code fails on the way, call_result has just set the local code, and
  // that is given; a negative reply from the service itself becomes MV_E_SERVICE.
  if (operation == OP_GET_ERRNO && result < 0) {
    return t_local_code != MV_E_NONE ? t_local_code : MV_E_SERVICE;
  }
  return result;
}

int service_change(uint16_t operation, int16_t task, const TagRef* tags, uint16_t count,
                   int32_t* position, TaskValue* value) {
  MessageValue slot{nullptr, 0, 0};
  if (value) slot = message_slot_get(value->bytes);
  WireBuffer b, reply;
  frame_start(b);
  // The list's address names it, as the kernel tells held lists apart by address.
  wire_put_u64(b, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(tags)));
  wire_put_u8(b, static_cast<uint8_t>((tags ? 1 : 0) | (position ? 2 : 0) | (value ? 4 : 0) |
                                      (slot.text ? 8 : 0)));
  wire_put_u16(b, count);
  wire_put_u32(b, static_cast<uint32_t>(position ? *position : 0));
  wire_put_u16(b, slot.capacity);
  put_refs(b, tags, count);
  WireReader r{};
  if (call_result(operation, task, b, reply, &r) != 0) return -1;
  // A report means the kernel had a record and a position to fill: a reply that says otherwise
  // is not taken.
  if (value == nullptr || position == nullptr) {
    t_local_code = MV_E_ARGUMENT;
    return -1;
  }
  const int32_t reported = get_i32(r);
  const TagRef ref = wire_ref(r);
  unsigned char bytes[TASK_VALUE_SIZE];
  std::memcpy(bytes, value->bytes, sizeof bytes);
  if (ref.table == TAG_MESSAGE) {
    read_message_slot(r, bytes);
  } else {
    wire_number_slot(r, ref.table, bytes);
  }
  const uint8_t notes = wire_u8(r);
  if (r.bad) {
    t_local_code = MV_E_ARGUMENT;
    return -1;
  }
  const auto kind = static_cast<int16_t>(ref.table);
  std::memcpy(bytes + TASK_VALUE_REF_OFFSET, &ref, sizeof ref);
  std::memcpy(bytes + TASK_VALUE_KIND_OFFSET, &kind, sizeof kind);
  std::memset(bytes + TASK_VALUE_KIND_OFFSET + 2, 0, TASK_VALUE_SIZE - TASK_VALUE_KIND_OFFSET - 2);
  bytes[TASK_VALUE_NOTE_OFFSET] = notes & TASK_NOTE_NONE_PENDING;
  std::memcpy(value->bytes, bytes, sizeof bytes);
  *position = reported;
  return 0;
}

int service_read(int16_t task, const TagRef* tags, uint16_t count, void* values) {
  auto* slots = static_cast<unsigned char*>(values);
  WireBuffer b, reply;
  frame_start(b);
  wire_put_u8(b, static_cast<uint8_t>((tags ? 1 : 0) | (values ? 2 : 0)));
  wire_put_u16(b, count);
  put_refs(b, tags, count);
  if (tags && values) {
    std::size_t offset = 0;
    for (uint16_t i = 0; i < count; ++i) {
      // A message tag sends whether it has a buffer and its capacity; a number tag sends nothing,
      // as its size follows from the table. Slot sizes differ by table, so the offset has to be
      // summed over every slot before this one.
      if (tags[i].table == TAG_MESSAGE) {
        const MessageValue m = message_slot_get(slots + offset);
        wire_put_u8(b, m.text != nullptr);
        wire_put_u16(b, m.capacity);
      }
      offset += value_slot_size(tags[i].table);
    }
  }
  WireReader r{};
  if (call_result(OP_READ, task, b, reply, &r) != 0) return -1;
  // The values are taken only when the reply holds exactly one of each: nothing half written.
  WireReader walk = r;
  for (uint16_t i = 0; tags && i < count; ++i) {
    const int table = tags[i].table;
    // Steps a copy of the reader over each value, a length and its text or a number of fixed size,
    // while `r` stays at the first value for the copying loop below.
    wire_bytes(walk, table == TAG_MESSAGE ? wire_u16(walk) : wire_number_size(table));
  }
  if (tags == nullptr || values == nullptr || !wire_done(walk)) {
    t_local_code = MV_E_ARGUMENT;
    return count == 0 ? 0 : -1;
  }
  std::size_t offset = 0;
  for (uint16_t i = 0; i < count; ++i) {
    const int table = tags[i].table;
    if (table == TAG_MESSAGE) {
      read_message_slot(r, slots + offset);
    } else {
      wire_number_slot(r, table, slots + offset);
    }
    offset += value_slot_size(table);
  }
  return 0;
}

int service_write(uint16_t operation, int16_t task, const TagRef* tags, uint16_t count,
                  const void* values) {
  const auto* slots = static_cast<const unsigned char*>(values);
  WireBuffer b, reply;
  frame_start(b);
  wire_put_u8(b, static_cast<uint8_t>((tags ? 1 : 0) | (values ? 2 : 0)));
  wire_put_u16(b, count);
  put_refs(b, tags, count);
  if (tags && values) {
    std::size_t offset = 0;
    for (uint16_t i = 0; i < count; ++i) {
      const int table = tags[i].table;
      if (table == TAG_MESSAGE) {
        const MessageValue m = message_slot_get(slots + offset);
        // The text ends early at a NUL, as the kernel reads it; only those bytes cross.
        const std::size_t n =
            m.text ? static_cast<std::size_t>(std::find(m.text, m.text + m.length, '\0') - m.text)
                   : m.length;
        wire_put_u8(b, m.text != nullptr);
        // At most m.length, so the cast loses nothing: a length of 10 with a NUL at index 3 sends
        // 3 bytes. With a null text the stated length is still sent, but no bytes follow it.
        wire_put_u16(b, static_cast<uint16_t>(n));
        if (m.text) wire_put_bytes(b, m.text, n);
      } else {
        wire_put_number_slot(b, table, slots + offset);
      }
      offset += value_slot_size(table);
    }
  }
  WireReader r{};
  return call_result(operation, task, b, reply, &r) == 0 ? 0 : -1;
}

// Sends references without values; the reply's result is the whole answer, and anything but 0
// becomes -1.
int service_flags(uint16_t operation, int16_t task, const TagRef* tags, uint16_t count) {
  WireBuffer b, reply;
  frame_start(b);
  wire_put_u8(b, tags ? 1 : 0);
  wire_put_u16(b, count);
  put_refs(b, tags, count);
  WireReader r{};
  return call_result(operation, task, b, reply, &r) == 0 ? 0 : -1;
}

int service_tag_type(const TagRef* tags, uint16_t count, int16_t* kinds, uint16_t* offsets) {
  WireBuffer b, reply;
  frame_start(b);
  wire_put_u8(b, static_cast<uint8_t>((tags ? 1 : 0) | (kinds ? 2 : 0) | (offsets ? 4 : 0)));
  wire_put_u16(b, count);
  put_refs(b, tags, count);
  WireReader r{};
  const int32_t result = call_result(OP_TAG_TYPE, -1, b, reply, &r);
  // A failure reported by the kernel also gives -1 but may still carry outputs, so the result
  // cannot tell the two cases apart; call_result leaves the reader at null only when no reply was
  // taken.
  if (r.at == nullptr) return -1;  // the call did not get through
  // The outputs as the kernel left them: written on a failure too, unless it changed nothing.
  const bool written = wire_u8(r) != 0;
  // Two bytes for each element of each array asked for: 3 tags with both arrays make 12. The exact
  // match is tested before the first store, so a reply of the wrong size leaves both arrays as
  // they were.
  const std::size_t expected =
      written ? (kinds ? 2u * count : 0u) + (offsets ? 2u * count : 0u) : 0u;
  if (r.bad || r.left != expected) return -1;
  for (uint16_t i = 0; written && kinds && i < count; ++i) {
    kinds[i] = static_cast<int16_t>(wire_u16(r));
  }
  for (uint16_t i = 0; written && offsets && i < count; ++i) offsets[i] = wire_u16(r);
  return result == 0 ? 0 : -1;
}

int service_count_mbx(int16_t task, TagRef mailbox, uint32_t* count) {
  WireBuffer b, reply;
  frame_start(b);
  wire_put_ref(b, mailbox);
  wire_put_u8(b, count != nullptr);
  WireReader r{};
  if (call_result(OP_COUNT_MBX, task, b, reply, &r) != 0) return -1;
  const uint32_t n = wire_u32(r);
  // Checked before the store, so `count` keeps its old value on a failure.
  if (r.bad || count == nullptr) return -1;
  *count = n;
  return 0;
}

int service_query_mbx(int16_t task, TagRef mailbox, MailboxEnvelope* records, uint32_t first,
                      uint32_t count, uint32_t* number) {
  WireBuffer b, reply;
  frame_start(b);
  wire_put_ref(b, mailbox);
  wire_put_u32(b, first);
  wire_put_u32(b, count);
  wire_put_u8(b, static_cast<uint8_t>((records ? 1 : 0) | (number ? 2 : 0)));
  WireReader r{};
  if (call_result(OP_QUERY_MBX, task, b, reply, &r) != 0) return -1;
  const uint32_t n = wire_u32(r);
  // Never more records than the caller has room for, whatever the reply says.
  if (r.bad || number == nullptr || n > count || r.left != std::size_t{n} * WIRE_ENVELOPE_SIZE) {
    return -1;
  }
  for (uint32_t i = 0; i < n; ++i) records[i] = wire_envelope(r);
  *number = n;
  return 0;
}

int service_read_mbx(int16_t task, int16_t owner, TagRef mailbox, MailboxEnvelope* record,
                     uint32_t position) {
  WireBuffer b, reply;
  frame_start(b);
  // The owner crosses as its 16-bit pattern, so -1 travels as 65535.
  wire_put_u16(b, static_cast<uint16_t>(owner));
  wire_put_ref(b, mailbox);
  wire_put_u32(b, position);
  const bool data = record && record->data;
  wire_put_u8(b, static_cast<uint8_t>((record ? 1 : 0) | (data ? 2 : 0)));
  wire_put_u16(b, record ? record->capacity : 0);
  WireReader r{};
  if (call_result(OP_READ_MBX, task, b, reply, &r) != 0) return -1;
  MailboxEnvelope taken = wire_envelope(r);
  // A message of 300 bytes read into a capacity of 100 gives 100 bytes and a length of 100. The
  // reader still takes all 300, so a reply that holds fewer than it states is refused.
  const std::size_t copied = data ? std::min<std::size_t>(taken.length, record->capacity) : 0;
  const unsigned char* bytes = wire_bytes(r, taken.length);
  if (r.bad || record == nullptr) return -1;
  if (copied > 0) std::memcpy(record->data, bytes, copied);
  // The whole record is replaced at the end, so the caller's buffer and capacity are put back
  // first or they would be lost.
  taken.data = record->data;
  taken.capacity = record->capacity;
  taken.length = static_cast<uint16_t>(copied);
  *record = taken;
  return 0;
}

int service_write_mbx(int16_t task, int16_t owner, TagRef destination,
                      const MailboxEnvelope* record) {
  WireBuffer b, reply;
  frame_start(b);
  wire_put_u16(b, static_cast<uint16_t>(owner));
  wire_put_ref(b, destination);
  const bool data = record && record->data;
  wire_put_u8(b, static_cast<uint8_t>((record ? 1 : 0) | (data ? 2 : 0)));
  if (record) {
    // With null data the envelope goes alone, whatever length it states; flag bit 2 says whether
    // data bytes follow.
    wire_put_envelope(b, *record);
    if (data) wire_put_bytes(b, record->data, record->length);
  }
  WireReader r{};
  return call_result(OP_WRITE_MBX, task, b, reply, &r) == 0 ? 0 : -1;
}

}  // namespace sb
