// The context's operations and their argument checks; no converter answers here.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "addp/addp.h"
#include "addp/record_queue.h"
#include "tests/addp/client_fixture.h"
#include "tests/support/fake_window.h"

namespace kt4::tests {
namespace {

using ContextTest = LoopbackClientTest;

// Zero stands for a wrong magic here and yields no context. A context made with kAddpMagic starts
// with result 0 and its success text before any operation has run, and with an empty device list.
TEST_F(ContextTest, InitAndTheFreshLastResult) {
  EXPECT_EQ(AddpInit(0), nullptr);
  AddpContext* context = AddpInit(kAddpMagic);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(AddpGetLastError(context), 0);
  char text[256];
  ASSERT_EQ(AddpGetLastErrorText(context, text, sizeof text), 0);
  EXPECT_STREQ(text, "Operation Successful");
  EXPECT_EQ(AddpGetDeviceCount(context), 0);
  AddpFree(context);
}

TEST_F(ContextTest, HandlesThatAreNotLiveAreRefused) {
  AddpContext* freed = AddpInit(kAddpMagic);
  ASSERT_NE(freed, nullptr);
  AddpFree(freed);
  // No context is made below, so `freed` cannot be handed out again meanwhile.
  alignas(8) unsigned char foreign_bytes[64] = {};
  auto* foreign = reinterpret_cast<AddpContext*>(foreign_bytes);
  FakeWindow window;
  const std::uint8_t mac[6] = {0x00, 0x40, 0x9d, 0x0a, 0x0b, 0x0c};
  for (AddpContext* handle : {static_cast<AddpContext*>(nullptr), freed, foreign}) {
    SCOPED_TRACE(handle == nullptr ? "null" : handle == freed ? "freed" : "foreign");
    char text[8] = "keep";
    AddpDevice device;
    std::memset(&device, 0x5a, sizeof device);
    EXPECT_EQ(AddpGetLastError(handle), -1);
    EXPECT_EQ(AddpGetLastErrorText(handle, text, sizeof text), -1);
    EXPECT_STREQ(text, "keep");
    EXPECT_EQ(AddpStartSearch(handle, window.handle(), kSearchMessage, 0), -1);
    EXPECT_EQ(AddpGetDeviceCount(handle), -1);
    EXPECT_EQ(AddpGetDevices(handle, &device, 1), -1);
    EXPECT_EQ(device.size, 0x5a5a5a5au);
    EXPECT_EQ(AddpQueryDevice(handle, mac, &device), -1);
    EXPECT_EQ(AddpReboot(handle, mac, "pw"), -1);
    EXPECT_EQ(AddpSetNetwork(handle, mac, 1, 2, 3, "pw"), -1);
    EXPECT_EQ(AddpSetDhcp(handle, mac, 1, "pw"), -1);
    AddpStopSearch(handle);
    AddpFree(handle);
  }
  for (unsigned char byte : foreign_bytes) {
    ASSERT_EQ(byte, 0);
  }
}

TEST_F(ContextTest, StartSearchArgumentChecks) {
  AddpContext* context = AddpInit(kAddpMagic);
  FakeWindow window;
  FakeWindow gone;
  gone.Close();
  EXPECT_EQ(AddpStartSearch(context, window.handle(), 0, 0), -1);
  EXPECT_EQ(AddpStartSearch(context, 0, kSearchMessage, 0), -1);
  EXPECT_EQ(AddpStartSearch(context, gone.handle(), kSearchMessage, 0), -1);
  // None of the refused starts counts as a search: this one is not "already running".
  EXPECT_EQ(AddpStartSearch(context, window.handle(), kSearchMessage, 0), 0);
  EXPECT_EQ(AddpStartSearch(context, window.handle(), kSearchMessage, 0), -1);
  AddpStopSearch(context);
  AddpStopSearch(context);  // a second stop does nothing
  EXPECT_EQ(AddpStartSearch(context, window.handle(), kSearchMessage, 0), 0);
  AddpFree(context);
}

TEST_F(ContextTest, GetDevicesArgumentChecks) {
  AddpContext* context = AddpInit(kAddpMagic);
  AddpDevice devices[2];
  EXPECT_EQ(AddpGetDevices(context, devices, 0), -1);
  EXPECT_EQ(AddpGetDevices(context, devices, -3), -1);
  EXPECT_EQ(AddpGetDevices(context, nullptr, 1), -1);
  // Valid arguments with nothing found give 0 devices, which callers can tell from the -1 of a bad
  // argument.
  EXPECT_EQ(AddpGetDevices(context, devices, 2), 0);
  AddpStopSearch(context);  // never started: nothing to do
  AddpFree(context);
}

TEST_F(ContextTest, LastErrorTextIsCutToTheBuffer) {
  AddpContext* context = AddpInit(kAddpMagic);
  struct Case {
    int size;
    int result;
    std::string text;
  };
  // The size counts the terminating zero: 5 leaves room for "Oper", and 21 is the first size that
  // holds the 20 characters in full. A cut text still returns 0, while a size below 1 returns -1
  // and leaves the buffer as it was.
  const Case cases[] = {
      {1, 0, ""},
      {2, 0, "O"},
      {5, 0, "Oper"},
      {21, 0, "Operation Successful"},
      {256, 0, "Operation Successful"},
      {0, -1, "keep"},
      {-1, -1, "keep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // Filled anew for each case, so that "keep" in the refused ones proves that nothing was
    // written.
    char buffer[256] = "keep";
    EXPECT_EQ(AddpGetLastErrorText(context, buffer, c.size), c.result);
    EXPECT_EQ(std::string(buffer), c.text);
  }
  EXPECT_EQ(AddpGetLastErrorText(context, nullptr, 10), -1);
  AddpFree(context);
}

TEST(RecordQueue, HandsOutOldestFirstAndRefusesBeyondItsCapacity) {
  addp::RecordQueue queue(3);
  // The last MAC byte serves as a tag by which the checks below recognise each record.
  auto Record = [](std::uint8_t last) {
    std::unique_ptr<addp::AddpReply> record = addp::NewRecord(kAddpMagic);
    record->device.mac[5] = last;
    return record;
  };
  EXPECT_TRUE(queue.Append(Record(1)));
  EXPECT_TRUE(queue.Append(Record(2)));
  EXPECT_TRUE(queue.Append(Record(2)));  // equal records are separate replies
  EXPECT_FALSE(queue.Append(Record(4))) << "full";
  EXPECT_EQ(queue.Count(), 3u);
  EXPECT_EQ(queue.PopFront()->device.mac[5], 1);
  EXPECT_TRUE(queue.Append(Record(5))) << "room again once one was taken";
  EXPECT_EQ(queue.PopFront()->device.mac[5], 2);
  EXPECT_EQ(queue.PopFront()->device.mac[5], 2);
  // Record 4 was refused at a full queue and is gone for good, so 5 follows the two equal records
  // directly.
  EXPECT_EQ(queue.PopFront()->device.mac[5], 5);
  EXPECT_EQ(queue.PopFront(), nullptr);
  queue.Append(Record(6));
  queue.Clear();  // the leak checker sees the record freed
  EXPECT_EQ(queue.Count(), 0u);
  EXPECT_EQ(addp::RecordQueue::kDefaultCapacity, 65536u);
}

}  // namespace
}  // namespace kt4::tests
