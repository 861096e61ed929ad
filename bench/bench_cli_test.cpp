// The long-running bench programs read their command lines as every program here does: --help
// and --version answer at once and run nothing, a wrong option or value gives one error line,
// a hint and exit code 2, and runs nothing either. Each program is run as built.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/ct_writer.h"

extern char** environ;

namespace {

struct Program {
  const char* name;
  const char* path;
  std::vector<std::string> options;  // every option its --help lists
};

const Program PROGRAMS[] = {
    {"tagrelay_soak", SB_TAGRELAY_SOAK_PROGRAM, {"--seconds"}},
    {"tagrelay_chaos_soak", SB_TAGRELAY_CHAOS_SOAK_PROGRAM, {"--seconds", "--seed", "--keep"}},
    {"kernel_stress", SB_KERNEL_STRESS_PROGRAM, {"--seconds"}},
};

struct Ran {
  int code = -1;  // the exit code, 128 + the signal, or -1 when it could not be started
  std::string out, err;
};

std::string file_text(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Runs the program in a folder of its own. A program that has not ended after 5 s has started
// the run it should not have: it is killed (the run fails with 128 + SIGKILL).
Ran run(const Program& program, const std::vector<std::string>& arguments) {
  Ran ran;
  const std::string folder = sb::make_temp_directory();
  if (folder.empty()) return ran;
  const std::string out = folder + "/out.txt", err = folder + "/err.txt";
  std::vector<std::string> words = {program.path};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, program.path, &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (spawned == 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (ended == 0) {
      kill(child, SIGKILL);
      ended = waitpid(child, &status, 0);
    }
    if (ended == child) {
      ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    ran.out = file_text(out);
    ran.err = file_text(err);
  }
  sb::remove_directory(folder);
  return ran;
}

TEST(BenchCommandLine, HelpListsEveryOptionWithItsDefaultAndRunsNothing) {
  for (const Program& p : PROGRAMS) {
    for (const char* help : {"--help", "-h"}) {
      SCOPED_TRACE(std::string(p.name) + " " + help);
      const Ran ran = run(p, {help});
      EXPECT_EQ(ran.code, 0);
      EXPECT_EQ(ran.out.rfind(std::string("usage: ") + p.name + " ", 0), 0u) << ran.out;
      for (const std::string& option : p.options) {
        EXPECT_NE(ran.out.find("\n  " + option + " "), std::string::npos) << option;
      }
      EXPECT_NE(ran.out.find("default"), std::string::npos);
      EXPECT_NE(ran.out.find("\n  --version "), std::string::npos);
      EXPECT_EQ(ran.err, "");
    }
  }
}

TEST(BenchCommandLine, VersionIsOneLine) {
  for (const Program& p : PROGRAMS) {
    SCOPED_TRACE(p.name);
    const Ran ran = run(p, {"--version"});
    EXPECT_EQ(ran.code, 0);
    EXPECT_EQ(ran.out.rfind(std::string(p.name) + " (Signalbridge) ", 0), 0u) << ran.out;
    EXPECT_EQ(ran.out.find('\n'), ran.out.size() - 1) << ran.out;
    EXPECT_EQ(ran.err, "");
  }
}

// A wrong command line: the program's name and the reason on one line, then the hint; nothing
// on stdout (the run's first line never came).
void expect_refused(const Program& p, const std::vector<std::string>& arguments,
                    const std::string& reason) {
  std::string line = p.name;
  for (const std::string& a : arguments) line += " " + a;
  SCOPED_TRACE(line);
  const Ran ran = run(p, arguments);
  EXPECT_EQ(ran.code, 2);
  const std::string hint = std::string("try '") + p.name + " --help'\n";
  const std::size_t line_end = ran.err.find('\n');
  ASSERT_NE(line_end, std::string::npos) << ran.err;
  EXPECT_EQ(ran.err.rfind(std::string(p.name) + ": " + reason, 0), 0u) << ran.err;
  EXPECT_EQ(ran.err.substr(line_end + 1), hint);
  EXPECT_EQ(ran.out, "");
}

TEST(BenchCommandLine, AWrongOptionOrValueIsRefusedWithOneLineAndAHint) {
  const struct {
    std::vector<std::string> arguments;
    const char* reason;  // the start of the error line after "PROGRAM: "
  } cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--seconds=1", "--bogus=1"}, "unknown option '--bogus'"},  // before anything runs
      {{"--seconds"}, "--seconds needs a value"},
      {{"--seconds", "abc"}, "--seconds needs a number of seconds "},
      {{"--seconds=abc"}, "--seconds needs a number of seconds "},
      {{"--sec", "2x"}, "--seconds needs a number of seconds "},  // a prefix names the option
      {{"--seconds", "-5"}, "--seconds needs a number of seconds "},
      {{"--seconds=0"}, "--seconds needs a number of seconds "},
      {{"--seconds="}, "--seconds needs a number of seconds "},
      {{"--seconds", "1e300"}, "--seconds needs a number of seconds "},
      {{"--seconds", "nan"}, "--seconds needs a number of seconds "},
      {{"--help=1"}, "--help takes no value"},
      {{"stray"}, "no operands are taken, not 'stray'"},
  };
  for (const Program& p : PROGRAMS) {
    for (const auto& c : cases) expect_refused(p, c.arguments, c.reason);
  }
}

TEST(BenchCommandLine, EachProgramsOwnValuesAreChecked) {
  const Program& chaos = PROGRAMS[1];
  const Program& stress = PROGRAMS[2];
  expect_refused(chaos, {"--seed", "x"}, "--seed needs a whole number from 0 to 4294967295");
  expect_refused(chaos, {"--seed=-1"}, "--seed needs a whole number from 0 to 4294967295");
  expect_refused(chaos, {"--seed", "4294967296"},
                 "--seed needs a whole number from 0 to 4294967295");
  expect_refused(chaos, {"--keep="}, "--keep needs a folder");
  // --seconds is the whole run, which its phases cannot fit into less than their least.
  expect_refused(stress, {"--seconds", "3"}, "--seconds needs a number of seconds from 25 to");
  expect_refused(stress, {"--hostile", "many"}, "unknown option '--hostile'");
}

}  // namespace
