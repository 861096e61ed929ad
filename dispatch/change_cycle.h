// The change cycle: block in the kernel until a watched tag changes, then run the callbacks of
// every changed watched tag once, in circular table order from the one that ended the wait.
#pragma once

#include <cstdint>

#include "platform/mvkernel/mvkernel.h"

namespace sb {

// Text area given to the kernel for a message tag's value in a wait or read.
inline constexpr uint16_t WATCH_TEXT_CAPACITY = 80;

// One cycle. 0 (also when the wait ended for a stop, a wake or the wait limit: the wait outcome
// of the task context then tells), a kernel error code, or the first non-zero callback result,
// which ends the cycle with the position at the failing entry.
int wait_changes();

// A step that runs after every cycle (a change served, a wake, the wait limit, a failure; not
// after a stop), so that time-driven work, such as reply deadlines, is done even when nothing
// changes as long as the kernel ends idle waits now and then. It must be cheap when nothing is
// due: it runs once per cycle. Null: none. Gives the previous one.
using CycleHook = void (*)();
CycleHook set_cycle_hook(CycleHook hook);

// Reads one watched tag now and runs its whole chain, head first; a failing callback does not
// stop the chain. 10 when the tag is not watched, the kernel's code when the read fails,
// otherwise the last non-zero callback result, or 0.
int dispatch_tag(TagRef tag);
// Callbacks that mark a change for the task itself (MV_SET_CHG; a write of a tag the task
// watches) say so here, so that the cycle in which they run still scans for it rather than
// trusting the kernel's note, taken before they ran, that nothing else was pending.
void note_own_change();
void note_own_write(TagRef tag);

// The same with the tag's value known to the caller (it has just written it): no kernel read.
// 10 when the tag is not watched, otherwise as dispatch_tag.
int dispatch_tag_value(TagRef tag, const TaskValue& value);

// flags[i] = 1 when tags[i] has a pending change for the task, else 0; the changes are
// consumed. 0, or -1 when the kernel fails with another code than "no further change".
int read_change_flags(int16_t task, const TagRef* tags, uint16_t count, uint16_t* flags);

}  // namespace sb
