// The kernel service: the kernel stand-in of this process served on a local socket, so that the
// task, peers written by others and the operator's tool run as processes of their own.
//
// A thin transport: each connection has a thread that reads a frame (service_wire.h), calls the
// MV_ or mvk_ function it names in this process, and writes the reply. The kernel's state and
// rules stay in platform/mvkernel. A blocking MV_CHG_WAIT holds only its own connection's
// thread; stop requests and wakes reach it through the kernel as for any task.
//
// A client process acts only for the tasks it registered, over any of its connections (the link
// gives each of its threads one): to it every other task id looks unregistered (MV_E_TASK), so
// one client cannot wait, read flags or exit for another. When a client's last connection
// closes, its tasks are unregistered; their mailboxes and tags stay. A connection that closes
// while blocked in a wait takes the waiting task with it at once (nobody is left to report to). The
// socket file is made with mode 0700: its owner only may connect.
//
// Frames that cannot be taken (bad length, unknown operation, a payload that does not fit the
// operation) get an error frame and never reach the kernel; a length beyond FRAME_PAYLOAD_MAX
// also ends the connection, since what follows cannot be framed.
//
// What clients can make the service spend is bounded (ServiceLimits): a payload is read in
// chunks as it comes, so memory follows the bytes that arrived, never a length announced; the
// bytes buffered beyond each connection's first chunk count against one bound for all
// connections; a frame begun must be complete within a time limit; connections beyond a number
// are refused with an error frame and a close. A frame that finds no room gets FRAME_NO_ROOM and
// its connection closes; so does a connection whose memory or thread cannot be had. The
// acceptor never gives up while serving: a failed accept (no descriptor or memory left) is
// said once on stderr and tried again after a short pause.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mvkernel/mvkernel.h"
#include "platform/mvkernel/service_wire.h"

namespace sb {

// One client's state as the service keeps it.
struct ServiceConnection {
  int socket = -1;
  // The client process (its process id), whose connections share its tasks. Connections whose
  // peer cannot be told get a key of their own (below 0).
  int client = 0;
  // The client's lists by the client's own name for them (its address), so that the kernel
  // tells held lists apart as it would in-process. At most SERVICE_LISTS_HELD; more start over.
  std::map<uint64_t, std::vector<TagRef>> lists;
  // Blocked in MV_CHG_WAIT: the monitor watches the socket for a close meanwhile. Set by the
  // connection's thread, read by the monitor's.
  std::atomic<bool> in_wait{false};
  std::atomic<int16_t> wait_task{-1};    // the task of that wait
  std::atomic<unsigned> wait_serial{0};  // counts the connection's waits
  unsigned early_serial = 0;  // the monitor's: bytes came during this wait, so it is no close
  bool done = false;
};
inline constexpr std::size_t SERVICE_LISTS_HELD = 8;

// The service's bounds (service_set_limits; the defaults below).
struct ServiceLimits {
  std::size_t connections = 256;      // open at once; more are refused
  std::size_t buffered = 64u << 20;   // bytes of frames in progress beyond each one's first chunk
  int frame_rest_ms = 10000;          // once a frame's first byte came, the rest within this
};
// Bytes read at a time, and the part of each connection's frame buffer not counted against
// ServiceLimits::buffered (a frame of the task's own sizes never waits for room).
inline constexpr std::size_t SERVICE_FRAME_CHUNK = 64u << 10;
// Pause after a failed accept before the next.
inline constexpr int SERVICE_ACCEPT_RETRY_MS = 100;

// What the service has refused and spent (tests, the stress program).
struct ServiceCounts {
  std::size_t open = 0;             // connections open now
  std::size_t refused = 0;          // connections refused at the limit
  std::size_t no_room = 0;          // frames refused for want of room
  std::size_t stalled = 0;          // connections closed with a frame incomplete past its time
  std::size_t failed_accepts = 0;   // accepts that failed (and were tried again)
  std::size_t failed_threads = 0;   // connections closed for want of a thread or memory
  std::size_t buffered = 0;         // bytes counted against ServiceLimits::buffered now
};

// Takes one whole frame (header and payload) from a client and gives the reply frame in *reply.
// 0, or -1 when the connection is to close after the reply (a length beyond the maximum). The
// calling thread must bypass the service link (service_link_bypass) if this process has one.
int service_serve_frame(ServiceConnection& connection, const unsigned char* frame, std::size_t size,
                        WireBuffer* reply);

// Around a blocking wait of the connection: the service watches its socket meanwhile, so that a
// client that goes away mid-wait is noticed (within about 50 ms) and the waiting task
// unregistered (which ends the wait; the client's other tasks go when its last connection has
// closed).
// No effect when the service is not running (frames served directly, as tests and fuzzing do).
void service_wait_begins(ServiceConnection& connection, int16_t task);
void service_wait_ends(ServiceConnection& connection);

// Counts a connection of its client as open (the service does so when it accepts one).
void service_connection_opened(const ServiceConnection& connection);
// The connection has closed: when it was its client's last (or was never counted open), every
// task of the client is unregistered.
void service_drop_connection(ServiceConnection& connection);
// Every task a client registered and has not left; of every client with `client` 0 and `all`.
std::vector<int16_t> service_client_tasks(int client, bool all = false);

// Sets the bounds that the next service_start takes (the defaults otherwise).
void service_set_limits(const ServiceLimits& limits);
ServiceCounts service_counts();

// Starts serving the kernel on a Unix-domain socket at `path`. 0, or -1 with the reason in
// *error (path too long, in use, not a socket, no sockets in this build).
int service_start(const std::string& path, std::string* error);
// Stops serving: no new connections, every connection ends (its tasks unregistered, a blocked
// wait ended), the socket file is removed. Clients see the service go away. Safe to call when
// not started. A process that ends with the service running (returns from main) stops it too,
// as far as it can without the kernel: no new connections, the socket file removed.
void service_stop();
// True while serving.
bool service_running();
// Connections open now (for tests: awaiting a client's arrival or departure).
std::size_t service_connection_count();
// Blocks until at most `count` connections are open, or `timeout_ms` passed. 0, or -1 after the
// timeout. A client's close is seen by its connection's thread a moment later: tests that
// reset the kernel after a client left await this first, so that the late unregistering of
// the client's task ids cannot reach tasks registered anew under the same ids.
int service_await_connections(std::size_t count, int timeout_ms);

}  // namespace sb
