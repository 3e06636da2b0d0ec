#include "sensor/liveness_net/base64.h"

#include <array>

namespace liveness_net {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Digit value of every byte; -1 for bytes outside the alphabet. Built at compile time, so the
// first concurrent calls need no one-time initialisation.
constexpr std::array<int8_t, 256> BuildReverseTable() {
  std::array<int8_t, 256> table{};
  for (auto& entry : table) entry = -1;
  for (size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  }
  return table;
}

constexpr std::array<int8_t, 256> kReverseTable = BuildReverseTable();

}  // namespace

std::optional<std::vector<uint8_t>> Base64Decode(const char* text, size_t text_length) {
  std::vector<uint8_t> out;
  if (text_length == 0) return out;
  if (text == nullptr) return std::nullopt;
  out.reserve(text_length / 4 * 3 + 3);

  uint32_t bits = 0;
  int bit_count = 0;
  size_t digits = 0;
  bool stopped_at_padding = false;
  // The length bounds the walk as well as the output, so text without a terminating zero
  // (a slice of a larger buffer) is never read past its end.
  for (size_t i = 0; i < text_length; ++i) {
    const char ch = text[i];
    if (ch == '\0') break;
    if (ch == '=') {
      stopped_at_padding = true;
      break;
    }
    const int value = ch == ' ' ? kReverseTable['+'] : kReverseTable[static_cast<uint8_t>(ch)];
    if (value < 0) continue;
    ++digits;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out.push_back(static_cast<uint8_t>(bits >> bit_count));
      bits &= (1u << bit_count) - 1;
    }
  }
  if (stopped_at_padding && digits % 4 <= 1) return std::nullopt;
  return out;
}

std::optional<std::vector<uint8_t>> DecodeBase64String(std::string_view text) {
  return Base64Decode(text.data(), text.size());
}

}  // namespace liveness_net
