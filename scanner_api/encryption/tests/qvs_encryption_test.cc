// Template encryption through the QVS_ functions, on test scanners: a USB
// scanner that leaves the key to the kit and a network scanner whose device
// takes it. AES results are checked against OpenSSL, Rijndael-256 against a
// plain reference implementation.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crypto/aes_context.h"
#include "crypto/default_template_key.h"
#include "crypto/tests/openssl_reference.h"
#include "crypto/tests/reference_rijndael.h"
#include "crypto/tests/test_bytes.h"
#include "scanner_api/core/qvs_api.h"
#include "scanner_api/core/scanner_api_process.h"
#include "scanner_api/image_export/tests/export_test_support.h"
#include "scanner_api/testing/test_scanner_bus.h"

namespace scanner_api {
namespace {

using crypto_test::Bytes;

constexpr int kUsbKind = 5;
// A multiple of neither 16 nor 32, so both paddings show: 304 bytes in the AES modes and 320 in
// mode 0.
constexpr int kTemplateSize = 300;

// The network scanner's device enciphers itself: it takes the key.
class KeyTakingSensor : public testing::TestSensor {
 public:
  KeyTakingSensor(std::shared_ptr<testing::TestSensorScript> script,
                  std::shared_ptr<std::optional<Bytes>> taken)
      : TestSensor(std::move(script)), taken_(std::move(taken)) {}

  // Keeps a copy of the bytes, because the pointer belongs to the caller and the test looks at the
  // key after the call.
  int SetEncryptionKey(const char* key) override {
    const auto* bytes = reinterpret_cast<const uint8_t*>(key);
    *taken_ = Bytes(bytes, bytes + kKeySize);
    // Zero tells OfferTemplateKey that the key is taken, so the record's Rijndael context is left
    // alone.
    return 0;
  }
  int IsNetworkDevice() override { return 1; }

 private:
  // Shared with the fixture, which reads it while the scanner API owns the sensor.
  std::shared_ptr<std::optional<Bytes>> taken_;
};

// The scanner API with a USB scanner (position 0) and a network scanner
// (position 1).
class QvsEncryptionTest : public ::testing::Test {
 protected:
  // Plugs both scanners, then swaps the network row's create function so that position 1 is served
  // by a KeyTakingSensor. The order matters: the changed rows must be installed before QVS_Init
  // probes them.
  void SetUp() override {
    bus_.Plug(kUsbKind, "USB-SCANNER");
    auto network = bus_.Plug(kNetworkKind, "NET-SCANNER");
    ProbeSources sources = bus_.Sources();
    for (SensorFactoryRow& row : sources.factory) {
      if (row.kind != kNetworkKind) continue;
      auto taken = network_key_;
      // The shared pointers are captured by value, since the function is called after this loop's
      // locals are gone.
      row.create = [network, taken](int index,
                                    HotPlugWindow) -> std::unique_ptr<sensor::CFingerprintSensor> {
        // Only index 0 has a device behind it.
        if (index != 0) return nullptr;
        return std::make_unique<KeyTakingSensor>(network, taken);
      };
    }
    // Held in an optional because it can be built only after the rows above are changed.
    sources_.emplace(std::move(sources));
    ASSERT_EQ(QVS_Init(), QVS_OK);
    ASSERT_EQ(QVS_GetScannerHandle(0, &usb_), QVS_OK);
    ASSERT_EQ(QVS_GetScannerHandle(1, &network_), QVS_OK);
    // Several tests rely on position 1 being the network scanner, so setup stops here if the order
    // of probing ever differs.
    int type = 0;
    ASSERT_EQ(QVS_GetScannerType(network_, &type), QVS_OK);
    ASSERT_EQ(type, QVS_SCANNER_NETWORK);
  }

  // Byte i is seed * 31 + i * 7 modulo 256, so Key(1) begins 31, 38, 45. Different seeds in use
  // give different bytes at each position, and the same function also supplies IVs.
  static Bytes Key(uint8_t seed) {
    Bytes key(kKeySize);
    for (int i = 0; i < kKeySize; ++i) key[i] = static_cast<uint8_t>(seed * 31 + i * 7);
    return key;
  }

  // A compact template: first byte 0x45, then arbitrary bytes.
  static Bytes Template(int size = kTemplateSize) {
    Bytes bytes = crypto_test::RandomBytes(static_cast<size_t>(size), 17);
    // Lies in the accepted range 0x44 to 0x46. Without it a correct round trip could be reported
    // as an unknown template format.
    bytes[0] = 0x45;
    return bytes;
  }

  static int Mode(void* handle) {
    int mode = -1;
    EXPECT_EQ(QVS_GetParameter(handle, QVS_PARAM_ENCRYPTION_MODE, &mode), QVS_OK);
    return mode;
  }

  // Result, output and *outputSize of one encryption into `capacity` bytes.
  struct Run {
    int result;
    Bytes output;
    int size;
  };
  // The 0xCD fill shows afterwards which bytes the call left alone. run.size goes in as the
  // capacity and comes back as the length written or needed.
  static Run Encrypt(void* handle, const Bytes& input, int capacity = 1024) {
    Run run{0, Bytes(static_cast<size_t>(capacity), 0xCD), capacity};
    run.result = QVS_EncryptTemplate(handle, input.data(), static_cast<int>(input.size()),
                                     run.output.data(), &run.size);
    return run;
  }
  static Run Decrypt(void* handle, const Bytes& input, int capacity = 1024) {
    Run run{0, Bytes(static_cast<size_t>(capacity), 0xCD), capacity};
    run.result = QVS_DecryptTemplate(handle, input.data(), static_cast<int>(input.size()),
                                     run.output.data(), &run.size);
    return run;
  }
  // Only for a run that fitted. After a shortfall run.size is the length needed, for example 320
  // for a buffer of 319, and the range would end beyond the output.
  static Bytes Written(const Run& run) {
    return Bytes(run.output.begin(), run.output.begin() + std::max(run.size, 0));
  }

  testing::TestScannerBus bus_;
  // Stays without a value until a key is offered to the network sensor, so a test can tell an
  // untouched sensor from one that was given a key.
  std::shared_ptr<std::optional<Bytes>> network_key_ = std::make_shared<std::optional<Bytes>>();
  std::optional<testing::ScopedProbeSources> sources_;
  void* usb_ = nullptr;
  void* network_ = nullptr;
};

// Rounds up to whole blocks with zero bytes: 300 becomes (300 + 15) / 16 * 16 = 304, or 320 for
// blocks of 32. A length that is already a multiple stays as it is.
Bytes ZeroCompleted(Bytes bytes, size_t block) {
  bytes.resize((bytes.size() + block - 1) / block * block, 0);
  return bytes;
}

// ECB enciphers each block independently, so the expected buffer is simply the reference result of
// each 32-byte block in turn, ten of them for a 300-byte template.
Bytes ReferenceRijndaelBuffer(const Bytes& key, const Bytes& input) {
  const Bytes padded = ZeroCompleted(input, 32);
  Bytes out;
  for (size_t at = 0; at < padded.size(); at += 32) {
    const Bytes block = crypto_test::ReferenceRijndaelEncrypt(
        key,
        Bytes(padded.begin() + static_cast<long>(at), padded.begin() + static_cast<long>(at) + 32));
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

// Reads the setting at the time of the call, so it follows a replaced default key.
Bytes DefaultKey() {
  const crypto::TemplateKey key = crypto::DefaultTemplateKey();
  return Bytes(key.begin(), key.end());
}

// Tests both sides of the limit in each mode: exactly the size needed succeeds, and one byte less
// fails, reports the size and leaves the 0xCD fill intact.
TEST_F(QvsEncryptionTest, OutputSizesAndBuffersTooSmall) {
  struct Row {
    int mode;
    int needed;
    const char* why;
  };
  const Row rows[] = {
      {0, 320, "Rijndael blocks of 32 bytes"}, {1, 304, "AES blocks of 16 bytes"},
      {2, 304, "AES blocks of 16 bytes"},      {3, 304, "AES blocks of 16 bytes"},
      {4, 304, "AES blocks of 16 bytes"},      {5, 304, "AES blocks of 16 bytes"},
      {6, 304, "AES blocks of 16 bytes"},
  };
  const Bytes key = Key(1);
  const Bytes iv = Key(2);
  const Bytes plain = Template();
  for (const Row& row : rows) {
    ASSERT_EQ(QVS_SetEncryptionKeyEx(usb_, row.mode, key.data(), iv.data()), QVS_OK);
    const Run fits = Encrypt(usb_, plain, row.needed);
    EXPECT_EQ(fits.result, QVS_OK) << row.why;
    EXPECT_EQ(fits.size, row.needed) << row.why;

    const Run small = Encrypt(usb_, plain, row.needed - 1);
    EXPECT_EQ(small.result, QVS_ERROR) << row.why;
    EXPECT_EQ(small.size, row.needed) << row.why << ": the size needed";
    EXPECT_EQ(small.output, Bytes(small.output.size(), 0xCD)) << row.why << ": nothing written";

    // Decryption wants the input rounded up to 32 in every mode.
    const Run cut = Decrypt(usb_, plain, 319);
    // The 300 bytes of input round up to 320, so 319 is one too few even in the AES modes. The
    // code also differs from encryption, which reports QVS_ERROR for a shortfall.
    EXPECT_EQ(cut.result, QVS_ERR_CANNOT_DECRYPT) << row.why;
    EXPECT_EQ(cut.output, Bytes(cut.output.size(), 0xCD)) << row.why << ": nothing written";
    // The ciphertext is 304 or 320 bytes long, and both round up to 320.
    EXPECT_EQ(Decrypt(usb_, Written(fits), 319).result, QVS_ERR_CANNOT_DECRYPT) << row.why;
  }
}

TEST_F(QvsEncryptionTest, RoundTripsInEveryMode) {
  const Bytes plain = Template();
  for (int mode = 0; mode <= 6; ++mode) {
    ASSERT_EQ(QVS_SetEncryptionKeyEx(usb_, mode, Key(3).data(), Key(4).data()), QVS_OK);
    const Run encrypted = Encrypt(usb_, plain);
    ASSERT_EQ(encrypted.result, QVS_OK) << "mode " << mode;
    const Bytes ciphertext = Written(encrypted);
    // Only the first 300 bytes are compared, because the padded ciphertext is longer than the
    // template and would differ by its size alone.
    EXPECT_NE(Bytes(ciphertext.begin(), ciphertext.begin() + kTemplateSize), plain)
        << "mode " << mode;
    const Run decrypted = Decrypt(usb_, Written(encrypted));
    ASSERT_EQ(decrypted.result, QVS_OK) << "mode " << mode;
    EXPECT_EQ(decrypted.size, mode == 0 ? 320 : 304) << "mode " << mode;
    // The original length is not stored anywhere in the output, so the expected value is the
    // padded template and not the 300 bytes that went in.
    EXPECT_EQ(Written(decrypted), ZeroCompleted(plain, mode == 0 ? 32 : 16))
        << "mode " << mode << ": the zero padding stays";
  }
}

TEST_F(QvsEncryptionTest, AesModesAgreeWithOpenSsl) {
  struct Row {
    int mode;
    int openssl_mode;  // 0 ECB, 1 CBC, 2 PCBC, 3 OFB, 4 CFB128, 5 CTR
    bool own_iv;
  };
  // The two numberings differ: kit mode 4 is counter mode, which the reference helper calls 5,
  // while kit modes 5 and 6 are its 3 and 4.
  const Row rows[] = {{1, 0, false}, {2, 1, false}, {3, 2, false},
                      {4, 5, true},  {5, 3, false}, {6, 4, false}};
  const Bytes key = Key(5);
  const Bytes iv = Key(6);
  // Modes 2, 3, 5 and 6 must use this IV although the test passes another one to the key function.
  const Bytes fixed_iv(crypto::AesDefaultIv, crypto::AesDefaultIv + crypto::kAesBlockSize);
  const Bytes plain = Template();
  for (const Row& row : rows) {
    ASSERT_EQ(QVS_SetEncryptionKeyEx(usb_, row.mode, key.data(), iv.data()), QVS_OK);
    const Run encrypted = Encrypt(usb_, plain);
    ASSERT_EQ(encrypted.result, QVS_OK) << "mode " << row.mode;
    // The record keeps 32 bytes of IV, but an AES block is 16 bytes, so only the first half counts
    // in counter mode.
    const Bytes used_iv = row.own_iv ? Bytes(iv.begin(), iv.begin() + 16) : fixed_iv;
    // The reference gets input that is already padded, so the comparison also covers the kit's own
    // zero padding.
    EXPECT_EQ(Written(encrypted), crypto_test::OpenSslAes(row.openssl_mode, true, key, used_iv,
                                                          ZeroCompleted(plain, 16)))
        << "mode " << row.mode;
  }
}

TEST_F(QvsEncryptionTest, ModeZeroUsesTheDefaultKeyUntilOneIsSet) {
  const Bytes plain = Template();
  // Nothing has set a key or mode since QVS_Init, so this checks the state in which a fresh record
  // starts.
  EXPECT_EQ(Mode(usb_), 0);
  EXPECT_EQ(Written(Encrypt(usb_, plain)), ReferenceRijndaelBuffer(DefaultKey(), plain));

  const Bytes key = Key(7);
  ASSERT_EQ(QVS_SetEncryptionKey(usb_, key.data()), QVS_OK);
  EXPECT_EQ(Written(Encrypt(usb_, plain)), ReferenceRijndaelBuffer(key, plain));
}

TEST_F(QvsEncryptionTest, TheDefaultKeyIsTheCryptoSetting) {
  // The records made in SetUp already run under the former default key. The replacement shows only
  // in records made after it, hence the shutdown, the replacement and then a new QVS_Init.
  ASSERT_EQ(QVS_Uninit(), QVS_OK);
  const Bytes replacement = Key(8);
  crypto::TemplateKey key{};
  std::copy(replacement.begin(), replacement.end(), key.begin());
  crypto::ReplaceDefaultTemplateKey(key);
  ASSERT_EQ(QVS_Init(), QVS_OK);
  // The handles from SetUp belong to the closed session, so the scanner is looked up again.
  void* handle = nullptr;
  ASSERT_EQ(QVS_GetScannerHandle(0, &handle), QVS_OK);
  const Bytes plain = Template();
  const Bytes encrypted = Written(Encrypt(handle, plain));
  // The default key is shared by the whole process and would otherwise carry over into later
  // tests. The ciphertext is already in hand, so the reset cannot alter what is compared.
  crypto::ResetDefaultTemplateKey();
  EXPECT_EQ(encrypted, ReferenceRijndaelBuffer(replacement, plain));
}

TEST_F(QvsEncryptionTest, TheNetworkScannerTakesTheKeyItself) {
  const Bytes plain = Template();
  const Bytes key = Key(9);
  ASSERT_EQ(QVS_SetEncryptionKey(network_, key.data()), QVS_OK);
  ASSERT_TRUE(network_key_->has_value());
  // The bytes must reach the device unchanged, all 32 of them.
  EXPECT_EQ(**network_key_, key);
  EXPECT_EQ(Written(Encrypt(network_, plain)), ReferenceRijndaelBuffer(DefaultKey(), plain))
      << "the record's cipher keeps its previous key";

  // The extended form offers the key the same way.
  const Bytes other = Key(10);
  // Mode 0 is chosen so that the ciphertext shows which key the Rijndael context holds; an AES
  // mode would use the record's key field instead.
  ASSERT_EQ(QVS_SetEncryptionKeyEx(network_, 0, other.data(), Key(11).data()), QVS_OK);
  EXPECT_EQ(**network_key_, other);
  EXPECT_EQ(Written(Encrypt(network_, plain)), ReferenceRijndaelBuffer(DefaultKey(), plain));

  // A USB scanner installs it.
  ASSERT_EQ(QVS_SetEncryptionKeyEx(usb_, 0, other.data(), Key(11).data()), QVS_OK);
  // The same call on the USB scanner changes the ciphertext, which shows that the sensor's answer
  // makes the difference and not the function used.
  EXPECT_EQ(Written(Encrypt(usb_, plain)), ReferenceRijndaelBuffer(other, plain));
}

TEST_F(QvsEncryptionTest, SetEncryptionKeyReturnsToModeZeroAndClearsTheIv) {
  ASSERT_EQ(QVS_SetEncryptionKeyEx(usb_, 4, Key(12).data(), Key(13).data()), QVS_OK);
  EXPECT_EQ(Mode(usb_), 4);
  // The IV cannot be read through the functions used here, so the test looks into the record
  // itself.
  const RecordRef record = ScannerApiProcess::Instance().table().RecordOf(usb_);
  ASSERT_TRUE(record);
  // All 32 bytes are stored, although counter mode uses only 16 of them.
  EXPECT_EQ(Bytes(record->iv.begin(), record->iv.end()), Key(13));
  ASSERT_EQ(QVS_SetEncryptionKey(usb_, Key(12).data()), QVS_OK);
  EXPECT_EQ(Mode(usb_), 0);
  EXPECT_EQ(Bytes(record->iv.begin(), record->iv.end()), Bytes(kKeySize, 0));
}

// The two encryptions of each mode differ only in the IV passed, so different ciphertext means
// that the mode used it.
TEST_F(QvsEncryptionTest, OnlyCounterModeTakesTheCallersIv) {
  const Bytes plain = Template();
  for (int mode = 1; mode <= 6; ++mode) {
    ASSERT_EQ(QVS_SetEncryptionKeyEx(usb_, mode, Key(14).data(), Key(15).data()), QVS_OK);
    const Bytes first = Written(Encrypt(usb_, plain));
    ASSERT_EQ(QVS_SetEncryptionKeyEx(usb_, mode, Key(14).data(), Key(16).data()), QVS_OK);
    const Bytes second = Written(Encrypt(usb_, plain));
    EXPECT_EQ(first != second, mode == 4) << "mode " << mode;
  }
}

TEST_F(QvsEncryptionTest, WrongKeyGivesUnknownFormatWithTheOutputWritten) {
  const Bytes plain = Template();
  // One mode for each kind of path: Rijndael, AES without an IV, and AES in counter mode with the
  // caller's IV.
  for (int mode : {0, 1, 4}) {
    ASSERT_EQ(QVS_SetEncryptionKeyEx(usb_, mode, Key(17).data(), Key(18).data()), QVS_OK);
    const Bytes encrypted = Written(Encrypt(usb_, plain));
    // The IV stays the same, so the key alone is wrong.
    ASSERT_EQ(QVS_SetEncryptionKeyEx(usb_, mode, Key(19).data(), Key(18).data()), QVS_OK);
    const Run wrong = Decrypt(usb_, encrypted);
    // A wrong key can still yield 0x44, 0x45 or 0x46 by chance, and the call would then return
    // QVS_OK. This stops the test with a clear reason if changed seeds run into that.
    ASSERT_FALSE(wrong.output[0] >= 0x44 && wrong.output[0] <= 0x46)
        << "mode " << mode << ": the keys happen to give a template byte; pick others";
    EXPECT_EQ(wrong.result, QVS_ERR_UNKNOWN_TEMPLATE_FORMAT) << "mode " << mode;
    EXPECT_EQ(wrong.size, mode == 0 ? 320 : 304) << "mode " << mode;
    // Byte 1 no longer holds the fill value, so the output was written although the result is an
    // error.
    EXPECT_NE(wrong.output[1], 0xCD) << "mode " << mode << ": the output is written";
  }
  // The other first bytes the API accepts.
  for (uint8_t first : {0x44, 0x46}) {
    // The loop above left the scanner in mode 4 under the wrong key, so key and mode are set
    // afresh before this round trip.
    ASSERT_EQ(QVS_SetEncryptionKeyEx(usb_, 1, Key(17).data(), Key(18).data()), QVS_OK);
    Bytes other = plain;
    other[0] = first;
    EXPECT_EQ(Decrypt(usb_, Written(Encrypt(usb_, other))).result, QVS_OK) << int{first};
  }
}

// The key function accepts the number without complaint, and the failure appears only when a
// template is processed.
TEST_F(QvsEncryptionTest, UnknownModeIsStoredAndProducesNothing) {
  ASSERT_EQ(QVS_SetEncryptionKeyEx(usb_, 9, Key(20).data(), Key(21).data()), QVS_OK);
  EXPECT_EQ(Mode(usb_), 9);
  const Run encrypted = Encrypt(usb_, Template());
  EXPECT_EQ(encrypted.result, QVS_ERROR);
  EXPECT_EQ(encrypted.size, 0);
  // The capacity of 1024 passes the size check, so the call gets as far as looking for a cipher
  // and finds none for mode 9.
  const Run decrypted = Decrypt(usb_, Template());
  EXPECT_EQ(decrypted.result, QVS_ERROR);
  EXPECT_EQ(decrypted.size, 0);
  EXPECT_EQ(decrypted.output, Bytes(decrypted.output.size(), 0xCD));
}

TEST_F(QvsEncryptionTest, EmptyInputProducesNothing) {
  for (int mode : {0, 1}) {
    ASSERT_EQ(QVS_SetEncryptionKeyEx(usb_, mode, Key(22).data(), Key(23).data()), QVS_OK);
    // Gives the calls a pointer that is not null, so they reach the handling of empty input and
    // are not refused for their arguments.
    uint8_t byte = 0x45;
    uint8_t out[64] = {};
    int size = 64;
    EXPECT_EQ(QVS_EncryptTemplate(usb_, &byte, 0, out, &size), QVS_ERROR) << "mode " << mode;
    EXPECT_EQ(size, 0);
    // Size 0 with an output of capacity 0: nothing is produced and nothing
    // beyond the empty output is looked at.
    size = 0;
    // The byte passed as output holds 0x45, a valid first template byte. Judging it would give
    // QVS_OK, so the expected error shows that it was not looked at.
    EXPECT_EQ(QVS_DecryptTemplate(usb_, &byte, 0, &byte, &size), QVS_ERROR) << "mode " << mode;
    EXPECT_EQ(size, 0);
    size = 16;
    // A negative size is treated as empty input and gives the same result as 0.
    EXPECT_EQ(QVS_EncryptTemplate(usb_, &byte, -5, out, &size), QVS_ERROR) << "mode " << mode;
  }
}

TEST_F(QvsEncryptionTest, NullArgumentsAreRefused) {
  const Bytes key = Key(24);
  Bytes buffer(64);
  int size = 64;
  int not_a_scanner = 0;
  // The second address is valid memory but no scanner handle, so the lookup itself has to refuse
  // it.
  for (void* handle : {static_cast<void*>(nullptr), static_cast<void*>(&not_a_scanner)}) {
    EXPECT_EQ(QVS_SetEncryptionKey(handle, key.data()), QVS_ERR_INVALID_PARAMETERS);
    EXPECT_EQ(QVS_SetEncryptionKeyEx(handle, 1, key.data(), key.data()),
              QVS_ERR_INVALID_PARAMETERS);
    EXPECT_EQ(QVS_EncryptTemplate(handle, buffer.data(), 10, buffer.data(), &size),
              QVS_ERR_INVALID_PARAMETERS);
    EXPECT_EQ(QVS_DecryptTemplate(handle, buffer.data(), 10, buffer.data(), &size),
              QVS_ERR_INVALID_PARAMETERS);
  }
  EXPECT_EQ(QVS_SetEncryptionKey(usb_, nullptr), QVS_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(QVS_SetEncryptionKeyEx(usb_, 1, nullptr, key.data()), QVS_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(QVS_SetEncryptionKeyEx(usb_, 1, key.data(), nullptr), QVS_ERR_INVALID_PARAMETERS);
  // The refused calls above asked for mode 1, so a mode of 0 shows that the arguments are checked
  // before the record is changed.
  EXPECT_EQ(Mode(usb_), 0) << "a refused call changes nothing";
  // Both functions have the same signature, so one loop covers each null argument for the two of
  // them.
  for (auto* call : {&QVS_EncryptTemplate, &QVS_DecryptTemplate}) {
    EXPECT_EQ(call(usb_, nullptr, 10, buffer.data(), &size), QVS_ERR_INVALID_PARAMETERS);
    EXPECT_EQ(call(usb_, buffer.data(), 10, nullptr, &size), QVS_ERR_INVALID_PARAMETERS);
    EXPECT_EQ(call(usb_, buffer.data(), 10, buffer.data(), nullptr), QVS_ERR_INVALID_PARAMETERS);
  }
}

TEST_F(QvsEncryptionTest, LogEntries) {
  const Bytes plain = Template();
  // Collects the log of one sequence that passes through each outcome checked below: success, too
  // little room and an unknown format. The capacity of 303 is one short of the 304 needed, and 300
  // is below the 320 that decryption asks for.
  const auto lines = export_test::BusinessLogOf([&] {
    ASSERT_EQ(QVS_SetEncryptionKeyEx(usb_, 1, Key(25).data(), Key(26).data()), QVS_OK);
    const Bytes encrypted = Written(Encrypt(usb_, plain));
    (void)Encrypt(usb_, plain, 303);
    (void)Decrypt(usb_, encrypted);
    (void)Decrypt(usb_, encrypted, 300);
    // Returns the scanner to mode 0 under another key, so the AES ciphertext from above now
    // decrypts to bytes that are no template and the unknown format is logged.
    ASSERT_EQ(QVS_SetEncryptionKey(usb_, Key(27).data()), QVS_OK);
    (void)Decrypt(usb_, encrypted);
  });
  using export_test::Logged;
  // The entry must be absent although QVS_SetEncryptionKeyEx was called and succeeded, since its
  // success is logged under the plain function's name.
  EXPECT_FALSE(Logged(lines, "QVS_SetEncryptionKeyEx() successful"))
      << "both key functions report under one name";
  EXPECT_TRUE(Logged(lines, "QVS_SetEncryptionKey() successful"));
  EXPECT_TRUE(Logged(lines, "QVS_EncryptTemplate() successful"));
  EXPECT_TRUE(Logged(lines, "QVS_EncryptTemplate() Template output buffer size is too small"));
  EXPECT_TRUE(Logged(lines, "QVS_DecryptTemplate() successful"));
  EXPECT_TRUE(Logged(lines, "QVS_DecryptTemplate() Template output buffer size is too small"));
  EXPECT_TRUE(Logged(lines, "QVS_DecryptTemplate() QVS_ERR_UNKNOWN_TEMPLATE_FORMAT"));
}

}  // namespace
}  // namespace scanner_api
