/*
 * Runs the AES block cipher over buffers in six modes, encrypting or decrypting as the routine
 * called says. ECB and CTR drive ForEachBlock directly, while the chained modes go through
 * RunChained, which loads the chaining block, hands it to a small step function per block and
 * stores it back at the end. The steps differ in what they feed to the cipher and what they keep
 * as the next chaining value. ECB, CBC and PCBC decryption use the decryption schedule; the others
 * run the forward cipher in both directions.
 */
#include "crypto/aes_modes.h"

#include <cstring>

#include "crypto/internal/aes_block.h"

namespace crypto {
namespace {

using internal::AesBlock;
using internal::LoadBlock;
using internal::StoreBlock;
using internal::Xor;

bool IsRunnable(const AesContext* ctx, const uint8_t* output, const uint8_t* input, int length) {
  return AesHasKey(ctx) && length > 0 && output != nullptr && input != nullptr;
}

// The round keys in use, copied once per call into an aligned local area: stores through the
// output pointer then cannot alias them, so they stay in cache lines of their own and the
// compiler need not reload them after each store.
class RoundKeys {
 public:
  RoundKeys(const uint32_t* schedule, int nr) : nr_(nr) {
    // Copies just the words the round count needs, 176 bytes for 10 rounds, and leaves the rest of
    // the array unset.
    std::memcpy(words_, schedule, sizeof(uint32_t) * 4 * (nr + 1));
  }
  AesBlock Encrypt(const AesBlock& b) const { return internal::AesEncryptWords(words_, nr_, b); }
  AesBlock Decrypt(const AesBlock& b) const { return internal::AesDecryptWords(words_, nr_, b); }

 private:
  alignas(64) uint32_t words_[60];
  int nr_;
};

// Runs `transform` over every block, the last one zero-completed; each input block is read
// whole before its output block is written, which makes every mode safe in place.
template <typename Transform>
void ForEachBlock(uint8_t* output, const uint8_t* input, int length, Transform transform) {
  int offset = 0;
  for (; length - offset >= kAesBlockSize; offset += kAesBlockSize) {
    StoreBlock(output + offset, transform(LoadBlock(input + offset)));
  }
  // With length 20 the loop handles bytes 0 to 15 and this branch reads the last 4 but writes 16,
  // for 32 bytes of output. A stream split over several calls therefore matches a single call only
  // if each piece but the last is a multiple of 16 long.
  if (offset < length) {
    StoreBlock(output + offset,
               transform(internal::LoadPartialBlock(input + offset, length - offset)));
  }
}

// Runs a chaining mode: `step(keys, v, in)` returns the output block and updates v.
template <typename Step>
void RunChained(AesContext* ctx, const uint32_t* schedule, uint8_t* output, const uint8_t* input,
                int length, Step step) {
  if (!IsRunnable(ctx, output, input, length)) return;
  const RoundKeys keys(schedule, ctx->nr);
  // The chaining value lives in a local while the blocks run; the step changes it by reference and
  // it reaches the context only after the last block.
  AesBlock v = LoadBlock(ctx->chaining_block);
  ForEachBlock(output, input, length, [&](const AesBlock& in) { return step(keys, v, in); });
  StoreBlock(ctx->chaining_block, v);
}

// Adds one from the last byte backwards and stops at the first byte that does not wrap: an ending
// of 00 FF becomes 01 00.
void IncrementBigEndian(uint8_t* counter) {
  for (int i = kAesBlockSize - 1; i >= 0; --i) {
    if (++counter[i] != 0) return;
  }
}

}  // namespace

void AesEcbEncrypt(AesContext* ctx, uint8_t* output, const uint8_t* input, int length) {
  if (!IsRunnable(ctx, output, input, length)) return;
  const RoundKeys keys(ctx->encryption_round_keys, ctx->nr);
  ForEachBlock(output, input, length, [&](const AesBlock& p) { return keys.Encrypt(p); });
}

void AesEcbDecrypt(AesContext* ctx, uint8_t* output, const uint8_t* input, int length) {
  if (!IsRunnable(ctx, output, input, length)) return;
  const RoundKeys keys(ctx->decryption_round_keys, ctx->nr);
  ForEachBlock(output, input, length, [&](const AesBlock& c) { return keys.Decrypt(c); });
}

void AesCbcEncrypt(AesContext* ctx, uint8_t* output, const uint8_t* input, int length) {
  // Needed although RunChained checks the context too, because the schedule argument is taken from
  // ctx before that call.
  if (ctx == nullptr) return;
  RunChained(ctx, ctx->encryption_round_keys, output, input, length,
             [](const RoundKeys& keys, AesBlock& v, const AesBlock& p) {
               // The ciphertext block is both the output and the next chaining value.
               v = keys.Encrypt(Xor(p, v));
               return v;
             });
}

void AesCbcDecrypt(AesContext* ctx, uint8_t* output, const uint8_t* input, int length) {
  if (ctx == nullptr) return;
  RunChained(ctx, ctx->decryption_round_keys, output, input, length,
             [](const RoundKeys& keys, AesBlock& v, const AesBlock& c) {
               // The plaintext must be formed before v is replaced, since it needs the previous
               // ciphertext block. The current one, c, was loaded before any output was stored, so
               // this also holds when both buffers are the same.
               const AesBlock p = Xor(keys.Decrypt(c), v);
               v = c;
               return p;
             });
}

void AesPcbcEncrypt(AesContext* ctx, uint8_t* output, const uint8_t* input, int length) {
  if (ctx == nullptr) return;
  RunChained(ctx, ctx->encryption_round_keys, output, input, length,
             [](const RoundKeys& keys, AesBlock& v, const AesBlock& p) {
               const AesBlock c = keys.Encrypt(Xor(p, v));
               v = Xor(p, c);
               return c;
             });
}

void AesPcbcDecrypt(AesContext* ctx, uint8_t* output, const uint8_t* input, int length) {
  if (ctx == nullptr) return;
  RunChained(ctx, ctx->decryption_round_keys, output, input, length,
             [](const RoundKeys& keys, AesBlock& v, const AesBlock& c) {
               const AesBlock p = Xor(keys.Decrypt(c), v);
               // Xor is symmetric, so this gives the same chaining value that encryption computed
               // from the same pair of blocks.
               v = Xor(p, c);
               return p;
             });
}

void AesOfbCrypt(AesContext* ctx, uint8_t* output, const uint8_t* input, int length) {
  if (ctx == nullptr) return;
  RunChained(ctx, ctx->encryption_round_keys, output, input, length,
             [](const RoundKeys& keys, AesBlock& v, const AesBlock& in) {
               // The key stream depends on the key and the previous v, not on the data, which is
               // why one routine serves both directions.
               v = keys.Encrypt(v);
               return Xor(in, v);
             });
}

void AesCfbEncrypt(AesContext* ctx, uint8_t* output, const uint8_t* input, int length) {
  if (ctx == nullptr) return;
  RunChained(ctx, ctx->encryption_round_keys, output, input, length,
             [](const RoundKeys& keys, AesBlock& v, const AesBlock& p) {
               v = Xor(p, keys.Encrypt(v));
               return v;
             });
}

void AesCfbDecrypt(AesContext* ctx, uint8_t* output, const uint8_t* input, int length) {
  if (ctx == nullptr) return;
  RunChained(ctx, ctx->encryption_round_keys, output, input, length,
             [](const RoundKeys& keys, AesBlock& v, const AesBlock& c) {
               // CFB decryption regenerates the key stream from the previous ciphertext block, so
               // it needs the forward cipher and the encryption schedule.
               const AesBlock p = Xor(c, keys.Encrypt(v));
               v = c;
               return p;
             });
}

// Works on a byte array instead of going through RunChained because the increment carries from
// byte to byte.
void AesCtrCrypt(AesContext* ctx, uint8_t* output, const uint8_t* input, int length) {
  if (!IsRunnable(ctx, output, input, length)) return;
  const RoundKeys keys(ctx->encryption_round_keys, ctx->nr);
  uint8_t counter[kAesBlockSize];
  std::memcpy(counter, ctx->chaining_block, kAesBlockSize);
  ForEachBlock(output, input, length, [&](const AesBlock& in) {
    // Encrypting before incrementing makes the IV itself the first counter value. A partial last
    // block still uses up a whole value, so length 20 advances the counter by 2.
    const AesBlock stream = keys.Encrypt(LoadBlock(counter));
    IncrementBigEndian(counter);
    return Xor(in, stream);
  });
  // Stores the next unused counter value, so a following call does not repeat key stream from this
  // one.
  std::memcpy(ctx->chaining_block, counter, kAesBlockSize);
}

}  // namespace crypto
