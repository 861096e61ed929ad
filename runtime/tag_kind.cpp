#include "runtime/tag_kind.h"

namespace sb {

int tag_kind(TagRef tag) {
  int16_t kind = -1;
  if (MV_TAG_TYPE(&tag, 1, &kind, nullptr) != 0) return -3;
  return kind;
}

}  // namespace sb
