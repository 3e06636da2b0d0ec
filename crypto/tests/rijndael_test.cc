// Rijndael 256/256 against a plain reference (itself checked against AES), its generated
// tables, the zero-padded ECB buffers and the default key.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>

#include "crypto/default_template_key.h"
#include "crypto/rijndael_context.h"
#include "crypto/tests/reference_rijndael.h"
#include "crypto/tests/test_bytes.h"

namespace crypto_test {
namespace {

using crypto::RijndaelContext;

// The context is large (about 3 KiB); keep it off the test stack.
std::unique_ptr<RijndaelContext> NewContext() {
  auto ctx = std::make_unique<RijndaelContext>();
  // Initialising also installs the current default template key, so a context from this overload
  // can encipher at once.
  crypto::InitRijndaelContext(ctx.get());
  return ctx;
}

// SetRijndaelKey gets a pointer without a length, so the tests pass 32-byte keys here. Use
// ExpandRijndaelKey for other widths.
std::unique_ptr<RijndaelContext> NewContext(const Bytes& key) {
  auto ctx = NewContext();
  crypto::SetRijndaelKey(ctx.get(), key.data());
  return ctx;
}

// The block is taken by value because the cipher works in place; the caller's plaintext stays
// intact for later comparisons. Its size must match the block width the context is set up for, 32
// bytes unless ExpandRijndaelKey chose another.
Bytes EncryptBlock(RijndaelContext* ctx, Bytes block) {
  crypto::RijndaelEncryptBlock(ctx, block.data());
  return block;
}

Bytes DecryptBlock(RijndaelContext* ctx, Bytes block) {
  crypto::RijndaelDecryptBlock(ctx, block.data());
  return block;
}

// The reference must agree with FIPS-197 where Rijndael is AES (128-bit block).
TEST(ReferenceRijndaelTest, IsAesForAFourWordBlock) {
  // The three keys are 16, 24 and 32 bytes long and share one plaintext, so they cover 10, 12 and
  // 14 rounds.
  struct Row {
    const char* key;
    const char* cipher;
  } rows[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "8ea2b7ca516745bfeafc49904b496089"},
  };
  const Bytes plain = Hex("00112233445566778899aabbccddeeff");
  for (const Row& row : rows) {
    EXPECT_EQ(ToHex(ReferenceRijndaelEncrypt(Hex(row.key), plain)), row.cipher);
    EXPECT_EQ(ReferenceRijndaelDecrypt(Hex(row.key), Hex(row.cipher)), plain);
  }
}

// Known answers for 256-bit block and key; the reference gives them, and they agree with an
// independent Rijndael implementation (libmcrypt's rijndael-256).
struct KnownAnswer {
  // Becomes part of the test's name, so it must be unique and hold nothing but letters, digits and
  // underscores.
  const char* name;
  const char* key;
  const char* plain;
  const char* cipher;
};

const KnownAnswer kKnownAnswers[] = {
    {"ZeroKeyZeroBlock", "0000000000000000000000000000000000000000000000000000000000000000",
     "0000000000000000000000000000000000000000000000000000000000000000",
     "c6227e7740b7e53b5cb77865278eab0726f62366d9aabad908936123a1fc8af3"},
    {"CountingKeyAndBlock", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "623d2bd4ca3796dc3d02ecf2f37fb637fd3da58509cebb67ab9265b04db51e7d"},
};

class RijndaelKnownAnswerTest : public testing::TestWithParam<KnownAnswer> {};

TEST_P(RijndaelKnownAnswerTest, MatchesInBothDirections) {
  const KnownAnswer& k = GetParam();
  // The reference is checked first, so a failure shows whether it or the kit's cipher departs from
  // the known answer.
  EXPECT_EQ(ToHex(ReferenceRijndaelEncrypt(Hex(k.key), Hex(k.plain))), k.cipher);
  auto ctx = NewContext(Hex(k.key));
  EXPECT_EQ(ToHex(EncryptBlock(ctx.get(), Hex(k.plain))), k.cipher);
  EXPECT_EQ(ToHex(DecryptBlock(ctx.get(), Hex(k.cipher))), k.plain);
}

// Without the name generator, gtest would label the cases by index.
INSTANTIATE_TEST_SUITE_P(Rijndael256, RijndaelKnownAnswerTest, testing::ValuesIn(kKnownAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RijndaelTest, MatchesReferenceOnRandomKeysAndBlocks) {
  // Key seeds run from 1 to 40 and plaintext seeds from 1001 to 1040, so no seed serves for both.
  // The seed is printed on failure so that the case can be repeated.
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    const Bytes key = RandomBytes(32, seed);
    const Bytes plain = RandomBytes(32, 1000 + seed);
    auto ctx = NewContext(key);
    const Bytes cipher = EncryptBlock(ctx.get(), plain);
    ASSERT_EQ(ToHex(cipher), ToHex(ReferenceRijndaelEncrypt(key, plain))) << "seed " << seed;
    // A round trip alone would also pass for a wrong but self-consistent cipher, which is why the
    // ciphertext is compared with the reference first.
    ASSERT_EQ(DecryptBlock(ctx.get(), cipher), plain) << "seed " << seed;
  }
}

// The schedule and rounds are written for any block and key of 4, 6 or 8 words; every pairing
// must match the reference (the 4-word block is AES, the others exercise the row offsets).
TEST(RijndaelTest, EveryBlockAndKeyWidthMatchesReference) {
  for (int nb : {4, 6, 8}) {
    for (int nk : {4, 6, 8}) {
      SCOPED_TRACE("nb " + std::to_string(nb) + " nk " + std::to_string(nk));
      // The seeds differ for each of the nine pairings: nb 4 with nk 6 gives 46 for the key and
      // 406 for the plaintext.
      const Bytes key = RandomBytes(4 * nk, nb * 10 + nk);
      const Bytes plain = RandomBytes(4 * nb, nb * 100 + nk);
      auto ctx = NewContext();
      // Replaces the schedule that NewContext set up for the default key, and with it the block
      // width that the block calls below work on.
      ASSERT_TRUE(crypto::ExpandRijndaelKey(ctx.get(), nb, nk, key.data()));
      // The wider of the two decides the rounds: nb 4 with nk 6 gives 12, nb 8 with nk 4 gives 14.
      EXPECT_EQ(ctx->nr, std::max(nb, nk) + 6);
      const Bytes cipher = EncryptBlock(ctx.get(), plain);
      EXPECT_EQ(ToHex(cipher), ToHex(ReferenceRijndaelEncrypt(key, plain)));
      EXPECT_EQ(DecryptBlock(ctx.get(), cipher), plain);
    }
  }
}

TEST(RijndaelTest, GeneratesTheTablesOfTheField) {
  auto ctx = NewContext();
  // The value is held as int so that table entries of different widths fit one column and print as
  // numbers when a row fails.
  struct Row {
    int value;
    int expected;
    const char* reason;
  } rows[] = {
      {ctx->sbox[0x00], 0x63, "S-box of zero is the affine constant"},
      {ctx->sbox[0x01], 0x7c, "S-box of one"},
      {ctx->sbox[0x53], 0xed, "FIPS-197 example: S(53) = ed"},
      {ctx->inv_sbox[0xed], 0x53, "inverse S-box undoes it"},
      {ctx->alog[1], 3, "the generator"},
      {ctx->alog[255], 1, "3^255 = 1"},
      {ctx->log[1], 255, "log(1) is 255, not 0"},
      {ctx->log[0], 0, "log(0) is defined as 0"},
      {static_cast<int>(ctx->round_constants[7]), 0x80, "rcon doubles up to 0x80"},
      {static_cast<int>(ctx->round_constants[8]), 0x1b, "then reduces by the polynomial"},
      {static_cast<int>(ctx->round_constants[9]), 0x36, "and keeps doubling"},
      {ctx->inv_mix_coefficients[0], 0x0b, "coefficient order 11, 13, 9, 14"},
      {ctx->inv_mix_coefficients[3], 0x0e, "coefficient order 11, 13, 9, 14"},
  };
  // Both 3^0 and 3^255 are 1, so log(1) could be 0 or 255, and the table is expected to hold 255.
  // Round constant i is 2^i in the field: 2^7 is 0x80, the next doubling gives 0x100, which
  // reduces to 0x1B, and the one after that 0x36.
  for (const Row& row : rows) EXPECT_EQ(row.value, row.expected) << row.reason;
  // (2*S, S, S, 3*S) with S(0) = 63, low byte first; inverse (14, 9, 13, 11) * Si(0) = 52.
  EXPECT_EQ(ctx->forward_table[0], 0xA56363C6u);
  // 0x52 times 14, 9, 13 and 11 is 51, F4, A7 and 50, which packed from the low byte up reads
  // 0x50A7F451.
  EXPECT_EQ(ctx->inverse_table[0], 0x50A7F451u);
}

// For column c, the entries name the columns that supply the bytes of rows 1, 2 and 3; row 0 does
// not move and has no entry. Decryption steps back by the same offsets modulo 8, so column 0 reads
// 1, 3, 4 when enciphering and 7, 5, 4 when deciphering. An offset of 4 in 8 columns is its own
// inverse, hence the equal last entries.
TEST(RijndaelTest, ShiftRowsSelectorsUseOffsetsOneThreeFour) {
  auto ctx = NewContext();
  for (int c = 0; c < 8; ++c) {
    EXPECT_EQ(ctx->encryption_selectors[c][0], (c + 1) % 8);
    EXPECT_EQ(ctx->encryption_selectors[c][1], (c + 3) % 8);
    EXPECT_EQ(ctx->encryption_selectors[c][2], (c + 4) % 8);
    EXPECT_EQ(ctx->decryption_selectors[c][0], (c + 7) % 8);
    EXPECT_EQ(ctx->decryption_selectors[c][1], (c + 5) % 8);
    EXPECT_EQ(ctx->decryption_selectors[c][2], (c + 4) % 8);
  }
}

// Lengths are in bytes; padded is the length rounded up to a multiple of 32, which is both the
// expected return value and the amount written.
struct BufferCase {
  int length;
  int padded;
  const char* reason;
};

const BufferCase kBufferCases[] = {
    {0, 0, "nothing to do, nothing written"},
    {1, 32, "one byte becomes a block"},
    {31, 32, "one short of a block"},
    {32, 32, "a whole block is not padded"},
    {33, 64, "one over: 31 zero bytes appended"},
    {100, 128, "several blocks and a tail"},
};

TEST(RijndaelBufferTest, PadsWithZerosAndEnciphersEachBlock) {
  const Bytes key = RandomBytes(32, 77);
  auto ctx = NewContext(key);
  for (const BufferCase& c : kBufferCases) {
    SCOPED_TRACE(c.reason);
    const Bytes plain = RandomBytes(c.length, 78);
    EXPECT_EQ(crypto::RijndaelPaddedLength(ctx.get(), c.length), c.padded);
    // Eight guard bytes follow the padded length. In the zero-length case they are the whole
    // buffer, so the check below then proves that nothing was written.
    Bytes out(c.padded + 8, 0xA5);
    EXPECT_EQ(crypto::RijndaelEncryptBuffer(ctx.get(), plain.data(), out.data(), c.length),
              c.padded);
    EXPECT_EQ(Bytes(out.begin() + c.padded, out.end()), Bytes(8, 0xA5)) << "wrote past padding";

    const Bytes completed = ZeroCompleted(plain, 32);
    // In ECB each block depends on the key and its own bytes alone, so the output can be compared
    // block by block with the single-block reference.
    for (int offset = 0; offset < c.padded; offset += 32) {
      const Bytes block(completed.begin() + offset, completed.begin() + offset + 32);
      EXPECT_EQ(ToHex(Bytes(out.begin() + offset, out.begin() + offset + 32)),
                ToHex(ReferenceRijndaelEncrypt(key, block)));
    }

    Bytes back(c.padded + 8, 0xA5);
    // Deciphering is given the padded length. The ciphertext does not record the original length,
    // so a caller that needs it must keep it separately.
    crypto::RijndaelDecryptBuffer(ctx.get(), out.data(), back.data(), c.padded);
    back.resize(c.padded);
    EXPECT_EQ(back, completed) << "plaintext keeps the appended zero bytes";
  }
}

TEST(RijndaelBufferTest, WorksInPlace) {
  auto ctx = NewContext(RandomBytes(32, 79));
  const Bytes plain = RandomBytes(50, 80);
  // The run with separate buffers supplies the expected ciphertext. 50 bytes pad to 64, so both
  // output buffers must hold 64 even though the input is shorter.
  Bytes separate(64);
  crypto::RijndaelEncryptBuffer(ctx.get(), plain.data(), separate.data(), 50);
  Bytes buffer = plain;
  buffer.resize(64, 0xEE);  // whatever lies past the input is overwritten by padding
  EXPECT_EQ(crypto::RijndaelEncryptBuffer(ctx.get(), buffer.data(), buffer.data(), 50), 64);
  EXPECT_EQ(buffer, separate);
  crypto::RijndaelDecryptBuffer(ctx.get(), buffer.data(), buffer.data(), 64);
  EXPECT_EQ(buffer, ZeroCompleted(plain, 32));
}

// A ciphertext cut short is completed with zero bytes; the input is read only over its length
// (the exact-size input lets ASan catch an over-read).
TEST(RijndaelBufferTest, DecryptsAShortInputWithoutReadingPastIt) {
  auto ctx = NewContext(RandomBytes(32, 81));
  const Bytes cut = RandomBytes(40, 82);
  Bytes out(64, 0xA5);
  crypto::RijndaelDecryptBuffer(ctx.get(), cut.data(), out.data(), 40);
  Bytes completed = ZeroCompleted(cut, 32);
  // Of the 40 input bytes, 32 fill the first block and 8 start the second, which is completed with
  // 24 zeros. This compares the second block, the one that needed completing.
  EXPECT_EQ(Bytes(out.begin() + 32, out.end()),
            DecryptBlock(ctx.get(), Bytes(completed.begin() + 32, completed.end())));
}

TEST(RijndaelBufferTest, RefusedInputWritesNothing) {
  auto ctx = NewContext();
  const Bytes input = RandomBytes(64, 83);
  // The fill pattern makes a stray write visible: the rows share this buffer, and it must still
  // hold 0xA5 throughout after each pair of calls.
  Bytes out(64, 0xA5);
  struct Row {
    RijndaelContext* ctx;
    const uint8_t* input;
    uint8_t* output;
    int length;
    const char* reason;
  } rows[] = {
      {nullptr, input.data(), out.data(), 32, "no context"},
      {ctx.get(), nullptr, out.data(), 32, "no input"},
      {ctx.get(), input.data(), nullptr, 32, "no output"},
      {ctx.get(), input.data(), out.data(), -1, "negative length"},
      {ctx.get(), input.data(), out.data(), INT_MIN, "most negative length"},
      {ctx.get(), input.data(), out.data(), INT_MAX, "padded length would overflow"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    // Zero is the result for refused input as well as for a length of zero, so callers can't tell
    // the two apart by the return value.
    EXPECT_EQ(crypto::RijndaelEncryptBuffer(row.ctx, row.input, row.output, row.length), 0);
    crypto::RijndaelDecryptBuffer(row.ctx, row.input, row.output, row.length);
    EXPECT_EQ(out, Bytes(64, 0xA5));
  }
  EXPECT_EQ(crypto::RijndaelPaddedLength(nullptr, 10), 0);
  // INT_MAX - 31 is 2147483616, the largest multiple of 32 that an int can hold, so it comes back
  // unchanged. One byte more would round up past INT_MAX.
  EXPECT_EQ(crypto::RijndaelPaddedLength(ctx.get(), INT_MAX - 31), INT_MAX - 31);
  // These calls return nothing to check; the test passes if they come back without crashing.
  crypto::InitRijndaelContext(nullptr);
  crypto::RijndaelEncryptBlock(nullptr, out.data());
  crypto::RijndaelEncryptBlock(ctx.get(), nullptr);
}

TEST(RijndaelKeyTest, RefusedKeyChangesNothing) {
  const Bytes key = RandomBytes(32, 84);
  const Bytes plain = RandomBytes(32, 85);
  // A random key rather than the default is installed, so a refused call that fell back to the
  // default key would show up as a changed ciphertext.
  auto ctx = NewContext(key);
  const Bytes before = EncryptBlock(ctx.get(), plain);
  crypto::SetRijndaelKey(ctx.get(), nullptr);
  EXPECT_FALSE(crypto::ExpandRijndaelKey(ctx.get(), 5, 8, key.data())) << "5-word block";
  EXPECT_FALSE(crypto::ExpandRijndaelKey(ctx.get(), 8, 9, key.data())) << "9-word key";
  EXPECT_FALSE(crypto::ExpandRijndaelKey(ctx.get(), 8, 8, nullptr));
  EXPECT_FALSE(crypto::ExpandRijndaelKey(nullptr, 8, 8, key.data()));
  // The comparison comes after the refused calls, so it covers the null key, both bad widths and
  // the null pointer to ExpandRijndaelKey at once.
  EXPECT_EQ(EncryptBlock(ctx.get(), plain), before);
  crypto::SetRijndaelKey(nullptr, key.data());
}

// The built-in default template key. Changing it would make every template stored under the
// default unreadable.
constexpr char kBuiltInKeyHex[] =
    "58f4a764ae3568f24e307b2a2fa9cc64c5b0373b0a7a04de022cb725db9c8053";

// The default key is state of the whole process. gtest runs TearDown even after a fatal assertion,
// so a test that replaces the key can't leave its replacement to the tests that follow.
class DefaultKeyTest : public testing::Test {
 protected:
  void TearDown() override { crypto::ResetDefaultTemplateKey(); }
};

// Templates enciphered under the built-in default by earlier releases must still decipher:
// the default key and its ciphertext are fixed.
TEST_F(DefaultKeyTest, BuiltInDefaultIsStable) {
  const crypto::TemplateKey key = crypto::BuiltInTemplateKey();
  EXPECT_EQ(ToHex(Bytes(key.begin(), key.end())), kBuiltInKeyHex);
  auto a = NewContext();
  auto b = NewContext();
  const Bytes plain = Hex("4500112233445566778899aabbccddeeff00112233445566778899aabbccddee");
  // Equal output from two contexts shows that no per-context value enters the key. The reference
  // comparison below then ties that shared key to the built-in bytes.
  EXPECT_EQ(EncryptBlock(a.get(), plain), EncryptBlock(b.get(), plain))
      << "two contexts without a caller key encrypt alike";
  EXPECT_EQ(ToHex(EncryptBlock(a.get(), plain)),
            ToHex(ReferenceRijndaelEncrypt(Bytes(key.begin(), key.end()), plain)));
  // Holds as long as no replacement is in force, which is why tests that replace the key must
  // reset it.
  EXPECT_EQ(crypto::DefaultTemplateKey(), key);
}

// Follows one context made before the replacement and others made after it, to show when a new
// default takes effect: at initialisation or on an explicit SetDefaultRijndaelKey, not in contexts
// that are already keyed.
TEST_F(DefaultKeyTest, ReplacementAppliesToNewContextsAndCanBeUndone) {
  const Bytes plain = RandomBytes(32, 86);
  auto before = NewContext();
  const Bytes under_builtin = EncryptBlock(before.get(), plain);

  crypto::TemplateKey replacement{};
  // The largest value is 31 * 7 = 217, so the cast loses nothing and all 32 bytes differ.
  for (size_t i = 0; i < replacement.size(); ++i) replacement[i] = static_cast<uint8_t>(i * 7);
  crypto::ReplaceDefaultTemplateKey(replacement);
  auto after = NewContext();
  EXPECT_EQ(ToHex(EncryptBlock(after.get(), plain)),
            ToHex(ReferenceRijndaelEncrypt(Bytes(replacement.begin(), replacement.end()), plain)));
  EXPECT_EQ(EncryptBlock(before.get(), plain), under_builtin) << "installed keys are kept";

  // Keys the old context again from the current default, which is still the replacement at this
  // point; the reset comes afterwards.
  crypto::SetDefaultRijndaelKey(before.get());
  EXPECT_NE(EncryptBlock(before.get(), plain), under_builtin) << "reset to the current default";

  crypto::ResetDefaultTemplateKey();
  auto reset = NewContext();
  EXPECT_EQ(EncryptBlock(reset.get(), plain), under_builtin);
}

TEST_F(DefaultKeyTest, KeyAreaHoldsNoKeyAfterSetup) {
  auto ctx = NewContext();
  // The built-in default is not all zeros, so a zeroed area means the raw key was cleared and not
  // just copied there. Code that changes the setup must keep clearing it once the schedule is
  // expanded.
  EXPECT_EQ(Bytes(ctx->key_area, ctx->key_area + 32), Bytes(32, 0));
}

}  // namespace
}  // namespace crypto_test
