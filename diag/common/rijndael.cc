/*
 * Adapts the diagnosis-file cipher to the crypto library: keys are converted between words and
 * bytes here, while the block and buffer calls are passed straight on. A context needs its tables,
 * then a key, before it can process data, and MakeDiagnosisContext does both in that order.
 */
#include "diag/common/rijndael.h"

#include "crypto/enciphered_file_key.h"

namespace diag::Rijndael {

void MakeTables(Context* ctx) { crypto::InitRijndaelContext(ctx); }

void MakeKey(Context* ctx, const KeyWords& key) {
  uint8_t bytes[32];
  for (size_t w = 0; w < key.size(); ++w) {
    for (size_t b = 0; b < 4; ++b) bytes[w * 4 + b] = static_cast<uint8_t>(key[w] >> (8 * b));
  }
  crypto::SetRijndaelKey(ctx, bytes);
}

KeyWords DiagnosisKeyWords() {
  const crypto::EncipheredFileKey key = crypto::CurrentEncipheredFileKey();
  KeyWords words{};
  for (size_t w = 0; w < words.size(); ++w) {
    // Inverse of the loop in MakeKey: bytes 01 02 03 04 give 0x04030201. Each byte is widened
    // before its shift, since shifting a promoted int by 24 could reach the sign bit.
    words[w] = static_cast<uint32_t>(key[w * 4]) | static_cast<uint32_t>(key[w * 4 + 1]) << 8 |
               static_cast<uint32_t>(key[w * 4 + 2]) << 16 |
               static_cast<uint32_t>(key[w * 4 + 3]) << 24;
  }
  return words;
}

void MakeDiagnosisContext(Context* ctx) {
  MakeTables(ctx);
  MakeKey(ctx, DiagnosisKeyWords());
}

void EncryptBlock(Context* ctx, uint8_t* block) { crypto::RijndaelEncryptBlock(ctx, block); }

void DecryptBlock(Context* ctx, uint8_t* block) { crypto::RijndaelDecryptBlock(ctx, block); }

int Encrypt(Context* ctx, const uint8_t* source, uint8_t* destination, int length) {
  return crypto::RijndaelEncryptBuffer(ctx, source, destination, length);
}

void Decrypt(Context* ctx, const uint8_t* source, uint8_t* destination, int length) {
  crypto::RijndaelDecryptBuffer(ctx, source, destination, length);
}

}  // namespace diag::Rijndael
