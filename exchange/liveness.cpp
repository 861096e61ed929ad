#include "exchange/liveness.h"

#include <algorithm>

#include "config/station_table.h"
#include "exchange/handshake.h"
#include "exchange/incoming.h"
#include "exchange/message_layout.h"
#include "platform/memory/memory.h"
#include "exchange/mailbox.h"
#include "exchange/requests.h"
#include "runtime/clock.h"
#include "runtime/task_context.h"

namespace sb {

namespace {

// The earliest moment anything is due; a later one changes nothing, an earlier one comes first.
void due_at(int64_t when) {
  if (when != 0 && (g_exchange.next_due_ms == 0 || when < g_exchange.next_due_ms)) {
    g_exchange.next_due_ms = when;
  }
}

int64_t reply_deadline() {
  if (g_task.reply_timeout_ms == 0) return 0;
  const int64_t deadline = now_ms() + g_task.reply_timeout_ms;
  return deadline != 0 ? deadline : 1;
}

void sent(uint16_t* in_flight, int64_t* deadline) {
  if (*in_flight < UINT16_MAX) ++*in_flight;
  // The timeout runs from the oldest request not yet answered.
  if (*in_flight == 1 || *deadline == 0) {
    *deadline = reply_deadline();
    due_at(*deadline);
  }
}

bool answered(uint16_t* in_flight, int64_t* deadline) {
  if (*in_flight == 0) return false;
  // With more in flight the next one's reply is awaited from now.
  *deadline = --*in_flight > 0 ? reply_deadline() : 0;
  due_at(*deadline);
  return true;
}

void sync_read_flag(StationBlock& block) {
  if (block.reads_in_flight > 0) {
    block.flags |= BLOCK_READ_OUTSTANDING;
  } else {
    block.flags = static_cast<uint8_t>(block.flags & ~BLOCK_READ_OUTSTANDING);
  }
}

// A request of the kind given up for want of its reply.
void give_up(Station* station, TransferKind kind) {
  StationBlock& block = *station->block;
  const bool read = kind == TRANSFER_READ;
  if (read) {
    block.reads_in_flight = 0;
    block.read_deadline_ms = 0;
    sync_read_flag(block);
  } else {
    block.writes_in_flight = 0;
    block.write_deadline_ms = 0;
  }
  post_station_status(station, "IMX_TIMEOUT", STATUS_FAILED, read ? "READ" : "WRITE",
                      station->name, g_task.reply_timeout_ms);
  report_completion(station, kind, EXCH_E_NO_REPLY);
  if (read) continue_reading(station);
}

}  // namespace

void note_read_sent(Station* station) {
  StationBlock& block = *station->block;
  sent(&block.reads_in_flight, &block.read_deadline_ms);
  sync_read_flag(block);
}

bool note_read_answered(Station* station) {
  StationBlock& block = *station->block;
  const bool was = answered(&block.reads_in_flight, &block.read_deadline_ms);
  sync_read_flag(block);
  return was;
}

void note_write_sent(Station* station) {
  StationBlock& block = *station->block;
  sent(&block.writes_in_flight, &block.write_deadline_ms);
}

bool note_write_answered(Station* station) {
  StationBlock& block = *station->block;
  return answered(&block.writes_in_flight, &block.write_deadline_ms);
}

void back_off_reading(Station* station) {
  StationBlock& block = *station->block;
  if (block.read_continuous == 0) return;
  const uint32_t wait = block.read_backoff_ms == 0 ? READ_BACKOFF_FIRST_MS : block.read_backoff_ms;
  block.read_backoff_ms = std::min(wait * 2, READ_BACKOFF_MAX_MS);
  block.reread_at_ms = now_ms() + wait;
  if (block.reread_at_ms == 0) block.reread_at_ms = 1;
  due_at(block.reread_at_ms);
}

void end_backoff(Station* station) {
  StationBlock& block = *station->block;
  block.read_backoff_ms = 0;
  block.reread_at_ms = 0;
}

bool backing_off(const Station* station) {
  const StationBlock& block = *station->block;
  return block.reread_at_ms != 0 && now_ms() < block.reread_at_ms;
}

void serve_deadlines() {
  if (g_exchange.next_due_ms == 0) return;
  const int64_t now = now_ms();
  if (now < g_exchange.next_due_ms) return;
  g_exchange.next_due_ms = 0;
  StationTable& table = g_records.stations;
  for (uint32_t i = 1; i < table.count; ++i) {
    Station* station = table.rows[i].station;
    if (station == nullptr || station->block == nullptr) continue;
    StationBlock& block = *station->block;
    if (block.reads_in_flight > 0 && block.read_deadline_ms != 0 && block.read_deadline_ms <= now) {
      give_up(station, TRANSFER_READ);
    }
    if (block.writes_in_flight > 0 && block.write_deadline_ms != 0 &&
        block.write_deadline_ms <= now) {
      give_up(station, TRANSFER_WRITE);
    }
    if (block.reread_at_ms != 0 && block.reread_at_ms <= now) {
      block.reread_at_ms = 0;
      start_block_read(station);
    }
    if (block.reads_in_flight > 0) due_at(block.read_deadline_ms);
    if (block.writes_in_flight > 0) due_at(block.write_deadline_ms);
    due_at(block.reread_at_ms);
  }
}

uint32_t hold_limit() {
  const uint32_t stations = g_records.stations.count > 1 ? g_records.stations.count - 1 : 1;
  return std::clamp(HOLD_BUDGET / stations, HOLD_LIMIT_MIN, HOLD_LIMIT_MAX);
}

int hold_message(Station* station, uint32_t position) {
  StationBlock& block = *station->block;
  if (block.held_messages < hold_limit()) {
    ++block.held_messages;
    return 0;
  }
  // 1. The held messages' envelopes, to find this station's oldest.
  auto* envelopes = static_cast<MailboxEnvelope*>(mem_obtain(position * sizeof(MailboxEnvelope)));
  if (envelopes == nullptr) return EXCH_E_NOMEMORY;
  uint32_t number = 0;
  int result = 0;
  if (MV_QUERY_MBX(g_task.task_id, g_records.link.own_mailbox, envelopes, 0, position,
                   &number) != 0) {
    result = MV_GET_ERRNO(g_task.task_id);
    number = 0;
  }
  uint32_t oldest = number;
  unsigned oldest_type = 0;
  for (uint32_t q = 0; q < number; ++q) {
    Station probe{};
    probe.envelope = envelopes[q];
    if (find_station(&probe) == station) {
      oldest = q;
      oldest_type = field_get(envelopes[q].type_word, TW_MSG_TYPE);
      break;
    }
  }
  mem_release(envelopes);
  if (oldest == number) return result;  // none found: held beyond the share, nothing lost
  // 2. Removed: the messages behind it, this one included, move up one place.
  Station drop{};
  drop.mbx_index = oldest;
  if (const int rc = discard_message(&drop); rc != 0) return rc;
  ++g_exchange.held_dropped;
  if (oldest_type == READ_REPLY || oldest_type == READ_ERROR) note_read_answered(station);
  if (oldest_type == WRITE_REPLY || oldest_type == WRITE_ERROR) note_write_answered(station);
  post_station_status(station, "IMX_HELD_DROP", STATUS_FAILED, station->name, hold_limit());
  return 0;
}

void continue_reading(Station* station) {
  if (station == nullptr || station->block == nullptr || station->block->read_continuous == 0) {
    return;
  }
  ExchangeState& x = g_exchange;
  if (x.in_pass) {
    for (uint32_t i = 0; i < x.rereads_queued; ++i) {
      if (x.rereads[i] == station) return;
    }
    if (x.rereads_queued < PASS_REREAD_SLOTS) {
      x.rereads[x.rereads_queued++] = station;
      return;
    }
  }
  start_block_read(station);
}

void start_queued_reads() {
  ExchangeState& x = g_exchange;
  x.in_pass = false;
  const uint32_t n = x.rereads_queued;
  x.rereads_queued = 0;
  for (uint32_t i = 0; i < n; ++i) start_block_read(x.rereads[i]);
}

}  // namespace sb
