/*
 * Turns the peers, consumers and timeline sections of an application description into an
 * AppSimulation. The file reader loads the bytes and hands them to the text reader, which parses
 * the TOML and passes one table at a time to a Reader. That Reader checks keys, types, ranges and
 * combinations while filling the record, and its `failed` flag stops the loops at the first error.
 * The name tables at the top drive the spelling checks, the error texts and the enum-to-name
 * functions alike, so they must keep step with the enums. Names of tags and mailboxes are not
 * resolved here.
 */
#include "tools/app_simulation.h"

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include "tools/toml_fields.h"

namespace sb {
namespace {

// Pairs the spelling used in the file with its enum value. Lookups run both ways over the same
// arrays and take the first match, so a spelling or value entered twice would hide the later
// entry.
template <typename E>
struct Named {
  const char* name;
  E value;
};

constexpr Named<GeneratorKind> GENERATORS[] = {
    {"ramp", GeneratorKind::RAMP},       {"sine", GeneratorKind::SINE},
    {"square", GeneratorKind::SQUARE},   {"random_walk", GeneratorKind::RANDOM_WALK},
    {"counter", GeneratorKind::COUNTER}, {"clock", GeneratorKind::CLOCK},
    {"text", GeneratorKind::TEXT},       {"pattern", GeneratorKind::PATTERN}};
constexpr Named<ValueEncoding> ENCODINGS[] = {
    {"int8", ValueEncoding::INT8},       {"int16", ValueEncoding::INT16},
    {"int32", ValueEncoding::INT32},     {"float32", ValueEncoding::FLOAT32},
    {"float64", ValueEncoding::FLOAT64}, {"bcd16", ValueEncoding::BCD16},
    {"text", ValueEncoding::TEXT},       {"clock", ValueEncoding::CLOCK},
    {"int32_abcd", ValueEncoding::INT32_ABCD},     {"int32_cdab", ValueEncoding::INT32_CDAB},
    {"int32_badc", ValueEncoding::INT32_BADC},     {"int32_dcba", ValueEncoding::INT32_DCBA},
    {"float32_abcd", ValueEncoding::FLOAT32_ABCD}, {"float32_cdab", ValueEncoding::FLOAT32_CDAB},
    {"float32_badc", ValueEncoding::FLOAT32_BADC}, {"float32_dcba", ValueEncoding::FLOAT32_DCBA},
    {"bit", ValueEncoding::BIT}};
// Shared by a peer's own faults and the timeline's fault entries; a kind added here is accepted in
// both places, and fault() is where its `number` needs checking.
constexpr Named<FaultKind> FAULTS[] = {{"error", FaultKind::ERROR},
                                       {"delay", FaultKind::DELAY},
                                       {"drop", FaultKind::DROP},
                                       {"duplicate", FaultKind::DUPLICATE},
                                       {"truncate", FaultKind::TRUNCATE},
                                       {"wrong_mailbox", FaultKind::WRONG_MAILBOX},
                                       {"swap_header", FaultKind::SWAP_HEADER},
                                       {"resize", FaultKind::RESIZE},
                                       {"mailbox_full", FaultKind::MAILBOX_FULL},
                                       {"announce", FaultKind::ANNOUNCE},
                                       {"flood", FaultKind::FLOOD}};
constexpr Named<FaultScope> SCOPES[] = {{"any", FaultScope::ANY},
                                        {"query", FaultScope::QUERY},
                                        {"read", FaultScope::READ},
                                        {"write", FaultScope::WRITE}};
// These names are also the TOML keys of a timeline entry: entry() adds them to its known fields
// and looks each one up. An action name must therefore differ from the other field names, as
// "pulse" does from "pulse_ms".
constexpr Named<TimelineAction> ACTIONS[] = {
    {"set", TimelineAction::SET},       {"pulse", TimelineAction::PULSE},
    {"step", TimelineAction::STEP},     {"hold", TimelineAction::HOLD},
    {"release", TimelineAction::RELEASE}, {"fault", TimelineAction::FAULT},
    {"clear", TimelineAction::CLEAR},   {"expect", TimelineAction::EXPECT},
    {"expect_rate", TimelineAction::EXPECT_RATE}, {"expect_change", TimelineAction::EXPECT_CHANGE},
    {"fail", TimelineAction::FAIL}};
constexpr Named<RateMeasure> MEASURES[] = {
    {"requests", RateMeasure::REQUESTS}, {"reads", RateMeasure::READS},
    {"writes", RateMeasure::WRITES},     {"data", RateMeasure::DATA},
    {"statuses", RateMeasure::STATUSES}, {"in_flight", RateMeasure::IN_FLIGHT}};
// The kernel calls a `fail` entry may make fail (the task's calls only).
constexpr const char* KERNEL_CALLS[] = {
    "MV_CHG_WAIT",  "MV_CHREAD", "MV_CLEAR_CHG", "MV_COUNT_MBX", "MV_EXIT",   "MV_F_WRITE",
    "MV_GETENV",    "MV_GET_TASK_INFO", "MV_QUERY_MBX", "MV_READ", "MV_READ_MBX", "MV_REGISTER",
    "MV_SET_CHG",   "MV_TAG_TYPE", "MV_TEST_TERM", "MV_WAKE_CODE", "MV_WRITE", "MV_WRITE_MBX"};

// Joins the spellings for an error text; SCOPES gives "any, query, read or write". The first entry
// is tested before the last, so a table of one name gets no separator.
template <typename E, std::size_t N>
std::string names_of(const Named<E> (&table)[N]) {
  std::string out;
  for (std::size_t i = 0; i < N; ++i) out += (i == 0 ? "" : i + 1 == N ? " or " : ", ") +
                                             std::string(table[i].name);
  return out;
}

// Reads one description; `source` and `error` have to be set before the first call. The bool
// methods return false after an error, while the void ones report through `failed` alone, so a
// caller must look at it before going on to the next step.
struct Reader : TomlFields {
  // Any finite number (integer or not).
  bool real(const toml::table& t, const char* key, const std::string& path, double* out,
            double low = -1e300, double high = 1e300) {
    // An absent key is success and leaves *out alone, so defaults come from the record. Callers
    // that need the field test for its presence themselves.
    const toml::node* node = t.get(key);
    if (node == nullptr) return true;
    if (!node->is_integer() && !node->is_floating_point()) {
      return fail(line_of(*node), path + key, "must be a number");
    }
    const double value = node->value_or(0.0);
    // TOML can write inf and nan as numbers. A nan compares false with both bounds, so without
    // isfinite it would pass the range test.
    if (!std::isfinite(value) || value < low || value > high) {
      return fail(line_of(*node), path + key, "must be a finite number within range");
    }
    *out = value;
    return true;
  }

  // Looks the text up in `table`, matching case exactly. *out changes on a match only, so the
  // caller can put a default there first.
  template <typename E, std::size_t N>
  bool named(const toml::table& t, const char* key, const std::string& path,
             const Named<E> (&table)[N], E* out) {
    std::string name;
    if (!text(t, key, path, &name)) return false;
    // An absent key leaves `name` empty and the default stands; a key given as "" is treated the
    // same way. Past this point the key is known to exist, which the dereference in the error line
    // below relies on.
    if (name.empty()) return true;
    for (const Named<E>& entry : table) {
      if (name == entry.name) {
        *out = entry.value;
        return true;
      }
    }
    return fail(line_of(*t.get(key)), path + key,
                "'" + name + "' is not " + names_of(table));
  }

  // Gives null both for an absent section, which is fine, and for one of the wrong shape, which is
  // an error; `failed` tells them apart. A returned array holds tables throughout, so callers
  // dereference as_table() without a test. For "values" in the first peer the message shows
  // [[peers[0].values]].
  const toml::array* tables(const toml::table& t, const char* key, const std::string& path) {
    const toml::node* node = t.get(key);
    if (node == nullptr) return nullptr;
    const toml::array* array = node->as_array();
    if (array == nullptr || !array->is_array_of_tables()) {
      fail(line_of(*node), path + key, "must be a list of tables ([[" + path + key + "]])");
      return nullptr;
    }
    return array;
  }

  // Reads one entry of a peer's `values`. The order matters: the kind decides the default
  // encoding, then the two are checked against each other, and the fields that belong to one kind
  // come last.
  void generator(const toml::table& t, const std::string& path, GeneratorDescription* out) {
    if (!keys(t, path,
              {"address", "generator", "encoding", "start", "step", "low", "high", "amplitude",
               "period_s", "text", "layout", "pattern", "count", "stride", "across"},
              &out->lines)) {
      return;
    }
    // Address 0 is valid, so a missing address could not be told from a given one after reading;
    // presence is tested first.
    if (t.get("address") == nullptr) {
      fail(out->lines.line, path + "address", "missing");
      return;
    }
    if (!whole_as(t, "address", path, 0, 65535, &out->address) ||
        !named(t, "generator", path, GENERATORS, &out->kind)) {
      return;
    }
    // The clock and text generators have one encoding each; numbers default to int16.
    out->encoding = out->kind == GeneratorKind::CLOCK  ? ValueEncoding::CLOCK
                    : out->kind == GeneratorKind::TEXT ? ValueEncoding::TEXT
                                                       : ValueEncoding::INT16;
    // With no `encoding` key the default chosen above stays, so that default has to be assigned
    // before this call.
    if (!named(t, "encoding", path, ENCODINGS, &out->encoding)) return;
    const bool text_like = out->kind == GeneratorKind::CLOCK || out->kind == GeneratorKind::TEXT;
    const bool text_encoding =
        out->encoding == ValueEncoding::CLOCK || out->encoding == ValueEncoding::TEXT;
    // The first test refuses a ramp with the text encoding or a clock with int16. The second
    // separates the two text-like kinds: a text generator with the clock encoding passes the first
    // test (true against true) but fails here (false against true).
    if (text_like != text_encoding || (text_like && (out->kind == GeneratorKind::CLOCK) !=
                                                        (out->encoding == ValueEncoding::CLOCK))) {
      fail(out->lines.of("encoding"), path + "encoding",
           "a clock generator takes the clock encoding, a text generator text, numbers the others");
      return;
    }
    if (!real(t, "start", path, &out->start) || !real(t, "step", path, &out->step) ||
        !real(t, "low", path, &out->low) || !real(t, "high", path, &out->high) ||
        !real(t, "amplitude", path, &out->amplitude) ||
        !real(t, "period_s", path, &out->period_s, 0.01, 1e6) ||
        !text(t, "text", path, &out->text) || !text(t, "layout", path, &out->layout) ||
        !whole_as(t, "count", path, 1, 65535, &out->count) ||
        !whole_as(t, "stride", path, 1, 65535, &out->stride) ||
        !real(t, "across", path, &out->across)) {
      return;
    }
    if (out->kind == GeneratorKind::TEXT && out->text.empty()) {
      fail(out->lines.line, path + "text", "a text generator needs its text");
      return;
    }
    // Fields of one generator only: given to another, they would be silently ignored.
    const struct {
      const char* field;
      GeneratorKind kind;
    } only[] = {{"text", GeneratorKind::TEXT},
                {"layout", GeneratorKind::CLOCK},
                {"pattern", GeneratorKind::PATTERN}};
    // Tests presence, not value, so even an empty `layout` on a ramp is refused.
    for (const auto& o : only) {
      if (t.get(o.field) != nullptr && out->kind != o.kind) {
        fail(out->lines.of(o.field), path + o.field,
             std::string("only a ") + generator_name(o.kind) + " generator takes it");
        return;
      }
    }
    // `start` was read above with the wide default range; for a clock it is read again within
    // 0..4294967295, the range of an unsigned 32-bit number. A clock with start = -1 passes the
    // first reading and fails this one.
    if (out->kind == GeneratorKind::CLOCK && t.get("start") != nullptr &&
        !real(t, "start", path, &out->start, 0, 4294967295.0)) {
      return;
    }
    if (out->kind == GeneratorKind::PATTERN) {
      if (t.get("step") == nullptr) out->step = 0;  // a pattern stays where it is unless told
      const toml::node* node = t.get("pattern");
      const toml::array* list = node == nullptr ? nullptr : node->as_array();
      // A missing pattern, one that is not a list and an empty list get the same message; with no
      // node to point at, the error names the record's first line.
      if (list == nullptr || list->empty()) {
        fail(node == nullptr ? out->lines.line : line_of(*node), path + "pattern",
             "a pattern generator needs its values as a list of numbers ([1, 0, 1])");
        return;
      }
      // Entries are checked one by one, so in a list spread over several lines the error can name
      // the line of the faulty entry. Values before it are already in out->pattern when the
      // reading stops.
      for (const toml::node& entry : *list) {
        if (!entry.is_integer() && !entry.is_floating_point()) {
          fail(line_of(entry), path + "pattern", "entries are numbers");
          return;
        }
        const double value = entry.value_or(0.0);
        if (!std::isfinite(value)) {
          fail(line_of(entry), path + "pattern", "entries are finite numbers");
          return;
        }
        out->pattern.push_back(value);
      }
    }
  }

  static const char* generator_name(GeneratorKind kind) {
    for (const auto& entry : GENERATORS) {
      if (entry.value == kind) return entry.name;
    }
    return "?";
  }

  // Reads the fields common to a peer's fault and a timeline fault. `kind_key` is "kind" for the
  // first and "fault" for the second, so the error names the key as written. The caller must fill
  // out->lines beforehand, as the checks below take their line numbers from it, and must test
  // `failed` afterwards.
  void fault(const toml::table& t, const std::string& path, const char* kind_key,
             FaultDescription* out) {
    if (!named(t, kind_key, path, FAULTS, &out->kind) || !named(t, "on", path, SCOPES, &out->on) ||
        !whole(t, "number", path, 0, 65535, &out->number) ||
        !whole(t, "times", path, 0, 1000000, &out->times)) {
      return;
    }
    // Zero lies within the general range of `number`, but a flood is a rate and needs at least 1.
    // This also catches a flood whose number was left out while the record holds 0.
    if (out->kind == FaultKind::FLOOD && out->number == 0) {
      fail(out->lines.of("number"), path + "number", "a flood needs its messages a second (1..65535)");
      return;
    }
    if (out->kind == FaultKind::RESIZE) {
      const int64_t s = out->number;
      if (s != 0 && s != 1 && s != 2 && s != 4 && s != 8) {
        fail(out->lines.of("number"), path + "number", "a new element size is 0, 1, 2, 4 or 8");
      }
    }
  }

  // Reads one peer with its generators and faults. `mailbox` is the one required field; an absent
  // field otherwise keeps the value the record started with.
  void peer(const toml::table& t, const std::string& path, PeerDescription* out) {
    if (!keys(t, path,
              {"mailbox", "node", "element_size", "swap", "lsb_first", "flag10", "bit_origin1",
               "start", "count", "scan_ms", "receive_ms", "receive_on_change", "receive_to",
               "reference", "values", "faults"},
              &out->lines)) {
      return;
    }
    if (!text(t, "mailbox", path, &out->mailbox)) return;
    if (out->mailbox.empty()) {
      fail(out->lines.line, path + "mailbox", "missing");
      return;
    }
    if (!whole_as(t, "node", path, 0, 255, &out->node) ||
        !whole_as(t, "element_size", path, 0, 8, &out->element_size) ||
        !flag(t, "swap", path, &out->swap) || !flag(t, "lsb_first", path, &out->lsb_first) ||
        !flag(t, "flag10", path, &out->flag10) ||
        !flag(t, "bit_origin1", path, &out->bit_origin1) ||
        !whole_as(t, "start", path, 0, 65535, &out->start) ||
        !whole_as(t, "count", path, 1, 65535, &out->count) ||
        !whole_as(t, "scan_ms", path, 1, 60000, &out->scan_ms) ||
        !whole_as(t, "receive_ms", path, 0, 3600000, &out->receive_ms) ||
        !flag(t, "receive_on_change", path, &out->receive_on_change)) {
      return;
    }
    // The range 0..8 read above still lets 3, 5, 6 and 7 through; this leaves zero and the powers
    // of two up to 8.
    const uint8_t s = out->element_size;
    if (s != 0 && s != 1 && s != 2 && s != 4 && s != 8) {
      fail(out->lines.of("element_size"), path + "element_size", "0, 1, 2, 4 or 8");
      return;
    }
    if (const toml::node* ref = t.get("reference")) {
      const toml::array* pair = ref->as_array();
      // The size is tested before the two elements are fetched, so neither get() can return null
      // here.
      if (pair == nullptr || pair->size() != 2 || !pair->get(0)->is_integer() ||
          !pair->get(1)->is_integer()) {
        fail(line_of(*ref), path + "reference", "must be [table, index], two whole numbers");
        return;
      }
      const int64_t table = pair->get(0)->as_integer()->get();
      const int64_t index = pair->get(1)->as_integer()->get();
      if (table < 0 || table > 65535 || index < 0 || index > 65535) {
        fail(line_of(*ref), path + "reference", "table and index lie within 0..65535");
        return;
      }
      // The range test comes first because the file's integers are 64 bits wide: an index of 65536
      // would otherwise be cut to 0 by the cast.
      out->reference = std::make_pair(static_cast<uint16_t>(table), static_cast<uint16_t>(index));
    }
    if (const toml::node* to = t.get("receive_to")) {
      const toml::array* list = to->as_array();
      if (list == nullptr) {
        fail(line_of(*to), path + "receive_to", "must be a list of station mailboxes");
        return;
      }
      for (const toml::node& entry : *list) {
        if (!entry.is_string() || entry.as_string()->get().empty()) {
          fail(line_of(entry), path + "receive_to", "entries are station mailbox names");
          return;
        }
        out->receive_to.push_back(entry.as_string()->get());
      }
    }
    if (const toml::array* values = tables(t, "values", path)) {
      // The record is appended before it is read, so after an error the last element is a partly
      // filled one. back() is taken afresh in each round because growing the vector may move its
      // elements.
      for (std::size_t i = 0; i < values->size() && !failed; ++i) {
        out->values.emplace_back();
        generator(*values->get(i)->as_table(), path + "values[" + std::to_string(i) + "].",
                  &out->values.back());
      }
    }
    if (const toml::array* faults = tables(t, "faults", path)) {
      for (std::size_t i = 0; i < faults->size() && !failed; ++i) {
        const toml::table& ft = *faults->get(i)->as_table();
        const std::string fpath = path + "faults[" + std::to_string(i) + "].";
        out->faults.emplace_back();
        FaultDescription* f = &out->faults.back();
        if (!keys(ft, fpath, {"kind", "on", "number", "times"}, &f->lines)) return;
        // Without this test a fault lacking its kind would quietly run as whatever kind the record
        // starts with.
        if (ft.get("kind") == nullptr) {
          fail(f->lines.line, fpath + "kind", "missing");
          return;
        }
        fault(ft, fpath, "kind", f);
      }
    }
  }

  // Reads one consumer: `sync` is required, `after_ms` optional. The result of the last read is
  // dropped because the caller looks at `failed`.
  void consumer(const toml::table& t, const std::string& path, ConsumerDescription* out) {
    if (!keys(t, path, {"sync", "after_ms"}, &out->lines)) return;
    if (!text(t, "sync", path, &out->sync)) return;
    if (out->sync.empty()) {
      fail(out->lines.line, path + "sync", "missing");
      return;
    }
    whole_as(t, "after_ms", path, 0, 3600000, &out->after_ms);
  }

  // Reads one timeline entry: first the timing, then the single action key, then the fields that
  // action takes. Fault, fail, expect_rate and expect_change each finish in their own branch; the
  // remaining actions share the code at the end.
  void entry(const toml::table& t, const std::string& path, TimelineEntry* out) {
    std::set<std::string> known = {"at",     "every",  "until", "value",  "text",
                                   "by",     "pulse_ms", "tolerance", "peer", "on",
                                   "number", "times",  "of",    "window", "low",
                                   "high",   "within"};
    // Taking the action keys from the table means a new action is accepted as a field without a
    // change to the list above.
    for (const Named<TimelineAction>& a : ACTIONS) known.insert(a.name);
    if (!keys(t, path, known, &out->lines)) return;
    if (t.get("at") == nullptr) {
      fail(out->lines.line, path + "at", "missing");
      return;
    }
    if (!real(t, "at", path, &out->at, 0, 1e9)) return;
    double every = 0, until = 0;
    if (t.get("every") != nullptr) {
      if (!real(t, "every", path, &every, 0.01, 1e9)) return;
      out->every = every;
    }
    if (t.get("until") != nullptr) {
      // The lower bound is the entry's own `at`, so at = 5 with until = 3 is refused and until = 5
      // is accepted. `at` must therefore have been read already.
      if (!real(t, "until", path, &until, out->at, 1e9)) return;
      out->until = until;
    }
    // Exactly one action key names what happens.
    int actions = 0;
    for (const Named<TimelineAction>& a : ACTIONS) {
      if (t.get(a.name) == nullptr) continue;
      // The keys are met in table order, not file order: an entry with both `pulse` and `set` is
      // reported at `pulse`, because `set` comes first in ACTIONS.
      if (++actions > 1) {
        fail(out->lines.of(a.name), path + a.name, "one action per entry (" + names_of(ACTIONS) +
                                                       ")");
        return;
      }
      out->action = a.value;
    }
    if (actions == 0) {
      fail(out->lines.line, path + "action", "one of " + names_of(ACTIONS) + " is needed");
      return;
    }
    // The action's name is also the key whose text gives the target, as in set = "LEVEL". A fault
    // differs: its key holds the fault's kind, and the target comes from `peer`.
    const char* key = timeline_action_name(out->action);
    if (out->action == TimelineAction::FAULT) {
      // fault = "kind", peer = "MAILBOX", on, number, times.
      out->fault.lines = out->lines;
      fault(t, path, "fault", &out->fault);
      // fault() returns nothing, so its outcome is read from `failed`; going on regardless would
      // read more fields after an error was reported.
      if (failed || !text(t, "peer", path, &out->target)) return;
      if (out->target.empty()) fail(out->lines.line, path + "peer", "the peer's mailbox is needed");
      return;
    }
    if (!text(t, key, path, &out->target)) return;
    // Fields that only some actions take.
    const bool fail_entry = out->action == TimelineAction::FAIL;
    const bool rate = out->action == TimelineAction::EXPECT_RATE;
    const bool change = out->action == TimelineAction::EXPECT_CHANGE;
    // Fault entries have returned by now, so `peer` and `on` are refused outright, while `number`
    // and `times` remain open to fail entries. Testing presence keeps a misplaced field from being
    // silently ignored.
    const struct {
      const char* field;
      bool allowed;
      const char* who;
    } only[] = {{"peer", false, "a fault entry"},      {"on", false, "a fault entry"},
                {"number", fail_entry, "a fault or fail entry"},
                {"times", fail_entry, "a fault or fail entry"},
                {"of", rate, "an expect_rate entry"},   {"window", rate, "an expect_rate entry"},
                {"low", rate, "an expect_rate entry"},  {"high", rate, "an expect_rate entry"},
                {"within", change, "an expect_change entry"}};
    for (const auto& o : only) {
      if (!o.allowed && t.get(o.field) != nullptr) {
        fail(out->lines.of(o.field), path + o.field, std::string("only ") + o.who + " takes it");
        return;
      }
    }
    if (fail_entry) {
      // fail = "MV_CALL": the task's next `times` (1) calls of it fail with `number` (0: the
      // kernel's injected code).
      bool known_call = false;
      for (const char* call : KERNEL_CALLS) known_call = known_call || out->target == call;
      // The call is checked against the list here, so a misspelt name stops the reading instead of
      // giving an entry that matches no call. The error lists the accepted names.
      if (!known_call) {
        std::string calls;
        for (const char* call : KERNEL_CALLS) calls += std::string(calls.empty() ? "" : ", ") + call;
        fail(out->lines.of("fail"), path + "fail", "'" + out->target + "' is not " + calls);
        return;
      }
      // Set before reading so that an entry without `times` means one call. The lower bound is 1
      // here, whereas fault() also takes 0.
      out->fault.times = 1;
      whole(t, "number", path, 0, 65535, &out->fault.number);
      if (!failed) whole(t, "times", path, 1, 1000000, &out->fault.times);
      return;
    }
    if (rate) {
      if (!named(t, "of", path, MEASURES, &out->measure) ||
          !real(t, "window", path, &out->window, 0.1, 1e9)) {
        return;
      }
      // `bound` carries the number into `low` and `high`, which are assigned only when their key
      // is present; the test for a missing bound below depends on that.
      double bound = 0;
      if (t.get("low") != nullptr) {
        if (!real(t, "low", path, &bound, 0, 1e12)) return;
        out->low = bound;
      }
      if (t.get("high") != nullptr) {
        if (!real(t, "high", path, &bound, 0, 1e12)) return;
        out->high = bound;
      }
      // One bound is enough: low alone sets a minimum, high alone a maximum. Equal bounds are
      // accepted, so low = 5 with high = 5 asks for exactly 5.
      if (!out->low && !out->high) {
        fail(out->lines.line, path + "low", "give low, high or both");
      } else if (out->low && out->high && *out->low > *out->high) {
        fail(out->lines.of("low"), path + "low", "must not exceed high");
      }
      // These fields belong to other actions. The test of `failed` keeps the first error,
      // including one from the bounds above, from being followed by another.
      for (const char* none : {"value", "text", "tolerance", "by", "pulse_ms"}) {
        if (!failed && t.get(none) != nullptr) {
          fail(out->lines.of(none), path + none, "an expect_rate entry does not take it");
        }
      }
      return;
    }
    if (change) {
      // Without `within` the record's own default applies; a given value must be at least 0.01.
      if (!real(t, "within", path, &out->within, 0.01, 1e9)) return;
      for (const char* none : {"value", "text", "tolerance", "by", "pulse_ms"}) {
        if (!failed && t.get(none) != nullptr) {
          fail(out->lines.of(none), path + none, "an expect_change entry does not take it");
        }
      }
      return;
    }
    // Read directly from the node, so an empty text still counts as given. That matters for the
    // value-or-text test at the end, where presence is what counts.
    if (t.get("text") != nullptr) {
      std::string text_value;
      const toml::node* node = t.get("text");
      if (!node->is_string()) {
        fail(line_of(*node), path + "text", "must be a text");
        return;
      }
      out->text = node->as_string()->get();
    }
    double value = 0;
    if (t.get("value") != nullptr) {
      if (!real(t, "value", path, &value)) return;
      out->value = value;
    }
    if (!real(t, "by", path, &out->by) ||
        !whole_as(t, "pulse_ms", path, 1, 3600000, &out->pulse_ms) ||
        !real(t, "tolerance", path, &out->tolerance, 0, 1e300)) {
      return;
    }
    const bool needs_value =
        out->action == TimelineAction::SET || out->action == TimelineAction::EXPECT;
    // Equal answers mean both were given or neither was, and both cases are errors: a set with
    // value = 1 and text = "a" compares true with true, a bare set false with false. Other actions
    // may leave both out.
    if (needs_value && out->value.has_value() == out->text.has_value()) {
      fail(out->lines.line, path + "value", "give a value or a text");
    }
  }
};

}  // namespace

// Gives the spelling used in the file, or "?" for a value missing from the table. The result
// points to a string literal, so it stays valid and is not freed.
const char* fault_kind_name(FaultKind kind) {
  for (const auto& entry : FAULTS) {
    if (entry.value == kind) return entry.name;
  }
  return "?";
}

const char* rate_measure_name(RateMeasure measure) {
  for (const auto& entry : MEASURES) {
    if (entry.value == measure) return entry.name;
  }
  return "?";
}

// entry() also uses this name as a TOML key, so it has to return exactly the spelling in ACTIONS.
const char* timeline_action_name(TimelineAction action) {
  for (const auto& entry : ACTIONS) {
    if (entry.value == action) return entry.name;
  }
  return "?";
}

// Returns 0, or -1 on an error. *out is cleared first, so earlier contents are lost even when
// parsing fails, and after a later error it holds what was read up to that point. Other top-level
// names are not looked at.
int read_app_simulation(const std::string& text, const std::string& source, AppSimulation* out,
                        std::string* error) {
  *out = AppSimulation{};
  toml::table root;
  if (!parse_toml(text, source, &root, error)) return -1;
  Reader r;
  r.source = source;
  r.error = error;
  // The path is empty at the top level, so messages start with the section's own name. An absent
  // section leaves its list empty. Once a record fails, the loops of the later sections do not
  // run.
  if (const toml::array* peers = r.tables(root, "peers", "")) {
    for (std::size_t i = 0; i < peers->size() && !r.failed; ++i) {
      out->peers.emplace_back();
      r.peer(*peers->get(i)->as_table(), "peers[" + std::to_string(i) + "].", &out->peers.back());
    }
  }
  if (const toml::array* consumers = r.tables(root, "consumers", "")) {
    for (std::size_t i = 0; i < consumers->size() && !r.failed; ++i) {
      out->consumers.emplace_back();
      r.consumer(*consumers->get(i)->as_table(), "consumers[" + std::to_string(i) + "].",
                 &out->consumers.back());
    }
  }
  if (const toml::array* timeline = r.tables(root, "timeline", "")) {
    for (std::size_t i = 0; i < timeline->size() && !r.failed; ++i) {
      out->timeline.emplace_back();
      r.entry(*timeline->get(i)->as_table(), "timeline[" + std::to_string(i) + "].",
              &out->timeline.back());
    }
  }
  return r.failed ? -1 : 0;
}

// The path also serves as the source name in the error lines. Binary mode passes the bytes on
// without line-end translation.
int read_app_simulation_file(const std::string& path, AppSimulation* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": cannot be read";
    return -1;
  }
  std::ostringstream text;
  // For an empty file this insertion sets the stream's fail bit, but str() still gives an empty
  // text, which then goes through the parser like other input.
  text << in.rdbuf();
  return read_app_simulation(text.str(), path, out, error);
}

}  // namespace sb
