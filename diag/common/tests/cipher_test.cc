/*
 * Checks the 32-byte block cipher against a fixed answer, then the diagnosis layer on top of it:
 * zero padding to whole blocks, deciphering of short input, independent blocks and the choice of
 * key. Tests on the fixture start from a context made by MakeDiagnosisContext, while the others
 * set up their own. The last test swaps the shared file key setting and has to put it back, since
 * other tests here read it too.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "crypto/default_template_key.h"
#include "crypto/enciphered_file_key.h"
#include "diag/common/rijndael.h"

namespace diag {
namespace {

std::string Hex(const uint8_t* bytes, size_t n) {
  std::string text;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    text += two;
  }
  return text;
}

std::vector<uint8_t> Plain(size_t n) {
  std::vector<uint8_t> bytes(n);
  // Since 7 is odd, the sequence 1, 8, 15, ... repeats only after 256 bytes, so swapped or
  // repeated blocks show up in a comparison.
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return bytes;
}

class DiagnosisCipherTest : public ::testing::Test {
 protected:
  void SetUp() override { Rijndael::MakeDiagnosisContext(&ctx_); }
  Rijndael::Context ctx_;
};

TEST(RijndaelTest, KnownAnswerForZeroKeyAndBlock) {
  Rijndael::Context ctx;
  Rijndael::MakeTables(&ctx);
  Rijndael::MakeKey(&ctx, Rijndael::KeyWords{});
  uint8_t block[32] = {};
  Rijndael::EncryptBlock(&ctx, block);
  EXPECT_EQ(Hex(block, 32), "c6227e7740b7e53b5cb77865278eab0726f62366d9aabad908936123a1fc8af3");
  Rijndael::DecryptBlock(&ctx, block);
  EXPECT_EQ(Hex(block, 32), std::string(64, '0'));
}

TEST(RijndaelTest, KeyWordsAreReadLittleEndian) {
  Rijndael::KeyWords words{};
  uint8_t bytes[32] = {};
  for (int w = 0; w < 8; ++w) {
    // No byte product exceeds 4 x 8 = 32, so nothing carries into the next byte: word 1 is
    // 0x08060402 and its bytes are 2, 4, 6, 8, lowest first.
    words[w] = 0x04030201u * (w + 1);
    for (int b = 0; b < 4; ++b) bytes[w * 4 + b] = static_cast<uint8_t>((b + 1) * (w + 1));
  }
  Rijndael::Context by_words;
  Rijndael::MakeTables(&by_words);
  Rijndael::MakeKey(&by_words, words);
  Rijndael::Context by_bytes;
  crypto::InitRijndaelContext(&by_bytes);
  crypto::SetRijndaelKey(&by_bytes, bytes);
  uint8_t a[32] = {1, 2, 3};
  uint8_t b[32] = {1, 2, 3};
  Rijndael::EncryptBlock(&by_words, a);
  Rijndael::EncryptBlock(&by_bytes, b);
  EXPECT_EQ(Hex(a, 32), Hex(b, 32));
}

TEST_F(DiagnosisCipherTest, PaddedLengths) {
  const struct {
    int length;
    int padded;
  } cases[] = {{1, 32}, {31, 32}, {32, 32}, {33, 64}, {64, 64}, {100, 128}, {0, 0}, {-5, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    // Lengths 0 and -5 still get one byte, because an empty vector may hand out a null pointer and
    // the case is about the length.
    const std::vector<uint8_t> plain = Plain(c.length > 0 ? c.length : 1);
    // The largest case fills 128 bytes, which leaves at least 32 marked bytes behind the result.
    std::vector<uint8_t> out(160, 0xEE);
    EXPECT_EQ(Rijndael::Encrypt(&ctx_, plain.data(), out.data(), c.length), c.padded);
    // Nothing is written past the padded length.
    for (size_t i = static_cast<size_t>(c.padded); i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE);
  }
}

TEST_F(DiagnosisCipherTest, RoundTripKeepsThePaddingZeros) {
  for (int length : {1, 32, 33, 95}) {
    SCOPED_TRACE(length);
    const std::vector<uint8_t> plain = Plain(length);
    const int padded = (length + 31) / 32 * 32;
    std::vector<uint8_t> cipher(padded);
    ASSERT_EQ(Rijndael::Encrypt(&ctx_, plain.data(), cipher.data(), length), padded);
    std::vector<uint8_t> back(padded, 0xEE);
    Rijndael::Decrypt(&ctx_, cipher.data(), back.data(), padded);
    std::vector<uint8_t> expected = plain;
    expected.resize(padded, 0);
    EXPECT_EQ(back, expected);
  }
}

TEST_F(DiagnosisCipherTest, DecryptZeroCompletesAShortInput) {
  // A file of any length deciphers: the missing bytes count as zeros.
  std::vector<uint8_t> cipher(32, 0);
  // The full input is zeros, so its first 20 bytes completed with 12 zeros are the same block; the
  // 0xEE marks in cut show whether the output is still 32 bytes long.
  const std::vector<uint8_t> partial = {cipher.begin(), cipher.begin() + 20};
  std::vector<uint8_t> whole(32);
  std::vector<uint8_t> cut(32, 0xEE);
  Rijndael::Decrypt(&ctx_, cipher.data(), whole.data(), 32);
  Rijndael::Decrypt(&ctx_, partial.data(), cut.data(), 20);
  EXPECT_EQ(whole, cut);
}

TEST_F(DiagnosisCipherTest, EqualBlocksGiveEqualCipherBlocks) {
  std::vector<uint8_t> plain(64, 0x41);
  std::vector<uint8_t> cipher(64);
  ASSERT_EQ(Rijndael::Encrypt(&ctx_, plain.data(), cipher.data(), 64), 64);
  // Blocks are not chained, so equal plain blocks must match; the second check rules out a cipher
  // that copies its input.
  EXPECT_EQ(Hex(cipher.data(), 32), Hex(cipher.data() + 32, 32));
  EXPECT_NE(Hex(cipher.data(), 32), Hex(plain.data(), 32));
}

TEST_F(DiagnosisCipherTest, TheDiagnosisKeyIsTheFileKeyAndNotTheTemplateKey) {
  const crypto::EncipheredFileKey file_key = crypto::CurrentEncipheredFileKey();
  EXPECT_NE(Hex(file_key.data(), 32), Hex(crypto::DefaultTemplateKey().data(), 32));

  const std::vector<uint8_t> plain = Plain(64);
  std::vector<uint8_t> cipher(64);
  Rijndael::Encrypt(&ctx_, plain.data(), cipher.data(), 64);

  Rijndael::Context template_ctx;
  crypto::InitRijndaelContext(&template_ctx);  // holds the template key
  std::vector<uint8_t> wrong(64);
  Rijndael::Decrypt(&template_ctx, cipher.data(), wrong.data(), 64);
  EXPECT_NE(wrong, plain);

  Rijndael::Context file_ctx;
  crypto::InitRijndaelContext(&file_ctx);
  crypto::SetRijndaelKey(&file_ctx, file_key.data());
  std::vector<uint8_t> right(64);
  Rijndael::Decrypt(&file_ctx, cipher.data(), right.data(), 64);
  EXPECT_EQ(right, plain);
}

TEST(DiagnosisKeyTest, FollowsTheReplaceableFileKeySetting) {
  crypto::EncipheredFileKey replacement{};
  replacement[0] = 0x11;
  replacement[31] = 0x22;
  crypto::ReplaceEncipheredFileKey(replacement);
  const Rijndael::KeyWords words = Rijndael::DiagnosisKeyWords();
  // The reset comes after words is taken and ahead of the checks, so the last one compares the
  // replacement with the restored key.
  crypto::ResetEncipheredFileKey();
  EXPECT_EQ(words[0], 0x11u);
  // Byte 31 is the highest byte of word 7, hence 0x22 shifted left by 24 bits.
  EXPECT_EQ(words[7], 0x22000000u);
  EXPECT_NE(Rijndael::DiagnosisKeyWords(), words);
}

}  // namespace
}  // namespace diag
