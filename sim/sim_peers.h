// The simulation's side of the application: one simulated peer per described peer mailbox
// ([[peers]] of app.toml, which ctbuild ignores) and a simple operator.
//
// [[peers]] fields: mailbox (the peer's mailbox tag, a dest_mailbox of the station tables),
// node (0), element_size (2: 0 bits, 1, 2, 4, 8), swap, lsb_first, flag10, bit_origin1
// (false), start (0), count (16), and [[peers.ramps]] (address, encoding int8 | int16 |
// int32 | float32 | text | clock, start, step, text). The peer answers into the task's
// own mailbox and serves the stations of every station table whose dest_mailbox is its
// mailbox.
//
// The operator: every `period_ms` it pulses the digital read trigger of each station that
// has one (1, then 0 on the next step), and steps the first number item tag of each station
// with single-item writes (write_mode not 0) by 1.
#pragma once

#include <string>
#include <vector>

#include "sim/app_setup.h"
#include "sim/peer/peer.h"

namespace sb::sim {

// The peers of the description, with their references from the kernel (the tags must be
// defined). 0, or -1 with "FILE:LINE: peers[N].FIELD: reason" in *error.
int describe_peers(const std::string& app_toml, const AppTags& tags, std::vector<PeerConfig>* out,
                   std::string* error);

struct OperatorStep {
  TagRef tag;
  int action;  // 0 pulse a trigger, 1 step a number
};
// What the operator acts on, from the description.
std::vector<OperatorStep> operator_plan(const AppTags& tags);

// Runs the plan on a thread of its own until operator_stop.
void operator_start(const std::vector<OperatorStep>& plan, int period_ms);
void operator_stop();

}  // namespace sb::sim
