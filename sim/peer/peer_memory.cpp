/*
 * Holds the device memory behind a peer: a byte image of elements, or of single bits when the
 * element size is 0. peer_memory_init sizes the image and writes the start values,
 * peer_memory_tick moves the generators and writes them again, and the two store functions apply
 * writes that arrive in messages. They share peer_offset_of to turn an address into a byte offset,
 * and numbers pass through put_bits and get_bits, which apply the device's byte order. There is no
 * lock here, so callers that share the memory between threads must hold their own.
 */
#include "sim/peer/peer_memory.h"

#include <algorithm>
#include <cmath>

#include "platform/bytes/endian.h"

namespace sb::sim {
namespace {

constexpr double PI = 3.14159265358979323846;

int encoding_width(PeerEncoding e) {
  switch (e) {
    case PeerEncoding::INT8: return 1;
    case PeerEncoding::INT16: case PeerEncoding::BCD16: return 2;
    case PeerEncoding::INT32: case PeerEncoding::FLOAT32: return 4;
    case PeerEncoding::FLOAT64: return 8;
    // A width of 0 makes peer_put_number write nothing.
    default: return 0;
  }
}

// The low `width` bytes of trunc(v) as two's complement; never a cast of an out-of-range double.
uint64_t wrap_integer(double v, int width) {
  if (!std::isfinite(v)) return 0;
  const double modulus = std::ldexp(1.0, 8 * width);
  // The remainder keeps the sign of v, so negative values are lifted by one modulus: at width 2,
  // -1 becomes 65535 (0xFFFF) and 70000 becomes 4464. Callers pass widths up to 4, which a double
  // holds exactly.
  double m = std::fmod(std::trunc(v), modulus);
  if (m < 0) m += modulus;
  return static_cast<uint64_t>(m);
}

uint64_t bcd16(double v) {
  // The sign is dropped and only the last four decimal digits are kept: 1234 gives 0x1234 and
  // 12345 gives 0x2345.
  uint64_t n = wrap_integer(std::fabs(v), 4) % 10000;
  uint64_t out = 0;
  for (int digit = 0; digit < 4; ++digit, n /= 10) out |= (n % 10) << (4 * digit);
  return out;
}

// `width` bytes of `bits` at `offset`, in the device's byte order, cut at the memory's end.
void put_bits(const PeerGeometry& g, long offset, uint64_t bits, int width,
              std::vector<unsigned char>* memory) {
  for (int i = 0; i < width; ++i) {
    // With swap the highest byte comes first: 0x1234 is laid down as 12 34, without it as 34 12.
    const long at = offset + (g.swap ? width - 1 - i : i);
    if (at >= 0 && static_cast<std::size_t>(at) < memory->size()) {
      (*memory)[at] = static_cast<unsigned char>(bits >> (8 * i));
    }
  }
}

// The mirror of put_bits; bytes beyond the memory's end read as 0.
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
  // An empty mask makes a bit write change nothing, and the test also keeps the shifts below
  // within range. For bit 3 of a 2-byte element the mask is 0x0008 with lsb_first and 0x1000
  // without.
  if (n >= bits) return 0;
  return g.lsb_first ? uint64_t{1} << n : uint64_t{1} << (bits - 1 - n);
}

uint32_t next_random(uint32_t* state) {  // xorshift32: small, repeatable, no library state
  // Xorshift never leaves state 0, so a zero state is replaced by 1.
  uint32_t x = *state == 0 ? 1 : *state;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  *state = x;
  return x;
}

void write_value(const PeerGeometry& g, const PeerValue& v, const int now_local[6],
                 std::vector<unsigned char>* memory) {
  if (v.generator == PeerGenerator::TEXT) {
    peer_put_text(g, v.address, v.text, memory);
  } else if (v.generator == PeerGenerator::CLOCK) {
    std::string bytes;
    for (int i = 0; i < 6; ++i) bytes.push_back(static_cast<char>(now_local[i]));
    peer_put_text(g, v.address, bytes, memory);
  } else {
    peer_put_number(g, v.address, v.encoding, v.value, memory);
  }
}

}  // namespace

std::size_t peer_memory_bytes(const PeerGeometry& g) {
  // The extra byte gives a last, partly filled byte its room: 20 bits take 3 bytes, and 16 bits
  // take 3 as well.
  return g.element_size == 0 ? g.count / 8u + 1u : std::size_t{g.element_size} * g.count;
}

long peer_offset_of(const PeerGeometry& g, uint32_t address) {
  // Testing the lower bound first keeps the unsigned subtraction from wrapping. A valid offset may
  // still lie past the end of a memory that was cut to its limit, so writers check the size
  // themselves.
  if (address < g.start || address - g.start >= g.count) return -1;
  const long n = static_cast<long>(address - g.start);
  // For bits this is the byte that holds the bit: the bit at distance 19 lies in byte 2. With
  // 2-byte elements starting at 10, address 13 lies at offset 6.
  return g.element_size == 0 ? n / 8 : n * g.element_size;
}

void peer_put_number(const PeerGeometry& g, uint32_t address, PeerEncoding encoding, double value,
                     std::vector<unsigned char>* memory) {
  const long at = peer_offset_of(g, address);
  const int width = encoding_width(encoding);
  if (at < 0 || width == 0) return;
  uint64_t bits = 0;
  switch (encoding) {
    case PeerEncoding::FLOAT32: bits = float_to_bits(static_cast<float>(value)); break;
    case PeerEncoding::FLOAT64: bits = double_to_bits(value); break;
    case PeerEncoding::BCD16: bits = bcd16(value); break;
    default: bits = wrap_integer(value, width); break;
  }
  put_bits(g, at, bits, width, memory);
}

void peer_put_text(const PeerGeometry& g, uint32_t address, const std::string& bytes,
                   std::vector<unsigned char>* memory) {
  const long at = peer_offset_of(g, address);
  if (at < 0) return;
  const std::size_t s = g.element_size;
  const bool reversed = s >= 2 && !g.swap;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Without swap the characters are reversed inside each element, so the first one becomes the
    // high byte of the number: ABCD in 2-byte elements is stored as BADC. Bytes of a last element
    // that the text does not fill keep their old content.
    const std::size_t place = reversed ? (i / s) * s + (s - 1 - i % s) : i;
    const std::size_t target = static_cast<std::size_t>(at) + place;
    if (target < memory->size()) (*memory)[target] = static_cast<unsigned char>(bytes[i]);
  }
}

void peer_memory_init(const PeerGeometry& g, std::size_t limit, std::vector<PeerValue>* values,
                      std::vector<unsigned char>* memory) {
  memory->assign(std::min(peer_memory_bytes(g), limit), 0);
  const int zero_clock[6] = {0, 1, 1, 0, 0, 0};
  for (PeerValue& v : *values) {
    // Restarts the generator as well as the memory. A square wave begins at low, the level it has
    // in the first half of its period.
    v.value = v.generator == PeerGenerator::SQUARE ? v.low : v.start;
    if (v.seed == 0) v.seed = 1;
    write_value(g, v, zero_clock, memory);
  }
}

void peer_memory_tick(const PeerGeometry& g, double seconds, const int now_local[6],
                      std::vector<PeerValue>* values, std::vector<unsigned char>* memory) {
  // With no values configured, each whole element counts up by 1 and wraps at its own width, so
  // 0xFF in a 1-byte element becomes 0. Bit blocks are counted byte by byte.
  if (values->empty()) {
    const int width = g.element_size == 0 ? 1 : g.element_size;
    for (std::size_t at = 0; at + width <= memory->size(); at += width) {
      put_bits(g, static_cast<long>(at), get_bits(g, static_cast<long>(at), width, *memory) + 1,
               width, memory);
    }
    return;
  }
  for (PeerValue& v : *values) {
    switch (v.generator) {
      case PeerGenerator::RAMP:
        v.value += v.step;
        if (v.high > v.low && (v.value > v.high || v.value < v.low)) {
          const double span = v.high - v.low;
          // Wraps into the range from either side: for 0 to 10, 12 becomes 2 and -3 becomes 7. The
          // second remainder is what handles values below low. A value equal to high is left
          // alone.
          v.value = v.low + std::fmod(std::fmod(v.value - v.low, span) + span, span);
        }
        break;
      case PeerGenerator::COUNTER:
        v.value += std::trunc(v.step);
        break;
      case PeerGenerator::SINE:
        // Computed from the elapsed time rather than added up, so missed ticks do not shift the
        // phase.
        v.value = v.start + v.amplitude * std::sin(2 * PI * seconds / v.period_s);
        break;
      case PeerGenerator::SQUARE:
        v.value = std::fmod(seconds, v.period_s) < v.period_s / 2 ? v.low : v.high;
        break;
      case PeerGenerator::RANDOM_WALK: {
        const double unit = static_cast<double>(next_random(&v.seed)) / 4294967295.0;  // 0..1
        // Maps 0..1 to -1..1, so step is the largest move in either direction per tick.
        v.value += (2 * unit - 1) * v.step;
        if (v.high > v.low) v.value = std::clamp(v.value, v.low, v.high);
        break;
      }
      case PeerGenerator::CLOCK:
      case PeerGenerator::TEXT:
        break;
    }
    // Every listed value is written again on each tick, so data that a message stored at its
    // address lasts only until the next tick.
    write_value(g, v, now_local, memory);
  }
}

int peer_store_typed(const PeerGeometry& g, uint32_t address, uint16_t descriptor,
                     const unsigned char* value, std::size_t room,
                     std::vector<unsigned char>* memory) {
  const int s = g.element_size;
  const long at = peer_offset_of(g, address);
  // Bit blocks have no typed form, and a value shorter than one element is refused before any byte
  // of it is read.
  if (at < 0 || s == 0 || room < static_cast<std::size_t>(s)) return -1;
  // The typed value: a little-endian integer of the element size, or a double on 8 bytes.
  int64_t number = 0;
  double real = 0;
  switch (s) {
    case 1: number = static_cast<int8_t>(value[0]); break;
    case 2: number = static_cast<int16_t>(get_le16(value)); break;
    case 4: number = static_cast<int32_t>(get_le32(value)); break;
    case 8: real = double_from_bits(get_le64(value)); break;
    default: return -1;
  }
  if (s != 8) real = static_cast<double>(number);
  const uint64_t element = get_bits(g, at, s, *memory);
  // A descriptor 0x01nn addresses bit nn: any non-zero value sets it, zero clears it, and the
  // other bits of the element are kept.
  if ((descriptor & 0xFF00) == 0x0100) {
    const uint64_t mask = bit_mask(g, descriptor & 0xFFu, s);
    put_bits(g, at, real != 0 ? element | mask : element & ~mask, s, memory);
  } else if (descriptor == 0x0400 || descriptor == 0x0408) {
    // Replaces one byte of the element and keeps the rest. Storing 0x56 into 0x1234 gives 0x1256
    // with 0x0400 and 0x5634 with 0x0408.
    const int shift = descriptor == 0x0408 ? 8 : 0;
    const uint64_t byte = wrap_integer(real, 1) << shift;
    put_bits(g, at, (element & ~(uint64_t{0xFF} << shift)) | byte, s, memory);
  } else if (s == 8) {
    put_bits(g, at, double_to_bits(real), 8, memory);
  } else {
    put_bits(g, at, wrap_integer(real, s), s, memory);
  }
  return 0;
}

std::size_t peer_store_block(const PeerGeometry& g, uint32_t address, uint16_t count,
                             int bit_descriptor, const unsigned char* payload, std::size_t room,
                             std::vector<unsigned char>* memory) {
  std::size_t stored = 0;
  if (g.element_size == 0) {
    // Bits: the payload's bit of address x sits where the block's own bit of x sits.
    for (uint32_t x = address; x < uint32_t{address} + count; ++x) {
      const long at = peer_offset_of(g, x);
      const std::size_t from = (x - address) / 8;
      if (at < 0 || from >= room) continue;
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
    // Stops at the first element that is not wholly inside both payload and memory; those before
    // it stay stored and are counted. Five announced elements with bytes for two store two.
    if (at < 0 || from + s > room || static_cast<std::size_t>(at) + s > memory->size()) break;
    // A single element with a 0x01nn descriptor changes only that bit. The payload is a whole
    // element in the device's byte order, so both sides are read through get_bits before they are
    // merged.
    if (count == 1 && (bit_descriptor & 0xFF00) == 0x0100) {
      const uint64_t mask = bit_mask(g, bit_descriptor & 0xFF, s);
      std::vector<unsigned char> element(payload + from, payload + from + s);
      const uint64_t incoming = get_bits(g, 0, s, element);
      const uint64_t current = get_bits(g, at, s, *memory);
      put_bits(g, at, (current & ~mask) | (incoming & mask), s, memory);
    } else {
      // Element format already has the device's byte order, so the bytes are copied as they are.
      std::copy(payload + from, payload + from + s, memory->begin() + at);
    }
    ++stored;
  }
  return stored;
}

}  // namespace sb::sim
