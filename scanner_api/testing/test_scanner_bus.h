// TestScannerBus: scanners "plugged in" for a test, each a TestSensorScript
// of a kind, in plug order. Its probe sources give the scanner API a factory
// row for every kind and device counts as the system would report them, so
// QVS_Init finds the plugged scanners. ScopedProbeSources installs them (and
// optionally a clock) for the life of a test and uninitialises the API
// afterwards.
//
// Thread-safety: plug scanners before QVS_Init; the sources may then be
// used from the API's threads.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "scanner_api/core/sensor_factory.h"
#include "scanner_api/testing/test_sensor.h"

namespace scanner_api::testing {

class TestScannerBus {
 public:
  explicit TestScannerBus(platform::Clock& clock = platform::SystemClock()) : clock_(clock) {}

  // Plugs a scanner of `kind`; returns its script.
  std::shared_ptr<TestSensorScript> Plug(int kind, std::string serial = "TEST-SCANNER");

  // A factory row for each probed model of the registry (kinds 1..7 and 32;
  // kind 0 belongs to the adapter library) and the device counts of the
  // plugged scanners.
  ProbeSources Sources() const;

  // The row that creates the `index`-th plugged scanner of `kind`.
  SensorFactoryRow RowFor(int kind) const;

 private:
  static std::shared_ptr<TestSensorScript> Find(
      const std::vector<std::shared_ptr<TestSensorScript>>& plugged, int kind, int index);

  platform::Clock& clock_;
  std::shared_ptr<std::vector<std::shared_ptr<TestSensorScript>>> plugged_ =
      std::make_shared<std::vector<std::shared_ptr<TestSensorScript>>>();
};

class ScopedProbeSources {
 public:
  explicit ScopedProbeSources(ProbeSources sources);
  ScopedProbeSources(ProbeSources sources, platform::Clock& clock);
  ~ScopedProbeSources();
  ScopedProbeSources(const ScopedProbeSources&) = delete;
  ScopedProbeSources& operator=(const ScopedProbeSources&) = delete;

 private:
  ProbeSources previous_;
  platform::Clock* previous_clock_;
};

}  // namespace scanner_api::testing
