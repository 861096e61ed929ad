// Kind of one tag, as the kernel reports it.
//
// A tag's kind does not change while the task runs, so each reference is asked once: the kinds
// are taken at loading for every configured tag (take_tag_kinds, one kernel call per list) and
// kept; a reference not seen before is asked when first needed and kept once the kernel knew
// it. A failed single answer is not kept (the kernel may fail a call for other reasons than the
// tag), so such a reference is asked again next time; a reference that the list call of the
// loading found to be no tag is kept as none. The unset reference (TAGREF_UNSET) is never asked.
#pragma once

#include "platform/mvkernel/mvkernel.h"

namespace sb {

// TAG_DIGITAL .. TAG_LONG (or 5 for a mailbox), or -3 when MV_TAG_TYPE fails for the reference.
int tag_kind(TagRef tag);

// Takes the kinds of the listed references with one MV_TAG_TYPE and keeps those the kernel gave
// (references that are no tag are left to tag_kind, which answers -3 for them).
void take_tag_kinds(const TagRef* tags, uint16_t count);

// Forgets every kept kind (a new run of the task, or a kernel reset in tests).
void forget_tag_kinds();

}  // namespace sb
