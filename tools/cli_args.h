// One argument style for every program here (ctbuild, ctdump, mvtag, tagrelay-sim,
// mvkernel-host, tagrelay-modbus, the long bench runs): GNU long options, read with getopt_long, which glibc and
// MinGW-w64 both have (docs/build.md, "Command lines", says why not a library).
//
//   --opt=value and --opt value; a unique prefix of a long option names it (--sec 5); a short
//   alias where the table gives one (-h); "--" ends the options; operands may stand anywhere
//   between options unless `operands_end_options` (then the first operand ends them, for a
//   command word after the program's own options).
//   --help and --version are in every table (cli_parse adds them).
//
// cli_parse gives 0 with the options in command-line order and the operands, or -1 with one
// line in *error naming the option ("unknown option '--stop'", "--seconds needs a value").
// Every text from the command line in an error or a report goes through cli_shown: control
// bytes as \xNN, so that a newline in an argument never makes a second line. cli_usage_error
// is the one way to report a wrong command line: "PROGRAM: reason" and "try 'PROGRAM --help'".
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace sb {

struct CliOption {
  const char* name;  // without the dashes: "seconds"
  char alias;        // a short form, or 0
  bool takes_value;
  int id;            // the caller's own code for the option (positive)
};

struct CliFound {
  int id;
  std::string value;  // empty for a flag
};

struct CliArgs {
  std::vector<CliFound> options;
  std::vector<std::string> operands;
  bool help = false;
  bool version = false;
};

int cli_parse(int argc, const char* const* argv, const std::vector<CliOption>& table,
              bool operands_end_options, CliArgs* out, std::string* error);

// A command-line text as an error line may quote it.
std::string cli_shown(std::string_view text);

// "PROGRAM: reason\ntry 'PROGRAM --help'\n" on `err`; gives 2, the exit code of a wrong
// command line in every program here.
int cli_usage_error(std::FILE* err, const char* program, const std::string& reason);

// "PROGRAM (Signalbridge) 1.0\n", the --version line.
std::string cli_version_line(const char* program);

}  // namespace sb
