// Kind of one tag, as the kernel reports it.
#pragma once

#include "platform/mvkernel/mvkernel.h"

namespace sb {

// TAG_DIGITAL .. TAG_LONG (or 5 for a mailbox), or -3 when MV_TAG_TYPE fails for the reference.
int tag_kind(TagRef tag);

}  // namespace sb
