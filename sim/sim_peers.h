// The simulation's side of the application: one simulated peer per described peer mailbox
// ([[peers]] of app.toml, read by tools/app_simulation.h), and the simple operator that runs
// when the description has no timeline.
//
// describe_peers resolves the peers' names against the kernel (the tags must be defined): a
// peer serves the stations of every station table whose dest_mailbox is its mailbox, answers
// into the task's own mailbox, and sends RECEIVE data to `receive_to` (every station it serves
// when that is empty and it receives at all). docs/simulation.md describes the behaviours.
//
// The operator: every `period_ms` it pulses the digital read trigger of each station that
// has one (1, then 0 on the next step), and steps the first number item tag of each station
// with single-item writes (write_mode not 0) by 1.
#pragma once

#include <string>
#include <vector>

#include "sim/app_setup.h"
#include "sim/peer/peer.h"
#include "tools/app_simulation.h"

namespace sb::sim {

// The peers of the description, with their references from the kernel. 0, or -1 with
// "FILE:LINE: peers[N].FIELD: reason" in *error.
int describe_peers(const AppSimulation& sim, const AppTags& tags, std::vector<PeerConfig>* out,
                   std::string* error);

// The peer's form of a described fault.
PeerFault peer_fault_of(const FaultDescription& fault);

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
