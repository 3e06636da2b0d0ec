/*
 * Splits a block transfer into small packets, each with its own address and count, and sends them
 * in ascending order over the caller's link. A read collects the answer to one request before
 * sending the next; a write carries its data behind the header in the same packet. Nothing is
 * undone on failure: packets before the failing one have already filled the buffer or gone to the
 * device.
 */
#include "diag/quillon/block_access.h"

#include <algorithm>
#include <vector>

#include "diag/common/result_codes.h"
#include "diag/quillon/quillon_requests.h"

namespace diag::quillon {
namespace {

constexpr int kBeyondEnd = -1;

// The checks every operation makes first; kISOk to go on, 1 for "nothing to
// do" (length 0), or the failure.
int Check(int address, int length, const void* buffer, int end) {
  // The end is exclusive: with 8191, address 8190 takes length 1 but not 2.
  if (address < 0 || length < 0 || address + length > end) return kBeyondEnd;
  // Tested before the length, so a null buffer fails even when length is 0.
  if (buffer == nullptr) return kISErrNullArgument;
  return length == 0 ? 1 : kISOk;
}

int Send(const QuillonLink& link, int logical, const std::vector<uint8_t>& packet) {
  return link.send(logical, packet.data(), static_cast<int>(packet.size()));
}

}  // namespace

int ReadEepromBlock(const QuillonLink& link, uint8_t i2c_address, int address, uint8_t* buffer,
                    int length) {
  // The min turns the "nothing to do" 1 into 0 and passes negative codes on unchanged.
  if (const int c = Check(address, length, buffer, kEepromEnd); c != kISOk) return std::min(c, 0);
  for (int offset = 0; offset < length; offset += kEepromPacket) {
    const int n = std::min(length - offset, kEepromPacket);
    const int at = address + offset;
    // High address byte first: 300 (0x012C) goes as 0x01, 0x2C.
    const std::vector<uint8_t> packet{i2c_address, static_cast<uint8_t>(at >> 8),
                                      static_cast<uint8_t>(at), static_cast<uint8_t>(n)};
    if (const int r = Send(link, kLogicalEepromPacket, packet); r != kISOk) return r;
    if (const int r = link.receive(kLogicalEepromData, buffer + offset, n); r != kISOk) return r;
  }
  return kISOk;
}

int WriteEepromBlock(const QuillonLink& link, uint8_t i2c_address, int address, const uint8_t* data,
                     int length) {
  if (const int c = Check(address, length, data, kEepromEnd); c != kISOk) return std::min(c, 0);
  const bool aligned = address % kEepromPacket == 0;
  // From an aligned start no packet crosses a 32-byte boundary: 40 bytes at 64 go as 32 at 64 and
  // 8 at 96, but at 65 as 40 single bytes.
  const int step = aligned ? kEepromPacket : 1;
  for (int offset = 0; offset < length; offset += step) {
    const int n = std::min(length - offset, step);
    const int at = address + offset;
    std::vector<uint8_t> packet{i2c_address, static_cast<uint8_t>(at >> 8),
                                static_cast<uint8_t>(at), static_cast<uint8_t>(n)};
    packet.insert(packet.end(), data + offset, data + offset + n);
    if (const int r = Send(link, kLogicalEepromPacket, packet); r != kISOk) return r;
  }
  return kISOk;
}

int ReadRegisterBlock(const QuillonLink& link, int address, uint8_t* buffer, int length) {
  if (const int c = Check(address, length, buffer, kRegisterEnd); c != kISOk) {
    return std::min(c, 0);
  }
  for (int offset = 0; offset < length; offset += kRegisterPacket) {
    const int n = std::min(length - offset, kRegisterPacket);
    // One address byte is enough, since Check keeps the block below 174.
    const std::vector<uint8_t> packet{static_cast<uint8_t>(address + offset),
                                      static_cast<uint8_t>(n)};
    if (const int r = Send(link, kLogicalRegisterPacket, packet); r != kISOk) return r;
    if (const int r = link.receive(kLogicalRegisterData, buffer + offset, n); r != kISOk) {
      return r;
    }
  }
  return kISOk;
}

int WriteRegisterBlock(const QuillonLink& link, int address, const uint8_t* data, int length) {
  if (const int c = Check(address, length, data, kRegisterEnd); c != kISOk) {
    return std::min(c, 0);
  }
  const bool aligned = address % kRegisterPacket == 0;
  const int step = aligned ? kRegisterPacket : 1;
  for (int offset = 0; offset < length; offset += step) {
    const int n = std::min(length - offset, step);
    std::vector<uint8_t> packet{static_cast<uint8_t>(address + offset), static_cast<uint8_t>(n)};
    packet.insert(packet.end(), data + offset, data + offset + n);
    if (const int r = Send(link, kLogicalRegisterPacket, packet); r != kISOk) return r;
  }
  return kISOk;
}

}  // namespace diag::quillon
