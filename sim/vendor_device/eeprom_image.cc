/*
 * Models the chip's memory as one byte array with two ways to store: Write wraps within a page as
 * the device does, while Program runs on across pages and leaves the write count alone. Calibrated
 * images are built with Program, so a patch may span pages. ParseRecord only decodes a request;
 * the caller then applies it.
 */
#include "sim/vendor_device/eeprom_image.h"

namespace sim::vendor_device {

EepromImage EepromImage::Blank() { return EepromImage(0xFF); }

EepromImage EepromImage::Zeroed() { return EepromImage(0x00); }

EepromImage EepromImage::Calibrated(std::initializer_list<Patch> patches) {
  EepromImage image = Blank();
  for (const Patch& p : patches) image.Program(p.address, p.bytes);
  return image;
}

void EepromImage::Read(uint16_t address, std::span<uint8_t> out) const {
  for (size_t i = 0; i < out.size(); ++i) out[i] = bytes_[(address + i) & kAddressMask];
}

std::vector<uint8_t> EepromImage::Read(uint16_t address, size_t count) const {
  std::vector<uint8_t> out(count);
  Read(address, out);
  return out;
}

void EepromImage::Write(uint16_t address, std::span<const uint8_t> data) {
  // For address 62 the page starts at 32 and the offset is 30, so four bytes land at 62, 63, 32
  // and 33.
  const size_t page = (address & kAddressMask) & ~(kPageSize - 1);
  size_t offset = address & (kPageSize - 1);
  for (uint8_t b : data) {
    bytes_[page + offset] = b;
    offset = (offset + 1) % kPageSize;
  }
  // Counts calls, not bytes; an empty write counts too.
  ++writes_;
}

void EepromImage::Program(uint16_t address, std::span<const uint8_t> data) {
  for (size_t i = 0; i < data.size(); ++i) bytes_[(address + i) & kAddressMask] = data[i];
}

std::optional<EepromImage::Record> EepromImage::ParseRecord(std::span<const uint8_t> request) {
  if (request.size() < 4 || request[0] != kDeviceSelect) return std::nullopt;
  Record r;
  // Address bytes 0xE1 and 0x05 form 0xE105, which the mask reduces to 0x0105.
  r.address = static_cast<uint16_t>(((request[1] << 8) | request[2]) & kAddressMask);
  r.count = request[3];
  if (r.count == 0 || r.count > kPageSize) return std::nullopt;
  r.data = request.subspan(4);
  // No data is valid even with a non-zero count, since that is how a read is set up.
  if (!r.data.empty() && r.data.size() != r.count) return std::nullopt;
  return r;
}

}  // namespace sim::vendor_device
