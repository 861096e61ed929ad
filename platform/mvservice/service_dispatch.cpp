// The service's frame handling: decode a client's frame completely, and only then call the
// kernel, so that a frame that does not fit its operation changes nothing.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/mvkernel/mvkernel_host.h"
#include "platform/mvservice/kernel_service.h"

namespace sb {
namespace {

// What a handler needs for one frame. Handlers take the payload from in, call the kernel and write
// the reply to out. Returning 0 means out holds the reply payload, even when the kernel's own
// result in it is a failure; any other value is a refusal code, which service_serve_frame turns
// into an error frame.
struct Call {
  ServiceConnection& connection;
  FrameHeader header;
  WireReader in;
  WireBuffer& out;
};

// The frame goes out as OP_ERROR, so the refused operation has to travel in the payload, after the
// reason. Request and task are echoed from the header; for a frame too short to have one they are
// those of a default FrameHeader.
void error_frame(const FrameHeader& header, uint16_t why, WireBuffer* out) {
  frame_start(*out);
  wire_put_u16(*out, why);
  wire_put_u16(*out, header.operation);
  frame_finish(*out, header.request, OP_ERROR, header.task);
}

// The cast keeps the bit pattern, so a result of -1 travels as 0xFFFFFFFF and comes back as -1
// when cast to int32_t again.
void put_i32(WireBuffer& b, int32_t v) {
  wire_put_u32(b, static_cast<uint32_t>(v));
}

// Which client process registered each task id: the tasks a connection may act for.
struct TaskOwners {
  // Guards both maps. It is not recursive, and own, forget_owner and service_client_tasks take it
  // themselves, so none of them may be called while it is held. It is not held over a kernel call
  // either.
  std::mutex mutex;
  std::map<int16_t, int> client_of;    // task id -> ServiceConnection::client
  std::map<int, std::size_t> open_of;  // client -> connections open
};
TaskOwners g_owners;

// A task id this connection may act for; others look unregistered to it.
bool own(const Call& c) {
  std::lock_guard<std::mutex> lock(g_owners.mutex);
  auto it = g_owners.client_of.find(c.header.task);
  // An id nobody registered and an id of another client give the same answer. Handlers then pass
  // task -1 to the kernel instead of the id in the header.
  return it != g_owners.client_of.end() && it->second == c.connection.client;
}

// Erases the entry only while it still names this client: if the id has meanwhile been registered
// by another client, that newer ownership stays.
void forget_owner(int16_t task, int client) {
  std::lock_guard<std::mutex> lock(g_owners.mutex);
  auto it = g_owners.client_of.find(task);
  if (it != g_owners.client_of.end() && it->second == client) g_owners.client_of.erase(it);
}

// An absent list gives an empty vector whatever count says, so callers walk refs rather than count
// and still hand the sent count to the kernel with a null list.
std::vector<TagRef> read_refs(WireReader& r, bool present, uint16_t count) {
  std::vector<TagRef> refs;
  if (!present) return refs;
  // A reference takes 4 bytes on the wire. A count of 3 with 8 bytes left needs 12 and marks the
  // reader bad before anything is allocated for it. The empty result alone does not show this; the
  // mark on the reader does.
  if (std::size_t{count} * 4 > r.left) {
    r.bad = true;
    return refs;
  }
  refs.resize(count);
  for (uint16_t i = 0; i < count; ++i) refs[i] = wire_ref(r);
  return refs;
}

// A reply of the result only.
int reply_result(Call& c, int32_t result) {
  put_i32(c.out, result);
  return 0;
}

// Gives FRAME_BAD_PAYLOAD when the payload was not read exactly, else 0.
int fits(const WireReader& r) {
  // Bytes left over are refused as well as bytes missing, so a handler must read each field its
  // flags announce before asking.
  return wire_done(r) ? 0 : FRAME_BAD_PAYLOAD;
}

int op_register(Call& c) {
  std::string texts[5];
  bool present[5];
  for (int i = 0; i < 5; ++i) texts[i] = wire_text(c.in, &present[i]);
  if (int bad = fits(c.in)) return bad;
  // Keeps a missing text (null) apart from an empty one (""). The pointers lead into texts, which
  // outlives the kernel call.
  auto text = [&](int i) { return present[i] ? texts[i].c_str() : nullptr; };
  // A name with a NUL inside would register as its head: take it as the kernel would see it.
  const int16_t id = MV_REGISTER(text(0), text(1), text(2), text(3), text(4));
  // A negative id is a failed registration and records no owner; the client gets the code as it
  // is.
  if (id >= 0) {
    {
      std::lock_guard<std::mutex> lock(g_owners.mutex);
      g_owners.client_of[id] = c.connection.client;  // an id reused after a reset: the new owner
    }
  }
  return reply_result(c, id);
}

// The byte says whether the client passed a block, so that a null block reaches the kernel as
// null. For a task of another client the kernel is asked about -1, and its answer for that is the
// reply.
int op_task_info(Call& c) {
  const bool block = wire_u8(c.in) != 0;
  if (int bad = fits(c.in)) return bad;
  KernelBlock kernel_block{};
  const int result = own(c) ? MV_GET_TASK_INFO(c.header.task, block ? &kernel_block : nullptr)
                            : MV_GET_TASK_INFO(-1, nullptr);
  put_i32(c.out, result);
  // The block's fields follow only a result of 0, so the receiver has to read the result before it
  // knows whether more comes.
  if (result == 0) {
    wire_put_ref(c.out, kernel_block.status_tag);
    wire_put_ref(c.out, kernel_block.message_tag);
    wire_put_text(c.out, kernel_block.app_dir);
    wire_put_text(c.out, kernel_block.bin_dir);
    wire_put_text(c.out, kernel_block.arguments);
  }
  return 0;
}

// These operations carry no payload: fits is asked before anything is read, so a single extra byte
// refuses the frame. The task comes from the header.
int op_task(Call& c) {
  if (int bad = fits(c.in)) return bad;
  const int16_t task = own(c) ? c.header.task : int16_t{-1};
  switch (c.header.operation) {
    case OP_TEST_TERM:
      return reply_result(c, MV_TEST_TERM(task));
    case OP_EXIT: {
      const int result = MV_EXIT(task);
      // Ownership ends only when the kernel accepted the exit; after a failed one the client can
      // still act for the task.
      if (result == 0) {
        forget_owner(task, c.connection.client);
      }
      return reply_result(c, result);
    }
    case OP_GET_ERRNO:
      // For a task that is not the client's, the answer is given here without asking the kernel.
      return reply_result(c, own(c) ? MV_GET_ERRNO(task) : MV_E_TASK);
    default:
      // Reached for OP_WAKE_CODE, the one other operation that dispatch sends here.
      return reply_result(c, MV_WAKE_CODE(task));
  }
}

// The value of a reported or read slot on the wire: a message as length and bytes, any other
// kind as its number slot.
void put_slot(WireBuffer& b, int table, const unsigned char* slot) {
  if (table == TAG_MESSAGE) {
    const MessageValue m = message_slot_get(slot);
    // Clips to the buffer: a slot with capacity 10 and length 25 sends 10 bytes, since reading 25
    // would run past its end. A null text sends length 0 and no bytes.
    const uint16_t n = m.text ? std::min(m.length, m.capacity) : uint16_t{0};
    wire_put_u16(b, n);
    wire_put_bytes(b, m.text, n);
  } else {
    wire_put_number_slot(b, table, slot);
  }
}

int op_change(Call& c);

// Flag 1 says a tag list was given, flag 2 a value list. For each message tag the client sends
// only whether it has a text buffer and how large it is; buffers of that size are made here, and
// the texts go back in the reply.
int op_read(Call& c) {
  const uint8_t flags = wire_u8(c.in);
  const uint16_t count = wire_u16(c.in);
  const std::vector<TagRef> refs = read_refs(c.in, flags & 1, count);
  const bool values = (flags & 2) != 0;
  // Slots lie packed in tag order, each as long as its table demands. The loops below must advance
  // offset by the same value_slot_size, or later slots are read from the wrong place.
  std::size_t size = 0;
  for (const TagRef& ref : refs) size += value_slot_size(ref.table);
  std::vector<unsigned char> slots(values ? size : 0);
  std::vector<std::vector<char>> texts;
  std::size_t text_bytes = 0;
  if (values) {
    std::size_t offset = 0;
    for (const TagRef& ref : refs) {
      if (ref.table == TAG_MESSAGE) {
        const bool text = wire_u8(c.in) != 0;
        const uint16_t capacity = wire_u16(c.in);
        text_bytes += capacity;
        // Checked at each tag before its buffer is made, so many large capacities in one small
        // frame cannot add up to an unbounded allocation. The capacity counts even where no text
        // buffer was given.
        if (c.in.bad || text_bytes > FRAME_PAYLOAD_MAX / 2) return FRAME_BAD_PAYLOAD;
        // When texts grows, the inner vectors are moved and keep their heap buffers, so pointers
        // already stored in earlier slots stay valid.
        texts.emplace_back(text ? capacity : 0);
        message_slot_put(slots.data() + offset,
                         MessageValue{text ? texts.back().data() : nullptr, capacity, 0});
      }
      offset += value_slot_size(ref.table);
    }
  }
  if (int bad = fits(c.in)) return bad;
  const int16_t task = own(c) ? c.header.task : int16_t{-1};
  const int result =
      MV_READ(task, (flags & 1) ? refs.data() : nullptr, count, values ? slots.data() : nullptr);
  put_i32(c.out, result);
  if (result != 0) return 0;
  std::size_t offset = 0;
  for (const TagRef& ref : refs) {
    put_slot(c.out, ref.table, slots.data() + offset);
    offset += value_slot_size(ref.table);
  }
  return 0;
}

// The flags are those of op_read, but here the values come with the frame: a message as presence,
// length and bytes, any other kind as its number slot.
int op_write(Call& c) {
  const uint8_t flags = wire_u8(c.in);
  const uint16_t count = wire_u16(c.in);
  const std::vector<TagRef> refs = read_refs(c.in, flags & 1, count);
  const bool values = (flags & 2) != 0;
  std::size_t size = 0;
  for (const TagRef& ref : refs) size += value_slot_size(ref.table);
  std::vector<unsigned char> slots(values ? size : 0);
  if (values) {
    std::size_t offset = 0;
    for (const TagRef& ref : refs) {
      if (ref.table == TAG_MESSAGE) {
        const bool text = wire_u8(c.in) != 0;
        const uint16_t length = wire_u16(c.in);
        // An absent text has no bytes on the wire, yet its length is still read and put in the
        // slot with a null pointer, for the kernel to judge.
        const unsigned char* bytes = text ? wire_bytes(c.in, length) : nullptr;
        // Stops before a pointer from a failed read is put in a slot.
        if (c.in.bad) return FRAME_BAD_PAYLOAD;
        // The bytes stay in the frame for the length of the call.
        char* at = const_cast<char*>(reinterpret_cast<const char*>(bytes));
        message_slot_put(slots.data() + offset, MessageValue{at, length, length});
      } else {
        wire_number_slot(c.in, ref.table, slots.data() + offset);
      }
      offset += value_slot_size(ref.table);
    }
  }
  if (int bad = fits(c.in)) return bad;
  const int16_t task = own(c) ? c.header.task : int16_t{-1};
  const TagRef* tags = (flags & 1) ? refs.data() : nullptr;
  const void* list = values ? slots.data() : nullptr;
  // Both writes share one payload layout and differ only in the kernel call.
  const int result = c.header.operation == OP_WRITE ? MV_WRITE(task, tags, count, list)
                                                    : MV_F_WRITE(task, tags, count, list);
  return reply_result(c, result);
}

int op_flags(Call& c) {
  const uint8_t flags = wire_u8(c.in);
  const uint16_t count = wire_u16(c.in);
  const std::vector<TagRef> refs = read_refs(c.in, flags & 1, count);
  if (int bad = fits(c.in)) return bad;
  const int16_t task = own(c) ? c.header.task : int16_t{-1};
  // With no list the kernel gets null and the count as sent, so the kernel answers such a call,
  // not this code.
  const TagRef* tags = (flags & 1) ? refs.data() : nullptr;
  const int result = c.header.operation == OP_SET_CHG ? MV_SET_CHG(task, tags, count)
                                                      : MV_CLEAR_CHG(task, tags, count);
  return reply_result(c, result);
}

// The kinds and offsets are written on a failure too (a reference that is no tag gives -1 in its
// place) unless the call changed nothing (null list, injected fault): the reply says which, told
// by a kind the kernel never gives.
int op_tag_type(Call& c) {
  // Flag 1 is the tag list, 2 asks for the kinds, 4 for the offsets. No task is involved, so
  // ownership is not checked.
  const uint8_t flags = wire_u8(c.in);
  const uint16_t count = wire_u16(c.in);
  const std::vector<TagRef> refs = read_refs(c.in, flags & 1, count);
  if (int bad = fits(c.in)) return bad;
  constexpr int16_t UNWRITTEN = 0x7FFF;
  // Kinds are requested from the kernel even if the client did not ask for them, because the first
  // one shows whether the call wrote anything.
  std::vector<int16_t> kinds(count, UNWRITTEN);
  std::vector<uint16_t> offsets(count);
  const int result = MV_TAG_TYPE((flags & 1) ? refs.data() : nullptr, count, kinds.data(),
                                 (flags & 4) ? offsets.data() : nullptr);
  put_i32(c.out, result);
  // A count of 0 has no first kind to look at and is reported as not written.
  const bool written = count > 0 && kinds[0] != UNWRITTEN;
  wire_put_u8(c.out, written ? 1 : 0);
  if (!written) return 0;
  for (uint16_t i = 0; (flags & 2) && i < count; ++i)
    wire_put_u16(c.out, static_cast<uint16_t>(kinds[i]));
  for (uint16_t i = 0; (flags & 4) && i < count; ++i) wire_put_u16(c.out, offsets[i]);
  return 0;
}

// The byte tells whether the client gave a place for the count. If not, the kernel gets null, and
// a successful reply would carry the initial 0.
int op_count_mbx(Call& c) {
  const TagRef mailbox = wire_ref(c.in);
  const bool out = wire_u8(c.in) != 0;
  if (int bad = fits(c.in)) return bad;
  uint32_t count = 0;
  const int result =
      MV_COUNT_MBX(own(c) ? c.header.task : int16_t{-1}, mailbox, out ? &count : nullptr);
  put_i32(c.out, result);
  if (result == 0) wire_put_u32(c.out, count);
  return 0;
}

int op_query_mbx(Call& c) {
  const TagRef mailbox = wire_ref(c.in);
  const uint32_t first = wire_u32(c.in);
  // Bounds the allocation below whatever the client asks for. A larger request is served as one
  // for QUERY_RECORDS_MAX records.
  const uint32_t count = std::min(wire_u32(c.in), QUERY_RECORDS_MAX);
  const uint8_t flags = wire_u8(c.in);
  if (int bad = fits(c.in)) return bad;
  // Flag 1 stands for the client's record list and flag 2 for its number; each is passed as null
  // when missing.
  std::vector<MailboxEnvelope> records((flags & 1) ? count : 0);
  uint32_t number = 0;
  const int result = MV_QUERY_MBX(own(c) ? c.header.task : int16_t{-1}, mailbox,
                                  (flags & 1) ? records.data() : nullptr, first, count,
                                  (flags & 2) ? &number : nullptr);
  put_i32(c.out, result);
  if (result != 0) return 0;
  // The number goes first because it tells the receiver how many envelopes follow.
  wire_put_u32(c.out, number);
  for (uint32_t i = 0; i < number; ++i) wire_put_envelope(c.out, records[i]);
  return 0;
}

int op_read_mbx(Call& c) {
  const auto owner = static_cast<int16_t>(wire_u16(c.in));
  const TagRef mailbox = wire_ref(c.in);
  const uint32_t position = wire_u32(c.in);
  const uint8_t flags = wire_u8(c.in);
  const uint16_t capacity = wire_u16(c.in);
  if (int bad = fits(c.in)) return bad;
  std::vector<unsigned char> data((flags & 2) ? capacity : 0);
  MailboxEnvelope record{};
  // A capacity of 0 is treated like a missing buffer: the kernel sees a null data pointer.
  record.data = (flags & 2) && capacity > 0 ? data.data() : nullptr;
  record.capacity = capacity;
  const int result = MV_READ_MBX(own(c) ? c.header.task : int16_t{-1}, owner, mailbox,
                                 (flags & 1) ? &record : nullptr, position);
  put_i32(c.out, result);
  if (result != 0) return 0;
  // The length in the reply's envelope must match the bytes that follow it. Without a buffer it is
  // set to 0 and no bytes are sent.
  const uint16_t copied = record.data ? record.length : uint16_t{0};
  record.length = copied;
  wire_put_envelope(c.out, record);
  wire_put_bytes(c.out, data.data(), copied);
  return 0;
}

int op_write_mbx(Call& c) {
  const auto owner = static_cast<int16_t>(wire_u16(c.in));
  const TagRef destination = wire_ref(c.in);
  const uint8_t flags = wire_u8(c.in);
  MailboxEnvelope record{};
  const unsigned char* bytes = nullptr;
  // Flag 2, for the data, counts only together with flag 1, because the number of bytes to read
  // comes from the envelope.
  if (flags & 1) {
    record = wire_envelope(c.in);
    if (flags & 2) bytes = wire_bytes(c.in, record.length);
  }
  if (int bad = fits(c.in)) return bad;
  // Points into the received frame, which must stay in place until the call returns. Without data
  // it is null while the envelope keeps its length.
  record.data = const_cast<unsigned char*>(bytes);
  return reply_result(c, MV_WRITE_MBX(own(c) ? c.header.task : int16_t{-1}, owner, destination,
                                      (flags & 1) ? &record : nullptr));
}

// Serves both the wait and the plain read of changes. The position travels both ways: the client's
// value goes in, and the one the kernel leaves goes back.
int op_change(Call& c) {
  const uint64_t list_id = wire_u64(c.in);
  const uint8_t flags = wire_u8(c.in);
  const uint16_t count = wire_u16(c.in);
  int32_t position = static_cast<int32_t>(wire_u32(c.in));
  const uint16_t capacity = wire_u16(c.in);
  std::vector<TagRef> refs = read_refs(c.in, flags & 1, count);
  if (int bad = fits(c.in)) return bad;
  // The same list of the client keeps the same address here, so the kernel keeps holding it.
  auto& lists = c.connection.lists;
  // A bound on the lists kept per connection. A new id at the limit drops them all, so lists in
  // use get a new buffer at their next call; an id already held does not trigger this.
  if (lists.count(list_id) == 0 && lists.size() >= SERVICE_LISTS_HELD) lists.clear();
  std::vector<TagRef>& held = lists[list_id];
  // The list keeps its buffer here while it does not grow, as the client's list keeps its
  // address: the kernel then holds it across waits, and a scan of it or of a prefix of it (the
  // cycle's wrap-around scan) searches the held copy, as in-process.
  if (held.size() >= refs.size() && !refs.empty()) {
    // With 10 references held and 4 sent, the first 4 are overwritten and the buffer stays. The
    // old tail remains, but the kernel is given count 4. An absent list takes the other branch and
    // empties the entry.
    std::copy(refs.begin(), refs.end(), held.begin());
  } else {
    held = std::move(refs);
  }
  std::vector<char> text((flags & 8) ? capacity : 0);
  TaskValue value{};
  // The kind of the changed tag is not known before the call, so the slot is prepared as a message
  // with the client's capacity, ready in case a message tag is reported.
  message_slot_put(value.bytes, MessageValue{(flags & 8) ? text.data() : nullptr, capacity, 0});
  const int16_t task = own(c) ? c.header.task : int16_t{-1};
  const TagRef* tags = (flags & 1) ? held.data() : nullptr;
  int32_t* at = (flags & 2) ? &position : nullptr;
  TaskValue* record = (flags & 4) ? &value : nullptr;
  int result;
  if (c.header.operation == OP_CHG_WAIT) {
    // The pair encloses just the call that can block. MV_CHREAD goes without it.
    service_wait_begins(c.connection, task);
    result = MV_CHG_WAIT(task, tags, count, at, record);
    service_wait_ends(c.connection);
  } else {
    result = MV_CHREAD(task, tags, count, at, record);
  }
  put_i32(c.out, result);
  if (result != 0) return 0;
  TagRef ref;
  // The reference lies at a byte offset inside the value, so it is copied out rather than read
  // through a cast pointer.
  std::memcpy(&ref, value.bytes + TASK_VALUE_REF_OFFSET, sizeof ref);
  put_i32(c.out, position);
  // Sent before the slot because its table decides how the slot is encoded, and the receiver needs
  // it to decode.
  wire_put_ref(c.out, ref);
  put_slot(c.out, ref.table, value.bytes);
  wire_put_u8(c.out, value.bytes[TASK_VALUE_NOTE_OFFSET]);
  return 0;
}

// Copies the bits, so a double arrives exactly as sent, with no rounding or text form: 1.0 travels
// as 0x3FF0000000000000.
double number_bits(uint64_t bits) {
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}
uint64_t bits_of(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

// Operations of the host side, addressed by reference or task name instead of the header's task,
// so ownership is not asked. Every case checks the payload before its first mvk_ call. It is also
// where operations unknown to dispatch end up.
int op_host(Call& c) {
  WireReader& in = c.in;
  switch (c.header.operation) {
    case OP_HOST_LIST_TAGS: {
      if (int bad = fits(in)) return bad;
      const std::vector<MvkTagInfo> tags = mvk_list_tags();
      put_i32(c.out, 0);
      wire_put_u32(c.out, static_cast<uint32_t>(tags.size()));
      for (const MvkTagInfo& tag : tags) {
        wire_put_text(c.out, tag.name);
        wire_put_ref(c.out, tag.ref);
        wire_put_u32(c.out, tag.elements);
        wire_put_u16(c.out, tag.text_capacity);
      }
      return 0;
    }
    case OP_HOST_READ: {
      const TagRef ref = wire_ref(in);
      if (int bad = fits(in)) return bad;
      // The reference's table chooses the reply's form, text or the 64 bits of a number, so the
      // client must decode by the same table.
      if (ref.table == TAG_MESSAGE) {
        std::string text;
        const int result = mvk_read_text(ref, &text);
        put_i32(c.out, result);
        if (result == 0) wire_put_text(c.out, text);
      } else {
        double value = 0;
        const int result = mvk_read_number(ref, &value);
        put_i32(c.out, result);
        if (result == 0) wire_put_u64(c.out, bits_of(value));
      }
      return 0;
    }
    case OP_HOST_WRITE_NUMBER: {
      const TagRef ref = wire_ref(in);
      const bool forced = wire_u8(in) != 0;
      const double value = number_bits(wire_u64(in));
      if (int bad = fits(in)) return bad;
      return reply_result(c, mvk_write_number(ref, value, forced));
    }
    case OP_HOST_WRITE_TEXT: {
      const TagRef ref = wire_ref(in);
      const bool forced = wire_u8(in) != 0;
      const std::string text = wire_text(in);
      if (int bad = fits(in)) return bad;
      return reply_result(c, mvk_write_text(ref, text, forced));
    }
    case OP_HOST_STOP:
    case OP_HOST_WAKE: {
      const std::string name = wire_text(in);
      // Only a wake carries a code. Reading one for a stop would swallow the optional byte that
      // follows the name.
      const uint32_t code = c.header.operation == OP_HOST_WAKE ? wire_u32(in) : 0;
      // stop: an optional byte 0 asks for a registered task only (no stop held for later).
      const bool hold = c.header.operation != OP_HOST_STOP || in.left == 0 || wire_u8(in) != 0;
      if (int bad = fits(in)) return bad;
      // Looked up before the request is made. The reply is 1 for a name not registered at that
      // moment, even when the stop is held for later or the wake was still passed on.
      const bool known = mvk_task_id(name.c_str()) >= 0;
      if (c.header.operation == OP_HOST_STOP) {
        if (known || hold) mvk_request_stop(name.c_str());  // holds for a later task, too
      } else {
        mvk_wake(name.c_str(), static_cast<int>(code));
      }
      return reply_result(c, known ? 0 : 1);
    }
    case OP_HOST_FAIL: {
      const std::string operation = wire_text(in);
      const auto n = static_cast<int32_t>(wire_u32(in));
      const auto code = static_cast<int32_t>(wire_u32(in));
      if (int bad = fits(in)) return bad;
      mvk_fail_next(operation.c_str(), n, code);
      return reply_result(c, 0);
    }
    case OP_HOST_MAILBOX: {
      const TagRef ref = wire_ref(in);
      if (int bad = fits(in)) return bad;
      double held = 0;  // a mailbox reads as its count: any other reference is refused here
      // mvk_mailbox_messages returns only a list, which could not tell a wrong reference from an
      // empty mailbox, so the reference is tested first.
      if (ref.table != MAILBOX_TABLE || mvk_read_number(ref, &held) != 0) {
        return reply_result(c, -1);
      }
      const std::vector<MvkMessage> messages = mvk_mailbox_messages(ref);
      put_i32(c.out, 0);
      wire_put_u32(c.out, static_cast<uint32_t>(messages.size()));
      // Each envelope's length tells the receiver how many data bytes to take before the next
      // envelope.
      for (const MvkMessage& message : messages) {
        wire_put_envelope(c.out, message.envelope);
        wire_put_bytes(c.out, message.data.data(), message.envelope.length);
      }
      return 0;
    }
    case OP_HOST_SEND: {
      const TagRef ref = wire_ref(in);
      const std::string from = wire_text(in);
      MailboxEnvelope envelope = wire_envelope(in);
      const unsigned char* bytes = wire_bytes(in, envelope.length);
      if (int bad = fits(in)) return bad;
      const int16_t sender = mvk_task_id(from.c_str());
      // A sender name that is not registered gives -2 and nothing is sent.
      if (sender < 0) return reply_result(c, -2);
      // The sender in the client's envelope is overwritten with the id found by name.
      envelope.sender = sender;
      // The bytes are copied only after fits, when it is certain that the frame really held
      // envelope.length of them.
      std::vector<unsigned char> data(bytes, bytes + envelope.length);
      return reply_result(c, mvk_send_message(ref, envelope, data));
    }
    case OP_HOST_ENVIRONMENT: {
      if (int bad = fits(in)) return bad;
      put_i32(c.out, 0);
      // Collected first because the count precedes the pairs. A variable that is not set is left
      // out, while one set to an empty value is sent.
      std::vector<std::pair<const char*, const char*>> set;
      for (const char* name : LAUNCHER_VARIABLES) {
        if (const char* value = std::getenv(name)) set.emplace_back(name, value);
      }
      wire_put_u16(c.out, static_cast<uint16_t>(set.size()));
      for (const auto& [name, value] : set) {
        wire_put_text(c.out, name);
        wire_put_text(c.out, value);
      }
      return 0;
    }
    default:
      return FRAME_UNKNOWN_OPERATION;
  }
}

// Handlers shared by several operations look at the header again to choose the kernel call, so a
// new case here needs its branch there too. Anything not listed goes to op_host, which refuses
// what it does not know.
int dispatch(Call& c) {
  switch (c.header.operation) {
    case OP_REGISTER:
      return op_register(c);
    case OP_GET_TASK_INFO:
      return op_task_info(c);
    case OP_TEST_TERM:
    case OP_EXIT:
    case OP_GET_ERRNO:
    case OP_WAKE_CODE:
      return op_task(c);
    case OP_CHG_WAIT:
    case OP_CHREAD:
      return op_change(c);
    case OP_READ:
      return op_read(c);
    case OP_WRITE:
    case OP_F_WRITE:
      return op_write(c);
    case OP_SET_CHG:
    case OP_CLEAR_CHG:
      return op_flags(c);
    case OP_TAG_TYPE:
      return op_tag_type(c);
    case OP_COUNT_MBX:
      return op_count_mbx(c);
    case OP_QUERY_MBX:
      return op_query_mbx(c);
    case OP_READ_MBX:
      return op_read_mbx(c);
    case OP_WRITE_MBX:
      return op_write_mbx(c);
    default:
      return op_host(c);
  }
}

}  // namespace

// A reply is written on every path. The result is -1 when the frame is shorter than a header or
// announces more than FRAME_PAYLOAD_MAX, and 0 otherwise, also for a frame that was refused.
int service_serve_frame(ServiceConnection& connection, const unsigned char* frame, std::size_t size,
                        WireBuffer* reply) {
  FrameHeader header;
  if (frame == nullptr || size < FRAME_HEADER_SIZE) {
    error_frame(header, FRAME_BAD_LENGTH, reply);
    return -1;
  }
  header = frame_header_get(frame);
  if (header.length > FRAME_PAYLOAD_MAX) {
    error_frame(header, FRAME_BAD_LENGTH, reply);
    return -1;
  }
  // The size was checked above, so the subtraction cannot wrap. A header announcing 12 bytes with
  // only 10 behind it is refused here, before any handler runs.
  if (header.length != size - FRAME_HEADER_SIZE) {
    error_frame(header, FRAME_BAD_PAYLOAD, reply);
    return 0;
  }
  frame_start(*reply);
  Call call{connection, header, wire_reader(frame + FRAME_HEADER_SIZE, header.length), *reply};
  // Handlers refuse before they write to the reply, so the error frame does not mix with a partial
  // result.
  if (int refused = dispatch(call)) {
    error_frame(header, static_cast<uint16_t>(refused), reply);
    return 0;
  }
  // The request number comes back unchanged and the operation with REPLY_BIT set, which lets the
  // client match the reply to its call.
  frame_finish(*reply, header.request, header.operation | REPLY_BIT, header.task);
  return 0;
}

// Must run once for each connection before it is dropped. Without the count, the first connection
// of a client to close would be taken for its last and end its tasks.
void service_connection_opened(const ServiceConnection& connection) {
  std::lock_guard<std::mutex> lock(g_owners.mutex);
  ++g_owners.open_of[connection.client];
}

// Returns a copy in ascending id order, so callers can go through it without the lock while
// entries are erased. With all set, client is ignored.
std::vector<int16_t> service_client_tasks(int client, bool all) {
  std::lock_guard<std::mutex> lock(g_owners.mutex);
  std::vector<int16_t> tasks;
  for (const auto& [task, owner] : g_owners.client_of) {
    if (all || owner == client) tasks.push_back(task);
  }
  return tasks;
}

void service_drop_connection(ServiceConnection& connection) {
  // Stays true for a client with no count, whose tasks are then ended at once.
  bool last = true;
  {
    std::lock_guard<std::mutex> lock(g_owners.mutex);
    auto it = g_owners.open_of.find(connection.client);
    if (it != g_owners.open_of.end()) {
      // Decrements first, then compares: from 2 it becomes 1 and others remain, from 1 it becomes
      // 0 and the entry goes.
      last = --it->second == 0;
      if (last) g_owners.open_of.erase(it);
    }
  }
  // The held lists belong to this connection alone, so they go even when the client has others
  // open.
  connection.lists.clear();
  if (!last) return;  // the client's other threads go on with its tasks
  // Runs after the lock is released, since both service_client_tasks and forget_owner take it.
  // Each task is ended in the kernel first and only then loses its owner.
  for (int16_t task : service_client_tasks(connection.client)) {
    mvk_exit_task(task);
    forget_owner(task, connection.client);
  }
}

}  // namespace sb
