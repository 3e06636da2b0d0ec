// The template encryption of one scanner: the key and IV a scanner keeps,
// and templates encrypted and decrypted under its encryption mode.
//
//   mode  cipher                                  IV                 output length
//   0     Rijndael-256 (256-bit block), ECB       none               input rounded up to 32
//   1     AES-256 ECB                             none               input rounded up to 16
//   2     AES-256 CBC                             fixed built-in IV  as mode 1
//   3     AES-256 PCBC                            fixed built-in IV  as mode 1
//   4     AES-256 CTR                             the scanner's iv   as mode 1
//   5     AES-256 OFB                             fixed built-in IV  as mode 1
//   6     AES-256 CFB                             fixed built-in IV  as mode 1
// Padding is zero bytes, and they stay in the decrypted output.
//
// NOT protection by default: until a key is set, mode 0 runs under the kit's
// default template key (crypto/default_template_key.h), which is the same in
// every installation and can be read out of the program; and modes 2, 3, 5
// and 6 use one fixed, published IV, so equal templates encrypt equally under
// one key. Both stay as they are because templates stored by earlier
// releases must still decrypt. Callers who want protection set a key of their
// own per scanner, and prefer mode 4 with an IV of their own.
//
// Thread-safety: like the record's other settings, a scanner's key, IV and
// mode belong to the calling thread; calls on one scanner are not to overlap.
// Distinct scanners share nothing.
#pragma once

#include <cstdint>
#include <span>

#include "scanner_api/core/scanner_record.h"

namespace scanner_api {

// First byte of a decrypted template the API recognises: 0x44 and 0x45 for
// the compact template (0x40 + bytes per minutia), 0x46 for the "FMR"
// records.
inline constexpr uint8_t kFirstTemplateByteMin = 0x44;
inline constexpr uint8_t kFirstTemplateByteMax = 0x46;

// Result of one encryption or decryption. `code` is 0, -1 (nothing produced,
// or the output too small when encrypting), -120 (decrypted bytes that are no
// template) or -121 (the output too small when decrypting); `length` is the
// length written, or the length needed when the output was too small.
struct TemplateCipherResult {
  int code = 0;
  int length = 0;
  bool too_small = false;  // the output could not hold `length` bytes
};

// Installs `key` (32 bytes) for mode 0: offered to the sensor first, and put
// into the record's Rijndael context only when the sensor does not take it
// itself (every model but the network scanner, whose device enciphers).
void OfferTemplateKey(ScannerRecord& record, const uint8_t* key);

// Encrypts `input` into `output` (its size is the capacity) under the
// record's mode; nothing is written to `output` when it is too small. A mode
// outside 0..6 produces nothing (-1, length 0).
[[nodiscard]] TemplateCipherResult EncryptTemplateBytes(ScannerRecord& record,
                                                        std::span<const uint8_t> input,
                                                        std::span<uint8_t> output);

// Decrypts `input` into `output`. The output must hold the input length
// rounded up to 32 in every mode. Decrypted bytes are written even when they
// turn out to be no template (-120), so callers can see what a wrong key gave.
[[nodiscard]] TemplateCipherResult DecryptTemplateBytes(ScannerRecord& record,
                                                        std::span<const uint8_t> input,
                                                        std::span<uint8_t> output);

}  // namespace scanner_api
