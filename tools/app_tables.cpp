/*
 * Turns an application description into object table entries and the task's configuration tables,
 * both drawing on one numbering of tags. build_app_tables() runs Builder in two passes: place()
 * gives tags a table and an index, then tables() resolves written names against that list and has
 * station() build station rows with their items. Written names go through split(), and references
 * to placed tags through resolve_placed(), which callers can also use on a finished build. Faults
 * collect in out->errors by way of fail(), and the result is 0 only if that list stays empty.
 */
#include "tools/app_tables.h"

#include <map>

#include "config/records.h"
#include "config/tag_name.h"
#include "tools/suggest.h"
#include "tools/tagrelay_tables.h"

namespace sb {
namespace {

// Sizes the next[] array in place(), which is indexed by a tag's kind without a check: a
// description's kind must lie in 0..5.
constexpr int TABLE_COUNT = 6;  // kinds 0..4 and mailboxes
// TagRef holds the index in 16 bits, so a table ends at index 65535.
constexpr uint32_t TABLE_ELEMENTS = 65536;
constexpr std::size_t ITEM_DIMS_MAX = 17;  // char[18] in the item record

// The parse result of a written name in words.
std::string name_fault(int rc) {
  switch (rc) {
    case TAG_NAME_SEPARATOR:
      return "a misplaced or repeated ':', '[' or '.', or an empty part";
    case TAG_NAME_CHARACTER:
      return "a character a tag name cannot hold, or a part starting with a digit";
    case TAG_NAME_TOO_LONG:
      return "too long: a tag name has at most 48 characters, its name part at most 32, "
             "node:name.member at most 32 (node 8, member 16)";
    case TAG_NAME_SUBSCRIPT_FORM:
      return "the subscript is not bracketed decimal indexes ([3][4])";
    case TAG_NAME_SUBSCRIPT_LONG:
      return "the subscript has more than 16 characters";
    default:
      return "not a tag name (" + std::to_string(rc) + ")";
  }
}

// One build: an error ends the record it is met in; the others are still built, so that one
// run names every faulty record. The first error is also *error.
struct Builder {
  const AppDescription& app;
  std::string* error;
  AppTables* out;

  // The constant false lets a caller write `return fail(...)` or `good = fail(...)` and record the
  // fault in the same statement. *error is set only while the list is empty, so later faults never
  // replace the first.
  bool fail(int line, const std::string& field, const std::string& reason) {
    const std::string text =
        one_line(app.source + ":" + std::to_string(line) + ": " + field + ": " + reason);
    if (out->errors.empty()) *error = text;
    out->errors.push_back(text);
    return false;
  }

  // Splits a written name; the key and the subscript out. False with the reason.
  static bool split(const std::string& written, std::string* key, std::string* subscript,
                    std::string* reason) {
    // Static, so that resolve_placed() can use it without a Builder. On failure *key and
    // *subscript keep their old values and only *reason is written.
    TagName* name = tag_name_new();
    if (name == nullptr) {
      *reason = "no memory";
      return false;
    }
    const int rc = tag_name_parse(name, written.c_str());
    if (rc == TAG_NAME_OK) {
      char text[TAG_NAME_MAX_KEY + 2] = {};
      tag_name_compose(name, TAG_PARTS_KEY, text, sizeof text);
      *key = text;
      *subscript = name->subscript;
    }
    // Both outcomes pass through this one release; the key and subscript are copied out before it,
    // and rc outlives the name for the message below.
    tag_name_free(name);
    if (rc != TAG_NAME_OK) {
      *reason = "'" + written + "' is not a valid tag name: " + name_fault(rc);
      return false;
    }
    return true;
  }

  bool place(AppTables* out) {
    // The next free index per kind. It moves only when a tag is accepted, so a rejected tag leaves
    // no gap in the numbering.
    uint32_t next[TABLE_COUNT] = {};
    // From key to position in app.tags, which gives the duplicate message the line of the first
    // description.
    std::map<std::string, std::size_t> seen;
    for (std::size_t i = 0; i < app.tags.size(); ++i) {
      const TagDescription& d = app.tags[i];
      const std::string field = "tags[" + std::to_string(i) + "].";
      PlacedTag tag;
      std::string subscript, reason;
      if (!split(d.name, &tag.key, &subscript, &reason)) {
        fail(d.lines.of("name"), field + "name", reason);
        continue;
      }
      if (!subscript.empty()) {
        fail(d.lines.of("name"), field + "name",
             "a tag's name has no subscript; give its bounds in dims");
        continue;
      }
      if (seen.count(tag.key) != 0) {
        fail(d.lines.of("name"), field + "name",
             "'" + tag.key + "' is described twice (first at line " +
                 std::to_string(app.tags[seen[tag.key]].lines.line) + ")");
        continue;
      }
      // Recorded before the size checks, so a second description of a tag is reported as a
      // duplicate even when the first one is rejected below.
      seen[tag.key] = i;
      tag.kind = d.kind;
      // Points into app.tags, so the description must outlive the placed tags and its list must
      // not change meanwhile.
      tag.description = &d;
      // For dims 10 and 4, elements goes 1, 10, 40 and the texts become "[10][4]" and "10,4". A
      // break leaves the texts incomplete, but such a tag is always refused by the next check and
      // never stored.
      for (std::size_t k = 0; k < d.dims.size(); ++k) {
        tag.elements *= d.dims[k];
        if (tag.elements > TABLE_ELEMENTS) break;
        tag.object_dims += "[" + std::to_string(d.dims[k]) + "]";
        tag.item_dims += (k == 0 ? "" : ",") + std::to_string(d.dims[k]);
      }
      // Comparing with the room left avoids forming a sum beyond the limit. With next at 65530
      // there are 6 indexes left: an array of 10 is refused, while a later tag of 6 elements or
      // fewer still fits.
      if (tag.elements > TABLE_ELEMENTS - next[d.kind]) {
        fail(d.lines.of(d.dims.empty() ? "name" : "dims"),
             field + (d.dims.empty() ? "name" : "dims"),
             "the table of this kind would pass 65536 elements");
        continue;
      }
      // Few elements can still have a long text: nine dimensions of 1 give exactly 17 characters
      // and pass, ten give 19 and fail.
      if (tag.item_dims.size() > ITEM_DIMS_MAX) {
        fail(d.lines.of("dims"), field + "dims", "the bounds' text passes 17 characters");
        continue;
      }
      // The reference names element 0. An array of 40 starting at index 3 takes 3..42, and the
      // next tag of that kind starts at 43.
      tag.ref = TagRef{static_cast<uint16_t>(d.kind), static_cast<uint16_t>(next[d.kind])};
      next[d.kind] += tag.elements;
      // A capacity of 0 in the description means the default. Storing the effective value here
      // lets station() check text lengths without knowing about the default.
      tag.capacity =
          d.kind == TAG_MESSAGE ? (d.capacity != 0 ? d.capacity : DEFAULT_MESSAGE_CAPACITY) : 0;
      out->tags.push_back(tag);
    }
    return true;
  }

  // A written name of the description to its reference; `kind` -1 accepts every kind.
  bool ref_of(const AppTables& t, const FieldLines& lines, const std::string& path,
              const std::string& field, const std::string& written, int kind, TagRef* ref,
              const PlacedTag** placed = nullptr) {
    std::string reason;
    const PlacedTag* tag = nullptr;
    if (resolve_placed(t.tags, written, ref, &tag, &reason) != 0) {
      return fail(lines.of(field), path + field, reason);
    }
    // Callers pass either -1 or 5, which is why the message can speak of a mailbox. *ref is
    // already written at this point, so only a true result vouches for it.
    if (kind >= 0 && tag->kind != kind) {
      return fail(lines.of(field), path + field, "'" + written + "' is not a mailbox");
    }
    if (placed != nullptr) *placed = tag;
    return true;
  }

  bool station(const AppTables& t, const StationDescription& d, const std::string& path,
               StationSpec* record, CtTable* items) {
    if (d.mailbox.empty()) return false;  // not read (its error is the description's)
    if (d.mailbox.size() >= STATION_NAME_SIZE) {
      return fail(d.lines.of("mailbox"), path + "mailbox",
                  "a station's name has at most 48 characters (a tag name's most)");
    }
    if (!ref_of(t, d.lines, path, "mailbox", d.mailbox, 5, &record->mailbox)) return false;
    record->name = d.mailbox;
    // The order must match STATION_TAG_FIELDS and d.tags: one index i selects the record's field,
    // its name in messages and the written tag.
    TagRef* fields[STATION_TAG_FIELD_COUNT] = {
        &record->read_trigger, &record->write_trigger, &record->status_tag, &record->read_ready,
        &record->write_ready,  &record->rcv_ready,     &record->read_hold,  &record->write_hold,
        &record->rcv_hold,     &record->read_sync,     &record->write_sync, &record->rcv_sync};
    // Collects the result instead of returning at the first fault, so that one run reports the
    // station's other fields and items too. A false result makes tables() drop the whole station,
    // items included.
    bool good = true;
    for (int i = 0; i < STATION_TAG_FIELD_COUNT; ++i) {
      *fields[i] = TAG_NOT_CONFIGURED;
      if (d.tags[i].empty()) continue;
      good &= ref_of(t, d.lines, path, STATION_TAG_FIELDS[i], d.tags[i], -1, fields[i]);
    }
    record->read_enabled = d.read_enabled;
    record->write_mode = d.write_mode;
    record->write_enabled = d.write_enabled;
    record->rcv_enabled = d.rcv_enabled;
    record->addressing = d.addressing;

    std::vector<ItemSpec> records;
    for (std::size_t i = 0; i < d.items.size(); ++i) {
      const ItemDescription& item = d.items[i];
      const std::string ipath = path + "items[" + std::to_string(i) + "].";
      if (item.tag.size() >= 50) {
        good = fail(item.lines.of("tag"), ipath + "tag",
                    "an item's tag name has at most 48 characters (a tag name's most)");
        continue;
      }
      if (item.tag.empty()) {  // not read (its error is the description's)
        good = false;
        continue;
      }
      ItemSpec spec_item;
      const PlacedTag* tag = nullptr;
      if (!ref_of(t, item.lines, ipath, "tag", item.tag, -1, &spec_item.tag, &tag)) {
        good = false;
        continue;
      }
      if (tag->kind == 5) {
        good = fail(item.lines.of("tag"), ipath + "tag", "a mailbox is no item");
        continue;
      }
      // Elements from the item's first one to the end of the tag. If the array has 10 elements
      // from index 100 and the item names the one at 107, 10 - (107 - 100) leaves 3, so a count of
      // 3 passes and 4 fails. The run is measured against the whole array, not against one
      // dimension.
      const uint32_t remaining = tag->elements - (spec_item.tag.index - tag->ref.index);
      // Tested before the range check, which would also refuse this count but with a message about
      // an array's end.
      if (tag->elements == 1 && item.count > 1) {
        good = fail(
            item.lines.of("count"), ipath + "count",
            "'" + item.tag + "' is not an array: one element, not " + std::to_string(item.count));
        continue;
      }
      if (item.count == 0) {
        good = fail(item.lines.of("count"), ipath + "count", "at least 1");
        continue;
      }
      if (item.count > remaining) {
        good = fail(item.lines.of("count"), ipath + "count",
                    std::to_string(item.count) + " elements from '" + item.tag +
                        "' pass the array's end (" + std::to_string(remaining) + " left)");
        continue;
      }
      // The kernel keeps at most the capacity of a message tag: a longer text is cut.
      if (item.conversion == 7 /* TEXT */ && tag->kind == TAG_MESSAGE &&
          item.bit_or_length > tag->capacity) {
        good = fail(item.lines.of("length"), ipath + "length",
                    "length " + std::to_string(item.bit_or_length) + " passes the capacity " +
                        std::to_string(tag->capacity) + " of '" + tag->key +
                        "' (the kernel keeps " + std::to_string(tag->capacity) +
                        " characters); raise its capacity or shorten the item");
        continue;
      }
      spec_item.tag_name = item.tag;
      spec_item.dims = tag->item_dims;
      spec_item.address = item.address;
      spec_item.bit_or_length = item.bit_or_length;
      spec_item.count = item.count;
      spec_item.conversion = item.conversion;
      records.push_back(spec_item);
    }
    // With no records *items stays as the caller made it, and its empty record list tells tables()
    // that there is no item table to add.
    if (!records.empty()) *items = tagrelay_item_table(record->mailbox, records);
    return good;
  }

  // Needs place() to have filled out->tags, and must not change that list: the PlacedTag pointers
  // from ref_of() point into it.
  bool tables(AppTables* out) {
    std::vector<ObjectEntry> entries;
    for (const PlacedTag& tag : out->tags) entries.push_back({tag.key, tag.object_dims, tag.ref});
    out->object_tables = object_tables(entries, 64);

    TagRef own = TAG_NOT_CONFIGURED;
    if (!app.own_mailbox.empty())
      ref_of(*out, app.task_lines, "task.", "own_mailbox", app.own_mailbox, 5, &own);
    // These two names are only checked for existence and kind; their references go into no table
    // here. Kind -1 is passed because ref_of()'s own kind message speaks of mailboxes.
    for (const char* field : {"status_tag", "message_tag"}) {
      const std::string& name =
          std::string(field) == "status_tag" ? app.status_tag : app.message_tag;
      if (name.empty()) continue;
      TagRef ignored{};
      const PlacedTag* tag = nullptr;
      if (!ref_of(*out, app.task_lines, "task.", field, name, -1, &ignored, &tag)) continue;
      const int wanted = std::string(field) == "status_tag" ? TAG_ANALOG : TAG_MESSAGE;
      if (tag->kind != wanted) {
        fail(app.task_lines.of(field), std::string("task.") + field,
             wanted == TAG_ANALOG ? "the status tag is an analog tag"
                                  : "the message tag is a message tag");
      }
    }
    // config_tables and config_origins are parallel lists: a push to one needs a push to the
    // other, in the same order.
    out->config_tables.push_back(tagrelay_task_table(own, app.accept_flags));
    out->config_origins.push_back({});

    // Declared outside the loop, so a mailbox must be unique across all station tables. The key is
    // the resolved reference, so two elements of a mailbox array count as different stations.
    std::map<std::pair<uint16_t, uint16_t>, std::string> stations;
    for (std::size_t s = 0; s < app.station_tables.size(); ++s) {
      const StationTableDescription& d = app.station_tables[s];
      const std::string path = "station_tables[" + std::to_string(s) + "].";
      TagRef dest = TAG_NOT_CONFIGURED;
      if (!d.dest_mailbox.empty())
        ref_of(*out, d.lines, path, "dest_mailbox", d.dest_mailbox, 5, &dest);
      std::vector<StationSpec> station_rows;
      std::vector<CtTable> item_tables;
      std::vector<TableOrigin> item_origins;
      for (std::size_t i = 0; i < d.stations.size(); ++i) {
        const std::string spath = path + "stations[" + std::to_string(i) + "].";
        StationSpec record;
        CtTable items;
        if (!station(*out, d.stations[i], spath, &record, &items)) continue;
        // The task finds a station by its mailbox: a second station on one mailbox would never
        // be found.
        auto key = std::make_pair(record.mailbox.table, record.mailbox.index);
        if (stations.count(key) != 0) {
          return fail(d.stations[i].lines.of("mailbox"), spath + "mailbox",
                      "'" + record.name + "' is the mailbox of " + stations[key] + " already");
        }
        // Keeps the path without its final dot, such as "station_tables[0].stations[1]", for the
        // duplicate message.
        stations[key] = spath.substr(0, spath.size() - 1);
        station_rows.push_back(record);
        // Item tables wait in a list because the station table, which needs all its rows first,
        // has to precede them in the file.
        if (!items.records.empty()) {
          item_tables.push_back(items);
          item_origins.push_back({static_cast<int>(s), static_cast<int>(i)});
        }
      }
      out->config_tables.push_back(tagrelay_station_table(dest, d.max_queued, station_rows));
      out->config_origins.push_back({static_cast<int>(s), -1});
      for (std::size_t k = 0; k < item_tables.size(); ++k) {
        out->config_tables.push_back(item_tables[k]);
        out->config_origins.push_back(item_origins[k]);
      }
    }
    return out->errors.empty();
  }
};

}  // namespace

// Finds the tag by a linear search on the key, then adds the subscript's offset to element 0. On
// failure *ref and *tag stay untouched. `tag` may be null, `ref` and `reason` may not; the pointer
// returned in *tag is valid only as long as `tags` is not changed.
int resolve_placed(const std::vector<PlacedTag>& tags, const std::string& written, TagRef* ref,
                   const PlacedTag** tag, std::string* reason) {
  std::string key, subscript;
  if (!Builder::split(written, &key, &subscript, reason)) return -1;
  for (const PlacedTag& t : tags) {
    if (t.key != key) continue;
    uint32_t offset = 0;
    // Runs for tags without dimensions too, with empty bounds, so that a subscript on a plain tag
    // is judged by the same call.
    const int rc = array_offset(subscript.c_str(), t.object_dims.c_str(), &offset);
    if (rc != TAG_NAME_OK) {
      *reason = rc == TAG_NAME_DIMENSIONS
                    ? "'" + written + "' needs one subscript per dimension of " +
                          (t.object_dims.empty() ? "none" : t.object_dims)
                    : "'" + written + "' lies outside " + t.object_dims;
      return -1;
    }
    *ref = TagRef{t.ref.table, static_cast<uint16_t>(t.ref.index + offset)};
    if (tag != nullptr) *tag = &t;
    return 0;
  }
  // Gathered only once the search has failed, as the candidates for the suggestion.
  std::vector<std::string> keys;
  for (const PlacedTag& t : tags) keys.push_back(t.key);
  *reason = "no tag '" + key + "' in [[tags]]" + did_you_mean(key, keys);
  return -1;
}

int build_app_tables(const AppDescription& app, AppTables* out, std::string* error) {
  *out = AppTables{};
  Builder b{app, error, out};
  // Must come before tables(), which runs even if tags were refused here; a name that refers to a
  // refused tag then adds a "no tag" error of its own.
  b.place(out);
  b.tables(out);
  // On -1 the tables built so far remain in *out, so a caller must check the result before writing
  // them.
  return out->errors.empty() ? 0 : -1;
}

}  // namespace sb
