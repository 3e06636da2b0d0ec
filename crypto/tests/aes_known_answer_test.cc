// Published known answers for the AES block cipher, its key schedule and its standard modes.
#include <gtest/gtest.h>

#include <string>

#include "crypto/aes_context.h"
#include "crypto/aes_modes.h"
#include "crypto/tests/test_bytes.h"

namespace crypto_test {
namespace {

using crypto::AesContext;

// Maps 16 bytes to code 0, 24 to code 1 and any other length to 2, so callers must pass a key of
// 16, 24 or 32 bytes; a malformed length is not reported here.
int CodeOfKey(const Bytes& key) { return key.size() == 16 ? 0 : key.size() == 24 ? 1 : 2; }

// Returns a context by value, and for that reason checks with EXPECT_TRUE: the ASSERT macros can
// be used only in functions that return void. A refused key is recorded as a failure and the test
// still goes on with the returned context.
AesContext Keyed(const Bytes& key, int mode, const Bytes& iv = {}) {
  AesContext ctx;
  // An absent IV is turned into an explicit nullptr, since data() of an empty vector may or may
  // not be null.
  EXPECT_TRUE(
      crypto::AesSetKey(&ctx, CodeOfKey(key), mode, key.data(), iv.empty() ? nullptr : iv.data()));
  return ctx;
}

// FIPS-197 Appendix C: one block, plaintext 00112233..ff, key 000102.. of each size.
struct BlockCase {
  const char* name;
  const char* key;
  const char* ciphertext;
};

// The key length selects the size code through CodeOfKey: 32 hex digits are 16 bytes, code 0; 48
// give code 1 and 64 give code 2. The ciphertexts are compared as text, so they must be written
// exactly as ToHex prints them.
const BlockCase kFips197Cases[] = {
    {"C1_Aes128", "000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"C2_Aes192", "000102030405060708090a0b0c0d0e0f1011121314151617",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"C3_Aes256", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "8ea2b7ca516745bfeafc49904b496089"},
};

class Fips197BlockTest : public testing::TestWithParam<BlockCase> {};

// One context serves both directions, so a single AesSetKey call must prepare encryption and
// decryption. The block is transformed in place: once the first check passes, the decryption
// starts from the published ciphertext.
TEST_P(Fips197BlockTest, EncryptsAndDecryptsTheExampleBlock) {
  const Bytes key = Hex(GetParam().key);
  const Bytes plain = Hex("00112233445566778899aabbccddeeff");
  AesContext ctx = Keyed(key, crypto::kAesEcb);
  Bytes block = plain;
  crypto::AesEncryptBlock(&ctx, block.data());
  EXPECT_EQ(ToHex(block), GetParam().ciphertext);
  crypto::AesDecryptBlock(&ctx, block.data());
  EXPECT_EQ(block, plain);

  // The ECB routine is the same transform.
  Bytes out(16);
  // The output comes before the input in the mode routines. The context has already enciphered and
  // deciphered a block here, so this also shows that block calls leave the key schedule usable.
  crypto::AesEcbEncrypt(&ctx, out.data(), plain.data(), 16);
  EXPECT_EQ(ToHex(out), GetParam().ciphertext);
}

// The lambda turns the name field into the test name suffix, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(AppendixC, Fips197BlockTest, testing::ValuesIn(kFips197Cases),
                         [](const auto& info) { return std::string(info.param.name); });

// FIPS-197 Appendix A: words of the expanded key, written there most significant byte first
// (the first key byte leftmost).
struct ScheduleCase {
  const char* key;
  // Counts 32-bit words from 0. AES-128 has 4 * (10 + 1) = 44 words, so its last index is 43; the
  // larger keys end at 51 and 59.
  int index;
  const char* word;
  const char* reason;
};

// The rows sit where the recurrence changes. The first derived word has the index Nk: 4, 6 or 8.
// For AES-128 each multiple of 4 takes the next round constant: word 32 is the eighth, 80, and
// word 36 the ninth, where doubling 80 gives 100 and the reduction by 11b leaves 1b.
const ScheduleCase kScheduleCases[] = {
    {"2b7e151628aed2a6abf7158809cf4f3c", 0, "2b7e1516", "A.1: key words are copied"},
    {"2b7e151628aed2a6abf7158809cf4f3c", 4, "a0fafe17", "A.1: RotWord, SubWord, Rcon 01"},
    {"2b7e151628aed2a6abf7158809cf4f3c", 7, "2a6c7605", "A.1: plain xor chain"},
    {"2b7e151628aed2a6abf7158809cf4f3c", 8, "f2c295f2", "A.1: Rcon 02"},
    {"2b7e151628aed2a6abf7158809cf4f3c", 32, "ead27321", "A.1: Rcon 80"},
    {"2b7e151628aed2a6abf7158809cf4f3c", 36, "ac7766f3", "A.1: Rcon 1b, after the reduction"},
    {"2b7e151628aed2a6abf7158809cf4f3c", 40, "d014f9a8", "A.1: last round, Rcon 36"},
    {"2b7e151628aed2a6abf7158809cf4f3c", 43, "b6630ca6", "A.1: last word"},
    {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", 6, "fe0c91f7", "A.2: first derived"},
    {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", 7, "2402f5a5", "A.2: xor chain"},
    {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", 51, "01002202", "A.2: last word"},
    {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 8, "9ba35411",
     "A.3: first derived"},
    {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 12, "a8b09c1a",
     "A.3: extra SubWord at i mod 8 = 4"},
    {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 59, "706c631e",
     "A.3: last word"},
};

TEST(AesKeyExpansionTest, MatchesAppendixAWords) {
  for (const ScheduleCase& c : kScheduleCases) {
    SCOPED_TRACE(c.reason);
    const Bytes key = Hex(c.key);
    const AesContext ctx = Keyed(key, crypto::kAesEcb);
    // Example for index 0 of the first key: bytes 2b 7e 15 16 are held as 0x16157e2b, and shifts
    // by 0, 8, 16 and 24 bring them back in the order the standard prints. Comparing the number
    // itself with the printed word would fail.
    const uint32_t w = ctx.encryption_round_keys[c.index];
    // Our words hold the first byte in the low-order bits.
    const Bytes bytes = {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8),
                         static_cast<uint8_t>(w >> 16), static_cast<uint8_t>(w >> 24)};
    EXPECT_EQ(ToHex(bytes), c.word);
  }
}

TEST(AesKeyExpansionTest, RecordsKeyShapePerCode) {
  struct Row {
    int code;
    int nk;
    int nr;
    const char* reason;
  } rows[] = {
      {0, 4, 10, "128-bit"},        {1, 6, 12, "192-bit"},
      {2, 8, 14, "256-bit"},        {7, 4, 10, "unknown code falls back to 128-bit"},
      {-1, 4, 10, "negative code"},
  };
  // The longest key, code 2, needs all 32 bytes; the codes for shorter keys use just the front of
  // the same buffer.
  const Bytes key = RandomBytes(32, 1);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    AesContext ctx;
    // ASSERT rather than EXPECT, because the fields read below mean nothing after a refused key.
    // The null IV must be accepted even for CBC.
    ASSERT_TRUE(crypto::AesSetKey(&ctx, row.code, crypto::kAesCbc, key.data(), nullptr));
    EXPECT_EQ(ctx.nk, row.nk);
    EXPECT_EQ(ctx.nr, row.nr);
    // The context must record the code in effect, not the one passed in. The rows with 10 rounds
    // are codes 0, 7 and -1 and all must store 0; codes 1 and 2 are kept as they are.
    EXPECT_EQ(ctx.key_size_code, row.nr == 10 ? 0 : row.code);
    EXPECT_EQ(ctx.block_size, 16);
  }
}

// NIST SP 800-38A, appendix F: four blocks of the same plaintext in every mode.
const char kSpPlaintext[] =
    "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710";
// The three keys are the ones expanded in kScheduleCases, so if those rows pass and a vector
// fails, the fault is more likely in the mode than in the key schedule.
const char kSpKey128[] = "2b7e151628aed2a6abf7158809cf4f3c";
const char kSpKey192[] = "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b";
const char kSpKey256[] = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const char kSpIv[] = "000102030405060708090a0b0c0d0e0f";
// The last byte is ff, so the first increment already carries: the block ending in fe ff is
// followed by one ending in ff 00.
const char kSpCounter[] = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";

struct ModeCase {
  const char* name;
  int mode;
  const char* key;
  const char* iv;
  const char* ciphertext;
};

// For each key size the CFB and OFB rows share their first ciphertext block, because both xor the
// first plaintext block with the enciphered IV; they part at the second block. PCBC has no row, as
// SP 800-38A does not define it.
const ModeCase kSpCases[] = {
    {"EcbAes128", crypto::kAesEcb, kSpKey128, "",
     "3ad77bb40d7a3660a89ecaf32466ef97 f5d3d58503b9699de785895a96fdbaaf"
     "43b1cd7f598ece23881b00e3ed030688 7b0c785e27e8ad3f8223207104725dd4"},
    {"EcbAes192", crypto::kAesEcb, kSpKey192, "",
     "bd334f1d6e45f25ff712a214571fa5cc 974104846d0ad3ad7734ecb3ecee4eef"
     "ef7afd2270e2e60adce0ba2face6444e 9a4b41ba738d6c72fb16691603c18e0e"},
    {"EcbAes256", crypto::kAesEcb, kSpKey256, "",
     "f3eed1bdb5d2a03c064b5a7e3db181f8 591ccb10d410ed26dc5ba74a31362870"
     "b6ed21b99ca6f4f9f153e7b1beafed1d 23304b7a39f9f3ff067d8d8f9e24ecc7"},
    {"CbcAes128", crypto::kAesCbc, kSpKey128, kSpIv,
     "7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e22229516 3ff1caa1681fac09120eca307586e1a7"},
    {"CbcAes192", crypto::kAesCbc, kSpKey192, kSpIv,
     "4f021db243bc633d7178183a9fa071e8 b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e0 08b0e27988598881d920a9e64f5615cd"},
    {"CbcAes256", crypto::kAesCbc, kSpKey256, kSpIv,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd6 9cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461 b2eb05e2c39be9fcda6c19078c6a9d1b"},
    {"Cfb128Aes128", crypto::kAesCfb, kSpKey128, kSpIv,
     "3b3fd92eb72dad20333449f8e83cfb4a c8a64537a0b3a93fcde3cdad9f1ce58b"
     "26751f67a3cbb140b1808cf187a4f4df c04b05357c5d1c0eeac4c66f9ff7f2e6"},
    {"Cfb128Aes192", crypto::kAesCfb, kSpKey192, kSpIv,
     "cdc80d6fddf18cab34c25909c99a4174 67ce7f7f81173621961a2b70171d3d7a"
     "2e1e8a1dd59b88b1c8e60fed1efac4c9 c05f9f9ca9834fa042ae8fba584b09ff"},
    {"Cfb128Aes256", crypto::kAesCfb, kSpKey256, kSpIv,
     "dc7e84bfda79164b7ecd8486985d3860 39ffed143b28b1c832113c6331e5407b"
     "df10132415e54b92a13ed0a8267ae2f9 75a385741ab9cef82031623d55b1e471"},
    {"OfbAes128", crypto::kAesOfb, kSpKey128, kSpIv,
     "3b3fd92eb72dad20333449f8e83cfb4a 7789508d16918f03f53c52dac54ed825"
     "9740051e9c5fecf64344f7a82260edcc 304c6528f659c77866a510d9c1d6ae5e"},
    {"OfbAes192", crypto::kAesOfb, kSpKey192, kSpIv,
     "cdc80d6fddf18cab34c25909c99a4174 fcc28b8d4c63837c09e81700c1100401"
     "8d9a9aeac0f6596f559c6d4daf59a5f2 6d9f200857ca6c3e9cac524bd9acc92a"},
    {"OfbAes256", crypto::kAesOfb, kSpKey256, kSpIv,
     "dc7e84bfda79164b7ecd8486985d3860 4febdc6740d20b3ac88f6ad82a4fb08d"
     "71ab47a086e86eedf39d1c5bba97c408 0126141d67f37be8538f5a8be740e484"},
    {"CtrAes128", crypto::kAesCtr, kSpKey128, kSpCounter,
     "874d6191b620e3261bef6864990db6ce 9806f66b7970fdff8617187bb9fffdff"
     "5ae4df3edbd5d35e5b4f09020db03eab 1e031dda2fbe03d1792170a0f3009cee"},
    {"CtrAes192", crypto::kAesCtr, kSpKey192, kSpCounter,
     "1abc932417521ca24f2b0459fe7e6e0b 090339ec0aa6faefd5ccc2c6f4ce8e94"
     "1e36b26bd1ebc670d1bd1d665620abf7 4f78a7f6d29809585a97daec58c6b050"},
    {"CtrAes256", crypto::kAesCtr, kSpKey256, kSpCounter,
     "601ec313775789a5b7a7f504bbf3d228 f443e3ca4d62b59aca84e990cacaf5c5"
     "2b0930daa23de94ce87017ba2d84988d dfc9c58db67aada613c2dd08457941a6"},
};

using ModeRoutine = void (*)(AesContext*, uint8_t*, const uint8_t*, int);

// The mode number indexes the array directly, so the order of the entries must follow the values
// of the kAes constants. There is no range check; callers pass modes from kSpCases.
ModeRoutine EncryptRoutine(int mode) {
  constexpr ModeRoutine kRoutines[] = {crypto::AesEcbEncrypt,  crypto::AesCbcEncrypt,
                                       crypto::AesPcbcEncrypt, crypto::AesOfbCrypt,
                                       crypto::AesCfbEncrypt,  crypto::AesCtrCrypt};
  return kRoutines[mode];
}

// OFB and CTR name the same routine as in EncryptRoutine: they xor the data with a key stream, and
// a second xor removes it.
ModeRoutine DecryptRoutine(int mode) {
  constexpr ModeRoutine kRoutines[] = {crypto::AesEcbDecrypt,  crypto::AesCbcDecrypt,
                                       crypto::AesPcbcDecrypt, crypto::AesOfbCrypt,
                                       crypto::AesCfbDecrypt,  crypto::AesCtrCrypt};
  return kRoutines[mode];
}

class Sp80038aTest : public testing::TestWithParam<ModeCase> {
 protected:
  // Feeds the input to the routine in consecutive pieces under one freshly keyed context. The
  // pieces must add up to the input size, and each must be a multiple of 16, as a partial block
  // would be completed with zeros and break the stream. Example: 16, 32, 16 start at offsets 0, 16
  // and 48.
  Bytes Run(ModeRoutine routine, const Bytes& input, std::initializer_list<int> pieces) {
    const ModeCase& c = GetParam();
    AesContext ctx = Keyed(Hex(c.key), c.mode, Hex(c.iv));
    Bytes out(input.size());
    int offset = 0;
    for (int piece : pieces) {
      routine(&ctx, out.data() + offset, input.data() + offset, piece);
      offset += piece;
    }
    return out;
  }
};

TEST_P(Sp80038aTest, EncryptsToTheVector) {
  // The table splits its hex text with spaces, so the expected side goes through Hex and ToHex to
  // reach the same form as the result.
  EXPECT_EQ(ToHex(Run(EncryptRoutine(GetParam().mode), Hex(kSpPlaintext), {64})),
            ToHex(Hex(GetParam().ciphertext)));
}

TEST_P(Sp80038aTest, DecryptsToThePlaintext) {
  // Deciphers the published ciphertext instead of our own output, so matching errors in the two
  // directions cannot cancel out.
  EXPECT_EQ(ToHex(Run(DecryptRoutine(GetParam().mode), Hex(GetParam().ciphertext), {64})),
            ToHex(Hex(kSpPlaintext)));
}

// The chaining block carried in the context lets a stream be processed in several calls.
TEST_P(Sp80038aTest, ContinuesAcrossCalls) {
  EXPECT_EQ(ToHex(Run(EncryptRoutine(GetParam().mode), Hex(kSpPlaintext), {16, 32, 16})),
            ToHex(Hex(GetParam().ciphertext)));
  EXPECT_EQ(ToHex(Run(DecryptRoutine(GetParam().mode), Hex(GetParam().ciphertext), {48, 16})),
            ToHex(Hex(kSpPlaintext)));
}

// Input and output are the same buffer. This matters most for CBC and CFB decryption, where a
// ciphertext block is still needed for the next block after plaintext has overwritten it.
TEST_P(Sp80038aTest, WorksInPlace) {
  const ModeCase& c = GetParam();
  AesContext enc = Keyed(Hex(c.key), c.mode, Hex(c.iv));
  Bytes buffer = Hex(kSpPlaintext);
  EncryptRoutine(c.mode)(&enc, buffer.data(), buffer.data(), 64);
  EXPECT_EQ(ToHex(buffer), ToHex(Hex(c.ciphertext)));
  // Encryption has moved the chaining block of the first context, so decryption needs a new one
  // that starts at the IV again.
  AesContext dec = Keyed(Hex(c.key), c.mode, Hex(c.iv));
  DecryptRoutine(c.mode)(&dec, buffer.data(), buffer.data(), 64);
  EXPECT_EQ(ToHex(buffer), ToHex(Hex(kSpPlaintext)));
}

INSTANTIATE_TEST_SUITE_P(AppendixF, Sp80038aTest, testing::ValuesIn(kSpCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace crypto_test
