// Speed of the running exchange, against the floors that bound it. Every figure is the real
// time of one iteration, 5 repetitions; the program ends with a table of ratios (min and median
// side by side) of each measured figure against its floor, taken from this one run.
//
// Mailbox pass, per message: a full READ_REPLY of 4112 bytes (2056 words) for one continuous
// station on the own node, with 64 and with 2056 WORD items, written by the peer and taken by
// on_mailbox_change, stored, completed and the next read signalled. Its floor is the same
// kernel work called directly: the peer's write, count, peek and take of the message, the
// conversion plan on the block, the one write of the item tags, the forced ready tag and the
// next read's signal. Beside them store_block alone against its floor (plan and write), and the
// parts: the plan alone, the kernel's write of the item tags, the geometry step of a query reply.
//
// Read round trip: the host sets a read trigger; the task thread's change cycle sends the read
// request; a peer thread takes it and writes the reply; the task stores it and forces the read
// ready tag; the host waits for that and reads the item tags back. 64 and 2056 WORD items, the
// task watching the two tags the trip needs (trigger and mailbox) or 65535 (the same and 65533
// long tags that do not change). Its floor is four thread hand-overs (host -> task -> peer ->
// task -> host): with condition variables alone, and as plain tag changes through the stand-in.
//   round trip                 <= 2 x four hand-overs + 10 us
//   round trip, 65535 watched  <= 1.2 x the same with 2 watched
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/ratio_table.h"
#include "config/conversion_code.h"
#include "config/item_descriptor.h"
#include "config/station_table.h"
#include "convert/block_format.h"
#include "convert/conversion_plan.h"
#include "dispatch/change_cycle.h"
#include "dispatch/watch_table.h"
#include "exchange/incoming.h"
#include "exchange/mailbox.h"
#include "exchange/message_layout.h"
#include "exchange/requests.h"
#include "exchange/store.h"
#include "platform/bytes/endian.h"
#include "platform/mvkernel/mvkernel_host.h"
#include "platform/mvkernel/service_client.h"
#include "platform/mvservice/kernel_service.h"
#include "runtime/task_context.h"

#include <atomic>
#include <filesystem>
#include <unistd.h>
#ifdef SB_HAVE_MODBUS
#include <modbus.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace {

using namespace sb;

constexpr uint8_t OWN_NODE = 1;
constexpr uint8_t PEER_NODE = 7;
constexpr uint16_t BLOCK_WORDS = MESSAGE_PAYLOAD_MAX / 2;  // 2056
constexpr int REPETITIONS = 5;

struct Setup {
  Station* station = nullptr;
  TagRef own_mailbox{}, peer_mailbox{}, trigger{}, ready{}, write_trigger{}, write_ready{};
  int16_t peer = -1;
  std::vector<unsigned char> reply;  // a READ_REPLY's data block
};

void release_all() {
  for (uint32_t i = 0; i < g_records.stations.count; ++i) {
    StationBlock* block = g_records.stations.rows[i].station->block;
    if (block != nullptr) {
      plan_free(block->plan);
      block->plan = nullptr;
    }
  }
  reset_records();
  reset_exchange_state();
  reset_watch_table();
  reset_task_context();
  mvk_reset();
}

// The tags of one station of the benchmark: its mailbox, items and handshake tags.
struct StationTags {
  TagRef mailbox{}, items{}, trigger{}, ready{}, write_trigger{}, write_ready{};
};

// One station `name` of `items` WORD items from address 0 on a word peer (block of 2056 words)
// behind `peer_mailbox`, placed, planned and known, as loading and the query reply leave it.
Station* add_word_station(const std::string& name, uint32_t items, TagRef peer_mailbox,
                          uint8_t peer_node, StationTags* t) {
  mvk_define_tag(name.c_str(), MAILBOX_TABLE, 1, &t->mailbox);
  mvk_define_tag((name + "_ITEMS").c_str(), TAG_ANALOG, items, &t->items);
  mvk_define_tag((name + "_TRIGGER").c_str(), TAG_DIGITAL, 1, &t->trigger);
  mvk_define_tag((name + "_READY").c_str(), TAG_DIGITAL, 1, &t->ready);
  mvk_define_tag((name + "_WTRIGGER").c_str(), TAG_DIGITAL, 1, &t->write_trigger);
  mvk_define_tag((name + "_WREADY").c_str(), TAG_DIGITAL, 1, &t->write_ready);
  StationBlock* block = obtain_station_block();
  block->addressing = 1;
  block->flags = BLOCK_READ_ENABLED;
  block->max_queued = 100;
  for (TagRef* tag : {&block->status_tag, &block->rcv_ready, &block->read_sync,
                      &block->write_sync, &block->rcv_sync}) {
    *tag = TagRef{TAGREF_UNSET, 0};
  }
  block->read_ready = t->ready;
  block->write_ready = t->write_ready;
  Station image{};
  std::snprintf(image.name, sizeof image.name, "%s", name.c_str());
  image.envelope.mailbox = t->mailbox;
  image.dest_mailbox = peer_mailbox;
  image.default_buf = g_records.message_buffer;
  image.default_capacity = MESSAGE_BUFFER_SIZE;
  image.block = block;
  image.on_message = handle_station_message;
  Station* station = station_table_add(image, t->mailbox);
  station_block_grow_items(block, items);
  for (uint32_t i = 0; i < items; ++i) {
    BlockItem& item = block->items[i];
    item.station = station;
    item.kind = TAG_ANALOG;
    item.conversion = WORD;
    item.address = item.loaded_address = static_cast<uint16_t>(i);
    item.descriptor = item.loaded_descriptor = item_descriptor(WORD, 0);
    item.continued = i == 0 ? 0 : 1;
    block->item_tags[i] = TagRef{t->items.table, static_cast<uint16_t>(t->items.index + i)};
  }
  block->addr_min = 0;
  block->addr_span = block->loaded_addr_span = static_cast<uint16_t>(items);
  MV_TAG_TYPE(block->item_tags, static_cast<uint16_t>(items), nullptr, block->value_offsets);

  // The peer's QUERY_REPLY: words, LSB first, the whole block.
  station->size_class = 2;
  station->lsb_first = 1;
  station->count = BLOCK_WORDS;
  StationRow* row = station_row(station->index);
  row->peer_mailbox = peer_mailbox;
  row->peer_node = peer_node;
  const uint16_t flags = static_cast<uint16_t>(0x2000 | 0x0200 | FORMAT_CURRENT);
  put_block_header(g_records.message_buffer, {flags, BLOCK_WORDS, 0, NO_DESCRIPTOR});
  station->envelope.data = g_records.message_buffer;
  station->envelope.capacity = MESSAGE_BUFFER_SIZE;
  adjust_block_geometry(station);
  return station;
}

// The task registered with its mailbox and `stations` stations of `items` WORD items behind
// one peer (add_word_station): the first is Setup's station, with its tags.
Setup set_up(uint32_t items, uint8_t peer_node, uint32_t stations = 1,
             std::vector<Station*>* all = nullptr) {
  release_all();
  Setup s;
  TagRef status{}, message{};
  mvk_define_tag("TAGRELAY_STATUS", TAG_ANALOG, 1, &status);
  mvk_define_tag("TAGRELAY_MESSAGE", TAG_MESSAGE, 1, &message, 160);
  mvk_set_task_info(TASK_NAME, {status, message, "app", "bin", ""});
  std::snprintf(g_task.kernel.task_name, sizeof g_task.kernel.task_name, "%s", TASK_NAME);
  g_task.task_id = MV_REGISTER(TASK_NAME, TASK_TITLE, "", "", "");
  MV_GET_TASK_INFO(g_task.task_id, &g_task.kernel);
  s.peer = MV_REGISTER("PEER", "Peer", "", "", "");
  mvk_define_tag("TAGRELAY_MBX", MAILBOX_TABLE, 1, &s.own_mailbox);
  mvk_define_tag("PEER_MBX", MAILBOX_TABLE, 1, &s.peer_mailbox);
  mvk_set_mailbox_limit(s.own_mailbox, 100000);
  mvk_set_mailbox_limit(s.peer_mailbox, 100000);
  g_records.link = ImxLink{g_task.task_id, s.own_mailbox, OWN_NODE, 0};
  obtain_message_buffer();

  for (uint32_t k = 0; k < stations; ++k) {
    StationTags t;
    char name[16];
    std::snprintf(name, sizeof name, k == 0 ? "PLC1" : "PLC%u", k + 1);
    Station* station = add_word_station(name, items, s.peer_mailbox, peer_node, &t);
    if (all != nullptr) all->push_back(station);
    if (k == 0) {
      s.station = station;
      s.trigger = t.trigger;
      s.ready = t.ready;
      s.write_trigger = t.write_trigger;
      s.write_ready = t.write_ready;
    }
  }

  // A READ_REPLY of the whole block, written out byte by byte.
  const uint16_t flags = static_cast<uint16_t>(0x2000 | 0x0200 | FORMAT_CURRENT);
  s.reply.assign(BLOCK_HEADER_SIZE + MESSAGE_PAYLOAD_MAX, 0);
  put_le16(s.reply.data(), flags);
  put_le16(s.reply.data() + 2, BLOCK_WORDS);
  put_le16(s.reply.data() + 4, 0);
  put_le16(s.reply.data() + 6, NO_DESCRIPTOR);
  for (std::size_t i = BLOCK_HEADER_SIZE; i < s.reply.size(); ++i) {
    s.reply[i] = static_cast<unsigned char>(i * 7);
  }
  return s;
}

int peer_reply(const Setup& s, std::size_t bytes) {
  MailboxEnvelope envelope{};
  envelope.data = const_cast<unsigned char*>(s.reply.data());
  envelope.capacity = static_cast<uint16_t>(bytes);
  envelope.length = static_cast<uint16_t>(bytes);
  envelope.type_word = static_cast<uint16_t>(READ_REPLY | OWN_NODE << 8);
  envelope.mailbox = station_row(s.station->index)->mailbox;
  envelope.sender = s.peer;
  return MV_WRITE_MBX(s.peer, s.peer, s.own_mailbox, &envelope);
}

// ---- The mailbox pass and its parts -------------------------------------------------------

// A continuous station with its peer on the own node: each reply starts the next read with a
// signal, so every message finds a read outstanding. One message per iteration.
void BM_MailboxPass(benchmark::State& state) {
  Setup s = set_up(static_cast<uint32_t>(state.range(0)), OWN_NODE);
  s.station->block->read_continuous = 1;
  s.station->block->flags |= BLOCK_READ_OUTSTANDING;
  s.station->block->reads_in_flight = 1;
  for (auto _ : state) {
    peer_reply(s, s.reply.size());
    on_mailbox_change(0, TaskValue{});
  }
  uint32_t left = 0;
  MV_COUNT_MBX(g_task.task_id, s.own_mailbox, &left);
  if (left != 0) state.SkipWithError("messages left in the mailbox");
  if ((s.station->block->flags & BLOCK_READ_OUTSTANDING) == 0) state.SkipWithError("no read");
  release_all();
}

// The pass's floor: the kernel calls that one message needs, made directly (the peer's write,
// the look at the mailbox, the take into the shared buffer, the write of the item tags, the
// forced ready tag, the next read's signal), and the conversion plan on the block.
void BM_PassFloor(benchmark::State& state) {
  Setup s = set_up(static_cast<uint32_t>(state.range(0)), OWN_NODE);
  const int16_t task = g_task.task_id;
  const StationBlock& block = *s.station->block;
  const auto items = static_cast<uint16_t>(block.item_count);
  const TagRef signal = station_row(s.station->index)->mailbox;
  unsigned char one[8] = {1, 0};
  MailboxEnvelope envelope{};
  for (auto _ : state) {
    peer_reply(s, s.reply.size());
    uint32_t number = 0;
    MV_QUERY_MBX(task, s.own_mailbox, &envelope, 0, 1, &number);
    envelope.data = g_records.message_buffer;
    envelope.capacity = MESSAGE_BUFFER_SIZE;
    MV_READ_MBX(task, task, s.own_mailbox, &envelope, 0);
    plan_block_to_tags(block.plan, block, g_records.message_buffer + BLOCK_HEADER_SIZE,
                       envelope.length - BLOCK_HEADER_SIZE, 0, BLOCK_WORDS, block.values);
    MV_WRITE(task, block.item_tags, items, block.values);
    MV_F_WRITE(task, &s.ready, 1, one);
    MV_F_WRITE(task, &signal, 1, one);
  }
  release_all();
}

// The conversion plan alone on the block in the buffer.
void BM_PlanAlone(benchmark::State& state) {
  Setup s = set_up(static_cast<uint32_t>(state.range(0)), OWN_NODE);
  std::memcpy(g_records.message_buffer, s.reply.data(), s.reply.size());
  const StationBlock& block = *s.station->block;
  for (auto _ : state) {
    const int how = plan_block_to_tags(block.plan, block, g_records.message_buffer + 8,
                                       MESSAGE_PAYLOAD_MAX, 0, BLOCK_WORDS, block.values);
    benchmark::DoNotOptimize(how);
    benchmark::ClobberMemory();
  }
  release_all();
}

// store_block alone: plan, the list of covered tags, one kernel write.
void BM_StoreBlock(benchmark::State& state) {
  Setup s = set_up(static_cast<uint32_t>(state.range(0)), OWN_NODE);
  std::memcpy(g_records.message_buffer, s.reply.data(), s.reply.size());
  s.station->envelope.data = g_records.message_buffer;
  s.station->envelope.capacity = MESSAGE_BUFFER_SIZE;
  s.station->envelope.length = static_cast<uint16_t>(s.reply.size());
  for (auto _ : state) store_block(s.station);
  release_all();
}

// The store's floor: the plan on the block and the one kernel write of the item tags.
void BM_StoreFloor(benchmark::State& state) {
  Setup s = set_up(static_cast<uint32_t>(state.range(0)), OWN_NODE);
  std::memcpy(g_records.message_buffer, s.reply.data(), s.reply.size());
  const StationBlock& block = *s.station->block;
  for (auto _ : state) {
    plan_block_to_tags(block.plan, block, g_records.message_buffer + 8, MESSAGE_PAYLOAD_MAX, 0,
                       BLOCK_WORDS, block.values);
    MV_WRITE(g_task.task_id, block.item_tags, static_cast<uint16_t>(block.item_count),
             block.values);
  }
  release_all();
}

// The kernel stand-in's own cost of the one write of all item tags that a store ends with:
// the same values again (as the pass above stores the same block each time), or new ones.
void BM_KernelWriteOfItems(benchmark::State& state) {
  Setup s = set_up(static_cast<uint32_t>(state.range(0)), OWN_NODE);
  const StationBlock& block = *s.station->block;
  const bool changing = state.range(1) != 0;
  uint16_t word = 0;
  for (auto _ : state) {
    if (changing) ++word;
    for (uint32_t i = 0; i < block.item_count; ++i) {
      std::memcpy(block.values + block.value_offsets[i], &word, sizeof word);
    }
    MV_WRITE(g_task.task_id, block.item_tags, static_cast<uint16_t>(block.item_count),
             block.values);
  }
  release_all();
}

// What a query reply costs: the items placed again and the plan rebuilt.
void BM_AdjustGeometry(benchmark::State& state) {
  Setup s = set_up(static_cast<uint32_t>(state.range(0)), OWN_NODE);
  for (auto _ : state) adjust_block_geometry(s.station);
  release_all();
}

// ---- Round trips between threads ----------------------------------------------------------

// Waits for a change of `tag` for `task`; false when the wait ended otherwise (a stop).
bool wait_for(int16_t task, TagRef tag) {
  int32_t position = 0;
  TaskValue value{};
  return MV_CHG_WAIT(task, &tag, 1, &position, &value) == 0;
}

void force(int16_t task, TagRef tag) {
  const uint16_t one = 1;
  unsigned char slot[8] = {};
  std::memcpy(slot, &one, sizeof one);
  MV_F_WRITE(task, &tag, 1, slot);
}

int unchanged_tag(uint32_t, TaskValue) {
  return 0;
}

double microseconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

// The task's two callbacks of a round trip, timed on the task's thread (read after it joined).
struct TripClock {
  double request_us = 0, pass_us = 0;
  long passes = 0;
};
TripClock g_trip;

int timed_request(uint32_t user, TaskValue value) {
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = request_block_read(user, value);
  g_trip.request_us += microseconds_since(t0);
  return rc;
}

int timed_pass(uint32_t user, TaskValue value) {
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = on_mailbox_change(user, value);
  g_trip.pass_us += microseconds_since(t0);
  g_trip.passes += 1;
  return rc;
}

// The task's thread of a served trip calls over a socket to a kernel service in this process;
// the host and peer threads bypass the link and call in-process, as the kernel's own threads.
struct ServedKernel {
  std::string folder;
  bool up = false;
  ServedKernel() {
    folder = (std::filesystem::temp_directory_path() /
              ("sb_exchange_bench_" + std::to_string(getpid())))
                 .string();
    std::filesystem::create_directories(folder);
    const std::filesystem::path socket = std::filesystem::path(folder) / "k.sock";
    std::string error;
    up = sb::service_start(socket.string(), &error) == 0 &&
         sb::service_link_open(socket.string(), &error) == 0;
    if (!up) std::fprintf(stderr, "exchange_bench: %s\n", error.c_str());
    sb::service_link_bypass(true);
  }
  ~ServedKernel() {
    sb::service_await_connections(1, 5000);  // the task thread's connection is gone
    sb::service_link_bypass(false);
    sb::service_link_close();
    sb::service_stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

enum class Transfer { READ, BLOCK_WRITE, ITEM_WRITE };

// The task's thread: registered over the link when served (a served client acts only for the
// tasks it registered itself), then change cycles until the stop.
void task_loop(bool served, const std::vector<Station*>& continuous) {
  if (served) {
    service_link_bypass(false);
    g_task.task_id = MV_REGISTER(TASK_NAME, TASK_TITLE, "", "", "");
  } else {
    mvk_bind_thread(TASK_NAME);  // its calls without a task id (MV_TAG_TYPE) count as the task's
  }
  for (Station* station : continuous) {
    request_block_read(station_user_word(station), TaskValue{{1}});
  }
  while (g_task.wait_outcome != 1) wait_changes();
}

// The peer: each request in its mailbox is answered at once, a read with the reply of
// `reply_bytes`, a write with a WRITE_REPLY; the reply names the station as the request did.
void peer_loop(const Setup& s, std::size_t reply_bytes, std::atomic<unsigned long>* answered) {
  service_link_bypass(true);
  MailboxEnvelope request{};
  unsigned char header[BLOCK_HEADER_SIZE + 8];
  while (wait_for(s.peer, s.peer_mailbox)) {
    uint32_t count = 0;
    MV_COUNT_MBX(s.peer, s.peer_mailbox, &count);
    for (; count > 0; --count) {
      request.data = header;
      request.capacity = sizeof header;
      if (MV_READ_MBX(s.peer, s.peer, s.peer_mailbox, &request, 0) != 0) break;
      MailboxEnvelope reply{};
      const bool write = field_get(request.type_word, TW_MSG_TYPE) == WRITE_REQUEST;
      reply.data = const_cast<unsigned char*>(s.reply.data());
      reply.length = reply.capacity =
          static_cast<uint16_t>(write ? BLOCK_HEADER_SIZE : reply_bytes);
      reply.type_word = static_cast<uint16_t>((write ? WRITE_REPLY : READ_REPLY) | OWN_NODE << 8);
      reply.mailbox = request.mailbox;
      reply.sender = s.peer;
      MV_WRITE_MBX(s.peer, s.peer, s.own_mailbox, &reply);
      if (answered != nullptr) answered->fetch_add(1, std::memory_order_relaxed);
    }
  }
}

// The kernel calls the task makes, from here on: the counted ones of its name and every
// MV_GET_ERRNO (the host and the peer make none).
unsigned long task_calls() {
  return mvk_calls_for(TASK_NAME) + mvk_errno_calls();
}

// One transfer, host -> task -> peer -> task -> host: a read (the read trigger set, the items
// read back once the read ready tag is forced), a block write (the write trigger set, done at
// the write ready tag) or an item write (one item tag written by the host, the task watching
// every item tag of a station with write mode 1; done at the write ready tag).
void run_trip(benchmark::State& state, Transfer transfer, bool served) {
  const auto items = static_cast<uint32_t>(state.range(0));
  const auto watched = static_cast<uint32_t>(state.range(1));
  std::unique_ptr<ServedKernel> kernel;
  Setup s = set_up(items, PEER_NODE);
  if (served) {
    kernel = std::make_unique<ServedKernel>();
    if (!kernel->up) {
      state.SkipWithError("no kernel service");
      return;
    }
  }
  StationBlock& block = *s.station->block;
  const uint32_t station_word = station_user_word(s.station);
  if (transfer == Transfer::READ) {
    watch_tags(&s.trigger, &station_word, 1, timed_request);
  } else if (transfer == Transfer::BLOCK_WRITE) {
    watch_tags(&s.write_trigger, &station_word, 1, request_block_write);
  } else {
    block.flags |= BLOCK_WRITE_MODE1;
    std::vector<uint32_t> words(items);
    for (uint32_t i = 0; i < items; ++i) words[i] = item_user_word(s.station, i);
    watch_tags(block.item_tags, words.data(), static_cast<uint16_t>(items), request_item_write);
  }
  watch_tags(&s.own_mailbox, nullptr, 1, timed_pass);
  g_trip = TripClock{};
  if (watched > 2) {
    // Tags of their own table (long), so that the item tags' table keeps its room.
    const uint32_t others = watched - 2;
    TagRef first{};
    mvk_define_tag("OTHERS", TAG_LONG, others, &first);
    std::vector<TagRef> tags(others);
    for (uint32_t i = 0; i < others; ++i) {
      tags[i] = TagRef{first.table, static_cast<uint16_t>(first.index + i)};
    }
    watch_tags(tags.data(), nullptr, static_cast<uint16_t>(others), unchanged_tag);
  }
  const uint32_t expected = transfer == Transfer::ITEM_WRITE ? items + 1 : watched;
  if (g_watch.count != expected) state.SkipWithError("watch table not as asked");
  const int16_t host = MV_REGISTER("HOST", "Host", "", "", "");
  const std::size_t reply_bytes = BLOCK_HEADER_SIZE + 2u * items;

  std::thread task(task_loop, served, std::vector<Station*>{});
  std::thread peer(peer_loop, std::cref(s), reply_bytes, nullptr);
  if (served) mvk_await_waiting(TASK_NAME, 5000);
  std::vector<unsigned char> values(items * 2);
  const TagRef done = transfer == Transfer::READ ? s.ready : s.write_ready;
  double reading = 0;
  int16_t item_value = 0;
  unsigned long calls = 0;
  for (auto _ : state) {
    const unsigned long before = task_calls();
    if (transfer == Transfer::READ) {
      force(host, s.trigger);
    } else if (transfer == Transfer::BLOCK_WRITE) {
      force(host, s.write_trigger);
    } else {
      ++item_value;
      MV_WRITE(host, &block.item_tags[0], 1, &item_value);
    }
    wait_for(host, done);
    // The task is blocked in its next wait before the calls are counted: the trip is whole.
    mvk_await_waiting(TASK_NAME, 5000);
    calls += task_calls() - before;
    if (transfer == Transfer::READ) {
      const auto t0 = std::chrono::steady_clock::now();
      MV_READ(host, block.item_tags, static_cast<uint16_t>(items), values.data());
      reading += microseconds_since(t0);
    }
  }
  mvk_request_stop(TASK_NAME);
  mvk_request_stop("PEER");
  task.join();
  peer.join();
  // Where the time goes, per round trip: the host's read of the item tags, the task's trigger
  // callback (the read request) and its mailbox pass (take, store, completion); the task's
  // kernel calls.
  const auto trips = static_cast<double>(state.iterations());
  state.counters["calls"] = static_cast<double>(calls) / trips;
  if (transfer == Transfer::READ) {
    state.counters["read_us"] = reading / trips;
    state.counters["request_us"] = g_trip.request_us / trips;
  }
  state.counters["pass_us"] = g_trip.pass_us / trips;
  if (g_trip.passes < state.iterations()) state.SkipWithError("a reply was not taken");
  kernel.reset();
  release_all();
}

void BM_TriggerToTags(benchmark::State& state) {
  run_trip(state, Transfer::READ, false);
}
void BM_ServedTriggerToTags(benchmark::State& state) {
  run_trip(state, Transfer::READ, true);
}
void BM_BlockWriteTrip(benchmark::State& state) {
  run_trip(state, Transfer::BLOCK_WRITE, false);
}
void BM_ServedBlockWriteTrip(benchmark::State& state) {
  run_trip(state, Transfer::BLOCK_WRITE, true);
}
void BM_ItemWriteTrip(benchmark::State& state) {
  run_trip(state, Transfer::ITEM_WRITE, false);
}
void BM_ServedItemWriteTrip(benchmark::State& state) {
  run_trip(state, Transfer::ITEM_WRITE, true);
}

#ifdef SB_HAVE_MODBUS
// A libmodbus poll over loopback TCP, the served trip's yardstick: a server thread answers
// read-holding-registers requests; the client reads 125 registers and converts 62 floats.
void BM_ModbusPoll(benchmark::State& state) {
  modbus_t* server = modbus_new_tcp("127.0.0.1", 0);
  modbus_mapping_t* map = modbus_mapping_new(0, 0, 125, 0);
  const int listener = server != nullptr && map != nullptr ? modbus_tcp_listen(server, 1) : -1;
  if (listener < 0) {
    state.SkipWithError("no libmodbus server");
    return;
  }
  for (int i = 0; i < 125; ++i) map->tab_registers[i] = static_cast<uint16_t>(i * 7);
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &size);
  const int port = ntohs(bound.sin_port);
  std::thread serve([&] {
    int s = listener;
    if (modbus_tcp_accept(server, &s) < 0) return;
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
      const int n = modbus_receive(server, query);
      if (n < 0) break;
      if (n > 0) modbus_reply(server, query, n, map);
    }
  });
  modbus_t* client = modbus_new_tcp("127.0.0.1", port);
  if (client == nullptr || modbus_connect(client) != 0) {
    state.SkipWithError("no libmodbus connection");
  } else {
    uint16_t registers[125];
    double values[62];
    for (auto _ : state) {
      if (modbus_read_registers(client, 0, 125, registers) != 125) {
        state.SkipWithError("read failed");
        break;
      }
      for (int i = 0; i < 62; ++i) values[i] = modbus_get_float_abcd(registers + 2 * i);
      benchmark::DoNotOptimize(values);
    }
  }
  if (client != nullptr) {
    modbus_close(client);
    modbus_free(client);
  }
  serve.join();
  modbus_close(server);
  close(listener);
  modbus_mapping_free(map);
  modbus_free(server);
}
#endif

// Continuous stations behind one peer, each keeping its one read in flight: the reads a second
// that the task completes, in-process and with the task's calls served over a socket. One
// iteration is one read more for every station.
void BM_ContinuousStations(benchmark::State& state) {
  const auto stations = static_cast<uint32_t>(state.range(0));
  const bool served = state.range(1) != 0;
  constexpr uint32_t ITEMS = 16;
  std::vector<Station*> all;
  Setup s = set_up(ITEMS, PEER_NODE, stations, &all);
  std::unique_ptr<ServedKernel> kernel;
  if (served) {
    kernel = std::make_unique<ServedKernel>();
    if (!kernel->up) {
      state.SkipWithError("no kernel service");
      return;
    }
  }
  for (Station* station : all) station->block->read_continuous = 1;
  watch_tags(&s.own_mailbox, nullptr, 1, on_mailbox_change);
  std::atomic<unsigned long> answered{0};
  std::thread task(task_loop, served, all);
  std::thread peer(peer_loop, std::cref(s), BLOCK_HEADER_SIZE + 2u * ITEMS, &answered);
  const unsigned long first = answered.load();
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const unsigned long target = answered.load() + stations;
    while (answered.load() < target) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  const double seconds = microseconds_since(t0) / 1e6;
  state.counters["reads_per_s"] = static_cast<double>(answered.load() - first) / seconds;
  mvk_request_stop(TASK_NAME);
  mvk_request_stop("PEER");
  task.join();
  peer.join();
  kernel.reset();
  release_all();
}

// Plain tags passed along threads and back to the host through the stand-in: hops 1 is the
// bare ping-pong of two tags between two threads (two hand-overs); hops 3 relays host -> A ->
// B -> A -> host, the read round trip's four hand-overs.
void BM_TagRelay(benchmark::State& state) {
  release_all();
  const int relays = static_cast<int>(state.range(0));
  TagRef tags[4];
  const char* names[] = {"T0", "T1", "T2", "T3"};
  for (int i = 0; i < 4; ++i) mvk_define_tag(names[i], TAG_DIGITAL, 1, &tags[i]);
  const int16_t host = MV_REGISTER("HOST", "Host", "", "", "");
  const int16_t a = MV_REGISTER("A", "A", "", "", "");
  const int16_t b = MV_REGISTER("B", "B", "", "", "");
  std::vector<std::thread> threads;
  if (relays == 1) {
    threads.emplace_back([&] {
      while (wait_for(a, tags[0])) force(a, tags[1]);
    });
  } else {
    // A serves hops 1 and 3 (tags 0 -> 1 and 2 -> 3), B hop 2 (1 -> 2).
    threads.emplace_back([&] {
      TagRef watched[2] = {tags[0], tags[2]};
      int32_t position = 0;
      TaskValue value{};
      while (MV_CHG_WAIT(a, watched, 2, &position, &value) == 0) {
        force(a, position == 0 ? tags[1] : tags[3]);
      }
    });
    threads.emplace_back([&] {
      while (wait_for(b, tags[1])) force(b, tags[2]);
    });
  }
  const TagRef back = relays == 1 ? tags[1] : tags[3];
  for (auto _ : state) {
    force(host, tags[0]);
    wait_for(host, back);
  }
  mvk_request_stop("A");
  mvk_request_stop("B");
  for (std::thread& t : threads) t.join();
  release_all();
}

// The hand-overs alone: the same relays between threads with a mutex and a condition variable
// per thread, no kernel. A hand-over sets the next stage and notifies its thread after
// unlocking, so that the woken thread does not block again on the mutex.
struct Relay {
  std::mutex mutex;
  std::condition_variable host_cv, a_cv, b_cv;
  int stage = 0;  // 1: A's turn, 2: B's (the ping-pong: the host's), 3: A's, 4: the host's
  bool stop = false;
};

void hand_over(Relay& r, int stage, std::condition_variable& next) {
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    r.stage = stage;
  }
  next.notify_one();
}

void BM_CvRelay(benchmark::State& state) {
  const bool four = state.range(0) == 3;
  const int last = four ? 4 : 2;
  Relay r;
  std::thread a([&] {
    for (;;) {
      int stage = 0;
      {
        std::unique_lock<std::mutex> lock(r.mutex);
        r.a_cv.wait(lock, [&] { return r.stop || r.stage == 1 || (four && r.stage == 3); });
        if (r.stop) return;
        stage = r.stage + 1;
      }
      hand_over(r, stage, stage == last ? r.host_cv : r.b_cv);
    }
  });
  std::thread b([&] {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(r.mutex);
        r.b_cv.wait(lock, [&] { return r.stop || (four && r.stage == 2); });
        if (r.stop) return;
      }
      hand_over(r, 3, r.a_cv);
    }
  });
  for (auto _ : state) {
    hand_over(r, 1, r.a_cv);
    std::unique_lock<std::mutex> lock(r.mutex);
    r.host_cv.wait(lock, [&] { return r.stage == last; });
  }
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    r.stop = true;
  }
  r.a_cv.notify_one();
  r.b_cv.notify_one();
  a.join();
  b.join();
}

// clang-format off
BENCHMARK(BM_MailboxPass)->Arg(64)->Arg(BLOCK_WORDS)->ArgName("items")
    ->Apply([](auto* b) { bench::repeated(b, REPETITIONS); });
BENCHMARK(BM_PassFloor)->Arg(64)->Arg(BLOCK_WORDS)->ArgName("items")
    ->Apply([](auto* b) { bench::repeated(b, REPETITIONS); });
BENCHMARK(BM_StoreBlock)->Arg(64)->Arg(BLOCK_WORDS)->ArgName("items")
    ->Apply([](auto* b) { bench::repeated(b, REPETITIONS); });
BENCHMARK(BM_StoreFloor)->Arg(64)->Arg(BLOCK_WORDS)->ArgName("items")
    ->Apply([](auto* b) { bench::repeated(b, REPETITIONS); });
BENCHMARK(BM_PlanAlone)->Arg(64)->Arg(BLOCK_WORDS)->ArgName("items")
    ->Apply([](auto* b) { bench::repeated(b, REPETITIONS); });
BENCHMARK(BM_KernelWriteOfItems)->ArgsProduct({{64, BLOCK_WORDS}, {0, 1}})
    ->ArgNames({"items", "changing"})->Apply([](auto* b) { bench::repeated(b, REPETITIONS); });
BENCHMARK(BM_AdjustGeometry)->Arg(64)->Arg(BLOCK_WORDS)->ArgName("items")
    ->Apply([](auto* b) { bench::repeated(b, REPETITIONS); });
BENCHMARK(BM_TriggerToTags)->ArgsProduct({{64, BLOCK_WORDS}, {2, 65535}})
    ->ArgNames({"items", "watched"})->Apply([](auto* b) { bench::repeated(b, REPETITIONS); });
BENCHMARK(BM_ServedTriggerToTags)->ArgsProduct({{64, BLOCK_WORDS}, {2}})
    ->ArgNames({"items", "watched"})->Apply([](auto* b) { bench::repeated(b, REPETITIONS); });
BENCHMARK(BM_BlockWriteTrip)->ArgsProduct({{64}, {2}})
    ->ArgNames({"items", "watched"})->Apply([](auto* b) { bench::repeated(b, REPETITIONS); });
BENCHMARK(BM_ServedBlockWriteTrip)->ArgsProduct({{64}, {2}})
    ->ArgNames({"items", "watched"})->Apply([](auto* b) { bench::repeated(b, REPETITIONS); });
BENCHMARK(BM_ItemWriteTrip)->ArgsProduct({{64}, {2}})
    ->ArgNames({"items", "watched"})->Apply([](auto* b) { bench::repeated(b, REPETITIONS); });
BENCHMARK(BM_ServedItemWriteTrip)->ArgsProduct({{64}, {2}})
    ->ArgNames({"items", "watched"})->Apply([](auto* b) { bench::repeated(b, REPETITIONS); });
#ifdef SB_HAVE_MODBUS
BENCHMARK(BM_ModbusPoll)->Apply([](auto* b) { bench::repeated(b, REPETITIONS); });
#endif
BENCHMARK(BM_ContinuousStations)->ArgsProduct({{500}, {0, 1}})->ArgNames({"stations", "served"})
    ->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_TagRelay)->Arg(1)->Arg(3)->ArgName("hops")
    ->Apply([](auto* b) { bench::repeated(b, REPETITIONS); });
BENCHMARK(BM_CvRelay)->Arg(1)->Arg(3)->ArgName("hops")
    ->Apply([](auto* b) { bench::repeated(b, REPETITIONS); });
// clang-format on

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The kernel always runs beside peer threads; glibc locks a mutex without atomic operations
  // until a process starts its second thread, which would flatter the single-threaded figures
  // that run first.
  std::thread([] {}).join();
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  bench::RatioReporter::print_heading();
  for (const char* items : {"64", "2056"}) {
    const std::string n = items;
    reporter.print_ratio(("BM_MailboxPass/items:" + n).c_str(), ("BM_PassFloor/items:" + n).c_str(),
                         "~ 1");
    reporter.print_ratio(("BM_StoreBlock/items:" + n).c_str(), ("BM_StoreFloor/items:" + n).c_str(),
                         "~ 1");
  }
  for (const char* items : {"64", "2056"}) {
    const std::string trip = std::string("BM_TriggerToTags/items:") + items + "/watched:";
    reporter.print_bound((trip + "2").c_str(), "BM_CvRelay/hops:3", 2, 10, "<= 1 (2x + 10 us)");
    reporter.print_bound((trip + "65535").c_str(), "BM_CvRelay/hops:3", 2, 10, "<= 1 (2x + 10 us)");
    reporter.print_bound((trip + "2").c_str(), "BM_TagRelay/hops:3", 2, 10, "(stand-in hops)");
    reporter.print_ratio((trip + "65535").c_str(), (trip + "2").c_str(), "<= 1.2");
    reporter.print_ratio((trip + "2").c_str(), "BM_CvRelay/hops:3", "(hand-overs)");
  }
#ifdef SB_HAVE_MODBUS
  reporter.print_ratio("BM_ServedTriggerToTags/items:64/watched:2", "BM_ModbusPoll", "<= 2");
  reporter.print_ratio("BM_TriggerToTags/items:64/watched:2", "BM_ModbusPoll", "(in-process)");
#endif
  reporter.print_ratio("BM_ServedTriggerToTags/items:64/watched:2",
                       "BM_TriggerToTags/items:64/watched:2", "(served / in-process)");
  reporter.print_ratio("BM_TagRelay/hops:3", "BM_CvRelay/hops:3", "(stand-in)");
  reporter.print_ratio("BM_TagRelay/hops:1", "BM_CvRelay/hops:1", "(stand-in)");
  benchmark::Shutdown();
  return 0;
}
