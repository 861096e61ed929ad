// mvkernel-host as its own process: it serves the kernel at the socket it is given, mvtag
// reaches it, and a stop signal ends it with 0 and its socket file gone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/mvkernel/service_socket.h"
#include "tools/ct_writer.h"
#include "tools/mvtag.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

namespace sb {
namespace {

#ifndef _WIN32

TEST(MvkernelHost, ServesUntilStoppedAndRemovesItsSocket) {
  const std::filesystem::path saved = std::filesystem::current_path();
  const std::string folder = make_temp_directory();
  ASSERT_FALSE(folder.empty());
  std::filesystem::current_path(folder);
  char program[] = SB_MVKERNEL_HOST_PROGRAM;
  char socket_option[] = "--socket";
  char socket_name[] = "host.sock";
  char* argv[] = {program, socket_option, socket_name, nullptr};
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, "host_out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, program, &files, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&files);
  auto ended = std::async(std::launch::async, [child] {
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  });
  // Another process's socket can only be looked for: a short look every few milliseconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string error;
  int probe = NO_SOCKET;
  while (probe == NO_SOCKET && std::chrono::steady_clock::now() < deadline &&
         ended.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    probe = socket_connect("host.sock", &error);
  }
  ASSERT_NE(probe, NO_SOCKET) << error;
  socket_close(probe);

  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  const char* args[] = {"mvtag", "--socket", "host.sock", "stop", "NOBODY", "--hold"};
  EXPECT_EQ(mvtag_run(6, args, out, err), MVTAG_OK);
  std::fclose(out);
  std::fclose(err);

  kill(child, SIGTERM);
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(ended.get(), 0);
  EXPECT_FALSE(std::filesystem::exists("host.sock")) << "the socket file goes with the host";
  std::filesystem::current_path(saved);
  remove_directory(folder);
}

#endif

}  // namespace
}  // namespace sb
