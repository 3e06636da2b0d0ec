// Marker codes of the WSQ stream (each preceded by an 0xFF byte).
#pragma once

#include <cstdint>

namespace platform::wsq::internal {

inline constexpr uint8_t kMarkerPrefix = 0xFF;
inline constexpr uint8_t kSoi = 0xA0;  // start of image
inline constexpr uint8_t kEoi = 0xA1;  // end of image
inline constexpr uint8_t kSof = 0xA2;  // frame header
inline constexpr uint8_t kSob = 0xA3;  // block header, entropy data follows
inline constexpr uint8_t kDtt = 0xA4;  // transform table
inline constexpr uint8_t kDqt = 0xA5;  // quantization table
inline constexpr uint8_t kDht = 0xA6;  // Huffman table(s)
inline constexpr uint8_t kDrt = 0xA7;  // restart interval
inline constexpr uint8_t kCom = 0xA8;  // comment

inline constexpr int kHuffmanTableIds = 8;
inline constexpr uint16_t kSofLength = 17;
inline constexpr uint16_t kSobLength = 3;
inline constexpr uint16_t kDqtLength = 389;

}  // namespace platform::wsq::internal
