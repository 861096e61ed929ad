// Any bytes as what a client sends the kernel service: cut into frames by their own length
// fields and served, one after the other, on one connection against a small kernel. Every frame
// must get exactly one well-formed reply (the request's id and operation, or an error frame),
// whatever its length, operation, task id or payload says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/bytes/endian.h"
#include "platform/mvkernel/mvkernel_host.h"
#include "platform/mvservice/kernel_service.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void small_kernel() {
  mvk_reset();
  mvk_set_wait_limit_ms(1);  // a wait with nothing to report ends at once
  TagRef ref;
  mvk_define_tag("D", TAG_DIGITAL, 4, &ref);
  mvk_define_tag("A", TAG_ANALOG, 2, &ref);
  mvk_define_tag("R", TAG_REAL, 1, &ref);
  mvk_define_tag("M", TAG_MESSAGE, 2, &ref, 8);
  mvk_define_tag("L", TAG_LONG, 1, &ref);
  mvk_define_tag("BOX", MAILBOX_TABLE, 2, &ref);
  mvk_set_mailbox_limit(ref, 4);
  mvk_define_tag_at("GAP", TAG_ANALOG, 1, TagRef{TAG_ANALOG, 6});  // elements 2..5 no tag
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  small_kernel();
  sb::ServiceConnection connection;
  sb::WireBuffer reply;
  std::size_t at = 0;
  while (at < size) {
    std::size_t frame = size - at;
    if (frame >= sb::FRAME_HEADER_SIZE) {
      const uint64_t announced = sb::get_le32(data + at);
      if (sb::FRAME_HEADER_SIZE + announced < frame) frame = sb::FRAME_HEADER_SIZE + announced;
    }
    const int keep = sb::service_serve_frame(connection, data + at, frame, &reply);
    check(reply.size() >= sb::FRAME_HEADER_SIZE);
    const sb::FrameHeader h = sb::frame_header_get(reply.data());
    check(h.length == reply.size() - sb::FRAME_HEADER_SIZE);
    check(h.operation == sb::OP_ERROR || (h.operation & sb::REPLY_BIT) != 0);
    if (frame >= sb::FRAME_HEADER_SIZE) {
      check(h.request == sb::get_le32(data + at + 4));
    }
    if (keep != 0) break;  // the connection would close here
    at += frame;
  }
  sb::service_drop_connection(connection);
  return 0;
}
