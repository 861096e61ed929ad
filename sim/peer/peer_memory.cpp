/*
 * Moves a set of value generators, lays their results as raw bytes into a vector that stands for a
 * device's memory, and takes writes into the same bytes. peer_memory_init comes first: it sizes
 * the vector and sets each generator's running value, which peer_memory_tick then advances and
 * writes again through write_value. Generated values and stored writes both find their place with
 * peer_offset_of. The peer_store functions change the memory alone, not the generators, so what
 * they store at a driven address lasts until the next tick writes over it. All state sits in the
 * caller's values and memory.
 */
#include "sim/peer/peer_memory.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "platform/bytes/endian.h"

namespace sb::sim {
namespace {

constexpr double PI = 3.14159265358979323846;

// Bytes a number takes in memory. TEXT and CLOCK fall to the default 0, which peer_put_number
// takes as "not a number" and writes nothing.
int encoding_width(PeerEncoding e) {
  switch (e) {
    case PeerEncoding::INT8: case PeerEncoding::BIT: return 1;
    case PeerEncoding::INT16: case PeerEncoding::BCD16: return 2;
    case PeerEncoding::INT32: case PeerEncoding::FLOAT32:
    case PeerEncoding::INT32_ABCD: case PeerEncoding::INT32_CDAB:
    case PeerEncoding::INT32_BADC: case PeerEncoding::INT32_DCBA:
    case PeerEncoding::FLOAT32_ABCD: case PeerEncoding::FLOAT32_CDAB:
    case PeerEncoding::FLOAT32_BADC: case PeerEncoding::FLOAT32_DCBA: return 4;
    case PeerEncoding::FLOAT64: return 8;
    default: return 0;
  }
}

// For the 32-bit encodings of a fixed byte order: which byte of the value (0 the least
// significant) lies at each of the four memory bytes; null for the others.
const int* fixed_order(PeerEncoding e) {
  // Indexed by memory position, not by value byte: 0x11223344 as CDAB reads {1, 0, 3, 2} and so
  // lies in memory as 33 44 11 22.
  static constexpr int ABCD[4] = {3, 2, 1, 0}, CDAB[4] = {1, 0, 3, 2}, BADC[4] = {2, 3, 0, 1},
                       DCBA[4] = {0, 1, 2, 3};
  switch (e) {
    case PeerEncoding::INT32_ABCD: case PeerEncoding::FLOAT32_ABCD: return ABCD;
    case PeerEncoding::INT32_CDAB: case PeerEncoding::FLOAT32_CDAB: return CDAB;
    case PeerEncoding::INT32_BADC: case PeerEncoding::FLOAT32_BADC: return BADC;
    case PeerEncoding::INT32_DCBA: case PeerEncoding::FLOAT32_DCBA: return DCBA;
    default: return nullptr;
  }
}

// Must list the same FLOAT32 names as encoding_width and fixed_order: one left out here would be
// stored as a wrapped integer instead of as float bits.
bool is_float32(PeerEncoding e) {
  return e == PeerEncoding::FLOAT32 || e == PeerEncoding::FLOAT32_ABCD ||
         e == PeerEncoding::FLOAT32_CDAB || e == PeerEncoding::FLOAT32_BADC ||
         e == PeerEncoding::FLOAT32_DCBA;
}

// The low `width` bytes of trunc(v) as two's complement; never a cast of an out-of-range double.
uint64_t wrap_integer(double v, int width) {
  // NaN and the infinities have no integer part to wrap, so they become 0.
  if (!std::isfinite(v)) return 0;
  // Callers pass widths 1, 2 or 4. There the modulus is at most 2^32, and the sums below are exact
  // in a double.
  const double modulus = std::ldexp(1.0, 8 * width);
  double m = std::fmod(std::trunc(v), modulus);
  // fmod keeps the sign of its first argument, so a negative rest is lifted into range: -1 at
  // width 2 becomes 65535, the two's complement 0xFFFF.
  if (m < 0) m += modulus;
  return static_cast<uint64_t>(m);
}

// Packs four decimal digits, one per nibble with the units lowest. The sign and the fraction are
// dropped and higher digits cut: -12345.9 gives 12345, then 2345, then 0x2345.
uint64_t bcd16(double v) {
  uint64_t n = wrap_integer(std::fabs(v), 4) % 10000;
  uint64_t out = 0;
  for (int digit = 0; digit < 4; ++digit, n /= 10) out |= (n % 10) << (4 * digit);
  return out;
}

// `width` bytes of `bits` at `offset`, in the device's byte order, cut at the memory's end.
void put_bits(const PeerGeometry& g, long offset, uint64_t bits, int width,
              std::vector<unsigned char>* memory) {
  for (int i = 0; i < width; ++i) {
    // i counts from the least significant byte, so with swap it fills from the far end: 0x1234 at
    // width 2 puts 0x34 at offset + 1 and 0x12 at offset.
    const long at = offset + (g.swap ? width - 1 - i : i);
    if (at >= 0 && static_cast<std::size_t>(at) < memory->size()) {
      (*memory)[at] = static_cast<unsigned char>(bits >> (8 * i));
    }
  }
}

// The inverse of put_bits with the same byte order, so a read, change and write back leaves the
// other bits as they were. Bytes past the memory's end read as 0.
uint64_t get_bits(const PeerGeometry& g, long offset, int width,
                  const std::vector<unsigned char>& memory) {
  uint64_t bits = 0;
  for (int i = 0; i < width; ++i) {
    const long at = offset + (g.swap ? width - 1 - i : i);
    if (at >= 0 && static_cast<std::size_t>(at) < memory.size()) {
      bits |= uint64_t{memory[at]} << (8 * i);
    }
  }
  return bits;
}

// The mask of bit n in an element of `width` bytes (as a number of that width).
uint64_t bit_mask(const PeerGeometry& g, unsigned n, int width) {
  const unsigned bits = 8u * static_cast<unsigned>(width);
  // A bit number beyond the element gives an empty mask: callers then write the element back
  // unchanged. It also keeps the shifts below in range.
  if (n >= bits) return 0;
  // For n = 0 at width 2 this is 0x0001 with lsb_first and 0x8000 without.
  return g.lsb_first ? uint64_t{1} << n : uint64_t{1} << (bits - 1 - n);
}

uint32_t next_random(uint32_t* state) {  // xorshift32: small, repeatable, no library state
  // Zero is a fixed point of xorshift: the state would stay 0 for good, so it is replaced by 1.
  uint32_t x = *state == 0 ? 1 : *state;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  *state = x;
  return x;
}

// The number of the k-th value of the range.
double number_of(const PeerValue& v, uint32_t k) {
  double base = v.value;
  // For a pattern, v.value is not a number to write but the shift into the entries.
  if (v.generator == PeerGenerator::PATTERN) {
    const double n = static_cast<double>(v.pattern.size());
    if (n == 0) return 0;
    // The double fmod keeps the index in 0..n-1 for a negative shift too: with n = 3, k = 0 and
    // shift -1 the inner result is -1, plus 3 is 2, so the last entry is taken.
    const double place = std::fmod(std::fmod(k + std::trunc(v.value), n) + n, n);
    base = v.pattern[static_cast<std::size_t>(place)];
  }
  return base + k * v.across;
}

// The clock's time: from `start` on when it has one, else the local time.
PeerTime clock_time(const PeerValue& v, double seconds, const PeerTime& now_local) {
  if (v.start <= 0) return now_local;
  // Only whole seconds count, and a negative elapsed time counts as none. The next line holds the
  // sum at the largest uint32_t, since casting a larger double would be undefined.
  const double at = std::trunc(v.start) + std::floor(std::max(seconds, 0.0));
  return peer_time_of(at >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(at));
}

// Writes all values of one generator's range from its current state without moving it, so
// peer_memory_init can use it before the first tick. An address outside the block is dropped by
// the put functions, while the rest of the range is still written.
void write_value(const PeerGeometry& g, const PeerValue& v, double seconds,
                 const PeerTime& now_local, std::vector<unsigned char>* memory) {
  // Built once before the loop, so every record of the range shows the same time.
  const std::string clock = v.generator == PeerGenerator::CLOCK
                                ? peer_clock_record(v.layout, clock_time(v, seconds, now_local))
                                : std::string();
  // A count of 0 is treated as 1: a generator drives at least one value.
  for (uint32_t k = 0; k < std::max<uint32_t>(v.count, 1); ++k) {
    const uint32_t address = peer_value_address(g, v, k);
    if (v.generator == PeerGenerator::TEXT) {
      peer_put_text(g, address, v.text, memory);
    } else if (v.generator == PeerGenerator::CLOCK) {
      peer_put_text(g, address, clock, memory);
    } else {
      peer_put_number(g, address, v.encoding, number_of(v, k), memory);
    }
  }
}

}  // namespace

std::vector<ClockField> peer_default_clock_fields() {
  std::vector<ClockField> fields;
  for (ClockField f : {ClockField::YEAR, ClockField::MONTH1, ClockField::DAY1, ClockField::HOUR,
                       ClockField::MINUTE, ClockField::SECOND}) {
    fields.push_back(f);
  }
  return fields;
}

int peer_clock_layout_parse(const std::string& text, PeerClockLayout* out, std::string* error) {
  static constexpr struct {
    const char* token;
    ClockField field;
  } TOKENS[] = {{"X", ClockField::UNUSED},     {"HR", ClockField::HOUR},
                {"MI", ClockField::MINUTE},    {"SC", ClockField::SECOND},
                {"YP", ClockField::CENTURY},   {"YR", ClockField::YEAR},
                {"MO", ClockField::MONTH1},    {"MO1", ClockField::MONTH1},
                {"MO0", ClockField::MONTH0},   {"DY", ClockField::DAY1},
                {"DY1", ClockField::DAY1},     {"DY0", ClockField::DAY0},
                {"DOW", ClockField::WEEKDAY1}, {"DOW1", ClockField::WEEKDAY1},
                {"DOW0", ClockField::WEEKDAY0}};
  std::vector<std::string> tokens;
  std::string token;
  // The added comma ends the last token, so no flush is needed after the loop. Empty tokens are
  // skipped, which makes "BCD, YR" and "BCD,YR" equal.
  for (const char c : text + ",") {
    if (c == ',' || c == ' ') {
      if (!token.empty()) tokens.push_back(token);
      token.clear();
    } else {
      // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
      // first.
      token.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
  }
  if (tokens.empty() || (tokens[0] != "BCD" && tokens[0] != "BIN")) {
    *error = "a layout starts with BCD or BIN (\"BCD,YR,MO,DY,HR,MI,SC\")";
    return -1;
  }
  if (tokens.size() == 1) {
    *error = "a layout names at least one byte after " + tokens[0];
    return -1;
  }
  // Filled locally and copied to *out only at the end, so a failed parse leaves the caller's
  // layout as it was.
  PeerClockLayout layout;
  layout.bcd = tokens[0] == "BCD";
  // A new layout already holds the six default fields, and the parsed ones would otherwise be
  // appended to them.
  layout.fields.clear();
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    const auto* match = std::find_if(std::begin(TOKENS), std::end(TOKENS), [&](const auto& t) {
      return tokens[i] == t.token;
    });
    if (match == std::end(TOKENS)) {
      *error = "'" + tokens[i] + "' is not X, HR, MI, SC, YP, YR, MO, MO0, MO1, DY, DY0, DY1, DOW, "
               "DOW0 or DOW1";
      return -1;
    }
    layout.fields.push_back(match->field);
  }
  *out = layout;
  return 0;
}

// Splits off whole days, then takes away years and months until the rest fits. Day 60 of 1980
// loses 31 for January and 29 for the leap February, leaving 0 in March: 1 March.
PeerTime peer_time_of(uint32_t seconds) {
  static constexpr int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  PeerTime t;
  uint32_t days = seconds / 86400;
  const uint32_t rest = seconds % 86400;
  t.weekday = static_cast<int>((days + 2) % 7);  // 1980-01-01 was a Tuesday
  // Evaluated anew for each year. In the loop below, t.year++ hands the old year to leap, so the
  // length taken off is that of the year being left.
  auto leap = [](int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); };
  while (days >= (leap(t.year) ? 366u : 365u)) days -= leap(t.year++) ? 366u : 365u;
  for (int m = 0; m < 12; ++m) {
    // Only February (m == 1) depends on the year, which is final by now.
    const uint32_t length = DAYS[m] + (m == 1 && leap(t.year) ? 1u : 0u);
    if (days < length) {
      t.month = m + 1;
      break;
    }
    days -= length;
  }
  t.day = static_cast<int>(days) + 1;
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest % 3600 / 60);
  t.second = static_cast<int>(rest % 60);
  return t;
}

std::string peer_clock_record(const PeerClockLayout& layout, const PeerTime& t) {
  std::string bytes;
  for (const ClockField f : layout.fields) {
    int v = 0;
    switch (f) {
      case ClockField::UNUSED: v = 0; break;
      case ClockField::HOUR: v = t.hour; break;
      case ClockField::MINUTE: v = t.minute; break;
      case ClockField::SECOND: v = t.second; break;
      case ClockField::CENTURY: v = t.year / 100; break;
      case ClockField::YEAR: v = t.year % 100; break;
      case ClockField::MONTH1: v = t.month; break;
      case ClockField::MONTH0: v = t.month - 1; break;
      case ClockField::DAY1: v = t.day; break;
      case ClockField::DAY0: v = t.day - 1; break;
      case ClockField::WEEKDAY1: v = t.weekday + 1; break;
      case ClockField::WEEKDAY0: v = t.weekday; break;
    }
    // Brings the field into one byte, 0..255, even when a caller's PeerTime holds odd numbers.
    v = ((v % 256) + 256) % 256;
    // Keeps the two lowest decimal digits, one per nibble: 59 becomes 0x59. In 1995 YR gives 0x95
    // and YP 0x19.
    if (layout.bcd) v = (v / 10 % 10) * 16 + v % 10;
    bytes.push_back(static_cast<char>(v));
  }
  return bytes;
}

// Serves as the stride when a range names none, so neighbouring values touch without overlapping.
uint32_t peer_value_span(const PeerGeometry& g, const PeerValue& v) {
  std::size_t bytes = 0;
  if (v.generator == PeerGenerator::TEXT) {
    bytes = v.text.size();
  } else if (v.generator == PeerGenerator::CLOCK) {
    bytes = v.layout.fields.size();
  } else if (v.encoding == PeerEncoding::BIT) {
    return 1;
  } else {
    bytes = static_cast<std::size_t>(encoding_width(v.encoding));
  }
  // The lower bound matters for an empty text: a span of 0 would put every value of the range at
  // one address.
  bytes = std::clamp<std::size_t>(bytes, 1, 65536);  // a value never spans more than a block
  if (g.element_size == 0) return static_cast<uint32_t>(8 * bytes);
  // Rounds up to whole elements: 3 bytes on elements of 2 take 2 addresses.
  return static_cast<uint32_t>((bytes + g.element_size - 1) / g.element_size);
}

uint32_t peer_value_address(const PeerGeometry& g, const PeerValue& v, uint32_t k) {
  // Computed in 64 bits because a long text on a bit-addressed block can span up to 524288
  // addresses, and k times that overflows 32 bits. A wrapped address could land inside the block
  // again.
  const uint64_t stride = v.stride != 0 ? v.stride : peer_value_span(g, v);
  const uint64_t address = v.address + uint64_t{k} * stride;
  return address > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(address);  // past any block
}

std::size_t peer_memory_bytes(const PeerGeometry& g) {
  return g.element_size == 0 ? g.count / 8u + 1u : std::size_t{g.element_size} * g.count;
}

long peer_offset_of(const PeerGeometry& g, uint32_t address) {
  // The lower bound is tested first, since the unsigned difference would wrap for an address below
  // start.
  if (address < g.start || address - g.start >= g.count) return -1;
  const long n = static_cast<long>(address - g.start);
  // On a bit-addressed block this is the byte holding the bit. Numbers and texts therefore start
  // at that byte, whatever the bit's position in it.
  return g.element_size == 0 ? n / 8 : n * g.element_size;
}

void peer_put_number(const PeerGeometry& g, uint32_t address, PeerEncoding encoding, double value,
                     std::vector<unsigned char>* memory) {
  const long at = peer_offset_of(g, address);
  const int width = encoding_width(encoding);
  if (at < 0 || width == 0) return;
  if (encoding == PeerEncoding::BIT) {
    if (g.element_size != 0) return;  // a bit of an element needs a bit number: not a value
    const unsigned position = (address - g.start) % 8;
    // Address start + 3 gives 0x08 with lsb_first and 0x10 without.
    const unsigned mask = g.lsb_first ? 1u << position : 0x80u >> position;
    unsigned char& byte = (*memory)[static_cast<std::size_t>(at)];
    byte = static_cast<unsigned char>(value != 0 ? byte | mask : byte & ~mask);
    return;
  }
  uint64_t bits = 0;
  if (is_float32(encoding)) {
    // A double outside the float's range would be undefined behaviour to narrow: saturate.
    const double limited = std::isfinite(value) ? std::clamp(value, -3.4028234663852886e38,
                                                             3.4028234663852886e38)
                                                : value;
    bits = float_to_bits(static_cast<float>(limited));
  } else if (encoding == PeerEncoding::FLOAT64) {
    bits = double_to_bits(value);
  } else if (encoding == PeerEncoding::BCD16) {
    bits = bcd16(value);
  } else {
    bits = wrap_integer(value, width);
  }
  // Comes before put_bits because these encodings ignore g.swap. Bytes past the memory's end are
  // skipped, as they are there.
  if (const int* order = fixed_order(encoding)) {
    for (int i = 0; i < 4; ++i) {
      const std::size_t place = static_cast<std::size_t>(at) + i;
      if (place < memory->size()) {
        (*memory)[place] = static_cast<unsigned char>(bits >> (8 * order[i]));
      }
    }
    return;
  }
  put_bits(g, at, bits, width, memory);
}

void peer_put_text(const PeerGeometry& g, uint32_t address, const std::string& bytes,
                   std::vector<unsigned char>* memory) {
  const long at = peer_offset_of(g, address);
  if (at < 0) return;
  const std::size_t s = g.element_size;
  // Single-byte elements and bit-addressed blocks have no order within an element, so their text
  // lies straight.
  const bool reversed = s >= 2 && !g.swap;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Mirrors the index within its element: with s = 2 the characters 0, 1, 2 go to bytes 1, 0, 3.
    // After an odd length the last element's other byte keeps its old content.
    const std::size_t place = reversed ? (i / s) * s + (s - 1 - i % s) : i;
    const std::size_t target = static_cast<std::size_t>(at) + place;
    if (target < memory->size()) (*memory)[target] = static_cast<unsigned char>(bytes[i]);
  }
}

void peer_memory_init(const PeerGeometry& g, std::size_t limit, std::vector<PeerValue>* values,
                      std::vector<unsigned char>* memory) {
  memory->assign(std::min(peer_memory_bytes(g), limit), 0);
  const PeerTime first_clock;  // until the first tick: 1980-01-01 00:00:00 unless `start`
  for (PeerValue& v : *values) {
    // A square wave begins in its low half, which matches what peer_memory_tick computes at 0
    // seconds. SINE begins at its centre line, start.
    v.value = v.generator == PeerGenerator::SQUARE ? v.low : v.start;
    if (v.seed == 0) v.seed = 1;
    // Values are written in list order, so where two overlap the later one wins.
    write_value(g, v, 0, first_clock, memory);
  }
}

void peer_memory_tick(const PeerGeometry& g, double seconds, const PeerTime& now_local,
                      std::vector<PeerValue>* values, std::vector<unsigned char>* memory) {
  if (values->empty()) {
    const int width = g.element_size == 0 ? 1 : g.element_size;
    // An incomplete element at the end, left when the memory was cut by the limit, is not counted
    // up.
    for (std::size_t at = 0; at + width <= memory->size(); at += width) {
      // put_bits keeps only the low `width` bytes, so a full element rolls over: 0xFFFF becomes 0.
      put_bits(g, static_cast<long>(at), get_bits(g, static_cast<long>(at), width, *memory) + 1,
               width, memory);
    }
    return;
  }
  for (PeerValue& v : *values) {
    switch (v.generator) {
      case PeerGenerator::RAMP:
        v.value += v.step;
        // Bounds apply only when high lies above low; otherwise the ramp runs on without limit. A
        // value equal to high is kept.
        if (v.high > v.low && (v.value > v.high || v.value < v.low)) {
          const double span = v.high - v.low;
          // Folds the overshoot back in rather than restarting at low: with 0..10, a value of 12
          // becomes 2 and -3 becomes 7.
          v.value = v.low + std::fmod(std::fmod(v.value - v.low, span) + span, span);
        }
        break;
      case PeerGenerator::COUNTER:
      case PeerGenerator::PATTERN:  // the pattern's shift
        v.value += std::trunc(v.step);
        break;
      case PeerGenerator::SINE:
        // SINE and SQUARE are computed from the elapsed time, not from the last value, so uneven
        // ticks cause no drift.
        v.value = v.start + v.amplitude * std::sin(2 * PI * seconds / v.period_s);
        break;
      case PeerGenerator::SQUARE:
        v.value = std::fmod(seconds, v.period_s) < v.period_s / 2 ? v.low : v.high;
        break;
      case PeerGenerator::RANDOM_WALK: {
        const double unit = static_cast<double>(next_random(&v.seed)) / 4294967295.0;  // 0..1
        // Maps 0..1 to a move between -step and +step.
        v.value += (2 * unit - 1) * v.step;
        // std::clamp is undefined when low exceeds high, so the test must stay.
        if (v.high > v.low) v.value = std::clamp(v.value, v.low, v.high);
        break;
      }
      case PeerGenerator::CLOCK:
      case PeerGenerator::TEXT:
        break;
    }
    // Runs for TEXT and CLOCK too: the clock's new time comes in through `seconds` and
    // `now_local`, and a text is restored if a write changed it.
    write_value(g, v, seconds, now_local, memory);
  }
}

int peer_store_typed(const PeerGeometry& g, uint32_t address, uint16_t descriptor,
                     const unsigned char* value, std::size_t room,
                     std::vector<unsigned char>* memory) {
  const int s = g.element_size;
  const long at = peer_offset_of(g, address);
  // All refusals, here and in the switch's default, come before the first write, so -1 means the
  // memory is unchanged.
  if (at < 0 || s == 0 || room < static_cast<std::size_t>(s)) return -1;
  // The typed value: a little-endian integer of the element size, or a double on 8 bytes.
  int64_t number = 0;
  double real = 0;
  switch (s) {
    // The signed casts extend the sign, so a byte 0xFF is -1. wrap_integer turns it back into the
    // same bits when stored.
    case 1: number = static_cast<int8_t>(value[0]); break;
    case 2: number = static_cast<int16_t>(get_le16(value)); break;
    case 4: number = static_cast<int32_t>(get_le32(value)); break;
    case 8: real = double_from_bits(get_le64(value)); break;
    default: return -1;
  }
  // Exact, since a double holds every 32-bit integer.
  if (s != 8) real = static_cast<double>(number);
  const uint64_t element = get_bits(g, at, s, *memory);
  if ((descriptor & 0xFF00) == 0x0100) {
    // A bit number beyond the element gives mask 0: the element stays as it is and the call still
    // returns 0.
    const uint64_t mask = bit_mask(g, descriptor & 0xFFu, s);
    put_bits(g, at, real != 0 ? element | mask : element & ~mask, s, memory);
  } else if (descriptor == 0x0400 || descriptor == 0x0408) {
    const int shift = descriptor == 0x0408 ? 8 : 0;
    const uint64_t byte = wrap_integer(real, 1) << shift;
    // Replaces one byte and keeps the others: element 0x1234 with 0x0408 and value 0x56 becomes
    // 0x5634. High and low refer to the element's number, so put_bits settles where the byte lies.
    put_bits(g, at, (element & ~(uint64_t{0xFF} << shift)) | byte, s, memory);
  } else if (s == 8) {
    put_bits(g, at, double_to_bits(real), 8, memory);
  } else {
    put_bits(g, at, wrap_integer(real, s), s, memory);
  }
  return 0;
}

PeerBlockFit peer_block_fit(const PeerGeometry& g, uint32_t address, uint16_t count,
                            std::size_t room, std::size_t memory_bytes) {
  // Must precede the sum below, where a count of 0 would make the last address lie before the
  // first.
  if (count == 0) return PeerBlockFit::OUTSIDE;  // nothing of it lies within the block
  // The first and the last element bound the rest: offsets grow with the address.
  const uint32_t last = address + count - 1u;
  const long first_at = peer_offset_of(g, address), last_at = peer_offset_of(g, last);
  const std::size_t width = g.element_size == 0 ? 1 : g.element_size;
  // Checks the memory actually held as well as the block, because peer_memory_init may have made
  // it smaller than the geometry asks.
  if (first_at < 0 || last_at < 0 || static_cast<std::size_t>(last_at) + width > memory_bytes) {
    return PeerBlockFit::OUTSIDE;
  }
  const std::size_t needed =
      g.element_size == 0 ? (count - 1u) / 8u + 1u : std::size_t{count} * g.element_size;
  // Reached only when the range lies inside, so a write that is both outside and short is reported
  // as OUTSIDE.
  return room < needed ? PeerBlockFit::SHORT : PeerBlockFit::FITS;
}

std::size_t peer_store_block(const PeerGeometry& g, uint32_t address, uint16_t count,
                             int bit_descriptor, const unsigned char* payload, std::size_t room,
                             std::vector<unsigned char>* memory) {
  // Checked before any byte changes; the loops below index payload and memory directly and rely on
  // it.
  if (peer_block_fit(g, address, count, room, memory->size()) != PeerBlockFit::FITS) return 0;
  std::size_t stored = 0;
  if (g.element_size == 0) {
    // Bits: the payload's bit of address x sits where the block's own bit of x sits.
    for (uint32_t x = address; x < uint32_t{address} + count; ++x) {
      const long at = peer_offset_of(g, x);
      // The payload byte advances every eight bits counted from `address`, the position from
      // g.start. With start 0 and address 3, addresses 3..10 all read payload byte 0, at positions
      // 3..7 and then 0..2, so eight bits need just one byte.
      const std::size_t from = (x - address) / 8;
      const unsigned position = (x - g.start) % 8;
      const unsigned char mask = static_cast<unsigned char>(
          g.lsb_first ? 1u << position : 0x80u >> position);
      unsigned char& byte = (*memory)[at];
      byte = static_cast<unsigned char>((payload[from] & mask) ? (byte | mask) : (byte & ~mask));
      ++stored;
    }
    return stored;
  }
  const int s = g.element_size;
  for (uint32_t i = 0; i < count; ++i) {
    const long at = peer_offset_of(g, address + i);
    const std::size_t from = std::size_t{i} * s;
    // With more than one element the descriptor is ignored and whole elements are copied.
    if (count == 1 && (bit_descriptor & 0xFF00) == 0x0100) {
      const uint64_t mask = bit_mask(g, bit_descriptor & 0xFF, s);
      // get_bits reads from a vector, so the element is copied into one. Both sides are then
      // numbers in the device's byte order, and one mask fits both.
      std::vector<unsigned char> element(payload + from, payload + from + s);
      const uint64_t incoming = get_bits(g, 0, s, element);
      const uint64_t current = get_bits(g, at, s, *memory);
      put_bits(g, at, (current & ~mask) | (incoming & mask), s, memory);
    } else {
      // Copied without reordering: the payload already has the element's bytes in the device's
      // order.
      std::copy(payload + from, payload + from + s, memory->begin() + at);
    }
    ++stored;
  }
  return stored;
}

}  // namespace sb::sim
