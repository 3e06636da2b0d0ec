// TarnholtDevice: a virtual scanner of the second family (Tarnholt) on the
// simulated bus, bound to the generic driver (interface class
// kGuidWinUsbScanners, so the kit's own WinUSB scanners share its list).
//
// Wire: the host writes fixed 32-byte packets (eight little-endian words:
// command, arguments 1..7) to the OUT pipe 0x02 and reads answers from the
// IN pipe 0x81; the endpoints are declared IN first, so the pipe-file
// driver names them pipe 0 and pipe 1. Answers are queued on the IN pipe
// and may be read in any piece sizes (a read never crosses from one answer
// into the next, as a device ends each with a short packet):
//
//   cmd  arguments                          answer
//    0   -                                  image header + data (roll)
//    2   (address << 16) | value, ~0        none; register := value
//    3   address, ~0                        reply, word 0 = register
//    4   -                                  none; drops queued answers
//    5   -                                  image header + data (preview)
//    7   block offset; then 4096 data bytes reply after the data
//    8   block offset                       reply, then 4096 NVM bytes
//   10   -                                  image header + data (still)
//   13   intensity, on                      none; the light
//   17   x, y, width, height, 1, exposure   none; the capture window
//   20   data, byte address                 none
//   21   byte address                       reply, word 0 = NVM byte
//   32   160                                the 160-byte identity block
//   32   32, 0 / 32, 1                      32 bytes of the short identity /
//                                           {1, seven unique-id bytes, ...}
//   35   test arguments 1..6                none; logged
// The G1 (product 0x1027, tarnholt_g1.h) differs: it lists its OUT endpoint
// first (pipe 0 is 0x02, pipe 1 is 0x81), answers command 2 with a reply, takes
// {13, on} for its light (no level),
// command 23 (offset) with 16 bytes of its 144-byte page and {32, 32, 0}
// with its own 32-byte identity; its images are the capture size of its
// page and their data is padded to whole 1024-byte granules.
//   36   -                                  reply, words 0..3 = fuses
// Other commands are logged and answer nothing. A write that is not 32
// bytes long (outside an NVM block's data) stalls, as does a block or byte
// outside the memory. Every packet is logged raw.
//
// Images: each image command takes the next scripted image (QueueImage),
// else one from the image source (SetImageSource; scenes plug in there),
// else a gradient of the capture window's size (or the default size before
// any window). Commands 10 (still) and 0 (roll) deliver the last window
// whole, 5 (preview) at half resolution each way. Scripted images may lie in their header (a byte
// count of 0, or more bytes than width x height, which the device then
// sends) or stay silent (no answer at all).
//
// Faults the bus adds (platform/usb FaultRule on endpoint 0x02 or 0x81): a
// write that never completes (kTimeout), a failed write (kIoError), short
// or missing reads (kShortTransfer, kTimeout), n failures then success
// (skip / times), unplug mid-image (kDisconnect on a data read).
//
// Thread-safety: as VendorDevice; the accessors take the device lock.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/tarnholt/tarnholt_g1.h"
#include "sim/tarnholt/tarnholt_nvm.h"
#include "sim/vendor_device/vendor_device.h"

namespace sim::registry {
class SimulatorRegistry;
}

namespace sim::tarnholt {

// The kit's vendor id for the second family's virtual scanners; the family
// is told apart by product id alone, and the first family's scanner API
// refuses this vendor id.
inline constexpr uint16_t kTarnholtVendorId = 0x2E8C;
inline constexpr uint8_t kImageEndpoint = 0x81;    // pipe 0
inline constexpr uint8_t kCommandEndpoint = 0x02;  // pipe 1
inline constexpr size_t kPacketSize = 32;
inline constexpr size_t kReplySize = 16;
inline constexpr size_t kIdentitySize = 160;

struct TarnholtModel {
  const char* name;        // registry name
  const char* class_name;  // the host's model class
  uint16_t product_id;
};
inline constexpr TarnholtModel kTarnholtModels[] = {
    {"tarnholt10", "CDeviceTarnholt10", 0x1010}, {"tarnholt10f", "CDeviceTarnholt10F", 0x1013},
    {"tarnholtd", "CDeviceTarnholtD", 0x1014},   {"tarnholtdf", "CDeviceTarnholtDF", 0x1017},
    {"tarnholtf", "CDeviceTarnholtF", 0x1024},   {"tarnholtg10", "CDeviceTarnholtG10", 0x1026},
    {"tarnholtg1", "CDeviceTarnholtG1", 0x1027}, {"tarnholtg10f", "CDeviceTarnholtG10F", 0x1029},
};

// The identity texts, each cut to 31 bytes in its 32-byte field.
struct TarnholtIdentity {
  std::string firmware_date_1 = "2024-01-15";
  std::string firmware_date_2 = " 10:20";
  std::string firmware_version = "1.2.3";
  std::string serial = "TH-0001";
  std::string device_name = "Tarnholt Scanner";
  std::array<uint8_t, 7> unique_id = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD};
};

struct ScriptedImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // width x height; empty: the gradient
  // The header's byte count instead of width x height; the device sends
  // that many data bytes (pixels cut or padded with 0).
  // (at most 16 MiB of them).
  std::optional<uint32_t> declared_bytes;
  bool silent = false;  // no header and no data: the host's read waits
  // The header, then no data: the host's pixel read waits (a frame the
  // sensor never finishes).
  bool header_only = false;
};

// What an image command asks for, for an image source.
struct ImageRequest {
  uint32_t command = 0;  // 0, 5 or 10
  int64_t frame_number = 0;
  // The image to deliver: the last capture window (0: none yet), halved
  // for previews (subsample 2).
  int window_width = 0;
  int window_height = 0;
  int subsample = 1;
  bool light_on = false;
};
using ImageSource = std::function<ScriptedImage(const ImageRequest&)>;

struct TarnholtOptions {
  uint16_t product_id = 0x1010;
  std::string serial = "TH-0001";
  TarnholtIdentity identity;
  TarnholtNvm nvm = TarnholtNvm::Calibrated();
  std::array<uint32_t, 4> fuses = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
  int default_width = 320;  // images before any capture window
  int default_height = 240;
  // The G1's settings page (other models ignore it).
  G1SettingsPage g1_page = MakeG1SettingsPage();
  std::map<uint16_t, uint16_t> registers;  // power-on register values
};

class TarnholtDevice final : public vendor_device::VendorDevice {
 public:
  explicit TarnholtDevice(TarnholtOptions options = {});

  struct Light {
    uint32_t intensity = 0;
    bool on = false;
  };
  struct CaptureWindow {
    uint32_t x = 0, y = 0, width = 0, height = 0, exposure = 0;
  };
  using RawPacket = std::array<uint8_t, kPacketSize>;

  // Scripts (any thread, not from inside a handler).
  void QueueImage(ScriptedImage image);
  void SetImageSource(ImageSource source);
  // The next `count` commands that would answer are taken but not answered.
  void SilenceAnswers(int count);
  // A write-protected memory takes block and byte writes and answers them
  // as usual, but keeps its old bytes (a read-back then differs).
  void SetNvmWriteProtected(bool on);

  // State as the host left it.
  std::vector<RawPacket> PacketLog() const;
  void ClearPacketLog();
  // Commands of the logged packets, oldest first.
  std::vector<uint32_t> CommandLog() const;
  Light light() const;
  std::optional<CaptureWindow> capture_window() const;
  std::map<uint16_t, uint16_t> registers() const;
  void SetRegister(uint16_t address, uint16_t value);
  TarnholtNvm nvm() const;
  G1SettingsPage g1_page() const;
  int resets() const;
  // Image commands taken, silent ones included.
  int image_requests() const;
  // Secure-chip self-test arguments received, oldest first.
  std::vector<std::array<uint32_t, 6>> secure_tests() const;
  // Bytes left on the IN pipe (answers queued and not read).
  size_t queued_answers() const;

 protected:
  vendor_device::Reply BulkOut(uint8_t endpoint, std::span<const uint8_t> data,
                               platform::Millis now) override;

 private:
  void Answer(std::vector<uint8_t> bytes);
  void AnswerReply(std::array<uint32_t, 4> words);
  bool Handle(const std::array<uint32_t, 8>& words);
  void SendImage(uint32_t command);
  ScriptedImage NextImage(uint32_t command);
  vendor_device::Reply TakeBlockData(std::span<const uint8_t> data);
  std::vector<uint8_t> IdentityBlock() const;
  bool IsG1() const { return options_.product_id == kG1ProductId; }

  TarnholtOptions options_;
  // Guarded by the device lock.
  std::deque<ScriptedImage> scripted_;
  ImageSource source_;
  // The newest packets, oldest first: a deque, since every packet past the
  // limit drops the oldest (a vector's front erase moved the whole log, 128 KB,
  // per packet of a long live view).
  std::deque<RawPacket> log_;
  Light light_;
  std::optional<CaptureWindow> window_;
  std::map<uint16_t, uint16_t> registers_;
  std::vector<std::array<uint32_t, 6>> secure_tests_;
  // An NVM block write waiting for its data: offset and bytes so far.
  std::optional<size_t> block_offset_;
  std::vector<uint8_t> block_data_;
  int silenced_ = 0;
  bool nvm_write_protected_ = false;
  int resets_ = 0;
  int64_t frames_ = 0;
};

// Adds one entry per model ("tarnholt10", ...; type code 0: the second
// family has no scanner-API type) to the registry.
void RegisterTarnholtSimulators(sim::registry::SimulatorRegistry& registry);

}  // namespace sim::tarnholt
