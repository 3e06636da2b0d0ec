// LastCaptures: the last image each scanner handed out as a capture, kept
// for the whole process. A live sensor never reads a finger twice byte for
// byte (its noise changes every pixel row of every frame), so an image that
// repeats the device's last capture exactly comes from a hung sensor whose
// readout still runs: handed out, it would give an application the previous
// person's print. The memory belongs to the device, not to a model object:
// a new object, or the scanner API closed and opened again, still finds it.
//
// Only exact repeats are refused: a resting finger read again differs by
// the sensor's noise and is a new capture. A model's own nearness test (the
// change test of types 2 and 4) reads the last image with Last.
//
//   LastCaptures& memory = LastCaptures::OfProcess();
//   if (!memory.TakeIfNew(device, image)) ...;  // a repeat: look on
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace sensor {

class LastCaptures {
 public:
  // The process's memory (never destroyed: a capture may still run while
  // the process ends).
  static LastCaptures& OfProcess();

  // False when `image` is, byte for byte, the last image handed out for
  // `device`; otherwise it becomes that image and the answer is true.
  [[nodiscard]] bool TakeIfNew(const std::string& device, std::span<const uint8_t> image);
  // The last image handed out for `device`; empty before its first capture.
  [[nodiscard]] std::vector<uint8_t> Last(const std::string& device) const;
  // Forgets every scanner's last capture. Only for a process that replaces
  // every scanner it knows at once with new ones at the same paths: the
  // conformance rigs, which plug a fresh virtual scanner on a private bus of
  // their own for every run, and test programs whose tests share a process,
  // at each test's start (sensor/testing): virtual scanners of one seed paint
  // the same frames again, as no live sensor does.
  void ForgetEveryScanner();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<uint8_t>, std::less<>> last_;
};

}  // namespace sensor
