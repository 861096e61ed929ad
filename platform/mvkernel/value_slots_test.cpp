/*
 * Pins the slot sizes and the message slot's byte layout, which callers rely on when they pack
 * value lists by hand.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/mvkernel/mvkernel.h"

namespace {

TEST(ValueSlotSize, EachKindAndNothingElse) {
  struct Case {
    int kind;
    std::size_t size;
  };
  // The last three kinds name no table and must give 0, the answer for an unknown kind.
  const Case cases[] = {
      {TAG_DIGITAL, 2},  {TAG_ANALOG, 2},    {TAG_REAL, 8}, {TAG_MESSAGE, MESSAGE_SLOT_SIZE},
      {TAG_LONG, 4},     {MAILBOX_TABLE, 2}, {6, 0},        {-1, 0},
      {TAGREF_UNSET, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(value_slot_size(c.kind), c.size) << "kind " << c.kind;
}

TEST(MessageSlot, PutAndGetAtAnUnalignedAddressStayWithinTheSlot) {
  unsigned char buffer[MESSAGE_SLOT_SIZE + 2];
  // One guard byte on each side keeps 0x42 unless a put strays outside the slot; starting at
  // buffer + 1 also makes the address odd.
  std::memset(buffer, 0x42, sizeof buffer);
  char text[] = "abc";
  message_slot_put(buffer + 1, MessageValue{text, 0x1234, 0xBEEF});

  MessageValue back = message_slot_get(buffer + 1);
  EXPECT_EQ(back.text, text);
  EXPECT_EQ(back.capacity, 0x1234);
  EXPECT_EQ(back.length, 0xBEEF);
  EXPECT_EQ(buffer[0], 0x42);
  EXPECT_EQ(buffer[MESSAGE_SLOT_SIZE + 1], 0x42);
  // The pointer comes first, then capacity, then length.
  uint16_t capacity;
  std::memcpy(&capacity, buffer + 1 + sizeof(char*), 2);
  EXPECT_EQ(capacity, 0x1234);
}

}  // namespace
