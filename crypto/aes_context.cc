/*
 * Builds the AES key schedules in a caller-owned context and offers the raw block cipher on top of
 * them. AesSetKey wipes the context, picks the key shape, expands the forward schedule and, for
 * modes numbered below kAesOfb, derives the decryption schedule from it. The order matters: the
 * derivation reads the finished forward schedule and the round count. That round count also serves
 * as the sign that a key is present, which AesHasKey tests before either block function touches
 * the data.
 */
#include "crypto/aes_context.h"

#include <cstring>

#include "crypto/internal/aes_block.h"
#include "crypto/internal/aes_tables.h"
#include "crypto/internal/gf256.h"
#include "crypto/internal/secure_zero.h"

namespace crypto {
namespace {

using internal::kAesTables;

struct KeyShape {
  int code;
  int nk;
  int nr;
};

// Returns the code along with the sizes so that the context records kAesKey128 for an unknown
// code, not the value passed in.
KeyShape ShapeOf(int key_size_code) {
  switch (key_size_code) {
    case kAesKey192:
      return {kAesKey192, 6, 12};
    case kAesKey256:
      return {kAesKey256, 8, 14};
    default:
      return {kAesKey128, 4, 10};
  }
}

uint32_t SubWord(uint32_t w) {
  return internal::PackWord(kAesTables.sbox[w & 0xFF], kAesTables.sbox[(w >> 8) & 0xFF],
                            kAesTables.sbox[(w >> 16) & 0xFF], kAesTables.sbox[w >> 24]);
}

// RotWord on a little-endian word: the first byte moves to the last position.
uint32_t RotWord(uint32_t w) { return (w >> 8) | (w << 24); }

void ExpandEncryptionKey(AesContext* ctx, const uint8_t* key) {
  uint32_t* w = ctx->encryption_round_keys;
  const int nk = ctx->nk;
  for (int i = 0; i < nk; ++i) w[i] = internal::LoadLe32(key + 4 * i);
  // The schedule takes 4 * (nr + 1) words: 44, 52 or 60 for 10, 12 or 14 rounds, so the largest
  // just fills the context's array.
  for (int i = nk; i < 4 * (ctx->nr + 1); ++i) {
    uint32_t t = w[i - 1];
    if (i % nk == 0) {
      // The division yields 1 at the first derived word, hence the - 1: with nk = 4, i = 4 uses
      // constant 0 and i = 40 uses constant 9.
      t = SubWord(RotWord(t)) ^ kAesTables.round_constants[i / nk - 1];
    } else if (nk > 6 && i % nk == 4) {
      t = SubWord(t);
    }
    w[i] = w[i - nk] ^ t;
  }
}

uint32_t InvMixColumn(uint32_t w) {
  const auto& m = kAesTables.inv_mix;
  return m[0][w & 0xFF] ^ m[1][(w >> 8) & 0xFF] ^ m[2][(w >> 16) & 0xFF] ^ m[3][w >> 24];
}

// Reverses the round order and passes the inner round keys through InvMixColumn, as the equivalent
// inverse cipher applies that step before adding the key. The first and last round keys are only
// swapped. With nr = 10, decryption round 1 comes from encryption words 36 to 39.
void ExpandDecryptionKey(AesContext* ctx) {
  const int nr = ctx->nr;
  const uint32_t* ek = ctx->encryption_round_keys;
  uint32_t* dk = ctx->decryption_round_keys;
  for (int c = 0; c < 4; ++c) {
    dk[c] = ek[4 * nr + c];
    dk[4 * nr + c] = ek[c];
  }
  for (int round = 1; round < nr; ++round) {
    for (int c = 0; c < 4; ++c) dk[4 * round + c] = InvMixColumn(ek[4 * (nr - round) + c]);
  }
}

}  // namespace

bool AesSetKey(AesContext* ctx, int key_size_code, int mode, const uint8_t* key,
               const uint8_t* iv) {
  if (ctx == nullptr) return false;
  // Wiping comes before the key check so that a refused setup leaves nr at 0. Later steps also
  // rely on it: a null IV leaves the chaining block zero, and modes without a decryption schedule
  // leave that zero.
  internal::SecureZero(ctx, sizeof(*ctx));
  if (key == nullptr) return false;
  const KeyShape shape = ShapeOf(key_size_code);
  ctx->key_size_code = shape.code;
  ctx->nk = shape.nk;
  ctx->nr = shape.nr;
  ExpandEncryptionKey(ctx, key);
  ctx->block_size = kAesBlockSize;
  if (iv != nullptr) std::memcpy(ctx->chaining_block, iv, kAesBlockSize);
  if (mode < kAesOfb) ExpandDecryptionKey(ctx);
  return true;
}

bool AesHasKey(const AesContext* ctx) {
  return ctx != nullptr && (ctx->nr == 10 || ctx->nr == 12 || ctx->nr == 14);
}

void AesEncryptBlock(const AesContext* ctx, uint8_t* block) {
  if (!AesHasKey(ctx) || block == nullptr) return;
  const auto out =
      internal::AesEncryptWords(ctx->encryption_round_keys, ctx->nr, internal::LoadBlock(block));
  internal::StoreBlock(block, out);
}

void AesDecryptBlock(const AesContext* ctx, uint8_t* block) {
  if (!AesHasKey(ctx) || block == nullptr) return;
  const auto out =
      internal::AesDecryptWords(ctx->decryption_round_keys, ctx->nr, internal::LoadBlock(block));
  internal::StoreBlock(block, out);
}

}  // namespace crypto
