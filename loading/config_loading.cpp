#include "loading/config_loading.h"

#include <cstring>
#include <iterator>

#include "config/conversion_code.h"
#include "config/item_expansion.h"
#include "config/object_table.h"
#include "config/station_table.h"
#include "config/tagrelay_records.h"
#include "convert/block_format.h"
#include "convert/conversion_plan.h"
#include "convert/time_layout.h"
#include "dispatch/watch_table.h"
#include "exchange/handshake.h"
#include "exchange/message_layout.h"
#include "exchange/incoming.h"
#include "exchange/link.h"
#include "exchange/requests.h"
#include "platform/memory/memory.h"
#include "runtime/debug_log.h"
#include "runtime/status.h"
#include "runtime/tag_kind.h"
#include "runtime/task_context.h"
#include "runtime/task_stop.h"

namespace sb {

LoadingState g_loading{};

namespace {

// The fatal end of loading: the caller has posted the error's key.
[[noreturn]] void stop_loading() {
  if (g_loading.file.state != nullptr) ct_close(&g_loading.file);
  object_table_release();
  stop_task(EXIT_FATAL);
}

[[noreturn]] void fatal(const char* key) {
  post_status(key, STATUS_STOPPED);
  stop_loading();
}

[[noreturn]] void fatal_name(const char* key, const char* name) {
  post_status(key, STATUS_STOPPED, name);
  stop_loading();
}

[[noreturn]] void fatal_name_number(const char* key, const char* name, int number) {
  post_status(key, STATUS_STOPPED, name, number);
  stop_loading();
}

// Reads the current table's header into a zeroed buffer: a shorter header leaves the rest 0,
// a longer one is cut to the buffer and logged.
template <std::size_t N>
void read_table_header(CtFile* file, unsigned char (&header)[N]) {
  std::memset(header, 0, N);
  if (ct_read_header(file, header, N) != CT_OK) fatal("CTHEADER");
  if (file->entry.header_size > N) {
    debug_log("DBG_CTHEADER", 2, int{g_loading.table}, int{file->entry.header_size},
              static_cast<int>(N));
  }
}

// Reads record r into a zeroed buffer: a shorter record leaves the rest 0.
template <std::size_t N>
void read_table_record(CtFile* file, unsigned char (&record)[N], uint16_t r) {
  std::memset(record, 0, N);
  if (ct_read_record(file, record, N, r) != CT_OK) fatal("CTRECORD");
}

// One registration; a registration lost for memory would silently lose its transfers.
void watch_one(TagRef tag, uint32_t user, WatchCallback callback) {
  if (watch_tags(&tag, &user, 1, callback) != WATCH_OK) fatal("NOMEMORY");
}

// The hold and sync tags of a station: watched when of the kind given, with the state they
// set after loading.
struct ControlWatch {
  TagRef StationRecord::*tag;
  bool analog_too;  // sync tags may be analog
  WatchCallback callback;
  uint32_t StationBlock::*state;
  uint32_t watched_value;
};
constexpr ControlWatch CONTROL_WATCHES[] = {
    {&StationRecord::read_hold, false, on_read_hold, &StationBlock::read_hold_state, 1},
    {&StationRecord::write_hold, false, on_write_hold, &StationBlock::write_hold_state, 1},
    {&StationRecord::rcv_hold, false, on_rcv_hold, &StationBlock::rcv_hold_state, 1},
    {&StationRecord::read_sync, true, on_read_sync, &StationBlock::read_busy, 1},
    {&StationRecord::write_sync, true, on_write_sync, &StationBlock::write_busy, 2},
    {&StationRecord::rcv_sync, true, on_rcv_sync, &StationBlock::rcv_busy, 3},
};

void watch_controls(const StationRecord& record, Station* station) {
  StationBlock* block = station->block;
  for (const ControlWatch& c : CONTROL_WATCHES) {
    const TagRef tag = record.*c.tag;
    const int kind = tag_kind(tag);
    const bool watched = kind == TAG_DIGITAL || (c.analog_too && kind == TAG_ANALOG);
    block->*c.state = watched ? c.watched_value : 0;
    if (!watched) continue;
    watch_one(tag, station_user_word(station), c.callback);
    // So that the first change cycle reports the tag's current value. When the kernel does not
    // mark it, the state is taken from the tag's value now (0 when that cannot be read either,
    // so that nothing is held or ignored for good), and the failure is posted.
    if (MV_SET_CHG(g_task.task_id, &tag, 1) != 0) {
      post_status("MV_SET_CHG", STATUS_FAILED, station->name,
                  MV_GET_ERRNO(g_task.task_id) + STATUS_KERNEL_BASE);
      unsigned char slot[TASK_VALUE_SIZE] = {};
      uint16_t word = 0;
      if (MV_READ(g_task.task_id, &tag, 1, slot) == 0) std::memcpy(&word, slot, sizeof word);
      block->*c.state = word != 0 ? c.watched_value : 0;
    }
  }
}

TimeRecordLengths time_record_lengths() {
  TimeRecordLengths lengths{};
  for (int n = 0; n < TIME_LAYOUT_COUNT; ++n) {
    const TimeLayout* layout = time_layout(n);
    lengths.bytes[n] = layout == nullptr || layout->byte_count < 0
                           ? 0
                           : static_cast<uint16_t>(layout->byte_count);
  }
  return lengths;
}

// Room for the `placed` items, `elements` more, and one for each of the `later` records still to
// come; a station passing STATION_ITEMS_MAX is refused (its items cannot be named), the
// reservation for later records is capped, since they may map nothing.
void reserve_items(Station* station, uint32_t placed, uint32_t elements, uint32_t later) {
  if (uint64_t{placed} + elements > STATION_ITEMS_MAX) fatal_name("CTTAGVAL", station->name);
  uint64_t wanted = uint64_t{placed} + elements + later;
  if (wanted > STATION_ITEMS_MAX) wanted = STATION_ITEMS_MAX;
  if (wanted <= station->block->item_count) return;
  if (make_item_room(station->block, static_cast<uint32_t>(wanted)) != EXPAND_OK) {
    fatal("NOMEMORY");
  }
}

// Steps after the last record of an item table: item-change registrations of the new items,
// the span, the value offsets of all items and the change flags.
void finish_item_table(Station* station, uint32_t first_new, const ItemPlacement& placement) {
  StationBlock* block = station->block;
  // 1. Item changes written to the peer.
  if ((block->flags & (BLOCK_WRITE_MODE1 | BLOCK_WRITE_MODE2)) != 0) {
    for (uint32_t i = first_new; i < block->item_count; ++i) {
      watch_one(block->item_tags[i], item_user_word(station, i), request_item_write);
    }
  }
  // 2.
  block->addr_span = item_address_span(block->addr_min, placement.top);
  block->loaded_addr_span = block->addr_span;
  // 3. The value offsets of one read of all item tags, as the kernel packs them.
  const auto count = static_cast<uint16_t>(block->item_count);
  auto* kinds = static_cast<int16_t*>(mem_obtain(std::size_t{count} * sizeof(int16_t)));
  if (kinds == nullptr) fatal("NOMEMORY");
  const int typed = MV_TAG_TYPE(block->item_tags, count, kinds, block->value_offsets);
  mem_release(kinds);
  if (typed == -1) fatal_name("CTTAGVAL", station->name);
  // 4. Changes from before loading are not the peer's business.
  if (MV_CLEAR_CHG(g_task.task_id, block->item_tags, count) != 0) {
    post_status("MV_CLEAR_CHG", STATUS_FAILED, "CTLOAD", station->name,
                MV_GET_ERRNO(g_task.task_id) + 400);
  }
}

void build_plans() {
  const StationTable& table = g_records.stations;
  for (uint32_t i = 0; i < table.count; ++i) {
    Station* station = table.rows[i].station;
    StationBlock* block = station->block;
    if (block == nullptr) continue;
    plan_free(block->plan);
    // Null when memory is short: the block then converts item by item, with the same result.
    block->plan = plan_build(*block, learnt_header_flags(*station));
  }
}

}  // namespace

void load_station_table(CtFile* file) {
  // 1.
  unsigned char header_bytes[STATION_TABLE_HEADER_SIZE];
  read_table_header(file, header_bytes);
  const StationTableHeader header = decode_station_table_header(header_bytes);

  // 2.
  const uint16_t records = file->entry.record_count;
  for (uint16_t r = 0; r < records; ++r) {
    // 2.1
    unsigned char bytes[STATION_RECORD_SIZE];
    read_table_record(file, bytes, r);
    const StationRecord record = decode_station_record(bytes);
    // The kinds of the station's tags, taken once with one call: the exchange tests them on
    // every transfer (a tag's kind does not change while the task runs).
    const TagRef configured[] = {record.mailbox,     header.dest_mailbox, record.read_trigger,
                                 record.write_trigger, record.read_hold,   record.write_hold,
                                 record.rcv_hold,    record.read_sync,    record.write_sync,
                                 record.rcv_sync,    record.status_tag,   record.read_ready,
                                 record.write_ready, record.rcv_ready};
    take_tag_kinds(configured, static_cast<uint16_t>(std::size(configured)));

    // 2.2
    StationBlock* block = obtain_station_block();
    if (block == nullptr) fatal("NOMEMORY");
    block->max_queued = header.max_queued;

    // 2.3
    Station image{};
    std::memcpy(image.name, record.name, sizeof image.name);
    image.envelope.mailbox = record.mailbox;
    image.dest_mailbox = header.dest_mailbox;
    image.default_buf = g_records.message_buffer;
    image.default_capacity = MESSAGE_BUFFER_SIZE;
    image.block = block;
    image.on_message = handle_station_message;

    // 2.4
    if (record.write_mode == 1) block->flags |= BLOCK_WRITE_MODE1;
    if (record.write_mode >= 2) block->flags |= BLOCK_WRITE_MODE2;
    if (record.rcv_enabled != 0) block->flags |= BLOCK_RECEIVE;

    // 2.5 From here on the table owns the block.
    Station* station = register_station(image);
    if (station == nullptr) {
      mem_release(block);
      fatal_name("IMX_DS_REGISTER", record.name);
    }

    // 2.6
    const int queried = send_query(station);
    if (queried != 0) fatal_name_number("IMX_DS_QUERY", station->name, queried);

    // 2.7 A read trigger of another kind makes the station read continuously.
    const uint32_t user = station_user_word(station);
    if (record.read_enabled != 0) {
      block->flags |= BLOCK_READ_ENABLED;
      if (tag_kind(record.read_trigger) == TAG_DIGITAL) {
        watch_one(record.read_trigger, user, request_block_read);
      } else {
        block->read_continuous = 1;
      }
    }

    // 2.8
    if (record.write_enabled != 0) {
      if (tag_kind(record.write_trigger) == TAG_DIGITAL) {
        block->flags |= BLOCK_WRITE_TRIGGER;
        watch_one(record.write_trigger, user, request_block_write);
      } else {
        // Loading goes on: an error while running (2), never the 0 of a task that stopped.
        post_status("NO_BWTRIGGER", STATUS_FAILED, station->name);
      }
    }

    // 2.9
    block->addressing = record.addressing;

    // 2.10
    watch_controls(record, station);

    // 2.11
    block->status_tag = record.status_tag;
    block->read_ready = record.read_ready;
    block->write_ready = record.write_ready;
    block->rcv_ready = record.rcv_ready;
    block->read_sync = record.read_sync;
    block->write_sync = record.write_sync;
    block->rcv_sync = record.rcv_sync;
  }
}

void load_item_table(CtFile* file) {
  // 1.
  unsigned char header_bytes[ITEM_TABLE_HEADER_SIZE];
  read_table_header(file, header_bytes);
  const ItemTableHeader header = decode_item_table_header(header_bytes);

  // 2. Entry 0 (the task's own mailbox) has no block: such a table belongs to no station.
  Station* station = find_station_by_mailbox(header.station_mailbox);
  if (station == nullptr || station->block == nullptr) return;
  StationBlock* block = station->block;

  // 3.
  const uint16_t records = file->entry.record_count;
  if (records == 0) return;

  // 4-5. Items follow those of an earlier table of the station.
  const TimeRecordLengths lengths = time_record_lengths();
  ItemPlacement placement = placement_after(*block);
  const uint32_t first_new = placement.position;
  reserve_items(station, first_new, 0, records);
  for (uint16_t r = 0; r < records; ++r) {
    // 5.1
    unsigned char bytes[ITEM_RECORD_SIZE];
    read_table_record(file, bytes, r);
    const ItemRecord record = decode_item_record(bytes);

    // 5.2
    int16_t kind = -1;
    if (MV_TAG_TYPE(&record.tag, 1, &kind, nullptr) == -1) fatal_name("CTTAGVAL", record.tag_name);

    // 5.3-5.4
    uint32_t elements = 0;
    if (item_element_count(record, &elements) != EXPAND_OK) fatal_name("ARRAY", record.tag_name);
    reserve_items(station, placement.position, elements, records - r - 1u);

    // 5.5-5.7
    const uint32_t first = placement.position;
    switch (expand_item_record(block, station, record, kind, elements, lengths, &placement)) {
      case EXPAND_OK:
        break;
      case EXPAND_CONVERSION:
        fatal_name_number("CTCONV", station->name, static_cast<int>(first));
      default:
        fatal("NOMEMORY");
    }
  }

  // The arrays may hold room reserved for records that mapped nothing.
  block->item_count = placement.position;
  if (placement.position == first_new) return;  // no element: the block stays as it was

  // Slots whose offsets do not fit 16 bits: the kernel could not describe the list. Said with
  // the numbers, since the kernel knows every tag.
  const int last_slot = value_slot_size(block->items[placement.position - 1].kind);
  if (!value_slots_fit(placement, last_slot)) {
    post_status("CTVALUES", STATUS_STOPPED, station->name, static_cast<int>(placement.position),
                static_cast<int>(placement.value_offset), static_cast<int>(VALUE_SLOTS_LIMIT));
    stop_loading();
  }

  // 6-9.
  finish_item_table(station, first_new, placement);
}

void load_configuration() {
  // 1.
  CtFile* file = &g_loading.file;
  g_loading.table = 0;
  if (ct_open(file, CONFIGURATION_DIRECTORY, CONFIGURATION_FILE) != CT_OK) fatal("NOCT");
  // Every station's name is looked up in the object table: kept open until loading ends.
  object_table_hold();

  // 2.
  if (file->table_count < 3) fatal("NOTRIGGERS");

  // 3.
  if (ct_read_index(file, 0) != CT_OK) fatal("CTINDEX");
  unsigned char task_bytes[TASK_TABLE_HEADER_SIZE];
  read_table_header(file, task_bytes);
  const TaskTableHeader task = decode_task_table_header(task_bytes);

  // 4.
  if (obtain_message_buffer() == RECORDS_NOMEMORY) fatal("NOMEMORY");

  // 5.
  const auto own_node = static_cast<uint8_t>(g_task.ls_number & 0xFF);
  const int linked = open_link(g_task.task_id, task.own_mailbox, own_node, task.accept_flags);
  if (linked != 0) {
    post_status("IMX_INIT", STATUS_STOPPED, linked);
    stop_loading();
  }

  // 6. A station table comes before the item tables of its stations.
  for (uint16_t t = 1; t < file->table_count; ++t) {
    g_loading.table = t;
    if (ct_read_index(file, t) != CT_OK) fatal("CTINDEX");
    if (file->entry.type == STATION_TABLE_TYPE) {
      load_station_table(file);
    } else {
      load_item_table(file);
    }
  }

  // 7. Last, so that the first mailbox pass finds every station.
  watch_one(task.own_mailbox, 0, on_mailbox_change);

  // 8.
  ct_close(file);
  object_table_release();
  settle_watch_table();  // the registrations above, merged in one pass

  // Each block's conversion plan for its element format as loaded.
  build_plans();
}

void release_loaded_configuration() {
  const StationTable& table = g_records.stations;
  for (uint32_t i = 0; i < table.count; ++i) {
    StationBlock* block = table.rows[i].station->block;
    if (block == nullptr) continue;
    plan_free(block->plan);
    block->plan = nullptr;
  }
  if (g_loading.file.state != nullptr) ct_close(&g_loading.file);
  object_table_release();
  g_loading = LoadingState{};
}

}  // namespace sb
