/*
 * Turns the parsed application description into what the simulation runs: peer configurations with
 * kernel references, and the plan of a simple operator. describe_peers looks up each name in the
 * kernel and stops at the first entry that doesn't fit, reporting its source line. operator_plan
 * picks the tags to act on, and operator_start hands a copy of that plan to a background thread
 * that writes them until operator_stop joins it. The thread and its run flag are file-wide, so one
 * operator can run at a time.
 */
#include "sim/sim_peers.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/mvkernel/mvkernel_host.h"
#include "tools/mvtag.h"

namespace sb::sim {
namespace {

// The description's enums map onto the peer's by their order.
static_assert(static_cast<int>(GeneratorKind::PATTERN) == static_cast<int>(PeerGenerator::PATTERN));
// describe_peers casts these enums by number. The asserts pin single enumerators only, so a new
// kind or encoding must take the same place in both enums.
static_assert(static_cast<int>(ValueEncoding::FLOAT32_DCBA) ==
              static_cast<int>(PeerEncoding::FLOAT32_DCBA));
static_assert(static_cast<int>(ValueEncoding::BIT) == static_cast<int>(PeerEncoding::BIT));

// Atomic because the operator thread polls it while another thread clears it.
std::atomic<bool> g_operator_running{false};
// Assigning to or destroying a thread that is still joinable terminates the process, so each
// operator_start needs an operator_stop before the next start and before exit.
std::thread g_operator;

}  // namespace

// The description's enum values index the two tables, so their entries must stay in the order of
// those enums. A kind added to the description needs its entry at the same position.
PeerFault peer_fault_of(const FaultDescription& d) {
  static constexpr PeerFaultKind KINDS[] = {
      PeerFaultKind::ERROR,     PeerFaultKind::DELAY,         PeerFaultKind::DROP,
      PeerFaultKind::DUPLICATE, PeerFaultKind::TRUNCATE,      PeerFaultKind::WRONG_MAILBOX,
      PeerFaultKind::SWAP_HEADER, PeerFaultKind::RESIZE,      PeerFaultKind::MAILBOX_FULL,
      PeerFaultKind::ANNOUNCE,  PeerFaultKind::FLOOD};
  static constexpr PeerScope SCOPES[] = {PeerScope::ANY, PeerScope::QUERY, PeerScope::READ,
                                         PeerScope::WRITE};
  PeerFault f;
  f.kind = KINDS[static_cast<int>(d.kind)];
  f.scope = SCOPES[static_cast<int>(d.on)];
  f.number = static_cast<uint32_t>(d.number);
  f.times = static_cast<uint32_t>(d.times);
  return f;
}

// Peers are appended as they pass, so after -1 *out holds those before the failing one. The list
// is complete only on 0.
int describe_peers(const AppSimulation& sim, const AppTags& tags, std::vector<PeerConfig>* out,
                   std::string* error) {
  out->clear();
  const std::string& source = tags.description.source;
  auto fail = [&](int line, const std::string& field, const std::string& why) {
    *error = source + ":" + std::to_string(line) + ": " + field + ": " + why;
    return -1;
  };
  TagRef own{};
  // Looked up before the loop, so a missing own mailbox fails even a description without peers.
  if (mvk_find_tag(tags.description.own_mailbox.c_str(), &own) != 0) {
    return fail(tags.description.task_lines.of("own_mailbox"), "task.own_mailbox",
                "the task's own mailbox is not defined");
  }
  // The operator's mailbox for mvtag peer: defined here unless the application has the name.
  TagRef operator_mailbox{0xFFFF, 0xFFFF};
  // The 0xFFFF pair stands for no operator mailbox. Failing to find or define one is not an error;
  // the peers then simply carry that pair.
  if (!sim.peers.empty() && mvk_find_tag(MVTAG_PEER_MAILBOX, &operator_mailbox) != 0 &&
      mvk_define_tag(MVTAG_PEER_MAILBOX, MAILBOX_TABLE, 1, &operator_mailbox) != 0) {
    operator_mailbox = TagRef{0xFFFF, 0xFFFF};
  }
  // The application may use the name for a tag of another kind, which can't serve as a mailbox.
  if (operator_mailbox.table != MAILBOX_TABLE) operator_mailbox = TagRef{0xFFFF, 0xFFFF};
  for (std::size_t i = 0; i < sim.peers.size(); ++i) {
    const PeerDescription& d = sim.peers[i];
    const std::string path = "peers[" + std::to_string(i) + "].";
    PeerConfig c;
    if (mvk_find_tag(d.mailbox.c_str(), &c.mailbox) != 0 || c.mailbox.table != MAILBOX_TABLE) {
      return fail(d.lines.of("mailbox"), path + "mailbox",
                  "'" + d.mailbox + "' is no mailbox of object.ct");
    }
    // Compared by kernel index, not by name, so two names for one mailbox are caught too. The
    // index is enough because both references were checked to lie in MAILBOX_TABLE.
    for (const PeerConfig& earlier : *out) {
      if (earlier.mailbox.index == c.mailbox.index) {
        return fail(d.lines.of("mailbox"), path + "mailbox",
                    "'" + d.mailbox + "' has a peer already");
      }
    }
    c.task_name = "PEER_" + d.mailbox;
    c.reply_mailbox = own;
    c.operator_mailbox = operator_mailbox;
    c.node = d.node;
    if (d.reference) {
      c.has_reference = true;
      c.reference = TagRef{d.reference->first, d.reference->second};
    }
    c.geometry.element_size = d.element_size;
    c.geometry.swap = d.swap;
    c.geometry.lsb_first = d.lsb_first;
    c.geometry.bit_origin1 = d.bit_origin1;
    c.geometry.start = d.start;
    c.geometry.count = d.count;
    c.flag10 = d.flag10;
    c.scan_ms = d.scan_ms;
    c.receive_ms = d.receive_ms;
    c.receive_on_change = d.receive_on_change;
    for (const StationTableDescription& table : tags.description.station_tables) {
      if (table.dest_mailbox != d.mailbox) continue;
      for (const StationDescription& s : table.stations) {
        TagRef ref{};
        // A station whose mailbox isn't found is left out of both lists, which keeps stations[k]
        // and station_names[k] in step. Naming it in receive_to then fails below.
        if (mvk_find_tag(s.mailbox.c_str(), &ref) != 0) continue;
        c.stations.push_back(ref);
        c.station_names.push_back(s.mailbox);
      }
    }
    for (const std::string& name : d.receive_to) {
      bool found = false;
      for (std::size_t k = 0; k < c.station_names.size(); ++k) {
        if (c.station_names[k] == name) {
          c.receive_to.push_back(c.stations[k]);
          found = true;
        }
      }
      if (!found) {
        return fail(d.lines.of("receive_to"), path + "receive_to",
                    "'" + name + "' is no station of this peer's mailbox");
      }
    }
    // Without a list, RECEIVE data go to every station, but only if the peer sends any, by time or
    // on change. Otherwise receive_to stays empty.
    if (d.receive_to.empty() && (d.receive_ms > 0 || d.receive_on_change)) {
      c.receive_to = c.stations;
    }
    for (std::size_t k = 0; k < d.values.size(); ++k) {
      const GeneratorDescription& g = d.values[k];
      PeerValue v;
      v.address = g.address;
      v.generator = static_cast<PeerGenerator>(static_cast<int>(g.kind));
      v.encoding = static_cast<PeerEncoding>(static_cast<int>(g.encoding));
      v.start = g.start;
      v.step = g.step;
      v.low = g.low;
      v.high = g.high;
      v.amplitude = g.amplitude;
      v.period_s = g.period_s;
      v.text = g.text;
      v.count = g.count;
      v.stride = g.stride;
      v.across = g.across;
      v.pattern = g.pattern;
      // The seed depends only on the peer's position and the address, so a description gives the
      // same seeds on each run. Arithmetic is modulo 2^32: address 10 gives 2654435771 in the
      // first peer and 1013904236 in the second.
      v.seed = static_cast<uint32_t>(2654435761u * (i + 1) + g.address);
      const std::string vpath = path + "values[" + std::to_string(k) + "].";
      if (!g.layout.empty()) {
        std::string why;
        if (peer_clock_layout_parse(g.layout, &v.layout, &why) != 0) {
          return fail(g.lines.of("layout"), vpath + "layout", why);
        }
      }
      if (v.encoding == PeerEncoding::BIT && d.element_size != 0) {
        return fail(g.lines.of("encoding"), vpath + "encoding",
                    "bit takes a bit-addressed peer (element_size = 0); a peer of elements "
                    "holds numbers");
      }
      if (peer_offset_of(c.geometry, g.address) < 0) {
        return fail(g.lines.of("address"), vpath + "address",
                    std::to_string(g.address) + " lies outside the peer's block");
      }
      // Only the first and last addresses are tested against the block. Indexes count from 0, so 4
      // values end at index 3; count must be at least 1 here, or the subtraction wraps.
      const uint32_t last = peer_value_address(c.geometry, v, v.count - 1u);
      if (peer_offset_of(c.geometry, last) < 0) {
        return fail(g.lines.of("count"), vpath + "count",
                    std::to_string(g.count) + " values from " + std::to_string(g.address) +
                        " every " + std::to_string(peer_value_address(c.geometry, v, 1) -
                                                   g.address) +
                        " addresses end at " + std::to_string(last) + ", outside the block " +
                        std::to_string(d.start) + ".." +
                        std::to_string(uint32_t{d.start} + d.count - 1));
      }
      c.values.push_back(v);
    }
    for (const FaultDescription& f : d.faults) c.faults.push_back(peer_fault_of(f));
    out->push_back(c);
  }
  return 0;
}

// A station adds at most two steps: its trigger, if the first tag is digital, and one number.
std::vector<OperatorStep> operator_plan(const AppTags& tags) {
  std::vector<OperatorStep> plan;
  for (const StationTableDescription& table : tags.description.station_tables) {
    for (const StationDescription& s : table.stations) {
      TagRef ref{};
      if (!s.tags[0].empty() && mvk_find_tag(s.tags[0].c_str(), &ref) == 0 &&
          ref.table == TAG_DIGITAL) {
        plan.push_back({ref, 0});
      }
      // Comes after the trigger, so stations without single-item writes still get their pulse.
      if (s.write_mode == 0) continue;
      for (const ItemDescription& item : s.items) {
        std::string name;
        // Takes the first item whose element 0 resolves to something other than a message tag, as
        // a text can't be stepped by 1.
        if (app_tag_element(tags, item.tag, 0, &ref, &name) && ref.table != TAG_MESSAGE) {
          plan.push_back({ref, 1});
          break;
        }
      }
    }
  }
  return plan;
}

void operator_start(const std::vector<OperatorStep>& plan, int period_ms) {
  // Set before the thread exists; otherwise its loop could read false and end at once.
  g_operator_running = true;
  // The plan is captured by value, so the caller may pass a temporary.
  g_operator = std::thread([plan, period_ms] {
    int step = 0;
    while (g_operator_running) {
      // Each pass is half a period. With period_ms 1000, triggers go to 1 after about 500 ms and
      // to 0 after 1000 ms, and numbers step at 1000 and 2000 ms.
      std::this_thread::sleep_for(std::chrono::milliseconds(period_ms / 2));
      ++step;
      for (const OperatorStep& s : plan) {
        if (s.action == 0) {
          mvk_write_number(s.tag, step % 2);  // 1 on odd half-periods, 0 on even ones
        } else if (step % 2 == 0) {
          double value = 0;
          // Read and write are separate calls, so a value that someone else writes between them is
          // lost.
          mvk_read_number(s.tag, &value);
          mvk_write_number(s.tag, value + 1);
        }
      }
    }
  });
}

// The flag is tested only between passes, so the join can take half a period and the plan may run
// once more. Nothing is written after the return. Calling this with no operator running does
// nothing.
void operator_stop() {
  g_operator_running = false;
  if (g_operator.joinable()) g_operator.join();
}

}  // namespace sb::sim
