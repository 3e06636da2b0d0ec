// Every model of the model registry from capture to verdict through the
// public functions: its virtual scanner shows impressions of three fingers,
// QVS_Init finds it through the built-in factory, QVS_CaptureSingleImage takes
// each finger through the model's capture flow into an image of the model's
// registered size, and the templates of QVS_ExtractEx verify with the matcher
// API: the same finger matches, the others do not.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "scanner_api/conformance/fault_table.h"
#include "scanner_api/conformance/model_rig.h"
#include "scanner_api/core/qvs_api.h"
#include "scanner_api/core/scanner_api_process.h"
#include "scanner_api/core/sensor_factory.h"
#include "scanner_api/testing/model_end_to_end.h"
#include "scanner_api/testing/test_scanner_bus.h"

namespace scanner_api::conformance {
namespace {

namespace fp = sim::fingerprint;

// Generous: the thread sanitizer slows the per-pixel work a hundredfold.
constexpr int kEndToEndTimeoutMs = 240'000;

// What one model's run expects beyond what every model does.
struct EndToEndRow {
  std::string_view name;
  // The synthetic fingers (master seed) and their impressions (first seed):
  // each model keeps the prints its former end-to-end test was written for.
  uint64_t master_seed = 31;
  uint64_t first_seed = 301;
  // Scanners QVS_Init finds with the model's one virtual scanner present.
  int scanners = 1;
  const char* why_more_scanners = nullptr;
};

constexpr EndToEndRow kEndToEndRows[] = {
    {.name = "type0",
     .scanners = 2,
     .why_more_scanners = "the virtual adapter library presents two devices; the first shows the "
                          "print"},
    {.name = "type1", .master_seed = 29, .first_seed = 211},
    {.name = "type2", .master_seed = 21, .first_seed = 201},
    {.name = "type3", .master_seed = 21, .first_seed = 201},
    {.name = "type4", .master_seed = 41, .first_seed = 401},
    {.name = "type5", .master_seed = 23, .first_seed = 201},
    {.name = "type6"},
    {.name = "type7", .master_seed = 71, .first_seed = 701},
    {.name = "type32"},
};

EndToEndRow RowOf(const ModelProfile& model) {
  for (const EndToEndRow& row : kEndToEndRows) {
    if (row.name == model.name) return row;
  }
  return EndToEndRow{.name = model.name};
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

  // Shows `print`, captures it through the kit and extracts its template;
  // the kit is closed again.
  std::vector<uint8_t> CaptureTemplate(const fp::Impression& print, const EndToEndRow& row) {
    rig_->ShowPrint(print);
    std::vector<uint8_t> out(1024);
    EXPECT_EQ(QVS_Init(), QVS_OK);
    int count = 0;
    EXPECT_EQ(QVS_GetScannerNumber(&count), QVS_OK);
    EXPECT_EQ(count, row.scanners) << "the factory makes the model's object; "
                                   << (row.why_more_scanners ? row.why_more_scanners : "");
    void* handle = nullptr;
    if (count >= 1 && QVS_GetScannerHandle(0, &handle) == QVS_OK) {
      int type = 0;
      EXPECT_EQ(QVS_GetScannerType(handle, &type), QVS_OK);
      EXPECT_EQ(type, profile().model->type_code);
      int timeout = kEndToEndTimeoutMs;
      EXPECT_EQ(QVS_SetParameter(handle, QVS_PARAM_TIMEOUT, &timeout), QVS_OK);
      EXPECT_EQ(QVS_CaptureSingleImage(handle), QVS_OK);
      CheckImageSize(handle);
      int size = 0, quality = 0;
      EXPECT_EQ(QVS_ExtractEx(handle, static_cast<int>(out.size()), out.data(), &size, &quality),
                QVS_OK);
      EXPECT_GT(quality, 0);
      out.resize(static_cast<size_t>(size));
    } else {
      out.clear();
    }
    EXPECT_EQ(QVS_Uninit(), QVS_OK);
    return out;
  }

  // The image has the registered geometry; a model that reports its own
  // sizes (none registered) has some.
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
    EXPECT_EQ(resolution, 500);
  }

  std::unique_ptr<ModelRig> rig_;
  std::string previous_library_;
  // The kit's own probing: the built-in factory and the devices on the
  // process's bus (the rig's).
  testing::ScopedProbeSources sources_{ProbeSources{BuiltInSensorFactory(), SystemDeviceCounts()}};
};

TEST_P(ModelEndToEnd, SameFingerMatchesAndOtherFingersDoNot) {
  const EndToEndRow row = RowOf(profile());
  // Impressions 1 and 2 of finger A, one each of fingers B and C.
  const std::vector<fp::Impression> prints = testing::FourImpressions(
      profile().print_width, profile().print_height, row.master_seed, row.first_seed);
  std::vector<std::vector<uint8_t>> templates;
  for (const fp::Impression& print : prints) {
    templates.push_back(CaptureTemplate(print, row));
    ASSERT_FALSE(templates.back().empty());
  }
  auto verify = [&](size_t a, size_t b) {
    return testing::VerifyTemplates(templates[a], templates[b]);
  };
  EXPECT_EQ(verify(0, 1), 1) << "impression 2 of finger A";
  EXPECT_EQ(verify(0, 2), 0) << "finger B";
  EXPECT_EQ(verify(0, 3), 0) << "finger C";
  EXPECT_EQ(verify(2, 3), 0) << "finger B against C";
}

std::string ModelName(const ::testing::TestParamInfo<ModelProfile>& info) {
  return std::string(info.param.name);
}

INSTANTIATE_TEST_SUITE_P(EveryModel, ModelEndToEnd, ::testing::ValuesIn(Models()), ModelName);

}  // namespace
}  // namespace scanner_api::conformance
