// A stand-in for the scanner API's library: its load starts a keep-alive on
// a device that counts its clears, and its unload stops it.
#include <atomic>
#include <memory>

#include "scanner_api/keepalive/keep_alive.h"

namespace {

using scanner_api::keepalive::KeepAlive;
using scanner_api::keepalive::RenderDevice;
using scanner_api::keepalive::ScopedKeepAlive;

std::atomic<int> clears{0};

class CountingDevice : public RenderDevice {
 public:
  void Clear(uint32_t, float, uint32_t) override { ++clears; }
};

KeepAlive keep_alive([](int, int) -> std::unique_ptr<RenderDevice> {
  return std::make_unique<CountingDevice>();
});
ScopedKeepAlive keep_alive_while_loaded(keep_alive);

}  // namespace

extern "C" __attribute__((visibility("default"))) int KeepAliveTestClears() {
  return clears.load();
}

extern "C" __attribute__((visibility("default"))) int KeepAliveTestRunning() {
  return keep_alive.running() ? 1 : 0;
}
