/*
 * Tests the handle side of the QVE_ functions: creation defaults, modes, parameters, template
 * types, error texts and the refusal of bad arguments. Most tests own a handle through the
 * Extractor wrapper, change it with a setter and read the result back through the public getters.
 * The preset test also looks the handle up in ExtractorRegistry and compares the stored settings
 * with a context prepared directly from scanner_api::ApplyExtractionDefaults. The state is kept
 * per handle, and later steps within a test often build on the ones before them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/extractor_context.h"
#include "image_api/extractor_registry.h"
#include "image_api/qve_api.h"
#include "scanner_api/presets/extraction_presets.h"

namespace image_api {
namespace {

// A handle that is deleted at the end of the test.
class Extractor {
 public:
  // EXPECT is used because the ASSERT macros return from the function, which a constructor does
  // not allow. After a failure handle_ stays null, so tests that need the handle can check it.
  Extractor() { EXPECT_EQ(QVE_Create(&handle_), kQveOk); }
  ~Extractor() { QVE_Delete(handle_); }
  void* get() const { return handle_; }

  // The starting value is one that no test expects, so a getter that reports success without
  // writing anything is noticed.
  int Get(int id) const {
    int value = -12345;
    EXPECT_EQ(QVE_GetParameter(handle_, id, &value, sizeof value), kQveOk) << id;
    return value;
  }
  // Hands the result code back unchecked, unlike the getters here, because some tests expect the
  // call to be refused.
  int Set(int id, int value) { return QVE_SetParameter(handle_, id, &value); }
  int Mode() const {
    int mode = 0;
    EXPECT_EQ(QVE_GetMode(handle_, &mode), kQveOk);
    return mode;
  }
  int Type() const {
    int type = 0;
    EXPECT_EQ(QVE_GetTemplateType(handle_, &type), kQveOk);
    return type;
  }

 private:
  void* handle_ = nullptr;
};

TEST(QveHandleTest, NewHandleDefaults) {
  Extractor e;
  ASSERT_NE(e.get(), nullptr);
  EXPECT_EQ(e.Mode(), 1007);
  EXPECT_EQ(e.Type(), 2001);
  EXPECT_EQ(e.Get(301), 0);
  EXPECT_EQ(e.Get(302), 384);
  EXPECT_EQ(e.Get(311), 0);
}

TEST(QveHandleTest, ModesOfTheTableAreAcceptedOthersKeepThePreviousMode) {
  Extractor e;
  for (int mode = 1001; mode <= 1008; ++mode) {
    EXPECT_EQ(QVE_SetMode(e.get(), mode), kQveOk) << mode;
    EXPECT_EQ(e.Mode(), mode);
  }
  // 1003 differs both from the default 1007 and from 1008, the last mode set in the loop, so
  // falling back to either would show.
  ASSERT_EQ(QVE_SetMode(e.get(), 1003), kQveOk);
  // The rejected values are the two neighbours of the valid range, zero, a valid mode with its
  // sign flipped, and a number used as a template type.
  for (int bad : {1000, 1009, 0, -1007, 2001}) {
    EXPECT_EQ(QVE_SetMode(e.get(), bad), kQveUndefinedMode) << bad;
    EXPECT_EQ(e.Mode(), 1003) << bad;
  }
}

// The settings fields that differ between presets, as one comparable value.
auto Fingerprint(const engine::ExtractorContext& c) {
  // make_tuple copies the values, so a result stays valid after the handle's mode changes again. A
  // preset field that is not listed here is not compared, so new ones have to be added.
  return std::make_tuple(c.adaptiveBinarisation, c.equaliseHistogram, c.textureThreshold,
                         c.enhanceLevel, c.densityHigh, c.densityLow, c.pixelContrastMin,
                         c.filteredContrastMin, c.blockContrastMin, c.pixelWeaknessMax,
                         c.blockWeaknessMax, c.smoothPasses, c.passBase, c.passSteps,
                         c.workResolution, c.outputResolution, c.headerCode, c.headerSubCode,
                         c.headerLetters, c.bytesPerMinutia, c.minMinutiaeMode);
}

TEST(QveHandleTest, EachModeAppliesItsPreset) {
  struct Case {
    int mode;
    int kind;
    const char* why;
  };
  // The mapping is not a plain offset: 1004 and 1005 select kinds 4 and 3 in swapped order, and
  // 1007 selects 128.
  const Case cases[] = {
      {1001, 0, "first mode"},
      {1002, 1, "scaled mode"},
      {1003, 2, "in order"},
      {1004, 4, "1004 selects kind 4, not 3"},
      {1005, 3, "1005 selects kind 3"},
      {1006, 5, "1006 selects kind 5"},
      {1007, 128, "image extraction"},
      {1008, 6, "kind 6"},
  };
  Extractor e;
  for (const auto& c : cases) {
    ASSERT_EQ(QVE_SetMode(e.get(), c.mode), kQveOk) << c.why;
    engine::ExtractorContext expected;
    ASSERT_EQ(scanner_api::ApplyExtractionDefaults(c.kind, &expected), 1) << c.why;
    // The expected context needs the same normalisation as the settings kept in the record;
    // without it the two could differ in fields that normalising adjusts.
    engine::NormalizeExtractorContext(&expected);
    const auto* record = ExtractorRegistry::Instance().Find(e.get());
    ASSERT_NE(record, nullptr);
    // The handle is reused through the whole table while the expected context is new each time, so
    // a compared value left over from the previous mode would fail here.
    EXPECT_EQ(Fingerprint(record->settings), Fingerprint(expected)) << c.why;
  }
  ASSERT_EQ(QVE_SetMode(e.get(), 1008), kQveOk);
  // The tuple is saved before the switch to 1007, since both modes write to the same record.
  const auto mode_1008 = Fingerprint(ExtractorRegistry::Instance().Find(e.get())->settings);
  ASSERT_EQ(QVE_SetMode(e.get(), 1007), kQveOk);
  EXPECT_EQ(Fingerprint(ExtractorRegistry::Instance().Find(e.get())->settings), mode_1008)
      << "1007 and 1008 leave the same settings";
}

TEST(QveHandleTest, TemplateSizeIsClamped) {
  struct Case {
    int given;
    int stored;
    const char* why;
  };
  // Sizes are rounded down to a multiple of 32 and held between 256 and 1024. For example 1000 /
  // 32 is 31, giving 992, and 100 would round to 96 but is raised to 256.
  const Case cases[] = {
      {1000, 992, "rounded down to a multiple of 32"},
      {300, 288, "rounded down"},
      {100, 256, "below the minimum"},
      {5000, 1024, "above the maximum"},
      {256, 256, "minimum kept"},
      {1024, 1024, "maximum kept"},
      {1023, 992, "just below the maximum"},
      {-5, 256, "negative"},
  };
  Extractor e;
  for (const auto& c : cases) {
    // An out-of-range size is adjusted silently with a success code, so a caller learns the size
    // in force by reading parameter 302 back.
    EXPECT_EQ(e.Set(302, c.given), kQveOk) << c.why;
    EXPECT_EQ(e.Get(302), c.stored) << c.why;
  }
}

TEST(QveHandleTest, IsoFlagAndTemplateType) {
  Extractor e;
  // Starting from 2003 makes the switch to 2002 visible when the flag is set, and 512 differs from
  // the default 384, so a reset of the size would show too.
  ASSERT_EQ(QVE_SetTemplateType(e.get(), 2003), kQveOk);
  ASSERT_EQ(e.Set(302, 512), kQveOk);
  EXPECT_EQ(e.Set(311, 1), kQveOk);
  EXPECT_EQ(e.Type(), 2002) << "a nonzero ISO flag selects ISO templates";
  EXPECT_EQ(e.Get(311), 1);
  EXPECT_EQ(e.Get(302), 512) << "the template size is untouched";
  // Flag and type are not strictly tied: after this call the flag reads 0 while the type is still
  // 2002. Setting a type updates the flag in both directions, as the last steps show with 2005 and
  // 2002.
  EXPECT_EQ(e.Set(311, 0), kQveOk);
  EXPECT_EQ(e.Get(311), 0);
  EXPECT_EQ(e.Type(), 2002) << "clearing the flag keeps the type";
  EXPECT_EQ(e.Set(311, 7), kQveOk);
  EXPECT_EQ(e.Get(311), 1) << "the flag reads back as 0 or 1";
  ASSERT_EQ(QVE_SetTemplateType(e.get(), 2005), kQveOk);
  EXPECT_EQ(e.Type(), 2005) << "types are stored unchecked";
  EXPECT_EQ(e.Get(311), 0);
  ASSERT_EQ(QVE_SetTemplateType(e.get(), 2002), kQveOk);
  EXPECT_EQ(e.Get(311), 1);
}

TEST(QveHandleTest, TextParametersAndUnknownIds) {
  Extractor e;
  char text[32];
  // The text has 22 characters, so 23 bytes is the smallest capacity that also holds the
  // terminator. A text that does not fit is refused, not cut short.
  ASSERT_EQ(QVE_GetParameter(e.get(), 210, text, 23), kQveOk);
  EXPECT_STREQ(text, "KX_SDK_v3.8.0_r2364(m)");
  EXPECT_EQ(QVE_GetParameter(e.get(), 210, text, 22), kQveError) << "no room for the terminator";
  ASSERT_EQ(QVE_GetParameter(e.get(), 211, text, 32), kQveOk);
  // 31 characters plus the terminator fill the 32-byte buffer exactly, so one byte less is
  // refused.
  EXPECT_EQ(std::strlen(text), 31u);
  EXPECT_EQ(QVE_GetParameter(e.get(), 211, text, 31), kQveError);
  int value = 0;
  EXPECT_EQ(QVE_GetParameter(e.get(), 302, &value, 3), kQveError) << "no room for an int";
  struct Case {
    int id;
    const char* why;
  };
  for (const Case c : {Case{210, "version is read-only"}, Case{211, "notice is read-only"},
                       Case{303, "unknown id"}, Case{0, "id 0"}}) {
    EXPECT_EQ(e.Set(c.id, 1), kQveError) << c.why;
  }
  EXPECT_EQ(QVE_GetParameter(e.get(), 303, &value, sizeof value), kQveError);
}

TEST(QveHandleTest, ErrorStrings) {
  struct Case {
    int code;
    const char* text;
    int result;
  };
  const Case cases[] = {
      {0, "OK", 0},
      {-1, "ERROR", 0},
      {-111, "ERROR: Not supported", 0},
      {-112, "ERROR: Invalid parameters", 0},
      {-301, "ERROR: Not good image", 0},
      {-302, "ERROR: Extraction failed", 0},
      {-311, "ERROR: Undefined mode", 0},
      {-351, "ERROR: Core not detected", 0},
      {-352, "ERROR: Move finger to left", 0},
      {-353, "ERROR: Move finger to left-top", 0},
      {-354, "ERROR: Move finger to top", 0},
      {-355, "ERROR: Move finger to right-top", 0},
      {-356, "ERROR: Move finger to right", 0},
      {-357, "ERROR: Move finger to right-bottom", 0},
      {-358, "ERROR: Move finger to bottom", 0},
      {-359, "ERROR: Move finger to left-bottom", 0},
      {-2, "Undefined status", -1},
      {-360, "Undefined status", -1},
      {1, "Undefined status", -1},
  };
  for (const auto& c : cases) {
    char text[kQveErrorTextSize];
    // An unknown code still writes a text, but returns -1 so that callers can tell it from a known
    // one.
    EXPECT_EQ(QVE_GetErrorString(c.code, text, sizeof text), c.result) << c.code;
    EXPECT_STREQ(text, c.text) << c.code;
  }
  // Six bytes hold the five letters of ERROR and the terminator. Here a short buffer truncates the
  // text and still succeeds, whereas QVE_GetParameter reports an error.
  char small[6];
  EXPECT_EQ(QVE_GetErrorString(-302, small, sizeof small), 0);
  EXPECT_STREQ(small, "ERROR") << "cut to the capacity, still terminated";
  EXPECT_EQ(QVE_GetErrorString(-2, nullptr, 0), -1);
}

TEST(QveHandleTest, BadHandlesAreRefusedByEveryFunction) {
  // The deleted handle serves as a bare value to look up. No new handle is created before the
  // loops finish, so the value cannot come to name another extractor in the meantime.
  void* deleted = nullptr;
  ASSERT_EQ(QVE_Create(&deleted), kQveOk);
  ASSERT_EQ(QVE_Delete(deleted), kQveOk);
  int never_made = 0;
  const std::vector<std::pair<void*, const char*>> handles = {
      {nullptr, "null"}, {deleted, "deleted"}, {&never_made, "never made"}};
  int value = 1;
  // One buffer serves as input and output without overlap: QVE_Extract reads 32 * 32 = 1024 bytes
  // and has the other 1024 for its template, and the exports read 16 pixels and may write up to
  // 2000 bytes after them.
  unsigned char bytes[2048] = {};
  using Call = std::function<int(void*)>;
  const std::vector<std::pair<Call, const char*>> calls = {
      {[](void* h) { return QVE_Delete(h); }, "Delete"},
      {[](void* h) { return QVE_SetMode(h, 1007); }, "SetMode"},
      {[&](void* h) { return QVE_GetMode(h, &value); }, "GetMode"},
      {[&](void* h) { return QVE_SetParameter(h, 301, &value); }, "SetParameter"},
      {[&](void* h) { return QVE_GetParameter(h, 301, &value, 4); }, "GetParameter"},
      {[](void* h) { return QVE_SetTemplateType(h, 2001); }, "SetTemplateType"},
      {[&](void* h) { return QVE_GetTemplateType(h, &value); }, "GetTemplateType"},
      {[&](void* h) { return QVE_GetFeatureNumber(h, bytes, 64, &value); }, "GetFeatureNumber"},
      {[&](void* h) { return QVE_SetEncryptionKey(h, bytes); }, "SetEncryptionKey"},
      {[&](void* h) {
         // The length is both input and output, holding the capacity on entry, and the other calls
         // share the variable. Resetting it to 64 leaves room for the 32 input bytes and padding,
         // so the handle is the one bad argument.
         value = 64;
         return QVE_EncryptTemplate(h, bytes, 32, bytes + 64, &value);
       },
       "EncryptTemplate"},
      {[&](void* h) {
         value = 64;
         return QVE_DecryptTemplate(h, bytes, 32, bytes + 64, &value);
       },
       "DecryptTemplate"},
      {[&](void* h) {
         return QVE_Extract(h, bytes, 32, 32, 500, bytes + 1024, 1024, &value, &value);
       },
       "Extract"},
      {[&](void* h) {
         return QVE_GetImageBufferToBMPImageBuffer(h, bytes, 4, 4, bytes + 16, 2000, &value);
       },
       "BMP export"},
      {[&](void* h) {
         return QVE_GetImageBufferTo19794_4ImageBuffer(h, bytes, 4, 4, bytes + 16, 2000, &value);
       },
       "19794-4 export"},
      {[&](void* h) {
         return QVE_GetImageBufferToJPEGImageBuffer(h, bytes, 4, 4, bytes + 16, 2000, &value);
       },
       "JPEG export"},
      {[&](void* h) {
         return QVE_GetImageBufferToJP2ImageBuffer(h, bytes, 4, 4, bytes + 16, 2000, &value);
       },
       "JP2 export"},
  };
  for (const auto& [handle, handle_kind] : handles) {
    for (const auto& [call, name] : calls) {
      // The remaining arguments are meant to be usable, so this code points to the handle. For the
      // deleted one it also shows that a second QVE_Delete is refused.
      EXPECT_EQ(call(handle), kQveInvalidParameters)
          << name << " with a " << handle_kind << " handle";
    }
  }
  EXPECT_EQ(QVE_Create(nullptr), kQveInvalidParameters);
}

// The handle is valid here, so the refusals come from the null pointer alone. The last two calls
// pass null for an input, the new value and the key.
TEST(QveHandleTest, NullOutputsAreRefused) {
  Extractor e;
  EXPECT_EQ(QVE_GetMode(e.get(), nullptr), kQveInvalidParameters);
  EXPECT_EQ(QVE_GetTemplateType(e.get(), nullptr), kQveInvalidParameters);
  EXPECT_EQ(QVE_GetParameter(e.get(), 301, nullptr, 4), kQveInvalidParameters);
  EXPECT_EQ(QVE_SetParameter(e.get(), 301, nullptr), kQveInvalidParameters);
  EXPECT_EQ(QVE_SetEncryptionKey(e.get(), nullptr), kQveInvalidParameters);
}

}  // namespace
}  // namespace image_api
