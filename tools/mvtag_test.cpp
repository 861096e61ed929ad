// mvtag against a served kernel in the test's process: every verb, every error. The tool's
// calls cross the socket; the test's own MV_ calls stay in-process.
#include "tools/mvtag.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "config/conversion_code.h"
#include "platform/bytes/endian.h"
#include "platform/mvkernel/mvkernel_host.h"
#include "platform/mvservice/service_test_support.h"
#include "platform/testing/scoped_env.h"
#include "sim/peer/peer.h"
#include "tools/app_tables.h"
#include "tools/ct_writer.h"
#include "tools/tagrelay_tables.h"

#include <nlohmann/json.hpp>

namespace sb {
namespace {

// Runs the tool's whole command line through mvtag_run against a kernel living in the same process
// and compares exit code, standard output and standard error with fixed expectations. Tests seed
// tags and mailboxes through the mvk_ calls, run a verb with mvtag(), then look at the kernel
// again to see what the verb really did. Where something must happen while the tool waits, the
// tool or its counterpart runs on a second thread. The derived fixtures add a configured station
// for set --wait and a simulated device for peer.
class MvtagTest : public testing::ServedKernel {
 protected:
  // A fatal failure or skip inside the base SetUp only returns from that function, so it has to be
  // asked for here before the kernel is used. Each tag below but LEVEL has one element, and each
  // is the first of its kind: the references in the list test (0:0 to 5:0) and the literal
  // TagRef{TAG_ANALOG, i} for LEVEL[i] depend on that.
  void SetUp() override {
    ServedKernel::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    service_link_close();  // the test's own calls in-process; mvtag opens its own connection
    // Closing the link is seen by the service a little later, so the setup waits up to 5 seconds
    // until no connection is counted. A test then starts with the tool's connection as the only
    // one.
    ASSERT_EQ(service_await_connections(0, 5000), 0);
    ASSERT_EQ(mvk_define_tag("PUMP", TAG_DIGITAL, 1, &pump), 0);
    ASSERT_EQ(mvk_define_tag("LEVEL", TAG_ANALOG, 4, &level), 0);
    ASSERT_EQ(mvk_define_tag("TEMP", TAG_REAL, 1, &temp), 0);
    ASSERT_EQ(mvk_define_tag("NAME", TAG_MESSAGE, 1, &name, 8), 0);
    ASSERT_EQ(mvk_define_tag("TOTAL", TAG_LONG, 1, &total), 0);
    ASSERT_EQ(mvk_define_tag("BOX", MAILBOX_TABLE, 1, &box), 0);
  }

  // What one run of the tool leaves behind: the exit code and the full text of both streams.
  struct Run {
    int code;
    std::string out, err;
  };
  // mvtag --socket k.sock ARGS...
  Run mvtag(std::vector<const char*> args, bool with_socket = true) {
    // The first entry stands for the program name, which the tool's argument parsing expects as in
    // a real main.
    std::vector<const char*> argv = {"mvtag"};
    // The socket option goes before the verb. Tests of the socket choice itself pass false and
    // give their own option or environment.
    if (with_socket) argv.insert(argv.end(), {"--socket", testing::SERVICE_SOCKET});
    argv.insert(argv.end(), args.begin(), args.end());
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    // The order inside the braces matters: a braced list is evaluated from left to right, so the
    // tool has finished before either stream is read. With a plain function call's arguments the
    // reads could come first and find nothing.
    Run run{mvtag_run(static_cast<int>(argv.size()), argv.data(), out, err), read(out), read(err)};
    std::fclose(out);
    std::fclose(err);
    return run;
  }
  // Flushes and goes back to the start, because the tool left the position at the end of what it
  // wrote. The character is held in an int so that a byte 0xFF stays distinct from EOF.
  static std::string read(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
    return text;
  }

  TagRef pump{}, level{}, temp{}, name{}, total{}, box{};
};

// The table comes sorted by name, not in the order of definition: BOX was defined last and stands
// first. The reference is kind number and index, and only the message tag has a capacity, the 8 it
// was defined with.
TEST_F(MvtagTest, ListNamesEveryTagWithKindReferenceAndSize) {
  const Run run = mvtag({"list"});
  EXPECT_EQ(run.code, MVTAG_OK) << run.err;
  EXPECT_EQ(run.out,
            "name   kind     reference  elements  capacity\n"
            "BOX    mailbox  5:0               1  -\n"
            "LEVEL  analog   1:0               4  -\n"
            "NAME   message  3:0               1  8\n"
            "PUMP   digital  0:0               1  -\n"
            "TEMP   real     2:0               1  -\n"
            "TOTAL  long     4:0               1  -\n");
  // A glob of names: * any run, ? one character; no match is a failure that says so.
  const struct {
    const char* pattern;
    const char* names;  // the first column, one per line
  } cases[] = {{"T*", "TEMP TOTAL"}, {"?UMP", "PUMP"}, {"*A*", "NAME TOTAL"},
               {"NAME", "NAME"}};
  for (const auto& c : cases) {
    const Run filtered = mvtag({"list", c.pattern});
    std::string names;
    // Starts after the heading line and steps from newline to newline. On empty output find gives
    // npos, npos + 1 wraps to 0, and 0 < 0 ends the loop at once with no names. The step relies on
    // a newline after the last row too, since the same wrap would otherwise start again at 0.
    for (std::size_t at = filtered.out.find('\n') + 1; at < filtered.out.size();
         at = filtered.out.find('\n', at) + 1) {
      // The name column ends at the first blank of the row, so a tag name must hold no blank here.
      names += (names.empty() ? "" : " ") + filtered.out.substr(at, filtered.out.find(' ', at) - at);
    }
    EXPECT_EQ(names, c.names) << c.pattern;
  }
  const Run none = mvtag({"list", "X*"});
  EXPECT_EQ(none.code, MVTAG_FAILED);
  EXPECT_EQ(none.err, "mvtag: no tag matches 'X*'\n");
}

TEST_F(MvtagTest, GetTerseAndJson) {
  // LEVEL is the first analog tag, so index 1 of the kind is LEVEL[1].
  mvk_write_number(TagRef{TAG_ANALOG, 1}, -7);
  mvk_write_text(name, "a\"\xE9\x01");
  mvk_write_number(temp, 1e39);  // no float32 would hold it; a double does
  // Terse output is the bare value, one per line in the order asked for, and the option may stand
  // after the names.
  EXPECT_EQ(mvtag({"get", "LEVEL[1]", "PUMP", "--terse"}).out, "-7\n0\n");
  // On a terminal every byte that is not printable ASCII is escaped: 1252's e acute is no UTF-8.
  EXPECT_EQ(mvtag({"get", "NAME"}).out, "NAME = \"a\\\"\\xe9\\x01\"\n");
  // An array named whole becomes one key per element, "LEVEL[0]" to "LEVEL[3]", beside the plain
  // names of the single tags.
  const Run run = mvtag({"get", "--json", "LEVEL", "NAME", "TEMP"});
  ASSERT_EQ(run.code, MVTAG_OK) << run.err;
  const nlohmann::json parsed = nlohmann::json::parse(run.out);  // throws if it is not JSON
  EXPECT_EQ(parsed["LEVEL[1]"], -7);
  EXPECT_EQ(parsed["LEVEL[0]"], 0);
  EXPECT_EQ(parsed["NAME"], "a\"\u00e9\u0001");  // 1252's e acute as its character
  EXPECT_EQ(parsed["TEMP"], 1e39);
  // The two output forms exclude each other, which is an error of the command line and not of the
  // kernel.
  EXPECT_EQ(mvtag({"get", "PUMP", "--json", "--terse"}).code, MVTAG_USAGE);
}

TEST_F(MvtagTest, GetPrintsEachKindAsItReads) {
  mvk_write_number(pump, 1);
  mvk_write_number(TagRef{TAG_ANALOG, 2}, -7);
  mvk_write_number(temp, 0.1);
  // Six characters for a capacity of 8: a quote, a backslash, a newline and a control byte among
  // them, each of which has its own escape in the expected line.
  mvk_write_text(name, "a\"b\\\n\x01");
  // The lowest 32-bit value, which must print as a whole number without exponent or decimals.
  mvk_write_number(total, -2147483648.0);
  // A mailbox reads as the number of messages waiting in it, so one empty message makes the
  // expected "BOX = 1".
  ASSERT_EQ(mvk_send_message(box, MailboxEnvelope{}, {}), 0);
  // LEVEL stands for its four elements, and LEVEL[2] at the end is printed a second time: the
  // output follows the arguments and drops no repeats.
  const Run run = mvtag({"get", "PUMP", "LEVEL", "TEMP", "NAME", "TOTAL", "BOX", "LEVEL[2]"});
  EXPECT_EQ(run.code, MVTAG_OK) << run.err;
  EXPECT_EQ(run.out,
            "PUMP = 1\n"
            "LEVEL[0] = 0\nLEVEL[1] = 0\nLEVEL[2] = -7\nLEVEL[3] = 0\n"
            "TEMP = 0.1\n"
            "NAME = \"a\\\"b\\\\\\n\\x01\"\n"
            "TOTAL = -2147483648\n"
            "BOX = 1\n"
            "LEVEL[2] = -7\n");
}

// Subscripts count from 0, so LEVEL[4] is the first one past the four elements. A well-formed
// subscript out of range and a text that is no subscript get different messages, and "1 element"
// has its own singular.
TEST_F(MvtagTest, UnknownTagsAndSubscriptsFailWithExitCodeOne) {
  const struct {
    const char* name;
    const char* says;
  } cases[] = {
      {"NOPE", "mvtag: no tag 'NOPE'\n"},
      {"LEVEL[4]", "mvtag: 'LEVEL[4]': LEVEL has 4 elements\n"},
      {"PUMP[1]", "mvtag: 'PUMP[1]': PUMP has 1 element\n"},
      {"LEVEL[x]", "mvtag: 'LEVEL[x]' is not NAME or NAME[index]\n"},
      {"LEVEL[1", "mvtag: 'LEVEL[1' is not NAME or NAME[index]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // For watch the check has to come before any waiting: without a --count or a stop request the
    // run would otherwise not return.
    for (const char* verb : {"get", "watch"}) {
      const Run run = mvtag({verb, c.name});
      EXPECT_EQ(run.code, MVTAG_FAILED);
      EXPECT_EQ(run.err, c.says);
      EXPECT_EQ(run.out, "");
    }
  }
  EXPECT_EQ(mvtag({"set", "NOPE", "1"}).code, MVTAG_FAILED);
  EXPECT_EQ(mvtag({"mailbox", "NOPE"}).code, MVTAG_FAILED);
}

TEST_F(MvtagTest, SetTakesOnlyValuesOfTheKind) {
  const struct {
    const char* tag;
    const char* value;
    bool taken;
    // Refused values have 0 here, because each round sets the tag to 0 before the tool runs.
    double stored;  // numbers; texts below
  } cases[] = {
      {"PUMP", "1", true, 1},
      {"PUMP", "2", false, 0},
      {"PUMP", "on", false, 0},
      {"LEVEL[1]", "-32768", true, -32768},
      {"LEVEL[1]", "32768", false, 0},
      {"LEVEL[1]", "1.5", false, 0},
      {"TOTAL", "2147483647", true, 2147483647.0},
      {"TOTAL", "2147483648", false, 0},
      {"TEMP", "-2.5e3", true, -2500},
      {"TEMP", "inf", false, 0},
      {"TEMP", "nan", false, 0},
      {"TEMP", "", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tag) + " " + c.value);
    TagRef ref{};
    // The kernel finds tags by their bare name, so "LEVEL[1]" is looked up as "LEVEL" and the
    // subscript added by hand. With no bracket, open is npos and substr keeps the whole name.
    std::string base = c.tag;
    const std::size_t open = base.find('[');
    ASSERT_EQ(mvk_find_tag(base.substr(0, open).c_str(), &ref), 0);
    // Adds a fixed 1, which holds only while [1] is the one subscript in the table. A case with
    // another subscript needs the number parsed.
    if (open != std::string::npos) ref.index = static_cast<uint16_t>(ref.index + 1);
    // Clears what the round before stored. LEVEL[1] holds -32768 after its first case, and without
    // the reset the refused 32768 could not be told from a value left over.
    ASSERT_EQ(mvk_write_number(ref, 0), 0);
    const Run run = mvtag({"set", c.tag, c.value});
    EXPECT_EQ(run.code, c.taken ? MVTAG_OK : MVTAG_FAILED) << run.err;
    if (!c.taken) {
      EXPECT_NE(run.err.find("is not a value for"), std::string::npos) << run.err;
    }
    // Starts at a value that no case expects, so an untouched variable cannot pass for a stored 0.
    double value = -1;
    ASSERT_EQ(mvk_read_number(ref, &value), 0);
    EXPECT_EQ(value, c.stored);
  }
  // Eight characters fill the capacity of NAME exactly. The nine further down are refused whole,
  // not cut, as the later "12345678" -> "x" line confirms.
  EXPECT_EQ(mvtag({"set", "NAME", "12345678"}).code, MVTAG_OK);

  std::string text;
  mvk_read_text(name, &text);
  EXPECT_EQ(text, "12345678");
  const Run long_text = mvtag({"set", "NAME", "123456789"});
  EXPECT_EQ(long_text.code, MVTAG_FAILED);
  EXPECT_NE(long_text.err.find("at most 8 characters"), std::string::npos);
  EXPECT_EQ(mvtag({"set", "BOX", "1"}).code, MVTAG_FAILED);
  EXPECT_EQ(mvtag({"set", "LEVEL", "1"}).code, MVTAG_FAILED) << "an array needs a subscript";
  // What was there and what is there now.
  EXPECT_EQ(mvtag({"set", "NAME", "x"}).out, "NAME \"12345678\" -> \"x\"\n");
  EXPECT_EQ(mvtag({"set", "LEVEL[2]", "-5"}).out, "LEVEL[2] 0 -> -5\n");
}

// A set of the value already there is no change to a watching task, but with --force it is one.
// PUMP starts at 0 and is set to 0 both times, so the option is the only difference between the
// two MV_CHREAD results, -1 for none and 0 for a change.
TEST_F(MvtagTest, ForcedSetSignalsAValueThatStayed) {
  const int16_t task = MV_REGISTER("WATCHER", "", "", "", "");
  ASSERT_GE(task, 0);
  int32_t position = 0;
  TaskValue value{};
  ASSERT_EQ(mvtag({"set", "PUMP", "0"}).code, MVTAG_OK);
  EXPECT_EQ(MV_CHREAD(task, &pump, 1, &position, &value), -1) << "equal: no change";
  ASSERT_EQ(mvtag({"set", "PUMP", "0", "--force"}).code, MVTAG_OK);
  EXPECT_EQ(MV_CHREAD(task, &pump, 1, &position, &value), 0) << "forced: a change";
}

TEST_F(MvtagTest, WatchPrintsTheValuesThenOneLinePerChange) {
  // The tool blocks until its count is reached, so it runs on its own thread while this one causes
  // the changes.
  auto watch = std::async(std::launch::async, [&] {
    return mvtag({"watch", "LEVEL[3]", "NAME", "--count", "2"});
  });
  // Writing before the tool's task waits could put 42 into the first values and leave the count
  // one change short. The same wait before the second write keeps the two changes apart, so that
  // they come as two lines in this order.
  ASSERT_EQ(mvk_await_waiting("MVTAG", 5000), 0);
  mvk_write_number(TagRef{TAG_ANALOG, 3}, 42);
  ASSERT_EQ(mvk_await_waiting("MVTAG", 5000), 0);
  mvk_write_text(name, "hi");
  ASSERT_EQ(watch.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const Run run = watch.get();
  EXPECT_EQ(run.code, MVTAG_OK) << run.err;
  // Each line "YYYY-MM-DD HH:MM:SS.mmm " and the text; --count 2: two changes after the first
  // values.
  const std::vector<std::string> texts = {"LEVEL[3] = 0", "NAME = \"\"", "LEVEL[3] = 42",
                                          "NAME = \"hi\""};
  std::vector<std::string> lines;
  // Collects only complete lines: text after the last newline would be left out and show in the
  // count compared below.
  for (std::size_t at = 0, end; (end = run.out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(run.out.substr(at, end - at));
  ASSERT_EQ(lines.size(), texts.size()) << run.out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // The time takes 23 characters and a blank follows, so the text starts at position 24. The
    // length is asserted first because the checks below index into the line.
    ASSERT_GT(line.size(), 24u) << line;
    // Checks the digits and skips the separators, which the next check joins into one string:
    // positions 4 and 7 give "--", 10 a blank, 13 and 16 "::", 19 a point and 23 the last blank.
    for (std::size_t c = 0; c < 23; ++c) {
      if (c == 4 || c == 7 || c == 10 || c == 13 || c == 16 || c == 19) continue;
      EXPECT_TRUE(line[c] >= '0' && line[c] <= '9') << line;
    }
    EXPECT_EQ(line.substr(4, 1) + line.substr(7, 1) + line.substr(10, 1) + line.substr(13, 1) +
                  line.substr(16, 1) + line.substr(19, 1) + line.substr(23, 1),
              "-- ::. ")
        << line;
    EXPECT_EQ(line.substr(24), texts[i]);
  }
  // A negative id means that no task of that name is registered any more.
  EXPECT_LT(mvk_task_id("MVTAG"), 0) << "the watch left the kernel";
}

// Each line is a JSON object of its own, so the output is parsed line by line and not as one
// document. The count takes changes only: with --count=1 there are two lines, the 0 found at the
// start and the 2.5 written. The option is also given here in its form with an equals sign.
TEST_F(MvtagTest, WatchJsonLines) {
  auto watch = std::async(std::launch::async, [&] {
    return mvtag({"watch", "--json", "TEMP", "--count=1"});
  });
  ASSERT_EQ(mvk_await_waiting("MVTAG", 5000), 0);
  mvk_write_number(temp, 2.5);
  ASSERT_EQ(watch.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const Run run = watch.get();
  ASSERT_EQ(run.code, MVTAG_OK) << run.err;
  std::vector<double> values;
  for (std::size_t at = 0, end; (end = run.out.find('\n', at)) != std::string::npos; at = end + 1) {
    const nlohmann::json line = nlohmann::json::parse(run.out.substr(at, end - at));
    EXPECT_EQ(line["tag"], "TEMP");
    EXPECT_EQ(line["time"].get<std::string>().size(), 23u);
    values.push_back(line["value"].get<double>());
  }
  EXPECT_EQ(values, (std::vector<double>{0, 2.5}));
}

// Without --count only a stop request ends this watch. That is its regular end, so the exit code
// is that of success.
TEST_F(MvtagTest, WatchEndsOnAStopRequest) {
  auto watch = std::async(std::launch::async, [&] { return mvtag({"watch", "PUMP"}); });
  ASSERT_EQ(mvk_await_waiting("MVTAG", 5000), 0);
  mvk_request_stop("MVTAG");
  ASSERT_EQ(watch.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(watch.get().code, MVTAG_OK);
}

TEST_F(MvtagTest, SendPutsAMessageThatMailboxDecodes) {
  ASSERT_GE(MV_REGISTER("PEER", "", "", "", ""), 0);
  const int16_t peer = mvk_task_id("PEER");
  // READ_REPLY from node 2: header words 0x0003 0x0010 0x0002 0x0000, payload 0xAB 0xCD.
  const Run sent = mvtag({"send", "BOX", "--from", "PEER", "--type", "READ_REPLY", "--node", "2",
                          "--data", "030010000200000000abcd"});
  ASSERT_EQ(sent.code, MVTAG_OK) << sent.err;
  const std::vector<MvkMessage> held = mvk_mailbox_messages(box);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].envelope.sender, peer);
  // The node stands in the high byte and the message type in the low bits: node 2 and type 3 give
  // 0x0203.
  EXPECT_EQ(held[0].envelope.type_word, 0x0203);
  EXPECT_EQ(held[0].envelope.mailbox, box);
  EXPECT_EQ(held[0].data.size(), 11u);

  const Run decoded = mvtag({"mailbox", "BOX"});
  EXPECT_EQ(decoded.code, MVTAG_OK) << decoded.err;
  // The 39 blanks fill the hex column to the width of a full line. Sixteen bytes take 16 * 3 - 1 =
  // 47 characters and three take 8, which leaves 39.
  EXPECT_EQ(decoded.out, "BOX: 1 message\n#0 READ_REPLY (type 3) from task " +
                             std::to_string(peer) +
                             " node 2, request node 0, mailbox 5:0, 11 bytes\n"
                             "  header flags 0x0003 (format 3, bit-addressed), count 16, start 2, "
                             "descriptor 0x0000\n"
                             "  payload\n"
                             "    0000  00 ab cd" + std::string(39, ' ') + "  |...|\n");
  // With --hex the offsets start at the header's first byte instead of the payload's. Eleven bytes
  // take 32 of the 47 characters, hence 15 blanks of filling.
  const Run raw = mvtag({"mailbox", "BOX", "--hex"});
  EXPECT_NE(raw.out.find("  0000  03 00 10 00 02 00 00 00 00 ab cd" + std::string(15, ' ') +
                         "  |...........|\n"),
            std::string::npos)
      << raw.out;
  EXPECT_EQ(mvk_mailbox_messages(box).size(), 1u) << "looking takes nothing out";
}

// The table also fixes the order of the checks. A bad option is reported although no task X
// exists, so the command line is judged before the kernel is asked, and PUMP is refused as a
// mailbox before the unknown GHOST is noticed.
TEST_F(MvtagTest, SendAndMailboxRefuseWhatIsNotThere) {
  const struct {
    std::vector<const char*> args;
    int code;
    const char* says;
  } cases[] = {
      {{"send", "BOX", "--from", "GHOST", "--type", "3"}, MVTAG_FAILED, "no task 'GHOST'"},
      {{"send", "PUMP", "--from", "GHOST", "--type", "3"}, MVTAG_FAILED, "is not a mailbox"},
      {{"send", "BOX", "--type", "3"}, MVTAG_USAGE, "needs --from"},
      {{"send", "BOX", "--from", "X", "--type", "16"}, MVTAG_USAGE, "--type is 0..15"},
      {{"send", "BOX", "--from", "X", "--type", "3", "--data", "abc"}, MVTAG_USAGE, "pairs"},
      {{"send", "BOX", "--from", "X", "--type", "3", "--data", "zz"}, MVTAG_USAGE, "hex digits"},
      {{"send", "BOX", "--from", "X", "--type", "3", "--node", "256"}, MVTAG_USAGE, "--node"},
      {{"mailbox", "PUMP"}, MVTAG_FAILED, "is not a mailbox"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    const Run run = mvtag(c.args);
    EXPECT_EQ(run.code, c.code);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
  // BOX is a real mailbox in several of the cases, so this shows that a refused send leaves
  // nothing behind in it.
  EXPECT_TRUE(mvk_mailbox_messages(box).empty());
}

// A data block as a peer sends it: the header's four words, then the payload.
std::vector<unsigned char> block(uint16_t flags, uint16_t count, uint16_t start,
                                 std::vector<unsigned char> payload) {
  // Four words of two bytes make the 8 bytes before the payload. They are written low byte first
  // whatever the flags say, so a swap flag given by a caller concerns the payload's elements only.
  std::vector<unsigned char> data(8 + payload.size());
  std::copy(payload.begin(), payload.end(), data.begin() + 8);
  put_le16(data.data(), flags);
  put_le16(data.data() + 2, count);
  put_le16(data.data() + 4, start);
  // The descriptor is the same for each block built here, and the tool shows it as "0x0c00
  // (none)".
  put_le16(data.data() + 6, 0x0C00);
  return data;
}

TEST_F(MvtagTest, MailboxShowsAsciiNamedHeaderAndDecodesAsTheTaskWould) {
  MailboxEnvelope e{};
  e.type_word = 3;  // READ_REPLY
  e.mailbox = box;
  // Words, most significant byte first (swap), from address 10: "AB", 0xFFFE, then a REAL32
  // of 1.5 (0x3FC00000) over two words.
  const std::vector<unsigned char> data =
      block(0x2103, 4, 10, {'A', 'B', 0xFF, 0xFE, 0x3F, 0xC0, 0x00, 0x00});
  // The header gives 2-byte elements from address 10, so address a starts at payload byte (a - 10)
  // * 2. Address 12 is byte 4, where 3f c0 00 00 begins.
  ASSERT_EQ(mvk_send_message(box, e, data), 0);
  const Run shown = mvtag({"mailbox", "BOX"});
  ASSERT_EQ(shown.code, MVTAG_OK) << shown.err;
  EXPECT_NE(shown.out.find("  header flags 0x2103 (format 3, swap, 2-byte elements), count 4, "
                           "start 10, descriptor 0x0c00 (none)\n"),
            std::string::npos)
      << shown.out;
  EXPECT_NE(shown.out.find("    0000  41 42 ff fe 3f c0 00 00" + std::string(24, ' ') +
                           "  |AB..?...|\n"),
            std::string::npos)
      << shown.out;
  // Without --address each element is converted: 41 42 is 16706, ff fe is -2, 3f c0 is 16320. Bit
  // 0 of 0xFFFE is 1 because the block is not marked lsb_first, so bits count from the most
  // significant one. The code's name is taken in either case and shown as typed.
  const struct {
    std::vector<const char*> args;
    const char* lines;  // the decoded lines, at the output's end
  } cases[] = {
      {{"--as", "WORD"}, "  WORD @10 = 16706\n  WORD @11 = -2\n  WORD @12 = 16320\n"
                         "  WORD @13 = 0\n"},
      {{"--as", "word", "--address", "11"}, "  word @11 = -2\n"},
      {{"--as", "REAL32", "--address", "12"}, "  REAL32 @12 = 1.5\n"},
      {{"--as", "TEXT:2", "--address", "10"}, "  TEXT:2 @10 = \"AB\"\n"},
      {{"--as", "BIT:0", "--address", "11"}, "  BIT:0 @11 = 1\n"},
      {{"--as", "REAL32", "--address", "13"},
       "  REAL32 @13: REAL32 at address 13 needs 4 bytes; the block has 2 from there, 8 in "
       "all\n"},
      {{"--as", "WORD", "--address", "9"},
       "  WORD @9: address 9 lies outside the block (10 on, 8 payload bytes)\n"},
      {{"--as", "TEXT:9", "--address", "10"},
       "  TEXT:9 @10: TEXT:9 at address 10 needs 9 bytes; the block has 8 from there, 8 in all\n"},
  };
  for (const auto& c : cases) {
    std::vector<const char*> args = {"mailbox", "BOX"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Run run = mvtag(args);
    SCOPED_TRACE(c.lines);
    // An address outside the block or a value too long for it is said in the output line, and the
    // run still succeeds, unlike peer read, which fails for such an address.
    EXPECT_EQ(run.code, MVTAG_OK) << run.err;
    // Without this check a shorter output would make the subtraction below wrap, and substr would
    // throw instead of showing the mismatch.
    ASSERT_GE(run.out.size(), std::strlen(c.lines));
    EXPECT_EQ(run.out.substr(run.out.size() - std::strlen(c.lines)), c.lines) << run.out;
  }
  // BIT needs its number, a WORD suffix has to be numeric, and --address means nothing without
  // --as. All are refused as errors of the command line although BOX exists.
  for (std::vector<const char*> args :
       {std::vector<const char*>{"mailbox", "BOX", "--as", "NOPE"},
        {"mailbox", "BOX", "--as", "BIT"},
        {"mailbox", "BOX", "--as", "TIM1"},
        {"mailbox", "BOX", "--as", "WORD:x"},
        {"mailbox", "BOX", "--address", "3"}}) {
    EXPECT_EQ(mvtag(args).code, MVTAG_USAGE) << args[3];
  }
}

TEST_F(MvtagTest, MailboxSaysAConversionTheElementFormatTakesNot) {
  // 8-byte elements without swap hold no text and no bit: no value, never the filling.
  TagRef wide{};
  ASSERT_EQ(mvk_define_tag("WIDE", MAILBOX_TABLE, 1, &wide), 0);
  MailboxEnvelope e{};
  e.type_word = 3;  // READ_REPLY
  e.mailbox = wide;
  ASSERT_EQ(mvk_send_message(wide, e, block(0x8003, 1, 10, {'A', 'B', 'C', 'D', 'E', 'F', 'G',
                                                             'H'})),
            0);
  // Both conversions need far less than the 8 bytes of the one element at address 10, so the
  // refusal comes from the element format and not from the block's size.
  for (const char* as : {"TEXT:2", "BIT:3"}) {
    const Run run = mvtag({"mailbox", "WIDE", "--as", as});
    EXPECT_EQ(run.code, MVTAG_OK) << run.err;
    const std::string line = std::string("  ") + as + " @10: " + as +
                             " gives no value at address 10 in 8-byte elements without swap\n";
    EXPECT_NE(run.out.find(line), std::string::npos) << run.out;
  }
}

// set --wait against the task's configuration file and a stand-in of the task's report.
class MvtagWaitTest : public MvtagTest {
 protected:
  // Builds one station that reads on TRIG and writes on a change of SETPOINT, and stores it where
  // the tool looks for the task's configuration. The tags come before the file because the tables
  // carry their references.
  void SetUp() override {
    MvtagTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(mvk_define_tag("ST", MAILBOX_TABLE, 1, &station), 0);
    ASSERT_EQ(mvk_define_tag("TRIG", TAG_DIGITAL, 1, &trigger), 0);
    ASSERT_EQ(mvk_define_tag("READY", TAG_DIGITAL, 1, &ready), 0);
    ASSERT_EQ(mvk_define_tag("STATUS", TAG_ANALOG, 1, &status), 0);
    ASSERT_EQ(mvk_define_tag("SETPOINT", TAG_ANALOG, 3, &item), 0);
    StationSpec s;
    // Each tag of the station that the tests do not use is marked explicitly as not configured. A
    // TagRef left at zero would be a valid reference, that of the first digital tag, PUMP.
    for (TagRef* unset : {&s.write_trigger, &s.rcv_ready, &s.read_hold, &s.write_hold,
                          &s.rcv_hold, &s.read_sync, &s.write_sync, &s.rcv_sync}) {
      *unset = TAG_NOT_CONFIGURED;
    }
    s.mailbox = station;
    s.name = "ST";
    s.read_trigger = trigger;
    s.status_tag = status;
    s.read_ready = ready;
    s.write_ready = ready;
    ItemSpec i;
    i.tag = item;
    i.tag_name = "SETPOINT";
    i.dims = "3";
    i.count = 3;
    i.conversion = WORD;
    // The path is relative to the working directory and has to agree with the two environment
    // values set below: "." and "main" give ./main/ct/tagrelay.ct.
    std::filesystem::create_directories("main/ct");
    ASSERT_EQ(ct_write_file("main/ct/tagrelay.ct",
                            ct_build({tagrelay_task_table(box, 1),
                                      tagrelay_station_table(box, 10, {s}),
                                      tagrelay_item_table(station, {i})})),
              0);
  }
  // The task's report of a transfer once `tag` has changed from its value now: the status, then
  // ready forced. It looks until the change or until `done` is set (mvtag has returned), however
  // slowly mvtag comes to its write on a loaded machine.
  std::thread reporter(TagRef tag, double status_value, const std::atomic<bool>* done) {
    // Read on the caller's thread, before the new thread exists and so before the tool writes.
    // Read inside the thread, the value could already be the new one, and the change would go
    // unseen.
    double before = 0;
    mvk_read_number(tag, &before);
    return std::thread([this, tag, status_value, before, done] {
      double now = before;
      while (!done->load()) {
        mvk_read_number(tag, &now);
        if (now != before) {
          // The status comes before ready, because the tool may read it as soon as ready signals.
          // Ready is forced so that it counts as a report even when it is 1 already.
          mvk_write_number(status, status_value);
          mvk_write_number(ready, 1, true);
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  TagRef station{}, trigger{}, ready{}, status{}, item{};
  testing::ScopedEnv app{"MVAPP", "."};
  testing::ScopedEnv domain{"MVDOMAIN", "main"};
};

TEST_F(MvtagWaitTest, WaitsForTheStationsReportWithTheStatusInTheExitCode) {
  const struct {
    const char* name;
    double status;
    int code;
    const char* report;
  } cases[] = {
      {"TRIG", 0, MVTAG_OK, "ST: read reported after"},
      {"SETPOINT[2]", 0, MVTAG_OK, "ST: write reported after"},
      {"SETPOINT[1]", 469, MVTAG_STATUS, "ms, status 469\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Back to no status and not ready, so that a case cannot take the report of the one before for
    // its own.
    mvk_write_number(status, 0);
    mvk_write_number(ready, 0);
    TagRef ref{};
    // For a name without a bracket find gives npos, and substr then keeps the whole name.
    ASSERT_EQ(mvk_find_tag(std::string(c.name).substr(0, std::string(c.name).find('[')).c_str(),
                           &ref), 0);
    if (std::string(c.name).find('[') != std::string::npos) {
      // Takes the character before the closing bracket as the subscript, which is enough for one
      // digit: "SETPOINT[2]" gives '2' - '0' = 2.
      ref.index = static_cast<uint16_t>(ref.index + (c.name[std::strlen(c.name) - 2] - '0'));
    }
    std::atomic<bool> done{false};
    std::thread task = reporter(ref, c.status, &done);
    const double value = std::string(c.name) == "TRIG" ? 1 : 40 + c.status;
    const std::string text = std::to_string(static_cast<int>(value));
    const Run run = mvtag({"set", c.name, text.c_str(), "--wait", "--timeout", "5"});
    done = true;
    task.join();
    EXPECT_EQ(run.code, c.code) << run.out << run.err;
    EXPECT_NE(run.out.find(c.report), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(c.name), 0u) << "old -> new first: " << run.out;
  }
  // Nobody reports: the time limit, said, and exit code 4; the value is written all the same.
  const Run late = mvtag({"set", "TRIG", "0", "--wait", "--timeout", "0.1"});
  EXPECT_EQ(late.code, MVTAG_TIMEOUT) << late.err;
  EXPECT_NE(late.out.find("ST: no read reported within 100 ms\n"), std::string::npos) << late.out;
}

TEST_F(MvtagWaitTest, WaitRefusesWhatReportsNothing) {
  // PUMP is neither a trigger nor an item of the configured station, so no report could follow its
  // change.
  const Run unrelated = mvtag({"set", "PUMP", "1", "--wait"});
  EXPECT_EQ(unrelated.code, MVTAG_FAILED);
  EXPECT_NE(unrelated.err.find("PUMP starts no station's transfer"), std::string::npos)
      << unrelated.err;
  double pump_value = 0;
  mvk_read_number(pump, &pump_value);
  EXPECT_EQ(pump_value, 0) << "nothing is written when the wait cannot be kept";
  // TRIG was a valid trigger until now, so the failure that follows comes from the file alone.
  std::filesystem::remove("main/ct/tagrelay.ct");
  const Run no_file = mvtag({"set", "TRIG", "1", "--wait"});
  EXPECT_EQ(no_file.code, MVTAG_FAILED);
  EXPECT_NE(no_file.err.find("cannot read the task's configuration ./main/ct/tagrelay.ct"),
            std::string::npos)
      << no_file.err;
  // --wait belongs to set only, and a time limit of 0 is refused instead of being taken as no
  // limit.
  EXPECT_EQ(mvtag({"get", "TRIG", "--wait"}).code, MVTAG_USAGE);
  EXPECT_EQ(mvtag({"set", "TRIG", "1", "--wait", "--timeout", "0"}).code, MVTAG_USAGE);
}

// peer read and write against a simulated peer of the host, answering into MVTAG_PEER.
class MvtagPeerTest : public MvtagTest {
 protected:
  void SetUp() override {
    MvtagTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(mvk_define_tag("DEV", MAILBOX_TABLE, 1, &device), 0);
    ASSERT_EQ(mvk_define_tag(MVTAG_PEER_MAILBOX, MAILBOX_TABLE, 1, &reply), 0);
  }
  // Runs mvtag while the peer serves its mailbox in this thread.
  Run with_peer(sim::Peer* peer, std::vector<const char*> args) {
    // The lambda refers to args of this call, which is sound because run.get() below ends the
    // thread's work before the function returns.
    auto run = std::async(std::launch::async, [&] { return mvtag(args); });
    service_link_bypass(true);  // the peer's calls stay in-process while mvtag's link is open
    // Serves until the tool has returned, with the 1 ms wait as the pause between two rounds. The
    // tool may send more than one request, so a single round would not do.
    while (run.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
      sim::peer_serve(peer);
    }
    service_link_bypass(false);
    return run.get();
  }
  // Makes a device with 16 elements from address 100. An element size of 0 means bits. The
  // device's task name is fixed, so each test makes one peer and uses it throughout.
  sim::Peer make_peer(uint8_t element_size, bool swap) {
    sim::PeerConfig config;
    config.task_name = "PEER_DEV";
    config.mailbox = device;
    config.reply_mailbox = box;  // the task's own: nothing of mvtag's may land there
    config.operator_mailbox = reply;
    config.geometry.element_size = element_size;
    config.geometry.swap = swap;
    config.geometry.lsb_first = true;
    config.geometry.start = 100;
    config.geometry.count = 16;
    sim::PeerValue still;  // one value that stays 0, so that nothing counts up
    still.step = 0;
    config.values.push_back(still);
    sim::Peer peer;
    sim::peer_init(&peer, config);
    // The tests compare the memory byte for byte, so it starts from zero whatever the
    // initialisation put there.
    std::fill(peer.memory.begin(), peer.memory.end(), 0);
    // A fatal assertion needs a function returning void, so a failed registration is only recorded
    // here and the peer is returned all the same.
    EXPECT_EQ(sim::peer_register(&peer), 0);
    return peer;
  }
  TagRef device{}, reply{};
};

TEST_F(MvtagPeerTest, ReadsAndWritesTheDevicesMemory) {
  sim::Peer words = make_peer(2, true);
  const Run written = with_peer(&words, {"peer", "DEV", "write", "101", "7", "0xFFFE"});
  ASSERT_EQ(written.code, MVTAG_OK) << written.err;
  EXPECT_EQ(written.out, "DEV: wrote 2 elements from 101\n");
  // Two bytes per element put address 101 at byte (101 - 100) * 2 = 2.
  EXPECT_EQ(words.memory[2], 0x00);  // address 101, most significant byte first
  EXPECT_EQ(words.memory[3], 0x07);
  EXPECT_EQ(words.memory[4], 0xFF);
  EXPECT_EQ(words.memory[5], 0xFE);
  // Each element is shown in its stored bytes and as an unsigned number, with the signed one in
  // brackets only where it differs: 65534 (-2), but a plain 7.
  const Run read = with_peer(&words, {"peer", "DEV", "read", "100", "3"});
  ASSERT_EQ(read.code, MVTAG_OK) << read.err;
  EXPECT_EQ(read.out,
            "DEV: format 3, swap, lsb_first, 2-byte elements, 16 elements from 100\n"
            "@100  00 00  0\n@101  00 07  7\n@102  ff fe  65534 (-2)\n");
  // As the task converts: a REAL32 over two words written and read back.
  ASSERT_EQ(with_peer(&words, {"peer", "DEV", "write", "104", "2.5", "--as", "REAL32"}).code,
            MVTAG_OK);
  EXPECT_EQ(with_peer(&words, {"peer", "DEV", "read", "104", "--as", "REAL32"}).out,
            "DEV: format 3, swap, lsb_first, 2-byte elements, 16 elements from 100\n"
            "@104  REAL32 = 2.5\n");
  // A value across two words that passes the memory's end: said, exit code 1.
  const Run past = with_peer(&words, {"peer", "DEV", "read", "115", "--as", "LONG"});
  EXPECT_EQ(past.code, MVTAG_FAILED);
  EXPECT_NE(past.out.find("@115  LONG: needs 4 bytes from address 115; the device's memory holds "
                          "32 bytes, 2 from there\n"),
            std::string::npos)
      << past.out;
  // The peer's error reply to a write is exit code 1.
  sim::peer_add_fault(&words, {sim::PeerFaultKind::ERROR, sim::PeerScope::WRITE, 70, 1});
  const Run refused = with_peer(&words, {"peer", "DEV", "write", "101", "1"});
  EXPECT_EQ(refused.code, MVTAG_FAILED);
  EXPECT_EQ(refused.err, "mvtag: 'DEV' answered WRITE_ERROR 70\n");
  EXPECT_TRUE(mvk_mailbox_messages(box).empty()) << "the task's mailbox got none of it";
  EXPECT_TRUE(mvk_mailbox_messages(reply).empty()) << "every answer taken";
}

TEST_F(MvtagPeerTest, AddressesThatGiveNoValueAreSaidAndFail) {
  // 16 bytes from 100: "HI", a zero byte, "XYZ", two zeros, then bytes a terminal cannot show.
  sim::Peer bytes = make_peer(1, false);
  // The byte at index i is address 100 + i. The second half holds what needs an escape when shown:
  // a byte above 0x7F, a control byte, a backslash, a quote and 0x7F.
  const std::vector<unsigned char> memory = {'H', 'I', 0,    'X',  'Y', 'Z', 0,   0,
                                             'O', 'K', 0xFA, 0x01, '\\', '"', '~', 0x7F};
  // A single address without a value is enough to fail the run, yet the others are still printed.
  // LONG at 112 reads 5c 22 7e 7f low byte first, 0x7F7E225C = 2138972764. With 4 bytes kept,
  // TEXT:6 at 100 gives nothing although its ending zero is among them, because the whole span has
  // to be there.
  const struct {
    std::vector<const char*> args;
    uint32_t truncate;  // payload bytes the peer's READ_REPLY keeps; 0: all
    int code;
    const char* lines;  // after the header line
    const char* err;
  } cases[] = {
      {{"108", "1", "--as", "TEXT:8"}, 0, MVTAG_OK,
       "@108  TEXT:8 = \"OK\\xfa\\x01\\\\\\\"~\\x7f\"\n", ""},
      {{"100", "1", "--as", "TEXT:6"}, 0, MVTAG_OK,
       "@100  TEXT:6 = \"HI\" (a zero byte ends it: 2 of 6 bytes)\n", ""},
      {{"108", "1", "--as", "TEXT:9"}, 0, MVTAG_FAILED,
       "@108  TEXT:9: needs 9 bytes from address 108; the device's memory holds 16 bytes, 8 from "
       "there\n",
       "mvtag: the address read gives no value\n"},
      {{"112", "1", "--as", "LONG"}, 0, MVTAG_OK, "@112  LONG = 2138972764\n", ""},
      {{"113", "1", "--as", "LONG"}, 0, MVTAG_FAILED,
       "@113  LONG: needs 4 bytes from address 113; the device's memory holds 16 bytes, 3 from "
       "there\n",
       "mvtag: the address read gives no value\n"},
      {{"130", "2"}, 0, MVTAG_FAILED,
       "@130: outside the device's memory\n@131: outside the device's memory\n",
       "mvtag: 2 of the 2 addresses read give no value\n"},
      {{"114", "3"}, 0, MVTAG_FAILED,
       "@114  7e  126\n@115  7f  127\n@116: outside the device's memory\n",
       "mvtag: 1 of the 3 addresses read give no value\n"},
      {{"99", "2"}, 0, MVTAG_FAILED, "@99: outside the device's memory\n@100  48  72\n",
       "mvtag: 1 of the 2 addresses read give no value\n"},
      // A reply shorter than its memory: the bytes that did not come are not shown.
      {{"102", "3"}, 4, MVTAG_FAILED,
       "@102  00  0\n@103  58  88\n@104: not in the reply (4 of the memory's 16 bytes came)\n",
       "mvtag: 1 of the 3 addresses read give no value\n"},
      {{"100", "1", "--as", "TEXT:6"}, 4, MVTAG_FAILED,
       "@100: not in the reply (4 of the memory's 16 bytes came)\n",
       "mvtag: the address read gives no value\n"},
  };
  for (const auto& c : cases) {
    std::vector<const char*> args = {"peer", "DEV", "read"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.lines);
    // Restored for each case, so the expected lines depend on the table above and on no earlier
    // round.
    bytes.memory = memory;
    if (c.truncate > 0) {
      sim::peer_add_fault(&bytes, {sim::PeerFaultKind::TRUNCATE, sim::PeerScope::READ,
                                   c.truncate, 1});
    }
    const Run run = with_peer(&bytes, args);
    EXPECT_EQ(run.code, c.code) << run.err;
    // The line about the device's format is printed in each case, even when none of the addresses
    // gives a value.
    EXPECT_EQ(run.out,
              std::string("DEV: format 3, lsb_first, 1-byte elements, 16 elements from 100\n") +
                  c.lines);
    EXPECT_EQ(run.err, c.err);
  }
}

TEST_F(MvtagPeerTest, AWriteThatDoesNotFitTheMemoryWritesNothing) {
  sim::Peer words = make_peer(2, true);  // 16 words from 100
  // The whole run of elements is checked before anything is sent. Two REAL32 from 114 need 114 to
  // 117 and do not fit, even though the first would. The last case writes address 115 alone and
  // marks the upper limit as included.
  const struct {
    std::vector<const char*> args;
    int code;
    const char* out;
    const char* err;
  } cases[] = {
      {{"115", "1", "2"}, MVTAG_FAILED, "",
       "mvtag: 2 elements from 115 do not fit the device's memory, 16 elements from 100 "
       "(100..115): nothing written\n"},
      {{"99", "1"}, MVTAG_FAILED, "",
       "mvtag: 1 element from 99 does not fit the device's memory, 16 elements from 100 "
       "(100..115): nothing written\n"},
      {{"114", "1.5", "2.5", "--as", "REAL32"}, MVTAG_FAILED, "",
       "mvtag: 4 elements from 114 do not fit the device's memory, 16 elements from 100 "
       "(100..115): nothing written\n"},
      {{"115", "1"}, MVTAG_OK, "DEV: wrote 1 element from 115\n", ""},
  };
  for (const auto& c : cases) {
    std::vector<const char*> args = {"peer", "DEV", "write"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.err);
    std::fill(words.memory.begin(), words.memory.end(), 0);
    const Run run = with_peer(&words, args);
    EXPECT_EQ(run.code, c.code);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    std::vector<unsigned char> expected(32, 0);
    // Address 115 starts at byte (115 - 100) * 2 = 30. With the most significant byte first, the 1
    // lands in byte 31.
    if (c.code == MVTAG_OK) expected[31] = 1;  // address 115, most significant byte first
    // Compares the whole memory, so a write that stored only its fitting part would show.
    EXPECT_EQ(words.memory, expected);
  }
}

TEST_F(MvtagPeerTest, AWriteReplyForLessThanTheWriteFails) {
  sim::Peer words = make_peer(2, true);
  // The peer's answers, its WRITE_REPLY changed to claim one element of the two written.
  auto run = std::async(std::launch::async,
                        [&] { return mvtag({"peer", "DEV", "write", "101", "7", "8"}); });
  service_link_bypass(true);
  std::vector<unsigned char> buffer(sim::PEER_MESSAGE_MAX);
  bool answered = true;
  // Ends when the tool has returned or when a step of the exchange fails; answered tells the two
  // apart afterwards.
  while (answered && run.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    uint32_t waiting = 0;
    // With nothing waiting the loop goes round again and pauses in wait_for, so the read below
    // finds a message there.
    if (MV_COUNT_MBX(words.task_id, device, &waiting) != 0 || waiting == 0) continue;
    MailboxEnvelope request{};
    request.data = buffer.data();
    request.capacity = static_cast<uint16_t>(buffer.size());
    MailboxEnvelope answer{};
    std::vector<unsigned char> data;
    // The read fills the buffer and the request's length, which peer_answer then needs, so the
    // order is fixed. A result other than 1 leaves nothing to send and ends the loop.
    answered = MV_READ_MBX(words.task_id, words.task_id, device, &request, 0) == 0 &&
               sim::peer_answer(&words, request, buffer.data(), request.length, &answer, &data) == 1;
    if (!answered) break;
    // The low four bits of the type word are the message type, and the header's second word, at
    // byte 2, is the count. Answers of other types pass unchanged.
    if ((answer.type_word & 0x0F) == sim::PEER_WRITE_REPLY) put_le16(data.data() + 2, 1);
    answer.data = data.data();
    answer.capacity = static_cast<uint16_t>(data.size());
    answered = MV_WRITE_MBX(words.task_id, words.task_id, reply, &answer) == 0;
  }
  // The bypass ends on the failing path too, and before the result is fetched.
  service_link_bypass(false);
  EXPECT_TRUE(answered);
  const Run written = run.get();
  EXPECT_EQ(written.code, MVTAG_FAILED);
  EXPECT_EQ(written.out, "");
  EXPECT_EQ(written.err,
            "mvtag: 'DEV' answered WRITE_REPLY for 1 element from 101 to a write of 2 from 101: "
            "what it stored is not known\n");
}

TEST_F(MvtagPeerTest, BitsOfABitAddressedDevice) {
  sim::Peer bits = make_peer(0, false);
  ASSERT_EQ(with_peer(&bits, {"peer", "DEV", "write", "102", "1", "0", "1"}).code, MVTAG_OK);
  // Three bits written from 102 are 1, 0, 1. Counted from address 100 they are bits 2, 3 and 4 of
  // the first byte, 0x04 + 0x10 = 0x14.
  EXPECT_EQ(bits.memory[0], 0x14);  // lsb_first: addresses 102 and 104 are bits 2 and 4
  EXPECT_EQ(with_peer(&bits, {"peer", "DEV", "read", "101", "4"}).out,
            "DEV: format 3, lsb_first, bit-addressed, 16 elements from 100\n"
            "@101  0\n@102  1\n@103  0\n@104  1\n");
  // A bit takes 0 or 1, so 2 is refused by value. The exit code is that of a failure, not of a
  // malformed command line.
  EXPECT_EQ(with_peer(&bits, {"peer", "DEV", "write", "100", "2"}).code, MVTAG_FAILED);
  // 16 bits from 100 in 3 bytes: the third byte's last bits belong to no address.
  const Run past = with_peer(&bits, {"peer", "DEV", "read", "115", "2"});
  EXPECT_EQ(past.code, MVTAG_FAILED);
  EXPECT_EQ(past.out,
            "DEV: format 3, lsb_first, bit-addressed, 16 elements from 100\n"
            "@115  0\n@116: outside the device's memory\n");
  // Bit 115 exists and 116 does not, so the pair is refused as a whole. The last check shows that
  // 115 was not set: the second byte is still zero.
  const Run across = with_peer(&bits, {"peer", "DEV", "write", "115", "1", "1"});
  EXPECT_EQ(across.code, MVTAG_FAILED);
  EXPECT_NE(across.err.find("nothing written"), std::string::npos) << across.err;
  EXPECT_EQ(bits.memory, (std::vector<unsigned char>{0x14, 0x00, 0x00}));
}

TEST_F(MvtagPeerTest, NoAnswerNoHostMailboxAndBadLines) {
  // Nobody serves DEV: the time limit, exit code 4.
  const Run silent = mvtag({"peer", "DEV", "read", "0", "--timeout", "0.05"});
  EXPECT_EQ(silent.code, MVTAG_TIMEOUT);
  EXPECT_NE(silent.err.find("'DEV' did not answer within 50 ms"), std::string::npos)
      << silent.err;
  // In turn: no verb, an unknown verb, an address that is no number, a count of 0, a write without
  // values, and one argument too many.
  for (std::vector<const char*> args :
       {std::vector<const char*>{"peer", "DEV"}, {"peer", "DEV", "poke", "0"},
        {"peer", "DEV", "read", "x"}, {"peer", "DEV", "read", "0", "0"},
        {"peer", "DEV", "write", "0"}, {"peer", "DEV", "read", "0", "1", "2"}}) {
    EXPECT_EQ(mvtag(args).code, MVTAG_USAGE) << args.size();
  }
  // The command line is well formed but PUMP is no mailbox, so the run fails at once instead of
  // waiting for an answer.
  EXPECT_EQ(mvtag({"peer", "PUMP", "read", "0"}).code, MVTAG_FAILED);
}

TEST_F(MvtagTest, StopWakeAndFailReachTheKernel) {
  const int16_t task = MV_REGISTER("TASK", "", "", "", "");
  ASSERT_GE(task, 0);
  EXPECT_EQ(mvtag({"stop", "TASK"}).out, "stop requested for TASK\n");
  EXPECT_EQ(MV_TEST_TERM(task), 1);
  // A name not registered: said, and no stop is kept for it unless --hold.
  const Run nobody = mvtag({"stop", "LATER"});
  EXPECT_EQ(nobody.code, MVTAG_FAILED);
  EXPECT_NE(nobody.err.find("no task 'LATER' is registered"), std::string::npos) << nobody.err;
  // Registering the name afterwards shows whether the refused stop was kept. The task then exits
  // so that the name is free again when --hold is tried.
  const int16_t later = MV_REGISTER("LATER", "", "", "", "");
  EXPECT_EQ(MV_TEST_TERM(later), 0);
  MV_EXIT(later);
  EXPECT_EQ(mvtag({"stop", "LATER", "--hold"}).code, MVTAG_OK);
  const int16_t held = MV_REGISTER("LATER", "", "", "", "");
  EXPECT_EQ(MV_TEST_TERM(held), 1);

  const int16_t other = MV_REGISTER("OTHER", "", "", "", "");
  // The wake comes before the task waits and is kept: the next MV_CHG_WAIT returns at once with -1
  // and MV_E_WAKE, and the code 5 can be read afterwards.
  EXPECT_EQ(mvtag({"wake", "OTHER", "5"}).code, MVTAG_OK);
  int32_t position = 0;
  TaskValue value{};
  EXPECT_EQ(MV_CHG_WAIT(other, &pump, 1, &position, &value), -1);
  EXPECT_EQ(MV_GET_ERRNO(other), MV_E_WAKE);
  EXPECT_EQ(MV_WAKE_CODE(other), 5);
  const Run ghost = mvtag({"wake", "GHOST", "5"});
  EXPECT_EQ(ghost.code, MVTAG_FAILED);
  EXPECT_EQ(ghost.err, "mvtag: no task 'GHOST' is registered\n");

  // The call is named without its MV_ prefix and shown with it. The failures are used up one by
  // one: two reads by the task fail with 69, and the third succeeds.
  EXPECT_EQ(mvtag({"fail", "READ", "2", "69"}).out, "the next 2 calls of MV_READ fail with 69\n");
  int16_t word = 0;
  EXPECT_EQ(MV_READ(other, &level, 1, &word), -1);
  EXPECT_EQ(MV_GET_ERRNO(other), 69);
  EXPECT_EQ(MV_READ(other, &level, 1, &word), -1);
  EXPECT_EQ(MV_READ(other, &level, 1, &word), 0) << "two only";
  // An unknown call or a negative count is caught as an error of the command line, so no failure
  // is planned in the kernel.
  EXPECT_EQ(mvtag({"fail", "MV_NOTHING", "1"}).code, MVTAG_USAGE);
  EXPECT_EQ(mvtag({"fail", "READ", "-1"}).code, MVTAG_USAGE);
}

TEST_F(MvtagTest, NoServiceAndBadCommandLines) {
  const Run nowhere = mvtag({"--socket", "nowhere.sock", "list"}, false);
  EXPECT_EQ(nowhere.code, MVTAG_FAILED);
  EXPECT_NE(nowhere.err.find("cannot reach the kernel service at 'nowhere.sock'"),
            std::string::npos)
      << nowhere.err;
  // The option is left out as well in the next run, so the tool has neither source for the socket
  // and must say which two it accepts.
  testing::unset_env("MVKERNEL");
  const Run unnamed = mvtag({"list"}, false);
  EXPECT_EQ(unnamed.code, MVTAG_FAILED);
  EXPECT_EQ(unnamed.err, "mvtag: no kernel service: give --socket S or set MVKERNEL\n");
  testing::set_env("MVKERNEL", testing::SERVICE_SOCKET);
  EXPECT_EQ(mvtag({"get", "PUMP"}, false).out, "PUMP = 0\n") << "MVKERNEL names the socket";
  // Removed again, so that the cases below reach the service through the option alone.
  testing::unset_env("MVKERNEL");
  // The first case gives only the socket option and no verb. The last ends in an option whose
  // value does not follow.
  for (std::vector<const char*> args : {std::vector<const char*>{},
                                        {"frobnicate"},
                                        {"get"},
                                        {"set", "PUMP"},
                                        {"list", "--bad"},
                                        {"watch", "PUMP", "--count", "0"},
                                        {"get", "--socket"}}) {
    // The first case has no arguments, so the label may not read args[0] there.
    EXPECT_EQ(mvtag(args).code, MVTAG_USAGE) << (args.empty() ? "" : args[0]);
  }
}

}  // namespace
}  // namespace sb
