/*
 * Encrypts or decrypts a whole buffer in one call and returns the result in newly allocated
 * memory. The public functions are thin wrappers that fix the direction, and in the named variants
 * the mode and key size too, before reaching RunBufferCipher. That function checks the arguments,
 * allocates the output, sets up a context on the stack, runs the routine chosen from a table and
 * wipes the context. No state survives between calls, so each buffer starts again from its IV. A
 * refusal shows as an empty CipherBuffer.
 */
#include "crypto/buffer_encryption.h"

#include "crypto/aes_modes.h"
#include "crypto/internal/padded_length.h"
#include "crypto/internal/secure_zero.h"

namespace crypto {
namespace {

using ModeRoutine = void (*)(AesContext*, uint8_t*, const uint8_t*, int);

// Both members have one signature so that the direction is a plain choice between two pointers;
// OFB and CTR store the same routine twice.
struct ModeRoutines {
  ModeRoutine encrypt;
  ModeRoutine decrypt;
};

// Indexed by AesMode.
constexpr ModeRoutines kRoutines[] = {
    {AesEcbEncrypt, AesEcbDecrypt},   {AesCbcEncrypt, AesCbcDecrypt},
    {AesPcbcEncrypt, AesPcbcDecrypt}, {AesOfbCrypt, AesOfbCrypt},
    {AesCfbEncrypt, AesCfbDecrypt},   {AesCtrCrypt, AesCtrCrypt},
};

// Any number outside 0 to 4 becomes CTR, so -1 and 9 both give 5. This keeps the later index into
// kRoutines within its six entries.
int NormalisedMode(int mode) { return mode >= kAesEcb && mode <= kAesCfb ? mode : kAesCtr; }

// An empty input may have a null pointer, but the key must be present even then. A nonzero length
// passes only if its padded length comes out positive, which must be settled before that value is
// used as an allocation size.
bool IsAcceptable(const uint8_t* input, int length, const uint8_t* key) {
  const bool representable = length == 0 || internal::PaddedLength(length, kAesBlockSize) > 0;
  return representable && (input != nullptr || length == 0) && key != nullptr;
}

CipherBuffer RunBufferCipher(bool encrypt, int mode, const uint8_t* input, int length,
                             const uint8_t* key, int key_size_code, const uint8_t* iv,
                             int* out_length) {
  if (!IsAcceptable(input, length, key)) return {};
  const int padded = internal::PaddedLength(length, kAesBlockSize);
  // Allocating before the key setup means that a failure here returns with no key schedule on the
  // stack.
  CipherBuffer output = CipherBuffer::Allocate(static_cast<size_t>(padded));
  if (!output) return {};
  // Must come before both uses below: AesSetKey decides by mode whether to build the decryption
  // schedule, and the table is indexed without a further check.
  mode = NormalisedMode(mode);
  AesContext ctx;
  // A null IV is replaced here, so the zero IV that AesSetKey would use for null does not occur on
  // this path.
  if (!AesSetKey(&ctx, key_size_code, mode, key, iv != nullptr ? iv : AesDefaultIv)) return {};
  // Written only once nothing can be refused any more, so a failed call leaves the caller's
  // variable unchanged. The value is the padded length; a caller who needs the exact input length
  // back must keep it separately.
  if (out_length != nullptr) *out_length = padded;
  // For length 0 the mode routine returns at once without writing to the output.
  const ModeRoutines& routines = kRoutines[mode];
  (encrypt ? routines.encrypt : routines.decrypt)(&ctx, output.data(), input, length);
  // The context holds the expanded round keys, which would otherwise remain in stack memory after
  // the return.
  internal::SecureZero(&ctx, sizeof(ctx));
  return output;
}

}  // namespace

CipherBuffer AesEncryptBuffer(int mode, const uint8_t* input, int length, const uint8_t* key,
                              int key_size_code, const uint8_t* iv, int* out_length) {
  return RunBufferCipher(true, mode, input, length, key, key_size_code, iv, out_length);
}

CipherBuffer AesDecryptBuffer(int mode, const uint8_t* input, int length, const uint8_t* key,
                              int key_size_code, const uint8_t* iv, int* out_length) {
  return RunBufferCipher(false, mode, input, length, key, key_size_code, iv, out_length);
}

// Reads 32 key bytes. The null IV makes the default one land in the context, but ECB never reads
// it.
CipherBuffer EncryptAes256Ecb(const uint8_t* input, int length, const uint8_t* key,
                              int* out_length) {
  return AesEncryptBuffer(kAesEcb, input, length, key, kAesKey256, nullptr, out_length);
}

CipherBuffer DecryptAes256Ecb(const uint8_t* input, int length, const uint8_t* key,
                              int* out_length) {
  return AesDecryptBuffer(kAesEcb, input, length, key, kAesKey256, nullptr, out_length);
}

// The IV argument has no effect: the default IV is used whatever the caller passes, and
// DecryptAes256Cbc does the same, so the pair agrees. Data made with another IV has to go through
// AesDecryptBuffer, which honours its iv argument.
CipherBuffer EncryptAes256Cbc(const uint8_t* input, int length, const uint8_t* key,
                              const uint8_t* /*ignored_iv*/, int* out_length) {
  return AesEncryptBuffer(kAesCbc, input, length, key, kAesKey256, AesDefaultIv, out_length);
}

CipherBuffer DecryptAes256Cbc(const uint8_t* input, int length, const uint8_t* key,
                              const uint8_t* /*ignored_iv*/, int* out_length) {
  return AesDecryptBuffer(kAesCbc, input, length, key, kAesKey256, AesDefaultIv, out_length);
}

// Uses the default IV like the CBC pair. Because PCBC chains plaintext and ciphertext together, a
// different IV at decryption would spoil every block, not just the first.
CipherBuffer EncryptAes256Pcbc(const uint8_t* input, int length, const uint8_t* key,
                               const uint8_t* /*ignored_iv*/, int* out_length) {
  return AesEncryptBuffer(kAesPcbc, input, length, key, kAesKey256, AesDefaultIv, out_length);
}

CipherBuffer DecryptAes256Pcbc(const uint8_t* input, int length, const uint8_t* key,
                               const uint8_t* /*ignored_iv*/, int* out_length) {
  return AesDecryptBuffer(kAesPcbc, input, length, key, kAesKey256, AesDefaultIv, out_length);
}

// Unlike the CBC, PCBC, OFB and CFB wrappers, this one passes the caller's IV on as the initial
// counter; null selects the default IV.
CipherBuffer EncryptAes256Ctr(const uint8_t* input, int length, const uint8_t* key,
                              const uint8_t* iv, int* out_length) {
  return AesEncryptBuffer(kAesCtr, input, length, key, kAesKey256, iv, out_length);
}

// Needs the same IV as the encrypting call, since the key stream is generated again from that
// starting counter.
CipherBuffer DecryptAes256Ctr(const uint8_t* input, int length, const uint8_t* key,
                              const uint8_t* iv, int* out_length) {
  return AesDecryptBuffer(kAesCtr, input, length, key, kAesKey256, iv, out_length);
}

// The default IV fixes the start of the key stream, so the output depends on the key and input
// alone.
CipherBuffer EncryptAes256Ofb(const uint8_t* input, int length, const uint8_t* key,
                              const uint8_t* /*ignored_iv*/, int* out_length) {
  return AesEncryptBuffer(kAesOfb, input, length, key, kAesKey256, AesDefaultIv, out_length);
}

CipherBuffer DecryptAes256Ofb(const uint8_t* input, int length, const uint8_t* key,
                              const uint8_t* /*ignored_iv*/, int* out_length) {
  return AesDecryptBuffer(kAesOfb, input, length, key, kAesKey256, AesDefaultIv, out_length);
}

CipherBuffer EncryptAes256Cfb(const uint8_t* input, int length, const uint8_t* key,
                              const uint8_t* /*ignored_iv*/, int* out_length) {
  return AesEncryptBuffer(kAesCfb, input, length, key, kAesKey256, AesDefaultIv, out_length);
}

CipherBuffer DecryptAes256Cfb(const uint8_t* input, int length, const uint8_t* key,
                              const uint8_t* /*ignored_iv*/, int* out_length) {
  return AesDecryptBuffer(kAesCfb, input, length, key, kAesKey256, AesDefaultIv, out_length);
}

// Reads 16 key bytes, not 32. The matching encryption is AesEncryptBuffer with kAesCtr and
// kAesKey128.
CipherBuffer DecryptAes128Ctr(const uint8_t* input, int length, const uint8_t* key,
                              const uint8_t* iv, int* out_length) {
  return AesDecryptBuffer(kAesCtr, input, length, key, kAesKey128, iv, out_length);
}

}  // namespace crypto
