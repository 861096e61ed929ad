#include "exchange/incoming.h"

#include <algorithm>

#include "config/station_table.h"
#include "dispatch/change_cycle.h"
#include "exchange/handshake.h"
#include "exchange/link.h"
#include "exchange/liveness.h"
#include "exchange/mailbox.h"
#include "exchange/message_layout.h"
#include "exchange/requests.h"
#include "exchange/store.h"
#include "platform/bytes/endian.h"
#include "runtime/debug_log.h"
#include "runtime/pause.h"
#include "runtime/status.h"
#include "runtime/status_pacing.h"
#include "runtime/task_context.h"

namespace sb {

namespace {

// A pass that finds only held messages waits this long before it gives the cycle back, so that
// a task whose sync tags stay set does not spin on its mailbox.
inline constexpr int HELD_ONLY_PAUSE_MS = 10;

// The error replies of a pass answer the message in the scratch record: removed, then answered
// with the number. The failure of the removal (the message is still there), or the refusal's
// number, or the error reply's failure when it could not be sent.
int refuse(Station* scratch, int error_number) {
  const int discarded = discard_message(scratch);
  if (discarded != 0) return discarded;
  const int sent = send_error_reply(scratch, error_number);
  return sent != 0 ? sent : error_number;
}

// 4. A message for a station: the station takes it into its own envelope and handles it. A
// message that no configured station handles (none found, or entry 0, which stands for the task
// itself and has no handler) is removed and answered with 62: left in place it would be held for
// good and the mailbox would fill. The handler's result: 0, or a kernel failure that left the
// message in place.
int deliver(Station* scratch, uint32_t position) {
  Station* station = find_station(scratch);
  if (station == nullptr || station->on_message == nullptr) {
    const int refused = refuse(scratch, EXCH_E_NO_STATION);
    return refused != 0 ? refused : EXCH_E_NO_STATION;
  }
  station->origin = 0;
  station->envelope = scratch->envelope;
  station->envelope.data = nullptr;
  station->envelope.capacity = 0;
  station->mbx_index = position;
  return station->on_message(station);
}

// The received header's words as the station's data block holds them; zero when no header
// arrived (take_message refuses such a message, so only a handler called without one sees it).
BlockHeader received_header(const Station* station) {
  const auto* block = static_cast<const unsigned char*>(station->envelope.data);
  if (block == nullptr || station->envelope.length < BLOCK_HEADER_SIZE) return BlockHeader{};
  return get_block_header(block);
}

// The peer's error number of an error reply. A reply cut before it carries none: it is taken as
// EXCH_E_SHORT, so that the status never reads 0 (success) for a failure.
int received_error_number(const Station* station) {
  const auto* block = static_cast<const unsigned char*>(station->envelope.data);
  if (block == nullptr || station->envelope.length < ERROR_NUMBER_OFFSET + 2) return EXCH_E_SHORT;
  return get_le16(block + ERROR_NUMBER_OFFSET);
}

// The geometry line of DBG_QUERY, DBG_READ and DBG_RECV, from the received header.
void log_geometry(const char* key, int level, const Station* station) {
  const BlockHeader header = received_header(station);
  debug_log(key, level, station->name, int(field_get(header.header_flags, HF_SIZE_CLASS)),
            int(field_get(header.header_flags, HF_SWAP)),
            int(field_get(header.header_flags, HF_LSB_FIRST)), int(header.start),
            int(header.count));
}

// The transfer kind of a message type that completes one; -1 for the others.
int transfer_of(unsigned msg_type) {
  switch (msg_type) {
    case READ_REPLY:
    case READ_ERROR:
      return TRANSFER_READ;
    case WRITE_REPLY:
    case WRITE_ERROR:
      return TRANSFER_WRITE;
    case RECEIVE:
    case RECEIVE_ERROR:
      return TRANSFER_RECEIVE;
    default:
      return -1;
  }
}

bool held(const StationBlock& block, unsigned msg_type) {
  switch (transfer_of(msg_type)) {
    case TRANSFER_READ:
      return block.read_busy != 0;
    case TRANSFER_WRITE:
      return block.write_busy != 0;
    case TRANSFER_RECEIVE:
      return block.rcv_busy != 0;
    default:
      return false;
  }
}

// Whether a code of take_message is one of the exchange's own numbers rather than a kernel code.
bool exchange_number(int code) {
  return code == EXCH_E_POSITION || code == EXCH_E_NO_BUFFER || code == EXCH_E_TOO_LONG ||
         code == EXCH_E_SHORT;
}

// A completing message that arrived too short or too long has left the mailbox and will not
// come again: its transfer is reported failed with the refusal's number, as an error reply of
// the peer would be, so that no read stays outstanding and a continuous station reads on.
void report_refused(Station* station, unsigned msg_type, int code) {
  StationBlock& block = *station->block;
  switch (transfer_of(msg_type)) {
    case TRANSFER_READ:
      if (!note_read_answered(station)) return;
      report_completion(station, TRANSFER_READ, code);
      continue_reading(station);
      return;
    case TRANSFER_WRITE:
      if (!note_write_answered(station)) return;
      report_completion(station, TRANSFER_WRITE, code);
      return;
    case TRANSFER_RECEIVE:
      if (block.rcv_hold_state == 0 && (block.flags & BLOCK_RECEIVE) != 0) {
        report_completion(station, TRANSFER_RECEIVE, code);
      }
      return;
    default:
      return;
  }
}

void on_query_reply(Station* station) {
  StationBlock& block = *station->block;
  log_geometry("DBG_QUERY", 1, station);
  adjust_block_geometry(station);
  // Requests that waited for the peer go out now, in this order.
  continue_reading(station);
  if ((block.flags & BLOCK_READ_DEFERRED) != 0) {
    block.flags = static_cast<uint8_t>(block.flags & ~BLOCK_READ_DEFERRED);
    start_block_read(station);
  }
  if ((block.flags & BLOCK_WRITE_DEFERRED) != 0) {
    block.flags = static_cast<uint8_t>(block.flags & ~BLOCK_WRITE_DEFERRED);
    start_block_write(station);
  }
}

void on_read_reply(Station* station) {
  StationBlock& block = *station->block;
  // A reply that no read asked for is dropped; each one answers one read in flight.
  if (!note_read_answered(station)) return;
  if ((block.flags & BLOCK_READ_ENABLED) == 0 || !peer_known(station)) return;
  log_geometry("DBG_READ", 2, station);
  // Stored at once: the element format is the header in the shared buffer, which the next
  // message (the continuous read's request included) overwrites.
  // A reply that could not be stored completes failed, never as a success over old values.
  const int stored = store_block(station);
  if (stored == 0) end_backoff(station);
  report_completion(station, TRANSFER_READ, stored);
  continue_reading(station);
}

void on_receive(Station* station) {
  const StationBlock& block = *station->block;
  if (block.rcv_hold_state != 0 || (block.flags & BLOCK_RECEIVE) == 0 || !peer_known(station)) {
    return;
  }
  log_geometry("DBG_RECV", 2, station);
  report_completion(station, TRANSFER_RECEIVE, store_block(station));
}

void on_error_reply(Station* station, TransferKind kind, const char* which) {
  const int error = received_error_number(station);
  // A READ_ERROR answers a read in flight as a reply does: a late reply after it is dropped,
  // never stored over the error with status 0.
  if (kind == TRANSFER_READ) note_read_answered(station);
  if (kind == TRANSFER_WRITE) note_write_answered(station);
  // A peer that answers every read with an error would otherwise be asked again at once, and
  // each answer posted: the status is paced, the continuous re-read backs off.
  post_station_status(station, "IMX_ERROR", 1, which, station->name, error);
  report_completion(station, kind, error);
  if (kind == TRANSFER_READ) {
    back_off_reading(station);
    continue_reading(station);
  }
}

int run_pass(uint32_t user, TaskValue value);

// Marks own_mailbox changed for the task, so that the next change cycle runs a pass for the
// messages this one left.
void pass_again() {
  TagRef own = g_records.link.own_mailbox;
  note_own_change();
  MV_SET_CHG(g_task.task_id, &own, 1);
}

// One message at position p (its envelope peeked into the scratch record): answered, refused,
// dropped or handed to its station. The result of the step that failed, else 0; whether the
// message is still in place is told by held_count.
int examine(Station* scratch, uint32_t p) {
  const unsigned msg_type = field_get(scratch->envelope.type_word, TW_MSG_TYPE);
  const uint16_t accept = g_records.link.accept_flags;
  switch (msg_type) {
    case QUERY:
      return (accept & ACCEPT_QUERY) != 0 ? answer_query(scratch)
                                          : refuse(scratch, EXCH_E_NOT_ACCEPTED);
    case QUERY_REPLY:
      return handle_query_reply(scratch);
    case READ_REQUEST:
    case WRITE_REQUEST: {
      const uint16_t bit = msg_type == READ_REQUEST ? ACCEPT_READ_REQUEST : ACCEPT_WRITE_REQUEST;
      if ((accept & bit) == 0) return refuse(scratch, EXCH_E_NOT_ACCEPTED);
      return deliver(scratch, p);
    }
    default:
      if (message_type_dropped_on_receipt(msg_type)) {
        const int rc = discard_message(scratch);
        return rc != 0 ? rc : EXCH_E_MSG_TYPE;
      }
      return deliver(scratch, p);
  }
}

}  // namespace

int on_mailbox_change(uint32_t user, TaskValue value) {
  // The continuous reads that this pass's replies call for go out as it ends.
  g_exchange.in_pass = true;
  const int result = run_pass(user, value);
  start_queued_reads();
  return result;
}

namespace {

int run_pass(uint32_t, TaskValue) {
  // 1. The envelopes of the messages present now, from the first one not yet examined, in one
  //    look: at most PASS_MESSAGE_LIMIT of them, and one more to tell whether any are left.
  //    (One call for the pass, where a count and a look at each message took one more call
  //    per message.) A look that fails leaves every message in place for the next pass.
  MailboxEnvelope envelopes[PASS_MESSAGE_LIMIT + 1];
  uint32_t n = 0;
  if (const int rc = query_messages(g_exchange.held_count, envelopes, PASS_MESSAGE_LIMIT + 1, &n);
      rc != 0) {
    pass_again();
    return rc;
  }
  // 2. Nothing but held messages.
  if (n == 0) {
    pause_ms(HELD_ONLY_PAUSE_MS);
    return 0;
  }
  // 3. Each of them in turn, by position: a message taken out leaves the next one at its
  //    place, one left in place puts it one further.
  const uint32_t todo = std::min<uint32_t>(n, PASS_MESSAGE_LIMIT);
  Station scratch{};
  uint32_t p = g_exchange.held_count;
  for (uint32_t k = 0; k < todo; ++k) {
    // 3.1
    const uint32_t before = g_exchange.held_count;
    ++g_exchange.held_count;
    scratch.mbx_index = p;
    scratch.envelope = envelopes[k];
    const unsigned msg_type = field_get(scratch.envelope.type_word, TW_MSG_TYPE);
    const int rc = examine(&scratch, p);
    const bool in_place = g_exchange.held_count == before + 1;
    if (rc != 0 && in_place) {
      // The kernel failed before the message left: it is examined again by the next pass (the
      // next cycle; a kernel that keeps failing is paced as a failed cycle).
      g_exchange.held_count = before;
      pass_again();
      return rc;
    }
    if (rc != 0) {
      // Removed without a station to take it (refused, a type never sent, no station, an
      // unknown name): counted and posted, and the pass goes on.
      ++g_exchange.refused;
      post_status_paced(&g_exchange.pass_pace, "IMX_REFUSED", STATUS_FAILED, int(msg_type), rc);
    }
    // 3.2 Taken out: the next message lies at p. Left in place: at p + 1. Anything else (a sync
    //     release set held_count back) moves the messages the look saw: the next pass, which
    //     the release asks for, looks again.
    if (g_exchange.held_count == before + 1) {
      p = g_exchange.held_count;
    } else if (g_exchange.held_count != before) {
      pass_again();
      return 0;
    }
  }
  // Messages beyond this pass's share wait for the next cycle.
  if (n > todo) pass_again();
  // 4.
  return 0;
}

}  // namespace

Station* find_station(Station* record) {
  const StationTable& table = g_records.stations;
  MailboxEnvelope& envelope = record->envelope;
  // 1. The own node names the station by its own mailbox.
  if (field_get(envelope.type_word, TW_NODE) == g_records.link.own_node) {
    return find_station_by_mailbox(envelope.mailbox);
  }
  // 2. Another node names it by the reference that its peer learnt from the query exchange.
  //    References are the peers' own: two nodes may use the same one, so the node must match
  //    too (which also keeps the rows of unknown peers, and entry 0, out of reach).
  const auto node = static_cast<uint8_t>(field_get(envelope.type_word, TW_NODE));
  for (uint32_t i = 0; i < table.count; ++i) {
    if (table.rows[i].peer_node == node && table.rows[i].peer_mailbox == envelope.mailbox) {
      envelope.mailbox = table.rows[i].mailbox;
      return table.rows[i].station;
    }
  }
  return nullptr;
}

int handle_station_message(Station* station) {
  if (station == nullptr || station->block == nullptr) return 0;
  const unsigned msg_type = field_get(station->envelope.type_word, TW_MSG_TYPE);
  // 1. Kinds whose sync tag is set wait in the mailbox, within the station's share.
  if (held(*station->block, msg_type)) {
    hold_message(station, station->mbx_index);
    return 0;
  }
  // 2. The kernel hands the envelope back as the peer sent it; the station keeps the name
  //    that find_station gave it (its own mailbox), which its next request carries.
  const TagRef named = station->envelope.mailbox;
  const int taken = take_message(station);
  station->envelope.mailbox = named;
  if (const int rc = taken; rc != 0) {
    post_station_status(station, "IMX_RECV", 2, station->name,
                        exchange_number(rc) ? rc : rc + STATUS_KERNEL_BASE);
    if (rc == EXCH_E_TOO_LONG || rc == EXCH_E_SHORT) report_refused(station, msg_type, rc);
    // A kernel that failed before the message left: the pass leaves it for the next pass
    // rather than below held_count, where only a sync release would look at it again.
    return exchange_number(rc) ? 0 : rc;
  }
  // 3.
  switch (msg_type) {
    case QUERY_REPLY:
      on_query_reply(station);
      break;
    case READ_REPLY:
      on_read_reply(station);
      break;
    case WRITE_REPLY:
      // A reply that answers no write in flight (a duplicate) completes nothing.
      if (!note_write_answered(station)) break;
      debug_log("DBG_WRITE", 2, station->name);
      report_completion(station, TRANSFER_WRITE, 0);
      break;
    case RECEIVE:
      on_receive(station);
      break;
    case READ_ERROR:
      on_error_reply(station, TRANSFER_READ, "READ");
      break;
    case WRITE_ERROR:
      on_error_reply(station, TRANSFER_WRITE, "WRITE");
      break;
    case RECEIVE_ERROR:
      on_error_reply(station, TRANSFER_RECEIVE, "RCV");
      break;
    default:
      post_station_status(station, "IMX_MSG", 2, station->name, int(msg_type));
      break;
  }
  return 0;
}

}  // namespace sb
