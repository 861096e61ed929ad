/*
 * Tells kept kinds from asked ones by counting kernel calls: mvk_calls is read before a step, and
 * the difference afterwards shows how many answers the kernel had to give. The fixture defines one
 * analog and one digital tag, and mvk_fail_next makes a coming MV_TAG_TYPE fail.
 */
#include "runtime/tag_kind.h"

#include "task/task_harness.h"

namespace sb {
namespace {

class TagKindTest : public testing::TaskHarness {
 protected:
  void SetUp() override {
    TaskHarness::SetUp();
    register_as_task();
    mvk_define_tag("A", TAG_ANALOG, 1, &analog);
    mvk_define_tag("D", TAG_DIGITAL, 1, &digital);
  }
  TagRef analog{}, digital{};
};

TEST_F(TagKindTest, EachReferenceIsAskedOnceAndAFailureIsAskedAgain) {
  mvk_fail_next("MV_TAG_TYPE", 1);
  EXPECT_EQ(tag_kind(analog), -3);  // failed: not kept
  // Read after the failed call, so the two answers below must cost one call together.
  const unsigned long calls = mvk_calls();
  EXPECT_EQ(tag_kind(analog), TAG_ANALOG);
  EXPECT_EQ(tag_kind(analog), TAG_ANALOG);
  EXPECT_EQ(mvk_calls(), calls + 1);
  // A reference that is no tag is asked each time; the unset one never.
  EXPECT_EQ(tag_kind(TagRef{1, 4000}), -3);
  EXPECT_EQ(tag_kind(TagRef{1, 4000}), -3);
  EXPECT_EQ(tag_kind(TagRef{TAGREF_UNSET, 0}), -3);
  // One call for analog and two for 1:4000, as a single answer of no tag is not kept.
  EXPECT_EQ(mvk_calls(), calls + 3);
}

TEST_F(TagKindTest, TheLoadingsListIsOneCallAndKeepsWhatIsNoTag) {
  const TagRef list[] = {analog, TagRef{TAGREF_UNSET, 0}, digital, TagRef{1, 4000}};
  const unsigned long calls = mvk_calls();
  take_tag_kinds(list, 4);
  EXPECT_EQ(mvk_calls(), calls + 1);
  EXPECT_EQ(tag_kind(analog), TAG_ANALOG);
  EXPECT_EQ(tag_kind(digital), TAG_DIGITAL);
  EXPECT_EQ(tag_kind(TagRef{1, 4000}), -3);
  EXPECT_EQ(mvk_calls(), calls + 1);
  // Forgotten with the task's state: asked anew.
  forget_tag_kinds();
  EXPECT_EQ(tag_kind(digital), TAG_DIGITAL);
  EXPECT_EQ(mvk_calls(), calls + 2);
}

TEST_F(TagKindTest, AFailedListCallKeepsNothing) {
  const TagRef list[] = {analog, digital};
  mvk_fail_next("MV_TAG_TYPE", 1);
  take_tag_kinds(list, 2);
  // Read after the failed list call; the one further call proves that nothing was kept from it.
  const unsigned long calls = mvk_calls();
  EXPECT_EQ(tag_kind(analog), TAG_ANALOG);
  EXPECT_EQ(mvk_calls(), calls + 1);
}

}  // namespace
}  // namespace sb
