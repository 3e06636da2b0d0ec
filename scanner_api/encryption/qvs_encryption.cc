// QVS_ functions of template encryption: a scanner's key, IV and mode, and
// templates encrypted and decrypted under them (template_cipher.h).
#include <algorithm>
#include <span>

#include "crypto/buffer_encryption.h"
#include "scanner_api/core/api_log.h"
#include "scanner_api/core/qvs_api.h"
#include "scanner_api/core/scanner_api_process.h"
#include "scanner_api/encryption/template_cipher.h"

namespace {

using scanner_api::LogFailure;
using scanner_api::LogFailureCode;
using scanner_api::LogSuccess;
using scanner_api::RecordRef;

// Both key functions report success under the plain function's name, which
// is what log readers have always matched on.
constexpr const char* kKeySetEntry = "QVS_SetEncryptionKey";

// A record whose sensor is gone counts as no scanner at all. Emptying the reference here lets each
// entry point make one test, and OfferTemplateKey, which calls through record.sensor without
// checking it, depends on that.
RecordRef Lookup(void* handle) {
  RecordRef record = scanner_api::ScannerApiProcess::Instance().table().RecordOf(handle);
  if (record && !record->sensor) record.reset();
  return record;
}

// Logs the code and hands it back, so that a refused call is a single return statement.
int Fail(const char* function, int code) {
  LogFailureCode(function, code);
  return code;
}

// A zero or negative size becomes an empty span. Cast directly, a size of -5 would turn into an
// enormous size_t.
std::span<const uint8_t> InputOf(const unsigned char* input, int size) {
  if (size <= 0) return {};
  return {input, static_cast<size_t>(size)};
}

// Capacity 0 gives an empty span too, so a caller can ask for the size needed by passing
// *outputSize as 0, though the output pointer itself must still not be null.
std::span<uint8_t> OutputOf(unsigned char* output, int capacity) {
  if (capacity <= 0) return {};
  return {output, static_cast<size_t>(capacity)};
}

}  // namespace

extern "C" {

// The caller must supply kKeySize readable bytes, since no length is passed. Mode and IV go back
// to their plain state, so nothing of an earlier extended call stays in force.
int QVS_SetEncryptionKey(void* handle, const unsigned char* key) {
  constexpr const char* kFunction = "QVS_SetEncryptionKey";
  const RecordRef record = Lookup(handle);
  if (!record || key == nullptr) return Fail(kFunction, QVS_ERR_INVALID_PARAMETERS);
  record->encryptionMode = crypto::kEncryptionRijndael256Ecb;
  std::copy_n(key, scanner_api::kKeySize, record->key.begin());
  record->iv.fill(0);
  // Mode 0 enciphers from the record's Rijndael context and not from record->key, so the copy
  // above would not change its output without this call.
  scanner_api::OfferTemplateKey(*record, key);
  LogSuccess(kKeySetEntry);
  return QVS_OK;
}

int QVS_SetEncryptionKeyEx(void* handle, int mode, const unsigned char* key,
                           const unsigned char* iv) {
  constexpr const char* kFunction = "QVS_SetEncryptionKeyEx";
  const RecordRef record = Lookup(handle);
  if (!record || key == nullptr || iv == nullptr) {
    return Fail(kFunction, QVS_ERR_INVALID_PARAMETERS);
  }
  // The key is offered whatever the mode is. An AES mode reads record->key instead, but the sensor
  // or the Rijndael context still learns the new key.
  scanner_api::OfferTemplateKey(*record, key);
  // Any mode is stored; one the cipher does not know encrypts to nothing.
  record->encryptionMode = mode;
  std::copy_n(key, scanner_api::kKeySize, record->key.begin());
  std::copy_n(iv, scanner_api::kKeySize, record->iv.begin());
  LogSuccess(kKeySetEntry);
  return QVS_OK;
}

int QVS_EncryptTemplate(void* handle, const unsigned char* input, int size, unsigned char* output,
                        int* outputSize) {
  constexpr const char* kFunction = "QVS_EncryptTemplate";
  const RecordRef record = Lookup(handle);
  if (!record || input == nullptr || output == nullptr || outputSize == nullptr) {
    return Fail(kFunction, QVS_ERR_INVALID_PARAMETERS);
  }
  // *outputSize is the capacity going in and the length coming out, so it has to be read here
  // before it is overwritten below.
  const scanner_api::TemplateCipherResult result = scanner_api::EncryptTemplateBytes(
      *record, InputOf(input, size), OutputOf(output, *outputSize));
  *outputSize = result.length;
  // A shortfall also carries a failing code, so it is tested first to get its own log text.
  if (result.too_small) {
    LogFailure(kFunction, "Template output buffer size is too small");
  } else if (result.code != QVS_OK) {
    LogFailureCode(kFunction, result.code);
  } else {
    LogSuccess(kFunction);
  }
  return result.code;
}

int QVS_DecryptTemplate(void* handle, const unsigned char* input, int size, unsigned char* output,
                        int* outputSize) {
  constexpr const char* kFunction = "QVS_DecryptTemplate";
  const RecordRef record = Lookup(handle);
  if (!record || input == nullptr || output == nullptr || outputSize == nullptr) {
    return Fail(kFunction, QVS_ERR_INVALID_PARAMETERS);
  }
  // Needs room for the input rounded up to 32 bytes even in the AES modes: 304 bytes of ciphertext
  // are refused with a capacity of 304 and accepted with 320.
  const scanner_api::TemplateCipherResult result = scanner_api::DecryptTemplateBytes(
      *record, InputOf(input, size), OutputOf(output, *outputSize));
  *outputSize = result.length;
  if (result.too_small) {
    LogFailure(kFunction, "Template output buffer size is too small");
  } else if (result.code != QVS_OK) {
    LogFailureCode(kFunction, result.code);  // QVS_ERR_UNKNOWN_TEMPLATE_FORMAT or QVS_ERROR
  } else {
    LogSuccess(kFunction);
  }
  return result.code;
}

}  // extern "C"
