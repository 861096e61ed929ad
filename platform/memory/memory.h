// The one seam through which the task obtains and releases memory for its records, tables and
// temporary blocks. Every allocation that may fail, and whose failure the task reports
// ("NOMEMORY", result 2 and the like), goes through here, so that a test can make the Nth
// request fail and walk each failure path for real.
#pragma once

#include <cstddef>

namespace sb {

// A block of `size` bytes, zero-filled, or null when memory is not available (or a test made
// this request fail). A size of 0 gives a valid one-byte block.
void* mem_obtain(std::size_t size);

// The block resized to `size` bytes (new bytes zeroed are not promised), or null on failure,
// in which case `block` is untouched and still owned by the caller. `old_size` is the block's
// current size. `block` may be null.
void* mem_resize(void* block, std::size_t old_size, std::size_t size);

// Releases a block of mem_obtain or mem_resize; null is ignored.
void mem_release(void* block);

// Test seam. mem_fail_at(n): the n-th request from now (1 = the next one) fails, the others
// succeed; 0 turns failing off. mem_fail_from(n): the n-th request and every later one fail.
// mem_requests(): the number of requests (obtain and resize) since the last mem_reset_counters.
void mem_fail_at(unsigned long n);
void mem_fail_from(unsigned long n);
unsigned long mem_requests();
// mem_reset_counters also counts every thread again.
void mem_reset_counters();

// Limits the counter to one thread: from now on only requests made on the calling thread are
// counted (mem_requests) and can be failed; other threads (simulated peers) allocate outside
// the plan. mem_count_every_thread undoes it. Set it before mem_fail_at/from, so that the
// request numbers count the same requests.
void mem_count_only_this_thread();
void mem_count_every_thread();

}  // namespace sb
