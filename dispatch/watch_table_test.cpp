/*
 * Registers tags and reads g_watch back to check the sorted table, its callback chains and its
 * limits. The fixture empties the global table around each test. The two reading helpers settle
 * first and return copies, so a test sees registrations that were still waiting and can keep the
 * result across a reset. Two tests send the same registrations through lists and through single
 * calls and require equal tables and equal chains.
 */
#include "dispatch/watch_table.h"

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "platform/memory/memory.h"
#include <gtest/gtest.h>

namespace sb {
namespace {

// Neither callback is run here: the tests compare only the addresses, to tell which registration a
// node came from.
int cb_a(uint32_t, TaskValue) { return 0; }
int cb_b(uint32_t, TaskValue) { return 0; }

// Waiting tags lie behind `count`, so without the settle they would be missing from the copy.
std::vector<TagRef> table_tags() {
  settle_watch_table();
  return {g_watch.tags, g_watch.tags + g_watch.count};
}

// The chain as (callback, user word) pairs, head first. Empty means the tag is not watched, since
// an entry has at least one node.
std::vector<std::pair<WatchCallback, uint32_t>> chain_of(TagRef tag) {
  std::vector<std::pair<WatchCallback, uint32_t>> chain;
  uint16_t at;
  if (find_watched(tag, &at) != 0) return chain;
  const CallbackNode* previous = nullptr;
  for (const CallbackNode* n = g_watch.chains[at]; n != nullptr; n = n->next) {
    // `previous` starts as null, so this also checks that the head has no back link.
    EXPECT_EQ(n->previous, previous) << "chain links back";
    chain.emplace_back(n->callback, n->user);
    previous = n;
  }
  return chain;
}

class WatchTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_watch_table();
    mem_reset_counters();
  }
  void TearDown() override {
    reset_watch_table();
    mem_reset_counters();
  }
};

// In ascending table order: kThird has the smallest index, but its table number decides first.
constexpr TagRef kFirst{1, 7}, kSecond{1, 9}, kThird{2, 0};

TEST_F(WatchTableTest, CompareOrdersByTableThenIndexUnsigned) {
  EXPECT_EQ(compare_tags({1, 0xFFFF}, {2, 0}), -1);
  // The packed key 0xFFFF0000 would be negative as a signed 32-bit number and sort before
  // 0x00010000.
  EXPECT_EQ(compare_tags({0xFFFF, 0}, {1, 0}), 1);
  EXPECT_EQ(compare_tags({3, 0x8000}, {3, 0x7FFF}), 1);
  EXPECT_EQ(compare_tags({3, 4}, {3, 4}), 0);
}

TEST_F(WatchTableTest, FindGivesIndexOrInsertionPoint) {
  // 99 is no valid answer here, so the check for 0 proves that a failed search on an empty table
  // still writes the index.
  uint16_t at = 99;
  EXPECT_NE(find_watched(kFirst, &at), 0);
  EXPECT_EQ(at, 0);

  ASSERT_EQ(watch_tags(&kSecond, nullptr, 1, cb_a), 0);
  EXPECT_NE(find_watched(kThird, &at), 0);  // one entry, greater key
  EXPECT_EQ(at, 1);
  EXPECT_EQ(find_watched(kSecond, &at), 0);
  EXPECT_EQ(at, 0);
  EXPECT_NE(find_watched(kFirst, &at), 0);
  EXPECT_EQ(at, 0);

  // Every key of a larger table is found where it is; every gap gives its insertion index.
  reset_watch_table();
  std::vector<TagRef> odd;
  for (uint16_t i = 1; i < 200; i += 2) odd.push_back({3, i});
  ASSERT_EQ(watch_tags(odd.data(), nullptr, static_cast<uint16_t>(odd.size()), cb_a), 0);
  // The tags 1, 3, ... 199 sit at positions 0 to 99, so i / 2 serves hits and gaps alike: 7 is
  // found at 3, 8 would go in at 4, and 200 gives 100, the end of the table.
  for (uint16_t i = 0; i <= 200; ++i) {
    const int found = find_watched({3, i}, &at);
    EXPECT_EQ(found == 0, i % 2 == 1) << i;
    EXPECT_EQ(at, i / 2) << i;
  }
}

TEST_F(WatchTableTest, RegistrationSortsAndNewestCallbackRunsFirst) {
  const TagRef order[] = {kSecond, kFirst, kThird};
  const uint32_t users[] = {20, 10, 30};
  ASSERT_EQ(watch_tags(order, users, 3, cb_a), 0);
  EXPECT_EQ(table_tags(), (std::vector<TagRef>{kFirst, kSecond, kThird}));

  ASSERT_EQ(watch_tags(&kFirst, nullptr, 1, cb_b), 0);  // no user words: user word 0
  EXPECT_EQ(g_watch.count, 3);
  using Chain = std::vector<std::pair<WatchCallback, uint32_t>>;
  EXPECT_EQ(chain_of(kFirst), (Chain{{cb_b, 0}, {cb_a, 10}}));
  EXPECT_EQ(chain_of(kSecond), (Chain{{cb_a, 20}}));
}

// The stable sort keeps the repeats of kThird in list order (users 1, 3, 4), and each later one is
// pushed on the head, which gives 4, 3, 1.
TEST_F(WatchTableTest, RepeatsWithinOneListJoinOneChainLaterFirst) {
  const TagRef list[] = {kThird, kFirst, kThird, kThird};
  const uint32_t users[] = {1, 2, 3, 4};
  ASSERT_EQ(watch_tags(list, users, 4, cb_a), 0);
  EXPECT_EQ(table_tags(), (std::vector<TagRef>{kFirst, kThird}));
  using Chain = std::vector<std::pair<WatchCallback, uint32_t>>;
  EXPECT_EQ(chain_of(kThird), (Chain{{cb_a, 4}, {cb_a, 3}, {cb_a, 1}}));
}

TEST_F(WatchTableTest, BatchEqualsOneByOneForAShuffledList) {
  std::vector<TagRef> list;
  // Both parts of the tag repeat when i grows by 300, so the 500 entries hold 300 distinct tags,
  // 200 of them twice.
  for (uint16_t i = 0; i < 500; ++i) list.push_back({static_cast<uint16_t>(i % 5), static_cast<uint16_t>(i * 7 % 300)});
  std::shuffle(list.begin(), list.end(), std::mt19937(42));
  std::vector<uint32_t> users(list.size());
  std::iota(users.begin(), users.end(), 1u);

  ASSERT_EQ(watch_tags(list.data(), users.data(), 250, cb_a), 0);
  // The second half merges into a table that already has entries, and its repeats of earlier tags
  // go on existing chains.
  ASSERT_EQ(watch_tags(list.data() + 250, users.data() + 250, 250, cb_a), 0);
  const std::vector<TagRef> batch_tags = table_tags();
  std::vector<std::vector<std::pair<WatchCallback, uint32_t>>> batch_chains;
  for (TagRef t : batch_tags) batch_chains.push_back(chain_of(t));

  reset_watch_table();
  for (std::size_t i = 0; i < list.size(); ++i) ASSERT_EQ(watch_tags(&list[i], &users[i], 1, cb_a), 0);
  EXPECT_EQ(table_tags(), batch_tags);
  for (std::size_t i = 0; i < batch_tags.size(); ++i) EXPECT_EQ(chain_of(batch_tags[i]), batch_chains[i]);
  // Comparing the two results would not notice an order that is wrong in the same way on both
  // routes.
  EXPECT_TRUE(std::is_sorted(batch_tags.begin(), batch_tags.end(),
                             [](TagRef a, TagRef b) { return compare_tags(a, b) < 0; }));
}

// Deep inside a large table, single registrations wait for a settle: repeats of a waiting tag,
// of a placed one, lookups and a list in between must all see what inserting at once gives.
TEST_F(WatchTableTest, SingleRegistrationsInALargeTableMatchTheListForm) {
  std::vector<TagRef> list;
  for (uint16_t i = 0; i < 6000; ++i) list.push_back({static_cast<uint16_t>(i % 3), static_cast<uint16_t>(i * 11 % 1500)});  // each tag 4 times
  std::shuffle(list.begin(), list.end(), std::mt19937(9));
  std::vector<uint32_t> users(list.size());
  std::iota(users.begin(), users.end(), 1u);
  // Both loops step by two from 0, so kListAt must be even for i to meet it, and kListLength even
  // to keep the later pairs aligned.
  constexpr std::size_t kListAt = 3000, kListLength = 40;

  // Reference: the same registrations as lists of at most a few tags, each merged at once.
  for (std::size_t i = 0; i < list.size();) {
    // The sizes are even, so n is at least 2 and the reference never takes the single-tag route it
    // is compared with.
    const std::size_t n = i == kListAt ? kListLength : std::min<std::size_t>(2, list.size() - i);
    ASSERT_EQ(watch_tags(&list[i], &users[i], static_cast<uint16_t>(n), i == kListAt ? cb_b : cb_a), 0);
    i += n;
  }
  const std::vector<TagRef> expected_tags = table_tags();
  std::vector<std::vector<std::pair<WatchCallback, uint32_t>>> expected_chains;
  for (TagRef t : expected_tags) expected_chains.push_back(chain_of(t));

  reset_watch_table();
  for (std::size_t i = 0; i < list.size();) {
    if (i == kListAt) {
      ASSERT_EQ(watch_tags(&list[i], &users[i], kListLength, cb_b), 0);
      i += kListLength;
      continue;
    }
    // The pairs of the reference as single calls.
    ASSERT_EQ(watch_tags(&list[i], &users[i], 1, cb_a), 0);
    if (i + 1 < list.size()) {
      ASSERT_EQ(watch_tags(&list[i + 1], &users[i + 1], 1, cb_a), 0);
    }
    i += 2;
    // The lookup settles the table, so tags can wait only between these points and are merged in
    // several rounds instead of one at the end.
    if (i % 1000 == 0) {  // a lookup sees every registration so far
      uint16_t at;
      EXPECT_EQ(find_watched(list[i - 1], &at), 0) << i;
      EXPECT_TRUE(g_watch.tags[at] == list[i - 1]);
    }
  }
  EXPECT_EQ(table_tags(), expected_tags);
  ASSERT_EQ(g_watch.count, expected_tags.size());
  for (std::size_t i = 0; i < expected_tags.size(); ++i) {
    // The user words are unique, so a repeat pushed on the wrong chain or in the wrong order shows
    // up here.
    ASSERT_EQ(chain_of(expected_tags[i]), expected_chains[i]) << i;
  }
}

TEST_F(WatchTableTest, OutOfMemoryKeepsWhatWasRegisteredBefore) {
  ASSERT_EQ(watch_tags(&kSecond, nullptr, 1, cb_a), 0);
  const TagRef list[] = {kThird, kFirst, kSecond};
  // Requests: tags array, chains array, then one node per tag in list order.
  struct Case {
    unsigned long failing_request;
    std::vector<TagRef> table;
  };
  const Case cases[] = {
      {1, {kSecond}},                  // enlarging the tags array
      {2, {kSecond}},                  // enlarging the chains array
      {3, {kSecond}},                  // node of the first tag
      {4, {kSecond, kThird}},          // node of the second: the first stays
      {5, {kFirst, kSecond, kThird}},  // node of the third (already watched)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing_request);
    reset_watch_table();
    // A first single registration leaves room for exactly one entry, so the list of three must
    // enlarge both arrays, which makes those requests 1 and 2.
    ASSERT_EQ(watch_tags(&kSecond, nullptr, 1, cb_a), 0);
    mem_fail_at(c.failing_request);
    EXPECT_EQ(watch_tags(list, nullptr, 3, cb_b), WATCH_NOMEMORY);
    mem_fail_at(0);
    EXPECT_EQ(table_tags(), c.table);
    // kSecond comes last in the list, so in each case the failure strikes before its second node
    // is added.
    EXPECT_EQ(chain_of(kSecond).size(), 1u);
  }
}

TEST_F(WatchTableTest, NoMoreThan65535Entries) {
  std::vector<TagRef> all;
  // i stays below 65536, so the table part is 0 and the tags run from {0, 0} to {0, 65534}.
  for (uint32_t i = 0; i < 65535; ++i) all.push_back({static_cast<uint16_t>(i >> 16), static_cast<uint16_t>(i)});
  ASSERT_EQ(watch_tags(all.data(), nullptr, 65535, cb_a), 0);
  EXPECT_EQ(g_watch.count, 65535);
  const TagRef one_more{1, 0};
  EXPECT_EQ(watch_tags(&one_more, nullptr, 1, cb_a), WATCH_NOMEMORY);
  EXPECT_EQ(g_watch.count, 65535);
  // 65535 + 1 passes the limit at first sight, but the count of fresh tags is 0, so the call is
  // accepted.
  EXPECT_EQ(watch_tags(&all[100], nullptr, 1, cb_b), 0) << "a watched tag still takes callbacks";
  uint16_t at;
  EXPECT_NE(find_watched(one_more, &at), 0);
  // The insertion point behind a full table is 65535, the largest value the 16-bit index can hold.
  EXPECT_EQ(at, 65535);
}

}  // namespace
}  // namespace sb
