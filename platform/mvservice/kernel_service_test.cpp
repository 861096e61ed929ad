// The kernel service: frames refused before they reach the kernel, every operation over the
// socket giving what the in-process kernel gives, waits that hold only their own connection,
// clients that go away, and a service that goes away.
#include "platform/mvservice/kernel_service.h"

#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include "platform/fs/process_exit.h"
#include "platform/mvservice/service_test_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace sb {
namespace {

using testing::make_frame;
using testing::RawClient;
using testing::reply_result;
using testing::ServedKernel;

// Checks writing and reading against the same fixed bytes, so that a mistake made alike in both
// cannot cancel out. The 0x42 fill exposes a header byte left unwritten. Task -2 is 0xFFFE as 16
// bits, hence FE FF at the end.
TEST(FrameHeaderTest, IsLittleEndianAtFixedOffsets) {
  unsigned char bytes[FRAME_HEADER_SIZE];
  std::memset(bytes, 0x42, sizeof bytes);
  frame_header_put(bytes, FrameHeader{3, 0x01020304, OP_READ, -2});
  // length 3, request 0x01020304, operation 9 (MV_READ), task -2
  const unsigned char golden[FRAME_HEADER_SIZE] = {0x03, 0x00, 0x00, 0x00, 0x04, 0x03,
                                                   0x02, 0x01, 0x09, 0x00, 0xFE, 0xFF};
  EXPECT_EQ(0, std::memcmp(bytes, golden, sizeof golden));
  const FrameHeader back = frame_header_get(golden);
  EXPECT_EQ(back.length, 3u);
  EXPECT_EQ(back.request, 0x01020304u);
  EXPECT_EQ(back.operation, OP_READ);
  EXPECT_EQ(back.task, -2);
}

// Frames that do not fit their operation, served directly: an error frame naming why, and the
// kernel never called (not a single counted call, no value changed).
TEST(ServeFrameTest, RefusesFramesThatDoNotFitWithoutReachingTheKernel) {
  mvk_reset();
  TagRef level{}, box{};
  ASSERT_EQ(mvk_define_tag("LEVEL", TAG_ANALOG, 3, &level), 0);
  ASSERT_EQ(mvk_define_tag("BOX", MAILBOX_TABLE, 1, &box), 0);
  ServiceConnection connection;
  // A registration carries five texts, the name first, and task -1 because no task exists yet. It
  // goes through the same connection as the bad frames, so that these name a task which the
  // connection owns and are refused for their shape alone.
  WireBuffer reg = make_frame(OP_REGISTER, -1, 1, [](WireBuffer& b) {
    wire_put_text(b, "PEER");
    for (int i = 0; i < 4; ++i) wire_put_text(b, "");
  });
  WireBuffer reply;
  ASSERT_EQ(service_serve_frame(connection, reg.data(), reg.size(), &reply), 0);
  const int16_t peer = mvk_task_id("PEER");
  ASSERT_GE(peer, 0);
  // Taken after the setup, so that any later increase would come from a refused frame.
  const unsigned long calls = mvk_calls();

  auto oversized = make_frame(OP_READ, peer, 2, [](WireBuffer&) {});
  // The length is the header's first four bytes. Only the claim is oversized: the frame itself has
  // no payload, so the refusal must rest on the header alone.
  put_le32(oversized.data(), FRAME_PAYLOAD_MAX + 1);
  auto short_count = make_frame(OP_WRITE, peer, 3, [&](WireBuffer& b) {
    wire_put_u8(b, 3);
    wire_put_u16(b, 3);  // three entries announced, one given
    wire_put_ref(b, level);
    wire_put_u16(b, 7);
  });
  auto trailing = make_frame(OP_WRITE, peer, 4, [&](WireBuffer& b) {
    wire_put_u8(b, 3);
    wire_put_u16(b, 1);
    wire_put_ref(b, level);
    wire_put_u16(b, 7);
    wire_put_u8(b, 0);  // one byte too many
  });
  auto long_data = make_frame(OP_WRITE_MBX, peer, 5, [&](WireBuffer& b) {
    wire_put_u16(b, static_cast<uint16_t>(peer));
    wire_put_ref(b, box);
    wire_put_u8(b, 3);
    MailboxEnvelope e{};
    e.length = 10;  // ten data bytes announced, two given
    wire_put_envelope(b, e);
    wire_put_u16(b, 0xABCD);
  });
  auto unknown = make_frame(200, peer, 6, [](WireBuffer&) {});
  auto bad_message = make_frame(OP_READ, peer, 7, [&](WireBuffer& b) {
    wire_put_u8(b, 3);
    wire_put_u16(b, 1);
    wire_put_ref(b, TagRef{TAG_MESSAGE, 0});
    wire_put_u8(b, 1);  // a text of the slot announced, its capacity missing
  });
  // Five bytes cannot hold the 12-byte header, so there is no length to frame by, and the
  // connection has to close as for an oversized length.
  WireBuffer header_only(5, 0);

  const struct {
    const char* name;
    WireBuffer frame;
    uint16_t why;
    int result;  // -1: the connection closes
  } cases[] = {
      {"shorter than a header", header_only, FRAME_BAD_LENGTH, -1},
      {"length beyond the maximum", oversized, FRAME_BAD_LENGTH, -1},
      {"fewer entries than the count", short_count, FRAME_BAD_PAYLOAD, 0},
      {"bytes left over", trailing, FRAME_BAD_PAYLOAD, 0},
      {"data shorter than the envelope's length", long_data, FRAME_BAD_PAYLOAD, 0},
      {"unknown operation", unknown, FRAME_UNKNOWN_OPERATION, 0},
      {"message slot cut short", bad_message, FRAME_BAD_PAYLOAD, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Leftover content from an earlier reply must be replaced, not appended to: the size check
    // below wants exactly the 12-byte header and 4 payload bytes, of which the first two give the
    // reason.
    reply.assign(64, 0x42);
    EXPECT_EQ(service_serve_frame(connection, c.frame.data(), c.frame.size(), &reply), c.result);
    ASSERT_EQ(reply.size(), FRAME_HEADER_SIZE + 4);
    const FrameHeader h = frame_header_get(reply.data());
    EXPECT_EQ(h.operation, OP_ERROR);
    EXPECT_EQ(get_le16(reply.data() + FRAME_HEADER_SIZE), c.why);
  }
  EXPECT_EQ(mvk_calls(), calls) << "no refused frame reached the kernel";
  // Two of the refused writes carried a well-formed first entry with value 7. A value still at 0
  // shows that a list is checked as a whole before its first entry is stored.
  double value = -1;
  EXPECT_EQ(mvk_read_number(level, &value), 0);
  EXPECT_EQ(value, 0.0);
  EXPECT_TRUE(mvk_mailbox_messages(box).empty());
  mvk_reset();
}

// Writes a list of every kind and reads it back into a smaller message capacity; the slots as
// the caller's code sees them.
TEST_F(ServedKernel, ListsOfEveryKindCrossAsTheyDoInProcess) {
  TagRef d{}, a{}, r{}, m{}, l{};
  ASSERT_EQ(mvk_define_tag("D", TAG_DIGITAL, 1, &d), 0);
  ASSERT_EQ(mvk_define_tag("A", TAG_ANALOG, 1, &a), 0);
  ASSERT_EQ(mvk_define_tag("R", TAG_REAL, 1, &r), 0);
  ASSERT_EQ(mvk_define_tag("M", TAG_MESSAGE, 1, &m, 10), 0);
  ASSERT_EQ(mvk_define_tag("L", TAG_LONG, 1, &l), 0);
  const int16_t task = MV_REGISTER("TASK", "t", "", "", "");
  ASSERT_GE(task, 0);
  EXPECT_EQ(mvk_task_id("TASK"), task) << "registered in the served kernel";

  const TagRef list[5] = {d, a, r, m, l};
  // The slots lie back to back without padding: digital at 0, analog at 2, real at 4, message at
  // 12, and long right after the message. The offsets used below follow from this.
  const std::size_t size = 2 + 2 + 8 + MESSAGE_SLOT_SIZE + 4;
  unsigned char values[size];
  const uint16_t seven = 7;  // any non-zero word stores 1
  const int16_t minus = -1234;
  const double real = 2.5;
  char text[] = "hello world and more";  // cut at the tag's capacity of 10
  const int32_t big = -100000;
  std::memcpy(values, &seven, 2);
  std::memcpy(values + 2, &minus, 2);
  std::memcpy(values + 4, &real, 8);
  // Capacity 0 does not matter in a write: the length of 20 says how much text there is, and the
  // tag's own capacity of 10 cuts it.
  message_slot_put(values + 12, MessageValue{text, 0, 20});
  std::memcpy(values + 12 + MESSAGE_SLOT_SIZE, &big, 4);
  ASSERT_EQ(MV_WRITE(task, list, 5, values), 0);

  double number = 0;
  std::string stored;
  EXPECT_EQ(mvk_read_number(d, &number), 0);
  EXPECT_EQ(number, 1.0);
  EXPECT_EQ(mvk_read_number(a, &number), 0);
  EXPECT_EQ(number, -1234.0);
  EXPECT_EQ(mvk_read_number(r, &number), 0);
  EXPECT_EQ(number, 2.5);
  EXPECT_EQ(mvk_read_text(m, &stored), 0);
  EXPECT_EQ(stored, "hello worl");
  EXPECT_EQ(mvk_read_number(l, &number), 0);
  EXPECT_EQ(number, -100000.0);

  unsigned char back[size];
  std::memset(back, 0x42, sizeof back);
  char small[6];
  std::memset(small, 0x42, sizeof small);
  // The tag holds ten bytes and the slot offers five, so "hello" fills it and no byte is left for
  // a NUL. The sixth byte of small is a guard that would show one written anyway.
  message_slot_put(back + 12, MessageValue{small, 5, 0});
  ASSERT_EQ(MV_READ(task, list, 5, back), 0);
  uint16_t word = 0;
  std::memcpy(&word, back, 2);
  EXPECT_EQ(word, 1);
  int16_t analog = 0;
  std::memcpy(&analog, back + 2, 2);
  EXPECT_EQ(analog, -1234);
  double real_back = 0;
  std::memcpy(&real_back, back + 4, 8);
  EXPECT_EQ(real_back, 2.5);
  const MessageValue slot = message_slot_get(back + 12);
  EXPECT_EQ(slot.text, small) << "the caller's pointer stays";
  EXPECT_EQ(slot.capacity, 5);
  EXPECT_EQ(slot.length, 5);
  EXPECT_EQ(std::string(small, 5), "hello");
  EXPECT_EQ(small[5], 0x42) << "no NUL past the capacity";
  int32_t long_back = 0;
  std::memcpy(&long_back, back + 12 + MESSAGE_SLOT_SIZE, 4);
  EXPECT_EQ(long_back, -100000);

  // One entry more than the count, filled with a value that is no offset in this list, so that a
  // write past the fifth entry shows.
  int16_t kinds[6] = {9, 9, 9, 9, 9, 9};
  uint16_t offsets[6] = {9, 9, 9, 9, 9, 9};
  EXPECT_EQ(MV_TAG_TYPE(list, 5, kinds, offsets), 0);
  EXPECT_EQ(std::vector<int16_t>(kinds, kinds + 6), (std::vector<int16_t>{0, 1, 2, 3, 4, 9}));
  EXPECT_EQ(offsets[4], 12 + MESSAGE_SLOT_SIZE);
  EXPECT_EQ(offsets[5], 9) << "nothing written past the count";

  // The first reference is good and the second names a table beyond the kernel's 0 to 5: one bad
  // entry fails the whole call, and the reason is kept for the task.
  const TagRef bad[2] = {a, TagRef{7, 0}};
  EXPECT_EQ(MV_READ(task, bad, 2, back), -1);
  EXPECT_EQ(MV_GET_ERRNO(task), MV_E_TAG);
}

// The same change report, once in-process and once over the socket: the record's bytes agree.
TEST_F(ServedKernel, ChangeReportsFillTheRecordAsInProcess) {
  // Run once over the link and once without it. The reset at its start makes both runs define the
  // same tags and register the first task of an empty kernel, so that the two records can be
  // compared byte by byte.
  auto scenario = [](TaskValue* value, char* text, int32_t* position, int* chread_code) {
    mvk_reset();
    TagRef d{}, m{};
    mvk_define_tag("D", TAG_DIGITAL, 1, &d);
    mvk_define_tag("M", TAG_MESSAGE, 1, &m, 40);
    const int16_t task = MV_REGISTER("TASK", "t", "", "", "");
    mvk_write_text(m, "hello");
    const TagRef list[2] = {d, m};
    std::memset(value->bytes, 0x42, sizeof value->bytes);
    // The buffer is filled first so that bytes behind the text are known: "hello" and its NUL take
    // six of the eight, and the last two must stay 0x42 in both runs.
    std::memset(text, 0x42, 8);
    message_slot_put(value->bytes, MessageValue{text, 8, 0});
    *position = 1;
    // The text was written after the task registered, so its change is already pending and the
    // wait returns without blocking.
    const int result = MV_CHG_WAIT(task, list, 2, position, value);
    // A second look from the start of the list finds nothing, because the wait has consumed the
    // one change; the error code tells this from other failures.
    int32_t again = 0;
    TaskValue scratch{};
    *chread_code = MV_CHREAD(task, list, 2, &again, &scratch) == 0 ? 0 : MV_GET_ERRNO(task);
    return result;
  };
  TaskValue served{}, local{};
  char served_text[8], local_text[8];
  int32_t served_position = -5, local_position = -5;
  int served_chread = -1, local_chread = -1;
  ASSERT_EQ(scenario(&served, served_text, &served_position, &served_chread), 0);
  // Without the link the next run calls the kernel in this process. The old connection must be
  // gone first: its late cleanup unregisters tasks by id, and the second run registers under the
  // same id again.
  service_link_close();
  ASSERT_EQ(service_await_connections(0, 5000), 0);
  ASSERT_EQ(scenario(&local, local_text, &local_position, &local_chread), 0);
  EXPECT_EQ(served_position, 1);
  EXPECT_EQ(served_position, local_position);
  EXPECT_EQ(served_chread, MV_E_NO_CHANGE);
  EXPECT_EQ(served_chread, local_chread);
  // Built with an explicit length, the strings do not stop at the NUL, so the bytes behind the
  // text are compared too.
  EXPECT_EQ(std::string(served_text, 8), std::string(local_text, 8));
  // The pointer differs (each run's own buffer); every other byte agrees.
  EXPECT_EQ(0, std::memcmp(served.bytes + sizeof(char*), local.bytes + sizeof(char*),
                           TASK_VALUE_SIZE - sizeof(char*)));
}

TEST_F(ServedKernel, MailboxMessagesCrossWithTheirDataAndCuts) {
  TagRef box{};
  ASSERT_EQ(mvk_define_tag("BOX", MAILBOX_TABLE, 1, &box), 0);
  const int16_t task = MV_REGISTER("TASK", "t", "", "", "");
  unsigned char data[6] = {1, 2, 3, 4, 5, 6};
  MailboxEnvelope out{};
  out.data = data;
  out.length = 6;
  out.type_word = 0x0305;
  out.request_node = 7;
  out.mailbox = box;
  out.sender = 12;
  ASSERT_EQ(MV_WRITE_MBX(task, task, box, &out), 0);
  uint32_t count = 0;
  ASSERT_EQ(MV_COUNT_MBX(task, box, &count), 0);
  EXPECT_EQ(count, 1u);
  std::array<MailboxEnvelope, 3> records{};
  uint32_t number = 99;
  // There is room for three records, but one message is queued, so number drops from 99 to 1. A
  // query gives the envelope without the data, hence the null pointer, and leaves the message in
  // place for the read below.
  ASSERT_EQ(MV_QUERY_MBX(task, box, records.data(), 0, 3, &number), 0);
  EXPECT_EQ(number, 1u);
  EXPECT_EQ(records[0].data, nullptr);
  EXPECT_EQ(records[0].length, 6);
  EXPECT_EQ(records[0].type_word, 0x0305);
  EXPECT_EQ(records[0].sender, 12);

  unsigned char in[8];
  std::memset(in, 0x42, sizeof in);
  MailboxEnvelope taken{};
  taken.data = in;
  // Four of the six data bytes fit. The length returned is the count copied, not the message's
  // full size, and the last four bytes of the buffer stay untouched.
  taken.capacity = 4;  // the head only: the rest of the message is gone
  ASSERT_EQ(MV_READ_MBX(task, task, box, &taken, 0), 0);
  EXPECT_EQ(taken.data, in);
  EXPECT_EQ(taken.capacity, 4);
  EXPECT_EQ(taken.length, 4);
  EXPECT_EQ(taken.request_node, 7);
  EXPECT_EQ(std::vector<unsigned char>(in, in + 8),
            (std::vector<unsigned char>{1, 2, 3, 4, 0x42, 0x42, 0x42, 0x42}));
  // The shortened read removed the message with its two uncopied bytes, so the mailbox is empty
  // now.
  EXPECT_EQ(MV_READ_MBX(task, task, box, &taken, 0), -1);
  EXPECT_EQ(MV_GET_ERRNO(task), MV_E_NO_MESSAGE);
}

// The example frames of the protocol's description, byte for byte.
TEST_F(ServedKernel, ReadFrameAndItsReplyAreTheDocumentedBytes) {
  TagRef first{};
  ASSERT_EQ(mvk_define_tag("A", TAG_ANALOG, 5, &first), 0);
  ASSERT_EQ(first.index, 0);
  // Index 4 is the last of the five elements. The value -2 is 0xFFFE in 16 bits and appears as FE
  // FF at the end of the reply.
  ASSERT_EQ(mvk_write_number(TagRef{TAG_ANALOG, 4}, -2), 0);
  RawClient client;
  WireBuffer payload;
  client.exchange(make_frame(OP_REGISTER, -1, 1,
                             [](WireBuffer& b) {
                               wire_put_text(b, "PEER");
                               for (int i = 0; i < 4; ++i) wire_put_text(b, "");
                             }),
                  &payload);
  // The request below is written out by hand with task 0 in its header, so the registration has to
  // give exactly that id.
  ASSERT_EQ(reply_result(payload), 0) << "the first task of a fresh kernel";
  // Header: length 7, request 7, operation 9, task 0. Payload: the byte 3, a count of 1, then the
  // reference as table 1 (analog) and index 4, each a little-endian 16-bit number.
  const WireBuffer request = {0x07, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x09, 0x00,
                              0x00, 0x00, 0x03, 0x01, 0x00, 0x01, 0x00, 0x04, 0x00};
  ASSERT_EQ(socket_send_all(client.socket, request.data(), request.size()), 0);
  unsigned char reply[18];
  std::memset(reply, 0x42, sizeof reply);
  ASSERT_EQ(socket_recv_all(client.socket, reply, sizeof reply), 0);
  // Header: length 6, request 7 repeated, operation 0x8009, which is the read with the reply bit
  // set, and task 0. Payload: four bytes of result 0, then the value's two bytes. Together 12 + 6
  // = 18.
  const unsigned char golden[18] = {0x06, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x09,
                                    0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFE, 0xFF};
  EXPECT_EQ(0, std::memcmp(reply, golden, sizeof golden));
}

// A wait blocked over the socket holds only its connection: another client is served
// meanwhile, and the host's wake and stop reach it.
TEST_F(ServedKernel, BlockedWaitIsWokenAndStoppedAndHoldsOnlyItsConnection) {
  TagRef d{};
  ASSERT_EQ(mvk_define_tag("D", TAG_DIGITAL, 1, &d), 0);
  const int16_t task = MV_REGISTER("TASK", "t", "", "", "");
  ASSERT_GE(task, 0);
  struct Case {
    const char* name;
    void (*end)();
    int code;
    int wake;
  };
  // Both cases end a wait with -1, so only the error code and the wake code tell them apart: the
  // wake passes on its own 5, the stop gives 1.
  const Case cases[] = {
      {"wake", [] { mvk_wake("TASK", 5); }, MV_E_WAKE, 5},
      {"stop", [] { mvk_request_stop("TASK"); }, MV_E_STOP, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The wait needs a thread of its own, as it returns only once it is ended from outside.
    auto waiting = std::async(std::launch::async, [&] {
      int32_t position = 0;
      TaskValue value{};
      return MV_CHG_WAIT(task, &d, 1, &position, &value);
    });
    // Ending the wait before it has begun would not show that a blocked one can be reached, so the
    // test first sees the task waiting.
    ASSERT_EQ(mvk_await_waiting("TASK", 5000), 0);
    // A raw client has its own socket beside the link's. Its exchange needs a reply while the wait
    // is still blocked, which works because each connection has its own service thread.
    RawClient other;
    WireBuffer payload;
    const FrameHeader h =
        other.exchange(make_frame(OP_HOST_LIST_TAGS, -1, 1, [](WireBuffer&) {}), &payload);
    EXPECT_EQ(h.operation, OP_HOST_LIST_TAGS | REPLY_BIT) << "another client is served";
    // Must come before the scope is left: a future from std::async joins its thread when
    // destroyed, and that thread is still in the wait.
    c.end();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(waiting.get(), -1);
    // Asked from a different thread than the one whose wait failed: the error belongs to the task,
    // not to the calling thread.
    EXPECT_EQ(MV_GET_ERRNO(task), c.code);
    EXPECT_EQ(MV_WAKE_CODE(task), c.wake);
  }
}

// A client process acts only for the tasks it registered: another's look unregistered to it.
TEST(ServeFrameTest, AnotherClientsTaskLooksUnregistered) {
  mvk_reset();
  ServiceConnection mine, theirs;
  // No socket is accepted here, so the client keys are set by hand. Any two different keys do,
  // since tasks belong to the client key.
  mine.client = 101;
  theirs.client = 202;
  WireBuffer reply;
  const WireBuffer reg = make_frame(OP_REGISTER, -1, 1, [](WireBuffer& b) {
    wire_put_text(b, "TASK");
    for (int i = 0; i < 4; ++i) wire_put_text(b, "");
  });
  ASSERT_EQ(service_serve_frame(mine, reg.data(), reg.size(), &reply), 0);
  const int16_t task = mvk_task_id("TASK");
  ASSERT_GE(task, 0);
  // Sends a frame without payload for the same task on the given connection and reads the first
  // four payload bytes as a signed result, so that -1 comes back as -1.
  auto result_of = [&](ServiceConnection& c, uint16_t op) {
    const WireBuffer frame = make_frame(op, task, 2, [](WireBuffer&) {});
    service_serve_frame(c, frame.data(), frame.size(), &reply);
    return static_cast<int32_t>(get_le32(reply.data() + FRAME_HEADER_SIZE));
  };
  // The exit is among them: had it got through, the task would be gone at the check of its id
  // below.
  for (uint16_t op : {OP_TEST_TERM, OP_EXIT, OP_WAKE_CODE}) {
    EXPECT_EQ(result_of(theirs, op), -1) << op;
  }
  // This operation returns the error code as its result, so the refusal shows as MV_E_TASK and not
  // as -1.
  EXPECT_EQ(result_of(theirs, OP_GET_ERRNO), MV_E_TASK);
  EXPECT_EQ(mvk_task_id("TASK"), task) << "still registered";
  EXPECT_EQ(result_of(mine, OP_TEST_TERM), 0) << "and still its own client's";
  // The connection was not counted open through service_connection_opened, so dropping it
  // unregisters its client's tasks at once.
  service_drop_connection(mine);
  EXPECT_LT(mvk_task_id("TASK"), 0) << "gone with the connection that registered it";
  mvk_reset();
}

// The link gives each thread a connection of its own: one thread's blocked wait holds no other,
// and the threads of one process share its tasks.
TEST_F(ServedKernel, ThreadsOfOneClientShareItsTasksAndDoNotBlockEachOther) {
  TagRef d{};
  ASSERT_EQ(mvk_define_tag("D", TAG_DIGITAL, 1, &d), 0);
  // Both tasks are registered on this thread, yet the wait below runs on another one and so over
  // another connection. It is accepted because the two connections share one client key, the
  // process id.
  const int16_t task = MV_REGISTER("TASK", "t", "", "", "");
  const int16_t peer = MV_REGISTER("PEER", "p", "", "", "");
  auto waiting = std::async(std::launch::async, [&] {
    int32_t position = 0;
    TaskValue value{};
    return MV_CHG_WAIT(task, &d, 1, &position, &value);
  });
  ASSERT_EQ(mvk_await_waiting("TASK", 5000), 0);
  // The value has to differ from the one stored: slot_store reports no change when the same value
  // is written again, and the other thread is waiting for a change.
  const uint16_t one = 1;
  EXPECT_EQ(MV_WRITE(peer, &d, 1, &one), 0) << "served while the other thread waits";
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(waiting.get(), 0) << "the peer's write ended the wait";
}

// A client that goes away in the middle of a wait: its task is unregistered, its mailbox and
// the message in it stay.
TEST_F(ServedKernel, ClientThatDisconnectsIsUnregisteredAndItsMailboxStays) {
  TagRef box{};
  ASSERT_EQ(mvk_define_tag("PEER_BOX", MAILBOX_TABLE, 1, &box), 0);
  ASSERT_EQ(mvk_send_message(box, MailboxEnvelope{}, {1, 2}), 0);
  // Held by pointer so that the client can be destroyed, and its socket closed, at a chosen moment
  // in the test.
  auto peer_client = std::make_unique<RawClient>();
  WireBuffer payload;
  peer_client->exchange(make_frame(OP_REGISTER, -1, 1,
                                   [](WireBuffer& b) {
                                     wire_put_text(b, "PEER");
                                     for (int i = 0; i < 4; ++i) wire_put_text(b, "");
                                   }),
                        &payload);
  const int16_t peer = static_cast<int16_t>(reply_result(payload));
  ASSERT_GE(peer, 0);
  // Sent as a raw frame whose reply is not awaited. Through the link the call would block this
  // thread, which still has to close the client in the middle of the wait.
  const WireBuffer wait = make_frame(OP_CHG_WAIT, peer, 2, [&](WireBuffer& b) {
    wire_put_u64(b, 1);
    wire_put_u8(b, 1 | 2 | 4);
    wire_put_u16(b, 1);
    wire_put_u32(b, 0);
    wire_put_u16(b, 0);
    wire_put_ref(b, box);
  });
  // The message is a change pending for nobody (the peer registered after it): the wait blocks.
  ASSERT_EQ(socket_send_all(peer_client->socket, wait.data(), wait.size()), 0);
  ASSERT_EQ(mvk_await_waiting_task(peer, 5000), 0);
  peer_client.reset();  // the client goes away mid-wait
  // The close is noticed by the service's monitor, which looks at blocked connections in rounds of
  // about 50 ms, so the effect cannot be checked at once. The loop runs while the task still
  // counts as waiting and gives up after five seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (mvk_await_waiting_task(peer, 100) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();  // still blocked: the service has not seen the close yet
  }
  // The monitor ends the wait by unregistering its task, so the name no longer resolves. The
  // mailbox belongs to the kernel and not to the task, and keeps its message.
  EXPECT_LT(mvk_task_id("PEER"), 0) << "unregistered";
  EXPECT_EQ(mvk_mailbox_messages(box).size(), 1u) << "its mailbox and message stay";
}

// Takes the place of the real process exit. A handler must not return to its caller, so it throws
// the code, which brings control back to the test.
[[noreturn]] void throw_exit(int code) {
  throw code;
}

// The service goes away under a blocked wait: the wait fails at once, every later call fails
// with MV_E_SERVICE, and the stop test ends the process with exit code 1.
TEST_F(ServedKernel, LostServiceFailsEveryCallAndTheStopTestEndsTheProcess) {
  TagRef d{};
  ASSERT_EQ(mvk_define_tag("D", TAG_DIGITAL, 1, &d), 0);
  const int16_t task = MV_REGISTER("TASK", "t", "", "", "");
  auto waiting = std::async(std::launch::async, [&] {
    int32_t position = 0;
    TaskValue value{};
    return MV_CHG_WAIT(task, &d, 1, &position, &value);
  });
  ASSERT_EQ(mvk_await_waiting("TASK", 5000), 0);
  // Returns only after every connection thread has ended, so from here on nothing answers the
  // link. It also unregisters the clients' tasks, which is what releases the blocked wait.
  service_stop();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(waiting.get(), -1);
  EXPECT_TRUE(service_link_lost());
  EXPECT_EQ(MV_GET_ERRNO(task), MV_E_SERVICE);
  // A recognisable value in the buffer shows that a failed read leaves the caller's memory as it
  // was.
  int16_t word = 0x4242;
  EXPECT_EQ(MV_READ(task, &d, 1, &word), -1);
  EXPECT_EQ(word, 0x4242);
  EXPECT_EQ(MV_GET_ERRNO(task), MV_E_SERVICE);
  // Registering needs no earlier task, but it needs the service, so it fails like the rest.
  EXPECT_EQ(MV_REGISTER("OTHER", "", "", "", ""), -1);
  // Replaced just for the one call that ends the process, and put back afterwards so that later
  // tests get the previous handler. The starting exit code of -1 would show that no exit was
  // requested.
  const ProcessExitHandler previous = set_process_exit_handler(throw_exit);
  int exit_code = -1;
  try {
    MV_TEST_TERM(task);
  } catch (int code) {
    exit_code = code;
  }
  set_process_exit_handler(previous);
  EXPECT_EQ(exit_code, 1);
}

// A socket file left by a service that ended without cleaning up is taken over; a socket a
// service answers on, and a file that is no socket, are refused.
TEST_F(ServedKernel, StaleSocketIsReplacedAndLiveOrForeignFilesAreRefused) {
  std::string error;
  const int left = socket_listen("stale.sock", &error);
  ASSERT_NE(left, NO_SOCKET) << error;
  // Closing a listener does not delete its file; service_stop does that as a separate step. This
  // leaves the same state as a process that ended abruptly.
  socket_close(left);  // its file stays, nobody behind it
  const int taken = socket_listen("stale.sock", &error);
  EXPECT_NE(taken, NO_SOCKET) << error;
  // No thread accepts on the second listener, but it is open and listening, and that is enough for
  // the path to count as in use.
  EXPECT_EQ(socket_listen("stale.sock", &error), NO_SOCKET) << "now it answers";
  EXPECT_NE(error.find("already answers"), std::string::npos) << error;
  socket_close(taken);
  {
    // An ordinary empty file: it must be refused, not replaced like the stale socket, because it
    // may be somebody's data.
    std::FILE* file = std::fopen("plain.sock", "wb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
  }
  EXPECT_EQ(socket_listen("plain.sock", &error), NO_SOCKET);
  EXPECT_NE(error.find("is not a socket"), std::string::npos) << error;
  // A Unix-domain address has room for about a hundred bytes of path, so 200 characters cannot
  // fit. The call must say so and not bind a shortened name.
  EXPECT_EQ(socket_listen(std::string(200, 'x'), &error), NO_SOCKET);
  EXPECT_NE(error.find("longer than"), std::string::npos) << error;
}

TEST_F(ServedKernel, SecondServiceAtTheSamePathIsRefused) {
  std::string error;
  service_link_close();
  EXPECT_EQ(service_start("other.sock", &error), -1) << "one service per process";
  EXPECT_NE(error.find("already"), std::string::npos) << error;
}

#ifndef _WIN32

long resident_kb() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  long pages = 0, resident = 0;
  const int got = std::fscanf(f, "%ld %ld", &pages, &resident);
  std::fclose(f);
  return got == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

WireBuffer header_announcing(uint32_t length, uint32_t request) {
  WireBuffer b(FRAME_HEADER_SIZE);
  frame_header_put(b.data(), FrameHeader{length, request, OP_HOST_LIST_TAGS, -1});
  return b;
}

WireBuffer list_tags_frame(uint32_t request) {
  return make_frame(OP_HOST_LIST_TAGS, -1, request, [](WireBuffer&) {});
}

// A header that announces the largest payload and sends none of it costs the service nothing
// beyond the header: memory follows the bytes that came. (It used to commit the 16 MiB buffer
// at once: 32 such headers took the host from 4 MB to 529 MB.)
TEST_F(ServedKernel, HeaderAloneCommitsNoMemoryForItsPayload) {
  const long before = resident_kb();
  if (before < 0) GTEST_SKIP() << "no /proc/self/statm here";
  std::vector<std::unique_ptr<RawClient>> clients;
  for (uint32_t i = 0; i < 8; ++i) {
    clients.push_back(std::make_unique<RawClient>());
    const WireBuffer header = header_announcing(FRAME_PAYLOAD_MAX, i + 1);
    ASSERT_EQ(socket_send_all(clients.back()->socket, header.data(), header.size()), 0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the headers are taken
  const long grown = resident_kb() - before;
  EXPECT_LT(grown, 16 * 1024) << "kB for 8 headers of 12 bytes";
  RawClient other;
  WireBuffer payload;
  EXPECT_EQ(other.exchange(list_tags_frame(1), &payload).operation,
            OP_HOST_LIST_TAGS | REPLY_BIT)
      << "another client is served meanwhile";
}

// Connections beyond the limit are told so (an error frame before any request) and closed;
// once one closes, the next is taken.
TEST_F(ServedKernel, ConnectionsBeyondTheLimitAreRefusedWithAClose) {
  service_link_close();
  service_stop();
  ServiceLimits limits;
  limits.connections = 3;
  service_set_limits(limits);
  std::string error;
  ASSERT_EQ(service_start(testing::SERVICE_SOCKET, &error), 0) << error;
  std::vector<std::unique_ptr<RawClient>> clients;
  WireBuffer payload;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<RawClient>());
    ASSERT_EQ(clients.back()->exchange(list_tags_frame(1), &payload).operation,
              OP_HOST_LIST_TAGS | REPLY_BIT);
  }
  RawClient beyond;
  const FrameHeader refused = beyond.exchange(list_tags_frame(1), &payload);
  EXPECT_EQ(refused.operation, OP_ERROR);
  EXPECT_EQ(refused.request, 0u) << "sent before any request was read";
  ASSERT_EQ(payload.size(), 4u);
  EXPECT_EQ(get_le16(payload.data()), FRAME_NO_ROOM);
  ASSERT_TRUE(beyond.readable(2000));
  unsigned char byte;
  EXPECT_EQ(socket_recv_all(beyond.socket, &byte, 1), 1) << "and closed";
  EXPECT_EQ(service_counts().refused, 1u);

  clients.pop_back();
  ASSERT_EQ(service_await_connections(2, 5000), 0);
  RawClient next;
  EXPECT_EQ(next.exchange(list_tags_frame(1), &payload).operation, OP_HOST_LIST_TAGS | REPLY_BIT);
  // At the limit again (two and the next): the link is refused too, and says so.
  ASSERT_EQ(service_link_open(testing::SERVICE_SOCKET, &error), 0) << error;
  EXPECT_EQ(MV_WAKE_CODE(0), -1);
  EXPECT_TRUE(service_link_lost());
}

// The bytes of frames in progress count against one bound for all connections: a frame that
// finds no room is refused and its connection closed, while small frames go on; a frame begun
// and left half sent closes its connection after the time limit, giving its bytes back.
TEST_F(ServedKernel, BytesBufferedAreBoundedForAllAndHalfFramesTimeOut) {
  service_link_close();
  service_stop();
  ServiceLimits limits;
  limits.buffered = 256 << 10;
  limits.frame_rest_ms = 300;
  service_set_limits(limits);
  std::string error;
  ASSERT_EQ(service_start(testing::SERVICE_SOCKET, &error), 0) << error;

  RawClient stalled;  // 100 KiB of a 1 MiB frame, then nothing
  WireBuffer half = header_announcing(1 << 20, 1);
  half.resize(FRAME_HEADER_SIZE + (100 << 10), 0);
  ASSERT_EQ(socket_send_all(stalled.socket, half.data(), half.size()), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (service_counts().buffered == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GT(service_counts().buffered, 0u) << "the half frame's bytes are counted";
  EXPECT_LE(service_counts().buffered, limits.buffered);

  RawClient big;  // a whole frame of 300 KiB: no room beside the half frame
  WireBuffer whole = header_announcing(300 << 10, 7);
  whole.resize(FRAME_HEADER_SIZE + (300 << 10), 0);
  socket_send_all(big.socket, whole.data(), whole.size());  // may fail once refused
  unsigned char bytes[FRAME_HEADER_SIZE + 4];
  ASSERT_EQ(socket_recv_all(big.socket, bytes, sizeof bytes), 0);
  const FrameHeader h = frame_header_get(bytes);
  EXPECT_EQ(h.operation, OP_ERROR);
  EXPECT_EQ(h.request, 7u);
  EXPECT_EQ(get_le16(bytes + FRAME_HEADER_SIZE), FRAME_NO_ROOM);
  EXPECT_EQ(service_counts().no_room, 1u);

  RawClient small;
  WireBuffer payload;
  EXPECT_EQ(small.exchange(list_tags_frame(1), &payload).operation,
            OP_HOST_LIST_TAGS | REPLY_BIT)
      << "small frames need no room of the bound";

  ASSERT_TRUE(stalled.readable(3000)) << "the half frame's connection closes";
  unsigned char byte;
  EXPECT_EQ(socket_recv_all(stalled.socket, &byte, 1), 1);
  ASSERT_EQ(service_await_connections(1, 5000), 0);
  EXPECT_EQ(service_counts().stalled, 1u);
  EXPECT_EQ(service_counts().buffered, 0u) << "every byte given back";
}

// At the descriptor limit the acceptor pauses and takes the connection once descriptors are
// free again. (It used to end for good at its first failed accept: nothing was taken again.)
TEST_F(ServedKernel, AcceptorTakesConnectionsAgainAfterRunningOutOfDescriptors) {
  // Every connection made so far taken and given its thread before the descriptors run out (a
  // reply on a connection of its own, opened after the fixture's link, says so): a connection
  // taken with the last descriptor would start a thread with none left for the sanitizers'
  // memory checks, which need a pipe, and they report a false "invalid vptr". The probe stays
  // open, so that no descriptor comes free while the test holds them.
  RawClient probe;
  WireBuffer probe_reply;
  ASSERT_EQ(probe.exchange(list_tags_frame(9), &probe_reply).operation,
            OP_HOST_LIST_TAGS | REPLY_BIT);
  // The client's socket first, while there are descriptors.
  const int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(client, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, testing::SERVICE_SOCKET);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, static_cast<rlim_t>(client) + 64);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> taken;
  for (int fd; (fd = ::dup(client)) >= 0;) taken.push_back(fd);
  ASSERT_EQ(errno, EMFILE);
  ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
      << "queued: the listener takes it when it can";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the accept fails meanwhile
  // The limit goes back up before any descriptor is freed, so that the acceptor never runs with
  // a single free descriptor: the sanitizers' memory checks in a new thread need a pipe (two).
  setrlimit(RLIMIT_NOFILE, &saved);
  for (int fd : taken) ::close(fd);

  const WireBuffer frame = list_tags_frame(1);
  ASSERT_EQ(socket_send_all(client, frame.data(), frame.size()), 0);
  unsigned char header[FRAME_HEADER_SIZE];
  const long got = socket_recv_some(client, header, sizeof header, 3000);
  ::close(client);
  ASSERT_GT(got, 0) << "the queued connection was taken and served";
  EXPECT_EQ(frame_header_get(header).operation, OP_HOST_LIST_TAGS | REPLY_BIT);
  EXPECT_GE(service_counts().failed_accepts, 1u);
  RawClient later;
  WireBuffer payload;
  EXPECT_EQ(later.exchange(list_tags_frame(2), &payload).operation,
            OP_HOST_LIST_TAGS | REPLY_BIT);
}

// The socket file is made with mode 0700: its owner only may connect.
TEST_F(ServedKernel, SocketFileIsTheOwnersOnly) {
  struct stat st{};
  ASSERT_EQ(::stat(testing::SERVICE_SOCKET, &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A process that returns from main (here: exit) with the service running and a client
// connected ends with its own exit code and removes the socket file. (It used to abort in
// the destruction of the service's threads: "terminate called without an active exception".)
TEST(ServiceAtExitTest, ProcessEndingWithTheServiceRunningExitsCleanly) {
  if (!local_sockets_available()) GTEST_SKIP() << "no kernel service in this build";
  const std::filesystem::path saved = std::filesystem::current_path();
  const std::string folder = make_temp_directory();
  ASSERT_FALSE(folder.empty());
  std::filesystem::current_path(folder);
  EXPECT_EXIT(
      {
        mvk_reset();
        std::string error;
        if (service_start("exit.sock", &error) != 0) std::_Exit(3);
        RawClient client("exit.sock");
        WireBuffer payload;
        if (client.exchange(list_tags_frame(1), &payload).operation !=
            (OP_HOST_LIST_TAGS | REPLY_BIT)) {
          std::_Exit(4);
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(std::filesystem::exists("exit.sock")) << "the socket file is removed";
  std::filesystem::current_path(saved);
  remove_directory(folder);
}

#endif  // _WIN32

}  // namespace
}  // namespace sb

namespace sb {
namespace {

// A stand-in for a service that answers every frame with the reply `answer` makes of it.
class FakeService : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!local_sockets_available()) GTEST_SKIP() << "no kernel service in this build";
    saved_ = std::filesystem::current_path();
    folder_ = make_temp_directory();
    ASSERT_FALSE(folder_.empty());
    std::filesystem::current_path(folder_);
    std::string error;
    listener_ = socket_listen("fake.sock", &error);
    ASSERT_NE(listener_, NO_SOCKET) << error;
  }
  void TearDown() override {
    if (folder_.empty()) return;
    service_link_close();
    service_link_set_time_limits(SERVICE_CONNECT_LIMIT_MS, SERVICE_REPLY_LIMIT_MS);
    socket_shutdown(listener_);
    release_silent_client();
    if (server_.joinable()) server_.join();
    socket_close(listener_);
    std::filesystem::current_path(saved_);
    remove_directory(folder_);
  }
  void serve(std::function<WireBuffer(const FrameHeader&)> answer) {
    server_ = std::thread([this, answer] {
      const int s = socket_accept(listener_);
      unsigned char header[FRAME_HEADER_SIZE];
      while (socket_recv_all(s, header, sizeof header) == 0) {
        const FrameHeader h = frame_header_get(header);
        std::vector<unsigned char> payload(h.length);
        if (h.length > 0 && socket_recv_all(s, payload.data(), h.length) != 0) break;
        const WireBuffer reply = answer(h);
        if (socket_send_all(s, reply.data(), reply.size()) != 0) break;
      }
      socket_close(s);
    });
    std::string error;
    ASSERT_EQ(service_link_open("fake.sock", &error), 0) << error;
  }
  // Takes one connection and every frame on it, answering none, until the client closes.
  void serve_silently() {
    server_ = std::thread([this] {
      const int s = socket_accept(listener_);
      silent_ = s;
      unsigned char byte;
      while (socket_recv_all(s, &byte, 1) == 0) {
      }
      if (silent_.exchange(NO_SOCKET) == s) socket_close(s);
    });
    std::string error;
    ASSERT_EQ(service_link_open("fake.sock", &error), 0) << error;
  }
  void release_silent_client() {
    if (silent_ != NO_SOCKET) socket_shutdown(silent_);
  }
  std::filesystem::path saved_;
  std::string folder_;
  int listener_ = NO_SOCKET;
  std::atomic<int> silent_{NO_SOCKET};
  std::thread server_;
};

// A service that takes every frame and never answers: a call gives up within the reply limit,
// the link counts as lost, and the stop test ends the process with exit code 1. (Calls used to
// wait for ever.)
TEST_F(FakeService, CallThatGetsNoReplyGivesUpAtItsLimit) {
  service_link_set_time_limits(1000, 300);
  serve_silently();
  const auto start = std::chrono::steady_clock::now();
  auto call = std::async(std::launch::async, [] { return MV_WAKE_CODE(0); });
  const bool ended = call.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  if (!ended) release_silent_client();  // the old behaviour: never
  ASSERT_TRUE(ended) << "the call waited past its limit";
  EXPECT_EQ(call.get(), -1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  EXPECT_TRUE(service_link_lost());
  EXPECT_EQ(MV_GET_ERRNO(0), MV_E_SERVICE);
  const ProcessExitHandler previous = set_process_exit_handler(throw_exit);
  int exit_code = -1;
  try {
    MV_TEST_TERM(0);
  } catch (int code) {
    exit_code = code;
  }
  set_process_exit_handler(previous);
  EXPECT_EQ(exit_code, 1);
}

// The change wait alone may take as long as the kernel keeps it: it outlasts the reply limit.
TEST_F(FakeService, ChangeWaitOutlastsTheReplyLimit) {
  service_link_set_time_limits(1000, 100);
  serve([](const FrameHeader& h) {
    if (h.operation == OP_CHG_WAIT) std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return make_frame(h.operation | REPLY_BIT, h.task, h.request,
                      [](WireBuffer& b) { wire_put_u32(b, static_cast<uint32_t>(-1)); });
  });
  TagRef d{TAG_DIGITAL, 0};
  int32_t position = 0;
  TaskValue value{};
  EXPECT_EQ(MV_CHG_WAIT(0, &d, 1, &position, &value), -1) << "the kernel's answer, not a loss";
  EXPECT_FALSE(service_link_lost());
}

#ifndef _WIN32
// A listener that never takes a connection (its queue full): the connect gives up within its
// limit and says so. (It used to wait for ever.)
TEST_F(FakeService, ConnectToAListenerThatNeverTakesItGivesUpAtItsLimit) {
  service_link_set_time_limits(300, 300);
  std::vector<int> queued;  // fill the listener's queue; nobody accepts
  for (int i = 0; i < 1000; ++i) {
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "fake.sock");
    if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(s);
      break;
    }
    queued.push_back(s);
  }
  ASSERT_LT(queued.size(), 1000u) << "the queue filled";
  std::string error;
  auto opening = std::async(std::launch::async, [&error] {
    return service_link_open("fake.sock", &error);
  });
  const bool ended = opening.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  if (!ended) socket_shutdown(listener_);  // the old behaviour: never
  ASSERT_TRUE(ended) << "the connect waited past its limit";
  EXPECT_EQ(opening.get(), -1);
  EXPECT_NE(error.find("cannot reach the kernel service at 'fake.sock'"), std::string::npos)
      << error;
  EXPECT_NE(error.find("did not take the connection within 300 ms"), std::string::npos) << error;
  EXPECT_TRUE(service_link_lost());
  for (int s : queued) ::close(s);
}
#endif  // _WIN32

TEST_F(FakeService, ReplyThatDoesNotFitItsCallIsNotTaken) {
  // The read asks for two analog values, so a fitting payload has 4 + 2 + 2 = 8 bytes; this one
  // has 6. Its header and result look like a success, so only the size gives it away.
  serve([](const FrameHeader& h) {
    return make_frame(h.operation | REPLY_BIT, h.task, h.request, [&](WireBuffer& b) {
      wire_put_u32(b, 0);                              // "success", and errno 0
      if (h.operation == OP_READ) wire_put_u16(b, 7);  // one value where two were asked
    });
  });
  // Task 3 is registered nowhere, which does not matter: the fake service answers for any id.
  const TagRef tags[2] = {{TAG_ANALOG, 0}, {TAG_ANALOG, 1}};
  int16_t values[2] = {0x4242, 0x4242};
  EXPECT_EQ(MV_READ(3, tags, 2, values), -1);
  EXPECT_EQ(values[0], 0x4242) << "nothing half written";
  EXPECT_EQ(values[1], 0x4242);
  EXPECT_EQ(MV_GET_ERRNO(3), MV_E_ARGUMENT) << "the link's own code, not the service's 0";
}

TEST_F(FakeService, ReplyOutOfOrderLosesTheLink) {
  // The reply is well formed but carries the next request number. The link matches a reply to its
  // call by this number, and after a mismatch it cannot tell which later reply belongs to which
  // call, so it gives up the connection.
  serve([](const FrameHeader& h) {
    return make_frame(h.operation | REPLY_BIT, h.task, h.request + 1,
                      [](WireBuffer& b) { wire_put_u32(b, 0); });
  });
  EXPECT_EQ(MV_WAKE_CODE(0), -1) << "a reply it cannot place is no answer";
  EXPECT_TRUE(service_link_lost());
  // Comes from the link itself: once it is lost, later calls get this code without an answer from
  // the service.
  EXPECT_EQ(MV_GET_ERRNO(0), MV_E_SERVICE);
}

}  // namespace
}  // namespace sb
