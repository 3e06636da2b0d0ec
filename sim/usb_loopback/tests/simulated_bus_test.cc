// The simulated bus: enumeration, exclusive claims, request recording, fault
// injection and the waits of virtual devices on the bus's clock.
#include "platform/usb/simulated_bus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "sim/usb_loopback/loopback_device.h"

namespace platform::usb {
namespace {

using sim::usb_loopback::LoopbackDevice;

// Exercises the simulated bus through its device handles, with loopback devices at the other end.
// A test plugs a device, opens it by the id it got, injects fault rules where needed and runs
// transfers. It then judges the outcome from the transfer result, the bus's request log, the
// device's own packet and reset counters, and the clock. Time limits run on a fake clock, so
// seconds of timeout are measured there rather than sat through. Tests whose cases must not affect
// each other build a fresh bus, and where time must stand still a fresh clock too.
constexpr uint8_t kIn1 = 0x81;
constexpr uint8_t kIn2 = 0x82;
constexpr uint8_t kOut = 0x02;

class SimulatedBusTest : public ::testing::Test {
 protected:
  // Keeps its own pointer to the device, so a test can read the device's counters, hold an
  // endpoint or plug the same object again after an unplug.
  DeviceId PlugLoopback(uint16_t pid = 0x0409) {
    auto device = std::make_shared<LoopbackDevice>(LoopbackDevice::DefaultDescriptor(0x2E8B, pid));
    devices_.push_back(device);
    return bus_.Plug(device);
  }
  // The index is the order of PlugLoopback calls, not a bus id, and is not checked against the
  // size.
  LoopbackDevice& device(size_t i) { return *devices_[i]; }

  // Declared before the bus, which is built over it, and so destroyed after it.
  FakeClock clock_;
  SimulatedBus bus_{clock_};
  std::vector<std::shared_ptr<LoopbackDevice>> devices_;
};

// Reads the first four bytes as a big-endian number: {0, 0, 1, 2} gives 256 + 2 = 258. The packet
// must hold at least four bytes. Widening before the shift keeps a first byte of 0x80 or more from
// overflowing a signed int.
uint32_t PacketNumber(const std::vector<uint8_t>& p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

TEST_F(SimulatedBusTest, EnumeratesPluggedDevicesInAttachOrderUntilUnplugged) {
  const DeviceId a = PlugLoopback(0x0402);
  const DeviceId b = PlugLoopback(0x0407);
  auto list = bus_.Enumerate();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, a);
  EXPECT_EQ(list[0].descriptor.product_id, 0x0402);
  EXPECT_EQ(list[1].descriptor.product_id, 0x0407);
  ASSERT_EQ(list[1].descriptor.endpoints.size(), 3u);
  EXPECT_EQ(list[1].descriptor.endpoints[2].address, kOut);

  EXPECT_TRUE(bus_.Unplug(a));
  // The result tells whether the device was attached, so a repeated unplug is reported and does no
  // harm to the other device.
  EXPECT_FALSE(bus_.Unplug(a)) << "a device leaves only once";
  list = bus_.Enumerate();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, b);
  // Plugged again, it is a new attachment with a new id.
  EXPECT_NE(bus_.Plug(devices_[0]), a);
}

TEST_F(SimulatedBusTest, OpenClaimsTheDeviceExclusivelyUntilTheHandleGoes) {
  const DeviceId id = PlugLoopback();
  // A single device is plugged, so an id 100 higher belongs to nobody; that and a claimed device
  // both give a null handle.
  EXPECT_EQ(bus_.Open(id + 100), nullptr) << "absent device";
  auto first = bus_.Open(id);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(bus_.IsClaimed(id));
  EXPECT_EQ(bus_.Open(id), nullptr) << "already claimed";
  // Destroying the handle is what gives up the claim; there is no separate close call.
  first.reset();
  EXPECT_FALSE(bus_.IsClaimed(id));
  EXPECT_NE(bus_.Open(id), nullptr);
}

TEST_F(SimulatedBusTest, RecordsEveryRequestWithItsSetupAndData) {
  auto h = bus_.Open(PlugLoopback());
  std::vector<uint8_t> out = {9, 8, 7};
  // The setup fields are request type, request code, value, index and length; the length of 3
  // matches the payload.
  ASSERT_TRUE(h->Control({0x40, 0x33, 1, 0, 3}, out, 1000).ok());
  // Two bytes longer than the stored payload, to show that the device fills the rest of the answer
  // with zeros.
  std::vector<uint8_t> in(5);
  ASSERT_TRUE(h->Control({0xC0, 0x33, 2, 8, 5}, in, 1000).ok());
  EXPECT_EQ(in, (std::vector<uint8_t>{9, 8, 7, 0, 0})) << "echo of the stored payload";
  std::vector<uint8_t> bulk(8);
  ASSERT_TRUE(h->Bulk(kIn2, bulk, 100).ok());
  EXPECT_TRUE(h->ResetPipe(kIn2));

  const auto rec = bus_.Requests();
  // Two control transfers, one bulk read and the pipe reset: a reset is logged like a transfer.
  ASSERT_EQ(rec.size(), 4u);
  EXPECT_EQ(rec[0].kind, RequestKind::kControl);
  EXPECT_EQ(rec[0].setup.request_type, 0x40);
  EXPECT_EQ(rec[0].data, out);
  EXPECT_EQ(rec[1].setup.value, 2);
  EXPECT_EQ(rec[1].setup.index, 8);
  EXPECT_EQ(rec[1].data, in);
  EXPECT_EQ(rec[2].kind, RequestKind::kBulkIn);
  EXPECT_EQ(rec[2].endpoint, kIn2);
  EXPECT_EQ(rec[2].data, bulk);
  EXPECT_EQ(rec[3].kind, RequestKind::kResetPipe);
  EXPECT_EQ(device(0).ResetCount(kIn2), 1);
}

TEST_F(SimulatedBusTest, RefusesMalformedRequests) {
  auto h = bus_.Open(PlugLoopback());
  std::vector<uint8_t> buf(4);
  // Bit 7 of an endpoint address is the direction, so 0x01 is a different endpoint from 0x81
  // although the number is the same.
  struct Case {
    const char* reason;
    uint8_t endpoint;
  } cases[] = {
      {"endpoint the device does not have", 0x85},
      {"IN endpoint number with the OUT direction", 0x01},
      {"default pipe is not a bulk pipe", 0x00},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(h->Bulk(c.endpoint, buf, 10).status, TransferStatus::kInvalid) << c.reason;
  }
  // The setup packet asks for 4 bytes and the buffer holds 2; carrying it out would write past the
  // end.
  std::vector<uint8_t> small(2);
  EXPECT_EQ(h->Control({0xC0, 1, 0, 0, 4}, small, 10).status, TransferStatus::kInvalid)
      << "buffer shorter than wLength";
}

// Each transfer fault on a bulk read: what the caller gets, what reached
// its buffer, whether the device was asked, how much bus time passed, and
// whether the endpoint works again without a reset.
TEST_F(SimulatedBusTest, InjectedFaultsGiveTheirOutcome) {
  // Chosen so that the delays fall on either side: 200 ms is within it, 900 ms beyond it. The late
  // case is given in thousandths, so 950 means 500 * 950 / 1000 = 475 ms.
  constexpr uint32_t kTimeoutMs = 500;
  struct Case {
    const char* reason;
    FaultRule rule;
    TransferStatus status;
    size_t transferred;
    // Separates faults the bus answers by itself (0) from those applied to an answer the device
    // really gave (1).
    int packets_sent;  // did the device see the request
    Millis elapsed;    // bus time the transfer took
    bool still_attached;
    bool usable_without_reset;
  } cases[] = {
      {"stall: the device is never asked", FaultRule::OnBulk(kIn1, FaultKind::kStall),
       TransferStatus::kStall, 0, 0, 0, true, true},
      {"timeout: waits out the timeout, the device is never asked",
       FaultRule::OnBulk(kIn1, FaultKind::kTimeout), TransferStatus::kTimeout, 0, 0, kTimeoutMs,
       true, true},
      {"short: the device answers, part arrives",
       FaultRule::Short(FaultRule::OnBulk(kIn1, FaultKind::kShortTransfer), 6), TransferStatus::kOk,
       6, 1, 0, true, true},
      {"disconnect: the device answers, then leaves",
       FaultRule::OnBulk(kIn1, FaultKind::kDisconnect), TransferStatus::kNoDevice, 0, 1, 0, false,
       false},
      {"halt: stalls until the pipe is reset", FaultRule::OnBulk(kIn1, FaultKind::kHalt),
       TransferStatus::kStall, 0, 0, 0, true, false},
      {"delay within the timeout: the answer comes late",
       FaultRule::Delayed(FaultRule::OnBulk(kIn1, FaultKind::kDelay), 200), TransferStatus::kOk, 16,
       1, 200, true, true},
      {"late: the answer comes at its share of the transfer's own timeout",
       FaultRule::Late(FaultRule::OnBulk(kIn1, FaultKind::kDelay), 950), TransferStatus::kOk, 16, 1,
       kTimeoutMs * 95 / 100, true, true},
      {"delay beyond the timeout: times out unanswered",
       FaultRule::Delayed(FaultRule::OnBulk(kIn1, FaultKind::kDelay), 900),
       TransferStatus::kTimeout, 0, 0, kTimeoutMs, true, true},
      {"I/O error: the device is never asked", FaultRule::OnBulk(kIn1, FaultKind::kIoError),
       TransferStatus::kIoError, 0, 0, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // A fresh bus and device for each case keep halts, spent rules and packet counts from carrying
    // over. The clock is shared, which is why elapsed time is taken as a difference.
    SimulatedBus bus(clock_);
    auto dev = std::make_shared<LoopbackDevice>(LoopbackDevice::DefaultDescriptor(1, 2));
    const DeviceId id = bus.Plug(dev);
    bus.InjectFault(id, c.rule);
    auto h = bus.Open(id);
    // Its 16 bytes are the full answer the delay cases expect. The 0xEE filling makes any byte
    // written beyond the transferred count show up.
    std::vector<uint8_t> buf(16, 0xEE);
    const Millis t0 = clock_.NowMs();
    const TransferResult r = h->Bulk(kIn1, buf, kTimeoutMs);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.transferred, c.transferred);
    EXPECT_EQ(clock_.NowMs() - t0, c.elapsed);
    EXPECT_EQ(dev->PacketsSent(kIn1), c.packets_sent);
    // Only the bytes that moved reach the caller; the rest stays as it was.
    for (size_t i = c.transferred; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xEE) << i;
    EXPECT_EQ(bus.Enumerate().size(), c.still_attached ? 1u : 0u);
    // Checked before any further transfer. Even a request the device never saw is logged, together
    // with the fault that met it.
    ASSERT_EQ(bus.Requests().size(), 1u);
    EXPECT_EQ(bus.Requests()[0].fault, c.rule.fault);
    // After a disconnect there is no device left to read from or reset.
    if (!c.still_attached) continue;
    // The rule fires once, so the second read works, except after a halt, which outlasts the rule
    // that caused it.
    EXPECT_EQ(h->Bulk(kIn1, buf, kTimeoutMs).ok(), c.usable_without_reset);
    EXPECT_TRUE(h->ResetPipe(kIn1));
    EXPECT_TRUE(h->Bulk(kIn1, buf, kTimeoutMs).ok()) << "after a reset";
  }
}

// A short OUT transfer hands the device only the bytes that moved.
TEST_F(SimulatedBusTest, ShortWriteReachesTheDeviceCut) {
  const DeviceId id = PlugLoopback();
  auto h = bus_.Open(id);
  bus_.InjectFault(id, FaultRule::Short(FaultRule::OnBulk(kOut, FaultKind::kShortTransfer), 2));
  std::vector<uint8_t> out = {1, 2, 3, 4};
  const TransferResult w = h->Bulk(kOut, out, 10);
  // A short transfer still counts as successful; that 2 of the 4 bytes moved shows in
  // `transferred` alone.
  EXPECT_TRUE(w.ok());
  EXPECT_EQ(w.transferred, 2u);
  std::vector<uint8_t> in(4, 0xEE);
  // The device queued {1, 2}, so a read of 4 returns 2 and leaves the last two buffer bytes at
  // 0xEE.
  EXPECT_EQ(h->Bulk(kIn1, in, 10).transferred, 2u) << "the echo holds what arrived";
  EXPECT_EQ(in, (std::vector<uint8_t>{1, 2, 0xEE, 0xEE}));
}

// Garbage: an answer arrives in full, but its bytes are not the device's;
// what the host sends reaches the device untouched. Every corrupted answer
// differs from the one before (a device talking nonsense does not repeat
// itself, and a host that spots a repeated frame must not be let off by
// that), yet a bus replays the same sequence on every run.
TEST_F(SimulatedBusTest, GarbageCorruptsTheAnswerInFull) {
  const DeviceId id = PlugLoopback();
  auto h = bus_.Open(id);
  std::vector<uint8_t> sent(64);
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i);
  std::vector<std::vector<uint8_t>> received;
  // The rounds corrupt a read, then a write, then a read again. The middle one must come back
  // intact, and the outer two must differ from each other although the same bytes were sent.
  for (const uint8_t endpoint : {kIn1, kOut, kIn1}) {
    SCOPED_TRACE(endpoint);
    bus_.InjectFault(id, FaultRule::OnBulk(endpoint, FaultKind::kGarbage));
    // Copied anew each round, so the comparison with `sent` does not depend on what a transfer
    // does with its buffer.
    std::vector<uint8_t> out = sent;
    ASSERT_TRUE(h->Bulk(kOut, out, 10).ok());
    std::vector<uint8_t> in(sent.size(), 0xEE);
    const TransferResult r = h->Bulk(kIn1, in, 10);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.transferred, sent.size()) << "the answer comes in full";
    received.push_back(in);
  }
  size_t differing = 0;
  // Counted rather than required of each byte, since a random byte may happen to equal the one
  // sent. More than 32 of the 64 must differ.
  for (size_t i = 0; i < sent.size(); ++i) differing += received[0][i] != sent[i] ? 1 : 0;
  EXPECT_GT(differing, sent.size() / 2);
  EXPECT_EQ(received[1], sent) << "an OUT transfer is not corrupted";
  EXPECT_NE(received[2], received[0]) << "each corrupted answer is fresh nonsense";
  // Clean again once the rules are spent.
  std::vector<uint8_t> out = sent;
  // Each of the three rules fired once in its own round, so this round trip meets none.
  ASSERT_TRUE(h->Bulk(kOut, out, 10).ok());
  std::vector<uint8_t> in(sent.size());
  ASSERT_TRUE(h->Bulk(kIn1, in, 10).ok());
  EXPECT_EQ(in, sent);
}

// The nonsense replays: a second bus that carries the same transfers hands
// out the same corrupted bytes, transfer for transfer, so a failure seen
// once is seen again.
TEST_F(SimulatedBusTest, GarbageReplaysTransferForTransferOnAFreshBus) {
  // Plugs, opens and runs the same transfers on whichever bus it is given, so the bus is the one
  // thing that differs between the two runs.
  const auto corrupted_answers = [](SimulatedBus& bus, std::shared_ptr<LoopbackDevice> device) {
    const DeviceId id = bus.Plug(std::move(device));
    auto h = bus.Open(id);
    FaultRule rule = FaultRule::OnBulk(kIn1, FaultKind::kGarbage);
    // With -1 the one rule goes on firing for all four reads, where a rule left at its default is
    // spent after one.
    rule.times = -1;
    bus.InjectFault(id, rule);
    std::vector<std::vector<uint8_t>> answers;
    // Lengths of 16, 16, 300 and 16 let equal lengths be compared both back to back and across a
    // longer answer.
    for (size_t length : {16u, 16u, 300u, 16u}) {
      std::vector<uint8_t> out(length, 0x33);
      EXPECT_TRUE(h->Bulk(kOut, out, 10).ok());
      std::vector<uint8_t> in(length);
      EXPECT_TRUE(h->Bulk(kIn1, in, 10).ok());
      answers.push_back(in);
    }
    return answers;
  };
  // The second run has its own clock and bus, so the match cannot come from shared state. The
  // fixture's bus has carried nothing before the first run either.
  FakeClock other_clock;
  SimulatedBus other_bus(other_clock);
  const auto first = corrupted_answers(
      bus_, std::make_shared<LoopbackDevice>(LoopbackDevice::DefaultDescriptor(0x2E8B, 0x0409)));
  const auto second = corrupted_answers(
      other_bus,
      std::make_shared<LoopbackDevice>(LoopbackDevice::DefaultDescriptor(0x2E8B, 0x0409)));
  EXPECT_EQ(first, second);
  EXPECT_NE(first[0], first[1]) << "two answers of one length differ";
  EXPECT_NE(first[1], first[3]);
}

// The shapes of nonsense a control read can bring: all zeros, all 0xFF,
// striped runs of both, and random bytes; each in full, none of them the
// device's answer. Striped answers change their runs from transfer to
// transfer.
TEST_F(SimulatedBusTest, GarbageKindsShapeAControlAnswer) {
  const DeviceId id = PlugLoopback();
  auto h = bus_.Open(id);
  const std::vector<uint8_t> stored = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::vector<uint8_t> out = stored;
  // Stores the payload under request 0x33, so the device has a true answer that the corrupted ones
  // can be told from.
  ASSERT_TRUE(h->Control({0x40, 0x33, 1, 0, 12}, out, 1000).ok());
  // Injects one rule per read, so each answer is shaped by the kind asked for and nothing is left
  // over for the clean read at the end.
  const auto read = [&](GarbageKind kind) {
    bus_.InjectFault(id, FaultRule::Garbage(FaultRule::OnControl(0x33, FaultKind::kGarbage), kind));
    std::vector<uint8_t> in(stored.size(), 0xEE);
    const TransferResult r = h->Control({0xC0, 0x33, 2, 8, 12}, in, 1000);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.transferred, stored.size()) << "the answer comes in full";
    return in;
  };
  EXPECT_EQ(read(GarbageKind::kZeros), std::vector<uint8_t>(stored.size(), 0x00));
  EXPECT_EQ(read(GarbageKind::kOnes), std::vector<uint8_t>(stored.size(), 0xFF));
  const std::vector<uint8_t> striped = read(GarbageKind::kStriped);
  const std::vector<uint8_t> striped_again = read(GarbageKind::kStriped);
  for (const auto& answer : {striped, striped_again}) {
    // Striped answers begin with a run of zeros. With at least one 0xFF further on, this proves
    // that both values occur.
    EXPECT_EQ(answer[0], 0x00);
    EXPECT_TRUE(
        std::all_of(answer.begin(), answer.end(), [](uint8_t b) { return b == 0 || b == 0xFF; }));
    EXPECT_TRUE(std::count(answer.begin(), answer.end(), 0xFF) > 0) << "stripes of both";
  }
  // Two reads of the same kind with the same setup packet, so the difference comes from the bus
  // and not from the request.
  EXPECT_NE(striped, striped_again) << "the runs change from transfer to transfer";
  const std::vector<uint8_t> random = read(GarbageKind::kRandom);
  EXPECT_NE(random, stored);
  std::vector<uint8_t> clean(stored.size());
  ASSERT_TRUE(h->Control({0xC0, 0x33, 2, 8, 12}, clean, 1000).ok());
  EXPECT_EQ(clean, stored) << "the device's own answer once the rules are spent";
}

// Shaped nonsense: rows of nonsense alike from one to another as a picture's
// rows are, each shape as its name says, and still fresh for every transfer.
TEST_F(SimulatedBusTest, ShapedGarbageRepeatsOrBlursRowsOfNonsense) {
  // Together 192 bytes per answer, read as 12 rows of 16. The number of rows is even so that the
  // pairwise check below stays inside the image.
  constexpr size_t kRow = 16, kRows = 12;
  const DeviceId id = PlugLoopback();
  auto h = bus_.Open(id);
  const auto answer = [&](GarbageShape shape) {
    bus_.InjectFault(
        id, FaultRule::ShapedGarbage(FaultRule::OnBulk(kIn1, FaultKind::kGarbage), shape, kRow));
    // Queues 192 bytes first, so the echo is long enough for the read to fill the whole image.
    std::vector<uint8_t> out(kRow * kRows, 0x33);
    EXPECT_TRUE(h->Bulk(kOut, out, 10).ok());
    std::vector<uint8_t> in(out.size());
    EXPECT_TRUE(h->Bulk(kIn1, in, 10).ok());
    return in;
  };
  // Copies bytes y * 16 up to (y + 1) * 16, so row 2 is bytes 32 to 47; y must be below kRows.
  const auto row = [&](const std::vector<uint8_t>& image, size_t y) {
    return std::vector<uint8_t>(image.begin() + y * kRow, image.begin() + (y + 1) * kRow);
  };
  // Mean absolute step from each pixel to its right neighbour: nonsense leaps, blur creeps.
  const auto roughness = [&](const std::vector<uint8_t>& image) {
    // Bytes are promoted to int before subtracting, so a falling step is negative and not wrapped
    // round. Each row has 15 steps, which makes the divisor 12 * 15 = 180; steps from one row to
    // the next are left out.
    double sum = 0;
    for (size_t y = 0; y < kRows; ++y)
      for (size_t x = 0; x + 1 < kRow; ++x)
        sum += std::abs(image[y * kRow + x + 1] - image[y * kRow + x]);
    return sum / (kRows * (kRow - 1));
  };

  const std::vector<uint8_t> scattered = answer(GarbageShape::kScattered);
  EXPECT_NE(row(scattered, 0), row(scattered, 1));

  const std::vector<uint8_t> stuck = answer(GarbageShape::kStuckRow);
  for (size_t y = 1; y < kRows; ++y) EXPECT_EQ(row(stuck, y), row(stuck, 0)) << "row " << y;
  EXPECT_NE(row(stuck, 0), row(scattered, 0)) << "fresh nonsense";
  // Two independent random bytes differ by about 85 on average, so 40 leaves room for chance and
  // still rules out a smooth row.
  EXPECT_GT(roughness(stuck), 40) << "each row is nonsense along itself";

  const std::vector<uint8_t> twice = answer(GarbageShape::kRowsTwice);
  // Compares rows 0 and 1, 2 and 3, and so on up to 10 and 11.
  for (size_t y = 0; y < kRows; y += 2) EXPECT_EQ(row(twice, y + 1), row(twice, y)) << "row " << y;
  EXPECT_NE(row(twice, 2), row(twice, 0)) << "each pair its own nonsense";

  const std::vector<uint8_t> blurred = answer(GarbageShape::kBlurred);
  // Measured against the scattered answer instead of a fixed number: if that has a roughness of
  // 85, the blurred one must stay below about 21.
  EXPECT_LT(roughness(blurred), roughness(scattered) / 4);
  EXPECT_NE(row(blurred, 0), row(blurred, 1));
}

// The halt holds across any number of transfers and is the endpoint's own:
// an abort does not clear it, a reset does.
TEST_F(SimulatedBusTest, HaltHoldsUntilThePipeIsReset) {
  const DeviceId id = PlugLoopback();
  auto h = bus_.Open(id);
  bus_.InjectFault(id, FaultRule::OnBulk(kIn1, FaultKind::kHalt));
  std::vector<uint8_t> buf(4);
  // The rule fires on the first read; the second and third stall because the halt it left is still
  // there.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(h->Bulk(kIn1, buf, 10).status, TransferStatus::kStall);
  EXPECT_TRUE(h->Bulk(kIn2, buf, 10).ok()) << "other endpoints are not halted";
  EXPECT_TRUE(h->AbortPipe(kIn1));
  EXPECT_TRUE(bus_.IsHalted(id, kIn1));
  EXPECT_EQ(h->Bulk(kIn1, buf, 10).status, TransferStatus::kStall);
  // Four reads have stalled by now and none reached the device: the bus answers for a halted
  // endpoint.
  EXPECT_EQ(device(0).PacketsSent(kIn1), 0);
  EXPECT_TRUE(h->ResetPipe(kIn1));
  EXPECT_FALSE(bus_.IsHalted(id, kIn1));
  EXPECT_TRUE(h->Bulk(kIn1, buf, 10).ok());
  // The reset that clears the halt is also passed on to the device, once.
  EXPECT_EQ(device(0).ResetCount(kIn1), 1);
}

TEST_F(SimulatedBusTest, FaultRulesSkipThenFireTheirCountOnMatchingRequestsOnly) {
  const DeviceId id = PlugLoopback();
  auto h = bus_.Open(id);
  // The last two fields are how many matching requests to skip and how many to hit: 1 and 2 turn
  // four reads into ok, stall, stall, ok.
  bus_.InjectFault(id, {RequestKind::kBulkIn, kIn1, {}, FaultKind::kStall, 1, 2});
  // Leaves the endpoint empty and matches on the request code, so 0x20 passes and 0x21 stalls.
  bus_.InjectFault(id, {RequestKind::kControl, {}, 0x21, FaultKind::kStall});
  std::vector<uint8_t> buf(4);
  std::vector<TransferStatus> got;
  for (int i = 0; i < 4; ++i) {
    got.push_back(h->Bulk(kIn1, buf, 10).status);
    // These reads alternate with the ones under the rule. If they counted as matches, the skip and
    // the two hits would be used up too early.
    EXPECT_TRUE(h->Bulk(kIn2, buf, 10).ok()) << "other endpoints are not touched";
  }
  EXPECT_EQ(got, (std::vector<TransferStatus>{TransferStatus::kOk, TransferStatus::kStall,
                                              TransferStatus::kStall, TransferStatus::kOk}));
  EXPECT_TRUE(h->Control({0xC0, 0x20, 0, 0, 4}, buf, 10).ok()) << "other request code";
  EXPECT_EQ(h->Control({0xC0, 0x21, 0, 0, 4}, buf, 10).status, TransferStatus::kStall);
}

TEST_F(SimulatedBusTest, TimeoutsRunOnTheBusClock) {
  const DeviceId id = PlugLoopback();
  auto h = bus_.Open(id);
  std::vector<uint8_t> buf(4);
  const Millis t0 = clock_.NowMs();
  bus_.InjectFault(id, {RequestKind::kBulkIn, kIn1, {}, FaultKind::kTimeout});
  EXPECT_EQ(h->Bulk(kIn1, buf, 5000).status, TransferStatus::kTimeout);
  EXPECT_GE(clock_.NowMs() - t0, 5000u) << "injected timeout waits the transfer's timeout";

  // No fault this time: the device itself has nothing to send, and the wait must still end on the
  // fake clock.
  device(0).Hold(kIn1, true);
  const Millis t1 = clock_.NowMs();
  EXPECT_EQ(h->Bulk(kIn1, buf, 3000).status, TransferStatus::kTimeout) << "device with no data";
  EXPECT_GE(clock_.NowMs() - t1, 3000u);
}

TEST_F(SimulatedBusTest, LoopbackEchoesBulkOutOnItsFirstInEndpoint) {
  auto h = bus_.Open(PlugLoopback());
  std::vector<uint8_t> out = {1, 2, 3};
  ASSERT_TRUE(h->Bulk(kOut, out, 10).ok());
  // Larger than the 3 bytes queued, so the read shows that it ends with the echo and is not topped
  // up from a generated packet.
  std::vector<uint8_t> in(8);
  const TransferResult r = h->Bulk(kIn1, in, 10);
  EXPECT_EQ(r.transferred, 3u) << "a short read of what was queued";
  EXPECT_EQ(std::vector<uint8_t>(in.begin(), in.begin() + 3), out);
  ASSERT_TRUE(h->Bulk(kIn1, in, 10).ok());
  // With the echo used up, the device makes a packet of its own, with its number in the first four
  // bytes and the endpoint address in byte 7. The number is still 0, so the echo did not count as
  // a packet.
  EXPECT_EQ(PacketNumber(in), 0u);
  EXPECT_EQ(in[7], kIn1);
}

TEST_F(SimulatedBusTest, ArrivalAndRemovalReachSubscribersUntilUnsubscribed) {
  std::vector<std::pair<BusEventKind, DeviceId>> seen;
  auto sub = bus_.Subscribe([&](const BusEvent& e) { seen.emplace_back(e.kind, e.device.id); });
  const DeviceId id = PlugLoopback();
  bus_.Unplug(id);
  // The plug that follows must leave no trace, which keeps the count at 2. Nothing is waited for
  // before the check, so callbacks have to be done by the time Plug and Unplug return.
  sub.Reset();
  PlugLoopback();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(BusEventKind::kArrival, id));
  EXPECT_EQ(seen[1], std::make_pair(BusEventKind::kRemoval, id));
}

// A transfer waiting for data ends when the device is pulled out or the
// pipe is aborted, whichever thread does it.
TEST_F(SimulatedBusTest, WaitingTransferEndsOnUnplugOrAbort) {
  struct Case {
    const char* reason;
    bool unplug;
    TransferStatus status;
  } cases[] = {{"pipe aborted", false, TransferStatus::kCancelled},
               {"device unplugged", true, TransferStatus::kNoDevice}};
  for (const Case& c : cases) {
    auto dev = std::make_shared<LoopbackDevice>(LoopbackDevice::DefaultDescriptor(1, 2));
    const DeviceId id = bus_.Plug(dev);
    auto h = bus_.Open(id);
    dev->Hold(kIn1, true);
    // Starts as a status neither case expects, so a reader that never stored its result would fail
    // the check.
    std::atomic<TransferStatus> status{TransferStatus::kOk};
    std::thread reader([&] {
      std::vector<uint8_t> buf(4);
      status = h->Bulk(kIn1, buf, 0).status;  // no time limit
    });
    while (dev->WaitingReads() == 0) std::this_thread::yield();
    // The loop above has seen the read waiting inside the device. Aborting earlier could find
    // nothing to cancel and leave the reader, which has no time limit, waiting for good.
    if (c.unplug) {
      bus_.Unplug(id);
    } else {
      EXPECT_TRUE(h->AbortPipe(kIn1));
    }
    reader.join();
    EXPECT_EQ(status.load(), c.status) << c.reason;
  }
}

// An injected timeout or delay waits on the transfer's context: an abort of
// the pipe or an unplug ends it at once, and the bus clock does not move on.
TEST(SimulatedBusWaitTest, AbortOrUnplugEndsAnInjectedWaitAtOnce) {
  struct Case {
    const char* reason;
    FaultRule rule;
    bool unplug;
    TransferStatus status;
  } cases[] = {
      {"timeout, aborted", FaultRule::OnBulk(kIn1, FaultKind::kTimeout), false,
       TransferStatus::kCancelled},
      {"timeout, unplugged", FaultRule::OnBulk(kIn1, FaultKind::kTimeout), true,
       TransferStatus::kNoDevice},
      {"delay, aborted", FaultRule::Delayed(FaultRule::OnBulk(kIn1, FaultKind::kDelay), 1000),
       false, TransferStatus::kCancelled},
      {"delay, unplugged", FaultRule::Delayed(FaultRule::OnBulk(kIn1, FaultKind::kDelay), 1000),
       true, TransferStatus::kNoDevice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // A grace so long that only the abort or the unplug can end the wait.
    FakeClock clock(1'000'000, std::chrono::hours(1));
    // Built on this case's own clock, so the time checked at the end can have been moved by this
    // transfer alone.
    SimulatedBus bus(clock);
    const DeviceId id =
        bus.Plug(std::make_shared<LoopbackDevice>(LoopbackDevice::DefaultDescriptor(1, 2)));
    auto h = bus.Open(id);
    bus.InjectFault(id, c.rule);
    std::atomic<TransferStatus> status{TransferStatus::kOk};
    std::thread reader([&] {
      std::vector<uint8_t> buf(4);
      // Longer than the injected delay of 1000 ms, so in the delay cases it is the delay that gets
      // interrupted and not a timeout.
      status = h->Bulk(kIn1, buf, 1500).status;
    });
    while (bus.PendingTransfers(id) == 0) std::this_thread::yield();
    // The loop above asks the bus for pending transfers rather than the device for waiting reads,
    // because an injected wait takes place before the device is asked.
    if (c.unplug) {
      bus.Unplug(id);
    } else {
      EXPECT_TRUE(h->AbortPipe(kIn1));
    }
    reader.join();
    EXPECT_EQ(status.load(), c.status);
    // The clock still shows its starting value, so neither the 1000 ms delay nor the 1500 ms
    // timeout was even partly run down.
    EXPECT_EQ(clock.NowMs(), 1'000'000u) << "ended before any bus time passed";
  }
}

}  // namespace
}  // namespace platform::usb
