/*
 * Implements Rijndael with blocks and keys of 4, 6 or 8 words, chosen independently, on tables
 * that each context computes for itself. Initialising a context builds the log tables, then the
 * S-boxes and round tables, and finally installs the default key, so it must come before the other
 * calls. Expanding a key fills the encryption schedule and derives the decryption schedule from
 * it. The buffer and block calls check the context's sizes, then run one shared transform whose
 * direction is set by the schedule, tables and column step it is given. Buffers are processed
 * block by block, without chaining.
 */
#include "crypto/rijndael_context.h"

#include <algorithm>
#include <cstring>

#include "crypto/default_template_key.h"
#include "crypto/internal/gf256.h"
#include "crypto/internal/padded_length.h"
#include "crypto/internal/secure_zero.h"

namespace crypto {
namespace {

using internal::GfDouble;
using internal::LoadLe32;
using internal::PackWord;
using internal::RotateByteLeft;
using internal::RotateLeft;
using internal::StoreLe32;

// Stored from row 3 down to row 0, so index 3 holds 14, the factor for a byte's own row.
constexpr uint8_t kInvMixCoefficients[4] = {0x0B, 0x0D, 0x09, 0x0E};

// Multiplication through the log tables, with 0 mapped to 0.
uint8_t Multiply(const RijndaelContext& ctx, uint8_t a, uint8_t b) {
  if (a == 0 || b == 0) return 0;
  // Adding logarithms multiplies: those of 2 and 3 are 25 and 1, and alog[26] is 6. The sum can
  // reach 510, hence the reduction by 255, the order of the multiplicative group.
  return ctx.alog[(ctx.log[a] + ctx.log[b]) % 255];
}

void GenerateLogTables(RijndaelContext* ctx) {
  ctx->alog[0] = 1;
  for (int i = 1; i < 256; ++i) {
    // x ^ double(x) is 3 times x, so alog[i] is 3 to the power i: 1, 3, 5, 15 and so on.
    ctx->alog[i] = static_cast<uint8_t>(ctx->alog[i - 1] ^ GfDouble(ctx->alog[i - 1]));
  }
  ctx->log[0] = 0;
  // Because alog[255] is 1 again, log[1] becomes 255, not 0. GenerateSboxes then finds the inverse
  // of 1 at alog[0].
  for (int i = 1; i < 256; ++i) ctx->log[ctx->alog[i]] = static_cast<uint8_t>(i);
}

void GenerateSboxes(RijndaelContext* ctx) {
  // Zero has no inverse; the affine step on 0 leaves just its constant.
  ctx->sbox[0] = 0x63;
  for (int x = 1; x < 256; ++x) {
    const uint8_t b = ctx->alog[255 - ctx->log[x]];  // the multiplicative inverse of x
    // For x = 1 the inverse is 1, the rotations XOR to 0x1F, and 0x1F ^ 0x63 gives 0x7C.
    ctx->sbox[x] = static_cast<uint8_t>(b ^ RotateByteLeft(b, 1) ^ RotateByteLeft(b, 2) ^
                                        RotateByteLeft(b, 3) ^ RotateByteLeft(b, 4) ^ 0x63);
  }
  for (int x = 0; x < 256; ++x) ctx->inv_sbox[ctx->sbox[x]] = static_cast<uint8_t>(x);
}

// The order is fixed: the S-boxes read the log tables, and the round tables read both as well as
// inv_mix_coefficients, which the caller must have set.
void GenerateRijndaelTables(RijndaelContext* ctx) {
  GenerateLogTables(ctx);
  GenerateSboxes(ctx);
  uint8_t rcon = 1;
  for (uint32_t& word : ctx->round_constants) {
    word = rcon;
    rcon = GfDouble(rcon);
  }
  const RijndaelContext& c = *ctx;
  for (int x = 0; x < 256; ++x) {
    const uint8_t s = c.sbox[x];
    const uint8_t si = c.inv_sbox[x];
    // One lookup does SubBytes and MixColumns for a byte in row 0; the other rows rotate the same
    // word. For x = 0, s is 0x63 and the word is 0xA56363C6.
    ctx->forward_table[x] = PackWord(Multiply(c, s, 2), s, s, Multiply(c, s, 3));
    ctx->inverse_table[x] = PackWord(
        Multiply(c, si, c.inv_mix_coefficients[3]), Multiply(c, si, c.inv_mix_coefficients[2]),
        Multiply(c, si, c.inv_mix_coefficients[1]), Multiply(c, si, c.inv_mix_coefficients[0]));
  }
}

uint32_t RijndaelSubWord(const RijndaelContext& ctx, uint32_t w) {
  return PackWord(ctx.sbox[w & 0xFF], ctx.sbox[(w >> 8) & 0xFF], ctx.sbox[(w >> 16) & 0xFF],
                  ctx.sbox[w >> 24]);
}

// InvMixColumns of one column: row r is the column times the coefficient row (14, 11, 13, 9)
// rotated right by r.
uint32_t RijndaelInvMixColumn(const RijndaelContext& ctx, uint32_t column) {
  const uint8_t* k = ctx.inv_mix_coefficients;
  const uint8_t row[4] = {k[3], k[0], k[1], k[2]};
  uint8_t out[4];
  for (int r = 0; r < 4; ++r) {
    uint8_t sum = 0;
    for (int j = 0; j < 4; ++j) {
      // For column 0x00000001 only j = 0 contributes, and r = 0 to 3 picks 14, 9, 13, 11, the
      // order used in inverse_table.
      sum ^= Multiply(ctx, row[(j - r + 4) % 4], static_cast<uint8_t>(column >> (8 * j)));
    }
    out[r] = sum;
  }
  return PackWord(out[0], out[1], out[2], out[3]);
}

// Row offsets of ShiftRows: 1, 2, 3 for blocks below 8 words, 1, 3, 4 for 8 words.
constexpr int RowOffset(int nb, int row) { return nb == 8 && row > 1 ? row + 1 : row; }

// Row 0 does not shift, so only rows 1 to 3 are recorded. With nb = 8, column 0 encrypts from
// columns 1, 3, 4 and decrypts from 7, 5, 4. TransformBlock works out its columns itself, so
// offsets must change in RowOffset to keep both in step.
void SetColumnSelectors(RijndaelContext* ctx) {
  const int nb = ctx->nb;
  std::memset(ctx->encryption_selectors, 0, sizeof(ctx->encryption_selectors));
  std::memset(ctx->decryption_selectors, 0, sizeof(ctx->decryption_selectors));
  for (int c = 0; c < nb; ++c) {
    for (int row = 1; row < 4; ++row) {
      const int offset = RowOffset(nb, row);
      ctx->encryption_selectors[c][row - 1] = static_cast<uint8_t>((c + offset) % nb);
      ctx->decryption_selectors[c][row - 1] = static_cast<uint8_t>((c - offset + nb) % nb);
    }
  }
}

void ExpandEncryptionSchedule(RijndaelContext* ctx, const uint8_t* key) {
  const int nk = ctx->nk;
  uint32_t* w = ctx->encryption_round_keys;
  for (int i = 0; i < nk; ++i) w[i] = LoadLe32(key + 4 * i);
  // One round key goes in before the first round and one after each round: 120 words for 8-word
  // blocks and keys.
  for (int i = nk; i < ctx->nb * (ctx->nr + 1); ++i) {
    uint32_t t = w[i - 1];
    if (i % nk == 0) {
      // Row 0 is the low byte, so rotating right by 8 moves row 1 into row 0. With nb = 8 and nk =
      // 4, i reaches 119 and the constant index 28.
      t = RijndaelSubWord(*ctx, (t >> 8) | (t << 24)) ^ ctx->round_constants[i / nk - 1];
    } else if (nk > 6 && i % nk == 4) {
      // 8-word keys get an extra substitution midway through each group, first at i = 12.
      t = RijndaelSubWord(*ctx, t);
    }
    w[i] = w[i - nk] ^ t;
  }
}

// Reverses the round order and passes the inner keys through InvMixColumns, so decryption can XOR
// a key after the combined table lookup, as encryption does. The outer two keys stay plain because
// no InvMixColumns step acts on them.
void ExpandDecryptionSchedule(RijndaelContext* ctx) {
  const int nb = ctx->nb;
  const int nr = ctx->nr;
  const uint32_t* ek = ctx->encryption_round_keys;
  uint32_t* dk = ctx->decryption_round_keys;
  for (int c = 0; c < nb; ++c) {
    dk[c] = ek[nb * nr + c];
    dk[nb * nr + c] = ek[c];
  }
  for (int round = 1; round < nr; ++round) {
    for (int c = 0; c < nb; ++c) {
      dk[nb * round + c] = RijndaelInvMixColumn(*ctx, ek[nb * (nr - round) + c]);
    }
  }
}

bool IsValidWordCount(int n) { return n == 4 || n == 6 || n == 8; }

// A zeroed context without a key has nb = 0 and fails here.
bool HasSchedule(const RijndaelContext* ctx) {
  return ctx != nullptr && IsValidWordCount(ctx->nb) && IsValidWordCount(ctx->nk) &&
         ctx->nr == std::max(ctx->nb, ctx->nk) + 6;
}

// The block transform for Nb words, with the ShiftRows selection fixed at compile time (the
// same columns as the context's selectors) so the state stays in registers. `table` is the
// forward or inverse round table, `last` the S-box or its inverse; `Step` is +1 for the
// encryption's column selection and -1 for the decryption's.
template <int Nb, int Step>
void TransformBlock(const uint32_t* rk, int nr, const uint32_t* table, const uint8_t* last,
                    uint8_t* block) {
  constexpr int k1 = RowOffset(Nb, 1), k2 = RowOffset(Nb, 2), k3 = RowOffset(Nb, 3);
  // Adding Nb keeps the dividend non-negative when Step is -1: for Nb = 8, column 0 with offset 3
  // gives 5.
  constexpr auto col = [](int c, int k) { return (c + Step * k + Nb) % Nb; };
  uint32_t a[Nb], b[Nb];
#pragma GCC unroll 8
  for (int c = 0; c < Nb; ++c) a[c] = LoadLe32(block + 4 * c) ^ rk[c];
  for (int round = 1; round < nr; ++round) {
    rk += Nb;
#pragma GCC unroll 8
    for (int c = 0; c < Nb; ++c) {
      // Each output column reads four columns of a, so results collect in b until the round is
      // complete.
      b[c] = table[a[c] & 0xFF] ^ RotateLeft(table[(a[col(c, k1)] >> 8) & 0xFF], 8) ^
             RotateLeft(table[(a[col(c, k2)] >> 16) & 0xFF], 16) ^
             RotateLeft(table[a[col(c, k3)] >> 24], 24) ^ rk[c];
    }
    std::copy(b, b + Nb, a);
  }
  rk += Nb;
#pragma GCC unroll 8
  for (int c = 0; c < Nb; ++c) {
    // The last round has no MixColumns, so it uses bare S-box bytes.
    b[c] = PackWord(last[a[c] & 0xFF], last[(a[col(c, k1)] >> 8) & 0xFF],
                    last[(a[col(c, k2)] >> 16) & 0xFF], last[a[col(c, k3)] >> 24]) ^
           rk[c];
    StoreLe32(block + 4 * c, b[c]);
  }
  internal::SecureZero(a, sizeof(a));
  internal::SecureZero(b, sizeof(b));
}

template <int Step>
void TransformAnyWidth(const RijndaelContext& ctx, const uint32_t* rk, const uint32_t* table,
                       const uint8_t* last, uint8_t* block) {
  switch (ctx.nb) {
    case 4:
      return TransformBlock<4, Step>(rk, ctx.nr, table, last, block);
    case 6:
      return TransformBlock<6, Step>(rk, ctx.nr, table, last, block);
    // Callers have passed HasSchedule, so this is 8.
    default:
      return TransformBlock<8, Step>(rk, ctx.nr, table, last, block);
  }
}

void Transform(const RijndaelContext& ctx, bool encrypt, uint8_t* block) {
  if (encrypt) {
    TransformAnyWidth<1>(ctx, ctx.encryption_round_keys, ctx.forward_table, ctx.sbox, block);
  } else {
    TransformAnyWidth<-1>(ctx, ctx.decryption_round_keys, ctx.inverse_table, ctx.inv_sbox, block);
  }
}

// Zero-completes `length` bytes of input in `output` to `padded` bytes and transforms each block
// in place.
void TransformBuffer(RijndaelContext* ctx, bool encrypt, const uint8_t* input, uint8_t* output,
                     int length, int padded) {
  // Moving before zeroing, and with memmove, lets input and output overlap or be the same buffer.
  std::memmove(output, input, static_cast<size_t>(length));
  std::memset(output + length, 0, static_cast<size_t>(padded - length));
  const int block = 4 * ctx->nb;
  for (int offset = 0; offset < padded; offset += block) Transform(*ctx, encrypt, output + offset);
}

}  // namespace

void InitRijndaelContext(RijndaelContext* ctx) {
  if (ctx == nullptr) return;
  std::memset(ctx, 0, sizeof(*ctx));
  std::memcpy(ctx->inv_mix_coefficients, kInvMixCoefficients, sizeof(kInvMixCoefficients));
  GenerateRijndaelTables(ctx);
  SetDefaultRijndaelKey(ctx);
}

// All checks precede the first write, so a refused call leaves the context unchanged. Reads 4 * nk
// bytes of key and needs the tables already built.
bool ExpandRijndaelKey(RijndaelContext* ctx, int nb, int nk, const uint8_t* key) {
  if (ctx == nullptr || key == nullptr || !IsValidWordCount(nb) || !IsValidWordCount(nk)) {
    return false;
  }
  ctx->nk = nk;
  ctx->nb = nb;
  ctx->nr = std::max(nb, nk) + 6;
  SetColumnSelectors(ctx);
  ExpandEncryptionSchedule(ctx, key);
  ExpandDecryptionSchedule(ctx);
  return true;
}

// Uses 32-byte blocks and a 32-byte key, which means 14 rounds.
void SetRijndaelKey(RijndaelContext* ctx, const uint8_t* key) {
  // Refusal (null context or key) keeps the key already installed.
  (void)ExpandRijndaelKey(ctx, 8, 8, key);
}

void SetDefaultRijndaelKey(RijndaelContext* ctx) {
  if (ctx == nullptr) return;
  TemplateKey key = DefaultTemplateKey();
  std::memcpy(ctx->key_area, key.data(), sizeof(ctx->key_area));
  SetRijndaelKey(ctx, ctx->key_area);
  // The round keys are complete by now, so both plain copies of the key can go.
  internal::SecureZero(ctx->key_area, sizeof(ctx->key_area));
  internal::SecureZero(key.data(), key.size());
}

// With 32-byte blocks, length 33 gives 64. The result 0 also stands for a context without a
// schedule.
int RijndaelPaddedLength(const RijndaelContext* ctx, int length) {
  return HasSchedule(ctx) ? internal::PaddedLength(length, 4 * ctx->nb) : 0;
}

// `output` needs room for the padded length, not just `length`; 0 means nothing was written.
int RijndaelEncryptBuffer(RijndaelContext* ctx, const uint8_t* input, uint8_t* output, int length) {
  const int padded = RijndaelPaddedLength(ctx, length);
  if (padded == 0 || input == nullptr || output == nullptr) return 0;
  TransformBuffer(ctx, true, input, output, length, padded);
  return padded;
}

// Rounds up like encryption, so `output` needs the padded size here too. A refusal is not reported
// and leaves `output` untouched.
void RijndaelDecryptBuffer(RijndaelContext* ctx, const uint8_t* input, uint8_t* output,
                           int length) {
  const int padded = RijndaelPaddedLength(ctx, length);
  if (padded == 0 || input == nullptr || output == nullptr) return;
  TransformBuffer(ctx, false, input, output, length, padded);
}

// Works in place on 4 * nb bytes, which is 32 after SetRijndaelKey, and does nothing if refused.
void RijndaelEncryptBlock(RijndaelContext* ctx, uint8_t* block) {
  if (HasSchedule(ctx) && block != nullptr) Transform(*ctx, true, block);
}

void RijndaelDecryptBlock(RijndaelContext* ctx, uint8_t* block) {
  if (HasSchedule(ctx) && block != nullptr) Transform(*ctx, false, block);
}

}  // namespace crypto
