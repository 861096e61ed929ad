/*
 * Moves tag values between a TagElement and the packed bytes of its slot in a value list.
 * slot_load goes from element to slot; slot_store unpacks the slot and hands the number or text to
 * the element_store_ functions, which bring it into range and tell whether the element changed. A
 * message slot carries a pointer to the caller's buffer, so slot_load reads the slot before it
 * writes it, and slot_check_load or slot_check_store has to pass first.
 */
#include "platform/mvkernel/value_slots.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

// The slot helpers of the public interface are global, like the MV_ operations.
std::size_t value_slot_size(int kind) {
  switch (kind) {
    case TAG_DIGITAL:
    case TAG_ANALOG:
      return 2;
    case TAG_REAL:
      return 8;
    case TAG_MESSAGE:
      return MESSAGE_SLOT_SIZE;
    case TAG_LONG:
      return 4;
    case MAILBOX_TABLE:
      return 2;
    default:
      return 0;
  }
}

// Copies field by field, so alignment and struct padding play no part: with 8-byte pointers, text
// is at 0, capacity at 8, length at 10. message_slot_put mirrors these offsets.
MessageValue message_slot_get(const void* slot) {
  const auto* bytes = static_cast<const unsigned char*>(slot);
  MessageValue value;
  std::memcpy(&value.text, bytes, sizeof value.text);
  std::memcpy(&value.capacity, bytes + sizeof value.text, 2);
  std::memcpy(&value.length, bytes + sizeof value.text + 2, 2);
  return value;
}

void message_slot_put(void* slot, const MessageValue& value) {
  auto* bytes = static_cast<unsigned char*>(slot);
  std::memcpy(bytes, &value.text, sizeof value.text);
  std::memcpy(bytes + sizeof value.text, &value.capacity, 2);
  std::memcpy(bytes + sizeof value.text + 2, &value.length, 2);
}

namespace sb {

int slot_check_load(int kind, const unsigned char* slot) {
  if (kind != TAG_MESSAGE) return 0;
  MessageValue value = message_slot_get(slot);
  // A null text with capacity 0 passes, since slot_load then copies nothing and writes no NUL.
  return value.text == nullptr && value.capacity > 0 ? MV_E_ARGUMENT : 0;
}

int slot_check_store(int kind, const unsigned char* slot) {
  if (kind != TAG_MESSAGE) return 0;
  MessageValue value = message_slot_get(slot);
  // Length decides here, as slot_store does not use the capacity.
  return value.text == nullptr && value.length > 0 ? MV_E_ARGUMENT : 0;
}

void slot_load(int kind, const TagElement& element, unsigned char* slot) {
  switch (kind) {
    case TAG_DIGITAL:
    case TAG_ANALOG: {
      auto word = static_cast<int16_t>(element.integer);
      std::memcpy(slot, &word, 2);
      break;
    }
    case TAG_REAL:
      std::memcpy(slot, &real_of(element), 8);
      break;
    case TAG_LONG:
      std::memcpy(slot, &element.integer, 4);
      break;
    case TAG_MESSAGE: {
      MessageValue value = message_slot_get(slot);
      const std::string& text = store_of(element).text;
      // "hello worl" into capacity 5 copies "hello", with no NUL and length 5. "hello" into
      // capacity 8 also gets a NUL at index 5, which length does not count.
      std::size_t copied = std::min<std::size_t>(text.size(), value.capacity);
      if (copied > 0) std::memcpy(value.text, text.data(), copied);
      if (copied < value.capacity) value.text[copied] = '\0';
      value.length = static_cast<uint16_t>(copied);
      message_slot_put(slot, value);
      break;
    }
    case MAILBOX_TABLE: {
      // Cut before narrowing: 65536 messages would otherwise read as 0.
      auto count = static_cast<uint16_t>(
          std::min<std::size_t>(queue_size(store_of(element).messages), 0xFFFF));
      std::memcpy(slot, &count, 2);
      break;
    }
    default:
      break;
  }
}

bool slot_store(int kind, TagElement& element, const unsigned char* slot) {
  switch (kind) {
    case TAG_DIGITAL: {
      uint16_t word;
      std::memcpy(&word, slot, 2);
      return element_store_integer(kind, element, word);
    }
    case TAG_ANALOG: {
      int16_t word;
      std::memcpy(&word, slot, 2);
      return element_store_integer(kind, element, word);
    }
    case TAG_LONG: {
      int32_t number;
      std::memcpy(&number, slot, 4);
      return element_store_integer(kind, element, number);
    }
    case TAG_REAL: {
      double number;
      std::memcpy(&number, slot, 8);
      return element_store_real(element, number);
    }
    case TAG_MESSAGE: {
      MessageValue value = message_slot_get(slot);
      return element_store_text(element, value.text, value.length);
    }
    default:
      return false;
  }
}

bool element_store_integer(int kind, TagElement& element, int64_t value) {
  int64_t low = 0, high = 0;
  switch (kind) {
    case TAG_DIGITAL:
      // Normalised before the comparison below, so 7 written over a stored 1 is no change.
      value = value != 0 ? 1 : 0;
      high = 1;
      break;
    case TAG_ANALOG:
      low = std::numeric_limits<int16_t>::min();
      high = std::numeric_limits<int16_t>::max();
      break;
    case TAG_LONG:
      low = std::numeric_limits<int32_t>::min();
      high = std::numeric_limits<int32_t>::max();
      break;
    default:
      return false;
  }
  // Out-of-range values stick at the limit instead of wrapping: 40000 in an analog tag stores
  // 32767, and writing 40000 again is no change.
  auto stored = static_cast<int32_t>(std::clamp(value, low, high));
  bool changed = stored != element.integer;
  element.integer = stored;
  return changed;
}

bool element_store_real(TagElement& element, double value) {
  // Bit patterns, not ==: a NaN written over a NaN is no change, 0.0 over -0.0 is one.
  double& stored = real_of(element);
  bool changed = std::memcmp(&value, &stored, sizeof value) != 0;
  stored = value;
  return changed;
}

bool element_store_text(TagElement& element, const char* text, std::size_t length) {
  // The capacity cut comes before the NUL search, so 20 bytes for a capacity of 10 search and keep
  // 10 at most. With nothing taken, a null text is not touched.
  std::size_t taken = std::min<std::size_t>(length, store_of(element).text_capacity);
  if (taken > 0) taken = std::find(text, text + taken, '\0') - text;
  std::string stored = taken > 0 ? std::string(text, taken) : std::string();
  // Compares what would be kept, so a difference beyond the cut or after a NUL is no change.
  bool changed = stored != store_of(element).text;
  store_of(element).text = std::move(stored);
  return changed;
}

}  // namespace sb
