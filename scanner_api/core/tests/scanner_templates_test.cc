// The template entry points over a test scanner whose capture frame is the
// fingerprint fixture: extraction of every template type, the card overflow,
// minutiae counts of foreign bytes and template selection.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/compact_template.h"
#include "scanner_api/core/tests/scanner_api_fixture.h"
#include "scanner_api/templates/tests/template_test_images.h"

namespace scanner_api {
namespace {

// The size of the captured frame, and so also the upper bounds for a core position.
constexpr int kWidth = 288;
constexpr int kHeight = 340;
// Marks bytes that no call has written.
constexpr uint8_t kUntouched = 0xAB;

// SetUp captures one fingerprint image into the scanner's record, and the tests extract templates
// from that stored image as often as they like. The scanner's template type decides both what an
// extraction writes and how QVS_GetFeatureNumber reads bytes, so tests set the type first.
class ScannerTemplatesTest : public ScannerApiFixture {
 protected:
  void SetUp() override {
    script_ = bus_.Plug(5);
    // Image size and frame are scripted before StartApi, so the scanner is complete when the API
    // finds it, and the capture below delivers the fingerprint.
    script_->SetImageSize(kWidth, kHeight);
    const testing::TestImage image = testing::FixtureInFrame(kWidth, kHeight, 15, -10);
    testing::TestFrame frame;
    frame.pixels = std::make_shared<const std::vector<uint8_t>>(image.pixels);
    script_->SetCaptureFrame(frame);
    StartApi();
    handle_ = Handle(0);
    ASSERT_EQ(QVS_CaptureSingleImage(handle_), QVS_OK);
  }

  // Extracts into a buffer of max_size bytes followed by a guard area.
  int Extract(int max_size, std::vector<uint8_t>* out, int* size, int* quality) {
    // Refills the whole buffer on each call, so bytes of an earlier, larger template cannot hide a
    // write into the guard area.
    out->assign(static_cast<size_t>(max_size) + kGuard, kUntouched);
    return QVS_ExtractEx(handle_, max_size, out->data(), size, quality);
  }

  static bool GuardIntact(const std::vector<uint8_t>& out, int max_size) {
    // Checks from max_size on. Bytes below it may be left unwritten by a template that is shorter
    // than the buffer.
    for (size_t i = static_cast<size_t>(max_size); i < out.size(); ++i) {
      if (out[i] != kUntouched) return false;
    }
    return true;
  }

  static constexpr int kGuard = 64;
  std::shared_ptr<testing::TestSensorScript> script_;
  void* handle_ = nullptr;
};

TEST_F(ScannerTemplatesTest, EveryTemplateTypeReadsBack) {
  // 1234 is no known type. It is stored all the same, and the extraction then delivers a compact
  // template, which the check further down confirms.
  for (const int type : {QVS_TEMPLATE_COMPACT, QVS_TEMPLATE_ISO, QVS_TEMPLATE_ANSI,
                         QVS_TEMPLATE_COMPACT_CARD, QVS_TEMPLATE_NORMAL_CARD, 1234}) {
    SCOPED_TRACE(type);
    ASSERT_EQ(QVS_SetTemplateType(handle_, type), QVS_OK);
    int stored = 0;
    ASSERT_EQ(QVS_GetTemplateType(handle_, &stored), QVS_OK);
    EXPECT_EQ(stored, type) << "any value is kept";
    // The ISO flag follows the type in both directions here: it is 1 after the ISO type and 0
    // after any of the others.
    EXPECT_EQ(GetInt(handle_, QVS_PARAM_ISO_TEMPLATE), type == QVS_TEMPLATE_ISO ? 1 : 0);

    std::vector<uint8_t> out;
    // Starts at -1, so the range checks below fail if a value is not written.
    int size = -1, quality = -1;
    ASSERT_EQ(Extract(1024, &out, &size, &quality), QVS_OK);
    EXPECT_GT(size, 0);
    EXPECT_LE(size, 1024);
    EXPECT_GT(quality, 0);
    EXPECT_LE(quality, 100);
    EXPECT_TRUE(GuardIntact(out, 1024));
    if (type == 1234) {
      EXPECT_EQ(engine::CheckCompactTemplate(out.data(), size), 1);
    }

    // Reads the template back under the same type, which shows that the bytes are valid and not
    // only that their size fits.
    int number = -1;
    ASSERT_EQ(QVS_GetFeatureNumber(handle_, out.data(), size, &number), QVS_OK);
    EXPECT_GT(number, 9);
  }
}

TEST_F(ScannerTemplatesTest, ExtractWritesAtMost384Bytes) {
  // QVS_Extract is not told the buffer size, so a caller has to provide 384 bytes. The guard
  // begins right behind them.
  std::vector<uint8_t> out(384 + kGuard, kUntouched);
  int size = 0, quality = 0;
  ASSERT_EQ(QVS_Extract(handle_, out.data(), &size, &quality), QVS_OK);
  EXPECT_GT(size, 0);
  EXPECT_LE(size, 384);
  EXPECT_TRUE(GuardIntact(out, 384));
}

// A card record is sized by the caller's buffer (and the card limit of 1024
// bytes): it is written within the buffer or refused with -302, never copied
// past the buffer nor reported as written when it was not.
TEST_F(ScannerTemplatesTest, CardTemplatesStayWithinTheBuffer) {
  for (const int type : {QVS_TEMPLATE_COMPACT_CARD, QVS_TEMPLATE_NORMAL_CARD}) {
    SCOPED_TRACE(type);
    ASSERT_EQ(QVS_SetTemplateType(handle_, type), QVS_OK);
    std::vector<uint8_t> out;
    int full = 0, quality = 0;
    // The buffer is twice the card limit, so the record gets its full size, and that size becomes
    // the reference for the smaller buffers below.
    ASSERT_EQ(Extract(2048, &out, &full, &quality), QVS_OK);
    EXPECT_LE(full, 1024);
    // With a full size of 400, for example, the buffers would be 400, 399, 200, 64, 16 and 1
    // bytes. Sizes in between may end in a shorter record or a refusal; only the exact fit and the
    // single byte have a fixed result.
    for (const int max_size : {full, full - 1, full / 2, 64, 16, 1}) {
      SCOPED_TRACE(max_size);
      // A value that no extraction reports, so a size written on failure is noticed.
      int size = -7;
      const int result = Extract(max_size, &out, &size, &quality);
      EXPECT_TRUE(GuardIntact(out, max_size));
      if (result == QVS_OK) {
        EXPECT_GT(size, 0);
        EXPECT_LE(size, max_size);
        int number = -1;
        // A record that was shortened to fit must still be readable.
        EXPECT_EQ(QVS_GetFeatureNumber(handle_, out.data(), size, &number), QVS_OK);
      } else {
        EXPECT_EQ(result, QVS_ERR_EXTRACTION_FAILED);
        EXPECT_EQ(size, -7) << "nothing reported as written";
      }
      if (max_size == full) {
        EXPECT_EQ(result, QVS_OK) << "an exact fit is delivered";
      }
      if (max_size == 1) {
        EXPECT_EQ(result, QVS_ERR_EXTRACTION_FAILED);
      }
    }
  }
}

TEST_F(ScannerTemplatesTest, ResultCodesOfExtraction) {
  std::vector<uint8_t> out(1024);
  int size = 0, quality = 0;
  EXPECT_EQ(QVS_ExtractEx(nullptr, 1024, out.data(), &size, &quality), QVS_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(QVS_ExtractEx(handle_, 1024, nullptr, &size, &quality), QVS_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(QVS_ExtractEx(handle_, 1024, out.data(), &size, nullptr), QVS_ERR_INVALID_PARAMETERS);
  // A maximum size of 0 counts as a bad parameter and not as a failed extraction.
  EXPECT_EQ(QVS_ExtractEx(handle_, 0, out.data(), &size, &quality), QVS_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(QVS_SetTemplateType(nullptr, 2001), QVS_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(QVS_GetTemplateType(handle_, nullptr), QVS_ERR_INVALID_PARAMETERS);

  // Clearing comes last because the checks above rely on the captured image still being there.
  ASSERT_EQ(QVS_ClearCaptureImageBuffer(handle_), QVS_OK);
  EXPECT_EQ(QVS_ExtractEx(handle_, 1024, out.data(), &size, &quality), QVS_ERR_EXTRACTION_FAILED)
      << "a cleared image is refused";
}

// With core detection the result is a core hint or 0, and the record keeps
// the core position it reports.
TEST_F(ScannerTemplatesTest, CoreCheckResultAndPositionReachTheRecord) {
  SetInt(handle_, QVS_PARAM_DETECT_CORE, 1);
  std::vector<uint8_t> out;
  int size = 0, quality = 0;
  const int result = Extract(1024, &out, &size, &quality);
  // Both outcomes are allowed, since this test does not fix where the core of the fixture lies.
  // The hints cover -351 (no core) to -359.
  EXPECT_TRUE(result == QVS_OK || (result <= -351 && result >= -359)) << result;
  // A hint is not a failure: a caller that drops the template on each result other than 0 would
  // lose a usable one.
  EXPECT_GT(size, 0) << "the template is written with the hint";
  const RecordRef record = Record(0);
  // Without a core both coordinates are -1; otherwise they must lie within the image.
  if (result == QVS_ERR_CORE_NOT_DETECTED) {
    EXPECT_EQ(record->coreX, -1);
    EXPECT_EQ(record->coreY, -1);
  } else {
    EXPECT_GE(record->coreX, 0);
    EXPECT_LT(record->coreX, kWidth);
    EXPECT_GE(record->coreY, 0);
    EXPECT_LT(record->coreY, kHeight);
  }
}

// Bytes that do not read as the scanner's template type are refused, and
// never counted as the previous template's minutiae.
TEST_F(ScannerTemplatesTest, FeatureNumberOfForeignBytes) {
  std::vector<uint8_t> good;
  int size = 0, quality = 0;
  ASSERT_EQ(Extract(1024, &good, &size, &quality), QVS_OK);
  int number = -1;
  // A good count comes first on purpose, so that a count left over from it would show up in the
  // cases below.
  ASSERT_EQ(QVS_GetFeatureNumber(handle_, good.data(), size, &number), QVS_OK);

  const std::vector<uint8_t> garbage(64, 0xFF);
  // A copy cut to 12 bytes, which keeps a proper start but lacks the data that follows it.
  std::vector<uint8_t> claims_more = good;
  claims_more.resize(12);  // the header says more bytes follow than given
  struct Case {
    int type;
    const std::vector<uint8_t>* bytes;
    const char* reason;
  } cases[] = {
      {QVS_TEMPLATE_COMPACT, &garbage, "garbage as compact"},
      {QVS_TEMPLATE_COMPACT, &claims_more, "compact header longer than the bytes"},
      {QVS_TEMPLATE_ISO, &garbage, "garbage as ISO"},
      {QVS_TEMPLATE_ANSI, &garbage, "garbage as ANSI"},
      {QVS_TEMPLATE_COMPACT_CARD, &garbage, "garbage as compact card"},
      {QVS_TEMPLATE_NORMAL_CARD, &good, "a compact template as normal card"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // The same bytes can be valid under one type and foreign under another: `good` is a compact
    // template and is refused only once the type is normal card.
    ASSERT_EQ(QVS_SetTemplateType(handle_, c.type), QVS_OK);
    int count = -5;
    EXPECT_EQ(
        QVS_GetFeatureNumber(handle_, c.bytes->data(), static_cast<int>(c.bytes->size()), &count),
        QVS_ERR_UNKNOWN_TEMPLATE_FORMAT);
    // The count is left as it was on a refusal, so a caller must look at the result first.
    EXPECT_EQ(count, -5);
  }
  EXPECT_EQ(QVS_GetFeatureNumber(nullptr, good.data(), size, &number), QVS_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(QVS_GetFeatureNumber(handle_, nullptr, size, &number), QVS_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(QVS_GetFeatureNumber(handle_, good.data(), size, nullptr), QVS_ERR_INVALID_PARAMETERS);
}

TEST_F(ScannerTemplatesTest, SelectTemplateEx) {
  ASSERT_EQ(QVS_SetTemplateType(handle_, QVS_TEMPLATE_ISO), QVS_OK);
  std::vector<uint8_t> one;
  int size = 0, quality = 0;
  ASSERT_EQ(Extract(1024, &one, &size, &quality), QVS_OK);
  // Cuts the filler off, so each input holds exactly the template.
  one.resize(size);

  // Three identical captures; two are chosen and written in the type.
  std::vector<std::vector<uint8_t>> inputs(4, one);
  std::vector<unsigned char*> in;
  // These pointers lead into the vectors' own memory, so neither the inputs nor the outputs may be
  // resized from here on.
  for (auto& t : inputs) in.push_back(t.data());
  std::vector<int> in_sizes(inputs.size(), size);
  std::vector<std::vector<uint8_t>> outputs(3, std::vector<uint8_t>(1024, 0));
  std::vector<unsigned char*> out;
  for (auto& t : outputs) out.push_back(t.data());
  std::vector<int> out_sizes(outputs.size(), 0);

  ASSERT_EQ(QVS_SelectTemplateEx(handle_, 1024, in.data(), in_sizes.data(), 3, out.data(),
                                 out_sizes.data(), 2),
            QVS_OK);
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    ASSERT_GT(out_sizes[k], 0);
    int number = -1;
    EXPECT_EQ(QVS_GetFeatureNumber(handle_, out[k], out_sizes[k], &number), QVS_OK);
    EXPECT_GT(number, 9);
  }

  struct Case {
    int input_count;
    int output_count;
    int result;
  } counts[] = {{3, 3, QVS_ERR_NOT_SUPPORTED},
                {11, 2, QVS_ERR_NOT_SUPPORTED},
                {2, 1, QVS_ERR_NOT_SUPPORTED},
                {3, 0, QVS_ERR_NOT_SUPPORTED},
                {4, 3, QVS_OK}};
  for (const Case& c : counts) {
    SCOPED_TRACE(::testing::Message() << c.input_count << " -> " << c.output_count);
    // The arrays hold only four inputs, so the case with 11 also relies on the count being refused
    // before any input is read.
    EXPECT_EQ(QVS_SelectTemplateEx(handle_, 1024, in.data(), in_sizes.data(), c.input_count,
                                   out.data(), out_sizes.data(), c.output_count),
              c.result);
  }
  EXPECT_EQ(QVS_SelectTemplateEx(nullptr, 1024, in.data(), in_sizes.data(), 3, out.data(),
                                 out_sizes.data(), 2),
            QVS_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(QVS_SelectTemplateEx(handle_, 1024, nullptr, in_sizes.data(), 3, out.data(),
                                 out_sizes.data(), 2),
            QVS_ERR_INVALID_PARAMETERS);

  std::vector<uint8_t> garbage(64, 0xFF);
  // One unreadable input is enough to refuse the whole selection. This comes last because it
  // replaces the second input for good.
  in[1] = garbage.data();
  in_sizes[1] = static_cast<int>(garbage.size());
  EXPECT_EQ(QVS_SelectTemplateEx(handle_, 1024, in.data(), in_sizes.data(), 3, out.data(),
                                 out_sizes.data(), 2),
            QVS_ERR_UNKNOWN_TEMPLATE_FORMAT);
}

}  // namespace
}  // namespace scanner_api
