// Fuzzes the decryption of incoming templates: byte 0 picks the mode (0..6, and 7 for one the
// API does not know), bytes 1..32 the key, 33..64 the IV, and the rest is the template as a
// caller hands it over, of any length. The output is sized exactly as the first call asks (the
// address sanitizer sees any write past it); results must be the documented codes.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "crypto/rijndael_context.h"
#include "scanner_api/core/scanner_record.h"
#include "scanner_api/encryption/template_cipher.h"
#include "scanner_api/testing/test_sensor.h"

namespace {

constexpr size_t kMaxTemplateBytes = 4096;

scanner_api::ScannerRecord& Record() {
  // One record for every input: it holds no state a decryption changes.
  static auto* record = new scanner_api::ScannerRecord(
      1, std::make_unique<scanner_api::testing::TestSensor>(
             std::make_shared<scanner_api::testing::TestSensorScript>(1, "FUZZ")));
  return *record;
}

bool Documented(int code) { return code == 0 || code == -1 || code == -120 || code == -121; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kHead = 1 + 2 * scanner_api::kKeySize;
  if (size < kHead) return 0;
  scanner_api::ScannerRecord& record = Record();
  record.encryptionMode = data[0] % 8;
  std::copy_n(data + 1, scanner_api::kKeySize, record.key.begin());
  std::copy_n(data + 1 + scanner_api::kKeySize, scanner_api::kKeySize, record.iv.begin());
  crypto::SetRijndaelKey(record.cipher.get(), record.key.data());
  const std::span<const uint8_t> input(data + kHead, std::min(size - kHead, kMaxTemplateBytes));

  const scanner_api::TemplateCipherResult asked =
      scanner_api::DecryptTemplateBytes(record, input, std::span<uint8_t>());
  if (!Documented(asked.code) || asked.length < 0) __builtin_trap();
  if (!asked.too_small) return 0;
  // Exactly the room asked for, on the heap so that a byte beyond it is caught.
  auto output = std::make_unique<uint8_t[]>(static_cast<size_t>(asked.length));
  const scanner_api::TemplateCipherResult result = scanner_api::DecryptTemplateBytes(
      record, input, std::span<uint8_t>(output.get(), static_cast<size_t>(asked.length)));
  if (!Documented(result.code) || result.too_small || result.length < 0 ||
      result.length > asked.length) {
    __builtin_trap();
  }
  if (result.code == 0 && (output[0] < scanner_api::kFirstTemplateByteMin ||
                           output[0] > scanner_api::kFirstTemplateByteMax)) {
    __builtin_trap();
  }
  return 0;
}
