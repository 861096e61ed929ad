// The service's sockets and threads: the listener, one thread per connection, and a monitor
// that watches the sockets of connections blocked in a wait for their client's going away.
#include "platform/mvservice/kernel_service.h"

#include <chrono>
#include <condition_variable>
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
  std::condition_variable ended;  // a connection thread ended
  bool running = false;
  bool stopping = false;
  int listener = NO_SOCKET;
  std::string path;
  int wake[2] = {NO_SOCKET, NO_SOCKET};      // tells the monitor that the watched set changed
  std::list<ServiceConnection> connections;  // stable addresses for their threads
  std::size_t threads = 0;                   // connection threads still running
  int unknown_clients = 0;                   // keys given to peers that cannot be told
  std::thread acceptor;
  std::thread monitor;
};
KernelService g_service;

// How long the monitor sleeps before it looks for waits that began meanwhile: the longest a
// client's close during a wait goes unnoticed.
constexpr int MONITOR_ROUND_MS = 50;

void serve_connection(ServiceConnection* connection) {
  service_link_bypass(true);
  WireBuffer frame, reply;
  for (;;) {
    frame.resize(FRAME_HEADER_SIZE);
    if (socket_recv_all(connection->socket, frame.data(), FRAME_HEADER_SIZE) != 0) break;
    const FrameHeader header = frame_header_get(frame.data());
    int keep = 0;
    if (header.length > FRAME_PAYLOAD_MAX) {
      keep = service_serve_frame(*connection, frame.data(), frame.size(), &reply);
    } else {
      frame.resize(FRAME_HEADER_SIZE + header.length);
      if (header.length > 0 &&
          socket_recv_all(connection->socket, frame.data() + FRAME_HEADER_SIZE, header.length) != 0)
        break;
      keep = service_serve_frame(*connection, frame.data(), frame.size(), &reply);
    }
    if (socket_send_all(connection->socket, reply.data(), reply.size()) != 0 || keep != 0) break;
  }
  service_drop_connection(*connection);
  std::lock_guard<std::mutex> lock(g_service.mutex);
  socket_close(connection->socket);
  connection->socket = NO_SOCKET;
  connection->done = true;
  --g_service.threads;
  g_service.ended.notify_all();
}

void accept_connections() {
  for (;;) {
    const int socket = socket_accept(g_service.listener);
    std::lock_guard<std::mutex> lock(g_service.mutex);
    if (socket == NO_SOCKET || g_service.stopping) {
      socket_close(socket);
      return;
    }
    // Forget connections that ended: their threads are gone.
    g_service.connections.remove_if([](const ServiceConnection& c) { return c.done; });
    ServiceConnection& connection = g_service.connections.emplace_back();
    connection.socket = socket;
    const int pid = socket_peer_process(socket);
    connection.client = pid > 0 ? pid : --g_service.unknown_clients;
    service_connection_opened(connection);
    ++g_service.threads;
    std::thread(serve_connection, &connection).detach();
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

namespace {
std::size_t open_connections() {
  std::size_t open = 0;
  for (const ServiceConnection& c : g_service.connections) open += c.done ? 0 : 1;
  return open;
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
