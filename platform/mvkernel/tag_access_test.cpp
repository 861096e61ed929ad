/*
 * Drives the tag side of the kernel through the tasks' list calls and the host's mvk_ calls: how
 * values are packed in a caller's buffer, how tags get their table and index, which references are
 * refused, and when a write raises a change flag. Tests often write by one route and check by
 * another, so that the stored value, the failure code and the flags are seen apart. Fixture tests
 * act as two registered tasks, task_ and peer_, because flags are held per task. take_change
 * consumes the flag it reports, so the order of checks matters. The TagDefinition tests have no
 * fixture and reset the global kernel themselves.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/mvkernel/kernel_test_support.h"

namespace sb::testing {
namespace {

using TagAccess = KernelTest;

// One tag of each kind in one list: offsets follow the packed slot sizes, with no alignment.
TEST_F(TagAccess, MixedListPacksEveryKindBackToBack) {
  const TagRef tags[] = {define_tag("D", TAG_DIGITAL), define_tag("A", TAG_ANALOG),
                         define_tag("R", TAG_REAL), define_tag("M", TAG_MESSAGE, 1, 8),
                         define_tag("L", TAG_LONG)};
  int16_t kinds[5];
  uint16_t offsets[5];
  ASSERT_EQ(MV_TAG_TYPE(tags, 5, kinds, offsets), 0);
  const uint16_t m = MESSAGE_SLOT_SIZE;
  const int16_t want_kinds[] = {0, 1, 2, 3, 4};
  // Digital and analog take 2 bytes each and the real 8, so the message slot starts at 2 + 2 + 8 =
  // 12 and the long at 12 + m. The real lands on offset 4, which is no multiple of its size.
  const uint16_t want_offsets[] = {0, 2, 4, 12, static_cast<uint16_t>(12 + m)};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(kinds[i], want_kinds[i]) << i;
    EXPECT_EQ(offsets[i], want_offsets[i]) << i;
  }
  // One past the long's 4 bytes, the end of the packed list. It has to stay below 64, because
  // out[total] is read at the end as the sentinel.
  const std::size_t total = 12 + m + 4;

  unsigned char in[64];
  std::memset(in, 0x42, sizeof in);
  uint16_t digital = 5;  // any non-zero word stores 1
  int16_t analog = -1234;
  double real = 2.5;
  char text[] = "hello";
  int32_t number = -70000;
  // The values go in and out by memcpy because a packed offset need not suit the alignment of a
  // double or an int32_t.
  std::memcpy(in + 0, &digital, 2);
  std::memcpy(in + 2, &analog, 2);
  std::memcpy(in + 4, &real, 8);
  // The slot carries a pointer, a capacity and a length, not the characters, so text has to stay
  // alive until the write is done.
  message_slot_put(in + 12, MessageValue{text, 5, 5});
  std::memcpy(in + 12 + m, &number, 4);
  ASSERT_EQ(MV_WRITE(task_, tags, 5, in), 0);

  unsigned char out[64];
  std::memset(out, 0x42, sizeof out);
  char back_text[8];
  std::memset(back_text, 0x42, sizeof back_text);
  // A message slot is input to a read as well: the caller names the buffer and its room, and the
  // read fills in the text and the length. The 0 given here has to come back as 5.
  message_slot_put(out + 12, MessageValue{back_text, sizeof back_text, 0});
  ASSERT_EQ(MV_READ(task_, tags, 5, out), 0);

  uint16_t d;
  int16_t a;
  double r;
  int32_t l;
  std::memcpy(&d, out + 0, 2);
  std::memcpy(&a, out + 2, 2);
  std::memcpy(&r, out + 4, 8);
  std::memcpy(&l, out + 12 + m, 4);
  MessageValue msg = message_slot_get(out + 12);
  EXPECT_EQ(d, 1);
  EXPECT_EQ(a, -1234);
  EXPECT_EQ(r, 2.5);
  EXPECT_EQ(l, -70000);
  // Only the length may change in the slot; pointer and capacity come back as the caller put them,
  // so a slot can be used for another read.
  EXPECT_EQ(msg.text, back_text);
  EXPECT_EQ(msg.capacity, sizeof back_text);
  EXPECT_EQ(msg.length, 5);
  EXPECT_STREQ(back_text, "hello");
  EXPECT_EQ(out[total], 0x42) << "read past the list";
}

TEST_F(TagAccess, DigitalStoresOneForAnyNonZeroWord) {
  TagRef d = define_tag("D", TAG_DIGITAL);
  const struct {
    uint16_t written;
    // 0x8000 has its low bit clear and is negative as a signed word, so neither a low-bit test nor
    // a greater-than-zero test would pass. The closing 0 comes after a stored 1 and shows that
    // zero clears the tag again; the first 0 cannot, as a fresh tag already reads 0.
    int16_t stored;
  } cases[] = {{0, 0}, {1, 1}, {7, 1}, {0x8000, 1}, {0xFFFF, 1}, {0, 0}};
  for (const auto& c : cases) {
    ASSERT_EQ(MV_WRITE(task_, &d, 1, &c.written), 0);
    EXPECT_EQ(read_word(task_, d), c.stored) << "wrote " << c.written;
  }
}

TEST_F(TagAccess, MessageWriteTakesLengthBytesCutAtTheTagCapacity) {
  TagRef m = define_tag("M", TAG_MESSAGE, 1, 5);
  const struct {
    const char* text;
    uint16_t length;
    // The stored text is the first min(length, 5) bytes, ended early by a zero byte. Seven bytes
    // of "abcdefg" keep five, length 2 keeps "ab" although more text follows, and "ab\0cd" with
    // length 5 keeps only "ab".
    const char* stored;
  } cases[] = {
      {"abc", 3, "abc"},   {"abcde", 5, "abcde"}, {"abcdefg", 7, "abcde"},
      {"abcdef", 2, "ab"}, {"ab\0cd", 5, "ab"},   {"", 0, ""},
  };
  for (const auto& c : cases) {
    unsigned char slot[MESSAGE_SLOT_SIZE];
    // Capacity 0 shows that a write goes by the length alone. The const_cast is needed because the
    // same struct serves reads, where text is the destination.
    message_slot_put(slot, MessageValue{const_cast<char*>(c.text), 0, c.length});
    ASSERT_EQ(MV_WRITE(task_, &m, 1, slot), 0);
    EXPECT_EQ(stored_text(m), c.stored) << c.text << " length " << c.length;
  }
}

TEST_F(TagAccess, MessageReadCopiesAtMostCapacityAndTerminatesWhenRoomIsLeft) {
  TagRef m = define_tag("M", TAG_MESSAGE, 1, 20);
  ASSERT_EQ(write_message(task_, m, "abc"), 0);
  const struct {
    uint16_t capacity;
    // The reported length is the number of bytes copied, min(capacity, 3). A terminator follows
    // only if capacity exceeds that: capacity 3 gives "abc" with no zero byte, capacity 4 has room
    // for one. A caller must therefore go by the length and not treat the buffer as a C string.
    uint16_t length;
    const char* bytes;  // the buffer afterwards, '*' for the untouched sentinel
  } cases[] = {
      {0, 0, "******"}, {2, 2, "ab****"}, {3, 3, "abc***"}, {4, 3, "abc\0**"}, {6, 3, "abc\0**"},
  };
  for (const auto& c : cases) {
    char buffer[6];
    std::memset(buffer, '*', sizeof buffer);
    unsigned char slot[MESSAGE_SLOT_SIZE];
    // The 999 is stale input that a read must ignore and overwrite, even at capacity 0, where the
    // buffer itself is left alone.
    message_slot_put(slot, MessageValue{buffer, c.capacity, 999});
    ASSERT_EQ(MV_READ(task_, &m, 1, slot), 0);
    EXPECT_EQ(message_slot_get(slot).length, c.length) << "capacity " << c.capacity;
    // Both strings are built with an explicit size of 6, so the zero byte and the sentinels behind
    // it take part in the comparison.
    EXPECT_EQ(std::string(buffer, 6), std::string(c.bytes, 6)) << "capacity " << c.capacity;
  }
}

TEST_F(TagAccess, MessageSlotWithoutTextFailsTheWholeList) {
  TagRef a = define_tag("A", TAG_ANALOG);
  TagRef m = define_tag("M", TAG_MESSAGE, 1, 8);
  // The good analog entry stands before the bad message on purpose: a write that checked and
  // stored entry by entry would already have changed it when it met the null text.
  const TagRef tags[] = {a, m};
  unsigned char slots[2 + MESSAGE_SLOT_SIZE];
  int16_t word = 77;
  std::memcpy(slots, &word, 2);
  message_slot_put(slots + 2, MessageValue{nullptr, 8, 3});
  EXPECT_EQ(MV_WRITE(task_, tags, 2, slots), -1);
  EXPECT_EQ(MV_GET_ERRNO(task_), MV_E_ARGUMENT);
  EXPECT_EQ(stored_number(a), 0) << "first tag written before the bad slot was seen";
  // The peer must not be told of a change either, since nothing was stored.
  EXPECT_EQ(take_change(peer_, a), 0);

  // A read needs the text pointer as its destination, so the same slot fails there with the same
  // code.
  EXPECT_EQ(MV_READ(task_, tags, 2, slots), -1);
  EXPECT_EQ(MV_GET_ERRNO(task_), MV_E_ARGUMENT);
}

TEST_F(TagAccess, InvalidReferencesFailEveryListOperationAndChangeNothing) {
  TagRef a = define_tag("A", TAG_ANALOG, 2);
  TagRef mbx = define_tag("MBX", MAILBOX_TABLE);
  // The rows are a table that does not exist, the index just past the two analog elements, a table
  // with no tags, an unset reference, the index just past the only mailbox, and the largest values
  // both fields can hold.
  const TagRef bad_refs[] = {
      {6, 0},           {TAG_ANALOG, 2}, {TAG_REAL, 0}, {TAGREF_UNSET, 0}, {MAILBOX_TABLE, 1},
      {0xFFFF, 0xFFFF},
  };
  for (TagRef bad : bad_refs) {
    SCOPED_TRACE(::testing::Message() << "table " << bad.table << " index " << bad.index);
    // The bad reference sits between two good ones, so the checks can show both that the entry
    // before it is left alone and that MV_TAG_TYPE goes on to the entry after it.
    const TagRef tags[] = {a, bad, mbx};
    int16_t words[3] = {5, 5, 5};
    EXPECT_EQ(MV_WRITE(task_, tags, 3, words), -1);
    EXPECT_EQ(MV_GET_ERRNO(task_), MV_E_TAG);
    EXPECT_EQ(stored_number(a), 0);
    EXPECT_EQ(MV_F_WRITE(task_, tags, 3, words), -1);
    EXPECT_EQ(MV_READ(task_, tags, 3, words), -1);
    EXPECT_EQ(MV_SET_CHG(task_, tags, 3), -1);
    // The failed MV_SET_CHG must not have flagged the valid first entry, and neither may the
    // refused writes before it.
    EXPECT_EQ(take_change(task_, a), 0);
    EXPECT_EQ(MV_CLEAR_CHG(task_, tags, 3), -1);
    EXPECT_EQ(MV_GET_ERRNO(task_), MV_E_TAG);

    // Unlike the other list calls, MV_TAG_TYPE still fills its outputs when it returns -1. The bad
    // entry gets kind -1 and offset 0xFFFF and takes no room, so the mailbox follows the analog's
    // 2 bytes at offset 2.
    int16_t kinds[3] = {42, 42, 42};
    uint16_t offsets[3] = {42, 42, 42};
    EXPECT_EQ(MV_TAG_TYPE(tags, 3, kinds, offsets), -1);
    EXPECT_EQ(kinds[0], TAG_ANALOG);
    EXPECT_EQ(kinds[1], -1);
    EXPECT_EQ(kinds[2], MAILBOX_TABLE);
    EXPECT_EQ(offsets[0], 0);
    EXPECT_EQ(offsets[1], 0xFFFF);
    EXPECT_EQ(offsets[2], 2);
    // Both output arrays are optional; without them the result alone tells whether the references
    // are tags.
    EXPECT_EQ(MV_TAG_TYPE(&bad, 1, nullptr, nullptr), -1);
  }
  EXPECT_EQ(MV_TAG_TYPE(&mbx, 1, nullptr, nullptr), 0);
  EXPECT_EQ(MV_TAG_TYPE(nullptr, 1, nullptr, nullptr), -1);
  EXPECT_EQ(MV_READ(task_, nullptr, 1, nullptr), -1);
  EXPECT_EQ(MV_GET_ERRNO(task_), MV_E_ARGUMENT);
}

// Lists of one table take a shorter check (their highest index): it must refuse the same.
TEST_F(TagAccess, OneTableListsAreCheckedAsStrictlyAsMixedOnes) {
  TagRef first = define_tag("ARR", TAG_ANALOG, 40);
  // Analog indexes 0 to 39 and 50 are now tags, while 40 to 49 are a hole below the highest index.
  ASSERT_EQ(mvk_define_tag_at("AFTER_GAP", TAG_ANALOG, 1, TagRef{TAG_ANALOG, 50}), 0);
  auto run = [&](std::vector<TagRef> tags) {
    // One 16-bit word per entry is enough, because the lists expected to succeed hold analog tags
    // only.
    std::vector<int16_t> words(tags.size(), 7);
    const int result =
        MV_WRITE(task_, tags.data(), static_cast<uint16_t>(tags.size()), words.data());
    // The code is asked for only after a failure, since a success leaves the previous code
    // standing.
    return result == 0 ? 0 : MV_GET_ERRNO(task_);
  };
  std::vector<TagRef> whole;
  for (uint16_t i = 0; i < 40; ++i)
    whole.push_back({TAG_ANALOG, static_cast<uint16_t>(first.index + i)});
  // The gap row is the one a check of the highest index alone would let through: 50 is a tag, but
  // 45 in the same list is not. The two past-the-end rows put the bad index last and first, so its
  // position must not matter.
  const struct {
    const char* what;
    std::vector<TagRef> tags;
    int code;
  } cases[] = {
      {"every element", whole, 0},
      {"past the end last", {{TAG_ANALOG, 0}, {TAG_ANALOG, 51}}, MV_E_TAG},
      {"past the end first", {{TAG_ANALOG, 60000}, {TAG_ANALOG, 0}}, MV_E_TAG},
      {"a gap inside the table", {{TAG_ANALOG, 1}, {TAG_ANALOG, 45}, {TAG_ANALOG, 50}}, MV_E_TAG},
      {"after the gap", {{TAG_ANALOG, 50}, {TAG_ANALOG, 39}}, 0},
      {"no such table", {{6, 0}, {6, 0}}, MV_E_TAG},
      {"unset references", {{TAGREF_UNSET, 0}}, MV_E_TAG},
      {"highest index", {{TAG_ANALOG, 0xFFFF}}, MV_E_TAG},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.tags), c.code) << c.what;
  }
  EXPECT_EQ(stored_number(TagRef{TAG_ANALOG, 0}), 7) << "the good lists were written";
  EXPECT_EQ(stored_number(TagRef{TAG_ANALOG, 1}), 7);
}

TEST_F(TagAccess, TagTypeFailsWhenAnOffsetNoLongerFitsSixteenBits) {
  TagRef r = define_tag("R", TAG_REAL);
  std::vector<TagRef> tags(8193, r);  // entry 8191 at 65528 fits; entry 8192 at 65536 does not
  std::vector<uint16_t> offsets(tags.size());
  // Only the start of an entry has to fit: the last real begins at 65528 and ends at 65536, and
  // the list is still accepted.
  EXPECT_EQ(MV_TAG_TYPE(tags.data(), 8192, nullptr, offsets.data()), 0);
  EXPECT_EQ(offsets[8191], 65528);
  EXPECT_EQ(MV_TAG_TYPE(tags.data(), 8193, nullptr, offsets.data()), -1);
  // The offset that does not fit gets the same 0xFFFF mark as a bad reference.
  EXPECT_EQ(offsets[8192], 0xFFFF);
  EXPECT_EQ(MV_TAG_TYPE(tags.data(), 8193, nullptr, nullptr), 0) << "no offsets asked for";
}

TEST_F(TagAccess, ArrayElementsHaveConsecutiveIndexesInTheirKindsTable) {
  TagRef first = define_tag("A1", TAG_ANALOG);
  TagRef array = define_tag("ARR", TAG_ANALOG, 3);
  TagRef other = define_tag("L1", TAG_LONG);
  EXPECT_EQ(first, (TagRef{TAG_ANALOG, 0}));
  EXPECT_EQ(array, (TagRef{TAG_ANALOG, 1}));
  // Each kind counts its own indexes, so the first long is index 0 although four analog elements
  // exist by then.
  EXPECT_EQ(other, (TagRef{TAG_LONG, 0}));
  ASSERT_EQ(write_word(task_, TagRef{TAG_ANALOG, 3}, 33), 0);  // the array's last element
  EXPECT_EQ(stored_number(TagRef{TAG_ANALOG, 3}), 33);
  // An array's reference is that of its element 0, here index 1. A write to index 3 reaches
  // element 2 and leaves element 0 as it was.
  EXPECT_EQ(stored_number(array), 0);
  TagRef found{};
  EXPECT_EQ(mvk_find_tag("ARR", &found), 0);
  EXPECT_EQ(found, array);
  EXPECT_EQ(mvk_find_tag("NOPE", &found), -1);
}

TEST(TagDefinition, RefusesBadDefinitions) {
  // There is no fixture here, so tags left in the global kernel by an earlier test would break the
  // expected results.
  mvk_reset();
  TagRef ref{};
  EXPECT_EQ(mvk_define_tag("T", TAG_ANALOG, 1, &ref), 0);
  // Names are unique over all kinds: a real cannot take the name of an analog tag.
  EXPECT_EQ(mvk_define_tag("T", TAG_REAL, 1, &ref), -1) << "duplicate name";
  EXPECT_EQ(mvk_define_tag("", TAG_REAL, 1, &ref), -1);
  EXPECT_EQ(mvk_define_tag(nullptr, TAG_REAL, 1, &ref), -1);
  EXPECT_EQ(mvk_define_tag("K6", 6, 1, &ref), -1);
  EXPECT_EQ(mvk_define_tag("KN", -1, 1, &ref), -1);
  EXPECT_EQ(mvk_define_tag("Z", TAG_REAL, 0, &ref), -1);
  // 65536 elements take up indexes 0 to 65535, everything a 16-bit index can reach. This is the
  // largest definition accepted, and it leaves no room for one more.
  EXPECT_EQ(mvk_define_tag("BIG", TAG_LONG, 65536, &ref), 0);
  EXPECT_EQ(mvk_define_tag("OVER", TAG_LONG, 1, &ref), -1) << "the long table is full";
  mvk_reset();
}

// Tags laid out at the references an object table gives: gaps between them are no tag.
TEST_F(TagAccess, DefineAtPlacesElementZeroAtTheReferenceAndLeavesGapsNoTag) {
  // LOW takes analog 3 and 4 and HIGH takes 10, so 0 to 2 and 5 to 9 belong to no tag. TEXT is
  // placed at message 7 with a capacity of 12, and BOX at mailbox 2.
  ASSERT_EQ(mvk_define_tag_at("LOW", TAG_ANALOG, 2, TagRef{TAG_ANALOG, 3}), 0);
  ASSERT_EQ(mvk_define_tag_at("HIGH", TAG_ANALOG, 1, TagRef{TAG_ANALOG, 10}), 0);
  ASSERT_EQ(mvk_define_tag_at("TEXT", TAG_MESSAGE, 1, TagRef{TAG_MESSAGE, 7}, 12), 0);
  ASSERT_EQ(mvk_define_tag_at("BOX", MAILBOX_TABLE, 1, TagRef{MAILBOX_TABLE, 2}), 0);
  TagRef found{};
  ASSERT_EQ(mvk_find_tag("HIGH", &found), 0);
  EXPECT_EQ(found, (TagRef{TAG_ANALOG, 10}));

  const TagRef list[] = {{TAG_ANALOG, 0},  {TAG_ANALOG, 3},    {TAG_ANALOG, 4},   {TAG_ANALOG, 5},
                         {TAG_ANALOG, 9},  {TAG_ANALOG, 10},   {TAG_ANALOG, 11},  {TAG_MESSAGE, 6},
                         {TAG_MESSAGE, 7}, {MAILBOX_TABLE, 1}, {MAILBOX_TABLE, 2}};
  // An entry is -1 when its index lies before the first placed tag, between two tags or past the
  // last one; 11 is just past HIGH.
  const int16_t expected[] = {-1, TAG_ANALOG, TAG_ANALOG,  -1, -1,           TAG_ANALOG,
                              -1, -1,         TAG_MESSAGE, -1, MAILBOX_TABLE};
  int16_t kinds[11];
  std::memset(kinds, 0x42, sizeof kinds);
  EXPECT_EQ(MV_TAG_TYPE(list, 11, kinds, nullptr), -1) << "gaps are in the list";
  for (int i = 0; i < 11; ++i) EXPECT_EQ(kinds[i], expected[i]) << "entry " << i;

  // A gap is no tag for every operation, host ones included.
  int16_t word = 0x4242;
  // Entry 3 of the list is analog 5, inside the gap. The sentinel in word shows that a refused
  // read leaves the caller's buffer alone.
  EXPECT_EQ(MV_READ(task_, &list[3], 1, &word), -1);
  EXPECT_EQ(MV_GET_ERRNO(task_), MV_E_TAG);
  EXPECT_EQ(word, 0x4242);
  EXPECT_EQ(mvk_write_number(TagRef{TAG_ANALOG, 9}, 1.0), -1);
  // The placed tags behave as any other: the text capacity holds, writes mark changes.
  EXPECT_EQ(mvk_write_text(TagRef{TAG_MESSAGE, 7}, "0123456789abcdef"), 0);
  // Sixteen characters are cut to the 12 given at definition.
  EXPECT_EQ(stored_text(TagRef{TAG_MESSAGE, 7}), "0123456789ab");
  ASSERT_EQ(write_word(peer_, TagRef{TAG_ANALOG, 4}, 44), 0);
  EXPECT_EQ(take_change(task_, TagRef{TAG_ANALOG, 4}), 1);
  MailboxEnvelope envelope{};
  EXPECT_EQ(MV_WRITE_MBX(peer_, peer_, TagRef{MAILBOX_TABLE, 2}, &envelope), 0);

  // Plain definitions continue after the highest element; a gap can still be defined at.
  TagRef next{};
  ASSERT_EQ(mvk_define_tag("NEXT", TAG_ANALOG, 1, &next), 0);
  // HIGH at 10 is the highest element, so the new tag gets 11; the free indexes below it are not
  // used up first.
  EXPECT_EQ(next, (TagRef{TAG_ANALOG, 11}));
  // Five elements from 5 fill indexes 5 to 9, exactly the space between LOW and HIGH.
  EXPECT_EQ(mvk_define_tag_at("FILL", TAG_ANALOG, 5, TagRef{TAG_ANALOG, 5}), 0);
  // Index 9 was refused a write of 1.0 while it was a gap. As part of FILL it starts at 0, so that
  // write left nothing behind.
  EXPECT_EQ(stored_number(TagRef{TAG_ANALOG, 9}), 0);

  // Real values are kept beside the elements: placed, appended and filled-in tags keep theirs.
  ASSERT_EQ(mvk_define_tag_at("R5", TAG_REAL, 1, TagRef{TAG_REAL, 5}), 0);
  ASSERT_EQ(mvk_write_number(TagRef{TAG_REAL, 5}, 2.5), 0);
  TagRef r6{};
  ASSERT_EQ(mvk_define_tag("R6", TAG_REAL, 1, &r6), 0);
  ASSERT_EQ(mvk_write_number(r6, -7.25), 0);
  // Defined last but at the lowest indexes: this must neither move nor clear the values already
  // stored for R5 and R6, which the read below checks in one list.
  ASSERT_EQ(mvk_define_tag_at("R0", TAG_REAL, 2, TagRef{TAG_REAL, 0}), 0);
  const TagRef reals[] = {{TAG_REAL, 0}, {TAG_REAL, 5}, r6};
  double values[3];
  std::memset(values, 0x42, sizeof values);
  ASSERT_EQ(MV_READ(task_, reals, 3, values), 0);
  EXPECT_EQ(values[0], 0.0);
  EXPECT_EQ(values[1], 2.5);
  EXPECT_EQ(values[2], -7.25);
}

TEST(TagDefinition, DefineAtRefusesTakenReferencesAndBadRanges) {
  mvk_reset();
  // The taken range is the centre of the rows below, which probe its ends, its inside and its
  // neighbours.
  ASSERT_EQ(mvk_define_tag_at("ARR", TAG_LONG, 4, TagRef{TAG_LONG, 100}), 0);  // 100..103
  const struct {
    const char* name;
    int kind;
    uint32_t elements;
    TagRef at;
    // Three elements from 98 reach 100 and hit the first one taken. Ten from 95 span 95 to 104:
    // both ends are free, so looking at the ends alone would miss the tag in between. Two from
    // 65535 would need index 65536.
    const char* why;
  } refused[] = {
      {"ARR", TAG_REAL, 1, {TAG_REAL, 0}, "duplicate name"},
      {"", TAG_LONG, 1, {TAG_LONG, 0}, "empty name"},
      {nullptr, TAG_LONG, 1, {TAG_LONG, 0}, "null name"},
      {"K", TAG_LONG, 1, {TAG_REAL, 0}, "table is not the kind"},
      {"K", 6, 1, {6, 0}, "no such kind"},
      {"K", TAG_LONG, 0, {TAG_LONG, 0}, "no elements"},
      {"K", TAG_LONG, 1, {TAG_LONG, 100}, "element 0 of another tag"},
      {"K", TAG_LONG, 1, {TAG_LONG, 103}, "last element of another tag"},
      {"K", TAG_LONG, 3, {TAG_LONG, 98}, "range runs into another tag"},
      {"K", TAG_LONG, 10, {TAG_LONG, 95}, "range covers another tag"},
      {"K", TAG_LONG, 2, {TAG_LONG, 65535}, "range past index 65535"},
      {"K", TAG_LONG, 65537, {TAG_LONG, 0}, "more elements than a table holds"},
  };
  for (const auto& row : refused) {
    EXPECT_EQ(mvk_define_tag_at(row.name, row.kind, row.elements, row.at), -1) << row.why;
  }
  // Most rows use the name K, so a single refused definition that had kept its name would be found
  // here. The output reference may be null.
  EXPECT_EQ(mvk_find_tag("K", nullptr), -1) << "no refused definition left a name";
  EXPECT_EQ(mvk_define_tag_at("BEFORE", TAG_LONG, 2, TagRef{TAG_LONG, 98}), 0) << "98..99";
  EXPECT_EQ(mvk_define_tag_at("AFTER", TAG_LONG, 1, TagRef{TAG_LONG, 104}), 0);
  EXPECT_EQ(mvk_define_tag_at("LAST", TAG_LONG, 1, TagRef{TAG_LONG, 65535}), 0);
  // Almost the whole table is free, yet a definition without a reference goes after the highest
  // element, and LAST already holds 65535.
  EXPECT_EQ(mvk_define_tag("FULL", TAG_LONG, 1, nullptr), -1) << "nothing after index 65535";
  mvk_reset();
}

// Change flags: one per (registered task, tag); writes mark every task, the writer included.
TEST_F(TagAccess, ChangeFlagsFollowWritesForEveryTaskAndSetClearForTheCallerOnly) {
  TagRef a = define_tag("A", TAG_ANALOG);
  const struct {
    const char* step;
    // Both ids are passed in because a lambda without captures converts to a plain function
    // pointer, so it cannot reach the fixture's members.
    int (*act)(int16_t task, int16_t peer, TagRef tag);
    int task_sees;
    int peer_sees;
  } steps[] = {
      {"write of a new value", [](int16_t t, int16_t, TagRef g) { return write_word(t, g, 5); }, 1,
       1},
      {"write of the same value", [](int16_t t, int16_t, TagRef g) { return write_word(t, g, 5); },
       0, 0},
      {"forced write of the same value",
       [](int16_t t, int16_t, TagRef g) { return write_word(t, g, 5, true); }, 1, 1},
      {"peer writes", [](int16_t, int16_t p, TagRef g) { return write_word(p, g, 6); }, 1, 1},
      {"set by the task", [](int16_t t, int16_t, TagRef g) { return MV_SET_CHG(t, &g, 1); }, 1, 0},
      {"set by the peer", [](int16_t, int16_t p, TagRef g) { return MV_SET_CHG(p, &g, 1); }, 0, 1},
      {"host write", [](int16_t, int16_t, TagRef g) { return mvk_write_number(g, 9); }, 1, 1},
      {"host write, same value", [](int16_t, int16_t, TagRef g) { return mvk_write_number(g, 9); },
       0, 0},
      {"host forced write", [](int16_t, int16_t, TagRef g) { return mvk_write_number(g, 9, true); },
       1, 1},
  };
  for (const auto& s : steps) {
    ASSERT_EQ(s.act(task_, peer_, a), 0) << s.step;
    // Taking both flags after each step also clears them, so the next row starts with none
    // pending.
    EXPECT_EQ(take_change(task_, a), s.task_sees) << s.step;
    EXPECT_EQ(take_change(peer_, a), s.peer_sees) << s.step;
  }
  // Clearing touches the caller's flag only.
  ASSERT_EQ(write_word(peer_, a, 7), 0);
  ASSERT_EQ(MV_CLEAR_CHG(task_, &a, 1), 0);
  EXPECT_EQ(take_change(task_, a), 0);
  EXPECT_EQ(take_change(peer_, a), 1);
}

TEST_F(TagAccess, MessageChangesCompareTheStoredTextAfterTheCut) {
  TagRef m = define_tag("M", TAG_MESSAGE, 1, 3);
  // The tag holds three characters, so "abc" is stored. Comparing the uncut text with the stored
  // one would report a change on each such write, even when the tag stays the same.
  ASSERT_EQ(write_message(task_, m, "abcX"), 0);
  EXPECT_EQ(take_change(task_, m), 1);
  ASSERT_EQ(write_message(task_, m, "abcY"), 0);  // stores "abc" again
  EXPECT_EQ(take_change(task_, m), 0);
  ASSERT_EQ(mvk_write_text(m, "xyz"), 0);
  EXPECT_EQ(take_change(peer_, m), 1);
  EXPECT_EQ(stored_text(m), "xyz");
}

TEST_F(TagAccess, RealChangesCompareBitPatterns) {
  TagRef r = define_tag("R", TAG_REAL);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double value;
    int changed;
  } cases[] = {{0.0, 0}, {-0.0, 1}, {1.5, 1}, {1.5, 0}, {nan, 1}, {nan, 0}};
  for (const auto& c : cases) {
    ASSERT_EQ(MV_WRITE(task_, &r, 1, &c.value), 0);
    EXPECT_EQ(take_change(task_, r), c.changed) << c.value;
  }
}

// A mailbox tag in a value list: a 16-bit slot holding its message count; a write stores
// nothing, so only a forced write signals it (the read request to a peer on the same node).
TEST_F(TagAccess, MailboxTagInAValueListReadsItsCountAndSignalsOnlyWhenForced) {
  TagRef mbx = define_tag("MBX", MAILBOX_TABLE);
  char data[8] = {};
  MailboxEnvelope env{data, 8, 8, 0, 0, 0, 0, mbx, peer_};
  ASSERT_EQ(MV_WRITE_MBX(peer_, peer_, mbx, &env), 0);
  ASSERT_EQ(MV_WRITE_MBX(peer_, peer_, mbx, &env), 0);
  EXPECT_EQ(read_word(task_, mbx), 2);
  // A message arriving in the mailbox flags the tag for other tasks too, not just for the one that
  // wrote it.
  EXPECT_EQ(take_change(task_, mbx), 1);

  EXPECT_EQ(write_word(task_, mbx, 1), 0);
  EXPECT_EQ(take_change(peer_, mbx), 1) << "from the two messages";
  // Two messages leave one flag, not a count, so a single take clears it.
  EXPECT_EQ(take_change(peer_, mbx), 0);
  EXPECT_EQ(write_word(task_, mbx, 1, true), 0);
  EXPECT_EQ(take_change(peer_, mbx), 1);
  EXPECT_EQ(read_word(task_, mbx), 2) << "a write does not touch the queue";
}

TEST_F(TagAccess, HostNumbersAreStoredAsTheKindStoresThem) {
  TagRef d = define_tag("D", TAG_DIGITAL);
  TagRef a = define_tag("A", TAG_ANALOG);
  TagRef l = define_tag("L", TAG_LONG);
  TagRef r = define_tag("R", TAG_REAL);
  TagRef m = define_tag("M", TAG_MESSAGE);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    TagRef tag;
    double written;
    double stored;
  } cases[] = {
      {d, 0.3, 1},
      {d, 0.0, 0},
      {d, nan, 0},
      {a, 12.5, 13},
      {a, -12.5, -13},
      {a, 12.4, 12},
      {a, 40000, 32767},
      {a, -1e300, -32768},
      {a, nan, 0},
      {l, 3e9, 2147483647},
      {l, -3e9, -2147483648.0},
      {l, 1e300, 2147483647},
      {r, 0.1, 0.1},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(mvk_write_number(c.tag, c.written), 0);
    EXPECT_EQ(stored_number(c.tag), c.stored) << "table " << c.tag.table << " wrote " << c.written;
  }
  double number;
  std::string text;
  // Number calls refuse a message tag and text calls refuse a numeric one; neither converts.
  EXPECT_EQ(mvk_write_number(m, 1), -1);
  EXPECT_EQ(mvk_read_number(m, &number), -1);
  EXPECT_EQ(mvk_write_text(a, "x"), -1);
  EXPECT_EQ(mvk_read_text(a, &text), -1);
  EXPECT_EQ(mvk_read_number(TagRef{TAG_ANALOG, 9}, &number), -1);
  EXPECT_EQ(stored_text(m), "");
  ASSERT_EQ(mvk_write_text(m, std::string(300, 'x')), 0);
  EXPECT_EQ(stored_text(m).size(), 255u) << "capacity 0 at definition gives 255";
}

TEST_F(TagAccess, UnregisteredTaskIsRefused) {
  TagRef a = define_tag("A", TAG_ANALOG);
  int16_t word = 1;
  EXPECT_EQ(MV_WRITE(7, &a, 1, &word), -1);
  // The failure code is kept under the id that was passed, even though no task holds that id.
  EXPECT_EQ(MV_GET_ERRNO(7), MV_E_TASK);
  EXPECT_EQ(take_change(task_, a), 0);
}

}  // namespace
}  // namespace sb::testing
