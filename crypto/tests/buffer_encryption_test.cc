// The one-call front ends: template modes 1 to 6 against OpenSSL, their IV rules, mode and
// key-size fallbacks, output lengths, the model-data decryption and refused input.
#include "crypto/buffer_encryption.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "crypto/internal/padded_length.h"
#include "crypto/tests/openssl_reference.h"
#include "crypto/tests/test_bytes.h"

// The allocation-failure test asks the heap for an impossible size; under ASan that must return
// null rather than abort, as the plain C heap does.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
  // The ASan runtime looks this function up by name at start-up, hence the C linkage and default
  // visibility. In a build without ASan nothing calls it.
  return "allocator_may_return_null=1";
}

namespace crypto_test {
namespace {

using crypto::CipherBuffer;
using Encrypt = CipherBuffer (*)(const uint8_t*, int, const uint8_t*, const uint8_t*, int*);

// The ECB pair has no IV argument; give it the common shape.
CipherBuffer EncryptEcb(const uint8_t* in, int n, const uint8_t* key, const uint8_t*, int* out) {
  // The unnamed fourth parameter is the IV, which is dropped here; the signature then fits the
  // Encrypt pointer type used in the table.
  return crypto::EncryptAes256Ecb(in, n, key, out);
}
CipherBuffer DecryptEcb(const uint8_t* in, int n, const uint8_t* key, const uint8_t*, int* out) {
  return crypto::DecryptAes256Ecb(in, n, key, out);
}

// Ties a template mode to its reference: aes_mode selects the OpenSSL computation, uses_caller_iv
// decides which IV that computation gets, and encryption_mode supplies the test name.
struct TemplateMode {
  int encryption_mode;
  int aes_mode;
  bool uses_caller_iv;
  Encrypt encrypt;
  Encrypt decrypt;
};

// Counter mode is the one row that honours the caller's IV. The others accept an IV argument, but
// their expected output is computed with the default IV.
const TemplateMode kTemplateModes[] = {
    {crypto::kEncryptionAes256Ecb, crypto::kAesEcb, false, EncryptEcb, DecryptEcb},
    {crypto::kEncryptionAes256Cbc, crypto::kAesCbc, false, crypto::EncryptAes256Cbc,
     crypto::DecryptAes256Cbc},
    {crypto::kEncryptionAes256Pcbc, crypto::kAesPcbc, false, crypto::EncryptAes256Pcbc,
     crypto::DecryptAes256Pcbc},
    {crypto::kEncryptionAes256Ctr, crypto::kAesCtr, true, crypto::EncryptAes256Ctr,
     crypto::DecryptAes256Ctr},
    {crypto::kEncryptionAes256Ofb, crypto::kAesOfb, false, crypto::EncryptAes256Ofb,
     crypto::DecryptAes256Ofb},
    {crypto::kEncryptionAes256Cfb, crypto::kAesCfb, false, crypto::EncryptAes256Cfb,
     crypto::DecryptAes256Cfb},
};

Bytes ToBytes(const CipherBuffer& b) { return Bytes(b.begin(), b.end()); }

// Copied from the library's own constant, so the expected ciphertexts follow its value.
const Bytes kDefaultIv(crypto::AesDefaultIv, crypto::AesDefaultIv + 16);

// GoogleTest builds a new fixture for each test. The key has 32 bytes because all six modes use
// AES-256.
class TemplateModeTest : public testing::TestWithParam<TemplateMode> {
 protected:
  const Bytes key_ = RandomBytes(32, 100);
  const Bytes caller_iv_ = RandomBytes(16, 101);
};

// One known ciphertext per mode, from OpenSSL (AES-256, fixed or caller IV), and the round trip
// back to the input followed by the completing zero bytes.
TEST_P(TemplateModeTest, MatchesOpenSslAndRoundTrips) {
  const TemplateMode& m = GetParam();
  for (int length : {1, 16, 20, 33, 250}) {
    SCOPED_TRACE("length " + std::to_string(length));
    Bytes plain = RandomBytes(length, 102 + length);
    plain[0] = 0x45;  // a compact template begins with 0x44..0x46
    // Starting at -1 makes a length that was not written show up, as no valid result is negative.
    int out_length = -1;
    const CipherBuffer cipher =
        m.encrypt(plain.data(), length, key_.data(), caller_iv_.data(), &out_length);
    ASSERT_TRUE(cipher);
    EXPECT_EQ(out_length, (length + 15) / 16 * 16);
    EXPECT_EQ(static_cast<int>(cipher.size()), out_length);
    // Picks the IV that must have taken effect. In the other five modes the caller's IV is passed
    // as well, and a match shows that it was ignored.
    const Bytes& iv = m.uses_caller_iv ? caller_iv_ : kDefaultIv;
    EXPECT_EQ(ToHex(ToBytes(cipher)),
              ToHex(OpenSslAes(m.aes_mode, true, key_, iv, ZeroCompleted(plain, 16))));

    int plain_length = -1;
    const CipherBuffer back =
        m.decrypt(cipher.data(), out_length, key_.data(), caller_iv_.data(), &plain_length);
    ASSERT_TRUE(back);
    // The reported length is the padded one: 20 bytes come back as 32. The original length is not
    // stored in the ciphertext, so a caller must keep it separately.
    EXPECT_EQ(plain_length, out_length);
    EXPECT_EQ(ToBytes(back), ZeroCompleted(plain, 16));
    EXPECT_EQ(back.data()[0], 0x45);
  }
}

TEST_P(TemplateModeTest, IvIsUsedOnlyInCounterMode) {
  const TemplateMode& m = GetParam();
  const Bytes plain = RandomBytes(48, 103);
  const Bytes other_iv = RandomBytes(16, 104);
  // These calls also show that the output length pointer may be null.
  const CipherBuffer a = m.encrypt(plain.data(), 48, key_.data(), caller_iv_.data(), nullptr);
  const CipherBuffer b = m.encrypt(plain.data(), 48, key_.data(), other_iv.data(), nullptr);
  const CipherBuffer none = m.encrypt(plain.data(), 48, key_.data(), nullptr, nullptr);
  const CipherBuffer fixed = m.encrypt(plain.data(), 48, key_.data(), kDefaultIv.data(), nullptr);
  // One check for both rules: two different IVs must give different ciphertexts in counter mode
  // and equal ones in the other modes.
  EXPECT_EQ(ToBytes(a) == ToBytes(b), !m.uses_caller_iv);
  EXPECT_EQ(ToBytes(none), ToBytes(fixed)) << "no IV means the default IV";
}

TEST_P(TemplateModeTest, EmptyInputGivesEmptyOutput) {
  int out_length = -1;
  // A null input is accepted when the length is 0, in contrast to the same pointer with length 32
  // in the next test.
  const CipherBuffer out =
      GetParam().encrypt(nullptr, 0, key_.data(), caller_iv_.data(), &out_length);
  ASSERT_TRUE(out) << "an empty result is still a result";
  EXPECT_EQ(out.size(), 0u);
  EXPECT_EQ(out_length, 0);
}

TEST_P(TemplateModeTest, RefusesBadInputAndLeavesLengthAlone) {
  // The buffer has just 32 bytes while one row claims INT_MAX, so the refusal must come before any
  // input is read.
  const Bytes plain = RandomBytes(32, 105);
  struct Row {
    const uint8_t* input;
    int length;
    const uint8_t* key;
    const char* reason;
  } rows[] = {
      {nullptr, 32, key_.data(), "null input with a length"},
      {plain.data(), -1, key_.data(), "negative length"},
      {plain.data(), INT_MIN, key_.data(), "most negative length"},
      {plain.data(), INT_MAX, key_.data(), "rounded length would overflow"},
      {plain.data(), 32, nullptr, "null key"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    // A recognisable value that must survive both calls: on refusal the length is left alone, not
    // set to 0.
    int out_length = 12345;
    EXPECT_FALSE(GetParam().encrypt(row.input, row.length, row.key, nullptr, &out_length));
    EXPECT_FALSE(GetParam().decrypt(row.input, row.length, row.key, nullptr, &out_length));
    EXPECT_EQ(out_length, 12345);
  }
}

// Six rows and four parameterised tests give 24 tests. The suffix comes from the mode number, so
// each row needs its own.
INSTANTIATE_TEST_SUITE_P(Modes1To6, TemplateModeTest, testing::ValuesIn(kTemplateModes),
                         [](const auto& info) {
                           return "Mode" + std::to_string(info.param.encryption_mode);
                         });

TEST(AesBufferTest, ModeNumbersOutsideZeroToFourMeanCounterMode) {
  const Bytes key = RandomBytes(16, 106);
  const Bytes iv = RandomBytes(16, 107);
  const Bytes plain = RandomBytes(40, 108);
  // The reference result, made by asking for counter mode by its proper number.
  const CipherBuffer ctr = crypto::AesEncryptBuffer(crypto::kAesCtr, plain.data(), 40, key.data(),
                                                    0, iv.data(), nullptr);
  for (int mode : {9, 6, -1, INT_MAX, INT_MIN}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    const CipherBuffer out =
        crypto::AesEncryptBuffer(mode, plain.data(), 40, key.data(), 0, iv.data(), nullptr);
    EXPECT_EQ(ToBytes(out), ToBytes(ctr));
    // The fallback must be the same in both directions, otherwise data written under an unknown
    // mode could not be read back. The length is 48 because 40 bytes were completed to three
    // blocks.
    const CipherBuffer back =
        crypto::AesDecryptBuffer(mode, out.data(), 48, key.data(), 0, iv.data(), nullptr);
    EXPECT_EQ(ToBytes(back), ZeroCompleted(plain, 16));
  }
}

TEST(AesBufferTest, TwentyBytesGiveThirtyTwoInEveryModeAndKeySize) {
  const Bytes key = RandomBytes(32, 109);
  const Bytes plain = RandomBytes(20, 110);
  for (int mode = 0; mode <= 5; ++mode) {
    for (int code : {0, 1, 2, 7}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + " code " + std::to_string(code));
      int out_length = -1;
      // The IV is null, which is why the expected value below is computed with kDefaultIv.
      const CipherBuffer out =
          crypto::AesEncryptBuffer(mode, plain.data(), 20, key.data(), code, nullptr, &out_length);
      EXPECT_EQ(out_length, 32);
      // Repeats the mapping from code to key length on the reference side; code 7 falls through to
      // 16 bytes, like code 0.
      const int key_size = code == 1 ? 24 : code == 2 ? 32 : 16;
      EXPECT_EQ(ToHex(ToBytes(out)),
                ToHex(OpenSslAes(mode, true, Bytes(key.begin(), key.begin() + key_size), kDefaultIv,
                                 ZeroCompleted(plain, 16))));
    }
  }
}

// Model data: AES-128 in counter mode, only decryption.
TEST(AesBufferTest, DecryptAes128CtrUndoesOpenSslCounterMode) {
  const Bytes key = RandomBytes(16, 111);
  const Bytes iv = RandomBytes(16, 112);
  const Bytes model = RandomBytes(1000, 113);
  const Bytes cipher = OpenSslAes(crypto::kAesCtr, true, key, iv, ZeroCompleted(model, 16));
  int out_length = 0;
  // Passes 1000 of the 1008 ciphertext bytes, so the last block is completed with zeros. In
  // counter mode the final 8 output bytes are then bare key stream, not model data; the length is
  // still 1008, but the comparison stops at 1000.
  const CipherBuffer plain =
      crypto::DecryptAes128Ctr(cipher.data(), 1000, key.data(), iv.data(), &out_length);
  EXPECT_EQ(out_length, 1008);
  EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 1000), model);

  const Bytes default_cipher = OpenSslAes(crypto::kAesCtr, true, key, kDefaultIv, model);
  // 992 is 62 whole blocks, so no completion takes part here and the entire output can be
  // compared.
  const CipherBuffer with_default =
      crypto::DecryptAes128Ctr(default_cipher.data(), 992, key.data(), nullptr, nullptr);
  EXPECT_EQ(Bytes(with_default.begin(), with_default.end()),
            Bytes(model.begin(), model.begin() + 992));
}

TEST(PaddedLengthTest, RoundsUpAndRefusesWhatAnIntCannotHold) {
  struct Row {
    int length;
    int block;
    int expected;
    const char* reason;
  } rows[] = {
      {0, 16, 0, "empty"},
      {1, 16, 16, "one byte"},
      {16, 16, 16, "whole block kept"},
      {17, 16, 32, "one over"},
      {-5, 16, 0, "negative refused"},
      {INT_MAX - 15, 16, INT_MAX - 15, "largest whole AES length"},
      {INT_MAX - 14, 16, 0, "would round past INT_MAX"},
      {INT_MAX - 31, 32, INT_MAX - 31, "largest whole Rijndael length"},
      {INT_MAX - 32, 32, INT_MAX - 31, "rounds up to the largest"},
      {INT_MAX, 32, 0, "INT_MAX itself"},
  };
  // With a 32-bit int, INT_MAX - 15 is 2^31 - 16, already a multiple of 16, and is kept; one more
  // would round up to 2^31, which does not fit, so the result is 0. As 0 also stands for an empty
  // input, a caller that must tell the two apart has to check the length itself.
  for (const Row& row : rows) {
    EXPECT_EQ(crypto::internal::PaddedLength(row.length, row.block), row.expected) << row.reason;
  }
}

TEST(CipherBufferTest, AllocationFailureGivesNull) {
  // Half the address space cannot be allocated, so this takes the failure path; the result must be
  // an empty handle with size 0, not an exception or a stale size.
  const CipherBuffer huge = CipherBuffer::Allocate(SIZE_MAX / 2);
  EXPECT_FALSE(huge);
  EXPECT_EQ(huge.size(), 0u);
}

TEST(CipherBufferTest, ReleaseHandsOverAndReleaseCipherBufferClears) {
  const Bytes key = RandomBytes(32, 114);
  const Bytes plain = RandomBytes(10, 115);
  CipherBuffer owned = crypto::EncryptAes256Ecb(plain.data(), 10, key.data(), nullptr);
  ASSERT_TRUE(owned);
  // Frees the memory and leaves the handle empty, which is what makes the second call below
  // harmless.
  crypto::ReleaseCipherBuffer(&owned);
  EXPECT_FALSE(owned);
  crypto::ReleaseCipherBuffer(&owned);  // twice is harmless

  // release() takes the memory out of the temporary, which would otherwise free it at the end of
  // this statement. From here on the raw pointer is the owner and must be released by hand.
  uint8_t* raw = crypto::EncryptAes256Ecb(plain.data(), 10, key.data(), nullptr).release();
  ASSERT_NE(raw, nullptr);
  // Takes the address of the pointer so that it can be set to null, which protects against a
  // second release.
  crypto::ReleaseCipherBuffer(&raw);
  EXPECT_EQ(raw, nullptr);
  crypto::ReleaseCipherBuffer(&raw);
  // The casts choose between the two overloads; a plain nullptr would fit both and not compile.
  crypto::ReleaseCipherBuffer(static_cast<uint8_t**>(nullptr));
  crypto::ReleaseCipherBuffer(static_cast<CipherBuffer*>(nullptr));
}

}  // namespace
}  // namespace crypto_test
