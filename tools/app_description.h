// The readable application description, APPDIR/app.toml: what ctbuild turns into the object
// table and the task's configuration table file, and what the simulation host reads for
// message capacities and initial values. docs/app-description.md is the format's manual.
//
// read_app_description parses the TOML text into plain records and checks every field's type
// and range; it resolves no names (app_tables.h does that). Every record keeps the line it
// starts on and the line of each field it was given, so that later stages name the line too.
// The simulation's sections (peers, consumers, timeline) are read by app_simulation.h; any
// other top-level name is an error, and so is an unknown field inside a known section, so that
// a misspelt name never silently takes its default (each named with the nearest known one).
// An error ends the record it is met in; the other records are still read, so one run names
// every faulty record (AppDescription::errors), and warnings name what the task would run
// otherwise than the author probably meant.
//
// Errors are one line: "FILE:LINE: FIELD: reason", FIELD a path such as
// "station_tables[0].stations[1].read_trigger".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sb {

// Lines of the fields given in one record (absent fields are not in the map).
struct FieldLines {
  int line = 0;  // where the record starts
  std::map<std::string, int> fields;
  int of(const std::string& field) const;  // the field's line, else the record's
};

struct TagDescription {
  std::string name;            // written form without subscript (node:name.member)
  int kind = 0;                // 0..4 tag kinds, 5 mailbox
  std::vector<uint32_t> dims;  // empty: not an array
  uint16_t capacity = 0;       // message tags: 0 = the default (80)
  std::optional<double> initial_number;  // one value for every element
  std::optional<std::string> initial_text;
  // A list: one value per element, in element order (the last subscript counting fastest).
  std::vector<double> initial_numbers;
  std::vector<std::string> initial_texts;
  FieldLines lines;
};

struct ItemDescription {
  std::string tag;  // written form, with a subscript for an array element
  uint16_t address = 0;
  uint16_t bit_or_length = 0;
  uint16_t count = 1;
  uint16_t conversion = 0;  // ConversionCode
  FieldLines lines;
};

// The station record's tag fields, in record order; an empty name is "not configured".
inline constexpr const char* STATION_TAG_FIELDS[] = {
    "read_trigger", "write_trigger", "status_tag", "read_ready", "write_ready", "rcv_ready",
    "read_hold",    "write_hold",    "rcv_hold",   "read_sync",  "write_sync",  "rcv_sync"};
inline constexpr int STATION_TAG_FIELD_COUNT = 12;

struct StationDescription {
  std::string mailbox;  // the station's mailbox tag; its name is the record's name
  std::string tags[STATION_TAG_FIELD_COUNT];  // by STATION_TAG_FIELDS
  uint16_t read_enabled = 0, write_mode = 0, write_enabled = 0, rcv_enabled = 0, addressing = 0;
  std::vector<ItemDescription> items;
  FieldLines lines;
};

struct StationTableDescription {
  std::string dest_mailbox;
  uint16_t max_queued = 10;
  std::vector<StationDescription> stations;
  FieldLines lines;
};

struct AppDescription {
  std::string source;           // file name used in error lines
  std::string domain = "main";  // MVDOMAIN: the configuration goes to <domain>/ct/tagrelay.ct
  std::string own_mailbox;
  uint16_t accept_flags = 0x0001;       // answer queries
  std::string status_tag, message_tag;  // optional: tags of [[tags]] the host gives the task
  std::vector<TagDescription> tags;
  std::vector<StationTableDescription> station_tables;
  FieldLines task_lines;
  // Every error line of the read (the first is also the reader's *error), and the warnings:
  // what the task runs, but probably not as the author meant.
  std::vector<std::string> errors, warnings;
  bool tags_complete = true;  // every [[tags]] record read without an error
};

// Default capacity of a message tag that names none.
inline constexpr uint16_t DEFAULT_MESSAGE_CAPACITY = 80;

// Tag kind by its name in the description ("digital", "analog", "real", "message", "long",
// "mailbox"), or -1.
int tag_kind_by_name(const std::string& name);

// An error text as one line: every control byte (a newline the file or the TOML library's
// message quoted, an escape) shown as \xNN.
std::string one_line(std::string_view text);

// Parses `text`. 0, or -1 with the error line in *error (the description is then partial).
int read_app_description(const std::string& text, const std::string& source, AppDescription* out,
                         std::string* error);

// The `domain` of the description at `path` alone, for the tools that take the task's domain
// from the folder (the rest of the file is not checked). 0 with it in *domain; 1 when the file
// cannot be read, does not parse or names no valid domain.
int read_description_domain(const std::string& path, std::string* domain);

// Reads the file and parses it; the error line names the file.
int read_app_description_file(const std::string& path, AppDescription* out, std::string* error);

}  // namespace sb
