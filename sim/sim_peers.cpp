#include "sim/sim_peers.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

#include "platform/mvkernel/mvkernel_host.h"

namespace sb::sim {
namespace {

int line_of(const toml::node& n) {
  return static_cast<int>(n.source().begin.line);
}

struct Reader {
  std::string source;
  std::string* error;
  bool fail(const toml::node& n, const std::string& field, const std::string& why) {
    *error = source + ":" + std::to_string(line_of(n)) + ": " + field + ": " + why;
    return false;
  }
  bool number(const toml::table& t, const char* key, const std::string& path, int64_t low,
              int64_t high, int64_t* out) {
    const toml::node* n = t.get(key);
    if (n == nullptr) return true;
    if (!n->is_integer()) return fail(*n, path + key, "must be a whole number");
    *out = n->as_integer()->get();
    if (*out < low || *out > high) {
      return fail(*n, path + key, "outside " + std::to_string(low) + ".." + std::to_string(high));
    }
    return true;
  }
  bool flag(const toml::table& t, const char* key, const std::string& path, bool* out) {
    const toml::node* n = t.get(key);
    if (n == nullptr) return true;
    if (!n->is_boolean()) return fail(*n, path + key, "must be true or false");
    *out = n->as_boolean()->get();
    return true;
  }
};

std::atomic<bool> g_operator_running{false};
std::thread g_operator;

}  // namespace

int describe_peers(const std::string& app_toml, const AppTags& tags, std::vector<PeerConfig>* out,
                   std::string* error) {
  out->clear();
  std::ifstream in(app_toml, std::ios::binary);
  if (!in) return 0;
  std::ostringstream text;
  text << in.rdbuf();
  toml::parse_result parsed = toml::parse(text.str(), std::string_view(app_toml));
  if (!parsed) {
    *error = app_toml + ":" + std::to_string(parsed.error().source().begin.line) + ": " +
             std::string(parsed.error().description());
    return -1;
  }
  const toml::node* peers = parsed.table().get("peers");
  if (peers == nullptr) return 0;
  Reader r{app_toml, error};
  if (!peers->is_array_of_tables())
    return r.fail(*peers, "peers", "must be [[peers]] tables") ? 0 : -1;
  TagRef own{};
  if (mvk_find_tag(tags.description.own_mailbox.c_str(), &own) != 0) {
    *error = app_toml + ": the task's own mailbox is not defined";
    return -1;
  }
  const toml::array& list = *peers->as_array();
  for (std::size_t i = 0; i < list.size(); ++i) {
    const toml::table& t = *list.get(i)->as_table();
    const std::string path = "peers[" + std::to_string(i) + "].";
    PeerConfig c;
    const toml::node* mailbox = t.get("mailbox");
    if (mailbox == nullptr || !mailbox->is_string()) {
      return r.fail(t, path + "mailbox", "the peer's mailbox tag is needed") ? 0 : -1;
    }
    const std::string name = mailbox->as_string()->get();
    if (mvk_find_tag(name.c_str(), &c.mailbox) != 0 || c.mailbox.table != MAILBOX_TABLE) {
      return r.fail(*mailbox, path + "mailbox", "'" + name + "' is no mailbox of object.ct") ? 0
                                                                                             : -1;
    }
    c.task_name = "PEER_" + name;
    c.reply_mailbox = own;
    int64_t node = 0, size = 2, start = 0, count = 16, scan_ms = PEER_SCAN_MS_DEFAULT;
    if (!r.number(t, "node", path, 0, 255, &node) ||
        !r.number(t, "scan_ms", path, 1, 60000, &scan_ms) ||
        !r.number(t, "element_size", path, 0, 8, &size) ||
        !r.number(t, "start", path, 0, 65535, &start) ||
        !r.number(t, "count", path, 1, 65535, &count) || !r.flag(t, "swap", path, &c.swap) ||
        !r.flag(t, "lsb_first", path, &c.lsb_first) || !r.flag(t, "flag10", path, &c.flag10) ||
        !r.flag(t, "bit_origin1", path, &c.bit_origin1)) {
      return -1;
    }
    if (size != 0 && size != 1 && size != 2 && size != 4 && size != 8) {
      return r.fail(*t.get("element_size"), path + "element_size", "0, 1, 2, 4 or 8") ? 0 : -1;
    }
    c.node = static_cast<uint8_t>(node);
    c.element_size = static_cast<uint8_t>(size);
    c.start = static_cast<uint16_t>(start);
    c.count = static_cast<uint16_t>(count);
    c.scan_ms = static_cast<int>(scan_ms);
    if (const toml::node* ramps = t.get("ramps")) {
      if (!ramps->is_array_of_tables())
        return r.fail(*ramps, path + "ramps", "must be [[peers.ramps]]") ? 0 : -1;
      for (const toml::node& rn : *ramps->as_array()) {
        const toml::table& rt = *rn.as_table();
        PeerRamp ramp;
        int64_t address = 0;
        if (!r.number(rt, "address", path + "ramps.", 0, 65535, &address)) return -1;
        ramp.address = static_cast<uint16_t>(address);
        const std::string encoding = rt["encoding"].value_or(std::string("int16"));
        static const std::pair<const char*, RampEncoding> names[] = {
            {"int8", RampEncoding::INT8},   {"int16", RampEncoding::INT16},
            {"int32", RampEncoding::INT32}, {"float32", RampEncoding::FLOAT32},
            {"text", RampEncoding::TEXT},   {"clock", RampEncoding::CLOCK}};
        bool known = false;
        for (const auto& [n, e] : names) {
          if (encoding == n) {
            ramp.encoding = e;
            known = true;
          }
        }
        if (!known)
          return r.fail(rt, path + "ramps.encoding",
                        "'" + encoding + "' is not int8, int16, int32, float32, text or clock")
                     ? 0
                     : -1;
        ramp.value = rt["start"].value_or(0.0);
        ramp.step = rt["step"].value_or(1.0);
        ramp.text = rt["text"].value_or(std::string());
        c.ramps.push_back(ramp);
      }
    }
    for (const StationTableDescription& table : tags.description.station_tables) {
      if (table.dest_mailbox != name) continue;
      for (const StationDescription& s : table.stations) {
        TagRef ref{};
        if (mvk_find_tag(s.mailbox.c_str(), &ref) == 0) c.stations.push_back(ref);
      }
    }
    out->push_back(c);
  }
  return 0;
}

std::vector<OperatorStep> operator_plan(const AppTags& tags) {
  std::vector<OperatorStep> plan;
  for (const StationTableDescription& table : tags.description.station_tables) {
    for (const StationDescription& s : table.stations) {
      TagRef ref{};
      if (!s.tags[0].empty() && mvk_find_tag(s.tags[0].c_str(), &ref) == 0 &&
          ref.table == TAG_DIGITAL) {
        plan.push_back({ref, 0});
      }
      if (s.write_mode == 0) continue;
      for (const ItemDescription& item : s.items) {
        std::string name;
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
  g_operator_running = true;
  g_operator = std::thread([plan, period_ms] {
    int step = 0;
    while (g_operator_running) {
      std::this_thread::sleep_for(std::chrono::milliseconds(period_ms / 2));
      ++step;
      for (const OperatorStep& s : plan) {
        if (s.action == 0) {
          mvk_write_number(s.tag, step % 2);  // 1 on odd half-periods, 0 on even ones
        } else if (step % 2 == 0) {
          double value = 0;
          mvk_read_number(s.tag, &value);
          mvk_write_number(s.tag, value + 1);
        }
      }
    }
  });
}

void operator_stop() {
  g_operator_running = false;
  if (g_operator.joinable()) g_operator.join();
}

}  // namespace sb::sim
