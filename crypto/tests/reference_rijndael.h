// A deliberately plain Rijndael for checking the kit's cipher: byte-oriented, one step per
// function as the cipher is defined (SubBytes, ShiftRows, MixColumns, AddRoundKey), no tables
// beyond the S-box, which it finds by searching for inverses. Slow; tests only.
#pragma once

#include "crypto/tests/test_bytes.h"

namespace crypto_test {

// Block and key of 16, 24 or 32 bytes each.
Bytes ReferenceRijndaelEncrypt(const Bytes& key, const Bytes& block);
Bytes ReferenceRijndaelDecrypt(const Bytes& key, const Bytes& block);

}  // namespace crypto_test
