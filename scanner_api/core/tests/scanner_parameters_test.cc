// Parameters and result texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scanner_api/core/result_codes.h"
#include "scanner_api/core/tests/scanner_api_fixture.h"
#include "scanner_api/logging/log_configuration.h"
#include "scanner_api/logging/tests/scratch_folder.h"

namespace scanner_api {
namespace {

using testing::Slot;
using testing::TestSensor;
using testing::TestSensorScript;

// Every test starts the API, adds scripted test sensors with Add and then works through the public
// C calls on `handle_`. A parameter is checked in up to three places: the code that the set
// returns, the value that a get reads back, and the value that arrived at the sensor, as its
// script recorded it.
class ScannerParametersTest : public ScannerApiFixture {
 protected:
  void SetUp() override { StartApi(); }

  // The script is shared between the test and the sensor. The sensor itself moves into the scanner
  // table, so the returned script is the test's way to steer its results and read its calls
  // afterwards. Each Add also redirects `handle_` to the new scanner, while scanners added before
  // it stay in the table.
  std::shared_ptr<TestSensorScript> Add(int kind) {
    auto script = std::make_shared<TestSensorScript>(kind);
    // An EXPECT is used because an ASSERT returns without a value and does not compile in a method
    // that returns one.
    EXPECT_EQ(Process().AddScannerEntry(kind, std::make_unique<TestSensor>(script)), QVS_OK);
    // A new scanner takes the last position, so Count() - 1 is its index. Had the add failed, this
    // would pick the scanner before it.
    handle_ = Handle(Count() - 1);
    return script;
  }

  // Passes the address of its own copy of the value, which lives only as long as the call. Text
  // parameters and null pointers go to QVS_SetParameter directly.
  int Set(int id, int value) { return QVS_SetParameter(handle_, id, &value); }

  // Null until the first Add, so a test has to add a scanner before it calls Set.
  void* handle_ = nullptr;
};

TEST_F(ScannerParametersTest, TemplateSizeIsLimitedAndRoundedDown) {
  Add(5);
  struct Row {
    int set;
    int stored;
  };
  // Sizes are kept between 256 and 1024 and rounded down to a multiple of 32: 1000 becomes 31 * 32
  // = 992, 300 becomes 9 * 32 = 288, 5000 becomes 1024, and both 100 and -7 become 256. The set
  // still returns QVS_OK, so a caller learns the real size only by reading it back.
  for (const Row& row : {Row{100, 256}, Row{1000, 992}, Row{5000, 1024}, Row{1024, 1024},
                         Row{256, 256}, Row{300, 288}, Row{-7, 256}}) {
    EXPECT_EQ(Set(QVS_PARAM_TEMPLATE_SIZE, row.set), QVS_OK);
    EXPECT_EQ(GetInt(handle_, QVS_PARAM_TEMPLATE_SIZE), row.stored) << "set " << row.set;
  }
}

TEST_F(ScannerParametersTest, BrightnessByKind) {
  struct Row {
    int kind;
    int set;
    int expected;
    int passed;  // -12345: not passed to the sensor
  };
  // Kinds 0 to 3 take a brightness, limited to 0..255: 300 arrives as 255 and -4 as 0. For kinds
  // 4, 5 and 32 the set is refused before the sensor is called.
  for (const Row& row :
       {Row{2, 300, QVS_OK, 255}, Row{0, -4, QVS_OK, 0}, Row{1, 80, QVS_OK, 80},
        Row{3, 120, QVS_OK, 120}, Row{5, 100, QVS_ERR_NOT_SUPPORTED, -12345},
        Row{4, 100, QVS_ERR_NOT_SUPPORTED, -12345}, Row{32, 100, QVS_ERR_NOT_SUPPORTED, -12345}}) {
    // A new scanner with its own script for each row, so LastValue cannot show a value left by the
    // row before.
    auto script = Add(row.kind);
    EXPECT_EQ(Set(QVS_PARAM_BRIGHTNESS, row.set), row.expected) << "kind " << row.kind;
    EXPECT_EQ(script->LastValue("SetBrightness"), row.passed) << "kind " << row.kind;
  }
}

TEST_F(ScannerParametersTest, ExposureByKind) {
  struct Row {
    int kind;
    int set;
    int expected;
    int passed;
  };
  // Of these kinds only 6 takes an exposure. The upper edge is pinned on both sides: 1024 arrives
  // unchanged while 1025 arrives as 1023. Negative values arrive as 0.
  for (const Row& row :
       {Row{6, 1024, QVS_OK, 1024}, Row{6, 1025, QVS_OK, 1023}, Row{6, -3, QVS_OK, 0},
        Row{5, 10, QVS_ERR_NOT_SUPPORTED, -12345}, Row{0, 10, QVS_ERR_NOT_SUPPORTED, -12345},
        Row{7, 10, QVS_ERR_NOT_SUPPORTED, -12345}, Row{32, 10, QVS_ERR_NOT_SUPPORTED, -12345}}) {
    auto script = Add(row.kind);
    EXPECT_EQ(Set(QVS_PARAM_EXPOSURE, row.set), row.expected) << "kind " << row.kind;
    // The message names the set value because three rows share kind 6.
    EXPECT_EQ(script->LastValue("SetExposure"), row.passed) << "set " << row.set;
  }
}

TEST_F(ScannerParametersTest, KindThreeBrightnessAndKindSixExposureWaitForAnIdleScanner) {
  Add(3);
  // The flag is written into the record by hand, which stands in for a running capture without
  // needing a second thread.
  Record(Count() - 1)->capturing = 1;
  EXPECT_EQ(Set(QVS_PARAM_BRIGHTNESS, 10), QVS_ERR_CAPTURE_RUNNING);
  // No real capture is running that would clear the flag, so the test has to do it.
  Record(Count() - 1)->capturing = 0;
  Add(6);
  Record(Count() - 1)->capturing = 1;
  EXPECT_EQ(Set(QVS_PARAM_EXPOSURE, 10), QVS_ERR_CAPTURE_RUNNING);
  // The image size mode is held back by a running capture in the same way as the exposure.
  EXPECT_EQ(Set(QVS_PARAM_IMAGE_SIZE_MODE, 1), QVS_ERR_CAPTURE_RUNNING);
  Record(Count() - 1)->capturing = 0;
}

TEST_F(ScannerParametersTest, IsoFlagSwitchesTheTemplateTypeOneWay) {
  Add(5);
  EXPECT_EQ(Set(QVS_PARAM_ISO_TEMPLATE, 1), QVS_OK);
  EXPECT_EQ(Record(0)->templateType, 2002);
  // Clearing the flag changes only the flag. The template type stays at 2002, so code that needs
  // the type must read templateType and not infer it from this parameter.
  EXPECT_EQ(Set(QVS_PARAM_ISO_TEMPLATE, 0), QVS_OK);
  EXPECT_EQ(Record(0)->templateType, 2002);
  EXPECT_EQ(GetInt(handle_, QVS_PARAM_ISO_TEMPLATE), 0);
}

TEST_F(ScannerParametersTest, LanguageTakesExactlyTwoLetters) {
  Add(5);
  struct Row {
    const char* text;
    int expected;
  };
  // "d3" and "-e" have the right length but hold a character that is no letter; "deu", "D" and the
  // empty text have the wrong length.
  for (const Row& row : {Row{"de", QVS_OK}, Row{"d3", QVS_ERROR}, Row{"deu", QVS_ERROR},
                         Row{"", QVS_ERROR}, Row{"D", QVS_ERROR}, Row{"-e", QVS_ERROR}}) {
    EXPECT_EQ(QVS_SetParameter(handle_, QVS_PARAM_LANGUAGE, const_cast<char*>(row.text)),
              row.expected)
        << '"' << row.text << '"';
  }
  EXPECT_EQ(QVS_SetParameter(handle_, QVS_PARAM_LANGUAGE, nullptr), QVS_ERROR);
  // Filled with 'x' so that the fourth byte shows whether the get writes more than two letters and
  // a terminator. The value read is still "de", so none of the refused texts replaced it.
  char language[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(QVS_GetParameter(handle_, QVS_PARAM_LANGUAGE, language), QVS_OK);
  // The length is given on both sides; without it the comparison would stop before the terminator
  // and not prove that it was written.
  EXPECT_EQ(std::string(language, 3), std::string("de\0", 3));
  EXPECT_EQ(language[3], 'x');
  EXPECT_EQ(QVS_GetParameter(handle_, QVS_PARAM_LANGUAGE, nullptr), QVS_ERROR);
}

TEST_F(ScannerParametersTest, DeviceStateMode) {
  auto script = Add(5);
  EXPECT_EQ(Set(QVS_PARAM_DEVICE_STATE_MODE, 1), QVS_OK);
  EXPECT_EQ(script->LastValue("SetAutoModeCC"), 0);
  EXPECT_EQ(GetInt(handle_, QVS_PARAM_DEVICE_STATE_MODE), 1);
  // The accepted modes are not one range: 255 is stored as it is, while 2 is refused.
  EXPECT_EQ(Set(QVS_PARAM_DEVICE_STATE_MODE, 255), QVS_OK);
  EXPECT_EQ(GetInt(handle_, QVS_PARAM_DEVICE_STATE_MODE), 255);
  EXPECT_EQ(Set(QVS_PARAM_DEVICE_STATE_MODE, 2), QVS_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(QVS_SetParameter(handle_, QVS_PARAM_DEVICE_STATE_MODE, nullptr),
            QVS_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(QVS_GetParameter(handle_, QVS_PARAM_DEVICE_STATE_MODE, nullptr),
            QVS_ERR_INVALID_PARAMETERS);
  // SetAutoModeCC now fails, and its code must come back to the caller unchanged. SetModeCC still
  // shows 1 as its last value afterwards, so the failed set did not go on to send the new mode.
  script->SetResult(Slot::kSetAutoModeCC, -111);
  EXPECT_EQ(Set(QVS_PARAM_DEVICE_STATE_MODE, 0), -111) << "a failed switch to manual ends it";
  EXPECT_EQ(script->LastValue("SetModeCC"), 1);
}

TEST_F(ScannerParametersTest, FingerOnCheckOnlyOnKindSeven) {
  Add(5);
  EXPECT_EQ(Set(QVS_PARAM_FINGER_ON_CHECK, 1), QVS_ERR_NOT_SUPPORTED);
  int value = 0;
  EXPECT_EQ(QVS_GetParameter(handle_, QVS_PARAM_FINGER_ON_CHECK, &value), QVS_ERR_NOT_SUPPORTED);
  // From here `handle_` stands for the kind 7 scanner, and the same calls succeed.
  Add(7);
  EXPECT_EQ(Set(QVS_PARAM_FINGER_ON_CHECK, 1), QVS_OK);
  EXPECT_EQ(GetInt(handle_, QVS_PARAM_FINGER_ON_CHECK), 1);
  // Asks the sensor object itself, since the value read back above could come from the record
  // alone.
  EXPECT_EQ(Record(Count() - 1)->sensor->finger_on_check(), 1);
  // A null value gives QVS_ERROR for this parameter, where the device state mode gives
  // QVS_ERR_INVALID_PARAMETERS. Callers can see the difference, so the two must not be merged.
  EXPECT_EQ(QVS_SetParameter(handle_, QVS_PARAM_FINGER_ON_CHECK, nullptr), QVS_ERROR);
  EXPECT_EQ(QVS_GetParameter(handle_, QVS_PARAM_FINGER_ON_CHECK, nullptr), QVS_ERROR);
}

TEST_F(ScannerParametersTest, SensorSettingsAreClampedAndPassedOn) {
  auto script = Add(5);
  EXPECT_EQ(Set(QVS_PARAM_TIMEOUT, -10), QVS_OK);
  EXPECT_EQ(script->LastValue("SetTimeout"), 0);
  EXPECT_EQ(Set(QVS_PARAM_TIMEOUT, 3000), QVS_OK);
  EXPECT_EQ(GetInt(handle_, QVS_PARAM_TIMEOUT), 3000);
  // Values above the range are lowered and accepted: a sensitivity of 9 is stored as 7, a fake
  // level of 9 as 5.
  EXPECT_EQ(Set(QVS_PARAM_SENSITIVITY, 9), QVS_OK);
  EXPECT_EQ(GetInt(handle_, QVS_PARAM_SENSITIVITY), 7);
  EXPECT_EQ(Set(QVS_PARAM_FAKE_LEVEL, 9), QVS_OK);
  EXPECT_EQ(GetInt(handle_, QVS_PARAM_FAKE_LEVEL), 5);
  EXPECT_EQ(script->LastValue("SetFakeFingerLevel"), 5);
  auto kind2 = Add(2);
  EXPECT_EQ(Set(QVS_PARAM_FAKE_LEVEL, 2), QVS_OK);
  EXPECT_EQ(kind2->LastValue("SetFakeFingerLevel"), -12345) << "kind 2 keeps the level itself";

  auto kind3 = Add(3);
  // The sensor is scripted to accept option 205, so the finger check on kind 3 can succeed.
  kind3->SetResult(Slot::kSetOption205, 0);
  EXPECT_EQ(Set(QVS_PARAM_STREAM_FINGER_CHECK, 1), QVS_OK);
  EXPECT_EQ(GetInt(handle_, QVS_PARAM_STREAM_FINGER_CHECK), 1);
  Add(5);
  // The result and the stored value disagree here on purpose: the set reports that kind 5 has no
  // such check, yet the next get returns the new value.
  EXPECT_EQ(Set(QVS_PARAM_STREAM_FINGER_CHECK, 1), QVS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(GetInt(handle_, QVS_PARAM_STREAM_FINGER_CHECK), 1) << "stored all the same";

  EXPECT_EQ(GetInt(handle_, QVS_PARAM_OPTION_230), -1);
  EXPECT_EQ(Set(QVS_PARAM_OPTION_230, 1), -1);
}

TEST_F(ScannerParametersTest, FakeFingerModel) {
  auto script = Add(7);
  int value = 0;
  EXPECT_EQ(QVS_GetParameter(handle_, QVS_PARAM_FAKE_MODEL_ENABLED, &value), QVS_ERR_NOT_SUPPORTED);
  // The result of a model call decides the answer: left unscripted it becomes
  // QVS_ERR_NOT_SUPPORTED, and a 1 becomes QVS_OK. Each call has its own slot, so reading can work
  // while setting is still refused.
  script->SetResult(Slot::kGetModelEnabled, 1);
  EXPECT_EQ(GetInt(handle_, QVS_PARAM_FAKE_MODEL_ENABLED), 1);
  EXPECT_EQ(Set(QVS_PARAM_FAKE_MODEL_ENABLED, 1), QVS_ERR_NOT_SUPPORTED);
  script->SetResult(Slot::kSetModelEnabled, 1);
  EXPECT_EQ(Set(QVS_PARAM_FAKE_MODEL_ENABLED, 1), QVS_OK);
  char path[] = "/models/live.bin";
  EXPECT_EQ(QVS_SetParameter(handle_, QVS_PARAM_FAKE_MODEL_PATH, path), QVS_ERR_NOT_SUPPORTED);
  script->SetResult(Slot::kLoadModelFile, 1);
  EXPECT_EQ(QVS_SetParameter(handle_, QVS_PARAM_FAKE_MODEL_PATH, path), QVS_OK);
  // Two calls, because the refused attempt above reached the sensor as well.
  EXPECT_EQ(script->Calls("LoadModelFile:/models/live.bin"), 2);
  char out[300] = {};
  EXPECT_EQ(QVS_GetParameter(handle_, QVS_PARAM_FAKE_MODEL_PATH, out), QVS_ERR_NOT_SUPPORTED);
  script->SetResult(Slot::kGetModelFilePath, 1);
  EXPECT_EQ(QVS_GetParameter(handle_, QVS_PARAM_FAKE_MODEL_PATH, out), QVS_OK);
  // This name comes from the test sensor and not from the path set above, which shows that the get
  // asks the sensor and does not repeat a stored path.
  EXPECT_STREQ(out, "model.bin");
  // The model calls are scripted to succeed by now, so these refusals come from the null pointer
  // alone.
  for (int id : {QVS_PARAM_FAKE_MODEL_ENABLED, QVS_PARAM_FAKE_MODEL_PATH}) {
    EXPECT_EQ(QVS_GetParameter(handle_, id, nullptr), QVS_ERR_INVALID_PARAMETERS);
    EXPECT_EQ(QVS_SetParameter(handle_, id, nullptr), QVS_ERR_INVALID_PARAMETERS);
  }
}

TEST_F(ScannerParametersTest, TextsAndStoredValues) {
  Add(5);
  char text[64];
  // The filler shows where writing stops: the first 'x' left over marks the end of what the get
  // wrote.
  std::memset(text, 'x', sizeof(text));
  EXPECT_EQ(QVS_GetParameter(handle_, QVS_PARAM_VERSION, text), QVS_OK);
  EXPECT_STREQ(text, "KX_SDK_v3.8.0_r2364(m)");
  EXPECT_EQ(text[23], 'x') << "23 bytes with the terminator";
  std::memset(text, 'x', sizeof(text));
  EXPECT_EQ(QVS_GetParameter(handle_, QVS_PARAM_NOTICE, text), QVS_OK);
  EXPECT_EQ(std::strlen(text), 31u);
  // 31 characters take bytes 0 to 30 and the terminator byte 31, so byte 32 must be untouched.
  EXPECT_EQ(text[32], 'x');
  // These three can only be read. The serial number is refused with a different code than the
  // version and the notice.
  EXPECT_EQ(QVS_SetParameter(handle_, QVS_PARAM_VERSION, text), QVS_ERROR);
  EXPECT_EQ(QVS_SetParameter(handle_, QVS_PARAM_NOTICE, text), QVS_ERROR);
  EXPECT_EQ(QVS_SetParameter(handle_, QVS_PARAM_SERIAL, text), QVS_ERR_INVALID_PARAMETERS);

  // Plain stored values without a range check: 77 comes back as it went in.
  for (int id : {QVS_PARAM_DETECT_CORE, QVS_PARAM_MINUTIAE_SELECTION, QVS_PARAM_OPTION_321,
                 QVS_PARAM_QUALITY_MODE, QVS_PARAM_ENCRYPTION_MODE}) {
    EXPECT_EQ(Set(id, 77), QVS_OK) << id;
    EXPECT_EQ(GetInt(handle_, id), 77) << id;
    EXPECT_EQ(QVS_SetParameter(handle_, id, nullptr), QVS_ERR_INVALID_PARAMETERS) << id;
    EXPECT_EQ(QVS_GetParameter(handle_, id, nullptr), QVS_ERR_INVALID_PARAMETERS) << id;
  }

  // Until a folder has been set, reading it is an error and not an empty text.
  EXPECT_EQ(QVS_GetParameter(handle_, QVS_PARAM_NFIQ_MODULE, text), QVS_ERR_INVALID_PARAMETERS);
  char folder[] = "/opt/nfiq2";
  EXPECT_EQ(QVS_SetParameter(handle_, QVS_PARAM_NFIQ_MODULE, folder), QVS_OK);
  // The folder has 10 characters, so the eleventh byte must still be 'x'. A caller has to clear
  // the buffer first to get a terminated text.
  std::memset(text, 'x', sizeof(text));
  EXPECT_EQ(QVS_GetParameter(handle_, QVS_PARAM_NFIQ_MODULE, text), QVS_OK);
  EXPECT_EQ(std::string(text, 11), "/opt/nfiq2x") << "the text comes without its terminator";
}

TEST_F(ScannerParametersTest, LogParametersAreSetOnly) {
  // Mode 7 logs to a file in the working folder: keep it in a scratch one.
  testing::ScratchWorkingFolder folder;
  Add(5);
  EXPECT_EQ(Set(QVS_PARAM_LOG_MODE, 7), QVS_OK);
  EXPECT_TRUE(ImageDumpsEnabled());
  EXPECT_EQ(Set(QVS_PARAM_LOG_MODE, 8), QVS_ERROR);
  EXPECT_FALSE(ImageDumpsEnabled()) << "a refused mode turns dumps off";
  // Turns dumps on again; otherwise the null case below would find them off already and prove
  // nothing.
  EXPECT_EQ(Set(QVS_PARAM_LOG_MODE, 7), QVS_OK);
  EXPECT_EQ(QVS_SetParameter(handle_, QVS_PARAM_LOG_MODE, nullptr), QVS_ERROR);
  EXPECT_FALSE(ImageDumpsEnabled()) << "no value turns dumps off";
  EXPECT_EQ(Set(QVS_PARAM_LOG_MODE, 0), QVS_OK);
  EXPECT_EQ(Set(QVS_PARAM_LOG_MODE, -1), QVS_ERROR);
  char name[] = "scanner.log";
  EXPECT_EQ(QVS_SetParameter(handle_, QVS_PARAM_LOG_FILE, name), QVS_OK);
  EXPECT_EQ(QVS_SetParameter(handle_, QVS_PARAM_LOG_FILE, nullptr), QVS_ERROR);
  int value = 0;
  EXPECT_EQ(QVS_GetParameter(handle_, QVS_PARAM_LOG_MODE, &value), QVS_ERROR);
  EXPECT_EQ(QVS_GetParameter(handle_, QVS_PARAM_LOG_FILE, &value), QVS_ERROR);
  // Back to the start configuration (every entry to standard output).
  ASSERT_EQ(SetLogFileName(kDefaultLogFileName), 0);
  // The log settings do not belong to a scanner, so later tests in the process would inherit them.
  // They are put back while `folder` still exists, since logging has been using that folder.
  ASSERT_EQ(ApplyLogMode(1), 0);
}

TEST_F(ScannerParametersTest, InvalidHandlesAndUnknownIds) {
  Add(5);
  int value = 0;
  // The handle is checked before the ID: even the unknown 999 gives the code for a bad handle.
  for (int id : {201, 204, 210, 211, 302, 401, 406, 999}) {
    EXPECT_EQ(QVS_GetParameter(nullptr, id, &value), QVS_ERR_INVALID_PARAMETERS) << id;
    EXPECT_EQ(QVS_SetParameter(nullptr, id, &value), QVS_ERR_INVALID_PARAMETERS) << id;
    // Only position 0 is filled, so this is a real address in the table with no scanner behind it.
    EXPECT_EQ(QVS_GetParameter(Process().table().HandleAt(5), id, &value),
              QVS_ERR_INVALID_PARAMETERS)
        << "an empty position, id " << id;
  }
  // With a valid handle an unknown ID gives QVS_ERROR, which lets a caller tell it from a bad
  // handle.
  for (int id : {0, 200, 206, 222, 304, 407, 999, -1}) {
    EXPECT_EQ(QVS_GetParameter(handle_, id, &value), QVS_ERROR) << id;
    EXPECT_EQ(QVS_SetParameter(handle_, id, &value), QVS_ERROR) << id;
  }
}

// A plain TEST without the fixture: the texts must be available without starting the API.
TEST(ScannerErrorStringTest, EveryCodeHasItsText) {
  struct Row {
    int code;
    const char* text;
  };
  // Several codes share a text, such as -352 and -401, so a text cannot be turned back into its
  // code.
  const Row rows[] = {
      {0, "OK"},
      {-1, "ERROR"},
      {-10, "ERROR: Device does not respond in correct way"},
      {-11, "ERROR: Capture timeout"},
      {-12, "ERROR: USB transfer timeout"},
      {-111, "ERROR: Not supported"},
      {-112, "ERROR: Invalid parameters"},
      {-120, "ERROR: Cannot recognize the template format"},
      {-121, "ERROR: Cannot decrypt"},
      {-201, "ERROR: Already initialized"},
      {-202, "ERROR: Not initialized"},
      {-203, "ERROR: Device number exceed"},
      {-204, "ERROR: Load scanner library"},
      {-211, "ERROR: Capture running"},
      {-212, "ERROR: Capture failed"},
      {-221, "ERROR: Fake finger detected"},
      {-231, "ERROR: Remove finger from sensor"},
      {-301, "ERROR: Not good image"},
      {-302, "ERROR: Extraction failed"},
      {-351, "ERROR: Core not detected"},
      {-352, "ERROR: Move finger to left"},
      {-401, "ERROR: Move finger to left"},
      {-353, "ERROR: Move finger to left-top"},
      {-354, "ERROR: Move finger to top"},
      {-404, "ERROR: Move finger to top"},
      {-355, "ERROR: Move finger to right-top"},
      {-356, "ERROR: Move finger to right"},
      {-402, "ERROR: Move finger to right"},
      {-357, "ERROR: Move finger to right-bottom"},
      {-358, "ERROR: Move finger to bottom"},
      {-403, "ERROR: Move finger to bottom"},
      {-359, "ERROR: Move finger to left-bottom"},
      {-405, "ERROR: Place finger flat against the sensor"},
      {-500, "ERROR: ID not found on device"},
      {-501, "ERROR: Not registered fingerprint"},
      {-502, "ERROR: Not matched"},
      {-510, "ERROR: Cannot enroll fingerprint"},
      {-511, "ERROR: No data found on device"},
  };
  for (const Row& row : rows) {
    // The filler makes a missing terminator visible, because the text would then run on into the
    // 'x' bytes and differ.
    char text[QVS_ERROR_TEXT_SIZE + 4];
    std::memset(text, 'x', sizeof(text));
    EXPECT_EQ(QVS_GetErrorString(row.code, text), QVS_OK) << row.code;
    EXPECT_STREQ(text, row.text) << row.code;
    EXPECT_LE(std::strlen(text) + 1, static_cast<size_t>(QVS_ERROR_TEXT_SIZE)) << row.code;
  }
  // Values beside or between known codes. The call fails but still fills the buffer, so a caller
  // that ignores the result has a text to show.
  for (int code : {-999, 1, -2, -213, -406, -512}) {
    char text[QVS_ERROR_TEXT_SIZE] = {};
    EXPECT_EQ(QVS_GetErrorString(code, text), QVS_ERROR) << code;
    EXPECT_STREQ(text, "Undefined status") << code;
  }
  EXPECT_EQ(QVS_GetErrorString(0, nullptr), QVS_ERR_INVALID_PARAMETERS);
}

}  // namespace
}  // namespace scanner_api
