#include "exchange/liveness.h"

#include "exchange/mailbox.h"
#include "exchange/requests.h"

namespace sb {

void note_read_sent(Station* station) {
  StationBlock& block = *station->block;
  if (block.reads_in_flight < UINT16_MAX) ++block.reads_in_flight;
  block.flags |= BLOCK_READ_OUTSTANDING;
}

bool note_read_answered(Station* station) {
  StationBlock& block = *station->block;
  if (block.reads_in_flight == 0) {
    block.flags = static_cast<uint8_t>(block.flags & ~BLOCK_READ_OUTSTANDING);
    return false;
  }
  if (--block.reads_in_flight == 0) {
    block.flags = static_cast<uint8_t>(block.flags & ~BLOCK_READ_OUTSTANDING);
  }
  return true;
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
