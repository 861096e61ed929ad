// Test support for the exchange: the task registered in the kernel stand-in with its own
// mailbox and link, the shared message buffer, and "a peer in the stand-in": a second registered
// task with a mailbox of its own that reads what the task sends and writes messages into the
// task's mailbox. Messages are written out byte by byte in the tests (le16 and the header
// helper below), never built by exchange/ or convert/ functions. Used by tests only.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/station_table.h"
#include "exchange/mailbox.h"
#include "platform/mvkernel/mvkernel_host.h"
#include "platform/testing/files.h"
#include "platform/testing/scoped_env.h"
#include "task/task_harness.h"
#include "tools/ct_writer.h"

namespace sb::testing {

inline constexpr uint8_t OWN_NODE = 1;
inline constexpr uint8_t OTHER_NODE = 7;
inline constexpr uint16_t SENTINEL = 0x4242;

// Little-endian 16-bit word appended to `bytes`.
inline void le16(Bytes* bytes, uint16_t value) {
  bytes->push_back(static_cast<unsigned char>(value & 0xFF));
  bytes->push_back(static_cast<unsigned char>(value >> 8));
}

// An 8-byte data block header: flags, count, start, descriptor, each little-endian.
inline Bytes header_bytes(uint16_t flags, uint16_t count, uint16_t start,
                          uint16_t descriptor = 0) {
  Bytes bytes;
  le16(&bytes, flags);
  le16(&bytes, count);
  le16(&bytes, start);
  le16(&bytes, descriptor);
  return bytes;
}

inline uint16_t word_at(const std::vector<unsigned char>& bytes, std::size_t offset) {
  return static_cast<uint16_t>(bytes.at(offset) | bytes.at(offset + 1) << 8);
}

// A message as a peer puts it into a mailbox.
struct PeerMessage {
  uint16_t type_word = 0;   // msg_type in bits 0-3, node in bits 8-15
  uint16_t request_node = 0;
  TagRef mailbox{};         // the station's mailbox as the peer names it
  Bytes data;               // the whole data block, header included
};

inline uint16_t type_word(unsigned msg_type, uint8_t node, bool swapped = false) {
  return static_cast<uint16_t>(msg_type | (swapped ? 0x40u : 0u) | unsigned{node} << 8);
}

class ExchangeHarness : public TaskHarness {
 protected:
  void SetUp() override {
    TaskHarness::SetUp();
    reset_records();
    reset_exchange_state();
    register_as_task();
    own_mailbox = define("TAGRELAY_MBX", MAILBOX_TABLE);
    peer_mailbox = define("PEER_MBX", MAILBOX_TABLE);
    peer = MV_REGISTER("PEER", "Peer", "", "", "");
    ASSERT_GE(peer, 0);
    g_records.link = ImxLink{g_task.task_id, own_mailbox, OWN_NODE, 0};
    ASSERT_EQ(obtain_message_buffer(), RECORDS_OK);
    // The buffer as a sentinel, so that bytes no message wrote show.
    std::memset(g_records.message_buffer, 0x42, MESSAGE_BUFFER_SIZE);
  }

  void TearDown() override {
    reset_records();
    reset_exchange_state();
    mvapp_.reset();
    if (!app_dir_.empty()) remove_directory(app_dir_);
    TaskHarness::TearDown();
  }

  // An application folder of its own, named by MVAPP, whose ct/object.ct holds `entries`: what
  // register_station and the query handling resolve names against.
  void use_object_table(const std::vector<ObjectEntry>& entries) {
    if (app_dir_.empty()) {
      app_dir_ = make_temp_directory();
      ASSERT_FALSE(app_dir_.empty());
      ASSERT_EQ(sb::testing::make_directory(app_dir_ + "/ct"), 0);
      mvapp_ = std::make_unique<ScopedEnv>("MVAPP", app_dir_.c_str());
    }
    ASSERT_EQ(ct_write_file(app_dir_ + "/ct/object.ct", ct_build(object_tables(entries, 4))), 0);
  }

  TagRef define(const char* name, int kind, uint32_t elements = 1, uint16_t capacity = 0) {
    TagRef ref{TAGREF_UNSET, 0};
    EXPECT_EQ(mvk_define_tag(name, kind, elements, &ref, capacity), 0) << name;
    return ref;
  }

  // A station image as loading hands it over: name, its mailbox in the envelope, the peer's
  // mailbox as destination and the shared buffer.
  Station station_image(const char* name, TagRef mailbox) {
    Station image{};
    std::snprintf(image.name, sizeof image.name, "%s", name);
    image.envelope.mailbox = mailbox;
    image.dest_mailbox = peer_mailbox;
    image.default_buf = g_records.message_buffer;
    image.default_capacity = MESSAGE_BUFFER_SIZE;
    return image;
  }

  // A station in the table without the object-table check (tests of the primitives and the
  // pass); the mailbox tag is defined under the station's name.
  Station* add_station(const char* name) {
    const TagRef mailbox = define(name, MAILBOX_TABLE);
    Station* station = station_table_add(station_image(name, mailbox), mailbox);
    EXPECT_NE(station, nullptr);
    return station;
  }

  // The peer writes a message into `destination` (the task's mailbox by default).
  int peer_send(const PeerMessage& message, TagRef destination = TagRef{0xFFFF, 0xFFFF}) {
    if (destination.table == 0xFFFF) destination = own_mailbox;
    MailboxEnvelope envelope{};
    envelope.data = const_cast<unsigned char*>(message.data.data());
    envelope.capacity = static_cast<uint16_t>(message.data.size());
    envelope.length = static_cast<uint16_t>(message.data.size());
    envelope.type_word = message.type_word;
    envelope.request_node = message.request_node;
    envelope.mailbox = message.mailbox;
    envelope.sender = peer;
    return MV_WRITE_MBX(peer, peer, destination, &envelope);
  }

  // What the task has sent into the peer's mailbox, oldest first.
  std::vector<MvkMessage> peer_inbox() { return mvk_mailbox_messages(peer_mailbox); }
  std::vector<MvkMessage> own_inbox() { return mvk_mailbox_messages(own_mailbox); }

  TagRef own_mailbox{};
  TagRef peer_mailbox{};
  int16_t peer = -1;

 private:
  std::string app_dir_;
  std::unique_ptr<ScopedEnv> mvapp_;
};

}  // namespace sb::testing
