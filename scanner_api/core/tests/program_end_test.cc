// A C program that ends with exit() while the kit's capture workers stream
// on virtual scanners, without QVS_Uninit: from its main thread, or from
// inside a capture callback. Each run is a child process of its own (the
// end of a process is what is tested), killed at a bound if it hangs. It
// must end with its own exit code: the kit ends the captures it can end
// (not the one whose callback called exit, which waits in exit), and
// nothing the running workers use is destroyed under them.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/testing/forked_run.h"
#include "platform/usb/process_usb_host.h"
#include "platform/usb/simulated_bus.h"
#include "scanner_api/core/qvs_api.h"
#include "sim/registry/built_in_simulators.h"
#include "sim/registry/simulator_registry.h"

namespace scanner_api {
namespace {

// Guards against a hang, not timing goals: a run takes a moment.
constexpr std::chrono::seconds kRunBound{60};
constexpr std::chrono::seconds kFramesBound{30};
// Exit codes of the child: its own end, and the steps before it that failed.
constexpr int kExitCode = 7;
constexpr int kSetUpFailed = 3;
constexpr int kNoFrames = 4;
// Rounds per row: the faults this guards against came in some runs only.
constexpr int kRounds = 6;

constexpr std::array<const char*, 3> kModels{"type5", "type2", "type6"};

struct Row {
  const char* name;
  int scanners;
  bool exit_in_callback;  // the first scanner's callback calls exit; else main does
};

std::atomic<int> frames_seen{0};
std::atomic<bool> exit_in_callback{false};

// `user` is the scanner's index; only the first one's callback calls exit
// (a second exit while the first runs is not allowed to a program).
int CountFrame(void*, int, unsigned char*, int, int, int, void* user) {
  if (user == nullptr && exit_in_callback.load()) std::exit(kExitCode);
  ++frames_seen;
  return 1;
}

// The child's program: plugs the row's virtual scanners, streams on every
// one, and ends with exit() once frames arrive. Never returns.
[[noreturn]] void StreamAndExit(const Row& row) {
  // Held for good: the process ends with the kit still using them.
  auto* bus = new std::shared_ptr<platform::usb::SimulatedBus>(
      std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock()));
  (void)new platform::usb::ScopedProcessUsbHost(*bus);
  auto* registry = new sim::registry::SimulatorRegistry();
  sim::registry::RegisterBuiltInSimulators(*registry);
  for (int i = 0; i < row.scanners; ++i) {
    auto device = registry->Create(kModels[i], {.clock = nullptr, .serial = {}, .seed = 3});
    if (device == nullptr) std::_Exit(kSetUpFailed);
    (*bus)->Plug(device);
  }
  int count = 0;
  if (QVS_Init() != QVS_OK || QVS_GetScannerNumber(&count) != QVS_OK || count != row.scanners) {
    std::_Exit(kSetUpFailed);
  }
  for (int index = 0; index < count; ++index) {
    void* handle = nullptr;
    int no_timeout = 0;
    if (QVS_GetScannerHandle(index, &handle) != QVS_OK ||
        QVS_SetParameter(handle, QVS_PARAM_TIMEOUT, &no_timeout) != QVS_OK ||
        QVS_StartCapturing(handle, CountFrame, reinterpret_cast<void*>(intptr_t{index})) !=
            QVS_OK) {
      std::_Exit(kSetUpFailed);
    }
  }
  const auto end = std::chrono::steady_clock::now() + kFramesBound;
  while (frames_seen.load() < 2 * row.scanners) {
    if (std::chrono::steady_clock::now() > end) std::_Exit(kNoFrames);
    std::this_thread::yield();
  }
  if (row.exit_in_callback) {
    exit_in_callback = true;
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  std::exit(kExitCode);
}

class ProgramEnd : public ::testing::TestWithParam<Row> {};

TEST_P(ProgramEnd, ExitWhileStreamingEndsWithItsCode) {
  const Row& row = GetParam();
  for (int round = 0; round < kRounds; ++round) {
    const platform::ForkedRun run = platform::RunForked([&] { StreamAndExit(row); }, kRunBound);
    ASSERT_TRUE(run.ended) << "round " << round << ": the program hung\n" << run.standard_error;
    ASSERT_EQ(run.exit_code, kExitCode) << "round " << round << " (-1: a signal)\n"
                                        << run.standard_error;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, ProgramEnd,
                         ::testing::Values(Row{"MainWithOneScanner", 1, false},
                                           Row{"MainWithThreeScanners", 3, false},
                                           Row{"CallbackWithOneScanner", 1, true},
                                           Row{"CallbackWithThreeScanners", 3, true}),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace scanner_api
