// Test support for the kernel service: a served kernel in the test's own process, in a folder of
// the test's own (the socket's path stays short wherever the temporary folder lies), with this
// process's MV_ calls going over the socket; and a raw client for frames the link never sends.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/bytes/endian.h"
#include "platform/mvkernel/mvkernel.h"
#include "platform/mvkernel/mvkernel_host.h"
#include "platform/mvkernel/service_client.h"
#include "platform/mvkernel/service_socket.h"
#include "platform/mvkernel/service_wire.h"
#include "platform/mvservice/kernel_service.h"
#include "tools/ct_writer.h"

namespace sb::testing {

inline constexpr char SERVICE_SOCKET[] = "k.sock";  // relative to the test's folder

class ServedKernel : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!local_sockets_available()) GTEST_SKIP() << "no kernel service in this build";
    saved_ = std::filesystem::current_path();
    folder_ = make_temp_directory();
    ASSERT_FALSE(folder_.empty());
    std::filesystem::current_path(folder_);
    mvk_reset();
    mvk_set_wait_limit_ms(10000);  // a broken test fails instead of hanging
    std::string error;
    ASSERT_EQ(service_start(SERVICE_SOCKET, &error), 0) << error;
    ASSERT_EQ(service_link_open(SERVICE_SOCKET, &error), 0) << error;
  }
  void TearDown() override {
    if (!local_sockets_available()) return;
    service_link_close();
    service_stop();
    service_set_limits(ServiceLimits{});
    service_link_set_time_limits(SERVICE_CONNECT_LIMIT_MS, SERVICE_REPLY_LIMIT_MS);
    mvk_reset();
    std::filesystem::current_path(saved_);
    remove_directory(folder_);
  }
  std::filesystem::path saved_;
  std::string folder_;
};

// A connection of its own that sends frames as given and reads one reply each.
struct RawClient {
  int socket = NO_SOCKET;
  explicit RawClient(const char* path = SERVICE_SOCKET) {
    std::string error;
    socket = socket_connect(path, &error);
  }
  ~RawClient() { socket_close(socket); }
  // Waits at most `timeout_ms` for bytes or a close: true when either came.
  bool readable(int timeout_ms) {
    unsigned char byte;
    return socket_recv_some(socket, &byte, 0, timeout_ms) != -SOCKET_TIMED_OUT;
  }
  // Sends bytes; gives the reply's header and payload, or operation 0 when none came.
  FrameHeader exchange(const WireBuffer& frame, WireBuffer* payload) {
    FrameHeader header;
    if (socket_send_all(socket, frame.data(), frame.size()) != 0) return header;
    unsigned char bytes[FRAME_HEADER_SIZE];
    if (socket_recv_all(socket, bytes, sizeof bytes) != 0) return header;
    header = frame_header_get(bytes);
    payload->resize(header.length);
    if (header.length > 0 && socket_recv_all(socket, payload->data(), header.length) != 0) {
      return FrameHeader{};
    }
    return header;
  }
};

// A frame of the operation with the payload `build` appends.
template <typename Build>
WireBuffer make_frame(uint16_t operation, int16_t task, uint32_t request, Build build) {
  WireBuffer b;
  frame_start(b);
  build(b);
  frame_finish(b, request, operation, task);
  return b;
}

inline int32_t reply_result(const WireBuffer& payload) {
  return payload.size() >= 4 ? static_cast<int32_t>(get_le32(payload.data())) : -999;
}

}  // namespace sb::testing
