// A virtual device for fuzz targets: every answer it gives comes from one stream of bytes, so a
// fuzzer's input becomes a device that replies anything at all to a transport or a model.
//
// Each device-to-host transfer (control read or bulk IN) takes one mode byte from the stream:
//   mode % 4 == 0 or 3: a full answer of the asked length;
//   mode % 4 == 1: a short answer, of (next byte) % asked bytes;
//   mode % 4 == 2: a stall.
// The answer's bytes follow in the stream (zeros once it runs out). When the stream is
// exhausted every such transfer stalls, so that no retry loop outlives the input. Host-to-device
// transfers are taken whole and change nothing. The device never waits.
//
// With `pattern_from` set, a transfer that asks for at least that many bytes (a frame) is
// answered compactly, so that a frame costs a fuzzer a few hundred bytes of input, not the
// hundreds of kilobytes it moves: after the mode byte, a short answer takes its length from two
// bytes (little-endian, modulo the asked length), then two bytes give a pattern length (1 to
// kMaxPattern; 0 is 1), then the pattern's bytes follow, and the answer is the pattern repeated.
// After kMaxPatternAnswers such answers every further large transfer stalls: a capture thread
// that reads frames as fast as they come would otherwise make a few kilobytes of input into
// thousands of frames, and a fuzzer would spend its time on them instead of on new inputs.
//
// Thread-safety: all members may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "platform/usb/request_log.h"
#include "platform/usb/virtual_device.h"

namespace platform::usb {

class ByteStreamDevice : public VirtualDevice {
 public:
  static constexpr size_t kMaxPattern = 4096;
  static constexpr size_t kMaxPatternAnswers = 24;

  ByteStreamDevice(DeviceDescriptor descriptor, std::span<const uint8_t> stream,
                   size_t pattern_from = 0);

  DeviceDescriptor Descriptor() const override { return descriptor_; }
  TransferResult OnControl(const SetupPacket& setup, std::span<uint8_t> data,
                           const TransferContext& context) override;
  TransferResult OnBulkOut(uint8_t endpoint, std::span<const uint8_t> data,
                           const TransferContext& context) override;
  TransferResult OnBulkIn(uint8_t endpoint, std::span<uint8_t> buffer,
                          const TransferContext& context) override;

  // Device-to-host transfers answered so far (stalls included).
  size_t answers() const;
  // Whether the stream is used up (every device-to-host transfer now stalls).
  bool exhausted() const;

 private:
  TransferResult Answer(std::span<uint8_t> buffer);
  // The next stream byte, 0 once it runs out; mutex_ held.
  uint8_t Next();
  // The pattern form of an answer of `length` bytes; mutex_ held.
  void FillWithPattern(std::span<uint8_t> answer);

  const DeviceDescriptor descriptor_;
  const size_t pattern_from_;
  mutable std::mutex mutex_;
  std::vector<uint8_t> stream_;  // guarded by mutex_
  size_t position_ = 0;          // guarded by mutex_
  size_t answers_ = 0;           // guarded by mutex_
  size_t pattern_answers_ = 0;   // guarded by mutex_
};

// The bytes of a large answer that stand for it in a recorded stream: it is given again as
// `length` bytes from `start` repeated.
struct PatternSlice {
  size_t start = 0;
  size_t length = 0;
};
// Chooses the slice for an answer of `moved` bytes.
using PatternPick = std::function<PatternSlice(size_t moved)>;

// The stream that makes a ByteStreamDevice with this `pattern_from` give the device-to-host
// answers of `requests` again, for seeds recorded from a virtual scanner. Answers of at least
// `pattern_from` bytes become the slice `pick` chooses (kept within the answer and kMaxPattern);
// host-to-device requests take nothing from a stream.
std::vector<uint8_t> StreamOfAnswers(const RequestList& requests, size_t pattern_from,
                                     const PatternPick& pick);

}  // namespace platform::usb
