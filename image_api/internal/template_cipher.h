// Template encryption with Rijndael (256-bit block and key), each 32-byte
// block enciphered by itself, over the input zero-padded to whole blocks.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "image_api/qve_api.h"

namespace image_api {

using TemplateKey = std::array<uint8_t, kQveKeySize>;

// The input length rounded up to whole 32-byte blocks.
[[nodiscard]] constexpr int64_t PaddedTemplateLength(int64_t length) {
  return (length + kQveKeySize - 1) / kQveKeySize * kQveKeySize;
}

// Enciphers or deciphers `input` into `output` (PaddedTemplateLength bytes)
// with `key`, or the built-in default template key when `key` is null.
// False when the tree was built without the cipher.
[[nodiscard]] bool EncipherTemplate(const TemplateKey* key, std::span<const uint8_t> input,
                                    std::span<uint8_t> output);
[[nodiscard]] bool DecipherTemplate(const TemplateKey* key, std::span<const uint8_t> input,
                                    std::span<uint8_t> output);

}  // namespace image_api
