// The service's sockets and threads: the listener, one thread per connection, and a monitor
// that watches the sockets of connections blocked in a wait for their client's going away.
#include "platform/mvservice/kernel_service.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <list>
#include <mutex>
#include <thread>

#include "platform/mvkernel/mvkernel_host.h"
#include "platform/mvkernel/service_client.h"
#include "platform/mvkernel/service_socket.h"

namespace sb {
namespace {

// The service's one record.
struct KernelService {
  std::mutex mutex;
  std::condition_variable ended;  // a connection thread ended, or the service is stopping
  bool running = false;
  bool stopping = false;
  int listener = NO_SOCKET;
  std::string path;
  int wake[2] = {NO_SOCKET, NO_SOCKET};      // tells the monitor that the watched set changed
  std::list<ServiceConnection> connections;  // stable addresses for their threads
  std::size_t threads = 0;                   // connection threads still running
  int unknown_clients = 0;                   // keys given to peers that cannot be told
  ServiceLimits next_limits;                 // for the next start
  ServiceLimits limits;                      // of this run
  ServiceCounts counts;                      // open and buffered aside (computed)
  std::thread acceptor;
  std::thread monitor;
  ~KernelService();
};
KernelService g_service;

// Set once the process is ending with the service running: connection threads that wake then
// touch nothing (the record and the kernel may be gone).
std::atomic<bool> g_exiting{false};

// Bytes counted against ServiceLimits::buffered, all connections together.
std::atomic<std::size_t> g_buffered{0};

bool take_room(std::size_t n, std::size_t limit) {
  std::size_t now = g_buffered.load();
  do {
    if (now > limit || n > limit - now) return false;
  } while (!g_buffered.compare_exchange_weak(now, now + n));
  return true;
}

void count(std::size_t ServiceCounts::*field) {
  std::lock_guard<std::mutex> lock(g_service.mutex);
  ++(g_service.counts.*field);
}

// How long the monitor sleeps before it looks for waits that began meanwhile: the longest a
// client's close during a wait goes unnoticed.
constexpr int MONITOR_ROUND_MS = 50;

// One connection's frame buffer: grown as bytes come, what lies beyond the first chunk counted
// against the bound for all connections, and given back after each large frame.
struct FrameBuffer {
  WireBuffer bytes;
  std::size_t counted = 0;
  std::size_t limit = 0;
  // Room for `capacity` bytes in all; false when the bound for all connections has none.
  bool make_room(std::size_t capacity) {
    const std::size_t over = capacity > SERVICE_FRAME_CHUNK ? capacity - SERVICE_FRAME_CHUNK : 0;
    if (over > counted) {
      if (!take_room(over - counted, limit)) return false;
      counted = over;
    }
    bytes.reserve(capacity);
    return true;
  }
  void release() {
    if (bytes.capacity() > SERVICE_FRAME_CHUNK) WireBuffer().swap(bytes);
    g_buffered -= counted;
    counted = 0;
  }
  ~FrameBuffer() { release(); }
};

enum class Read { done, closed, failed, stalled, no_room };

// Reads one frame into `frame`: its first byte is waited for as long as it takes, the rest
// must come within `rest_ms`. The payload is taken a chunk at a time, so the buffer follows
// the bytes that came, never the length announced.
Read read_frame(int socket, FrameBuffer& frame, int rest_ms, FrameHeader* header) {
  using Clock = std::chrono::steady_clock;
  unsigned char head[FRAME_HEADER_SIZE];
  std::size_t got = 0;
  Clock::time_point deadline{};
  auto receive = [&](unsigned char* at, std::size_t size) -> Read {
    const int left_ms = got == 0 ? -1
                                 : static_cast<int>(std::max<long long>(
                                       0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                              deadline - Clock::now())
                                              .count()));
    const long n = socket_recv_some(socket, at, size, left_ms);
    if (n == -SOCKET_TIMED_OUT) return Read::stalled;
    if (n == 0) return got == 0 ? Read::closed : Read::failed;
    if (n < 0) return Read::failed;
    if (got == 0) deadline = Clock::now() + std::chrono::milliseconds(rest_ms);
    got += static_cast<std::size_t>(n);
    return Read::done;
  };
  while (got < FRAME_HEADER_SIZE) {
    const Read r = receive(head + got, FRAME_HEADER_SIZE - got);
    if (r != Read::done) return r;
  }
  *header = frame_header_get(head);
  frame.bytes.assign(head, head + FRAME_HEADER_SIZE);
  if (header->length > FRAME_PAYLOAD_MAX) return Read::done;  // refused from the header alone
  const std::size_t total = FRAME_HEADER_SIZE + header->length;
  // Taken here and appended: the buffer's bytes are only ever those that came.
  unsigned char chunk[SERVICE_FRAME_CHUNK];
  while (frame.bytes.size() < total) {
    const std::size_t at = frame.bytes.size();
    const std::size_t want = std::min(SERVICE_FRAME_CHUNK, total - at);
    const std::size_t before = got;
    const Read r = receive(chunk, want);
    if (r != Read::done) return r;
    const std::size_t n = got - before;
    if (at + n > frame.bytes.capacity() &&
        !frame.make_room(std::min(total, std::max(2 * frame.bytes.capacity(), at + n)))) {
      return Read::no_room;
    }
    frame.bytes.insert(frame.bytes.end(), chunk, chunk + n);  // within the capacity made above
  }
  return Read::done;
}

void refusal_frame(uint32_t request, uint16_t operation, int16_t task, WireBuffer* out) {
  frame_start(*out);
  wire_put_u16(*out, FRAME_NO_ROOM);
  wire_put_u16(*out, operation);
  frame_finish(*out, request, OP_ERROR, task);
}

void serve_connection(ServiceConnection* connection, ServiceLimits limits) {
  service_link_bypass(true);
  try {
    FrameBuffer frame;
    frame.limit = limits.buffered;
    WireBuffer reply;
    for (;;) {
      FrameHeader header;
      const Read r = read_frame(connection->socket, frame, limits.frame_rest_ms, &header);
      if (g_exiting) return;
      if (r == Read::stalled) count(&ServiceCounts::stalled);
      if (r == Read::no_room) {
        count(&ServiceCounts::no_room);
        refusal_frame(header.request, header.operation, header.task, &reply);
        socket_send_all(connection->socket, reply.data(), reply.size());
      }
      if (r != Read::done) break;
      const int keep =
          service_serve_frame(*connection, frame.bytes.data(), frame.bytes.size(), &reply);
      frame.release();
      if (socket_send_all(connection->socket, reply.data(), reply.size()) != 0 || keep != 0) break;
      if (reply.capacity() > SERVICE_FRAME_CHUNK) WireBuffer().swap(reply);
    }
  } catch (const std::exception&) {
    // No memory for this connection's frame or reply: it closes; the others go on.
    if (g_exiting) return;
    count(&ServiceCounts::failed_threads);
  }
  if (g_exiting) return;
  service_drop_connection(*connection);
  std::lock_guard<std::mutex> lock(g_service.mutex);
  socket_close(connection->socket);
  connection->socket = NO_SOCKET;
  connection->done = true;
  --g_service.threads;
  g_service.ended.notify_all();
}

std::size_t open_connections() {
  std::size_t open = 0;
  for (const ServiceConnection& c : g_service.connections) open += c.done ? 0 : 1;
  return open;
}

// Beyond the limit: told why, before any request, then closed.
void refuse_connection(int socket) {
  WireBuffer refusal;
  refusal_frame(0, 0, -1, &refusal);
  socket_send_now(socket, refusal.data(), refusal.size());
  socket_close(socket);
}

// Takes a new connection on a thread of its own. Under the service's mutex.
void open_connection(int socket) {
  // Forget connections that ended: their threads are gone.
  g_service.connections.remove_if([](const ServiceConnection& c) { return c.done; });
  if (open_connections() >= g_service.limits.connections) {
    ++g_service.counts.refused;
    refuse_connection(socket);
    return;
  }
  ServiceConnection* connection = nullptr;
  bool opened = false;
  try {
    connection = &g_service.connections.emplace_back();
    connection->socket = socket;
    const int pid = socket_peer_process(socket);
    connection->client = pid > 0 ? pid : --g_service.unknown_clients;
    service_connection_opened(*connection);
    opened = true;
    std::thread(serve_connection, connection, g_service.limits).detach();
    ++g_service.threads;
  } catch (const std::exception&) {
    // No memory or no thread for it: this connection closes, the service goes on.
    ++g_service.counts.failed_threads;
    if (opened) service_drop_connection(*connection);
    if (connection != nullptr) connection->done = true;
    socket_close(socket);
  }
}

void accept_connections() {
  bool failing = false;
  for (;;) {
    int error = 0;
    const int socket = socket_accept(g_service.listener, &error);
    std::unique_lock<std::mutex> lock(g_service.mutex);
    if (g_service.stopping) {
      socket_close(socket);
      return;
    }
    if (socket == NO_SOCKET) {
      // Out of descriptors or memory, most likely: the connection waits in the listener's
      // queue, and the next try takes it once some are free.
      ++g_service.counts.failed_accepts;
      if (!failing) {
        std::fprintf(stderr,
                     "MVKERNEL service: cannot take a connection (%s); trying again every %d "
                     "ms\n",
                     std::strerror(error), SERVICE_ACCEPT_RETRY_MS);
      }
      failing = true;
      g_service.ended.wait_for(lock, std::chrono::milliseconds(SERVICE_ACCEPT_RETRY_MS),
                               [] { return g_service.stopping; });
      continue;
    }
    if (failing) std::fprintf(stderr, "MVKERNEL service: taking connections again\n");
    failing = false;
    open_connection(socket);
  }
}

void monitor_waits() {
  std::vector<int> sockets;
  std::vector<ServiceConnection*> watched;
  std::vector<unsigned> serials;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(g_service.mutex);
      if (g_service.stopping) return;
      sockets.clear();
      watched.clear();
      serials.clear();
      for (ServiceConnection& c : g_service.connections) {
        const unsigned serial = c.wait_serial;
        if (c.in_wait && c.early_serial != serial && c.socket != NO_SOCKET) {
          sockets.push_back(c.socket);
          watched.push_back(&c);
          serials.push_back(serial);
        }
      }
    }
    // Waits that begin meanwhile are taken up at the next round: the waits themselves never
    // signal the monitor, which keeps a served wait as cheap as a bare hand-over.
    std::unique_ptr<bool[]> closed(new bool[sockets.size() + 1]);
    if (socket_await_close(sockets.data(), sockets.size(), g_service.wake[0], MONITOR_ROUND_MS,
                           closed.get()) < 0)
      return;
    wake_pipe_drain(g_service.wake[0]);
    std::vector<int16_t> gone;
    {
      std::lock_guard<std::mutex> lock(g_service.mutex);
      for (std::size_t i = 0; i < watched.size(); ++i) {
        ServiceConnection& c = *watched[i];
        // The wait ended meanwhile (or another began): its thread reads the socket now.
        if (!c.in_wait || c.wait_serial != serials[i]) continue;
        if (closed[i]) {
          gone.push_back(c.wait_task);
        } else {
          c.early_serial = serials[i];  // bytes its thread will read after this wait: not a close
        }
      }
    }
    // Unregistering ends the blocked wait; the connection's thread then sees the close.
    if (g_exiting) return;
    for (int16_t task : gone) mvk_exit_task(task);
  }
}

}  // namespace

void service_wait_begins(ServiceConnection& connection, int16_t task) {
  connection.wait_task = task;
  ++connection.wait_serial;
  connection.in_wait = true;
}

void service_wait_ends(ServiceConnection& connection) {
  connection.in_wait = false;
}

int service_start(const std::string& path, std::string* error) {
  std::lock_guard<std::mutex> lock(g_service.mutex);
  if (g_service.running) {
    *error = "the kernel is served already at '" + g_service.path + "'";
    return -1;
  }
  const int listener = socket_listen(path, error);
  if (listener == NO_SOCKET) return -1;
  if (wake_pipe(g_service.wake) != 0) {
    socket_close(listener);
    *error = "no pipe for the service's monitor";
    return -1;
  }
  g_service.listener = listener;
  g_service.path = path;
  g_service.limits = g_service.next_limits;
  g_service.counts = ServiceCounts{};
  g_service.stopping = false;
  g_service.running = true;
  g_service.acceptor = std::thread(accept_connections);
  g_service.monitor = std::thread(monitor_waits);
  return 0;
}

void service_stop() {
  std::vector<int16_t> tasks;
  {
    std::lock_guard<std::mutex> lock(g_service.mutex);
    if (!g_service.running) return;
    g_service.stopping = true;
    g_service.ended.notify_all();  // an acceptor pausing after a failed accept
    socket_shutdown(g_service.listener);
    wake_pipe_signal(g_service.wake[1]);
    for (ServiceConnection& c : g_service.connections) {
      socket_shutdown(c.socket);  // a thread reading its socket returns
    }
    tasks = service_client_tasks(0, true);
  }
  // A thread blocked in a wait returns once its tasks are gone.
  for (int16_t task : tasks) mvk_exit_task(task);
  g_service.acceptor.join();
  g_service.monitor.join();
  std::unique_lock<std::mutex> lock(g_service.mutex);
  g_service.ended.wait(lock, [] { return g_service.threads == 0; });
  g_service.connections.clear();
  socket_close(g_service.listener);
  g_service.listener = NO_SOCKET;
  socket_close(g_service.wake[0]);
  socket_close(g_service.wake[1]);
  std::remove(g_service.path.c_str());
  g_service.running = false;
}

bool service_running() {
  std::lock_guard<std::mutex> lock(g_service.mutex);
  return g_service.running;
}

void service_set_limits(const ServiceLimits& limits) {
  std::lock_guard<std::mutex> lock(g_service.mutex);
  g_service.next_limits = limits;
}

ServiceCounts service_counts() {
  std::lock_guard<std::mutex> lock(g_service.mutex);
  ServiceCounts counts = g_service.counts;
  counts.open = open_connections();
  counts.buffered = g_buffered;
  return counts;
}

namespace {

// A process that returns from main (or calls exit) with the service running: the acceptor and
// the monitor are ended and joined (a joinable thread's destruction would end the process with
// std::terminate) and the socket file removed. Connection threads are left to the process's
// end: one may be blocked in a kernel wait, and the kernel's own records may be gone already.
KernelService::~KernelService() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!running) return;
    g_exiting = true;
    stopping = true;
    ended.notify_all();
    socket_shutdown(listener);
    wake_pipe_signal(wake[1]);
    for (ServiceConnection& c : connections) socket_shutdown(c.socket);
  }
  if (acceptor.joinable()) acceptor.join();
  if (monitor.joinable()) monitor.join();
  std::remove(path.c_str());
}

}  // namespace

std::size_t service_connection_count() {
  std::lock_guard<std::mutex> lock(g_service.mutex);
  return open_connections();
}

int service_await_connections(std::size_t count, int timeout_ms) {
  std::unique_lock<std::mutex> lock(g_service.mutex);
  const bool settled = g_service.ended.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                                [count] { return open_connections() <= count; });
  return settled ? 0 : -1;
}

}  // namespace sb
