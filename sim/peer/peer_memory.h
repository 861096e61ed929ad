// A simulated device's memory: `count` elements of `element_size` bytes from address `start`
// (element size 0: bit-addressed, count bits held in count / 8 + 1 bytes, the length rule's
// size), the value generators that move it, and the two ways a write is stored in it. Written
// from the message layout alone (no code of exchange/ or convert/).
//
// Placement, as a device of this kind lays its data out:
// - the element with address a starts at byte (a - start) × element_size; in a bit-addressed
//   block the bit with address a is in byte (a - start) / 8 at position (a - start) mod 8;
// - bit n of an element is mask 1 << n with lsb_first, else counted from the top bit;
// - numbers take the width of their encoding from the element's first byte: most significant
//   byte first with `swap`, else least significant first; the 32-bit encodings with a byte
//   order of their own (INT32_CDAB ...) lay their bytes as named whatever `swap` says, A the
//   most significant byte: ABCD big-endian, DCBA little-endian, CDAB the two big-endian words
//   exchanged, BADC the bytes of each word exchanged; BIT sets or clears the address's bit of
//   a bit-addressed block;
// - texts and clock records are byte strings; on elements of 2 bytes and more without `swap`
//   each element holds its first character in its most significant byte (so its bytes are
//   reversed in memory).
// Nothing is ever written outside the memory: a generator's value that runs past its end is cut
// there; a write that does not fit is refused whole (peer_store_block).
//
// A generator drives `count` values, the k-th (from 0) at address + k × stride (stride 0: the
// addresses one value takes, peer_value_span), each the generator's value + k × `across`, or
// for a pattern its entry (k + shift) mod n plus k × `across`.
//
// Clock records follow a layout text in the catalogue's TIMn syntax ("BCD,YR,MO,DY,HR,MI,SC"),
// parsed here on its own: the device keeps its idea of its record, so a run shows whether the
// task's catalogue agrees with it.
//
// Writes: peer_store_typed places one typed value (the header's descriptor, the value as a
// little-endian integer of the element size, 8 bytes an IEEE double); peer_store_block copies
// block-format elements, merging only the named bit when a single BIT element is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sb::sim {

enum class PeerGenerator { RAMP, SINE, SQUARE, RANDOM_WALK, COUNTER, CLOCK, TEXT, PATTERN };
enum class PeerEncoding {
  INT8, INT16, INT32, FLOAT32, FLOAT64, BCD16, TEXT, CLOCK,
  INT32_ABCD, INT32_CDAB, INT32_BADC, INT32_DCBA,
  FLOAT32_ABCD, FLOAT32_CDAB, FLOAT32_BADC, FLOAT32_DCBA,
  BIT,
};

// A calendar time: four-digit year, month 1..12, day 1..31, weekday 0 (Sunday) .. 6.
struct PeerTime {
  int year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0, weekday = 2;
};

// A date and time record: one field per byte, all BCD-coded or all binary.
enum class ClockField : uint8_t {
  UNUSED, HOUR, MINUTE, SECOND, CENTURY, YEAR, MONTH1, MONTH0, DAY1, DAY0, WEEKDAY1, WEEKDAY0
};
// BIN,YR,MO,DY,HR,MI,SC: six binary bytes, the clock of a peer given no layout.
std::vector<ClockField> peer_default_clock_fields();
struct PeerClockLayout {
  bool bcd = false;
  std::vector<ClockField> fields = peer_default_clock_fields();
};

// Parses a layout text: "BCD" or "BIN", then one token per byte (X, HR, MI, SC, YP, YR, MO,
// MO1, MO0, DY, DY1, DY0, DOW, DOW1, DOW0), separated by commas and/or spaces, in any case.
// 0, or -1 with the reason in *error (an unknown token, no first token, no field at all).
int peer_clock_layout_parse(const std::string& text, PeerClockLayout* out, std::string* error);

// The calendar time `seconds` after 1980-01-01 00:00:00.
PeerTime peer_time_of(uint32_t seconds);

// The record's bytes for `t`: YR the year in the century, YP the century, DOW from Sunday.
std::string peer_clock_record(const PeerClockLayout& layout, const PeerTime& t);

struct PeerValue {
  uint16_t address = 0;
  PeerGenerator generator = PeerGenerator::RAMP;
  PeerEncoding encoding = PeerEncoding::INT16;
  double start = 0, step = 1, low = 0, high = 0, amplitude = 1, period_s = 2;
  std::string text;
  uint16_t count = 1;    // values driven: a range of addresses
  uint16_t stride = 0;   // addresses from one value to the next; 0 the span of one value
  double across = 0;     // the k-th value of the range adds k × across
  std::vector<double> pattern;  // PATTERN: the values, moved on by whole `step`s per tick
  PeerClockLayout layout;       // CLOCK: its record; `start` > 0 seconds since 1980 to run from
  double value = 0;    // the current value (set from start by peer_memory_init)
  uint32_t seed = 1;   // random walk: the generator's own state, so runs repeat
};

struct PeerGeometry {
  uint8_t element_size = 2;
  bool swap = false, lsb_first = false, bit_origin1 = false;
  uint16_t start = 0, count = 16;
};

// Bytes of device memory for the geometry.
std::size_t peer_memory_bytes(const PeerGeometry& g);

// Byte offset of an element address, or -1 outside the block.
long peer_offset_of(const PeerGeometry& g, uint32_t address);

// Addresses one value of `v` takes: whole elements of its bytes (a text its length, a clock
// its record), on a bit-addressed block 8 per byte (BIT: 1).
uint32_t peer_value_span(const PeerGeometry& g, const PeerValue& v);
// The address of the k-th value of the range.
uint32_t peer_value_address(const PeerGeometry& g, const PeerValue& v, uint32_t k);

// Zeroed memory of the geometry's size (at most `limit` bytes) with every value written once.
void peer_memory_init(const PeerGeometry& g, std::size_t limit, std::vector<PeerValue>* values,
                      std::vector<unsigned char>* memory);

// One tick at `seconds` since the start: every generator moves and writes its value; without
// generators every element counts up by one. `now_local` serves the clocks without `start`.
void peer_memory_tick(const PeerGeometry& g, double seconds, const PeerTime& now_local,
                      std::vector<PeerValue>* values, std::vector<unsigned char>* memory);

// The number `value` in `encoding` at `address` (BCD16: four decimal digits of |value|; BIT:
// set when not 0, on a bit-addressed block only).
void peer_put_number(const PeerGeometry& g, uint32_t address, PeerEncoding encoding, double value,
                     std::vector<unsigned char>* memory);
// The text (or clock bytes) at `address`, as the placement rule above says.
void peer_put_text(const PeerGeometry& g, uint32_t address, const std::string& bytes,
                   std::vector<unsigned char>* memory);

// Stores a typed value for `descriptor` at element `address`: 0x01nn bit nn (0-based) set when
// the value is not 0, cleared otherwise; 0x0400 the low byte, 0x0408 the high byte of the
// element; any other descriptor the whole element. `value` holds `room` bytes. 0, or -1 when the
// address is outside, the element size takes no typed values (0, or room too small).
int peer_store_typed(const PeerGeometry& g, uint32_t address, uint16_t descriptor,
                     const unsigned char* value, std::size_t room,
                     std::vector<unsigned char>* memory);

// Whether a write in element format of `count` elements (bit-addressed: bits) from `address`,
// with `room` payload bytes, can be stored whole: every element within the block and the
// memory held, and the payload bringing the bytes its count needs (bits: (count - 1) / 8 + 1).
enum class PeerBlockFit { FITS, OUTSIDE, SHORT };
PeerBlockFit peer_block_fit(const PeerGeometry& g, uint32_t address, uint16_t count,
                            std::size_t room, std::size_t memory_bytes);

// Stores `count` elements from `address` in element format (`payload` of `room` bytes), all or
// none: a write that peer_block_fit does not find FITS (or count 0) stores nothing, as a device
// refuses a range that passes its end. With `bit_descriptor` (0x01nn) and count 1 only bit nn
// of the element changes. The number of elements (or bits) stored: `count` or 0.
std::size_t peer_store_block(const PeerGeometry& g, uint32_t address, uint16_t count,
                             int bit_descriptor, const unsigned char* payload, std::size_t room,
                             std::vector<unsigned char>* memory);

}  // namespace sb::sim
