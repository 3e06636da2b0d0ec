// The AES modes against OpenSSL, the counter carry, partial blocks, in-place use, the chaining
// block left in the context and refused input.
#include "crypto/aes_modes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>

#include "crypto/aes_context.h"
#include "crypto/tests/openssl_reference.h"
#include "crypto/tests/test_bytes.h"

namespace crypto_test {
namespace {

using crypto::AesContext;
using ModeRoutine = void (*)(AesContext*, uint8_t*, const uint8_t*, int);

// Holds both routines of a mode beside its number, so the loops below pick a routine without
// relying on the order of the mode constants.
struct ModeInfo {
  int mode;
  const char* name;
  ModeRoutine encrypt;
  ModeRoutine decrypt;
};

const ModeInfo kModes[] = {
    {crypto::kAesEcb, "ECB", crypto::AesEcbEncrypt, crypto::AesEcbDecrypt},
    {crypto::kAesCbc, "CBC", crypto::AesCbcEncrypt, crypto::AesCbcDecrypt},
    {crypto::kAesPcbc, "PCBC", crypto::AesPcbcEncrypt, crypto::AesPcbcDecrypt},
    {crypto::kAesOfb, "OFB", crypto::AesOfbCrypt, crypto::AesOfbCrypt},
    {crypto::kAesCfb, "CFB", crypto::AesCfbEncrypt, crypto::AesCfbDecrypt},
    {crypto::kAesCtr, "CTR", crypto::AesCtrCrypt, crypto::AesCtrCrypt},
};

// Passes iv.data() unconditionally, so the IV must have 16 bytes even for ECB. Tests of a missing
// IV call AesSetKey themselves.
AesContext Keyed(int code, int mode, const Bytes& key, const Bytes& iv) {
  AesContext ctx;
  EXPECT_TRUE(crypto::AesSetKey(&ctx, code, mode, key.data(), iv.data()));
  return ctx;
}

// Runs a routine on an exact-size copy of `input` (so ASan sees any over-read) into an output
// with guard bytes after the rounded-up length.
Bytes RunWithGuard(ModeRoutine routine, AesContext* ctx, const Bytes& input, size_t* written) {
  // Rounds up to whole blocks: 17 gives (17 + 15) / 16 * 16 = 32, while 16 stays 16.
  const size_t rounded = (input.size() + 15) / 16 * 16;
  // The whole buffer starts as 0xA5, the output part as well as the 16 guard bytes, so untouched
  // bytes can be told from written ones.
  Bytes out(rounded + 16, 0xA5);
  const Bytes exact = input;
  routine(ctx, out.data(), exact.data(), static_cast<int>(exact.size()));
  // Walks back from the end over bytes that still hold 0xA5. For 17 input bytes the buffer has 48;
  // with the guard at 32 to 47 intact and byte 31 overwritten, the result is 32.
  size_t end = out.size();
  while (end > 0 && out[end - 1] == 0xA5) --end;
  *written = end;
  EXPECT_TRUE(std::all_of(out.begin() + rounded, out.end(), [](uint8_t b) { return b == 0xA5; }))
      << "wrote past the rounded-up length";
  // Drops the guard, so callers compare just the rounded-up output.
  out.resize(rounded);
  return out;
}

// Every mode, key size and a spread of lengths (whole, partial, single byte) against OpenSSL
// on the zero-completed input.
TEST(AesModesTest, MatchOpenSslOnZeroCompletedInput) {
  // The lengths lie on both sides of a block boundary (15, 16, 17) and include a long run that
  // ends in a partial block: 1000 bytes are 62 blocks and 8 bytes, so 1008 are written.
  const int kLengths[] = {1, 15, 16, 17, 20, 33, 64, 1000};
  for (const ModeInfo& m : kModes) {
    for (int code = 0; code < 3; ++code) {
      for (int length : kLengths) {
        SCOPED_TRACE(std::string(m.name) + " code " + std::to_string(code) + " length " +
                     std::to_string(length));
        // The key length follows the code: 16, 24 and 32 bytes for 0, 1 and 2.
        const Bytes key = RandomBytes(16 + 8 * code, 10 + code);
        const Bytes iv = RandomBytes(16, 20 + m.mode);
        const Bytes plain = RandomBytes(length, 30 + length);
        // The reference gets input that is already completed, whereas our routine below gets the
        // bare input and must add the zeros itself.
        const Bytes expected = OpenSslAes(m.mode, true, key, iv, ZeroCompleted(plain, 16));

        AesContext enc = Keyed(code, m.mode, key, iv);
        size_t written = 0;
        const Bytes cipher = RunWithGuard(m.encrypt, &enc, plain, &written);
        EXPECT_EQ(ToHex(cipher), ToHex(expected));

        // A new context is needed because encryption advanced the chaining block of the first.
        AesContext dec = Keyed(code, m.mode, key, iv);
        const Bytes back = RunWithGuard(m.decrypt, &dec, cipher, &written);
        // Decryption cannot tell completing zeros from data, so they stay in the result.
        EXPECT_EQ(ToHex(back), ToHex(ZeroCompleted(plain, 16)));
        // Lets the reference decipher our ciphertext too, which checks decryption against
        // something other than our own encryption.
        EXPECT_EQ(ToHex(OpenSslAes(m.mode, false, key, iv, cipher)), ToHex(back));
      }
    }
  }
}

TEST(AesModesTest, EveryModeWorksInPlace) {
  const Bytes key = RandomBytes(32, 3);
  const Bytes iv = RandomBytes(16, 4);
  const Bytes plain = RandomBytes(100, 5);
  for (const ModeInfo& m : kModes) {
    SCOPED_TRACE(m.name);
    AesContext a = Keyed(2, m.mode, key, iv);
    Bytes separate(112);
    m.encrypt(&a, separate.data(), plain.data(), 100);

    // The buffer needs 112 bytes although the call passes 100, because the routine writes whole
    // blocks in place.
    Bytes buffer = ZeroCompleted(plain, 16);
    AesContext b = Keyed(2, m.mode, key, iv);
    m.encrypt(&b, buffer.data(), buffer.data(), 100);
    EXPECT_EQ(buffer, separate);
    AesContext c = Keyed(2, m.mode, key, iv);
    // Decryption gets all 112 bytes: the last ciphertext block is needed in full to recover the
    // four data bytes in it.
    m.decrypt(&c, buffer.data(), buffer.data(), 112);
    EXPECT_EQ(buffer, ZeroCompleted(plain, 16));
  }
}

TEST(AesModesTest, SeventeenBytesWriteTwoBlocksWithTheLastByteZeroCompleted) {
  const Bytes key = RandomBytes(16, 6);
  const Bytes iv = RandomBytes(16, 7);
  const Bytes plain = RandomBytes(17, 8);
  // The block the routine should build internally for the tail: the seventeenth byte followed by
  // fifteen zeros.
  Bytes second_block(16, 0);
  second_block[0] = plain[16];
  for (const ModeInfo& m : kModes) {
    SCOPED_TRACE(m.name);
    AesContext ctx = Keyed(0, m.mode, key, iv);
    size_t written = 0;
    const Bytes out = RunWithGuard(m.encrypt, &ctx, plain, &written);
    EXPECT_EQ(written, 32u);
    // Continuing from the first block's chaining value yields the same second block.
    AesContext first = Keyed(0, m.mode, key, iv);
    // The first call is made for its effect on the chaining block; its output is not examined.
    Bytes ignored(16);
    m.encrypt(&first, ignored.data(), plain.data(), 16);
    Bytes second(16);
    m.encrypt(&first, second.data(), second_block.data(), 16);
    EXPECT_EQ(Bytes(out.begin() + 16, out.end()), second);
  }
}

TEST(AesModesTest, NothingHappensForLengthZeroOrBelow) {
  const Bytes key = RandomBytes(16, 9);
  const Bytes iv = RandomBytes(16, 10);
  const Bytes input = RandomBytes(32, 11);
  for (const ModeInfo& m : kModes) {
    // INT_MIN would expose a routine that rounds or negates the length before checking its sign.
    for (int length : {0, -1, INT_MIN}) {
      SCOPED_TRACE(std::string(m.name) + " length " + std::to_string(length));
      AesContext ctx = Keyed(0, m.mode, key, iv);
      Bytes out(32, 0xA5);
      m.encrypt(&ctx, out.data(), input.data(), length);
      m.decrypt(&ctx, out.data(), input.data(), length);
      EXPECT_EQ(out, Bytes(32, 0xA5));
      // A call with nothing to do must not advance the stream either: the chaining block still
      // equals the IV after both directions have run on this context.
      EXPECT_EQ(Bytes(ctx.chaining_block, ctx.chaining_block + 16), iv);
    }
  }
}

TEST(AesModesTest, RefusedInputDoesNothing) {
  const Bytes key = RandomBytes(16, 12);
  const Bytes input = RandomBytes(32, 13);
  for (const ModeInfo& m : kModes) {
    SCOPED_TRACE(m.name);
    AesContext ctx = Keyed(0, m.mode, key, Bytes(16, 0));
    Bytes out(32, 0xA5);
    m.encrypt(nullptr, out.data(), input.data(), 32);  // no context
    m.encrypt(&ctx, nullptr, input.data(), 32);        // no output
    m.encrypt(&ctx, out.data(), nullptr, 32);          // no input
    m.decrypt(&ctx, out.data(), nullptr, 32);
    EXPECT_EQ(out, Bytes(32, 0xA5));

    // A context whose key was refused stays inert.
    AesContext refused;
    // With a null key AesSetKey must return false and leave a context that AesHasKey reports as
    // unkeyed; the encryption below must then write nothing.
    EXPECT_FALSE(crypto::AesSetKey(&refused, 0, m.mode, nullptr, nullptr));
    EXPECT_FALSE(crypto::AesHasKey(&refused));
    m.encrypt(&refused, out.data(), input.data(), 32);
    EXPECT_EQ(out, Bytes(32, 0xA5));
  }
  EXPECT_FALSE(crypto::AesSetKey(nullptr, 0, 0, key.data(), nullptr));
  // Has no result to check; the test passes this point if the call returns.
  crypto::AesEncryptBlock(nullptr, nullptr);
}

TEST(AesModesTest, MissingIvMeansZeroBlock) {
  const Bytes key = RandomBytes(24, 14);
  const Bytes plain = RandomBytes(48, 15);
  for (const ModeInfo& m : kModes) {
    SCOPED_TRACE(m.name);
    AesContext without;
    // Calls AesSetKey directly because the null IV is the point here. At this level it means
    // sixteen zero bytes, unlike the one-call functions of buffer_encryption.h, which replace it
    // with AesDefaultIv.
    ASSERT_TRUE(crypto::AesSetKey(&without, 1, m.mode, key.data(), nullptr));
    AesContext with_zero = Keyed(1, m.mode, key, Bytes(16, 0));
    Bytes a(48), b(48);
    m.encrypt(&without, a.data(), plain.data(), 48);
    m.encrypt(&with_zero, b.data(), plain.data(), 48);
    EXPECT_EQ(a, b);
  }
}

TEST(AesModesTest, KeySizeCodeSevenBehavesAsCodeZero) {
  const Bytes key = RandomBytes(32, 16);  // only the first 16 bytes count under code 0
  const Bytes iv = RandomBytes(16, 17);
  const Bytes plain = RandomBytes(64, 18);
  for (const ModeInfo& m : kModes) {
    SCOPED_TRACE(m.name);
    AesContext seven = Keyed(7, m.mode, key, iv);
    AesContext zero = Keyed(0, m.mode, key, iv);
    Bytes a(64), b(64);
    m.encrypt(&seven, a.data(), plain.data(), 64);
    m.encrypt(&zero, b.data(), plain.data(), 64);
    EXPECT_EQ(a, b);
    // Equality of the two contexts alone would also hold if both were wrong in the same way, so
    // the result is compared with OpenSSL under the 16-byte front of the key.
    EXPECT_EQ(ToHex(a),
              ToHex(OpenSslAes(m.mode, true, Bytes(key.begin(), key.begin() + 16), iv, plain)));
  }
}

// The counter as a 128-bit big-endian number, computed independently.
unsigned __int128 CounterValue(const Bytes& b) {
  unsigned __int128 v = 0;
  for (uint8_t byte : b) v = (v << 8) | byte;
  return v;
}

// Inverse of CounterValue, filling from the last byte: 256 gives 0 at index 15 and 1 at index 14.
// Sums passed in wrap modulo 2^128, as unsigned arithmetic does, which is the wrap expected of the
// counter.
Bytes CounterBytes(unsigned __int128 v) {
  Bytes b(16);
  for (int i = 15; i >= 0; --i, v >>= 8) b[i] = static_cast<uint8_t>(v);
  return b;
}

// What each mode leaves in the chaining block after encrypting n whole blocks.
TEST(AesModesTest, ChainingBlockAfterEncryption) {
  const Bytes key = RandomBytes(16, 19);
  const Bytes iv = RandomBytes(16, 20);
  const Bytes plain = RandomBytes(48, 21);
  auto block = [](const Bytes& b, int i) {
    return Bytes(b.begin() + 16 * i, b.begin() + 16 * i + 16);
  };
  for (const ModeInfo& m : kModes) {
    SCOPED_TRACE(m.name);
    AesContext ctx = Keyed(0, m.mode, key, iv);
    Bytes cipher(48);
    m.encrypt(&ctx, cipher.data(), plain.data(), 48);
    const Bytes chaining(ctx.chaining_block, ctx.chaining_block + 16);
    Bytes expected;
    // There is no default branch: a mode added to kModes without a case here leaves the expected
    // bytes empty, and the comparison fails.
    switch (m.mode) {
      case crypto::kAesEcb:
        expected = iv;  // untouched
        break;
      case crypto::kAesCbc:
      case crypto::kAesCfb:
        expected = block(cipher, 2);  // the last ciphertext block
        break;
      case crypto::kAesPcbc:  // last plaintext xor last ciphertext
      case crypto::kAesOfb:   // the last key-stream block, the same xor
        expected = block(cipher, 2);
        // Offset 32 is the third plaintext block, matching ciphertext block 2 counted from 0.
        for (int i = 0; i < 16; ++i) expected[i] ^= plain[32 + i];
        break;
      case crypto::kAesCtr:  // the counter of the next block
        // Three blocks used the counters iv, iv + 1 and iv + 2, so iv + 3 is left for the next
        // call.
        expected = CounterBytes(CounterValue(iv) + 3);
        break;
    }
    EXPECT_EQ(ToHex(chaining), ToHex(expected));
  }
}

struct CarryCase {
  const char* iv;
  const char* reason;
};

// Each run covers six blocks, the counters iv to iv + 5, so every carry named here falls inside
// the run. With fd ff..fe in the middle case, blocks one and two end in fe and ff, and the third
// turns fd into fe and clears the lower half.
const CarryCase kCarryCases[] = {
    {"000102030405060708090a0b0c0d0e00", "no carry"},
    {"000000000000000000000000000000fe", "carry out of the last byte on the second step"},
    {"000102030405060708090a0b0c0d00ff", "00 ff becomes 01 00"},
    {"0001020304050607ffffffffffffffff", "carry across the 64-bit boundary"},
    {"00010203040506fdfffffffffffffffe", "64-bit carry in the middle of the run"},
    {"fffffffffffffffffffffffffffffffe", "wraps through sixteen 0xFF to zero"},
    {"ffffffffffffffffffffffffffffffff", "sixteen 0xFF: the second counter is zero"},
    {"7fffffffffffffffffffffffffffffff", "carry into the top bit"},
};

TEST(AesCtrTest, CounterCarriesLikeOpenSsl) {
  for (const CarryCase& c : kCarryCases) {
    SCOPED_TRACE(c.reason);
    const Bytes iv = Hex(c.iv);
    for (int code : {0, 2}) {
      const Bytes key = RandomBytes(16 + 8 * code, 40 + code);
      // 83 bytes, which complete to 96, or six blocks.
      const Bytes plain = RandomBytes(16 * 5 + 3, 41);
      const Bytes expected = OpenSslAes(crypto::kAesCtr, true, key, iv, ZeroCompleted(plain, 16));
      AesContext ctx = Keyed(code, crypto::kAesCtr, key, iv);
      Bytes out(96);
      crypto::AesCtrCrypt(&ctx, out.data(), plain.data(), static_cast<int>(plain.size()));
      EXPECT_EQ(ToHex(out), ToHex(expected));
      // The partial sixth block uses up a whole counter value, hence 6 and not 5.
      EXPECT_EQ(ToHex(Bytes(ctx.chaining_block, ctx.chaining_block + 16)),
                ToHex(CounterBytes(CounterValue(iv) + 6)));
    }
  }
}

TEST(AesCtrTest, AllOnesCounterIsFollowedByZero) {
  const Bytes key = RandomBytes(16, 50);
  AesContext ctx = Keyed(0, crypto::kAesCtr, key, Bytes(16, 0xFF));
  // Enciphering zeros yields the key stream itself, since the xor changes nothing.
  const Bytes zeros(32, 0);
  Bytes stream(32);
  crypto::AesCtrCrypt(&ctx, stream.data(), zeros.data(), 32);
  // The key stream is E(counter); block 2 must be E(0).
  AesContext ecb = Keyed(0, crypto::kAesEcb, key, Bytes(16, 0));
  Bytes e_zero(16, 0);
  crypto::AesEncryptBlock(&ecb, e_zero.data());
  EXPECT_EQ(Bytes(stream.begin() + 16, stream.end()), e_zero);
  Bytes e_ones(16, 0xFF);
  crypto::AesEncryptBlock(&ecb, e_ones.data());
  EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 16), e_ones);
}

}  // namespace
}  // namespace crypto_test
