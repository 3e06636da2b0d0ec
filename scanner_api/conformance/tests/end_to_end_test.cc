// Every model of the model registry from capture to verdict through the
// public functions: its virtual scanner shows impressions of three fingers,
// QVS_Init finds it through the built-in factory, QVS_CaptureSingleImage takes
// each finger through the model's capture flow into an image of the model's
// registered size, and the templates of QVS_ExtractEx verify with the matcher
// API: the same finger matches, the others do not. A captured image also
// leaves through the image exports (BMP, ISO/IEC 19794-4, WSQ) in the model's
// size at 500 dpi.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/usb/fault_rule.h"
#include "platform/wsq/wsq_decoder.h"
#include "scanner_api/conformance/factory_opening.h"
#include "scanner_api/conformance/fault_table.h"
#include "scanner_api/conformance/model_rig.h"
#include "scanner_api/conformance/type6_pass_clocks.h"
#include "scanner_api/core/qvs_api.h"
#include "scanner_api/core/scanner_api_process.h"
#include "scanner_api/core/sensor_factory.h"
#include "scanner_api/testing/model_end_to_end.h"
#include "scanner_api/testing/test_scanner_bus.h"
#include "sensor/registry/built_in_models.h"
#include "transport/frame_pair/protocol.h"

namespace scanner_api::conformance {
namespace {

namespace fp = sim::fingerprint;
using platform::usb::FaultKind;
using platform::usb::FaultRule;

// Generous: the thread sanitizer slows the per-pixel work a hundredfold.
constexpr int kEndToEndTimeoutMs = 240'000;

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
constexpr int kResolutionDpi = 500;
// A capture on a frozen scanner looks this long, then gives up.
constexpr int kFrozenScannerTimeoutMs = 1'000;

// How the fingers of a print set meet the kit.
enum class Opening {
  // QVS_Init and QVS_Uninit around every capture: each finger meets a freshly
  // opened scanner.
  kPerCapture,
  // One QVS_Init for the whole set: the model captures finger after finger
  // on one open scanner.
  kOnce,
};

// Four impressions (A, A', B, C) of synthetic fingers: the masters come from
// `master_seed`, the impressions from `first_seed` onwards.
struct PrintSet {
  uint64_t master_seed = 31;
  uint64_t first_seed = 301;
  Opening opening = Opening::kPerCapture;
  // When set, one more capture of A' runs with these faults injected after
  // the open, and must still match A: faults the model's capture rides out.
  std::vector<FaultRule> faults = {};
  const char* faults_what = nullptr;
  // False for a set left out under the thread sanitizer, with the reason
  // at its row: mostly sets whose captures run no thread the row's first
  // set does not (the sanitizer makes each set about a minute, and the
  // first set stands for them).
  bool under_thread_sanitizer = true;
};

// What one model's run expects beyond what every model does. Each model
// keeps the prints, and the way they reach it, that its end-to-end checks
// were first written with: a set that runs its fingers on one open scanner
// comes from a check of the model's own class, which captured all four with
// one object.
struct EndToEndRow {
  std::string_view name;
  std::vector<PrintSet> prints = {PrintSet{}};
  // Scanners QVS_Init finds with the model's one virtual scanner present.
  int scanners = 1;
  const char* why_more_scanners = nullptr;
};

// The type-6 capture rides out a refused frame header (the start frame then
// has no background and the capture goes on) and two short image transfers.
std::vector<FaultRule> Type6CaptureFaults() {
  FaultRule shorts = FaultRule::Short(FaultRule::OnBulk(0x81, FaultKind::kShortTransfer), 4096);
  shorts.skip = 3;
  shorts.times = 2;
  FaultRule header =
      FaultRule::OnControl(transport::frame_pair::request::kHeaderN.code, FaultKind::kStall);
  header.skip = 0;
  return {shorts, header};
}

const std::vector<EndToEndRow>& Rows() {
  static const std::vector<EndToEndRow> rows = {
      {.name = "type0",
       .prints = {{},
                  {.master_seed = 53,
                   .first_seed = 201,
                   .opening = Opening::kOnce,
                   .under_thread_sanitizer = false}},
       .scanners = 2,
       .why_more_scanners = "the virtual adapter library presents two devices; the first shows "
                            "the print"},
      {.name = "type1",
       .prints = {{.master_seed = 29, .first_seed = 211},
                  {.master_seed = 41, .first_seed = 101, .under_thread_sanitizer = false}}},
      {.name = "type2",
       .prints = {{.master_seed = 21, .first_seed = 201},
                  {.master_seed = 21,
                   .first_seed = 201,
                   .opening = Opening::kOnce,
                   .under_thread_sanitizer = false}}},
      {.name = "type3",
       .prints = {{.master_seed = 21, .first_seed = 201},
                  {.master_seed = 21,
                   .first_seed = 201,
                   .opening = Opening::kOnce,
                   .under_thread_sanitizer = false}}},
      // Fingers in a row on one open type-4 module are checked beside the
      // model (sensor/type4/tests), on a module that keeps the finger where
      // it lies: the registry's virtual module shifts it at every capture,
      // and the second finger on one open scanner then never settles (the
      // capture waits out its timeout).
      {.name = "type4", .prints = {{.master_seed = 41, .first_seed = 401}}},
      {.name = "type5",
       .prints = {{.master_seed = 23, .first_seed = 201}, {.master_seed = 31, .first_seed = 301}}},
      {.name = "type6",
       .prints = {{},
                  {.master_seed = 61,
                   .first_seed = 601,
                   .faults = Type6CaptureFaults(),
                   .faults_what = "a refused frame header and two short image transfers"}}},
      {.name = "type7", .prints = {{.master_seed = 71, .first_seed = 701}}},
      // The network scanner's image over HTTP is checked beside the model
      // (sensor/type32/tests): the registry's factory opens the model with
      // the kit's HTTP port, where no virtual server listens.
      {.name = "type32"},
  };
  return rows;
}

EndToEndRow RowOf(const ModelProfile& model) {
  for (const EndToEndRow& row : Rows()) {
    if (row.name == model.name) return row;
  }
  return EndToEndRow{.name = model.name};
}

// The built-in factory, with each type-6 model opened on a pass clock of its
// own (see Type6PassClocks).
SensorFactoryTable FactoryOn(const Type6PassClocks& clocks) {
  const sensor::registry::ModelDescriptor* type6 =
      sensor::registry::BuiltInModels().FindByName("type6");
  return type6 != nullptr ? FactoryOpening(*type6, clocks.Opener()) : BuiltInSensorFactory();
}

std::string Describe(const PrintSet& set) {
  return "prints " + std::to_string(set.master_seed) + "/" + std::to_string(set.first_seed) +
         (set.opening == Opening::kOnce ? " on one open scanner" : " each on a fresh open");
}

uint32_t Little32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

uint16_t Big16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}

class ModelEndToEnd : public ::testing::TestWithParam<ModelProfile> {
 protected:
  void SetUp() override {
    ASSERT_GT(profile().print_width, 0) << "the model has no rig facts in the fault table";
    rig_ = MakeModelRig(profile());
    const std::string library = rig_->AdapterLibraryPath();
    if (!library.empty()) {
      previous_library_ = ScannerApiProcess::Instance().SwapAdapterLibraryPath(library);
    }
  }
  void TearDown() override {
    rig_.reset();
    if (!previous_library_.empty()) {
      ScannerApiProcess::Instance().SwapAdapterLibraryPath(previous_library_);
    }
  }

  const ModelProfile& profile() const { return GetParam(); }

  // QVS_Init, and the handle of the model's scanner with the test's timeout
  // set; null (the kit still open) when there is none.
  void* OpenKit(const EndToEndRow& row) {
    EXPECT_EQ(QVS_Init(), QVS_OK);
    int count = 0;
    EXPECT_EQ(QVS_GetScannerNumber(&count), QVS_OK);
    EXPECT_EQ(count, row.scanners) << "the factory makes the model's object; "
                                   << (row.why_more_scanners ? row.why_more_scanners : "");
    void* handle = nullptr;
    if (count < 1 || QVS_GetScannerHandle(0, &handle) != QVS_OK) return nullptr;
    int type = 0;
    EXPECT_EQ(QVS_GetScannerType(handle, &type), QVS_OK);
    EXPECT_EQ(type, profile().model->type_code);
    int timeout = kEndToEndTimeoutMs;
    EXPECT_EQ(QVS_SetParameter(handle, QVS_PARAM_TIMEOUT, &timeout), QVS_OK);
    return handle;
  }

  // Captures the finger on the scanner and extracts its template (empty
  // when the capture failed).
  std::vector<uint8_t> CaptureTemplate(void* handle) {
    if (handle == nullptr) return {};
    const int captured = QVS_CaptureSingleImage(handle);
    EXPECT_EQ(captured, QVS_OK);
    if (captured != QVS_OK) return {};
    CheckImageSize(handle);
    std::vector<uint8_t> out(1024);
    int size = 0, quality = 0;
    EXPECT_EQ(QVS_ExtractEx(handle, static_cast<int>(out.size()), out.data(), &size, &quality),
              QVS_OK);
    EXPECT_GT(quality, 0);
    out.resize(static_cast<size_t>(std::max(size, 0)));
    return out;
  }

  // The templates of `prints`, opened as `opening` says; `faults` are played
  // after each open.
  std::vector<std::vector<uint8_t>> CaptureTemplates(const EndToEndRow& row,
                                                     const std::vector<fp::Impression>& prints,
                                                     Opening opening,
                                                     const std::vector<FaultRule>& faults = {}) {
    std::vector<std::vector<uint8_t>> templates;
    void* handle = nullptr;
    for (const fp::Impression& print : prints) {
      rig_->ShowPrint(print);
      if (opening == Opening::kPerCapture || templates.empty()) {
        handle = OpenKit(row);
        for (const FaultRule& rule : faults) EXPECT_TRUE(rig_->InjectFault(rule));
      }
      templates.push_back(CaptureTemplate(handle));
      if (opening == Opening::kPerCapture) {
        rig_->ClearFaults();
        EXPECT_EQ(QVS_Uninit(), QVS_OK);
      }
    }
    if (opening == Opening::kOnce) {
      rig_->ClearFaults();
      EXPECT_EQ(QVS_Uninit(), QVS_OK);
    }
    return templates;
  }

  // The geometry the model must give: the registered one, or some for a
  // model that reports its own sizes (none registered).
  void CheckImageSize(void* handle) {
    int width = 0, height = 0, resolution = 0;
    ASSERT_EQ(QVS_GetCaptureImageBufferInfo(handle, &width, &height, &resolution), QVS_OK);
    const sensor::SensorGeometry& g = profile().model->geometry;
    if (g.image_width > 0) {
      EXPECT_EQ(width, g.image_width);
      EXPECT_EQ(height, g.image_height);
    } else {
      EXPECT_GT(width, 0);
      EXPECT_GT(height, 0);
    }
    EXPECT_EQ(resolution, kResolutionDpi);
  }

  void RunPrintSet(const EndToEndRow& row, const PrintSet& set) {
    // Impressions 1 and 2 of finger A, one each of fingers B and C.
    const std::vector<fp::Impression> prints = testing::FourImpressions(
        profile().print_width, profile().print_height, set.master_seed, set.first_seed);
    std::vector<std::vector<uint8_t>> templates = CaptureTemplates(row, prints, set.opening);
    for (const std::vector<uint8_t>& t : templates) ASSERT_FALSE(t.empty());
    if (!set.faults.empty()) {
      SCOPED_TRACE(set.faults_what);
      templates.push_back(
          CaptureTemplates(row, {prints[1]}, Opening::kPerCapture, set.faults).front());
      ASSERT_FALSE(templates.back().empty());
    }
    auto verify = [&](size_t a, size_t b) {
      return testing::VerifyTemplates(templates[a], templates[b]);
    };
    EXPECT_EQ(verify(0, 1), 1) << "impression 2 of finger A";
    EXPECT_EQ(verify(0, 2), 0) << "finger B";
    EXPECT_EQ(verify(0, 3), 0) << "finger C";
    EXPECT_EQ(verify(2, 3), 0) << "finger B against C";
    if (!set.faults.empty()) {
      EXPECT_EQ(verify(0, 4), 1) << "impression 2 of finger A, captured through "
                                 << set.faults_what;
    }
  }

  std::unique_ptr<ModelRig> rig_;
  std::string previous_library_;
  Type6PassClocks type6_clocks_;
  // The kit's own probing: the built-in factory (type 6 on its pass clocks)
  // and the devices on the process's bus (the rig's).
  testing::ScopedProbeSources sources_{
      ProbeSources{FactoryOn(type6_clocks_), SystemDeviceCounts()}};
};

TEST_P(ModelEndToEnd, SameFingerMatchesAndOtherFingersDoNot) {
  const EndToEndRow row = RowOf(profile());
  ASSERT_FALSE(row.prints.empty());
  if (kThreadSanitizer && !row.prints.front().under_thread_sanitizer) {
    GTEST_SKIP() << "the set is left out under the thread sanitizer (see its row)";
  }
  SCOPED_TRACE(Describe(row.prints.front()));
  RunPrintSet(row, row.prints.front());
  if (profile().name == "type6") {
    EXPECT_TRUE(type6_clocks_.AnyModelSlept()) << "the model opened on the clock it was given";
  }
}

// The model's further print sets, in a test of their own: each set takes
// about a minute under the thread sanitizer, and one process per test keeps
// every one well within its time limit.
TEST_P(ModelEndToEnd, SameFingerMatchesInTheFurtherPrintSets) {
  const EndToEndRow row = RowOf(profile());
  if (row.prints.size() < 2) GTEST_SKIP() << "the model has one print set";
  int ran = 0;
  for (size_t i = 1; i < row.prints.size(); ++i) {
    const PrintSet& set = row.prints[i];
    if (kThreadSanitizer && !set.under_thread_sanitizer) continue;
    SCOPED_TRACE(Describe(set));
    RunPrintSet(row, set);
    ++ran;
  }
  if (ran == 0) {
    GTEST_SKIP() << "the further sets run no thread the first set does not; under the thread "
                    "sanitizer the first set stands for them";
  }
}

// The captured image as the exports give it: the BMP holds the capture's
// pixels bottom-up in 8-bit gray at 500 dpi, the raw 19794-4 record holds
// them top-down with the model's size and 500 ppi, and the WSQ stream
// decodes to the model's size.
class ImageExports {
 public:
  ImageExports(void* handle, int width, int height)
      : handle_(handle), width_(width), height_(height) {
    pixels_.resize(static_cast<size_t>(width) * height);
    EXPECT_EQ(QVS_GetCaptureImageBuffer(handle, pixels_.data()), QVS_OK);
  }

  void CheckBmp() const {
    int size = 0;
    EXPECT_EQ(QVS_GetCaptureImageBufferToBMPImageBuffer(handle_, nullptr, 0, &size),
              QVS_ERR_INVALID_PARAMETERS)
        << "a null buffer learns the size";
    const size_t stride = (static_cast<size_t>(width_) + 3) / 4 * 4;
    constexpr size_t kPixelOffset = 14 + 40 + 256 * 4;
    ASSERT_EQ(static_cast<size_t>(size), kPixelOffset + stride * height_);
    std::vector<uint8_t> bmp(static_cast<size_t>(size));
    ASSERT_EQ(QVS_GetCaptureImageBufferToBMPImageBuffer(handle_, bmp.data(), size, &size), QVS_OK);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    EXPECT_EQ(Little32(bmp, 2), bmp.size());
    EXPECT_EQ(Little32(bmp, 10), kPixelOffset);
    EXPECT_EQ(Little32(bmp, 18), static_cast<uint32_t>(width_));
    EXPECT_EQ(Little32(bmp, 22), static_cast<uint32_t>(height_)) << "rows bottom-up";
    EXPECT_EQ(bmp[28], 8) << "bits per pixel";
    EXPECT_EQ(Little32(bmp, 30), 0u) << "uncompressed";
    // 500 dpi, as every export of the kit writes it.
    EXPECT_EQ(Little32(bmp, 38), 19687u);
    EXPECT_EQ(Little32(bmp, 42), 19687u);
    for (uint32_t level = 0; level < 256; ++level) {
      ASSERT_EQ(Little32(bmp, 54 + 4 * level), level * 0x010101u) << "gray palette " << level;
    }
    for (int y = 0; y < height_; ++y) {
      const size_t row = kPixelOffset + stride * static_cast<size_t>(height_ - 1 - y);
      ASSERT_TRUE(std::equal(pixels_.begin() + static_cast<ptrdiff_t>(y) * width_,
                             pixels_.begin() + static_cast<ptrdiff_t>(y + 1) * width_,
                             bmp.begin() + static_cast<ptrdiff_t>(row)))
          << "row " << y;
    }
  }

  void CheckFingerImageRecord() const {
    std::vector<uint8_t> record(46 + pixels_.size());
    int size = 0;
    ASSERT_EQ(QVS_GetCaptureImageBufferTo19794_4ImageBuffer(
                  handle_, record.data(), static_cast<int>(record.size()), &size, 0, 0.0f),
              QVS_OK);
    ASSERT_EQ(static_cast<size_t>(size), record.size()) << "46 header bytes and the raw pixels";
    constexpr uint8_t kFormatAndVersion[] = {'F', 'I', 'R', 0, '0', '1', '0', 0};
    EXPECT_TRUE(
        std::equal(std::begin(kFormatAndVersion), std::end(kFormatAndVersion), record.begin()));
    EXPECT_EQ(record[19], 1) << "resolutions in pixels per inch";
    for (size_t at : {20u, 22u, 24u, 26u}) EXPECT_EQ(Big16(record, at), kResolutionDpi) << at;
    EXPECT_EQ(record[28], 8) << "bits per pixel";
    EXPECT_EQ(record[29], 0) << "raw pixels";
    EXPECT_EQ(Big16(record, 41), width_);
    EXPECT_EQ(Big16(record, 43), height_);
    EXPECT_TRUE(std::equal(pixels_.begin(), pixels_.end(), record.begin() + 46))
        << "the pixels top-down";
  }

  void CheckWsq() const {
    int size = 0;
    EXPECT_EQ(QVS_GetCaptureImageBufferToWSQImageBuffer(handle_, 0.75f, nullptr, 0, &size),
              QVS_ERR_INVALID_PARAMETERS);
    ASSERT_GT(size, 0);
    std::vector<uint8_t> wsq(static_cast<size_t>(size));
    ASSERT_EQ(QVS_GetCaptureImageBufferToWSQImageBuffer(handle_, 0.75f, wsq.data(), size, &size),
              QVS_OK);
    const platform::wsq::WsqDecodeResult decoded = platform::wsq::WsqDecode(wsq);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded.image.width, width_);
    EXPECT_EQ(decoded.image.height, height_);
    // The stream need not state a resolution (-1); one that does states 500.
    if (decoded.image.ppi != -1) {
      EXPECT_EQ(decoded.image.ppi, kResolutionDpi);
    }
  }

 private:
  void* handle_;
  int width_;
  int height_;
  std::vector<uint8_t> pixels_;
};

TEST_P(ModelEndToEnd, CapturedImageLeavesThroughTheExportsInTheModelsSize) {
  if (kThreadSanitizer) {
    GTEST_SKIP() << "the exports run no thread of their own, and the capture's threads run under "
                    "the thread sanitizer in SameFingerMatchesAndOtherFingersDoNot";
  }
  const EndToEndRow row = RowOf(profile());
  rig_->PlaceFinger(true);
  void* handle = OpenKit(row);
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(QVS_CaptureSingleImage(handle), QVS_OK);
  CheckImageSize(handle);
  int width = 0, height = 0, resolution = 0;
  ASSERT_EQ(QVS_GetCaptureImageBufferInfo(handle, &width, &height, &resolution), QVS_OK);
  const ImageExports exports(handle, width, height);
  {
    SCOPED_TRACE("BMP");
    exports.CheckBmp();
  }
  {
    SCOPED_TRACE("ISO/IEC 19794-4");
    exports.CheckFingerImageRecord();
  }
  {
    SCOPED_TRACE("WSQ");
    exports.CheckWsq();
  }
  EXPECT_EQ(QVS_Uninit(), QVS_OK);
}

// An application that closes and opens the kit between enrolment steps:
// the scanner froze on person B's print, and person C lays a finger on it.
// After QVS_Uninit and QVS_Init the scanner's next capture must not hand
// B's print out as C's: it looks on until its timeout and fails, and the
// image buffer holds no print of B.
TEST_P(ModelEndToEnd, AFrozenScannersLastPrintIsNotHandedOutAfterAReinit) {
  if (!rig_->FreezeSensor(false)) GTEST_SKIP() << "its virtual scanner cannot freeze";
  const EndToEndRow row = RowOf(profile());
  const PrintSet set;
  const std::vector<fp::Impression> prints = testing::FourImpressions(
      profile().print_width, profile().print_height, set.master_seed, set.first_seed);
  rig_->ShowPrint(prints[2]);
  void* handle = OpenKit(row);
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(QVS_CaptureSingleImage(handle), QVS_OK);
  int width = 0, height = 0, resolution = 0;
  ASSERT_EQ(QVS_GetCaptureImageBufferInfo(handle, &width, &height, &resolution), QVS_OK);
  std::vector<uint8_t> finger_b(static_cast<size_t>(width) * height);
  ASSERT_EQ(QVS_GetCaptureImageBuffer(handle, finger_b.data()), QVS_OK);

  ASSERT_TRUE(rig_->FreezeSensor(true));
  rig_->ShowPrint(prints[3]);
  EXPECT_EQ(QVS_Uninit(), QVS_OK);
  handle = OpenKit(row);
  ASSERT_NE(handle, nullptr);
  int timeout = kFrozenScannerTimeoutMs;
  EXPECT_EQ(QVS_SetParameter(handle, QVS_PARAM_TIMEOUT, &timeout), QVS_OK);
  EXPECT_NE(QVS_CaptureSingleImage(handle), QVS_OK);
  std::vector<uint8_t> after(finger_b.size());
  (void)QVS_GetCaptureImageBuffer(handle, after.data());
  EXPECT_NE(after, finger_b) << "finger B's print handed out as finger C's";
  EXPECT_EQ(QVS_Uninit(), QVS_OK);
}

std::string ModelName(const ::testing::TestParamInfo<ModelProfile>& info) {
  return std::string(info.param.name);
}

INSTANTIATE_TEST_SUITE_P(EveryModel, ModelEndToEnd, ::testing::ValuesIn(Models()), ModelName);

}  // namespace
}  // namespace scanner_api::conformance
