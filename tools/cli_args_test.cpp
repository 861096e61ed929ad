/*
 * Runs cli_parse over one small option table and compares what it gives with short expected texts.
 * The cases go through parse, which supplies the program name and gathers the return code, the
 * arguments and the error in one value; shown then flattens options and operands into a string, so
 * that their order is compared too. The last test reads the usage error back from a temporary
 * file.
 */
#include "tools/cli_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sb {
namespace {

enum { SECONDS = 1, SERVE, QUIET, APP };
// "seconds" and "serve" share the letters "se" on purpose: --sec names one of them, while --se
// fits both and must be refused.
const std::vector<CliOption> TABLE = {{"seconds", 0, true, SECONDS},
                                      {"serve", 0, true, SERVE},
                                      {"quiet", 'q', false, QUIET},
                                      {"app", 'a', true, APP}};

struct Parsed {
  int rc;
  CliArgs args;
  std::string error;
};

// The words come without a program name, and it is inserted here because parsing starts after
// argv[0]. The vector is taken by value, so the insertion changes only this call's copy.
Parsed parse(std::vector<const char*> words, bool operands_end_options = false) {
  words.insert(words.begin(), "prog");
  Parsed p;
  p.rc = cli_parse(static_cast<int>(words.size()), words.data(), TABLE, operands_end_options,
                   &p.args, &p.error);
  return p;
}

// Options as "id=value" in order, then "|", then the operands.
std::string shown(const CliArgs& a) {
  // A flag has an empty value and shows as "3= ", so -q -a dir x becomes "3= 4=dir | x".
  std::string text;
  for (const CliFound& f : a.options) text += std::to_string(f.id) + "=" + f.value + " ";
  text += "|";
  for (const std::string& o : a.operands) text += " " + o;
  return text;
}

TEST(CliArgs, EverySpellingOfAnOption) {
  const struct {
    std::vector<const char*> words;
    const char* parsed;
  } cases[] = {
      {{"--seconds", "5"}, "1=5 |"},
      {{"--seconds=5"}, "1=5 |"},
      {{"--sec", "5"}, "1=5 |"},                       // a unique prefix
      {{"--seconds="}, "1= |"},                        // an empty value is a value
      {{"-q", "-a", "dir", "x"}, "3= 4=dir | x"},
      {{"-qadir"}, "3= 4=dir |"},                      // short options clustered
      {{"x", "--quiet", "y"}, "3= | x y"},             // operands between options
      {{"--", "--quiet"}, "| --quiet"},                // "--" ends the options
      {{"--app", "--quiet"}, "4=--quiet |"},           // a value may look like an option
      {{"x", "-5", "--app", "-2.5", "-.5"}, "4=-2.5 | x -5 -.5"},  // negative numbers
  };
  for (const auto& c : cases) {
    const Parsed p = parse(c.words);
    // The error text is printed with a failed return code, and the test ends there, since the
    // arguments mean nothing after a failure.
    ASSERT_EQ(p.rc, 0) << p.error;
    EXPECT_EQ(shown(p.args), c.parsed) << c.words[0];
  }
  // Twice in one process: each parse starts afresh.
  EXPECT_EQ(shown(parse({"x", "-q"}).args), "3= | x");
}

TEST(CliArgs, TheFirstOperandCanEndTheOptions) {
  // --count is not in TABLE, so this parse can succeed only if "watch" has ended the options.
  const Parsed p = parse({"-q", "watch", "--count", "3"}, true);
  ASSERT_EQ(p.rc, 0) << p.error;
  EXPECT_EQ(shown(p.args), "3= | watch --count 3");
}

TEST(CliArgs, HelpAndVersionEverywhere) {
  EXPECT_TRUE(parse({"--help"}).args.help);
  EXPECT_TRUE(parse({"-h"}).args.help);
  EXPECT_TRUE(parse({"x", "--version"}).args.version);
  // rfind with position 0 matches only at the start, which makes this a prefix test that leaves
  // the version number free.
  EXPECT_EQ(cli_version_line("prog").rfind("prog (Signalbridge) ", 0), 0u);
}

TEST(CliArgs, OneLineNamesTheFault) {
  const struct {
    std::vector<const char*> words;
    const char* error;
  } cases[] = {
      {{"--stop"}, "unknown option '--stop'"},
      {{"--stop=1"}, "unknown option '--stop'"},
      {{"-z"}, "unknown option '-z'"},
      {{"--seconds"}, "--seconds needs a value"},
      {{"-a"}, "--app needs a value"},
      {{"--quiet=yes"}, "--quiet takes no value"},
      {{"--se", "1"}, "ambiguous option '--se' (--seconds, --serve)"},
      {{"--bad\nline"}, "unknown option '--bad\\x0Aline'"},  // never a second line
      {{"--\x1b[2J"}, "unknown option '--\\x1B[2J'"},
  };
  for (const auto& c : cases) {
    const Parsed p = parse(c.words);
    EXPECT_EQ(p.rc, -1) << c.error;
    EXPECT_EQ(p.error, c.error);
  }
}

TEST(CliArgs, AWrongCommandLineIsOneLineAndAHint) {
  std::FILE* err = std::tmpfile();
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(cli_usage_error(err, "prog", "unknown option '--x'"), 2);
  std::rewind(err);
  // One byte less than the buffer is read, and the comparison uses the count n, so missing or
  // additional bytes both fail it.
  char text[128] = {};
  const std::size_t n = std::fread(text, 1, sizeof text - 1, err);
  std::fclose(err);
  EXPECT_EQ(std::string(text, n), "prog: unknown option '--x'\ntry 'prog --help'\n");
}

}  // namespace
}  // namespace sb
