/*
 * Matches USB setup packets against a table of requests and runs the handler of the entry that
 * accepts them. Check only names the reason for a refusal, while Dispatch also runs the handler or
 * answers with a stall. The convention given to the table supplies the wValue and wIndex that Out
 * and In entries expect, so the same entry can accept different packets under another convention.
 */
#include "sim/vendor_device/request_table.h"

#include <gtest/gtest.h>

#include <vector>

namespace sim::vendor_device {
namespace {

class RequestTableTest : public ::testing::Test {
 protected:
  RequestTableTest() {
    table_.Out(0xC2, Length::Exactly(1), [this](Request& r) {
      last_written_ = r.data[0];
      return Reply::Done(1);
    });
    table_.In(0xC7, Length::Exactly(2), [](Request& r) { return r.Answer({0x12, 0x34}); });
    table_.In(0xD9, Length::Between(1, 32), [](Request& r) {
      std::vector<uint8_t> bytes(40, 0xAB);  // more than any read: Answer cuts
      return r.Answer(bytes);
    });
  }
  // Under this convention writes carry wValue 1 and wIndex 0, and reads 2 and 8. The entries above
  // state neither.
  RequestTable table_{SetupConvention::SmartUsb()};
  int last_written_ = -1;
};

TEST_F(RequestTableTest, ChecksEverySetupField) {
  struct Case {
    const char* why;
    SetupPacket setup;
    Refusal expected;
  } cases[] = {
      {"write as the generic transports send it", {0x40, 0xC2, 1, 0, 1}, Refusal::kNone},
      {"read as the generic transports send it", {0xC0, 0xC7, 2, 8, 2}, Refusal::kNone},
      {"variable length at its low end", {0xC0, 0xD9, 2, 8, 1}, Refusal::kNone},
      {"variable length at its high end", {0xC0, 0xD9, 2, 8, 32}, Refusal::kNone},
      {"request the firmware does not know", {0x40, 0xC5, 1, 0, 1}, Refusal::kUnknownRequest},
      {"a write sent as a read", {0xC0, 0xC2, 2, 8, 1}, Refusal::kWrongType},
      {"class request instead of vendor", {0x21, 0xC2, 1, 0, 1}, Refusal::kWrongType},
      {"read with the write's wValue", {0xC0, 0xC7, 1, 8, 2}, Refusal::kWrongValue},
      {"read with the write's wIndex", {0xC0, 0xC7, 2, 0, 2}, Refusal::kWrongIndex},
      {"data stage one byte short", {0xC0, 0xC7, 2, 8, 1}, Refusal::kWrongLength},
      {"data stage longer than a page", {0xC0, 0xD9, 2, 8, 33}, Refusal::kWrongLength},
      {"no data stage where one byte belongs", {0x40, 0xC2, 1, 0, 0}, Refusal::kWrongLength},
  };
  for (const Case& c : cases) {
    // A write sent as a read also carries the read's wValue and wIndex, yet the reason must be
    // kWrongType, not one of the fields that go with the direction.
    EXPECT_EQ(table_.Check(c.setup), c.expected)
        << c.why << ": " << RefusalName(table_.Check(c.setup));
  }
}

TEST_F(RequestTableTest, AcceptedPacketsRunTheirHandlerAndRefusedOnesStall) {
  uint8_t one[1] = {7};
  Reply w = table_.Dispatch({0x40, 0xC2, 1, 0, 1}, one, 0);
  EXPECT_TRUE(w.result().ok());
  EXPECT_EQ(last_written_, 7);

  uint8_t two[2] = {};
  Reply r = table_.Dispatch({0xC0, 0xC7, 2, 8, 2}, two, 0);
  ASSERT_TRUE(r.result().ok());
  EXPECT_EQ(r.result().transferred, 2u);
  EXPECT_EQ(two[0], 0x12);
  EXPECT_EQ(two[1], 0x34);

  // The buffer holds 32 bytes and the handler offers 40, but the setup asks for 5, so the setup's
  // length decides the cut.
  uint8_t page[32] = {};
  Reply cut = table_.Dispatch({0xC0, 0xD9, 2, 8, 5}, page, 0);
  EXPECT_EQ(cut.result().transferred, 5u) << "an answer never exceeds the data stage";
  EXPECT_EQ(page[5], 0) << "bytes beyond the data stage stay untouched";

  // Reset because the first dispatch left 7 here, and a handler run on the same buffer would store
  // 7 again and go unnoticed.
  last_written_ = -1;
  Reply refused = table_.Dispatch({0xC0, 0xC2, 2, 8, 1}, one, 0);
  EXPECT_EQ(refused.result().status, TransferStatus::kStall);
  EXPECT_EQ(last_written_, -1) << "a refused packet never reaches the handler";
}

TEST(RequestTableConventionTest, EzUsbRequestsCarryZeroValueAndIndex) {
  RequestTable table(SetupConvention::EzUsb());
  table.Out(0xD3, Length::Exactly(1), [](Request&) { return Reply::Done(1); });
  EXPECT_EQ(table.Check({0x40, 0xD3, 0, 0, 1}), Refusal::kNone);
  EXPECT_EQ(table.Check({0x40, 0xD3, 1, 0, 1}), Refusal::kWrongValue);
}

TEST(RequestTableConventionTest, FirstAcceptingEntryWinsAndWildcardsCatchTheRest) {
  RequestTable table(SetupConvention::Any());
  std::vector<int> hits;
  table.Out(0x10, Length::Exactly(1), [&](Request&) {
    hits.push_back(1);
    return Reply::Done(1);
  });
  // An empty field matches any value, so only the length limit of 64 is left. This entry must come
  // last: entries are tried in order, and placed first it would take the packets meant for 0x10.
  table.Add(
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, Length::UpTo(64), [&](Request&) {
         hits.push_back(2);
         return Reply::Done(0);
       }});
  uint8_t b[4] = {};
  table.Dispatch({0x40, 0x10, 9, 9, 1}, b, 0);
  table.Dispatch({0xC0, 0x77, 0, 0, 4}, b, 0);
  table.Dispatch({0x40, 0x10, 0, 0, 2}, b, 0);  // too long for the first: the wildcard
  EXPECT_EQ(hits, (std::vector<int>{1, 2, 2}));
}

}  // namespace
}  // namespace sim::vendor_device
