#include "tools/cli_args.h"

#include <getopt.h>

#include <utility>

#include "tools/app_description.h"

#ifndef SB_VERSION
#define SB_VERSION "unknown"
#endif

namespace sb {
namespace {

constexpr int HELP_ID = -1;
constexpr int VERSION_ID = -2;
constexpr int LONG_ONLY = 256;  // getopt_long codes of options without a short form

}  // namespace

std::string cli_shown(std::string_view text) { return one_line(text); }

int cli_parse(int argc, const char* const* argv, const std::vector<CliOption>& given,
              bool operands_end_options, CliArgs* out, std::string* error) {
  *out = CliArgs{};
  std::vector<CliOption> table = given;
  table.push_back({"help", 'h', false, HELP_ID});
  table.push_back({"version", 0, false, VERSION_ID});

  // 1. getopt_long's tables: a short code per option, the long ones above any character.
  std::vector<option> longs;
  std::vector<int> code_of;
  std::string shorts = operands_end_options ? "+" : "";
  for (std::size_t i = 0; i < table.size(); ++i) {
    const CliOption& o = table[i];
    const int code = o.alias != 0 ? static_cast<unsigned char>(o.alias)
                                  : LONG_ONLY + static_cast<int>(i);
    code_of.push_back(code);
    longs.push_back({o.name, o.takes_value ? required_argument : no_argument, nullptr, code});
    if (o.alias != 0) {
      shorts += o.alias;
      if (o.takes_value) shorts += ':';
    }
  }
  longs.push_back({nullptr, 0, nullptr, 0});
  auto by_code = [&](int code) -> const CliOption* {
    for (std::size_t i = 0; i < table.size(); ++i) {
      if (code_of[i] == code) return &table[i];
    }
    return nullptr;
  };

  // 2. A copy of argv: getopt_long reorders the pointers it is given. A negative number
  //    ("-5": a wake code, a value to set) is an operand or a value, never options: it goes in
  //    as a stand-in that getopt_long takes for an operand, and comes back after.
  std::vector<std::pair<std::string, int>> stand_ins;  // the stand-in, the argument's index
  stand_ins.reserve(static_cast<std::size_t>(argc));  // never moved: getopt holds the pointers
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    const char* a = argv[i];
    if (i > 0 && a[0] == '-' && ((a[1] >= '0' && a[1] <= '9') || a[1] == '.')) {
      stand_ins.push_back({"\x01", i});
      args.push_back(stand_ins.back().first.data());
    } else {
      args.push_back(const_cast<char*>(a));
    }
  }
  args.push_back(nullptr);
  auto original = [&](const char* text) -> std::string {
    for (const auto& [stand_in, index] : stand_ins) {
      if (text == stand_in.data()) return argv[index];
    }
    return text;
  };
  opterr = 0;  // the errors are ours, in one style
  optind = 0;  // a new scan (glibc and MinGW-w64 both start afresh at 0)
  for (;;) {
    const int before = optind == 0 ? 1 : optind;
    const int code = getopt_long(argc, args.data(), shorts.c_str(), longs.data(), nullptr);
    if (code == -1) break;
    if (code == '?' || code == ':') {
      const CliOption* known = optopt != 0 ? by_code(optopt) : nullptr;
      if (known != nullptr && known->takes_value) {
        *error = std::string("--") + known->name + " needs a value";
      } else if (optopt != 0 && optopt < LONG_ONLY && known == nullptr) {
        *error = "unknown option '-" + cli_shown(std::string(1, static_cast<char>(optopt))) + "'";
      } else {
        // A long option: getopt_long has passed it, so it is the last argument read.
        const int at = optind > before ? optind - 1 : before;
        std::string text = at < argc ? args[static_cast<std::size_t>(at)] : "";
        const std::size_t equals = text.find('=');
        const std::string name = text.substr(0, equals);
        bool flag_with_value = false;
        for (const CliOption& o : table) {
          if (!o.takes_value && equals != std::string::npos && name == std::string("--") + o.name) {
            flag_with_value = true;
          }
        }
        std::string matches;
        for (const CliOption& o : table) {
          const std::string full = std::string("--") + o.name;
          if (name.size() > 2 && full.compare(0, name.size(), name) == 0) {
            matches += (matches.empty() ? "" : ", ") + full;
          }
        }
        *error = flag_with_value ? name + " takes no value"
                 : matches.find(',') != std::string::npos
                     ? "ambiguous option '" + cli_shown(name) + "' (" + matches + ")"
                     : "unknown option '" + cli_shown(name) + "'";
      }
      return -1;
    }
    const CliOption* o = by_code(code);
    if (o == nullptr) {
      *error = "unknown option";
      return -1;
    }
    if (o->id == HELP_ID) {
      out->help = true;
    } else if (o->id == VERSION_ID) {
      out->version = true;
    } else {
      out->options.push_back({o->id, o->takes_value && optarg != nullptr ? original(optarg) : ""});
    }
  }
  for (int i = optind; i < argc; ++i) {
    out->operands.push_back(original(args[static_cast<std::size_t>(i)]));
  }
  return 0;
}

int cli_usage_error(std::FILE* err, const char* program, const std::string& reason) {
  std::fprintf(err, "%s: %s\ntry '%s --help'\n", program, reason.c_str(), program);
  return 2;
}

std::string cli_version_line(const char* program) {
  return std::string(program) + " (Signalbridge) " + SB_VERSION + "\n";
}

}  // namespace sb
