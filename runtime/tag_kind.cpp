#include "runtime/tag_kind.h"

#include <unordered_map>
#include <vector>

namespace sb {

namespace {

uint32_t key_of(TagRef tag) {
  return uint32_t{tag.table} << 16 | tag.index;
}

std::unordered_map<uint32_t, int16_t>& kept() {
  static std::unordered_map<uint32_t, int16_t> kinds;
  return kinds;
}

}  // namespace

int tag_kind(TagRef tag) {
  // The reference of a tag not configured is never a tag.
  if (tag.table == TAGREF_UNSET) return -3;
  auto& kinds = kept();
  if (auto it = kinds.find(key_of(tag)); it != kinds.end()) return it->second;
  int16_t kind = -1;
  if (MV_TAG_TYPE(&tag, 1, &kind, nullptr) != 0) return -3;
  kinds.emplace(key_of(tag), kind);
  return kind;
}

void take_tag_kinds(const TagRef* tags, uint16_t count) {
  if (tags == nullptr || count == 0) return;
  // Marked so that kinds the kernel left unwritten (a failed call) are not kept.
  std::vector<int16_t> kinds(count, -2);
  MV_TAG_TYPE(tags, count, kinds.data(), nullptr);
  auto& table = kept();
  for (uint16_t i = 0; i < count; ++i) {
    // -1: the kernel said it is no tag (-3 from tag_kind); -2: left unwritten, asked later.
    if (kinds[i] >= 0) table.insert_or_assign(key_of(tags[i]), kinds[i]);
    if (kinds[i] == -1) table.insert_or_assign(key_of(tags[i]), int16_t{-3});
  }
}

void forget_tag_kinds() {
  kept().clear();
}

}  // namespace sb
