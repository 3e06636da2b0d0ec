// QVS_GetFPQuality and GetSegFPQualityEx on a test scanner, with injected
// NFIQ results, the stand-in itself, and the NFIQ 2 module of mode 3.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scanner_api/core/qvs_api.h"
#include "scanner_api/quality/quality_estimator.h"
#include "scanner_api/testing/test_scanner_bus.h"

namespace scanner_api {
namespace {

using scanner_api::nfiq::NfiqResult;

constexpr int kKind = 5;
constexpr int kWidth = 300;
constexpr int kHeight = 400;

// The 100 blocks are more than kSmallestRatedMap, so the level does affect the segmentation
// quality. A reliability of 0.9 makes each minutia count as reliable.
NfiqResult Injected(int nfiq_class, uint8_t level, int minutiae) {
  NfiqResult r;
  r.nfiqClass = nfiq_class;
  r.mapWidth = 10;
  r.mapHeight = 10;
  r.blockMap.assign(100, level);
  r.reliability.assign(minutiae, 0.9);
  return r;
}

// Plugs in one test scanner per test and asks it for qualities. estimator_ is declared after bus_
// and sources_, so it is destroyed before them and puts the previous estimator back at the end of
// each test.
class QvsQualityTest : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so no test works with a scanner_
  // that was not filled in.
  void SetUp() override {
    bus_.Plug(kKind, "QUALITY-SCANNER");
    sources_.emplace(bus_.Sources());
    ASSERT_EQ(QVS_Init(), QVS_OK);
    ASSERT_EQ(QVS_GetScannerHandle(0, &scanner_), QVS_OK);
  }

  // Replaces the estimator with one that returns a fixed result and counts its calls. The lambda
  // holds this, so it must not stay installed longer than the fixture lives; estimator_ sees to
  // that.
  void Inject(NfiqResult result) {
    estimator_.emplace([this, result](const uint8_t*, int, int) {
      ++estimator_calls_;
      return result;
    });
  }

  // Sets the mode through the public parameter call, then rates the flat gray image. The mode
  // stays set on the scanner for later calls.
  int Quality(int mode, int* quality) {
    EXPECT_EQ(QVS_SetParameter(scanner_, QVS_PARAM_QUALITY_MODE, &mode), QVS_OK);
    return QVS_GetFPQuality(scanner_, image_.data(), kWidth, kHeight, quality);
  }

  testing::TestScannerBus bus_;
  std::optional<testing::ScopedProbeSources> sources_;
  std::optional<ScopedQualityEstimator> estimator_;
  int estimator_calls_ = 0;
  void* scanner_ = nullptr;
  std::vector<uint8_t> image_ = std::vector<uint8_t>(kWidth * kHeight, 128);
};

TEST_F(QvsQualityTest, ModesOnAnInjectedResult) {
  // Class 3, uniform level 2, 40 reliable minutiae, 100 foreground blocks:
  // feature score g 0, h 20, l = 100 * 20 / 600 = 3: 40 * 49 / 100.
  Inject(Injected(3, 2, 40));
  struct Case {
    int mode, result, quality;
  };
  // Modes 7 and -1 take the switch's default branch and score like mode 0: 19.6, cut to 19. In
  // mode 1 class 3 starts at 60, and mean level 2 gives m = 32, whose deduction of 32 is held at
  // 20, leaving 40.
  for (const Case& c : {Case{0, QVS_OK, 19}, Case{7, QVS_OK, 19}, Case{-1, QVS_OK, 19},
                        Case{1, QVS_OK, 40}, Case{2, QVS_OK, 3}}) {
    int quality = -99;
    EXPECT_EQ(Quality(c.mode, &quality), c.result) << "mode " << c.mode;
    EXPECT_EQ(quality, c.quality) << "mode " << c.mode;
  }
}

TEST_F(QvsQualityTest, FewMinutiaeGiveScoreZeroAndClassFiveWithError) {
  // Five minutiae is the largest count that still fails. The injected class is 2, so the 5 seen in
  // mode 2 can only come from the failure path.
  Inject(Injected(2, 4, 5));
  int quality = -99;
  EXPECT_EQ(Quality(0, &quality), QVS_OK);
  EXPECT_EQ(quality, 0);
  EXPECT_EQ(Quality(2, &quality), QVS_ERROR);
  EXPECT_EQ(quality, 5);
  // The segmentation quality does not look at the minutiae.
  EXPECT_EQ(Quality(1, &quality), QVS_OK);
  // Class 2 starts at 80, and a map all at level 4 takes nothing off.
  EXPECT_EQ(quality, 80);
}

TEST_F(QvsQualityTest, BadArgumentsAreRefusedWithoutReadingTheImage) {
  Inject(Injected(1, 4, 40));
  int quality = -99;
  // A single pixel stands behind the larger stated sizes, so any read past it would leave the
  // object. The size checks have to refuse these cases first.
  const uint8_t one_pixel = 0;
  struct Case {
    const char* name;
    void* handle;
    const uint8_t* image;
    int width, height;
    int* quality;
  };
  const Case cases[] = {
      {"null image", scanner_, nullptr, kWidth, kHeight, &quality},
      {"zero width", scanner_, &one_pixel, 0, kHeight, &quality},
      {"negative height", scanner_, &one_pixel, kWidth, -4, &quality},
      {"huge width", scanner_, &one_pixel, 100000, 1, &quality},
      {"null quality", scanner_, image_.data(), kWidth, kHeight, nullptr},
      {"null handle", nullptr, image_.data(), kWidth, kHeight, &quality},
      {"stray handle", &quality, image_.data(), kWidth, kHeight, &quality},
  };
  // The stray handle is the address of a local variable: RecordOf must find no record for it
  // instead of reading through it.
  for (const Case& c : cases) {
    EXPECT_EQ(QVS_GetFPQuality(c.handle, c.image, c.width, c.height, c.quality),
              QVS_ERR_INVALID_PARAMETERS)
        << c.name;
  }
  // Refusal comes before the estimator runs and before the output is written.
  EXPECT_EQ(quality, -99);
  EXPECT_EQ(estimator_calls_, 0);
  int seg = -1;
  EXPECT_EQ(GetSegFPQualityEx(nullptr, kWidth, kHeight, &seg, nullptr), QVS_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(GetSegFPQualityEx(&one_pixel, 0, 5, &seg, nullptr), QVS_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(seg, -1);
}

TEST_F(QvsQualityTest, SegAndFeatureAtOnceWithOptionalOutputs) {
  Inject(Injected(3, 4, 40));
  int seg = -1;
  int feature = -1;
  // Both outputs come from a single estimator run. Class 3 with a full-level map keeps its base of
  // 60.
  EXPECT_EQ(GetSegFPQualityEx(image_.data(), kWidth, kHeight, &seg, &feature), QVS_OK);
  EXPECT_EQ(seg, 60);
  EXPECT_EQ(feature, 49);  // g 20, h 20, l = 100 * 20 / 600 = 3: 100 * 49 / 100
  // Without outputs the call still succeeds.
  EXPECT_EQ(GetSegFPQualityEx(image_.data(), kWidth, kHeight, nullptr, nullptr), QVS_OK);
}

// Nothing is injected, so the estimator slot is empty and EstimateQuality falls through to RunNfiq
// on an image of one gray value.
TEST_F(QvsQualityTest, StandInOnAFlatImage) {
  int quality = -99;
  // Class mode reports the failure as an error, while the other two modes return QVS_OK with a
  // score of 0 for the same image.
  EXPECT_EQ(Quality(2, &quality), QVS_ERROR);
  EXPECT_EQ(quality, 5);
  EXPECT_EQ(Quality(0, &quality), QVS_OK);
  EXPECT_EQ(quality, 0);
  EXPECT_EQ(Quality(1, &quality), QVS_OK);
  EXPECT_EQ(quality, 0);  // class 5 (20) less the empty map's 20
}

// The process's module is loaded once for good, so the whole mode-3 story
// runs in one test: no folder, a refused file, then a folder that loads.
TEST_F(QvsQualityTest, ModuleModeFindsTheModuleByFolder) {
  int mode = 3;
  ASSERT_EQ(QVS_SetParameter(scanner_, QVS_PARAM_QUALITY_MODE, &mode), QVS_OK);
  int quality = -99;
  // No folder has been set on this scanner yet, so ModuleQuality stops before it tries to load.
  EXPECT_EQ(QVS_GetFPQuality(scanner_, image_.data(), kWidth, kHeight, &quality), QVS_ERROR);

  char empty[] = "";
  ASSERT_EQ(QVS_SetParameter(scanner_, QVS_PARAM_NFIQ_MODULE, empty), QVS_OK);
  EXPECT_EQ(QVS_GetFPQuality(scanner_, image_.data(), kWidth, kHeight, &quality), QVS_ERROR);

  std::string wrong_case = std::string(NFIQ2_TEST_MODULES) + "/wrong_case/libnfiq2.so";
  ASSERT_EQ(QVS_SetParameter(scanner_, QVS_PARAM_NFIQ_MODULE, wrong_case.data()), QVS_OK);
  // ModuleFile turns down an existing file under another name, so Load returns before the library
  // search. The module stays unloaded, which lets the next folder be tried.
  EXPECT_EQ(QVS_GetFPQuality(scanner_, image_.data(), kWidth, kHeight, &quality),
            QVS_ERR_INVALID_PARAMETERS);
  // None of the failed calls so far has written the output.
  EXPECT_EQ(quality, -99);

  std::string folder = std::string(NFIQ2_TEST_MODULES) + "/api";
  ASSERT_EQ(QVS_SetParameter(scanner_, QVS_PARAM_NFIQ_MODULE, folder.data()), QVS_OK);
  EXPECT_EQ(QVS_GetFPQuality(scanner_, image_.data(), kWidth, kHeight, &quality), QVS_OK);
  EXPECT_EQ(quality, 78);  // 70 + 128 % 10
}

}  // namespace
}  // namespace scanner_api
