/*
 * Runs a template through one of two cipher paths picked by the record's mode. Mode 0 works from
 * the record's Rijndael context straight into the caller's output, while modes 1 to 6 call an AES
 * function that returns a new buffer, which is then copied. The paths take their key from
 * different places, so a key change has to reach both: OfferTemplateKey serves the sensor or the
 * context, and its callers fill the record's key and IV. A shortfall of output is reported with
 * the length needed, before the output is touched.
 */
#include "scanner_api/encryption/template_cipher.h"

#include <algorithm>

#include "crypto/buffer_encryption.h"
#include "crypto/rijndael_context.h"
#include "scanner_api/core/qvs_api.h"

namespace scanner_api {
namespace {

using AesBufferCall = crypto::CipherBuffer (*)(const uint8_t* input, int length, const uint8_t* key,
                                               const uint8_t* iv, int* out_length);

// The AES-256 front end of modes 1 to 6 in one shape (ECB takes no IV).
template <crypto::CipherBuffer (*kEcb)(const uint8_t*, int, const uint8_t*, int*)>
crypto::CipherBuffer EcbCall(const uint8_t* input, int length, const uint8_t* key,
                             const uint8_t* /*iv*/, int* out_length) {
  return kEcb(input, length, key, out_length);
}

// Null stands for a mode without an AES function, which covers mode 0 as well as unknown numbers,
// so the caller must test the result before calling it.
AesBufferCall AesCallOf(int mode, bool encrypt) {
  switch (mode) {
    case crypto::kEncryptionAes256Ecb:
      return encrypt ? EcbCall<crypto::EncryptAes256Ecb> : EcbCall<crypto::DecryptAes256Ecb>;
    case crypto::kEncryptionAes256Cbc:
      return encrypt ? crypto::EncryptAes256Cbc : crypto::DecryptAes256Cbc;
    case crypto::kEncryptionAes256Pcbc:
      return encrypt ? crypto::EncryptAes256Pcbc : crypto::DecryptAes256Pcbc;
    case crypto::kEncryptionAes256Ctr:
      return encrypt ? crypto::EncryptAes256Ctr : crypto::DecryptAes256Ctr;
    case crypto::kEncryptionAes256Ofb:
      return encrypt ? crypto::EncryptAes256Ofb : crypto::DecryptAes256Ofb;
    case crypto::kEncryptionAes256Cfb:
      return encrypt ? crypto::EncryptAes256Cfb : crypto::DecryptAes256Cfb;
    default:
      return nullptr;
  }
}

int InputLength(std::span<const uint8_t> input) { return static_cast<int>(input.size()); }

// Modes 1 to 6: the front end's new buffer, or a null one when the mode has
// none or the input is refused.
crypto::CipherBuffer RunAes(const ScannerRecord& record, std::span<const uint8_t> input,
                            bool encrypt) {
  const AesBufferCall call = AesCallOf(record.encryptionMode, encrypt);
  if (call == nullptr || input.empty()) return {};
  // Filled only because the signature asks for it; callers take the length from the returned
  // buffer's own size.
  int length = 0;
  return call(input.data(), InputLength(input), record.key.data(), record.iv.data(), &length);
}

// Three of the 256 byte values pass, so this is a plausibility test on the first byte and not
// proof that the key was right.
bool LooksLikeTemplate(uint8_t first) {
  return first >= kFirstTemplateByteMin && first <= kFirstTemplateByteMax;
}

}  // namespace

void OfferTemplateKey(ScannerRecord& record, const uint8_t* key) {
  // Zero means the sensor took the key. The record's context then keeps its former one, and mode 0
  // goes on enciphering under that.
  if (record.sensor->SetEncryptionKey(reinterpret_cast<const char*>(key)) != 0) {
    crypto::SetRijndaelKey(record.cipher.get(), key);
  }
}

TemplateCipherResult EncryptTemplateBytes(ScannerRecord& record, std::span<const uint8_t> input,
                                          std::span<uint8_t> output) {
  if (record.encryptionMode == crypto::kEncryptionRijndael256Ecb) {
    // The padded length is known beforehand here, so the check can precede the cipher, which
    // writes directly into the output: 300 bytes of input need 320.
    const int needed = crypto::RijndaelPaddedLength(record.cipher.get(), InputLength(input));
    if (output.size() < static_cast<size_t>(needed)) return {QVS_ERROR, needed, true};
    const int length = crypto::RijndaelEncryptBuffer(record.cipher.get(), input.data(),
                                                     output.data(), InputLength(input));
    return {length > 0 ? QVS_OK : QVS_ERROR, length};
  }
  const crypto::CipherBuffer encrypted = RunAes(record, input, /*encrypt=*/true);
  // The AES size is known only once the new buffer exists, so the check comes after the work. A
  // null buffer has size 0, passes the check and ends as QVS_ERROR with length 0.
  const int length = static_cast<int>(encrypted.size());
  if (encrypted.size() > output.size()) return {QVS_ERROR, length, true};
  std::copy(encrypted.begin(), encrypted.end(), output.begin());
  return {length > 0 ? QVS_OK : QVS_ERROR, length};
}

TemplateCipherResult DecryptTemplateBytes(ScannerRecord& record, std::span<const uint8_t> input,
                                          std::span<uint8_t> output) {
  // The context serves only for the rounding here, whatever the mode.
  const int needed = crypto::RijndaelPaddedLength(record.cipher.get(), InputLength(input));
  if (output.size() < static_cast<size_t>(needed)) return {QVS_ERR_CANNOT_DECRYPT, needed, true};
  int length = 0;
  if (record.encryptionMode == crypto::kEncryptionRijndael256Ecb) {
    if (needed > 0) {
      crypto::RijndaelDecryptBuffer(record.cipher.get(), input.data(), output.data(),
                                    InputLength(input));
      length = needed;
    }
  } else {
    const crypto::CipherBuffer decrypted = RunAes(record, input, /*encrypt=*/false);
    // Needs no check of its own: the AES result is at most the input rounded up to 16, which never
    // exceeds the rounding to 32 checked above.
    std::copy(decrypted.begin(), decrypted.end(), output.begin());
    length = static_cast<int>(decrypted.size());
  }
  // Only bytes written here are judged: with nothing produced, output[0] is
  // whatever the caller left there (or lies beyond an empty buffer).
  if (length == 0) return {QVS_ERROR, 0};
  if (!LooksLikeTemplate(output[0])) return {QVS_ERR_UNKNOWN_TEMPLATE_FORMAT, length};
  return {QVS_OK, length};
}

}  // namespace scanner_api
