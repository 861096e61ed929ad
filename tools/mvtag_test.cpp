// mvtag against a served kernel in the test's process: every verb, every error. The tool's
// calls cross the socket; the test's own MV_ calls stay in-process.
#include "tools/mvtag.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "platform/mvservice/service_test_support.h"
#include "platform/testing/scoped_env.h"

#include <nlohmann/json.hpp>

namespace sb {
namespace {

class MvtagTest : public testing::ServedKernel {
 protected:
  void SetUp() override {
    ServedKernel::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    service_link_close();  // the test's own calls in-process; mvtag opens its own connection
    ASSERT_EQ(service_await_connections(0, 5000), 0);
    ASSERT_EQ(mvk_define_tag("PUMP", TAG_DIGITAL, 1, &pump), 0);
    ASSERT_EQ(mvk_define_tag("LEVEL", TAG_ANALOG, 4, &level), 0);
    ASSERT_EQ(mvk_define_tag("TEMP", TAG_REAL, 1, &temp), 0);
    ASSERT_EQ(mvk_define_tag("NAME", TAG_MESSAGE, 1, &name, 8), 0);
    ASSERT_EQ(mvk_define_tag("TOTAL", TAG_LONG, 1, &total), 0);
    ASSERT_EQ(mvk_define_tag("BOX", MAILBOX_TABLE, 1, &box), 0);
  }

  struct Run {
    int code;
    std::string out, err;
  };
  // mvtag --socket k.sock ARGS...
  Run mvtag(std::vector<const char*> args, bool with_socket = true) {
    std::vector<const char*> argv = {"mvtag"};
    if (with_socket) argv.insert(argv.end(), {"--socket", testing::SERVICE_SOCKET});
    argv.insert(argv.end(), args.begin(), args.end());
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    Run run{mvtag_run(static_cast<int>(argv.size()), argv.data(), out, err), read(out), read(err)};
    std::fclose(out);
    std::fclose(err);
    return run;
  }
  static std::string read(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
    return text;
  }

  TagRef pump{}, level{}, temp{}, name{}, total{}, box{};
};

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
    for (std::size_t at = filtered.out.find('\n') + 1; at < filtered.out.size();
         at = filtered.out.find('\n', at) + 1) {
      names += (names.empty() ? "" : " ") + filtered.out.substr(at, filtered.out.find(' ', at) - at);
    }
    EXPECT_EQ(names, c.names) << c.pattern;
  }
  const Run none = mvtag({"list", "X*"});
  EXPECT_EQ(none.code, MVTAG_FAILED);
  EXPECT_EQ(none.err, "mvtag: no tag matches 'X*'\n");
}

TEST_F(MvtagTest, GetTerseAndJson) {
  mvk_write_number(TagRef{TAG_ANALOG, 1}, -7);
  mvk_write_text(name, "a\"\xE9\x01");
  mvk_write_number(temp, 1e39);  // no float32 would hold it; a double does
  EXPECT_EQ(mvtag({"get", "LEVEL[1]", "PUMP", "--terse"}).out, "-7\n0\n");
  const Run run = mvtag({"get", "--json", "LEVEL", "NAME", "TEMP"});
  ASSERT_EQ(run.code, MVTAG_OK) << run.err;
  const nlohmann::json parsed = nlohmann::json::parse(run.out);  // throws if it is not JSON
  EXPECT_EQ(parsed["LEVEL[1]"], -7);
  EXPECT_EQ(parsed["LEVEL[0]"], 0);
  EXPECT_EQ(parsed["NAME"], "a\"\u00e9\u0001");  // 1252's e acute as its character
  EXPECT_EQ(parsed["TEMP"], 1e39);
  EXPECT_EQ(mvtag({"get", "PUMP", "--json", "--terse"}).code, MVTAG_USAGE);
}

TEST_F(MvtagTest, GetPrintsEachKindAsItReads) {
  mvk_write_number(pump, 1);
  mvk_write_number(TagRef{TAG_ANALOG, 2}, -7);
  mvk_write_number(temp, 0.1);
  mvk_write_text(name, "a\"b\\\n\x01");
  mvk_write_number(total, -2147483648.0);
  ASSERT_EQ(mvk_send_message(box, MailboxEnvelope{}, {}), 0);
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
    std::string base = c.tag;
    const std::size_t open = base.find('[');
    ASSERT_EQ(mvk_find_tag(base.substr(0, open).c_str(), &ref), 0);
    if (open != std::string::npos) ref.index = static_cast<uint16_t>(ref.index + 1);
    ASSERT_EQ(mvk_write_number(ref, 0), 0);
    const Run run = mvtag({"set", c.tag, c.value});
    EXPECT_EQ(run.code, c.taken ? MVTAG_OK : MVTAG_FAILED) << run.err;
    if (!c.taken) {
      EXPECT_NE(run.err.find("is not a value for"), std::string::npos) << run.err;
    }
    double value = -1;
    ASSERT_EQ(mvk_read_number(ref, &value), 0);
    EXPECT_EQ(value, c.stored);
  }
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
  auto watch = std::async(std::launch::async, [&] {
    return mvtag({"watch", "LEVEL[3]", "NAME", "--count", "2"});
  });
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
  for (std::size_t at = 0, end; (end = run.out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(run.out.substr(at, end - at));
  ASSERT_EQ(lines.size(), texts.size()) << run.out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    ASSERT_GT(line.size(), 24u) << line;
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
  EXPECT_LT(mvk_task_id("MVTAG"), 0) << "the watch left the kernel";
}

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
  EXPECT_EQ(held[0].envelope.type_word, 0x0203);
  EXPECT_EQ(held[0].envelope.mailbox, box);
  EXPECT_EQ(held[0].data.size(), 11u);

  const Run decoded = mvtag({"mailbox", "BOX"});
  EXPECT_EQ(decoded.code, MVTAG_OK) << decoded.err;
  EXPECT_EQ(decoded.out, "BOX: 1 message\n#0 READ_REPLY (type 3) from task " +
                             std::to_string(peer) +
                             " node 2, request node 0, mailbox 5:0, 11 bytes\n"
                             "  header 0x0003 0x0010 0x0002 0x0000\n"
                             "  payload 00 ab cd\n");
  const Run raw = mvtag({"mailbox", "BOX", "--hex"});
  EXPECT_NE(raw.out.find("  03 00 10 00 02 00 00 00 00 ab cd\n"), std::string::npos) << raw.out;
  EXPECT_EQ(mvk_mailbox_messages(box).size(), 1u) << "looking takes nothing out";
}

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
  EXPECT_TRUE(mvk_mailbox_messages(box).empty());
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
  const int16_t later = MV_REGISTER("LATER", "", "", "", "");
  EXPECT_EQ(MV_TEST_TERM(later), 0);
  MV_EXIT(later);
  EXPECT_EQ(mvtag({"stop", "LATER", "--hold"}).code, MVTAG_OK);
  const int16_t held = MV_REGISTER("LATER", "", "", "", "");
  EXPECT_EQ(MV_TEST_TERM(held), 1);

  const int16_t other = MV_REGISTER("OTHER", "", "", "", "");
  EXPECT_EQ(mvtag({"wake", "OTHER", "5"}).code, MVTAG_OK);
  int32_t position = 0;
  TaskValue value{};
  EXPECT_EQ(MV_CHG_WAIT(other, &pump, 1, &position, &value), -1);
  EXPECT_EQ(MV_GET_ERRNO(other), MV_E_WAKE);
  EXPECT_EQ(MV_WAKE_CODE(other), 5);
  const Run ghost = mvtag({"wake", "GHOST", "5"});
  EXPECT_EQ(ghost.code, MVTAG_FAILED);
  EXPECT_EQ(ghost.err, "mvtag: no task 'GHOST' is registered\n");

  EXPECT_EQ(mvtag({"fail", "READ", "2", "69"}).out, "the next 2 calls of MV_READ fail with 69\n");
  int16_t word = 0;
  EXPECT_EQ(MV_READ(other, &level, 1, &word), -1);
  EXPECT_EQ(MV_GET_ERRNO(other), 69);
  EXPECT_EQ(MV_READ(other, &level, 1, &word), -1);
  EXPECT_EQ(MV_READ(other, &level, 1, &word), 0) << "two only";
  EXPECT_EQ(mvtag({"fail", "MV_NOTHING", "1"}).code, MVTAG_USAGE);
  EXPECT_EQ(mvtag({"fail", "READ", "-1"}).code, MVTAG_USAGE);
}

TEST_F(MvtagTest, NoServiceAndBadCommandLines) {
  const Run nowhere = mvtag({"--socket", "nowhere.sock", "list"}, false);
  EXPECT_EQ(nowhere.code, MVTAG_FAILED);
  EXPECT_NE(nowhere.err.find("cannot reach the kernel service at 'nowhere.sock'"),
            std::string::npos)
      << nowhere.err;
  testing::unset_env("MVKERNEL");
  const Run unnamed = mvtag({"list"}, false);
  EXPECT_EQ(unnamed.code, MVTAG_FAILED);
  EXPECT_EQ(unnamed.err, "mvtag: no kernel service: give --socket S or set MVKERNEL\n");
  testing::set_env("MVKERNEL", testing::SERVICE_SOCKET);
  EXPECT_EQ(mvtag({"get", "PUMP"}, false).out, "PUMP = 0\n") << "MVKERNEL names the socket";
  testing::unset_env("MVKERNEL");
  for (std::vector<const char*> args : {std::vector<const char*>{},
                                        {"frobnicate"},
                                        {"get"},
                                        {"set", "PUMP"},
                                        {"list", "--bad"},
                                        {"watch", "PUMP", "--count", "0"},
                                        {"get", "--socket"}}) {
    EXPECT_EQ(mvtag(args).code, MVTAG_USAGE) << (args.empty() ? "" : args[0]);
  }
}

}  // namespace
}  // namespace sb
