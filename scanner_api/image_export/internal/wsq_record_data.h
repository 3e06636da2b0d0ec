// WSQ stream of an 8-bit image for finger image records: 8 bits per pixel,
// resolution not stated, the comment "Quillon SDK", the given bit rate.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace scanner_api {

// nullopt when the encoder refuses the image.
[[nodiscard]] std::optional<std::vector<uint8_t>> EncodeWsqRecordData(
    std::span<const uint8_t> pixels, int width, int height, float bit_rate);

}  // namespace scanner_api
