// Speed of the running exchange.
//
// Mailbox pass: READ_REPLY messages of a full 4112-byte block (2056 words) for one continuous
// station, with 64 and with 2056 WORD items, taken by on_mailbox_change, stored and completed;
// per message. Beside it the kernel stand-in's own floor for the same mailbox work (count,
// peek, take of one message into the 4120-byte buffer, no conversion), the conversion plan
// alone on the same block, and store_block alone (plan, kernel write, change lists).
// Target: pass <= 1.5 x (floor + plan).
//
// Geometry: adjust_block_geometry on 2056 items (placement from the loaded addresses and the
// plan rebuilt), the cost that a query reply pays instead of a check on every store.
//
// Trigger to tags: the host sets a read trigger; the task thread's change cycle sends the read
// request; a peer thread takes it and writes the reply; the task stores it and forces the read
// ready tag; the host waits for that and reads the item tags back. Per round trip, beside a bare
// ping-pong of two tags between two threads, and a relay of plain tags over the same four hops
// (host -> task -> peer -> task -> host). Target: <= 1.5 x the bare ping-pong.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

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
#include "task/task_context.h"

namespace {

using namespace sb;

constexpr uint8_t OWN_NODE = 1;
constexpr uint8_t PEER_NODE = 7;
constexpr uint16_t BLOCK_WORDS = MESSAGE_PAYLOAD_MAX / 2;  // 2056
constexpr int MESSAGES_PER_PASS = 32;

struct Setup {
  Station* station = nullptr;
  TagRef own_mailbox{}, peer_mailbox{}, trigger{}, ready{};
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

// The task registered with its mailbox and one station of `items` WORD items from address 0
// on a word peer (block of 2056 words), placed, planned and known, as loading and the query
// reply leave it.
Setup set_up(uint32_t items, uint8_t peer_node) {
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
  g_records.link = ImxLink{g_task.task_id, s.own_mailbox, OWN_NODE, 0};
  obtain_message_buffer();

  TagRef mailbox{}, tags{};
  mvk_define_tag("PLC1", MAILBOX_TABLE, 1, &mailbox);
  mvk_define_tag("PLC1_ITEMS", TAG_ANALOG, items, &tags);
  mvk_define_tag("PLC1_TRIGGER", TAG_DIGITAL, 1, &s.trigger);
  mvk_define_tag("PLC1_READY", TAG_DIGITAL, 1, &s.ready);
  StationBlock* block = obtain_station_block();
  block->addressing = 1;
  block->flags = BLOCK_READ_ENABLED;
  block->max_queued = 100;
  for (TagRef* t : {&block->status_tag, &block->write_ready, &block->rcv_ready, &block->read_sync,
                    &block->write_sync, &block->rcv_sync}) {
    *t = TagRef{TAGREF_UNSET, 0};
  }
  block->read_ready = s.ready;
  Station image{};
  std::snprintf(image.name, sizeof image.name, "PLC1");
  image.envelope.mailbox = mailbox;
  image.dest_mailbox = s.peer_mailbox;
  image.default_buf = g_records.message_buffer;
  image.default_capacity = MESSAGE_BUFFER_SIZE;
  image.block = block;
  image.on_message = handle_station_message;
  s.station = station_table_add(image, mailbox);
  station_block_grow_items(block, items);
  for (uint32_t i = 0; i < items; ++i) {
    BlockItem& item = block->items[i];
    item.station = s.station;
    item.kind = TAG_ANALOG;
    item.conversion = WORD;
    item.address = item.loaded_address = static_cast<uint16_t>(i);
    item.descriptor = item.loaded_descriptor = item_descriptor(WORD, 0);
    item.continued = i == 0 ? 0 : 1;
    block->item_tags[i] = TagRef{tags.table, static_cast<uint16_t>(tags.index + i)};
  }
  block->addr_min = 0;
  block->addr_span = block->loaded_addr_span = static_cast<uint16_t>(items);
  MV_TAG_TYPE(block->item_tags, static_cast<uint16_t>(items), nullptr, block->value_offsets);

  // The peer's QUERY_REPLY: words, LSB first, the whole block.
  Station* st = s.station;
  st->size_class = 2;
  st->lsb_first = 1;
  st->count = BLOCK_WORDS;
  StationRow* row = station_row(st->index);
  row->peer_mailbox = s.peer_mailbox;
  row->peer_node = peer_node;
  const uint16_t flags = static_cast<uint16_t>(0x2000 | 0x0200 | FORMAT_CURRENT);
  put_block_header(g_records.message_buffer, {flags, BLOCK_WORDS, 0, NO_DESCRIPTOR});
  st->envelope.data = g_records.message_buffer;
  st->envelope.capacity = MESSAGE_BUFFER_SIZE;
  adjust_block_geometry(st);

  // A READ_REPLY of the whole block, written out byte by byte.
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

void BM_MailboxPass(benchmark::State& state) {
  // A continuous station with its peer on the own node: each reply starts the next read with
  // a signal, so every message of the pass finds a read outstanding.
  Setup s = set_up(static_cast<uint32_t>(state.range(0)), OWN_NODE);
  s.station->block->read_continuous = 1;
  for (auto _ : state) {
    state.PauseTiming();
    for (int m = 0; m < MESSAGES_PER_PASS; ++m) peer_reply(s, s.reply.size());
    s.station->block->flags |= BLOCK_READ_OUTSTANDING;
    state.ResumeTiming();
    on_mailbox_change(0, TaskValue{});
  }
  uint32_t left = 0;
  MV_COUNT_MBX(g_task.task_id, s.own_mailbox, &left);
  if (left != 0) state.SkipWithError("messages left in the mailbox");
  state.SetItemsProcessed(state.iterations() * MESSAGES_PER_PASS);
  release_all();
}
BENCHMARK(BM_MailboxPass)->Arg(64)->Arg(BLOCK_WORDS)->ArgName("items");

// The stand-in's floor for one message: count, peek, take into the shared buffer.
void BM_MailboxFloor(benchmark::State& state) {
  Setup s = set_up(64, OWN_NODE);
  const int16_t task = g_task.task_id;
  MailboxEnvelope envelope{};
  for (auto _ : state) {
    state.PauseTiming();
    for (int m = 0; m < MESSAGES_PER_PASS; ++m) peer_reply(s, s.reply.size());
    state.ResumeTiming();
    for (int m = 0; m < MESSAGES_PER_PASS; ++m) {
      uint32_t count = 0, number = 0;
      MV_COUNT_MBX(task, s.own_mailbox, &count);
      MV_QUERY_MBX(task, s.own_mailbox, &envelope, 0, 1, &number);
      envelope.data = g_records.message_buffer;
      envelope.capacity = MESSAGE_BUFFER_SIZE;
      MV_READ_MBX(task, task, s.own_mailbox, &envelope, 0);
      benchmark::DoNotOptimize(envelope.length);
    }
  }
  state.SetItemsProcessed(state.iterations() * MESSAGES_PER_PASS);
  release_all();
}
BENCHMARK(BM_MailboxFloor);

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
  state.SetItemsProcessed(state.iterations());
  release_all();
}
BENCHMARK(BM_PlanAlone)->Arg(64)->Arg(BLOCK_WORDS)->ArgName("items");

// store_block alone: plan, the list of covered tags, one kernel write.
void BM_StoreBlock(benchmark::State& state) {
  Setup s = set_up(static_cast<uint32_t>(state.range(0)), OWN_NODE);
  std::memcpy(g_records.message_buffer, s.reply.data(), s.reply.size());
  s.station->envelope.data = g_records.message_buffer;
  s.station->envelope.capacity = MESSAGE_BUFFER_SIZE;
  s.station->envelope.length = static_cast<uint16_t>(s.reply.size());
  for (auto _ : state) store_block(s.station);
  state.SetItemsProcessed(state.iterations());
  release_all();
}
BENCHMARK(BM_StoreBlock)->Arg(64)->Arg(BLOCK_WORDS)->ArgName("items");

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
  state.SetItemsProcessed(state.iterations());
  release_all();
}
BENCHMARK(BM_KernelWriteOfItems)
    ->ArgsProduct({{64, BLOCK_WORDS}, {0, 1}})
    ->ArgNames({"items", "changing"});

// What a query reply costs: the items placed again and the plan rebuilt.
void BM_AdjustGeometry(benchmark::State& state) {
  Setup s = set_up(static_cast<uint32_t>(state.range(0)), OWN_NODE);
  for (auto _ : state) adjust_block_geometry(s.station);
  state.SetItemsProcessed(state.iterations());
  release_all();
}
BENCHMARK(BM_AdjustGeometry)->Arg(64)->Arg(BLOCK_WORDS)->ArgName("items");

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

void BM_TriggerToTags(benchmark::State& state) {
  const auto items = static_cast<uint32_t>(state.range(0));
  Setup s = set_up(items, PEER_NODE);
  const uint32_t station_word = station_user_word(s.station);
  watch_tags(&s.trigger, &station_word, 1, request_block_read);
  watch_tags(&s.own_mailbox, nullptr, 1, on_mailbox_change);
  const int16_t host = MV_REGISTER("HOST", "Host", "", "", "");
  const std::size_t reply_bytes = BLOCK_HEADER_SIZE + 2u * items;

  std::thread task([] {
    while (g_task.wait_outcome != 1) wait_changes();
  });
  std::thread peer([&s, reply_bytes] {
    MailboxEnvelope request{};
    while (wait_for(s.peer, s.peer_mailbox)) {
      uint32_t count = 0;
      MV_COUNT_MBX(s.peer, s.peer_mailbox, &count);
      for (; count > 0; --count) {
        request.data = nullptr;
        request.capacity = 0;
        if (MV_READ_MBX(s.peer, s.peer, s.peer_mailbox, &request, 0) != 0) break;
        peer_reply(s, reply_bytes);
      }
    }
  });
  std::vector<unsigned char> values(items * 2);
  const StationBlock& block = *s.station->block;
  for (auto _ : state) {
    force(host, s.trigger);
    wait_for(host, s.ready);
    MV_READ(host, block.item_tags, static_cast<uint16_t>(items), values.data());
  }
  mvk_request_stop(TASK_NAME);
  mvk_request_stop("PEER");
  task.join();
  peer.join();
  state.SetItemsProcessed(state.iterations());
  release_all();
}
BENCHMARK(BM_TriggerToTags)->Arg(64)->Arg(BLOCK_WORDS)->ArgName("items")->UseRealTime();

// Plain tags passed along `hops` threads and back to the host: hops 1 is the bare ping-pong of
// two tags between two threads; hops 3 relays host -> A -> B -> A -> host, the trigger's path.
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
  state.SetItemsProcessed(state.iterations());
  release_all();
}
BENCHMARK(BM_TagRelay)->Arg(1)->Arg(3)->ArgName("hops")->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
