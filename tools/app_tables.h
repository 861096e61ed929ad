// From an application description to the bytes of its two configuration table files: the
// platform's object table (ct/object.ct) and the task's own file (<domain>/ct/tagrelay.ct),
// with one set of tag references shared by both, so that they always agree.
//
// References: each tag takes the next free index of its kind's table (the kind number; 5 for
// mailboxes), in description order, an array tag as many consecutive indexes as it has
// elements. A station's omitted tag field is written as TAG_NOT_CONFIGURED, a reference that
// is no tag of any table: the task's tag_kind gives -3 for it, so it counts as neither digital
// nor analog (no trigger, no watch), whatever tags index 0 of a table holds.
//
// Files: the task table (own mailbox, accept flags); then per station table its station
// table, followed by one item table per station that has items, in description order, so that
// every item table follows the station it names.
//
// Errors name the description's line and field as read_app_description does.
#pragma once

#include <string>
#include <vector>

#include "platform/mvkernel/mvkernel.h"
#include "tools/app_description.h"
#include "tools/ct_writer.h"

namespace sb {

inline constexpr TagRef TAG_NOT_CONFIGURED{0xFFFF, 0xFFFF};

// A tag of the description with its place.
struct PlacedTag {
  std::string key;  // the object table's search key (the written name)
  int kind = 0;
  TagRef ref{};             // element 0
  uint32_t elements = 1;    // 1 for a tag that is not an array
  std::string object_dims;  // "[10][4]", the object table's form; empty: not an array
  std::string item_dims;    // "10,4", the item record's form
  uint16_t capacity = 0;    // message tags: the capacity the host defines
  const TagDescription* description = nullptr;
};

// Where a table of tagrelay.ct comes from in the description: the task table (both -1), a
// station table (station -1) or the item table of one station.
struct TableOrigin {
  int station_table = -1;
  int station = -1;
};

struct AppTables {
  std::vector<PlacedTag> tags;         // description order
  std::vector<CtTable> object_tables;  // ct/object.ct
  std::vector<CtTable> config_tables;  // <domain>/ct/tagrelay.ct
  std::vector<TableOrigin> config_origins;  // one per config table
  std::vector<std::string> errors;     // every error line of the build
};

// Places every tag and builds both files' tables. 0, or -1 with the first error line in *error
// and every one in out->errors (a record with an error is left out; the others are built).
int build_app_tables(const AppDescription& app, AppTables* out, std::string* error);

// The reference of a written name (with a subscript for an array element) among the placed
// tags. 0, or -1 with the reason (no such tag, a subscript that does not fit) in *reason.
int resolve_placed(const std::vector<PlacedTag>& tags, const std::string& written, TagRef* ref,
                   const PlacedTag** tag, std::string* reason);

}  // namespace sb
