#include "exchange/handshake.h"

#include <cstring>

#include "config/station_table.h"
#include "dispatch/change_cycle.h"
#include "exchange/liveness.h"
#include "exchange/mailbox.h"
#include "exchange/message_layout.h"
#include "exchange/requests.h"
#include "runtime/status.h"
#include "runtime/tag_kind.h"
#include "runtime/task_context.h"

namespace sb {

namespace {

// The changed tag's value as the callbacks see it: the first 16-bit word of the record.
uint16_t first_word(const TaskValue& value) {
  uint16_t word = 0;
  std::memcpy(&word, value.bytes, sizeof word);
  return word;
}

StationBlock* block_of_user(uint32_t user) {
  Station* station = station_of_user_word(user);
  return station == nullptr ? nullptr : station->block;
}

// A 16-bit value in a slot wide enough for any kind, so a tag of an unexpected kind is never
// read past the value.
int write_word(TagRef tag, uint16_t word, bool forced) {
  note_own_write(tag);
  unsigned char slot[8] = {};
  std::memcpy(slot, &word, sizeof word);
  return forced ? MV_F_WRITE(g_task.task_id, &tag, 1, slot)
                : MV_WRITE(g_task.task_id, &tag, 1, slot);
}

int kernel_code() {
  return MV_GET_ERRNO(g_task.task_id) + STATUS_KERNEL_BASE;
}

TagRef sync_tag_of(const StationBlock& block, TransferKind kind) {
  return kind == TRANSFER_READ    ? block.read_sync
         : kind == TRANSFER_WRITE ? block.write_sync
                                  : block.rcv_sync;
}

TagRef ready_tag_of(const StationBlock& block, TransferKind kind) {
  return kind == TRANSFER_READ    ? block.read_ready
         : kind == TRANSFER_WRITE ? block.write_ready
                                  : block.rcv_ready;
}

const char* ready_name_of(TransferKind kind) {
  return kind == TRANSFER_READ    ? "read ready"
         : kind == TRANSFER_WRITE ? "write ready"
                                  : "rcv ready";
}

// A sync tag released to 0 lets the replies of its kind that wait in the mailbox be looked at
// again: the next pass starts at the head of the mailbox, for every station, and runs in the
// next change cycle (the own mailbox is marked changed), not only when another message comes.
int follow_sync(uint32_t user, TaskValue value, uint32_t StationBlock::*busy) {
  Station* station = station_of_user_word(user);
  if (station == nullptr || station->block == nullptr) return 0;
  if (first_word(value) != 0) {
    station->block->*busy = 1;
    return 0;
  }
  station->block->*busy = 0;
  if (const int code = release_held_messages(); code != 0) {
    post_station_status(station, "MV_SET_CHG", STATUS_FAILED, station->name, code + STATUS_KERNEL_BASE);
  }
  return 0;
}

int follow_hold(uint32_t user, TaskValue value, uint32_t StationBlock::*hold) {
  StationBlock* block = block_of_user(user);
  if (block == nullptr) return 0;
  block->*hold = first_word(value) != 0 ? 1 : 0;
  return 0;
}

}  // namespace

int on_read_hold(uint32_t user, TaskValue value) {
  Station* station = station_of_user_word(user);
  if (station == nullptr || station->block == nullptr) return 0;
  StationBlock& block = *station->block;
  const uint32_t was = block.read_hold_state;
  block.read_hold_state = first_word(value) != 0 ? 1 : 0;
  // A continuous station stopped reading while held; releasing the hold starts it again.
  if (was != 0 && block.read_hold_state == 0 && block.read_continuous != 0) {
    start_block_read(station);
  }
  return 0;
}

int on_write_hold(uint32_t user, TaskValue value) {
  return follow_hold(user, value, &StationBlock::write_hold_state);
}

int on_rcv_hold(uint32_t user, TaskValue value) {
  return follow_hold(user, value, &StationBlock::rcv_hold_state);
}

int on_read_sync(uint32_t user, TaskValue value) {
  return follow_sync(user, value, &StationBlock::read_busy);
}

int on_write_sync(uint32_t user, TaskValue value) {
  return follow_sync(user, value, &StationBlock::write_busy);
}

int on_rcv_sync(uint32_t user, TaskValue value) {
  return follow_sync(user, value, &StationBlock::rcv_busy);
}

namespace {

// The sync tag's value as the kernel stores the word written (a digital tag holds 0 or 1), in a
// record as a read of the tag gives it.
TaskValue sync_value(int kind, uint16_t word) {
  TaskValue value{};
  const uint16_t stored = kind == TAG_DIGITAL ? uint16_t{word != 0} : word;
  std::memcpy(value.bytes, &stored, sizeof stored);
  return value;
}

// Step 2 after the sync tag's write (done or failed): its chain runs now. After a write that
// succeeded the value is the one written; after a failed one it is read back.
void dispatch_sync(TagRef sync, int kind, uint16_t word, bool written) {
  if (written) {
    dispatch_tag_value(sync, sync_value(kind, word));
  } else {
    dispatch_tag(sync);
  }
}

bool sync_configured(int kind) {
  return kind == TAG_DIGITAL || kind == TAG_ANALOG;
}

}  // namespace

void set_sync_tag(Station* station, TransferKind kind) {
  if (station == nullptr || station->block == nullptr) return;
  const TagRef sync = sync_tag_of(*station->block, kind);
  const int sync_kind = tag_kind(sync);
  if (!sync_configured(sync_kind)) return;
  const auto word = static_cast<uint16_t>(kind + 1);
  const bool written = write_word(sync, word, false) == 0;
  if (!written) {
    post_station_status(station, "MV_WRITE", STATUS_FAILED, "'sync'", station->name, kernel_code());
  }
  // The station's own sync callback must set its busy state before the mailbox pass looks at
  // the next message, so the tag is dispatched now rather than in the next change cycle.
  dispatch_sync(sync, sync_kind, word, written);
}

void report_completion(Station* station, TransferKind kind, int status_value) {
  if (station == nullptr || station->block == nullptr) return;
  const StationBlock& block = *station->block;
  const bool status = tag_kind(block.status_tag) == TAG_ANALOG;
  const TagRef sync = sync_tag_of(block, kind);
  const int sync_kind = tag_kind(sync);
  if (status && sync_configured(sync_kind)) {
    // 1, 2. Status and sync in one write, status first in the list: a task that follows the
    //    sync tag finds the outcome in place.
    const TagRef both[2] = {block.status_tag, sync};
    const auto word = static_cast<uint16_t>(kind + 1);
    unsigned char slots[16] = {};
    const auto value = static_cast<uint16_t>(status_value);
    std::memcpy(slots, &value, sizeof value);
    std::memcpy(slots + 2, &word, sizeof word);  // both slots are 2 bytes: analog, digital/analog
    note_own_write(block.status_tag);
    note_own_write(sync);
    if (MV_WRITE(g_task.task_id, both, 2, slots) == 0) {
      dispatch_sync(sync, sync_kind, word, true);
    } else {
      // Nothing of the list was written: the status write failed; the sync is written alone.
      post_station_status(station, "MV_WRITE", STATUS_FAILED, "'status'", station->name,
                          kernel_code());
      set_sync_tag(station, kind);
    }
  } else {
    // 1. Status first: a task that follows the sync or ready tag finds the outcome in place.
    if (status && write_word(block.status_tag, static_cast<uint16_t>(status_value), false) != 0) {
      post_station_status(station, "MV_WRITE", STATUS_FAILED, "'status'", station->name,
                          kernel_code());
    }
    // 2. Sync, dispatched at once.
    set_sync_tag(station, kind);
  }
  // 3. Ready, forced so that every completion shows even when the tag is 1 already.
  const TagRef ready = ready_tag_of(block, kind);
  if (tag_kind(ready) == TAG_DIGITAL && write_word(ready, 1, true) != 0) {
    post_station_status(station, "MV_F_WRITE", STATUS_FAILED, ready_name_of(kind), station->name, kernel_code());
  }
}

}  // namespace sb
