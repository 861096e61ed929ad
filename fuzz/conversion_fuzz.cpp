// The conversion entry points with fuzzed items: block_to_tag, tag_to_block, tag_to_typed_value
// and convert_tag_value. Code, kind, size class and the other element-format flags, bit
// numbers, text lengths and capacities, the station's start and the room all come from the
// input. Every output (value slot, text area, element bytes) lies in a buffer pre-filled with
// a sentinel and followed by guard bytes; a write past what the entry point may write, or a
// message slot naming another text than the item's, aborts. Sanitizers catch the reads.
//
// Input: header_flags u16, start u16, kind u8, code u8, bit_or_length u16, address u16,
// text capacity u8, room u16 (cut at 512), then the element bytes (room of them, missing ones
// 0) and the tag value: 8 bytes of slot, or, for a message tag, the rest as its text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/records.h"
#include "convert/block_header.h"
#include "convert/block_to_tag.h"
#include "convert/date_time.h"
#include "convert/tag_to_block.h"
#include "convert/tag_value_grid.h"
#include "convert/time_layout.h"
#include "convert/typed_value.h"
#include "platform/bytes/endian.h"
#include "platform/console/console.h"
#include "platform/mvkernel/mvkernel_host.h"
#include "runtime/task_context.h"
#include "task/registration.h"

namespace {

constexpr unsigned char FILL = 0x42;
constexpr std::size_t GUARD = 32;
constexpr std::size_t ROOM_MAX = 512;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "conversion_fuzz: %s\n", what);
    std::abort();
  }
}

bool untouched(const unsigned char* bytes, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (bytes[i] != FILL) return false;
  }
  return true;
}

struct Reader {
  const uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  uint8_t u8() { return at < size ? data[at++] : 0; }
  uint16_t u16() {
    const uint16_t low = u8();
    return static_cast<uint16_t>(low | u8() << 8);
  }
};

// The task registered (status messages of the conversions reach the kernel) and the date and
// time layouts the tests use: TIM0 six BCD bytes, TIM1 binary X YR MO DY, TIM2 nine bytes.
void set_up_once() {
  static bool done = false;
  if (done) return;
  done = true;
  sb::console_stub_redirect(std::fopen("/dev/null", "w"));
  mvk_reset();
  TagRef status{}, message{};
  mvk_define_tag("TAGRELAY_STATUS", TAG_ANALOG, 1, &status);
  mvk_define_tag("TAGRELAY_MESSAGE", TAG_MESSAGE, 1, &message, 160);
  mvk_set_task_info(sb::TASK_NAME, {status, message, "app", "bin", ""});
  sb::g_task.task_id = MV_REGISTER(sb::TASK_NAME, sb::TASK_TITLE, "", "", "");
  sb::take_startup_info(sb::g_task);
  sb::reset_time_layouts();
  sb::parse_time_layout("BCD,YR,MO,DY,HR,MI,SC", &sb::g_time_layouts.layouts[0]);
  sb::parse_time_layout("BIN,X,YR,MO,DY", &sb::g_time_layouts.layouts[1]);
  sb::parse_time_layout("BIN,YP,YR,MO,DY,HR,MI,SC,X,X", &sb::g_time_layouts.layouts[2]);
  sb::load_date_time_format("DY/MO/YEAR HR:MI:SC");
}

// A text area of `capacity` + 1 zeroed bytes followed by guards, as loading gives an item.
struct TextArea {
  std::vector<unsigned char> bytes;
  uint16_t capacity;
  explicit TextArea(uint16_t cap) : bytes(cap + 1u + GUARD, FILL), capacity(cap) {
    std::memset(bytes.data(), 0, cap + 1u);
  }
  char* text() { return reinterpret_cast<char*>(bytes.data()); }
  bool guard_intact() const { return untouched(bytes.data(), capacity + 1u, bytes.size()); }
};

// A value slot of `kind` inside a sentinel-filled record: only value_slot_size(kind) bytes
// may change.
struct SlotArea {
  unsigned char bytes[sb::VALUE_AREA_STRIDE + GUARD];
  SlotArea() { std::memset(bytes, FILL, sizeof bytes); }
};

void check_message_slot(const unsigned char* slot, const sb::BlockItem& item,
                        const TextArea& area) {
  const MessageValue value = message_slot_get(slot);
  check(value.text == item.text, "message slot names the item's own text");
  check(value.capacity == item.text_capacity, "message slot keeps the capacity");
  check(value.length <= item.text_capacity, "message length within the capacity");
  check(area.guard_intact(), "text area guard");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  set_up_once();
  Reader in{data, size};
  sb::Station station{};
  std::snprintf(station.name, sizeof station.name, "%s", "PLC1");
  unsigned char header[sb::BLOCK_HEADER_SIZE] = {};
  sb::put_le16(header + sb::HEADER_FLAGS_OFFSET, in.u16());
  station.envelope.data = header;
  station.start = in.u16();

  sb::BlockItem item{};
  item.station = &station;
  item.kind = in.u8() % 7;  // 5 and 6: kinds no tag has
  item.conversion = in.u8() % 40;
  item.bit_or_length = in.u16();
  item.address = in.u16();
  TextArea area(in.u8());
  if (item.kind == TAG_MESSAGE) {
    item.text = area.text();
    item.text_capacity = area.capacity;
  }
  const std::size_t room = in.u16() % (ROOM_MAX + 1);
  std::vector<unsigned char> element(room + GUARD, FILL);
  for (std::size_t i = 0; i < room; ++i) element[i] = in.u8();

  // Device bytes into the slot.
  {
    SlotArea slot;
    if (item.kind == TAG_MESSAGE) message_slot_put(slot.bytes, {item.text, item.text_capacity, 0});
    const std::vector<unsigned char> before(element);
    sb::block_to_tag(slot.bytes, element.data(), room, item);
    check(element == before, "block_to_tag leaves the block as it is");
    const std::size_t width = item.kind <= TAG_LONG ? value_slot_size(item.kind) : 0;
    check(untouched(slot.bytes, item.kind == TAG_MESSAGE ? MESSAGE_SLOT_SIZE : width,
                    sizeof slot.bytes),
          "block_to_tag writes its slot only");
    if (item.kind == TAG_MESSAGE) check_message_slot(slot.bytes, item, area);
  }

  // The tag value: a number slot, or a text for a message tag.
  SlotArea value;
  std::vector<char> text;
  if (item.kind == TAG_MESSAGE) {
    while (in.at < in.size) text.push_back(static_cast<char>(in.u8()));
    message_slot_put(value.bytes, {text.data(), static_cast<uint16_t>(text.size()),
                                   static_cast<uint16_t>(text.size())});
  } else {
    for (std::size_t i = 0; i < 8; ++i) value.bytes[i] = in.u8();
  }

  // The slot into device bytes.
  {
    std::vector<unsigned char> out(room + GUARD, FILL);
    sb::tag_to_block(out.data(), room, value.bytes, item);
    check(untouched(out.data(), room, out.size()), "tag_to_block stays within its room");
    std::vector<unsigned char> typed(room + GUARD, FILL);
    const int result = sb::tag_to_typed_value(typed.data(), room, value.bytes, item);
    check(untouched(typed.data(), room, typed.size()), "typed value stays within its room");
    if (result != 0) check(untouched(typed.data(), 0, typed.size()), "refused typed value");
  }

  // The value through the grid into every kind.
  const int source_kind = item.kind <= TAG_LONG ? item.kind : TAG_ANALOG;
  for (int kind = TAG_DIGITAL; kind <= TAG_LONG; ++kind) {
    SlotArea destination;
    TextArea target(area.capacity);
    if (kind == TAG_MESSAGE) {
      message_slot_put(destination.bytes, {target.text(), target.capacity, 0});
    }
    sb::convert_tag_value(value.bytes, source_kind, destination.bytes, kind);
    check(untouched(destination.bytes, value_slot_size(kind), sizeof destination.bytes),
          "convert_tag_value writes its slot only");
    if (kind == TAG_MESSAGE) {
      const MessageValue m = message_slot_get(destination.bytes);
      check(m.text == target.text() && m.capacity == target.capacity, "grid keeps the area");
      check(m.length <= target.capacity && target.guard_intact(), "grid text within its area");
    }
  }
  return 0;
}
