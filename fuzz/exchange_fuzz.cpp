// The running task against a hostile peer. The task is started once per process on the small
// fixed application of exchange/running_task_fixture.h (in-process kernel); each input is then
// a sequence of records, each either a message the peer writes into a mailbox (every envelope
// field, the header and payload from the input, the length up to and past the task's buffer)
// or an operator's write of a trigger, hold, sync or item tag. After the records the task's
// change cycles run on this thread until no watched tag has a change pending (no second
// thread, so every run is deterministic), and the invariants are checked: every item tag holds
// a value its kind allows, every message the task sent fits its buffer and has its header,
// held_count lies within the mailbox's count, the task is still registered and did not keep
// itself busy. Any failure aborts, so libFuzzer keeps the input.
//
// Record layout (every field little-endian, missing bytes read as 0):
//   kind  u8   even: a message; odd: an operator write
//   message:   type_word u16, request_node u16, mailbox u8 (0..8 a reference of the list in
//              mailbox_choice; 9 and up: a raw reference, u16 table and u16 index follow),
//              destination u8 (0 the task's own mailbox, else as the mailbox), length u16, then
//              min(length, rest) data bytes, the block padded with zeros up to `length`
//   write:     tag u8 (of the list in write_record, modulo its size), value i16
// The state the task keeps between inputs (stations' learnt geometry, busy and hold states) is
// part of what is fuzzed; what would let one input starve the next (messages left in the
// mailboxes) is cleared after each input.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "exchange/message_layout.h"
#include "exchange/running_task_fixture.h"
#include "platform/console/console.h"

namespace {

using sb::testing::RunningApplication;

RunningApplication* g_app = nullptr;

[[noreturn]] void task_ended(int code) {
  std::fprintf(stderr, "exchange_fuzz: the task ended with exit code %d\n", code);
  std::abort();
}

void no_pause(int) {}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "exchange_fuzz: invariant broken: %s\n", what);
    std::abort();
  }
}

struct Reader {
  const uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool done() const { return at >= size; }
  uint8_t u8() { return at < size ? data[at++] : 0; }
  uint16_t u16() {
    const uint16_t low = u8();
    return static_cast<uint16_t>(low | u8() << 8);
  }
};

TagRef mailbox_choice(Reader& in, uint8_t choice) {
  const RunningApplication& a = *g_app;
  const TagRef choices[] = {a.own_mailbox, a.plc1_mbx, a.bits_mbx,  a.bytes_mbx, a.plc1_io,
                            a.bits_io,     a.bytes_io, a.plc1_read, TagRef{0, 0}};
  if (choice < std::size(choices)) return choices[choice];
  const uint16_t table = in.u16();
  return TagRef{table, in.u16()};
}

void message_record(Reader& in) {
  const uint16_t type_word = in.u16();
  const uint16_t request_node = in.u16();
  const TagRef mailbox = mailbox_choice(in, in.u8());
  const uint8_t destination_choice = in.u8();
  const TagRef destination =
      destination_choice == 0 ? g_app->own_mailbox : mailbox_choice(in, destination_choice);
  const uint16_t length = in.u16();
  std::vector<unsigned char> block(length);
  const std::size_t given = std::min<std::size_t>(length, in.size - std::min(in.at, in.size));
  if (given > 0) std::memcpy(block.data(), in.data + in.at, given);
  in.at += given;
  sb::testing::peer_write(*g_app, type_word, mailbox, block.data(), length, request_node,
                          destination);
}

void write_record(Reader& in) {
  const RunningApplication& a = *g_app;
  const TagRef targets[] = {a.plc1_read,       a.plc1_write, a.plc1_read_hold, a.plc1_read_sync,
                            a.plc1_write_sync, a.bits_read,  a.label,          a.stamp,
                            a.code_text,       a.levels,     a.total,          a.flow,
                            a.counter};
  const uint8_t target = in.u8();
  const auto value = static_cast<int16_t>(in.u16());
  const TagRef tag = targets[target % std::size(targets)];
  int16_t kind = -1;
  MV_TAG_TYPE(&tag, 1, &kind, nullptr);
  if (kind == TAG_MESSAGE) {
    mvk_write_text(tag, std::to_string(value));
  } else {
    mvk_write_number(tag, value);
  }
}

void check_items() {
  for (const sb::testing::RunningItem& item : g_app->items) {
    for (uint32_t e = 0; e < item.elements; ++e) {
      const TagRef tag{item.tag.table, static_cast<uint16_t>(item.tag.index + e)};
      if (item.kind == TAG_MESSAGE) {
        std::string text;
        check(mvk_read_text(tag, &text) == 0, "message item readable");
        check(text.size() <= item.text_capacity, "text within its capacity");
        check(text.find('\0') == std::string::npos, "text without a NUL");
        continue;
      }
      double value = 0;
      check(mvk_read_number(tag, &value) == 0, "item readable");
      switch (item.kind) {
        case TAG_DIGITAL:
          check(value == 0 || value == 1, "digital 0 or 1");
          break;
        case TAG_ANALOG:
          check(value >= -32768 && value <= 32767 && value == std::floor(value), "analog");
          break;
        case TAG_LONG:
          check(value >= -2147483648.0 && value <= 2147483647.0 && value == std::floor(value),
                "long");
          break;
        default:
          break;  // a real holds any double the peer's bits give
      }
    }
  }
  // A WORD shown as text is a whole number of 16 bits, or still the empty initial text.
  std::string code_text;
  mvk_read_text(g_app->code_text, &code_text);
  if (!code_text.empty()) {
    char* end = nullptr;
    const long number = std::strtol(code_text.c_str(), &end, 10);
    check(*end == '\0' && number >= -32768 && number <= 65535, "WORD as text is a number");
  }
}

void check_sent(TagRef mailbox) {
  for (const MvkMessage& m : mvk_mailbox_messages(mailbox)) {
    if (m.envelope.sender != sb::g_task.task_id) continue;  // written by the fuzzing peer
    check(m.data.size() <= sb::MESSAGE_BUFFER_SIZE, "a sent message fits the buffer");
    check(m.envelope.length == m.data.size(), "a sent message's length is its data");
  }
}

void start_once() {
  static bool started = false;
  if (started) return;
  started = true;
  sb::console_stub_redirect(std::fopen("/dev/null", "w"));
  sb::set_pause_handler(no_pause);
  sb::set_process_exit_handler(task_ended);
  static RunningApplication app = sb::testing::prepare_running_task(SB_SOURCE_DIR);
  g_app = &app;
  std::atexit([] { sb::testing::remove_running_application(*g_app); });
  sb::task_start();
  // Every input starts from a settled task: the start-up queries are out, unanswered.
  sb::testing::run_pending_cycles(1000);
  for (TagRef io : {app.plc1_io, app.bits_io, app.bytes_io}) sb::testing::peer_drain(app, io);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  start_once();
  Reader in{data, size};
  for (int records = 0; !in.done() && records < 64; ++records) {
    if ((in.u8() & 1) == 0) {
      message_record(in);
    } else {
      write_record(in);
    }
  }
  check(sb::testing::run_pending_cycles(10000) <= 10000, "the change cycles come to rest");

  uint32_t waiting = 0;
  check(MV_COUNT_MBX(sb::g_task.task_id, g_app->own_mailbox, &waiting) == 0, "own mailbox");
  check(sb::g_exchange.held_count <= waiting, "held_count within the mailbox's count");
  check(mvk_task_id(sb::TASK_NAME) == sb::g_task.task_id, "the task still registered");
  check(MV_TEST_TERM(sb::g_task.task_id) == 0, "no stop requested");
  check_items();
  for (TagRef io : {g_app->plc1_io, g_app->bits_io, g_app->bytes_io}) check_sent(io);

  // Cleared for the next input: whatever is left in the mailboxes.
  for (TagRef m : {g_app->plc1_io, g_app->bits_io, g_app->bytes_io, g_app->plc1_mbx,
                   g_app->bits_mbx, g_app->bytes_mbx}) {
    sb::testing::peer_drain(*g_app, m);
  }
  sb::testing::peer_drain(*g_app, g_app->own_mailbox);
  sb::g_exchange.held_count = 0;
  return 0;
}
