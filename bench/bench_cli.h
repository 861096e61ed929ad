// The command lines of the long-running bench programs (tagrelay_soak, tagrelay_chaos_soak,
// kernel_stress), read through tools/cli_args.h like every other program's. The value readers
// give "" for a good value, or the reason for the one error line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/cli_args.h"

namespace bench {

// Reads the command line with `table` (no operands taken). False when the program is to end at
// once with *code: 0 after --help (`usage` on stdout) or --version, 2 after the error line of
// a wrong command line.
inline bool read_command_line(int argc, const char* const* argv, const char* program,
                              const char* usage, const std::vector<sb::CliOption>& table,
                              sb::CliArgs* args, int* code) {
  std::string problem;
  if (sb::cli_parse(argc, argv, table, false, args, &problem) != 0) {
    *code = sb::cli_usage_error(stderr, program, problem);
    return false;
  }
  if (args->help || args->version) {
    std::fputs(args->help ? usage : sb::cli_version_line(program).c_str(), stdout);
    *code = 0;
    return false;
  }
  if (!args->operands.empty()) {
    *code = sb::cli_usage_error(
        stderr, program, "no operands are taken, not '" + sb::cli_shown(args->operands[0]) + "'");
    return false;
  }
  return true;
}

// Longer than any run by hand; keeps every length a whole number of milliseconds in a long.
inline constexpr double SECONDS_MOST = 1e6;

// A number of seconds from `least` (above 0 when `least` is 0) to SECONDS_MOST; `why`, when
// given, follows the reason in parentheses.
inline std::string seconds_value(const std::string& text, double least, double* out,
                                 const std::string& why = "") {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  const bool number = !text.empty() && *end == '\0';
  if (number && value <= SECONDS_MOST && (least > 0 ? value >= least : value > 0)) {
    *out = value;
    return "";
  }
  char bounds[80];
  if (least > 0) {
    std::snprintf(bounds, sizeof bounds, "from %g to %.0f", least, SECONDS_MOST);
  } else {
    std::snprintf(bounds, sizeof bounds, "above 0 and at most %.0f", SECONDS_MOST);
  }
  return "--seconds needs a number of seconds " + std::string(bounds) + ", not '" +
         sb::cli_shown(text) + "'" + (why.empty() ? "" : " (" + why + ")");
}

// A whole number from 0 to 4294967295, decimal digits only.
inline std::string seed_value(const std::string& text, uint32_t* out) {
  const bool digits = !text.empty() && text.size() <= 10 &&
                      text.find_first_not_of("0123456789") == std::string::npos;
  const unsigned long long value = digits ? std::strtoull(text.c_str(), nullptr, 10) : 0;
  if (!digits || value > UINT32_MAX) {
    return "--seed needs a whole number from 0 to 4294967295, not '" + sb::cli_shown(text) + "'";
  }
  *out = static_cast<uint32_t>(value);
  return "";
}

}  // namespace bench
