/*
 * Wraps Unix-domain stream sockets and a wake-up pipe in small functions that report failure
 * through return values instead of exceptions. A listener comes from socket_listen and yields
 * connections through socket_accept, while the other side uses socket_connect; both ends then move
 * bytes with the send and receive functions. The descriptors are plain ints that the caller owns
 * and must close. Nothing is shared between calls except the state the kernel holds for each
 * descriptor, such as its time limits. On Windows the same functions exist, but the ones that
 * report a result report failure or absence.
 */
#include "platform/mvkernel/service_socket.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>
#endif

namespace sb {

#ifndef _WIN32

namespace {

int make_address(const std::string& path, sockaddr_un* address, std::string* error) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  // The path must leave room for a final zero byte, which the memset above supplies. With a
  // 108-byte sun_path, 107 bytes pass and 108 are refused.
  if (path.empty() || path.size() >= sizeof address->sun_path) {
    *error = "socket path '" + path + "' is empty or longer than " +
             std::to_string(sizeof address->sun_path - 1) + " bytes";
    return -1;
  }
  std::memcpy(address->sun_path, path.data(), path.size());
  return 0;
}

int new_socket() {
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  // Close-on-exec keeps a program started from this process from inheriting the descriptor; a copy
  // held there would keep the connection open after this side closed it.
  if (s >= 0) ::fcntl(s, F_SETFD, FD_CLOEXEC);
  return s;
}

}  // namespace

bool local_sockets_available() {
  return true;
}

// Sets the limit for each single receive or send on the socket, not for a whole transfer. 2500 ms
// becomes 2 s and 500000 us; zero or a negative value leaves the timeval at zero, which means no
// limit.
int socket_set_time_limit(int socket, int timeout_ms) {
  timeval limit{};
  if (timeout_ms > 0) {
    limit.tv_sec = timeout_ms / 1000;
    limit.tv_usec = (timeout_ms % 1000) * 1000;
  }
  return ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0 &&
                 ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0
             ? 0
             : -1;
}

int socket_connect(const std::string& path, std::string* error, int timeout_ms) {
  sockaddr_un address;
  if (make_address(path, &address, error) != 0) return NO_SOCKET;
  int s = new_socket();
  if (s < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return NO_SOCKET;
  }
  // A Unix-domain connect waits while the listener's queue is full, as long as the socket's
  // send time limit allows (0: for ever).
  if (timeout_ms >= 0) socket_set_time_limit(s, timeout_ms == 0 ? 1 : timeout_ms);
  int connected;
  do {
    connected = ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (connected != 0 && errno == EINTR);
  if (connected != 0) {
    const int why = errno;
    *error = "cannot reach the kernel service at '" + path + "': " +
             (why == EAGAIN || why == EWOULDBLOCK
                  ? "it did not take the connection within " + std::to_string(timeout_ms) + " ms"
                  : std::string(std::strerror(why)));
    ::close(s);
    return NO_SOCKET;
  }
  // The limit was meant for the connect alone; left in place, it would also cut short later sends
  // and receives on this connection.
  if (timeout_ms >= 0) socket_set_time_limit(s, 0);
  return s;
}

int socket_listen(const std::string& path, std::string* error) {
  sockaddr_un address;
  if (make_address(path, &address, error) != 0) return NO_SOCKET;
  struct stat st;
  // lstat does not follow a symbolic link, so a link at this path is refused as not being a
  // socket, and the unlink below is reached only for a socket itself.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      *error = "'" + path + "' exists and is not a socket";
      return NO_SOCKET;
    }
    std::string ignored;
    // A socket file outlives the process that bound it, so its presence proves nothing. Only a
    // connection that succeeds shows that a service is still listening.
    int probe = socket_connect(path, &ignored);
    if (probe != NO_SOCKET) {
      ::close(probe);
      *error = "a kernel service already answers at '" + path + "'";
      return NO_SOCKET;
    }
    ::unlink(path.c_str());  // left behind by a service that ended without cleaning up
  }
  int s = new_socket();
  if (s < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return NO_SOCKET;
  }
  // Only the owner may connect: every client can act on every tag. The socket is made 0700.
  const mode_t old_mask = ::umask(077);
  const int bound = ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // Saved at once because the calls that follow may change errno before the message is built.
  const int bind_errno = errno;
  ::umask(old_mask);
  if (bound != 0 || ::listen(s, 16) != 0) {
    *error = "cannot listen at '" + path + "': " + std::strerror(bound != 0 ? bind_errno : errno);
    ::close(s);
    return NO_SOCKET;
  }
  return s;
}

int socket_accept(int listener, int* error) {
  for (;;) {
    int s = ::accept(listener, nullptr, nullptr);
    if (s >= 0) {
      ::fcntl(s, F_SETFD, FD_CLOEXEC);
      return s;
    }
    // An interrupted wait, or a client that gave up while still queued, says nothing about the
    // listener, so the loop takes the next connection. Other errors go to the caller, who may pass
    // null for error.
    if (errno != EINTR && errno != ECONNABORTED) {
      if (error) *error = errno;
      return NO_SOCKET;
    }
  }
}

int socket_peer_process(int socket) {
#ifdef SO_PEERCRED
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0) {
    return static_cast<int>(credentials.pid);
  }
#else
  (void)socket;
#endif
  return -1;
}

namespace {
// A blocking socket whose time limit has run out reports the same errno values as a non-blocking
// one that is not ready.
bool timed_out(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}
}  // namespace

// Sends the whole buffer, since one send may take only part: if 6 of 10 bytes go out, p moves on
// by 6 and 4 remain. After a failure or a timeout some bytes may already be gone and their number
// is not reported, so the stream cannot be resumed at a known place.
int socket_send_all(int socket, const void* bytes, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  while (size > 0) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which
    // by default ends the process.
    ssize_t n = ::send(socket, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && timed_out(errno)) return SOCKET_TIMED_OUT;
    if (n <= 0) return -1;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Makes one attempt without blocking. The result may be less than size, and on -1 errno tells a
// full buffer from a broken connection.
long socket_send_now(int socket, const void* bytes, std::size_t size) {
  ssize_t n;
  do {
    n = ::send(socket, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

// Fills the buffer completely or says why not. With patient set, an expired time limit only starts
// another wait, so the call ends on data, a close or a real error.
int socket_recv_all(int socket, void* bytes, std::size_t size, bool patient) {
  auto* p = static_cast<unsigned char*>(bytes);
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::recv(socket, p + got, size - got, 0);
    if (n < 0 && (errno == EINTR || (patient && timed_out(errno)))) continue;
    if (n < 0 && timed_out(errno)) return SOCKET_TIMED_OUT;
    // A close before the first byte falls between messages and gives 1; a close after some bytes
    // has cut a message short and gives -1.
    if (n == 0) return got == 0 ? 1 : -1;
    if (n < 0) return -1;
    got += static_cast<std::size_t>(n);
  }
  return 0;
}

// Returns what a single receive delivers, with 0 meaning the peer closed. A negative timeout_ms
// skips the poll, leaving the wait to the socket's own limit.
long socket_recv_some(int socket, void* bytes, std::size_t size, int timeout_ms) {
  if (timeout_ms >= 0) {
    pollfd fd{socket, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&fd, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return -1;
    // Negated so that a timeout cannot be mistaken for a byte count.
    if (ready == 0) return -SOCKET_TIMED_OUT;
  }
  ssize_t n;
  do {
    n = ::recv(socket, bytes, size, 0);
  } while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

// Ends traffic both ways but keeps the descriptor, so a thread blocked in a receive on it returns
// while the number cannot yet be reused for another file. socket_close must still follow.
void socket_shutdown(int socket) {
  if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
}

void socket_close(int socket) {
  if (socket >= 0) ::close(socket);
}

// Waits until a socket or the wake descriptor has an event, then marks the closed connections and
// returns their number. Zero can mean a timeout, a wake-up or data that arrived early. The wake
// pipe is not drained here.
int socket_await_close(const int* sockets, std::size_t count, int wake, int timeout_ms,
                       bool* closed) {
  std::vector<pollfd> fds;
  fds.push_back(pollfd{wake, POLLIN, 0});
  // Slot 0 belongs to wake, so sockets[i] sits at fds[i + 1]. Negative entries may stay in the
  // list because poll ignores them.
  for (std::size_t i = 0; i < count; ++i) fds.push_back(pollfd{sockets[i], POLLIN, 0});
  for (std::size_t i = 0; i < count; ++i) closed[i] = false;
  int ready;
  do {
    ready = ::poll(fds.data(), fds.size(), timeout_ms);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return -1;
  int found = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (sockets[i] < 0 || fds[i + 1].revents == 0) continue;
    char byte;
    // Readable with nothing to read is a close; bytes sent early stay for the reader.
    ssize_t n = ::recv(sockets[i], &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    // The errno values excluded here mean only that there is nothing to read right now; any other
    // error counts as a closed connection.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      closed[i] = true;
      ++found;
    }
  }
  return found;
}

int wake_pipe(int fds[2]) {
  if (::pipe(fds) != 0) return -1;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  return 0;
}

void wake_pipe_signal(int write_end) {
  const char byte = 1;
  ssize_t n = ::write(write_end, &byte, 1);
  (void)n;  // a full pipe already wakes the reader
}

// Empties the pipe so that several signals lead to one wake-up. The loop ends because wake_pipe
// made the read end non-blocking; on a blocking descriptor the last read would hang.
void wake_pipe_drain(int read_end) {
  char bytes[64];
  while (::read(read_end, bytes, sizeof bytes) > 0) {
  }
}

#else  // _WIN32: no service in this build

bool local_sockets_available() {
  return false;
}
int socket_connect(const std::string&, std::string* error, int) {
  *error = "the kernel service is not part of the Windows build";
  return NO_SOCKET;
}
int socket_set_time_limit(int, int) {
  return -1;
}
int socket_listen(const std::string&, std::string* error) {
  *error = "the kernel service is not part of the Windows build";
  return NO_SOCKET;
}
int socket_accept(int, int* error) {
  // No system call has failed here, so the error is set to 0 rather than left unset.
  if (error) *error = 0;
  return NO_SOCKET;
}
int socket_peer_process(int) {
  return -1;
}
int socket_send_all(int, const void*, std::size_t) {
  return -1;
}
long socket_send_now(int, const void*, std::size_t) {
  return -1;
}
int socket_recv_all(int, void*, std::size_t, bool) {
  return -1;
}
long socket_recv_some(int, void*, std::size_t, int) {
  return -1;
}
void socket_shutdown(int) {}
void socket_close(int) {}
int socket_await_close(const int*, std::size_t, int, int, bool*) {
  return -1;
}
int wake_pipe(int*) {
  return -1;
}
void wake_pipe_signal(int) {}
void wake_pipe_drain(int) {}

#endif

}  // namespace sb
