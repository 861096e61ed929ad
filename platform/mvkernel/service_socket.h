// Local stream sockets for the kernel service: the few calls that the client and the service
// make, the same on every host that has them. Unix-domain sockets on POSIX hosts; the Windows
// build has no service (see docs/kernel-service.md), so there every call fails.
#pragma once

#include <cstddef>
#include <string>

namespace sb {

inline constexpr int NO_SOCKET = -1;

// True when this build can serve and reach the kernel over a socket.
bool local_sockets_available();

// A connected socket to the service at `path`, or NO_SOCKET with a reason in *error. With
// `timeout_ms` at 0 or above, a listener that does not take the connection (its queue full) is
// waited for that long at most.
int socket_connect(const std::string& path, std::string* error, int timeout_ms = -1);
// Makes every later send and receive on the socket wait at most `timeout_ms` (0: for ever); a
// wait that passes it gives SOCKET_TIMED_OUT. 0, or -1 when the socket refuses.
int socket_set_time_limit(int socket, int timeout_ms);
// A listening socket bound at `path` (a stale socket file with nobody behind it is replaced;
// one that answers is "in use"), with mode 0700: its owner only may connect. NO_SOCKET with a
// reason in *error.
int socket_listen(const std::string& path, std::string* error);
// The next connection, or NO_SOCKET when none could be taken: the listening socket was shut
// down, or a failure that may pass (no descriptor or memory left); *error then the errno.
int socket_accept(int listener, int* error = nullptr);
// The process id of the socket's peer (SO_PEERCRED), or -1 when it cannot be told.
int socket_peer_process(int socket);
// Result of a send or receive whose socket's time limit (socket_set_time_limit) passed.
inline constexpr int SOCKET_TIMED_OUT = 2;
// Sends every byte (no signal on a closed peer). 0; -1 when the peer is gone; SOCKET_TIMED_OUT.
int socket_send_all(int socket, const void* bytes, std::size_t size);
// Sends what fits now, without waiting (a refusal before a close); the count sent or -1.
long socket_send_now(int socket, const void* bytes, std::size_t size);
// Receives exactly `size` bytes. 0; 1 when the peer closed before the first byte; -1 on a
// failure or a close in the middle; SOCKET_TIMED_OUT when the socket's time limit passed
// (unless `patient`: then its time limit is waited out again and again).
int socket_recv_all(int socket, void* bytes, std::size_t size, bool patient = false);
// Receives what has come, at most `size` bytes, waiting at most `timeout_ms` (below 0: for
// ever) for the first. The count (above 0); 0 when the peer closed; -1 on a failure;
// -SOCKET_TIMED_OUT when nothing came in time.
long socket_recv_some(int socket, void* bytes, std::size_t size, int timeout_ms);
// Ends both directions, so that a thread blocked on the socket returns; the socket stays open.
void socket_shutdown(int socket);
void socket_close(int socket);
// Blocks until one of the sockets is closed by its peer, has bytes to read, `wake` becomes
// readable or `timeout_ms` passed; -1 entries are skipped. Sets closed[i] for each socket found
// closed. Gives the number found, -1 on failure.
int socket_await_close(const int* sockets, std::size_t count, int wake, int timeout_ms,
                       bool* closed);
// A pipe whose read end `socket_await_close` can watch: fds[0] read end, fds[1] write end.
int wake_pipe(int fds[2]);
void wake_pipe_signal(int write_end);
void wake_pipe_drain(int read_end);

}  // namespace sb
