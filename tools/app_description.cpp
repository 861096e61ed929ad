/*
 * Turns the TOML text of an application description into an AppDescription and reports what is
 * wrong with it by source, line and field. read_app_description parses the text, checks the
 * top-level names and the domain itself, then hands the sections to one Reader, whose methods
 * descend from station table to station to item and extend the path
 * ("station_tables[0].stations[1].items[2].") as they go. The Reader writes its errors and
 * warnings into the description being filled, so a failed read still returns what was gathered.
 * Numbers pass through number() and word(), which check the range before a value is narrowed to 16
 * bits.
 */
#include "tools/app_description.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "config/conversion_code.h"
#include "tools/suggest.h"
#include "tools/tagrelay_tables.h"
#include "tools/toml_fields.h"

namespace sb {

// Control bytes come out as \xHH, so a line feed inside a quoted name becomes \x0A and the message
// stays on one line. Bytes from 0x80 up pass unchanged, which keeps UTF-8 text readable; without
// the cast to unsigned char they would be negative where char is signed, and would count as below
// 0x20.
std::string one_line(std::string_view description) {
  std::string out;
  for (const char c : description) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", unsigned{byte});
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

// A field that is absent has no line of its own, so the line of its record is given instead.
int FieldLines::of(const std::string& field) const {
  auto it = fields.find(field);
  return it == fields.end() ? line : it->second;
}

namespace {

// The position in this list is the kind number that tag_kind_by_name returns. The Reader compares
// with the bare numbers 0 (digital), 3 (message) and 5 (mailbox), so reordering or inserting names
// means changing those comparisons too.
constexpr const char* KIND_NAMES[] = {"digital", "analog", "real", "message", "long", "mailbox"};

// One parse: an error ends the record it is met in, and the next record is read, so that one
// run names every faulty record. The first error is also *error.
struct Reader : TomlFields {
  std::vector<std::string>* warnings = nullptr;

  // A warning does not make the read fail. The whole line goes through one_line because the source
  // and the field can hold text from outside the program.
  void warn(int line, const std::string& field, const std::string& reason) {
    warnings->push_back(
        one_line(source + ":" + std::to_string(line) + ": warning: " + field + ": " + reason));
  }

  // A whole number; true and false only where the field is a switch (`flag`), so that
  // `count = true` is never taken for 1.
  bool number(const toml::node& node, const std::string& field, int64_t low, int64_t high,
              int64_t* out, bool flag = false) {
    if (node.is_boolean()) {
      if (!flag) return fail(line_of(node), field, "must be a whole number, not true or false");
      *out = node.as_boolean()->get() ? 1 : 0;
    } else if (node.is_integer()) {
      *out = node.as_integer()->get();
    } else {
      return fail(line_of(node), field, "must be a whole number");
    }
    // On this failure *out already holds the refused value. The callers pass a local variable and
    // drop it on false, so it never reaches the description.
    if (*out < low || *out > high) {
      return fail(line_of(node), field,
                  std::to_string(*out) + " is outside " + std::to_string(low) + ".." +
                      std::to_string(high));
    }
    return true;
  }

  // An absent key is a success that leaves *out alone, so whatever the caller put there beforehand
  // is the default. The value is narrowed only after number() has held it to low..high; `high`
  // must therefore not exceed 0xFFFF, or the cast would drop bits.
  bool word(const toml::table& t, const char* key, const std::string& path, uint16_t* out,
            int64_t low = 0, int64_t high = 0xFFFF, bool flag = false) {
    const toml::node* node = t.get(key);
    if (node == nullptr) return true;
    int64_t value = 0;
    if (!number(*node, path + key, low, high, &value, flag)) return false;
    *out = static_cast<uint16_t>(value);
    return true;
  }

  // Gives nullptr both for an absent key and for one of the wrong type, and only the second
  // reports an error. A caller for whom the difference matters asks t.get(key) again, as
  // station_table does.
  const toml::array* array_of_tables(const toml::table& t, const char* key,
                                     const std::string& path) {
    const toml::node* node = t.get(key);
    if (node == nullptr) return nullptr;
    const toml::array* array = node->as_array();
    if (array == nullptr || !array->is_array_of_tables()) {
      fail(line_of(*node), path + key, "must be a list of tables ([[" + path + key + "]])");
      return nullptr;
    }
    return array;
  }

  // The order of the steps matters: `kind` is settled before `capacity` and `initial`, which are
  // checked against it, and `dims` before `initial`, because initial_list measures the list by
  // out->dims.
  void tag(const toml::table& t, const std::string& path, TagDescription* out) {
    keys(t, path, {"name", "kind", "dims", "capacity", "initial"}, &out->lines);
    if (!text(t, "name", path, &out->name)) return;
    if (out->name.empty()) {
      fail(out->lines.line, path + "name", "missing");
      return;
    }
    std::string kind;
    if (!text(t, "kind", path, &kind)) return;
    if (kind.empty()) {
      fail(out->lines.line, path + "kind", "missing");
      return;
    }
    out->kind = tag_kind_by_name(kind);
    if (out->kind < 0) {
      fail(out->lines.of("kind"), path + "kind",
           "'" + kind + "' is not digital, analog, real, message, long or mailbox");
      return;
    }
    // Without `dims` the vector stays empty, which is how initial_list recognises a tag that is no
    // array. A bound of 0 is refused.
    if (const toml::node* dims = t.get("dims")) {
      const toml::array* list = dims->as_array();
      if (list == nullptr || list->empty() || list->size() > 5) {
        fail(line_of(*dims), path + "dims", "must be a list of 1 to 5 bounds");
        return;
      }
      for (const toml::node& bound : *list) {
        int64_t value = 0;
        if (!number(bound, path + "dims", 1, 65535, &value)) return;
        out->dims.push_back(static_cast<uint32_t>(value));
      }
    }
    if (!word(t, "capacity", path, &out->capacity, 1, 0xFFFF)) return;
    // Tests that the key is present, not its value, so a capacity on another kind is refused even
    // when it equals the default.
    if (t.get("capacity") != nullptr && out->kind != 3) {
      fail(out->lines.of("capacity"), path + "capacity", "only a message tag has a capacity");
      return;
    }
    // A single value goes to initial_number or initial_text even when the tag is an array; only a
    // list fills initial_numbers or initial_texts. With dims [2, 3], `initial = 5` gives
    // initial_number 5 and leaves initial_numbers empty.
    if (const toml::node* initial = t.get("initial")) {
      if (out->kind == 5) {
        fail(line_of(*initial), path + "initial", "a mailbox has no initial value");
      } else if (const toml::array* list = initial->as_array()) {
        initial_list(*list, path, out);
      } else {
        initial_value(*initial, path + "initial", out, &out->initial_number, &out->initial_text);
      }
    }
  }

  // One initial value of the tag's kind: a text for a message tag, else a number (a digital
  // tag also takes true and false).
  bool initial_value(const toml::node& node, const std::string& field, const TagDescription* tag,
                     std::optional<double>* number, std::optional<std::string>* text) {
    // On success exactly one of the two outputs is set, the text for kind 3 and the number for the
    // others. initial_list relies on this to choose the vector a value is added to.
    if (tag->kind == 3) {
      if (!node.is_string()) return fail(line_of(node), field, "a message tag's initial value is a text");
      *text = node.as_string()->get();
    } else if (node.is_integer() || node.is_floating_point() ||
               (node.is_boolean() && tag->kind == 0)) {
      *number = node.is_boolean() ? (node.as_boolean()->get() ? 1.0 : 0.0) : node.value_or(0.0);
    } else {
      return fail(line_of(node), field,
                  tag->kind == 0 ? "must be a number or true or false" : "must be a number");
    }
    return true;
  }

  // A list of initial values for an array: every element, either flat or nested bound by bound
  // ([[1, 2, 3], [4, 5, 6]] for dims [2, 3]). A short list is refused: its missing elements
  // would silently keep 0.
  void initial_list(const toml::array& list, const std::string& path, TagDescription* out) {
    const std::string field = path + "initial";
    if (out->dims.empty()) {
      fail(line_of(list), field, "a list of initial values takes an array tag (dims)");
      return;
    }
    uint64_t elements = 1;
    for (uint32_t bound : out->dims) elements *= bound;
    std::string dims;
    for (uint32_t bound : out->dims) dims += (dims.empty() ? "" : ", ") + std::to_string(bound);
    // The first entry alone decides the form. A mixed list is still caught: after a nested start
    // the walk refuses a bare value, and after a flat start initial_value refuses a list. An empty
    // list takes the flat way, to the count check.
    const bool nested = !list.empty() && list.get(0)->is_array();
    // The values in element order; a nested list is walked level by level against the dims.
    std::vector<const toml::node*> values;
    // The lambda receives itself as `self` because it cannot call itself by name. For dims [2, 3]
    // and [[1, 2, 3], [4, 5, 6]] the outer list must have 2 entries and each inner one 3; the
    // values are collected as 1 to 6, the last bound running fastest.
    const auto walk = [&](const auto& self, const toml::array& level, std::size_t depth) -> bool {
      if (level.size() != out->dims[depth]) {
        return fail(line_of(level), field,
                    "a list of " + std::to_string(level.size()) + " at level " +
                        std::to_string(depth + 1) + " of dims [" + dims + "] needs " +
                        std::to_string(out->dims[depth]));
      }
      for (const toml::node& entry : level) {
        const bool inner = depth + 1 < out->dims.size();
        // Both directions are refused here: a value where a further level is due, and a list below
        // the last bound. This also keeps `depth` within out->dims.
        if (inner != entry.is_array()) {
          return fail(line_of(entry), field,
                      inner ? "a nested list needs a list per bound of dims [" + dims + "]"
                            : "a value is expected at the last level of dims [" + dims + "]");
        }
        if (inner) {
          if (!self(self, *entry.as_array(), depth + 1)) return false;
        } else {
          values.push_back(&entry);
        }
      }
      return true;
    };
    if (nested) {
      if (!walk(walk, list, 0)) return;
    } else {
      // A flat list must match the product of the bounds: dims [2, 3] takes 6 values, and 5 or 7
      // are refused.
      if (list.size() != elements) {
        fail(line_of(list), field,
             std::to_string(list.size()) + " values for " + std::to_string(elements) +
                 " elements (dims [" + dims +
                 "]): give every element, or one value for all of them");
        return;
      }
      for (const toml::node& entry : list) values.push_back(&entry);
    }
    // Each element is checked against the tag's kind like a single value. The first faulty one
    // ends the loop, and the values before it stay in the description.
    for (const toml::node* node : values) {
      std::optional<double> number;
      std::optional<std::string> text;
      if (!initial_value(*node, field, out, &number, &text)) return;
      if (number) out->initial_numbers.push_back(*number);
      if (text) out->initial_texts.push_back(*text);
    }
  }

  void item(const toml::table& t, const std::string& path, ItemDescription* out) {
    keys(t, path,
         {"tag", "address", "bit", "length", "sign_bit", "bit_or_length", "count", "conversion"},
         &out->lines);
    if (!text(t, "tag", path, &out->tag)) return;
    if (out->tag.empty()) {
      fail(out->lines.line, path + "tag", "missing");
      return;
    }
    // Presence is tested rather than the value, since 0 is accepted as an address and could not be
    // told from a forgotten field.
    if (t.get("address") == nullptr) {
      fail(out->lines.line, path + "address", "missing");
      return;
    }
    if (!word(t, "address", path, &out->address)) return;
    // The four keys are names for the one field bit_or_length, so at most one may appear. The
    // second one found in this list's order, not in the file's, gets the error. Whether the key
    // suits the conversion can only be checked once the conversion is known, so it is kept in
    // given_key until the end.
    int given = 0;
    const char* given_key = nullptr;
    for (const char* key : {"bit", "length", "sign_bit", "bit_or_length"}) {
      if (t.get(key) == nullptr) continue;
      if (++given > 1) {
        fail(out->lines.of(key), path + key, "give one of bit, length, sign_bit, bit_or_length");
        return;
      }
      given_key = key;
      if (!word(t, key, path, &out->bit_or_length)) return;
    }
    if (!word(t, "count", path, &out->count)) return;
    std::string conversion;
    if (!text(t, "conversion", path, &conversion)) return;
    if (conversion.empty()) {
      fail(out->lines.line, path + "conversion", "missing");
      return;
    }
    // 0 means that no conversion has this name; the message then lists the whole range of names,
    // with the nearest one suggested by did_you_mean.
    out->conversion = conversion_by_name(conversion);
    if (out->conversion == 0) {
      std::vector<std::string> names;
      std::string list;
      for (uint16_t c = FIRST_CONVERSION; c <= LAST_CONVERSION; ++c) {
        names.push_back(conversion_name(c));
        list += (c == FIRST_CONVERSION ? "" : " ") + names.back();
      }
      fail(out->lines.of("conversion"), path + "conversion",
           "'" + conversion + "' is not a conversion" + did_you_mean(conversion, names) +
               "; the conversions: " + list);
      return;
    }
    if (given_key != nullptr) bit_or_length_field(given_key, path, out);
  }

  // The named forms of bit_or_length belong to one conversion each; a time record takes its
  // layout's length whatever is given.
  void bit_or_length_field(const std::string& key, const std::string& path,
                           const ItemDescription* out) {
    const uint16_t c = out->conversion;
    const int line = out->lines.of(key);
    // This comes before the ownership check, so `length` on a time record gives a warning and not
    // an error.
    if (is_time_record_code(c)) {
      warn(line, path + key,
           std::string(conversion_name(c)) + " takes its length from the catalogue's layout; " +
               key + " is not used");
      return;
    }
    const struct {
      const char* key;
      uint16_t code;
    } owners[] = {{"bit", BIT}, {"length", TEXT}, {"sign_bit", SIGNED_FIELD}};
    // `bit` on a TEXT item matches the first row, whose code is BIT, and fails with a message that
    // names `length` as the field to use. The general key bit_or_length is in no row and so passes
    // with any conversion.
    for (const auto& o : owners) {
      if (key == o.key && c != o.code) {
        fail(line, path + key,
             key + " is for " + conversion_name(o.code) + " items; " + conversion_name(c) +
                 (c == BIT || c == TEXT || c == SIGNED_FIELD
                      ? std::string(" takes ") +
                            (c == BIT ? "bit" : c == TEXT ? "length" : "sign_bit")
                      : std::string(" takes none")));
        return;
      }
    }
    if (key == "bit_or_length" || c == BIT || c == TEXT || c == SIGNED_FIELD) return;
  }

  void station(const toml::table& t, const std::string& path, StationDescription* out) {
    std::set<std::string> known = {"mailbox",     "read_enabled", "write_mode", "write_enabled",
                                   "rcv_enabled", "addressing",   "items"};
    // The tag fields are accepted from the same table that the loop below reads them by, so a name
    // added there is both known and read. Its index there is also its index in out->tags.
    for (const char* field : STATION_TAG_FIELDS) known.insert(field);
    keys(t, path, known, &out->lines);  // an unknown field is named; the known are still read
    if (!text(t, "mailbox", path, &out->mailbox)) return;
    if (out->mailbox.empty()) {
      fail(out->lines.line, path + "mailbox", "missing");
      return;
    }
    for (int i = 0; i < STATION_TAG_FIELD_COUNT; ++i) {
      if (!text(t, STATION_TAG_FIELDS[i], path, &out->tags[i])) return;
    }
    // word() alone would let these two through up to 0xFFFF, so range() runs first: `write_mode =
    // 3` is refused as not one of 0..2.
    if (!range(t, "write_mode", path, 2, "0 none, 1 item writes typed where possible, 2 item "
                                         "writes in block format") ||
        !range(t, "addressing", path, 1, "0 addresses from the peer's start, 1 absolute")) {
      return;
    }
    // A configured trigger enables its transfer unless the description says otherwise.
    out->read_enabled = out->tags[0].empty() ? 0 : 1;
    // The defaults must be set before the word() calls, which overwrite them only where the key is
    // given. A station with a write trigger and `write_enabled = false` ends with 0; without that
    // key it ends with 1.
    out->write_enabled = out->tags[1].empty() ? 0 : 1;
    if (!word(t, "read_enabled", path, &out->read_enabled, 0, 0xFFFF, true) ||
        !word(t, "write_mode", path, &out->write_mode) ||
        !word(t, "write_enabled", path, &out->write_enabled, 0, 0xFFFF, true) ||
        !word(t, "rcv_enabled", path, &out->rcv_enabled, 0, 0xFFFF, true) ||
        !word(t, "addressing", path, &out->addressing)) {
      return;
    }
    if (const toml::array* items = array_of_tables(t, "items", path)) {
      // The entry is added before it is read and stays even when faulty, so out->items[i] keeps
      // matching items[i] in the file and in the messages.
      for (std::size_t i = 0; i < items->size(); ++i) {
        out->items.emplace_back();
        item(*items->get(i)->as_table(), path + "items[" + std::to_string(i) + "].",
             &out->items.back());
      }
    }
  }

  // A field whose values above `high` the task takes as `high` (or as another one): refused,
  // with what the values mean.
  bool range(const toml::table& t, const char* key, const std::string& path, int64_t high,
             const char* meaning) {
    const toml::node* node = t.get(key);
    // A value that is not an integer passes here on purpose: the word() call that follows reports
    // the wrong type, and the fault is named once.
    if (node == nullptr || !node->is_integer()) return true;
    const int64_t value = node->as_integer()->get();
    if (value >= 0 && value <= high) return true;
    return fail(line_of(*node), path + key,
                std::to_string(value) + " is not one of 0.." + std::to_string(high) + ": " +
                    meaning);
  }

  void station_table(const toml::table& t, const std::string& path, StationTableDescription* out) {
    keys(t, path, {"dest_mailbox", "max_queued", "stations"}, &out->lines);
    if (!text(t, "dest_mailbox", path, &out->dest_mailbox)) return;
    if (out->dest_mailbox.empty()) {
      fail(out->lines.line, path + "dest_mailbox", "missing");
      return;
    }
    if (!word(t, "max_queued", path, &out->max_queued)) return;
    const toml::array* stations = array_of_tables(t, "stations", path);
    // The key is there but array_of_tables refused it and has reported that; going on would add a
    // misleading "needs at least one station".
    if (stations == nullptr && t.get("stations") != nullptr) return;
    if (stations == nullptr || stations->empty()) {
      fail(out->lines.line, path + "stations", "a station table needs at least one station");
      return;
    }
    // A fault inside one station ends only that station's reading, and the loop goes on to the
    // next.
    for (std::size_t i = 0; i < stations->size(); ++i) {
      out->stations.emplace_back();
      station(*stations->get(i)->as_table(), path + "stations[" + std::to_string(i) + "].",
              &out->stations.back());
    }
  }

  void task(const toml::table& t, AppDescription* out) {
    const std::string path = "task.";
    keys(t, path, {"own_mailbox", "accept", "status_tag", "message_tag"}, &out->task_lines);
    if (!text(t, "own_mailbox", path, &out->own_mailbox) ||
        !text(t, "status_tag", path, &out->status_tag) ||
        !text(t, "message_tag", path, &out->message_tag)) {
      return;
    }
    if (out->own_mailbox.empty()) {
      fail(out->task_lines.line, path + "own_mailbox", "missing");
      return;
    }
    const toml::node* accept = t.get("accept");
    // Without `accept` the flags keep the default of AppDescription. An integer is taken as the
    // flag word itself.
    if (accept == nullptr) return;
    if (accept->is_integer()) {
      word(t, "accept", path, &out->accept_flags);
      return;
    }
    const toml::array* list = accept->as_array();
    if (list == nullptr) {
      fail(line_of(*accept), path + "accept",
           "must be a list of QUERY, READ_REQUEST, WRITE_REQUEST");
      return;
    }
    // A list replaces the default instead of adding to it: [] gives 0, and ["QUERY",
    // "WRITE_REQUEST"] gives 0x0001 | 0x0004 = 0x0005.
    out->accept_flags = 0;
    for (const toml::node& entry : *list) {
      // An entry that is not a text becomes the empty name, which matches none of the three and
      // ends in the error below.
      const std::string name = entry.is_string() ? entry.as_string()->get() : "";
      if (name == "QUERY") {
        out->accept_flags |= 0x0001;
      } else if (name == "READ_REQUEST") {
        out->accept_flags |= 0x0002;
      } else if (name == "WRITE_REQUEST") {
        out->accept_flags |= 0x0004;
      } else {
        fail(line_of(entry), path + "accept", "entries are QUERY, READ_REQUEST or WRITE_REQUEST");
        return;
      }
    }
  }
};

}  // namespace

// The match is exact, including case. Reader::tag tests for a negative result to report an unknown
// kind.
int tag_kind_by_name(const std::string& name) {
  for (int k = 0; k < static_cast<int>(std::size(KIND_NAMES)); ++k) {
    if (name == KIND_NAMES[k]) return k;
  }
  return -1;
}

// Returns 0 or -1. A text that does not parse is reported in *error alone, because the Reader that
// fills out->errors is set up only afterwards. A bad domain or a missing [task] ends the read at
// once; other faults let it continue, so that later sections are reported in the same run.
int read_app_description(const std::string& text, const std::string& source, AppDescription* out,
                         std::string* error) {
  *out = AppDescription{};
  out->source = source;
  toml::table root;
  if (!parse_toml(text, source, &root, error)) return -1;
  Reader r;
  r.source = source;
  r.error = error;
  r.errors = &out->errors;
  r.warnings = &out->warnings;

  // Top-level names: a misspelt section would otherwise be skipped whole. The Modbus I/O server's
  // sections are its own (tagrelay-modbus reads them); the description passes them by.
  static const std::vector<std::string> TOP = {
      "domain",    "task",     "tags",   "station_tables", "peers",
      "consumers", "timeline", "modbus", "modbus_bridge"};
  // `peers`, `consumers` and `timeline` are only let through by name here; their contents are not
  // looked at in this function.
  for (const auto& [key, node] : root) {
    const std::string name(key.str());
    if (std::find(TOP.begin(), TOP.end(), name) != TOP.end()) continue;
    r.fail(line_of(node), name, "unknown top-level name" + did_you_mean(name, TOP) +
                                    "; the description has " +
                                    "domain, [task], [[tags]], [[station_tables]], [[peers]], "
                                    "[[consumers]] and [[timeline]] (and the Modbus "
                                    "server's [[modbus]] and [modbus_bridge])");
  }

  if (const toml::node* domain = root.get("domain")) {
    if (!domain->is_string() || domain->as_string()->get().empty()) {
      r.fail(line_of(*domain), "domain", "must be a text");
      return -1;
    }
    out->domain = domain->as_string()->get();
    // The kernel block holds MVDOMAIN in 8 bytes: a longer domain would be cut and the task
    // would look for its file in another folder.
    if (out->domain.size() > 7) {
      r.fail(line_of(*domain), "domain", "at most 7 characters (the task's MVDOMAIN field)");
      return -1;
    }
    // The domain becomes a folder name: one plain component, nothing that climbs or roots.
    for (char c : out->domain) {
      // The cast is needed because isalnum is undefined for a negative char, which a byte from
      // 0x80 up would be where char is signed.
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) {
        r.fail(line_of(*domain), "domain", "letters, digits, '_' and '-' only");
        return -1;
      }
    }
  }

  const toml::node* task = root.get("task");
  if (task == nullptr || !task->is_table()) {
    r.fail(task == nullptr ? 1 : line_of(*task), "task", "a [task] section is needed");
    return -1;
  }
  r.task(*task->as_table(), out);

  const std::size_t errors_before_tags = out->errors.size();
  if (const toml::array* tags = r.array_of_tables(root, "tags", "")) {
    for (std::size_t i = 0; i < tags->size(); ++i) {
      out->tags.emplace_back();
      r.tag(*tags->get(i)->as_table(), "tags[" + std::to_string(i) + "].", &out->tags.back());
    }
  }
  // Compares error counts, so faults in [task] or in top-level names do not make the tag list
  // incomplete, while one faulty tag does. Without any [[tags]] the empty list counts as complete.
  out->tags_complete = out->errors.size() == errors_before_tags;
  if (const toml::array* tables = r.array_of_tables(root, "station_tables", "")) {
    for (std::size_t i = 0; i < tables->size(); ++i) {
      out->station_tables.emplace_back();
      r.station_table(*tables->get(i)->as_table(), "station_tables[" + std::to_string(i) + "].",
                      &out->station_tables.back());
    }
  }
  if (!r.failed && out->station_tables.empty()) {
    r.fail(1, "station_tables", "at least one [[station_tables]] is needed");
  }
  return r.failed ? -1 : 0;
}

// Reads the domain alone, without judging the rest of the description. Any failure, including an
// absent domain, returns 1 without a message and leaves *domain untouched. The length and
// character rules repeat those of read_app_description and must change together with them.
int read_description_domain(const std::string& path, std::string* domain) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return 1;
  std::ostringstream text;
  text << in.rdbuf();
  std::string error;
  toml::table root;
  if (!parse_toml(text.str(), path, &root, &error)) return 1;
  const toml::node* node = root.get("domain");
  if (node == nullptr || !node->is_string()) return 1;
  const std::string value = node->as_string()->get();
  if (value.empty() || value.size() > 7) return 1;
  for (char c : value) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return 1;
  }
  *domain = value;
  return 0;
}

// The path doubles as the source name in the messages. When the file cannot be opened, only *error
// is set and *out keeps its former contents, unlike after a failed parse, which has already
// cleared it.
int read_app_description_file(const std::string& path, AppDescription* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": cannot be read";
    return -1;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return read_app_description(text.str(), path, out, error);
}

}  // namespace sb
