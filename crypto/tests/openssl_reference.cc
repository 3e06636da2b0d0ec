/*
 * Runs AES through libcrypto's EVP interface to give results that other code can be compared with.
 * OpenSslAes sends mode 2 to Pcbc, which does the chaining itself over single-block ECB calls; the
 * other modes go straight to Run with the cipher CipherOf picks. A failed init, padding, update or
 * final call throws std::runtime_error.
 */
#include "crypto/tests/openssl_reference.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace crypto_test {
namespace {

const EVP_CIPHER* CipherOf(int aes_mode, size_t key_size) {
  // Key sizes other than 16 and 24 take the 256-bit column.
  const int index = key_size == 16 ? 0 : key_size == 24 ? 1 : 2;
  using Getter = const EVP_CIPHER* (*)();
  static constexpr Getter kByMode[6][3] = {
      {EVP_aes_128_ecb, EVP_aes_192_ecb, EVP_aes_256_ecb},
      {EVP_aes_128_cbc, EVP_aes_192_cbc, EVP_aes_256_cbc},
      {EVP_aes_128_ecb, EVP_aes_192_ecb, EVP_aes_256_ecb},  // PCBC is composed from ECB
      {EVP_aes_128_ofb, EVP_aes_192_ofb, EVP_aes_256_ofb},
      {EVP_aes_128_cfb128, EVP_aes_192_cfb128, EVP_aes_256_cfb128},
      {EVP_aes_128_ctr, EVP_aes_192_ctr, EVP_aes_256_ctr},
  };
  return kByMode[aes_mode][index]();
}

Bytes Run(const EVP_CIPHER* cipher, bool encrypt, const Bytes& key, const Bytes& iv,
          const Bytes& data) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  Bytes out(data.size() + 32);
  int len = 0, tail = 0;
  // With padding off the output is as long as the input, and in ECB and CBC the final call fails
  // if the data is not a multiple of 16 bytes.
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data(),
                        encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_CipherUpdate(ctx.get(), out.data(), &len, data.data(), static_cast<int>(data.size())) !=
          1 ||
      EVP_CipherFinal_ex(ctx.get(), out.data() + len, &tail) != 1) {
    throw std::runtime_error("OpenSSL cipher call failed");
  }
  out.resize(static_cast<size_t>(len + tail));
  return out;
}

Bytes XorBlock(const Bytes& a, const Bytes& b) {
  Bytes out(16);
  for (size_t i = 0; i < 16; ++i) out[i] = a[i] ^ b[i];
  return out;
}

Bytes Pcbc(bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& data) {
  const EVP_CIPHER* ecb = CipherOf(0, key.size());
  Bytes v = iv, out;
  for (size_t offset = 0; offset < data.size(); offset += 16) {
    const Bytes in(data.begin() + offset, data.begin() + offset + 16);
    const Bytes result = encrypt ? Run(ecb, true, key, {}, XorBlock(in, v))
                                 : XorBlock(Run(ecb, false, key, {}, in), v);
    // Input xor output is plaintext xor ciphertext in both directions, so one line carries the
    // chain for encryption and decryption alike.
    v = XorBlock(in, result);
    out.insert(out.end(), result.begin(), result.end());
  }
  return out;
}

}  // namespace

Bytes OpenSslAes(int aes_mode, bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& data) {
  if (aes_mode == 2) return Pcbc(encrypt, key, iv, data);
  // ECB takes no IV, so an empty one is passed and Run turns it into a null pointer.
  return Run(CipherOf(aes_mode, key.size()), encrypt, key, aes_mode == 0 ? Bytes{} : iv, data);
}

}  // namespace crypto_test
