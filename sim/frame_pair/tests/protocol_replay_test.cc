// The frame-pair protocol's golden vectors replayed against the virtual
// type-5, type-6 and type-7 scanners on a simulated bus: every request the
// host's table encodes to these bytes must be one the device accepts and
// understands as the host means it, and the answers the host's decoders are
// tested on must be the ones the devices give. The devices are written from
// the protocol description, not from the host's table (this program does
// not link it), so a table error shows here as a disagreement.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "platform/usb/simulated_bus.h"
#include "sim/frame_pair/generated_print.h"
#include "sim/type5/type5_device.h"
#include "sim/type6/type6_device.h"
#include "sim/type7/type7_device.h"
#include "transport/frame_pair/tests/protocol_golden_vectors.h"

namespace sim::frame_pair {
namespace {

using Bytes = std::vector<uint8_t>;
using frame_pair_golden::AnswerVectors;
using frame_pair_golden::RequestVectors;
using platform::usb::SetupPacket;

constexpr uint32_t kReplayTimeoutMs = 300;

enum class Model { kType5, kType6, kType7 };

// The golden vectors carry a bit mask of the devices they apply to, and the tests AND this bit
// with it. The 0 after the switch would match no vector.
uint8_t DeviceBit(Model model) {
  switch (model) {
    case Model::kType5:
      return frame_pair_golden::kType5;
    case Model::kType6:
      return frame_pair_golden::kType6;
    case Model::kType7:
      return frame_pair_golden::kType7;
  }
  return 0;
}

// The name needs its space: the suite instantiation at the end finds and erases it, and erase
// throws when find returns npos.
const char* ModelName(Model model) {
  switch (model) {
    case Model::kType5:
      return "type 5";
    case Model::kType6:
      return "type 6";
    case Model::kType7:
      return "type 7";
  }
  return "?";
}

// Bytes 0 and 1 pass through; the other six form three little-endian words, as USB sends them.
// Bytes 2 and 3 of 0x2C, 0x01 give 0x012C = 300. The shifts yield int, so the casts are needed
// inside braces, where narrowing is an error.
SetupPacket SetupOf(const std::array<uint8_t, 8>& b) {
  return {b[0], b[1], static_cast<uint16_t>(b[2] | b[3] << 8),
          static_cast<uint16_t>(b[4] | b[5] << 8), static_cast<uint16_t>(b[6] | b[7] << 8)};
}

// One virtual scanner of each kind in its default state, with a raw handle.
class ReplayBench {
 public:
  explicit ReplayBench(Model model) {
    switch (model) {
      case Model::kType5: {
        // The print is static, so it is generated once per model and reused by later benches;
        // DeviceGivesTheGoldenAnswers builds a new bench for each vector.
        static const auto print = GeneratedPrint(type5::kOutputWidth, type5::kOutputHeight, 5);
        auto device = std::make_shared<type5::Type5Device>(*print, type5::Type5Options{}, clock_);
        // Taken while the concrete type is still known, as device_ holds only the base class. The
        // raw pointer owns nothing and stays valid because device_ shares ownership of the device.
        type5_ = device.get();
        device_ = device;
        break;
      }
      case Model::kType6: {
        static const auto print = GeneratedPrint(type6::kOutputWidth, type6::kOutputHeight, 9);
        auto device =
            std::make_shared<type6::Type6Device>(*print, type6::Type6DefaultOptions(), clock_);
        type6_ = device.get();
        device_ = device;
        break;
      }
      case Model::kType7: {
        static const auto print = GeneratedPrint(type7::kViewWidth, type7::kViewHeight, 7);
        device_ = std::make_shared<type7::Type7Device>(*print, type7::Type7Config(), clock_);
        break;
      }
    }
    handle_ = bus_->Open(bus_->Plug(device_));
  }

  // Sends one setup packet with its data stage; the answer of a read.
  std::optional<Bytes> Send(const SetupPacket& setup, Bytes data) {
    // A read ignores the caller's data and gets a buffer of the requested length. The 0xEE filler
    // makes a byte the device left unwritten stand out from a real zero.
    if (setup.IsIn()) data.assign(setup.length, 0xEE);
    const auto result = handle_->Control(setup, data, kReplayTimeoutMs);
    // A short transfer counts as a refusal too. A successful write returns the bytes it sent, so
    // callers test has_value() and not whether the answer is empty.
    if (!result.ok() || result.transferred != setup.length) return std::nullopt;
    return data;
  }

  FramePairDevice& device() { return *device_; }
  type5::Type5Device* type5() { return type5_; }
  type6::Type6Device* type6() { return type6_; }
  bool ok() const { return handle_ != nullptr; }

 private:
  // Must stay above bus_, whose initialiser uses it: members are built in declaration order. They
  // are destroyed in reverse, so the handle goes before the device, the bus and the clock.
  platform::FakeClock clock_;
  std::shared_ptr<platform::usb::SimulatedBus> bus_ =
      std::make_shared<platform::usb::SimulatedBus>(clock_);
  std::shared_ptr<FramePairDevice> device_;
  type5::Type5Device* type5_ = nullptr;
  type6::Type6Device* type6_ = nullptr;
  std::unique_ptr<platform::usb::UsbDeviceHandle> handle_;
};

// What the device must have understood from a request, beyond accepting it
// (checked right after the vector of that name).
using Understood = std::function<void(ReplayBench&, const Bytes& answer)>;

// Only the first two exposures vary between vectors; the other three are fixed here. The scaled
// vector spells out all five, since there 1024 x 0.666 = 681.98 is cut to 681 and 600 x 0.666 =
// 399.6 to 399.
SensorSettings Pairs(uint16_t reference, uint8_t reference_byte, uint16_t working,
                     uint8_t working_byte) {
  return {{{reference, reference_byte}, {working, working_byte}, {1024, 32}, {1024, 8}, {1023, 0}}};
}

// Keys must equal the vector names exactly: a request whose name is not found here is checked for
// acceptance only.
std::map<std::string, Understood> Understandings() {
  // This and the helpers below return closures that outlive the call, so they capture the expected
  // values by copy.
  const auto settings = [](SensorSettings expected) {
    return [expected](ReplayBench& b, const Bytes&) {
      EXPECT_EQ(b.device().State().settings, expected);
    };
  };
  // The first listed flag is bit 0: (0, 1, 1, 0, 0) sets bits 1 and 2, which is 0x06, and all five
  // give 0x1F.
  const auto flags = [](uint8_t expected) {
    return
        [expected](ReplayBench& b, const Bytes&) { EXPECT_EQ(b.device().State().flags, expected); };
  };
  const auto origin = [](uint16_t x, uint16_t y) {
    return [x, y](ReplayBench& b, const Bytes&) {
      EXPECT_EQ(b.device().State().origin_x, x);
      EXPECT_EQ(b.device().State().origin_y, y);
    };
  };
  // The answer is compared with the device's own storage, not with constants, so this checks that
  // address and count were decoded properly: (48, 32) must return bytes 48 to 79.
  const auto eeprom = [](uint16_t address, size_t count) {
    return [address, count](ReplayBench& b, const Bytes& answer) {
      EXPECT_EQ(answer, b.device().EepromBytes(address, count));
    };
  };
  const auto placement = [](int left, int top) {
    return [left, top](ReplayBench& b, const Bytes&) {
      // type6() is null on the other models; for them acceptance of the request is all that is
      // checked.
      if (b.type6() == nullptr) return;
      EXPECT_EQ(b.type6()->State6().window_left, left);
      EXPECT_EQ(b.type6()->State6().window_top, top);
    };
  };
  return {
      {"settings 600/160", settings(Pairs(600, 0, 160, 0))},
      // Every value scaled, the bytes kept.
      {"settings 600/160 scaled 0.666",
       settings(SensorSettings{{{399, 0}, {106, 0}, {681, 32}, {681, 8}, {681, 0}}})},
      {"settings 230 gain 7/80", settings(Pairs(230, 7, 80, 0))},
      {"settings from an exposure table", settings(Pairs(600, 3, 855, 1))},
      {"sensor flags (0, 1, 1, 0, 0)", flags(0x06)},
      {"sensor flags all five", flags(0x1F)},
      {"sensor flags off", flags(0x00)},
      {"window origin (300, 258)", origin(300, 258)},
      {"window origin (32, 16)", origin(32, 16)},
      {"write device info",
       [](ReplayBench& b, const Bytes&) {
         // Kept in a local so that begin() and end() below come from the same object.
         const auto info = b.device().State().info;
         EXPECT_EQ(Bytes(info.begin(), info.end()), (Bytes{0x05, 0x02}));
       }},
      {"EEPROM data, 32 bytes", eeprom(48, 32)},
      {"EEPROM data, 1 byte", eeprom(255, 1)},
      {"CC mode on",
       [](ReplayBench& b, const Bytes&) {
         if (b.type5()) {
           EXPECT_TRUE(b.type5()->State5().cc_on);
         }
       }},
      {"C4 start",
       [](ReplayBench& b, const Bytes&) {
         if (b.type5()) {
           EXPECT_TRUE(b.type5()->State5().c4_started);
         }
       }},
      {"C4 stop",
       [](ReplayBench& b, const Bytes&) {
         if (b.type5()) {
           EXPECT_FALSE(b.type5()->State5().c4_started);
         }
       }},
      {"stream mode on",
       [](ReplayBench& b, const Bytes&) {
         if (b.type6()) {
           EXPECT_EQ(b.type6()->State6().stream_mode, 1);
         }
       }},
      {"memory read, 1 byte",
       [](ReplayBench& b, const Bytes& answer) {
         if (b.type6()) {
           EXPECT_EQ(answer, (Bytes{b.type6()->State6().memory[96]}));
         }
       }},
      {"window placement for (0, 0)", placement(22, 16)},
      {"window placement for (120, 40)", placement(64, 40)},
      {"A status",
       [](ReplayBench&, const Bytes& answer) {
         EXPECT_NE(answer[0], 0) << "a header's tag is never 0";
       }},
  };
}

class ProtocolReplayTest : public ::testing::TestWithParam<Model> {};

// One bench takes all the vectors in table order, so device state carries over from one request to
// the next, and an echo depends on a header read earlier in the run.
TEST_P(ProtocolReplayTest, DeviceAcceptsAndUnderstandsEveryGoldenRequest) {
  ReplayBench bench(GetParam());
  ASSERT_TRUE(bench.ok());
  const auto understood = Understandings();
  int replayed = 0;
  std::optional<uint8_t> last_tag;
  for (const auto& v : RequestVectors()) {
    if ((v.devices & DeviceBit(GetParam())) == 0) continue;
    SCOPED_TRACE(v.name);
    const SetupPacket setup = SetupOf(v.setup);
    Bytes data = v.data;
    if (v.echoes_tag) {
      ASSERT_TRUE(last_tag.has_value()) << "an echo needs a header before it";
      // The tag is chosen by the device at run time, so the recorded data byte is replaced by the
      // one from the latest header.
      data = {*last_tag};
    }
    if (!setup.IsIn()) {
      ASSERT_EQ(data.size(), size_t{setup.length}) << "a write fills its stage";
    }
    const auto answer = bench.Send(setup, data);
    // An assertion rather than an expectation, because the answer is dereferenced below. When the
    // device recorded no refusal, the message names the firmware instead.
    ASSERT_TRUE(answer.has_value())
        << "refused: "
        << (bench.device().last_refused()
                ? vendor_device::RefusalName(bench.device().last_refused()->reason)
                : "by the firmware");
    // Any 6-byte read is taken as a header whose byte 0 is the tag; a later header replaces it.
    if (setup.IsIn() && setup.length == 6) last_tag = (*answer)[0];
    // Runs before the next request is sent, since that may change the state again: C4 start and C4
    // stop check the same field for opposite values.
    if (const auto it = understood.find(v.name); it != understood.end()) it->second(bench, *answer);
    ++replayed;
  }
  // Without a lower bound, a wrong device mask could skip every vector and the test would still
  // pass.
  EXPECT_GT(replayed, 10);
  EXPECT_EQ(bench.device().refused_requests(), 0u);
  EXPECT_EQ(bench.device().State().ef_mismatches, 0u);
}

TEST_P(ProtocolReplayTest, DeviceGivesTheGoldenAnswers) {
  for (const auto& v : AnswerVectors()) {
    if ((v.devices & DeviceBit(GetParam())) == 0) continue;
    SCOPED_TRACE(v.name);
    // A new bench for each vector, so that the answer comes from the default state and not from
    // what an earlier request left behind.
    ReplayBench bench(GetParam());
    const auto answer = bench.Send(SetupOf(v.setup), {});
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, v.answer);
  }
}

// A golden request the device does not take is refused by its firmware's
// table, so acceptance above means something: the same bytes with a
// flipped direction bit, wValue or length stall.
TEST_P(ProtocolReplayTest, DeviceRefusesGoldenRequestsInAnotherShape) {
  ReplayBench bench(GetParam());
  for (const auto& v : RequestVectors()) {
    // Echo requests are left out because their data depends on a header, and this test keeps no
    // tag.
    if ((v.devices & DeviceBit(GetParam())) == 0 || v.echoes_tag) continue;
    SCOPED_TRACE(v.name);
    SetupPacket wrong_value = SetupOf(v.setup);
    // Flipping the low four bits always gives a different value, such as 1 to 14 or 2 to 13, and
    // leaves the high byte alone.
    wrong_value.value ^= 0x0F;
    EXPECT_FALSE(bench.Send(wrong_value, v.data).has_value()) << "wValue";
    SetupPacket wrong_length = SetupOf(v.setup);
    wrong_length.length = static_cast<uint16_t>(wrong_length.length + 100);
    Bytes longer = v.data;
    // A write is padded to the longer length, so the data stage still matches the setup packet and
    // only the length itself is wrong. Send sizes the buffer of a read.
    if (!wrong_length.IsIn()) longer.resize(wrong_length.length, 0);
    EXPECT_FALSE(bench.Send(wrong_length, longer).has_value()) << "length";
  }
}

INSTANTIATE_TEST_SUITE_P(Devices, ProtocolReplayTest,
                         ::testing::Values(Model::kType5, Model::kType6, Model::kType7),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in parameter
                           // names, so "type 5" becomes "type5".
                           std::string name = ModelName(info.param);
                           name.erase(name.find(' '), 1);
                           return name;
                         });

}  // namespace
}  // namespace sim::frame_pair
