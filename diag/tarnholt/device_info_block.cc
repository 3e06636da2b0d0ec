/*
 * Turns a settings block into its fixed byte layout and reads or patches single values inside a
 * page. Serialising appends the fields through a writer that moves one offset forward, so the
 * order of the calls is the layout: three page copies, the state and, in the larger block, four
 * records. The page accessors work from explicit offsets instead and check each one against the
 * span's size.
 */
#include "diag/tarnholt/device_info_block.h"

#include <algorithm>

namespace diag::tarnholt {
namespace {

// Offsets of the serialised `ISDeviceInfo_WJ`.
constexpr size_t kGeometryStateOffset = 3 * kNvmPageSize;
constexpr size_t kFirstRecordOffset = kGeometryStateOffset + 4;
constexpr size_t kRecordSize = 10;
constexpr size_t kG1GeometryStateOffset = 3 * kG1PageSize;

// Appends little-endian values at a running offset of a fixed-size block.
class BlockWriter {
 public:
  // Nothing here checks bounds: `out` must hold everything appended to it, which the asserts in
  // the two serialisers tie to the block sizes.
  explicit BlockWriter(std::span<uint8_t> out) : out_(out) {}

  void Bytes(std::span<const uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), out_.begin() + static_cast<std::ptrdiff_t>(at_));
    at_ += bytes.size();
  }
  void U16(uint16_t value) {
    out_[at_++] = static_cast<uint8_t>(value);
    out_[at_++] = static_cast<uint8_t>(value >> 8);
  }
  void U32(uint32_t value) {
    U16(static_cast<uint16_t>(value));
    U16(static_cast<uint16_t>(value >> 16));
  }
  // Width comes before height here, and the device-information text reads the ten bytes back in
  // this order.
  void Record(const CaptureRecord& record) {
    U16(record.captureWidth);
    U16(record.captureHeight);
    U16(record.captureX);
    U16(record.captureY);
    U16(record.previewExposure);
  }

 private:
  std::span<uint8_t> out_;
  size_t at_ = 0;
};

}  // namespace

uint8_t PageU8(std::span<const uint8_t> page, size_t offset) {
  return offset < page.size() ? page[offset] : 0;
}

uint16_t PageU16(std::span<const uint8_t> page, size_t offset) {
  // Testing the offset first keeps the unsigned subtraction from wrapping; offset 4095 of a
  // 4096-byte page leaves 1 byte and gives 0.
  if (offset > page.size() || page.size() - offset < 2) return 0;
  return static_cast<uint16_t>(page[offset] | page[offset + 1] << 8);
}

uint32_t PageU32(std::span<const uint8_t> page, size_t offset) {
  if (offset > page.size() || page.size() - offset < 4) return 0;
  // The upper half is widened before the shift, so a set top bit never lands in a signed int.
  return static_cast<uint32_t>(PageU16(page, offset)) |
         static_cast<uint32_t>(PageU16(page, offset + 2)) << 16;
}

void SetPageU16(std::span<uint8_t> page, size_t offset, uint16_t value) {
  if (offset > page.size() || page.size() - offset < 2) return;
  page[offset] = static_cast<uint8_t>(value);
  page[offset + 1] = static_cast<uint8_t>(value >> 8);
}

std::array<uint8_t, kDeviceInfoSize> SerializeDeviceInfo(const DeviceInfoBlock& block) {
  std::array<uint8_t, kDeviceInfoSize> out{};
  BlockWriter writer(out);
  writer.Bytes(block.current);
  writer.Bytes(block.as_read);
  writer.Bytes(block.backup);
  writer.U32(block.geometry_state);
  static_assert(kFirstRecordOffset == 12292);
  writer.Record(block.roll);
  writer.Record(block.one_finger);
  writer.Record(block.two_fingers);
  writer.Record(block.four_fingers);
  // 12292 + 4 x 10 = 12332: the records end exactly at the block's end.
  static_assert(kFirstRecordOffset + 4 * kRecordSize == kDeviceInfoSize);
  return out;
}

std::array<uint8_t, kG1DeviceInfoSize> SerializeG1DeviceInfo(const G1DeviceInfoBlock& block) {
  std::array<uint8_t, kG1DeviceInfoSize> out{};
  BlockWriter writer(out);
  writer.Bytes(block.current);
  writer.Bytes(block.as_read);
  writer.Bytes(block.backup);
  static_assert(kG1GeometryStateOffset + 4 == kG1DeviceInfoSize);
  writer.U32(block.geometry_state);
  return out;
}

int CheckNvmPage(std::span<const uint8_t> /*page*/) { return 0; }

}  // namespace diag::tarnholt
