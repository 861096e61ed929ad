/*
 * Runs the mvtag command line against a running kernel service: listing, reading, writing and
 * watching tags, showing and sending mailbox messages, and control requests to tasks. mvtag_run
 * checks the options, opens the service link, hands over to one command function and closes the
 * link. Commands that work on tags fetch the tag list and turn names into elements with resolve. A
 * request is built in a WireBuffer, sent through host_call and its reply parsed with a WireReader.
 * Watching and set --wait also register a task and use the kernel's change flags.
 */
#include "tools/mvtag.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <thread>
#include <vector>

#include "config/conversion_code.h"
#include "config/ct_file.h"
#include "config/tagrelay_records.h"
#include "convert/code_shape.h"
#include "platform/bytes/endian.h"
#include "platform/fs/environment.h"
#include "platform/mvkernel/mvkernel.h"
#include "platform/mvkernel/service_client.h"
#include "platform/mvkernel/service_wire.h"
#include "tools/cli_args.h"
#include "tools/mvtag_decode.h"
#include "tools/mvtag_shared.h"

// JSON through a library made for it: header-only, from Debian (nlohmann-json3-dev); it
// writes null for what JSON cannot hold (a real that is not finite).
#include <nlohmann/json.hpp>

namespace sb {

// A command described here also needs its name in the verbs list of mvtag_run and a branch in the
// chain at its end.
const char MVTAG_USAGE_TEXT[] =
    "usage: mvtag [--socket S] COMMAND [ARGUMENTS] [OPTIONS]\n"
    "  list [PATTERN]                    tags (name, kind, reference, elements, capacity);\n"
    "                                    PATTERN a glob of names (* and ?)\n"
    "  get NAME... [--terse | --json]    values (NAME or NAME[i]; an array gives every element);\n"
    "                                    --terse values only, --json one object\n"
    "  set NAME VALUE [--force] [--wait [--timeout S]]\n"
    "                                    write as the operator, print old -> new (--force:\n"
    "                                    signal even if equal; --wait: until the station\n"
    "                                    reports the transfer, at most S seconds, default 5)\n"
    "  watch NAME... [--count N] [--json]\n"
    "                                    the values, then one line per change with date and\n"
    "                                    time, until Ctrl-C or N changes after the first values\n"
    "  mailbox NAME [--hex] [--as CONVERSION [--address A]]\n"
    "                                    the messages queued, decoded (--hex: raw blocks;\n"
    "                                    --as: the payload as the task converts it, CODE or\n"
    "                                    CODE:N with BIT:bit, TEXT:length, SIGNED_FIELD:bit)\n"
    "  send MAILBOX --from TASK --type T [--node N] [--data HEX] [--station MAILBOX]\n"
    "                                    put a message in, as sent by task TASK\n"
    "  peer MAILBOX read ADDRESS [COUNT] [--as CONVERSION] [--timeout S]\n"
    "  peer MAILBOX write ADDRESS VALUE... [--as CONVERSION] [--timeout S]\n"
    "                                    a simulated peer's device memory (tagrelay-sim)\n"
    "  stop TASK [--hold]                ask the registered task to stop (--hold: also one\n"
    "                                    not registered yet, when it comes)\n"
    "  wake TASK CODE                    wake the task's change wait with CODE\n"
    "  fail OPERATION N [CODE]           the next N calls of MV_OPERATION fail (code 99)\n"
    "The socket is --socket or else the environment's MVKERNEL. Options take their value as\n"
    "--opt VALUE or --opt=VALUE and may stand anywhere; --help, --version.\n"
    "Exit code: 0 done, 1 failed (no service, no such tag or task, a bad value, a peer's\n"
    "error reply, a peer address that gives no value, a peer write that does not fit its\n"
    "memory), 2 a wrong command line, 3 set --wait: the station reported a status other\n"
    "than 0, 4 no report or answer within the time limit.\n";

namespace {

using namespace mvtag_shared;

// A number as JSON: whole numbers for the whole kinds, null where not finite.
nlohmann::json json_number(int kind, double value) {
  // JSON has no form for infinity or NaN, and casting them to long long would be undefined, so
  // this test precedes the cast.
  if (!std::isfinite(value)) return nullptr;
  if (kind != TAG_REAL) return static_cast<long long>(value);
  return value;
}

// Each byte as the character of that code (1252's letters above 0x9F are Latin-1's), so that
// the JSON is valid UTF-8 whatever the tag holds.
std::string latin_text(const std::string& text) {
  // Codes up to 0x7F pass unchanged, the rest become two bytes of UTF-8: 0xE9 gives 0xC3 (0xC0 |
  // 3) and 0xA9 (0x80 | 0x29). The unsigned loop variable keeps sign bits out of the shift.
  std::string out;
  for (const unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

int read_value(const Tool& t, const Element& e, std::string* shown,
               nlohmann::json* as_json = nullptr) {
  WireBuffer b, reply;
  frame_start(b);
  wire_put_ref(b, e.ref);
  if (host_call(t, OP_HOST_READ, b, &reply) != 0) return -1;
  WireReader r = wire_reader(reply.data(), reply.size());
  // The comma expression replaces the exit code of failed by the -1 that callers test.
  if (get_i32(r) != 0) return failed(t, "'" + e.shown + "' cannot be read"), -1;
  if (e.kind == TAG_MESSAGE) {
    const std::string text = wire_text(r);
    *shown = mvtag_quoted(text);
    // Catalogue texts are code page 1252, not UTF-8: JSON gets each byte as its character.
    if (as_json != nullptr) *as_json = latin_text(text);
  } else {
    // A number travels as the bits of a double whatever its kind; memcpy turns them back without
    // breaking the aliasing rules.
    const uint64_t bits = wire_u64(r);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    *shown = mvtag_number_text(e.kind, value);
    if (as_json != nullptr) *as_json = json_number(e.kind, value);
  }
  // The parse state is looked at once, at the end, so shown may already hold text when -1 comes
  // back.
  return r.bad ? (failed(t, "the kernel service sent a value that does not parse"), -1) : 0;
}

// A glob of * (any run) and ? (one character) against the whole name.
bool glob_match(const char* pattern, const char* name) {
  // The end of the pattern must meet the end of the name, which anchors the match: PUMP* takes
  // PUMP1, but PUMP takes just PUMP.
  if (*pattern == '\0') return *name == '\0';
  if (*pattern == '*') {
    // The star is tried against an empty run first, then against one character more each time. The
    // terminator is tested after the attempt, so a star at the end of the pattern also matches
    // when nothing is left.
    for (const char* rest = name;; ++rest) {
      if (glob_match(pattern + 1, rest)) return true;
      if (*rest == '\0') return false;
    }
  }
  // The name must have a character left; otherwise ? would match the terminator and the recursion
  // would read past it.
  return *name != '\0' && (*pattern == '?' || *pattern == *name) &&
         glob_match(pattern + 1, name + 1);
}

// Finding nothing is a success without a pattern and a failure with one, so the exit code tells
// whether a pattern matched.
int command_list(const Tool& t, const std::vector<std::string>& args) {
  if (args.size() > 1) return usage(t, "list takes one name pattern at most");
  std::vector<TagInfo> tags;
  if (list_tags(t, &tags) != 0) return MVTAG_FAILED;
  // These point into tags, which must not change until the lines are printed.
  std::vector<const TagInfo*> shown;
  std::size_t width = 4;
  for (const TagInfo& tag : tags) {
    if (!args.empty() && !glob_match(args[0].c_str(), tag.name.c_str())) continue;
    shown.push_back(&tag);
    width = std::max(width, tag.name.size());
  }
  if (shown.empty()) {
    return args.empty() ? MVTAG_OK : failed(t, "no tag matches '" + cli_shown(args[0]) + "'");
  }
  // The column stops growing at 64 characters; a longer name is still printed whole and pushes its
  // own line to the right.
  const int w = static_cast<int>(std::min<std::size_t>(width, 64));
  std::fprintf(t.out, "%-*s  %-7s  %-9s  %8s  %s\n", w, "name", "kind", "reference", "elements",
               "capacity");
  for (const TagInfo* tag : shown) {
    const std::string ref = std::to_string(tag->ref.table) + ":" + std::to_string(tag->ref.index);
    const std::string capacity =
        tag->ref.table == TAG_MESSAGE ? std::to_string(tag->capacity) : "-";
    std::fprintf(t.out, "%-*s  %-7s  %-9s  %8u  %s\n", w, tag->name.c_str(),
                 kind_name(tag->ref.table), ref.c_str(), tag->elements, capacity.c_str());
  }
  return MVTAG_OK;
}

enum class GetForm { NAMED, TERSE, JSON };

// The names are resolved before a value is read, so a misspelt one ends the command before a value
// is printed. The loop counts on resolve adding to the list, as one array name gives several
// elements.
int command_get(const Tool& t, const std::vector<std::string>& names, GetForm form) {
  if (names.empty()) return usage(t, "get needs a tag name");
  std::vector<TagInfo> tags;
  if (list_tags(t, &tags) != 0) return MVTAG_FAILED;
  std::vector<Element> elements;
  for (const std::string& name : names) {
    if (resolve(t, tags, name, &elements) != 0) return MVTAG_FAILED;
  }
  // Keys keep the order of the command line. A name given twice yields one key here but two lines
  // in the other forms.
  nlohmann::ordered_json all = nlohmann::ordered_json::object();
  for (const Element& e : elements) {
    std::string shown;
    nlohmann::json value;
    if (read_value(t, e, &shown, &value) != 0) return MVTAG_FAILED;
    if (form == GetForm::JSON) {
      all[e.shown] = value;
    } else if (form == GetForm::TERSE) {
      std::fprintf(t.out, "%s\n", shown.c_str());
    } else {
      std::fprintf(t.out, "%s = %s\n", e.shown.c_str(), shown.c_str());
    }
  }
  // Printed after the loop, so a read that fails midway leaves no partial object, while the line
  // forms have already shown the earlier values.
  if (form == GetForm::JSON) std::fprintf(t.out, "%s\n", all.dump().c_str());
  return MVTAG_OK;
}

// What --wait waits for: one station's report of one kind of transfer.
struct WaitFor {
  std::string station;
  int kind = 0;  // 0 read, 1 write
  // The tags the station reports with: ready and sync are those of the kind of transfer, status
  // serves both kinds.
  TagRef status{}, ready{}, sync{};
  // Set by wait_begin when status is an analog tag that exists; without it wait_report has no code
  // to judge and counts a report as success.
  bool has_status = false;
};

bool same_ref(TagRef a, TagRef b) { return a.table == b.table && a.index == b.index; }

// The launcher variables of the serving process: where the task finds its files.
int service_environment(const Tool& t, std::map<std::string, std::string>* out) {
  WireBuffer b, reply;
  frame_start(b);
  if (host_call(t, OP_HOST_ENVIRONMENT, b, &reply) != 0) return -1;
  WireReader r = wire_reader(reply.data(), reply.size());
  // Read to step past the leading result; the number of pairs and the pairs follow.
  get_i32(r);
  const uint16_t n = wire_u16(r);
  for (uint16_t i = 0; i < n && !r.bad; ++i) {
    // Name and value need two statements: in a single assignment C++17 evaluates the right side
    // first, which would take the name for the value.
    std::string name = wire_text(r);
    (*out)[name] = wire_text(r);
  }
  return r.bad ? (failed(t, "the kernel service sent an environment that does not parse"), -1)
               : 0;
}

// The station whose transfer writing `ref` starts, from the task's own configuration file
// (MVAPP/MVDOMAIN/ct/tagrelay.ct of the serving process, as the task opens it): a read trigger
// starts a read; a write trigger, or an item's tag (a single-item or block write on change), a
// write. -1 after saying why.
int station_of(const Tool& t, const Element& e, WaitFor* out) {
  // Indexing this map gives an empty text for a variable the service did not send, so unset and
  // empty are treated alike below.
  std::map<std::string, std::string> env;
  if (service_environment(t, &env) != 0) return -1;
  if (env["MVAPP"].empty()) {
    return failed(t, "--wait: the kernel service names no application (MVAPP), so the "
                     "station of " + e.shown + " cannot be found"), -1;
  }
  const std::string domain = env["MVDOMAIN"].empty() ? "main" : env["MVDOMAIN"];
  const std::string name = domain + "/ct/tagrelay.ct";
  CtFile file{};
  if (ct_open(&file, env["MVAPP"].c_str(), name.c_str()) != CT_OK) {
    return failed(t, "--wait: cannot read the task's configuration " + env["MVAPP"] + "/" +
                         name + " (relative paths are the service's: start mvtag in its "
                         "working directory)"), -1;
  }
  std::vector<StationRecord> stations;
  // A hit is noted by the station's mailbox and matched to a station record after the scan, since
  // an item table knows its station by mailbox alone and may stand before the station's table.
  struct Found {
    TagRef station;
    int kind;
  };
  std::vector<Found> found;
  // Table 0 is the task table, so the scan for stations and items begins at 1.
  for (uint16_t n = 1; n < file.table_count; ++n) {
    if (ct_read_index(&file, n) != CT_OK) break;
    const CtIndexEntry entry = file.entry;
    // Type and record size must both fit before a record is read into the fixed-size buffer and
    // decoded.
    if (entry.type == STATION_TABLE_TYPE && entry.record_size == STATION_RECORD_SIZE) {
      for (uint16_t i = 0; i < entry.record_count; ++i) {
        unsigned char bytes[STATION_RECORD_SIZE];
        if (ct_read_record(&file, bytes, sizeof bytes, i) != CT_OK) break;
        const StationRecord s = decode_station_record(bytes);
        stations.push_back(s);
        // The two tests are independent; a tag that is both triggers of a station is noted as a
        // read first, and the first match is the one used.
        if (same_ref(s.read_trigger, e.ref)) found.push_back({s.mailbox, 0});
        if (same_ref(s.write_trigger, e.ref)) found.push_back({s.mailbox, 1});
      }
    } else if (entry.type != STATION_TABLE_TYPE && entry.record_size == ITEM_RECORD_SIZE) {
      unsigned char header[ITEM_TABLE_HEADER_SIZE];
      if (ct_read_header(&file, header, sizeof header) != CT_OK) continue;
      const TagRef station = decode_item_table_header(header).station_mailbox;
      for (uint16_t i = 0; i < entry.record_count; ++i) {
        unsigned char bytes[ITEM_RECORD_SIZE];
        if (ct_read_record(&file, bytes, sizeof bytes, i) != CT_OK) break;
        const ItemRecord item = decode_item_record(bytes);
        // A count of 0 stands for one element. A tag at index 10 with count 4 covers 10 to 13; the
        // sum is made in 32 bits, so it does not wrap at 65535.
        const uint32_t count = item.count == 0 ? 1 : item.count;
        if (item.tag.table == e.ref.table && e.ref.index >= item.tag.index &&
            e.ref.index < item.tag.index + count) {
          found.push_back({station, 1});
        }
      }
    }
  }
  ct_close(&file);
  // The first hit in file order whose station record was read wins, so a tag that starts transfers
  // of several stations is waited for at one of them.
  for (const Found& f : found) {
    for (const StationRecord& s : stations) {
      if (!same_ref(s.mailbox, f.station)) continue;
      out->station = s.name;
      out->kind = f.kind;
      out->status = s.status_tag;
      out->ready = f.kind == 0 ? s.read_ready : s.write_ready;
      out->sync = f.kind == 0 ? s.read_sync : s.write_sync;
      return 0;
    }
  }
  return failed(t, "--wait: " + e.shown + " starts no station's transfer (it is no read or "
                   "write trigger and no item's tag in " + env["MVAPP"] + "/" + name + ")"),
         -1;
}

// Prepares the wait before set writes: picks the report tags that exist, registers a task and
// clears its change flags. Clearing after the write could lose the report of a quick station; not
// clearing could let an old report end the wait.
int wait_begin(const Tool& t, const std::vector<TagInfo>& tags, WaitFor* w, Waiter* waiter) {
  // True when ref lies within a tag's run of elements: a tag at index 20 with 5 elements covers 20
  // to 24.
  auto defined = [&](TagRef ref) {
    for (const TagInfo& tag : tags) {
      if (tag.ref.table == ref.table && ref.index >= tag.ref.index &&
          ref.index < tag.ref.index + tag.elements) {
        return true;
      }
    }
    return false;
  };
  w->has_status = w->status.table == TAG_ANALOG && defined(w->status);
  // A reference of another kind or without a defined tag is passed over and not refused, as one
  // usable report tag is enough to wait on.
  for (TagRef ref : {w->status, w->ready, w->sync}) {
    if ((ref.table == TAG_DIGITAL || ref.table == TAG_ANALOG) && defined(ref)) {
      waiter->list.push_back(ref);
    }
  }
  if (waiter->list.empty()) {
    return failed(t, "--wait: station " + w->station + " has no status, ready or sync tag to "
                     "report its transfers"), -1;
  }
  waiter->task = MV_REGISTER("MVTAG", "mvtag set --wait", "", "", "");
  if (waiter->task < 0) return failed(t, "the kernel would not register the wait"), -1;
  if (MV_CLEAR_CHG(waiter->task, waiter->list.data(),
                   static_cast<uint16_t>(waiter->list.size())) != 0) {
    return failed(t, "--wait: the kernel would not clear the station's change flags"), -1;
  }
  return 0;
}

// Polls the change flags until a listed tag has changed or the limit has passed, then judges the
// transfer by the status tag: MVTAG_OK for status 0 or no status tag, MVTAG_STATUS for another
// value, MVTAG_TIMEOUT when no report came.
int wait_report(const Tool& t, const WaitFor& w, Waiter& waiter, long limit_ms) {
  const char* kind = w.kind == 0 ? "read" : "write";
  // A steady clock, so that setting the system time neither shortens nor stretches the limit.
  const auto begun = std::chrono::steady_clock::now();
  const auto deadline = begun + std::chrono::milliseconds(limit_ms);
  for (;;) {
    int32_t position = 0;
    TaskValue value{};
    if (MV_CHREAD(waiter.task, waiter.list.data(), static_cast<uint16_t>(waiter.list.size()),
                  &position, &value) == 0) {
      break;
    }
    const int code = MV_GET_ERRNO(waiter.task);
    // No change yet is the expected answer and leads to another round; a different code ends the
    // wait as a failure.
    if (code != MV_E_NO_CHANGE) {
      return failed(t, code == MV_E_SERVICE ? std::string("the kernel service went away")
                                            : "the wait failed, kernel code " +
                                                  std::to_string(code));
    }
    // Tested after the poll, so even a limit of 1 ms gets one look at the flags.
    if (std::chrono::steady_clock::now() >= deadline) {
      std::fprintf(t.out, "%s: no %s reported within %ld ms\n", w.station.c_str(), kind,
                   limit_ms);
      return MVTAG_TIMEOUT;
    }
    // The pause leaves the processor free between polls, at the price of noticing a report about 2
    // ms late.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const long took = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - begun)
                                          .count());
  if (!w.has_status) {
    std::fprintf(t.out, "%s: %s reported after %ld ms (no status tag)\n", w.station.c_str(),
                 kind, took);
    return MVTAG_OK;
  }
  // The change may have been on the ready or sync tag, so the status is fetched now and not taken
  // from value.
  WireBuffer b, reply;
  frame_start(b);
  wire_put_ref(b, w.status);
  if (host_call(t, OP_HOST_READ, b, &reply) != 0) return MVTAG_FAILED;
  WireReader r = wire_reader(reply.data(), reply.size());
  if (get_i32(r) != 0) return failed(t, "the station's status tag cannot be read");
  const uint64_t bits = wire_u64(r);
  double status;
  std::memcpy(&status, &bits, sizeof status);
  std::fprintf(t.out, "%s: %s reported after %ld ms, status %.0f\n", w.station.c_str(), kind,
               took, status);
  return status == 0 ? MVTAG_OK : MVTAG_STATUS;
}

// The order matters: set up the wait, read the old value, write, read back, print, then wait. A
// wait_ms of 0 or less means no wait.
int command_set(const Tool& t, const std::vector<std::string>& args, bool forced,
                long wait_ms) {
  if (args.size() != 2) return usage(t, "set needs a tag name and a value");
  std::vector<TagInfo> tags;
  if (list_tags(t, &tags) != 0) return MVTAG_FAILED;
  std::vector<Element> elements;
  if (resolve(t, tags, args[0], &elements) != 0) return MVTAG_FAILED;
  if (elements.size() != 1) {
    return failed(t, "'" + args[0] + "' is an array: set one element, NAME[index]");
  }
  const Element& e = elements[0];
  const std::string& text = args[1];
  WaitFor wait;
  Waiter waiter;
  // The || keeps wait_begin from running on a WaitFor that station_of could not fill.
  if (wait_ms > 0 && (station_of(t, e, &wait) != 0 || wait_begin(t, tags, &wait, &waiter) != 0)) {
    return MVTAG_FAILED;
  }
  std::string before;
  // A mailbox has no value to read; skipping it lets the switch below give the fitting message.
  if (e.kind != MAILBOX_TABLE && read_value(t, e, &before) != 0) return MVTAG_FAILED;
  WireBuffer b, reply;
  frame_start(b);
  // The frame holds the reference, the force byte and then the value, in this order for numbers
  // and texts alike.
  wire_put_ref(b, e.ref);
  wire_put_u8(b, forced ? 1 : 0);
  uint16_t op = OP_HOST_WRITE_NUMBER;
  const std::string bad =
      "'" + text + "' is not a value for " + e.shown + " (" + kind_name(e.kind) + "): ";
  long long whole = 0;
  double number = 0;
  // The text is held to the range of the tag's kind before the write is sent, so a value such as
  // 40000 for an analog is refused here.
  switch (e.kind) {
    case TAG_DIGITAL:
      if (!whole_number(text, 0, 1, &whole)) return failed(t, bad + "give 0 or 1");
      number = static_cast<double>(whole);
      break;
    case TAG_ANALOG:
      if (!whole_number(text, -32768, 32767, &whole)) {
        return failed(t, bad + "give a whole number from -32768 to 32767");
      }
      number = static_cast<double>(whole);
      break;
    case TAG_LONG:
      if (!whole_number(text, INT32_MIN, INT32_MAX, &whole)) {
        return failed(t, bad + "give a whole number from -2147483648 to 2147483647");
      }
      number = static_cast<double>(whole);
      break;
    case TAG_REAL: {
      char* end = nullptr;
      number = std::strtod(text.c_str(), &end);
      // strtod accepts inf and nan and turns 1e999 into infinity, so the finite test is needed
      // beside the one for trailing text.
      if (text.empty() || *end != '\0' || !std::isfinite(number)) {
        return failed(t, bad + "give a finite number");
      }
      break;
    }
    case TAG_MESSAGE:
      // The capacity is compared with bytes: an accented letter typed in UTF-8 counts as two.
      if (text.size() > e.capacity || text.find('\0') != std::string::npos) {
        return failed(t, bad + "at most " + std::to_string(e.capacity) + " characters");
      }
      // The text enters the frame here, and the changed op keeps the number step after the switch
      // from adding a second value.
      op = OP_HOST_WRITE_TEXT;
      wire_put_text(b, text);
      break;
    default:
      return failed(t, e.shown + " is a mailbox: it holds messages, not a value (see send)");
  }
  if (op == OP_HOST_WRITE_NUMBER) {
    uint64_t bits;
    std::memcpy(&bits, &number, sizeof bits);
    wire_put_u64(b, bits);
  }
  if (host_call(t, op, b, &reply) != 0) return MVTAG_FAILED;
  WireReader r = wire_reader(reply.data(), reply.size());
  if (get_i32(r) != 0) return failed(t, "'" + e.shown + "' cannot be written");
  // Read back from the service, so the line shows what the tag holds now and not what was typed.
  std::string after;
  if (read_value(t, e, &after) != 0) return MVTAG_FAILED;
  std::fprintf(t.out, "%s %s -> %s\n", e.shown.c_str(), before.c_str(), after.c_str());
  if (wait_ms <= 0) return MVTAG_OK;
  // Shows the change before a wait that may last for seconds, also when the output is a pipe.
  std::fflush(t.out);
  return wait_report(t, wait, waiter, wait_ms);
}

std::string now_text() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // Taken from the same instant as the seconds; a second clock reading could pair an old second
  // with new milliseconds.
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  env_local_time(seconds, &local);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(millis));
  return text;
}

// The value of a change report as the kind reads, and as JSON.
std::string reported_text(int kind, const TaskValue& value, nlohmann::json* as_json) {
  // The kind decides how many bytes count: 2 for digital, analog and mailbox, 4 for long, 8 for
  // real, and a slot with pointer and length for a message. memcpy is used because the bytes need
  // not be aligned for the type.
  double number = 0;
  switch (kind) {
    case TAG_DIGITAL:
    case TAG_ANALOG: {
      int16_t word;
      std::memcpy(&word, value.bytes, 2);
      // A digital reads as 0 or 1 whichever nonzero word was reported.
      number = kind == TAG_DIGITAL ? (word != 0) : word;
      break;
    }
    // A mailbox reports a count, and its word is unsigned where an analog's is signed.
    case MAILBOX_TABLE: {
      uint16_t count;
      std::memcpy(&count, value.bytes, 2);
      number = count;
      break;
    }
    case TAG_LONG: {
      int32_t whole;
      std::memcpy(&whole, value.bytes, 4);
      number = whole;
      break;
    }
    case TAG_REAL:
      std::memcpy(&number, value.bytes, 8);
      break;
    case TAG_MESSAGE: {
      const MessageValue m = message_slot_get(value.bytes);
      // The length comes from the slot, so a zero byte does not end the text.
      const std::string text(m.text, m.length);
      *as_json = latin_text(text);
      return mvtag_quoted(text);
    }
    default:
      *as_json = nullptr;
      return "?";
  }
  *as_json = json_number(kind, number);
  return mvtag_number_text(kind, number);
}

// One line of a watch: "DATE TIME NAME = VALUE", or a JSON object per line.
void watch_line(const Tool& t, bool json, const Element& e, const std::string& shown,
                const nlohmann::json& value) {
  if (json) {
    const nlohmann::ordered_json line = {{"time", now_text()}, {"tag", e.shown}, {"value", value}};
    std::fprintf(t.out, "%s\n", line.dump().c_str());
  } else {
    std::fprintf(t.out, "%s %s = %s\n", now_text().c_str(), e.shown.c_str(), shown.c_str());
  }
  // Flushed per line, so a program reading from a pipe sees a change when it happens.
  std::fflush(t.out);
}

// --count N counts the changes after the first values, which are always shown.
int command_watch(const Tool& t, const std::vector<std::string>& names, long count, bool json) {
  if (names.empty()) return usage(t, "watch needs a tag name");
  std::vector<TagInfo> tags;
  if (list_tags(t, &tags) != 0) return MVTAG_FAILED;
  std::vector<Element> elements;
  for (const std::string& name : names) {
    if (resolve(t, tags, name, &elements) != 0) return MVTAG_FAILED;
  }
  // The wait takes the size of the list as 16 bits; a longer list would be cut by the cast below.
  if (elements.size() > 0xFFFF) return failed(t, "more than 65535 elements to watch");
  // The kernel's own change flags do the watching: a task of this tool's own.
  const int16_t task = MV_REGISTER("MVTAG", "mvtag watch", "", "", "");
  if (task < 0) return failed(t, "the kernel would not register the watch");
  std::vector<TagRef> list;
  // The largest capacity among the watched message tags, since one buffer receives the text of
  // whichever changes.
  uint16_t capacity = 0;
  for (const Element& e : elements) {
    list.push_back(e.ref);
    if (e.kind == TAG_MESSAGE && e.capacity > capacity) capacity = e.capacity;
  }
  for (const Element& e : elements) {
    std::string shown;
    nlohmann::json first;
    if (read_value(t, e, &shown, &first) != 0) {
      // Ways out after the registration end it with MV_EXIT, here and below; a new return needs
      // the same.
      MV_EXIT(task);
      return MVTAG_FAILED;
    }
    watch_line(t, json, e, shown, first);
  }
  // The extra byte keeps the buffer from being empty when no message tag is watched and capacity
  // is 0.
  std::vector<char> text(capacity + 1u);
  int32_t position = 0;
  // A count of 0 or less sets no limit. seen rises at the foot of the loop, so a round that ends
  // in continue is not counted.
  for (long seen = 0; count <= 0 || seen < count;) {
    TaskValue value{};
    // Set for each wait because value is new in each round; the slot says where a text may go and
    // how much fits. The buffer is shared, so a report must be turned into text before the next
    // wait.
    message_slot_put(value.bytes, MessageValue{text.data(), capacity, 0});
    if (MV_CHG_WAIT(task, list.data(), static_cast<uint16_t>(list.size()), &position, &value) !=
        0) {
      const int code = MV_GET_ERRNO(task);
      // The wait timing out is no reason to end the watch; another wake code is.
      if (code == MV_E_WAKE && MV_WAKE_CODE(task) == MV_WAKE_TIMEOUT) continue;
      if (code == MV_E_STOP || code == MV_E_WAKE) break;  // asked to stop: the watch ends
      MV_EXIT(task);
      return failed(t, code == MV_E_SERVICE
                           ? std::string("the kernel service went away")
                           : "the watch failed, kernel code " + std::to_string(code));
    }
    // Tested before it is used as an index; elements and list have the same order, so one position
    // serves both.
    if (position < 0 || static_cast<std::size_t>(position) >= elements.size()) continue;
    const Element& e = elements[static_cast<std::size_t>(position)];
    nlohmann::json reported;
    const std::string shown = reported_text(e.kind, value, &reported);
    watch_line(t, json, e, shown, reported);
    // The next wait is handed the position after the one just reported.
    ++position;
    ++seen;
  }
  MV_EXIT(task);
  return MVTAG_OK;
}

// The message types whose payload --as applies to; for the others command_mailbox leaves it at
// header and hex.
bool carries_block(unsigned type) { return type == 3 || type == 4 || type == 7; }

// The payload's elements decoded as the task would: one address, or every element the header
// counts from its start.
void decode_lines(const Tool& t, const MvtagConversion& as, const char* as_text, const Header& h,
                  const unsigned char* payload, std::size_t length, long address) {
  // A negative address means the header's own run: start 100 and count 10 give 100 to 109, and a
  // span of 2 visits 100, 102 and so on to 108. A count of 0 is taken as 1. The sums are made in
  // long, so a run that passes 65535 does not wrap; the loop ends there.
  const long first = address >= 0 ? address : h.start;
  const long last = address >= 0 ? address : long{h.start} + (h.count == 0 ? 1 : h.count) - 1;
  // How many addresses one value takes depends on the conversion and on the header's flag bits
  // from 12 up.
  const long span = conversion_span(as, h.flags >> 12);
  for (long a = first; a <= last && a <= 0xFFFF; a += span) {
    std::string value, why;
    if (mvtag_decode(as, h.flags, h.start, payload, length, static_cast<uint16_t>(a), &value,
                     &why) == 0) {
      std::fprintf(t.out, "  %s @%ld = %s\n", as_text, a, value.c_str());
    } else {
      std::fprintf(t.out, "  %s @%ld: %s\n", as_text, a, why.c_str());
      if (address < 0) break;  // the rest of the block lies beyond as well
    }
  }
}

int command_mailbox(const Tool& t, const std::vector<std::string>& args, bool raw,
                    const MvtagConversion* as, const std::string& as_text, long address) {
  if (args.size() != 1) return usage(t, "mailbox needs one mailbox name");
  std::vector<TagInfo> tags;
  if (list_tags(t, &tags) != 0) return MVTAG_FAILED;
  std::vector<Element> elements;
  if (resolve(t, tags, args[0], &elements) != 0) return MVTAG_FAILED;
  // The tests run in this order because elements[0] may be read only once the size is known to be
  // 1.
  if (elements.size() != 1 || elements[0].kind != MAILBOX_TABLE) {
    return failed(t, "'" + args[0] + "' is not a mailbox");
  }
  WireBuffer b, reply;
  frame_start(b);
  wire_put_ref(b, elements[0].ref);
  if (host_call(t, OP_HOST_MAILBOX, b, &reply) != 0) return MVTAG_FAILED;
  WireReader r = wire_reader(reply.data(), reply.size());
  if (get_i32(r) != 0) return failed(t, "'" + args[0] + "' is not a mailbox");
  const uint32_t n = wire_u32(r);
  std::fprintf(t.out, "%s: %u message%s\n", elements[0].shown.c_str(), n, n == 1 ? "" : "s");
  // The count comes from the reply, so the loop also stops at a parse error; the messages before
  // it have been printed by then, and the return below says that the rest failed.
  for (uint32_t i = 0; i < n && !r.bad; ++i) {
    const MailboxEnvelope e = wire_envelope(r);
    const unsigned char* data = wire_bytes(r, e.length);
    if (!data) break;
    // The type word packs the type into the low four bits, the swapped-header mark into 0x40 and
    // the sender's node into the high byte: 0x0243 is type 3 from node 2 with a swapped header.
    const unsigned type = e.type_word & 0x0F;
    std::fprintf(t.out,
                 "#%u %s (type %u) from task %d node %u%s, request node %u, mailbox %u:%u, "
                 "%u bytes\n",
                 i, type_name(type), type, e.sender, e.type_word >> 8,
                 (e.type_word & 0x40) ? ", header swapped" : "", e.request_node & 0xFF,
                 e.mailbox.table, e.mailbox.index, e.length);
    if (raw) {
      hex_lines(t, "  ", data, e.length);
      continue;
    }
    // The header takes 8 bytes and the payload begins right after it. A block of exactly 8 bytes
    // has a header and no payload; a shorter one is shown as bare hex.
    if (e.length >= 8) {
      const Header h = header_of(data, (e.type_word & 0x40) != 0);
      std::fprintf(t.out, "  header %s\n", header_text(h).c_str());
      if (e.length > 8) {
        std::fprintf(t.out, "  payload\n");
        hex_lines(t, "    ", data + 8, e.length - 8u);
      }
      if (as != nullptr && carries_block(type)) {
        decode_lines(t, *as, as_text.c_str(), h, data + 8, e.length - 8u, address);
      }
    } else if (e.length > 0) {
      std::fprintf(t.out, "  short block (no whole header)\n");
      hex_lines(t, "    ", data, e.length);
    }
  }
  return r.bad ? failed(t, "the kernel service sent messages that do not parse") : MVTAG_OK;
}

// Gives -1 for a character that is no hex digit; the caller tests both halves of a pair before
// joining them.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Builds an envelope in the name of the task given with --from and asks the service to queue it.
// The option values are checked before the tag list is fetched, so a mistake in them is reported
// without a request to the service.
int command_send(const Tool& t, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& options) {
  if (args.size() != 1) return usage(t, "send needs one destination mailbox");
  auto option = [&](const char* name) {
    auto it = options.find(name);
    return it == options.end() ? std::string() : it->second;
  };
  const std::string from = option("--from"), type_text = option("--type");
  if (from.empty() || type_text.empty()) return usage(t, "send needs --from TASK and --type T");
  // type stays -1 until something fits: first a number from 0 to 15, then a name equal to
  // type_name of one of the 16 codes.
  long long type = -1, number = 0;
  if (whole_number(type_text, 0, 15, &number)) type = number;
  for (unsigned k = 0; k < 16 && type < 0; ++k) {
    if (type_text == type_name(k)) type = k;
  }
  if (type < 0) return usage(t, "--type is 0..15 or a type name, not '" + type_text + "'");
  long long node = 0;
  if (!option("--node").empty() && !whole_number(option("--node"), 0, 255, &node)) {
    return usage(t, "--node is 0..255, not '" + option("--node") + "'");
  }
  std::vector<unsigned char> data;
  const std::string digits = option("--data");
  // The loop below takes two digits at a time, so this test also keeps it inside the text. Empty
  // data passes and sends a message without bytes.
  if (digits.size() % 2 != 0) return usage(t, "--data needs pairs of hex digits");
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int high = hex_digit(digits[i]), low = hex_digit(digits[i + 1]);
    if (high < 0 || low < 0) return usage(t, "--data needs hex digits, not '" + digits + "'");
    data.push_back(static_cast<unsigned char>(high << 4 | low));
  }
  // The length field of the envelope has 16 bits, and the cast below would cut a larger size.
  if (data.size() > 0xFFFF) return usage(t, "--data holds more than 65535 bytes");
  std::vector<TagInfo> tags;
  if (list_tags(t, &tags) != 0) return MVTAG_FAILED;
  std::vector<Element> destination, station;
  if (resolve(t, tags, args[0], &destination) != 0) return MVTAG_FAILED;
  if (destination.size() != 1 || destination[0].kind != MAILBOX_TABLE) {
    return failed(t, "'" + args[0] + "' is not a mailbox");
  }
  const std::string station_name = option("--station");
  if (!station_name.empty() && resolve(t, tags, station_name, &station) != 0) return MVTAG_FAILED;
  MailboxEnvelope e{};
  e.length = static_cast<uint16_t>(data.size());
  // The shift binds before the |, so type 3 from node 2 gives 0x0203.
  e.type_word = static_cast<uint16_t>(type | node << 8);
  // Without --station the envelope names the destination itself as its mailbox.
  e.mailbox = station.empty() ? destination[0].ref : station[0].ref;
  WireBuffer b, reply;
  frame_start(b);
  wire_put_ref(b, destination[0].ref);
  wire_put_text(b, from);
  wire_put_envelope(b, e);
  wire_put_bytes(b, data.data(), data.size());
  if (host_call(t, OP_HOST_SEND, b, &reply) != 0) return MVTAG_FAILED;
  WireReader r = wire_reader(reply.data(), reply.size());
  const int32_t result = get_i32(r);
  // -2 speaks of the sender; another nonzero result is reported as a full mailbox.
  if (result == -2) return failed(t, "no task '" + from + "' is registered");
  if (result != 0) return failed(t, "'" + args[0] + "' takes no more messages (full)");
  return MVTAG_OK;
}

// Stop and wake share this function because their requests differ just in the operation and in
// what follows the task name: four bytes of code for wake, one hold byte for stop.
int command_stop_wake(const Tool& t, const std::vector<std::string>& args, bool wake, bool hold) {
  if (args.size() != (wake ? 2u : 1u)) {
    return usage(t, wake ? "wake needs a task name and a code" : "stop needs a task name");
  }
  long long code = 0;
  if (wake && !whole_number(args[1], INT32_MIN, INT32_MAX, &code)) {
    return usage(t, "the wake code is a whole number, not '" + args[1] + "'");
  }
  WireBuffer b, reply;
  frame_start(b);
  wire_put_text(b, args[0]);
  // A negative code goes out in two's complement, -1 as 0xFFFFFFFF.
  if (wake) wire_put_u32(b, static_cast<uint32_t>(code));
  if (!wake) wire_put_u8(b, hold ? 1 : 0);
  if (host_call(t, wake ? OP_HOST_WAKE : OP_HOST_STOP, b, &reply) != 0) return MVTAG_FAILED;
  WireReader r = wire_reader(reply.data(), reply.size());
  const bool known = get_i32(r) == 0;
  if (!known && !hold) {
    // Without --hold the kernel keeps no stop for a later task: a mistyped name leaves nothing.
    return failed(t, "no task '" + cli_shown(args[0]) + "' is registered" +
                         (wake ? "" : " (--hold keeps the stop for one that comes)"));
  }
  std::fprintf(t.out, wake ? "woke %s\n" : "stop requested for %s\n", args[0].c_str());
  if (!known) std::fprintf(t.out, "(none registered now: the request holds for one that comes)\n");
  return MVTAG_OK;
}

// Tells the service to fail the next N calls of one kernel operation. The name is checked against
// the list here, so a mistyped one is a wrong command line, and a new operation has to be added to
// the list before it can be named.
int command_fail(const Tool& t, const std::vector<std::string>& args) {
  if (args.size() != 2 && args.size() != 3) return usage(t, "fail needs OPERATION N [CODE]");
  static const char* const operations[] = {
      "MV_GETENV",    "MV_REGISTER", "MV_GET_TASK_INFO", "MV_TEST_TERM", "MV_EXIT",
      "MV_CHG_WAIT",  "MV_CHREAD",   "MV_WAKE_CODE",     "MV_READ",      "MV_WRITE",
      "MV_F_WRITE",   "MV_SET_CHG",  "MV_CLEAR_CHG",     "MV_TAG_TYPE",  "MV_COUNT_MBX",
      "MV_QUERY_MBX", "MV_READ_MBX", "MV_WRITE_MBX"};
  std::string operation = args[0];
  // The prefix may be left out: READ becomes MV_READ.
  if (operation.rfind("MV_", 0) != 0) operation = "MV_" + operation;
  bool known = false;
  for (const char* name : operations) known = known || operation == name;
  if (!known) return usage(t, "no kernel operation '" + args[0] + "'");
  // The default code stands when no third argument is given, as CODE is parsed only then.
  long long n = 0, code = MV_E_INJECTED;
  if (!whole_number(args[1], 0, INT32_MAX, &n))
    return usage(t, "N is a count, not '" + args[1] + "'");
  if (args.size() == 3 && !whole_number(args[2], INT32_MIN, INT32_MAX, &code)) {
    return usage(t, "CODE is a whole number, not '" + args[2] + "'");
  }
  WireBuffer b, reply;
  frame_start(b);
  wire_put_text(b, operation);
  wire_put_u32(b, static_cast<uint32_t>(n));
  wire_put_u32(b, static_cast<uint32_t>(code));
  if (host_call(t, OP_HOST_FAIL, b, &reply) != 0) return MVTAG_FAILED;
  std::fprintf(t.out, "the next %lld call%s of %s fail%s with %lld\n", n, n == 1 ? "" : "s",
               operation.c_str(), n == 1 ? "s" : "", code);
  return MVTAG_OK;
}

}  // namespace

// A whole kind prints without decimals although it arrives as a double. For a real, to_chars gives
// the shortest text that reads back as the same double, 0.1 for example, whatever the locale.
std::string mvtag_number_text(int kind, double value) {
  if (kind != TAG_REAL) return std::to_string(static_cast<long long>(value));
  char text[40];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return ec == std::errc() ? std::string(text, end) : std::string("?");
}

// Puts the text between quotes and escapes what could end or break the line: a tab becomes \t,
// byte 0xE9 becomes \xe9. Backslashes are doubled, so an escape cannot be confused with the same
// characters in the text.
std::string mvtag_quoted(const std::string& text) {
  std::string q = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        q += "\\\"";
        break;
      case '\\':
        q += "\\\\";
        break;
      case '\n':
        q += "\\n";
        break;
      case '\t':
        q += "\\t";
        break;
      case '\r':
        q += "\\r";
        break;
      default:
        // Above 0x7E too: a message holds code page 1252, which a UTF-8 terminal would take
        // for broken characters.
        if (c < 0x20 || c >= 0x7F) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\x%02x", c);
          q += escape;
        } else {
          q += static_cast<char>(c);
        }
    }
  }
  return q + "\"";
}

// Checks options and verb before it opens the service link, so those mistakes are reported without
// a running service. The link is closed in one place after the command, so a command has to return
// its exit code here and not leave the program.
int mvtag_run(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
  const Tool t{out, err};
  enum {
    SOCKET = 1, FROM, TYPE, NODE, DATA, STATION, COUNT, FORCE, HEX, TERSE, JSON, HOLD, WAIT,
    TIMEOUT, AS, ADDRESS
  };
  static const std::vector<CliOption> table = {
      {"socket", 0, true, SOCKET}, {"from", 0, true, FROM},       {"type", 0, true, TYPE},
      {"node", 0, true, NODE},     {"data", 0, true, DATA},       {"station", 0, true, STATION},
      {"count", 0, true, COUNT},   {"force", 0, false, FORCE},    {"hex", 0, false, HEX},
      {"terse", 0, false, TERSE},  {"json", 0, false, JSON},      {"hold", 0, false, HOLD},
      {"wait", 0, false, WAIT},    {"timeout", 0, true, TIMEOUT}, {"as", 0, true, AS},
      {"address", 0, true, ADDRESS}};
  CliArgs args;
  std::string problem;
  if (cli_parse(argc, argv, table, false, &args, &problem) != 0) return usage(t, problem);
  if (args.help) {
    std::fputs(MVTAG_USAGE_TEXT, out);
    return MVTAG_OK;
  }
  if (args.version) {
    std::fputs(cli_version_line("mvtag").c_str(), out);
    return MVTAG_OK;
  }
  std::string socket;
  std::vector<std::string> words = args.operands;
  std::map<std::string, std::string> options;  // send's, by their spelling
  bool force = false, raw = false, terse = false, json = false, hold = false, wait = false;
  long count = 0;
  for (const CliFound& found : args.options) {
    for (const CliOption& o : table) {
      // Stored under the option's spelling, so a repeated option keeps its last value;
      // command_send looks its options up by the same spelling.
      if (o.id == found.id && o.takes_value) options[std::string("--") + o.name] = found.value;
    }
    force = force || found.id == FORCE;
    raw = raw || found.id == HEX;
    terse = terse || found.id == TERSE;
    json = json || found.id == JSON;
    hold = hold || found.id == HOLD;
    wait = wait || found.id == WAIT;
  }
  if (terse && json) return usage(t, "--terse or --json, not both");
  if (words.empty()) return usage(t, "no command");
  const std::string verb = words[0];
  words.erase(words.begin());
  // A verb that is not listed is refused here, which lets the chain at the end take fail as the
  // remaining case.
  static const char* const verbs[] = {"list", "get",  "set",  "watch", "mailbox",
                                      "send", "peer", "stop", "wake", "fail"};
  bool known = false;
  for (const char* v : verbs) known = known || verb == v;
  if (!known) return usage(t, "unknown command '" + cli_shown(verb) + "'");
  if (options.count("--count")) {
    long long n = 0;
    if (!whole_number(options["--count"], 1, INT32_MAX, &n)) {
      return usage(t, "--count is a positive number, not '" + cli_shown(options["--count"]) + "'");
    }
    count = static_cast<long>(n);
  }
  // --timeout S: the time limit of set --wait (default 5 s) and of a peer's answer (2 s).
  long limit_ms = verb == "peer" ? 2000 : 5000;
  if (options.count("--timeout")) {
    char* end = nullptr;
    const double seconds = std::strtod(options["--timeout"].c_str(), &end);
    // The comparison is written as !(seconds > 0) so that nan fails as well. The upper bound keeps
    // the milliseconds within a long: 86400 s are 86400000 ms.
    if (options["--timeout"].empty() || *end != '\0' || !(seconds > 0) || seconds > 86400) {
      return usage(t, "--timeout is seconds above 0 (at most 86400), not '" +
                          cli_shown(options["--timeout"]) + "'");
    }
    // A limit such as 0.0005 s would come out as 0, which command_set takes as no wait, so it is
    // raised to 1 ms.
    limit_ms = std::max(1L, static_cast<long>(seconds * 1000));
  }
  MvtagConversion as{};
  const bool has_as = options.count("--as") != 0;
  if (has_as) {
    std::string why;
    if (mvtag_parse_conversion(options["--as"], &as, &why) != 0) return usage(t, "--as: " + why);
  }
  // -1 stands for no address and makes decode_lines go through the whole run.
  long long address = -1;
  if (options.count("--address") && !whole_number(options["--address"], 0, 0xFFFF, &address)) {
    return usage(t, "--address is 0..65535, not '" + cli_shown(options["--address"]) + "'");
  }
  if (options.count("--address") && !has_as) return usage(t, "--address goes with --as");
  if (wait && verb != "set") return usage(t, "--wait belongs to set");
  socket = options.count("--socket") ? options["--socket"] : std::string();
  // An empty --socket counts as none and falls back to the environment.
  if (socket.empty()) {
    const char* named = std::getenv(KERNEL_SOCKET_VARIABLE);
    socket = named ? named : "";
  }
  if (socket.empty()) return failed(t, "no kernel service: give --socket S or set MVKERNEL");
  std::string error;
  if (service_link_open(socket, &error) != 0) return failed(t, error);
  int result;
  if (verb == "list") {
    result = command_list(t, words);
  } else if (verb == "get") {
    result = command_get(t, words,
                         json ? GetForm::JSON : terse ? GetForm::TERSE : GetForm::NAMED);
  } else if (verb == "set") {
    // limit_ms has a default even without --wait, so 0 is passed to turn the wait off.
    result = command_set(t, words, force, wait ? limit_ms : 0);
  } else if (verb == "watch") {
    result = command_watch(t, words, count, json);
  } else if (verb == "mailbox") {
    // The null pointer is how the command learns that no conversion was asked for.
    result = command_mailbox(t, words, raw, has_as ? &as : nullptr, options["--as"],
                             static_cast<long>(address));
  } else if (verb == "peer") {
    result = command_peer(t, words, has_as ? &as : nullptr, options["--as"], limit_ms);
  } else if (verb == "send") {
    result = command_send(t, words, options);
  } else if (verb == "stop" || verb == "wake") {
    result = command_stop_wake(t, words, verb == "wake", hold);
  } else {
    result = command_fail(t, words);
  }
  service_link_close();
  return result;
}

}  // namespace sb
