// The simulation's sections of the application description (app.toml): [[peers]] with their
// [[peers.values]] and [[peers.faults]], [[consumers]] and [[timeline]]. ctbuild never reads
// them; the simulation host does, beside read_app_description (app_description.h), from the
// same file. docs/app-description.md and docs/simulation.md are the manual.
//
// read_app_simulation checks every field's type and range, and that names are texts; it does
// not resolve tag names (the host does that against the kernel, naming the same line and
// field). Every record keeps its lines (FieldLines), so that the host's errors name them too.
// An unknown field inside these sections is an error, so that a misspelt field never silently
// takes its default. A description without these sections gives empty lists.
//
// Errors are one line: "FILE:LINE: FIELD: reason", FIELD a path such as
// "peers[1].faults[0].kind" or "timeline[4].tolerance".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/app_description.h"

namespace sb {

// How a value generator moves a stretch of device memory (once per peer tick).
enum class GeneratorKind { RAMP, SINE, SQUARE, RANDOM_WALK, COUNTER, CLOCK, TEXT, PATTERN };
// How its value lies in device memory, in the peer's byte order from the element's first byte;
// the 32-bit ones with an order of their own (INT32_CDAB ...) in that order whatever the peer's
// swap; BIT one bit of a bit-addressed peer. CLOCK: the record of `layout`.
// (The same order as sim::PeerEncoding, which the host maps them to.)
enum class ValueEncoding {
  INT8, INT16, INT32, FLOAT32, FLOAT64, BCD16, TEXT, CLOCK,
  INT32_ABCD, INT32_CDAB, INT32_BADC, INT32_DCBA,
  FLOAT32_ABCD, FLOAT32_CDAB, FLOAT32_BADC, FLOAT32_DCBA,
  BIT,
};

struct GeneratorDescription {
  uint16_t address = 0;  // element address in the peer's block
  GeneratorKind kind = GeneratorKind::RAMP;
  ValueEncoding encoding = ValueEncoding::INT16;
  double start = 0;      // ramp, counter, random walk: the first value; sine: the middle;
                         // clock: seconds since 1980-01-01 to run from (0: the local time)
  double step = 1;       // ramp, counter: per tick; random walk: largest move per tick;
                         // pattern: places it moves per tick (default 0)
  double low = 0, high = 0;  // ramp: wraps within when high > low; square: its two levels;
                             // random walk: stays within when high > low
  double amplitude = 1;      // sine
  double period_s = 2;       // sine, square
  std::string text;          // text
  std::string layout;        // clock: the record's layout text (empty: BIN,YR,MO,DY,HR,MI,SC)
  std::vector<double> pattern;  // pattern: the values across the range
  uint16_t count = 1;        // values of the range
  uint16_t stride = 0;       // addresses between two of them; 0: the addresses one takes
  double across = 0;         // the k-th value of the range adds k × across
  FieldLines lines;
};

enum class FaultKind {
  ERROR,          // an error reply (QUERY_ERROR, READ_ERROR, WRITE_ERROR) with `number`
  DELAY,          // replies leave `number` milliseconds late
  DROP,           // requests are taken and not answered
  DUPLICATE,      // every reply is sent twice
  TRUNCATE,       // block replies keep only `number` payload bytes (header count unchanged)
  WRONG_MAILBOX,  // replies name the peer's own mailbox instead of the station's
  SWAP_HEADER,    // header words byte-swapped, the envelope's swapped bit set
  RESIZE,         // the element size becomes `number`; a new QUERY_REPLY tells the stations
  MAILBOX_FULL,   // the peer stops taking messages; its mailbox holds at most `number`
  ANNOUNCE,       // at once: an unasked QUERY_REPLY with the same geometry to every station
  FLOOD,          // `number` messages a second that no station takes (`on` picks the kind)
};
// Which requests a fault applies to.
enum class FaultScope { ANY, QUERY, READ, WRITE };

struct FaultDescription {
  FaultKind kind = FaultKind::ERROR;
  FaultScope on = FaultScope::ANY;
  int64_t number = 0;  // error number, milliseconds, element size, bytes or mailbox limit
  int64_t times = 0;   // replies it applies to, then it ends; 0: until cleared
  FieldLines lines;
};

struct PeerDescription {
  std::string mailbox;  // the peer's mailbox tag: a dest_mailbox of the station tables
  uint8_t node = 0;
  std::optional<std::pair<uint16_t, uint16_t>> reference;  // [table, index]: the peer's own
                                                            // names of its stations
  uint8_t element_size = 2;  // 0 bit-addressed, 1, 2, 4, 8
  bool swap = false, lsb_first = false, flag10 = false, bit_origin1 = false;
  uint16_t start = 0, count = 16;
  int scan_ms = 5;        // between two looks at the mailbox
  int receive_ms = 0;     // RECEIVE every so many milliseconds; 0 never
  bool receive_on_change = false;  // RECEIVE after a tick or a write that changed the memory
  std::vector<std::string> receive_to;  // station mailboxes; empty: every station served
  std::vector<GeneratorDescription> values;
  std::vector<FaultDescription> faults;
  FieldLines lines;
};

// A simulated consumer: takes the data and releases the sync tag `after_ms` after it was set.
struct ConsumerDescription {
  std::string sync;
  int after_ms = 200;
  FieldLines lines;
};

enum class TimelineAction {
  SET, PULSE, STEP, HOLD, RELEASE, FAULT, CLEAR, EXPECT, EXPECT_RATE, EXPECT_CHANGE, FAIL
};
// What an expect_rate entry counts for its station, per second over its window (IN_FLIGHT: the
// most reads in flight at once within the window).
enum class RateMeasure { REQUESTS, READS, WRITES, DATA, STATUSES, IN_FLIGHT };

struct TimelineEntry {
  double at = 0;                  // seconds from the start of the run
  std::optional<double> every;    // repeat this often ...
  std::optional<double> until;    // ... up to this time (default: the end of the run)
  TimelineAction action = TimelineAction::SET;
  std::string target;             // the tag (SET .. RELEASE, EXPECT, EXPECT_CHANGE), the peer
                                  // mailbox (FAULT, CLEAR), the station mailbox (EXPECT_RATE) or
                                  // the kernel call (FAIL)
  std::optional<double> value;    // SET, EXPECT: a number
  std::optional<std::string> text;  // SET, EXPECT: a text (message tags)
  double by = 1;                  // STEP
  int pulse_ms = 200;             // PULSE: 1, then 0 this much later
  double tolerance = 0;           // EXPECT: |tag - value| <= tolerance
  FaultDescription fault;         // FAULT; FAIL: `number` the code (0: injected), `times`
  RateMeasure measure = RateMeasure::REQUESTS;  // EXPECT_RATE: `of`
  double window = 1;              // EXPECT_RATE: seconds before `at`
  std::optional<double> low, high;  // EXPECT_RATE: bounds, per second (IN_FLIGHT: reads)
  double within = 1;              // EXPECT_CHANGE: seconds from `at`
  FieldLines lines;
};

struct AppSimulation {
  std::vector<PeerDescription> peers;
  std::vector<ConsumerDescription> consumers;
  std::vector<TimelineEntry> timeline;  // in description order
};

// Names used in the description for the enums (for errors and the host's reports).
const char* fault_kind_name(FaultKind kind);
const char* timeline_action_name(TimelineAction action);
const char* rate_measure_name(RateMeasure measure);

// Parses the simulation's sections of `text`. 0, or -1 with the error line in *error.
int read_app_simulation(const std::string& text, const std::string& source, AppSimulation* out,
                        std::string* error);
int read_app_simulation_file(const std::string& path, AppSimulation* out, std::string* error);

}  // namespace sb
