/*
 * Turns the host's argument vector into a SimOptions. cli_parse splits the vector against the
 * table of known options, then one loop stores what it found and checks the values that need it.
 * Checks that involve two options run after the loop, when all fields are filled. The first
 * problem ends the work with -1 and one line in *error, and fields stored before that keep their
 * new values.
 */
#include "sim/sim_options.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/cli_args.h"

namespace sb::sim {

// The defaults named here (current directory, -d1) repeat the initialisers of SimOptions, so
// change both together.
const char SIM_USAGE[] =
    "usage: tagrelay-sim [--app DIR] [--args TEXT] [--seconds S] [--quiet] [--json FILE]\n"
    "                    [--plot FILE.svg] [--refuse] [--serve SOCKET [--no-task]]\n"
    "                    [--http PORT]\n"
    "\n"
    "Runs the TAGRELAY task against the kernel stand-in in this process, with the simulated\n"
    "peers, consumers and timeline of DIR/app.toml, shows a line per station while it runs\n"
    "(in place on a terminal) and a summary at the end. Exit code: the task's when it is not\n"
    "0, else 2 when an expectation of the timeline failed, else 3 when the --json or --plot\n"
    "file cannot be written, else 0. Ctrl-C stops the task.\n"
    "\n"
    "  --app DIR      application directory of the task (default: the current directory)\n"
    "  --args TEXT    argument text the kernel hands to the task (default: -d1)\n"
    "  --seconds S    ask the task to stop after S seconds (default, \"inf\" or above 1e9:\n"
    "                 only on Ctrl-C)\n"
    "  --quiet        show only the summary\n"
    "  --json FILE    write the summary as JSON\n"
    "  --plot FILE    write the item tags over the run as an SVG picture\n"
    "  --refuse       make the kernel refuse the task's registration\n"
    "  --serve SOCKET also serve the kernel on this Unix-domain socket, for a task, peers and\n"
    "                 mvtag in other processes (MVKERNEL=SOCKET names it to them)\n"
    "  --no-task      with --serve: run no task here; the task connects as its own process\n"
    "  --http PORT    serve a web view of the run (the stations, the tag values, the plot) on\n"
    "                 http://127.0.0.1:PORT/, this machine only; 0 picks a free port\n"
    "  --help, -h     this text\n"
    "  --version      the program's version\n"
    "Options take their value as --opt VALUE or --opt=VALUE.\n"
    "\n"
    "MVNAME, MVDOMAIN and MVUSER get plain defaults when unset, as the platform's launcher\n"
    "would give them; MVAPP and MVBIN are set to the application and program directories.\n";

int parse_sim_options(int argc, const char* const* argv, SimOptions* options, std::string* error) {
  // These ids tie the table to the switch below. The switch has no default, so an id without a
  // case would be accepted and then silently dropped.
  enum { APP = 1, ARGS, SECONDS, REFUSE, QUIET, JSON, PLOT, SERVE, NO_TASK, HTTP };
  // The bool is true for options whose value is read below and false for the three flags: refuse,
  // quiet and no-task.
  static const std::vector<CliOption> table = {
      {"app", 0, true, APP},          {"args", 0, true, ARGS},     {"seconds", 0, true, SECONDS},
      {"refuse", 0, false, REFUSE},   {"quiet", 0, false, QUIET},  {"json", 0, true, JSON},
      {"plot", 0, true, PLOT},        {"serve", 0, true, SERVE},   {"no-task", 0, false, NO_TASK},
      {"http", 0, true, HTTP}};
  CliArgs args;
  if (cli_parse(argc, argv, table, false, &args, error) != 0) return -1;
  // Copied before the remaining checks, so the caller can see a help or version request even when
  // -1 follows, as for --help found together with a lone --no-task.
  options->help = args.help;
  options->version = args.version;
  if (!args.operands.empty()) {
    *error = "no operands are taken, not '" + cli_shown(args.operands[0]) + "'";
    return -1;
  }
  for (const CliFound& found : args.options) {
    const std::string& value = found.value;
    switch (found.id) {
      case APP:
        options->app_dir = value;
        break;
      case ARGS:
        options->arguments = value;
        break;
      case SECONDS: {
        char* end = nullptr;
        options->seconds = std::strtod(value.c_str(), &end);
        // "5s" fails because strtod stops at the s. An empty value needs its own test, since *end
        // is then already the terminator. Writing !(x > 0) instead of x <= 0 also refuses NaN,
        // while "inf" passes.
        if (value.empty() || *end != '\0' || !(options->seconds > 0)) {
          *error = "--seconds needs a positive number, not '" + cli_shown(value) + "'";
          return -1;
        }
        break;
      }
      case REFUSE:
        options->refuse = true;
        break;
      case QUIET:
        options->quiet = true;
        break;
      case JSON:
        options->json_path = value;
        break;
      case PLOT:
        options->plot_path = value;
        break;
      case SERVE:
        options->serve = value;
        // An empty path means "not serving" in SimOptions, so an explicit --serve= would otherwise
        // look as if the option had not been given.
        if (options->serve.empty()) {
          *error = "--serve needs a socket path";
          return -1;
        }
        break;
      case NO_TASK:
        options->no_task = true;
        break;
      case HTTP: {
        // strtol alone would accept leading blanks and a sign. The limit of five digits also keeps
        // the number far from overflow: "65536" gets through here and fails the range check, while
        // "-1" and "000080" fail here and become -1.
        const bool digits = !value.empty() && value.size() <= 5 &&
                            value.find_first_not_of("0123456789") == std::string::npos;
        const long port = digits ? std::strtol(value.c_str(), nullptr, 10) : -1;
        if (port < 0 || port > 65535) {
          *error = "--http needs a port from 0 to 65535, not '" + cli_shown(value) + "'";
          return -1;
        }
        options->http_port = static_cast<int>(port);
        break;
      }
    }
  }
  // Checked after the loop so that --no-task may stand before --serve.
  if (options->no_task && options->serve.empty()) {
    *error = "--no-task needs --serve SOCKET: the task would have no kernel to reach";
    return -1;
  }
  return 0;
}

}  // namespace sb::sim
