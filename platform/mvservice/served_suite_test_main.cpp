// The kernel stand-in's own tests once more, every MV_ call of the test thread over the socket:
// the service must give what the in-process kernel gives. The service and the link are set up
// once for the program, in a folder of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/mvkernel/service_client.h"
#include "platform/mvkernel/service_socket.h"
#include "platform/mvservice/kernel_service.h"
#include "tools/ct_writer.h"

namespace {

class ServedKernelEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!sb::local_sockets_available()) GTEST_SKIP() << "no kernel service in this build";
    saved_ = std::filesystem::current_path();
    folder_ = sb::make_temp_directory();
    ASSERT_FALSE(folder_.empty());
    std::filesystem::current_path(folder_);
    std::string error;
    ASSERT_EQ(sb::service_start("suite.sock", &error), 0) << error;
    ASSERT_EQ(sb::service_link_open("suite.sock", &error), 0) << error;
  }
  void TearDown() override {
    if (folder_.empty()) return;
    sb::service_link_close();
    sb::service_stop();
    std::filesystem::current_path(saved_);
    sb::remove_directory(folder_);
  }

 private:
  std::filesystem::path saved_;
  std::string folder_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new ServedKernelEnvironment);
  return RUN_ALL_TESTS();
}
