// Fixture and helpers shared by the kernel stand-in's tests: an empty kernel with two
// registered tasks, "TASK" and its peer "PEER", and a few one-line helpers for single tags.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/mvkernel/mvkernel.h"
#include "platform/mvkernel/mvkernel_host.h"

namespace sb::testing {

// Upper bound for any wait in a test that should end on its own: a broken kernel fails the
// test after this long instead of hanging it.
inline constexpr int SAFETY_LIMIT_MS = 10000;

inline TagRef define_tag(const char* name, int kind, uint32_t elements = 1,
                         uint16_t text_capacity = 0) {
  TagRef ref{TAGREF_UNSET, 0};
  EXPECT_EQ(mvk_define_tag(name, kind, elements, &ref, text_capacity), 0) << name;
  return ref;
}

// 1 when the task had a change of `tag` pending (and consumes it), 0 when not, else -1.
inline int take_change(int16_t task, TagRef tag) {
  int32_t position = 0;
  TaskValue value{};
  if (MV_CHREAD(task, &tag, 1, &position, &value) == 0) return 1;
  return MV_GET_ERRNO(task) == MV_E_NO_CHANGE ? 0 : -1;
}

inline int write_word(int16_t task, TagRef tag, int16_t word, bool forced = false) {
  return forced ? MV_F_WRITE(task, &tag, 1, &word) : MV_WRITE(task, &tag, 1, &word);
}

inline int16_t read_word(int16_t task, TagRef tag) {
  int16_t word = -999;
  EXPECT_EQ(MV_READ(task, &tag, 1, &word), 0);
  return word;
}

inline int write_message(int16_t task, TagRef tag, const std::string& text) {
  unsigned char slot[MESSAGE_SLOT_SIZE];
  message_slot_put(slot,
                   MessageValue{const_cast<char*>(text.data()), static_cast<uint16_t>(text.size()),
                                static_cast<uint16_t>(text.size())});
  return MV_WRITE(task, &tag, 1, slot);
}

inline std::string stored_text(TagRef tag) {
  std::string text = "<unreadable>";
  EXPECT_EQ(mvk_read_text(tag, &text), 0);
  return text;
}

inline double stored_number(TagRef tag) {
  double number = -999.0;
  EXPECT_EQ(mvk_read_number(tag, &number), 0);
  return number;
}

class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mvk_reset();
    task_ = MV_REGISTER("TASK", "Task", "", "", "");
    peer_ = MV_REGISTER("PEER", "Peer", "", "", "");
    ASSERT_EQ(task_, 0);
    ASSERT_EQ(peer_, 1);
  }
  void TearDown() override { mvk_reset(); }

  int16_t task_ = -1;
  int16_t peer_ = -1;
};

}  // namespace sb::testing
