// OpenSSL's libcrypto as an independent reference for the AES modes (tests only). PCBC, which
// OpenSSL does not offer, is composed here from its ECB block cipher.
#pragma once

#include "crypto/tests/test_bytes.h"

namespace crypto_test {

// Runs `data` (a multiple of 16 bytes) through AES with the kit's mode numbering (0 ECB, 1 CBC,
// 2 PCBC, 3 OFB, 4 CFB128, 5 CTR) and a key of 16, 24 or 32 bytes.
Bytes OpenSslAes(int aes_mode, bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& data);

}  // namespace crypto_test
