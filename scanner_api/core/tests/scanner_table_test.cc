// The scanner table: the 50-scanner limit, removal and compaction keeping
// each scanner's own state, reset values of new scanners, IDs and look-ups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "scanner_api/core/tests/scanner_api_fixture.h"

namespace scanner_api {
namespace {

using testing::TestSensor;
using testing::TestSensorScript;

// Sensors are either plugged into the test bus before StartApi, which then finds them, or added
// afterwards through Process(). The tests then remove and compact entries and check through public
// calls and the records what each position holds. A handle stands for a position in the table and
// not for one particular scanner.
class ScannerTableTest : public ScannerApiFixture {};

TEST_F(ScannerTableTest, FiftyScannersFillTheTableAndTheNextSensorIsDestroyed) {
  // The IDs S0 to S49 differ, and all sensors are plugged in before the start so that the start
  // itself fills the table.
  for (int i = 0; i < kMaxScanners; ++i) bus_.Plug(5, "S" + std::to_string(i));
  StartApi();
  ASSERT_EQ(Count(), kMaxScanners);

  // The test keeps the script, so it can still count living sensors after the table has refused
  // this one.
  auto extra = std::make_shared<TestSensorScript>(5, "EXTRA");
  EXPECT_EQ(Process().AddScannerEntry(5, std::make_unique<TestSensor>(extra)),
            QVS_ERR_DEVICE_NUMBER_EXCEED);
  EXPECT_EQ(Count(), kMaxScanners);
  EXPECT_EQ(extra->LiveSensors(), 0) << "the refused sensor must not outlive the call";
  void* handle = nullptr;
  // The refused scanner must not be found by its ID either.
  EXPECT_EQ(QVS_GetScannerHandleByID("EXTRA", &handle), QVS_ERROR);
}

TEST_F(ScannerTableTest, AddingWithoutSensorIsRefused) {
  StartApi();
  // A null sensor is refused without taking up a position.
  EXPECT_EQ(Process().AddScannerEntry(5, nullptr), QVS_ERROR);
  EXPECT_EQ(Count(), 0);
}

// Gives scanner `index` settings, a key and an image of its own.
void Personalise(int index, int fill) {
  void* handle = nullptr;
  // An ASSERT in a helper ends only the helper; the calling test carries on.
  ASSERT_EQ(QVS_GetScannerHandle(index, &handle), QVS_OK);
  int detect = index + 1;
  // Index 2 gives core detection 3, size 576 and language "dc". Each size is a multiple of 32 and
  // so is stored unrounded. Indexes above 16 would pass the limit of 1024 and no longer read back
  // as set.
  int size = 512 + 32 * index;
  ASSERT_EQ(QVS_SetParameter(handle, QVS_PARAM_DETECT_CORE, &detect), QVS_OK);
  ASSERT_EQ(QVS_SetParameter(handle, QVS_PARAM_TEMPLATE_SIZE, &size), QVS_OK);
  const char language[3] = {'d', static_cast<char>('a' + index), '\0'};
  ASSERT_EQ(QVS_SetParameter(handle, QVS_PARAM_LANGUAGE, const_cast<char*>(language)), QVS_OK);
  RecordRef record = ScannerApiProcess::Instance().table().RecordAt(index);
  // Key and image are filled with the same byte, so one `fill` value is enough to recognise both
  // later. The key is written straight into the record.
  record->key.fill(static_cast<uint8_t>(fill));
  testing::TestFrame frame;
  frame.fill = static_cast<uint8_t>(fill);
  // The cast holds only because the sensors in these tests are TestSensor objects.
  static_cast<TestSensor&>(*record->sensor).script()->SetCaptureFrame(frame);
  ASSERT_EQ(QVS_CaptureSingleImage(handle), QVS_OK);
}

// `position` is where the scanner sits now, `original_index` the index it had in Personalise. The
// expected values follow from the latter, so state that stayed behind or got mixed up during a
// move shows as a mismatch.
void ExpectPersonalised(int position, int original_index, int fill, const char* id) {
  void* handle = nullptr;
  ASSERT_EQ(QVS_GetScannerHandle(position, &handle), QVS_OK);
  char text[QVS_SCANNER_ID_SIZE] = {};
  ASSERT_EQ(QVS_GetScannerID(handle, text), QVS_OK);
  EXPECT_STREQ(text, id);
  int value = 0;
  ASSERT_EQ(QVS_GetParameter(handle, QVS_PARAM_DETECT_CORE, &value), QVS_OK);
  EXPECT_EQ(value, original_index + 1);
  ASSERT_EQ(QVS_GetParameter(handle, QVS_PARAM_TEMPLATE_SIZE, &value), QVS_OK);
  EXPECT_EQ(value, 512 + 32 * original_index);
  char language[3] = {};
  ASSERT_EQ(QVS_GetParameter(handle, QVS_PARAM_LANGUAGE, language), QVS_OK);
  EXPECT_EQ(language[1], 'a' + original_index);
  RecordRef record = ScannerApiProcess::Instance().table().RecordAt(position);
  EXPECT_TRUE(
      std::all_of(record->key.begin(), record->key.end(), [fill](uint8_t b) { return b == fill; }));
  int width = 0, height = 0, resolution = 0;
  ASSERT_EQ(QVS_GetCaptureImageBufferInfo(handle, &width, &height, &resolution), QVS_OK);
  // The buffer is sized from the info call, because the image call is given no length.
  std::vector<uint8_t> image(static_cast<size_t>(width * height));
  ASSERT_EQ(QVS_GetCaptureImageBuffer(handle, image.data()), QVS_OK);
  EXPECT_TRUE(testing::ShowsFill(image, static_cast<uint8_t>(fill)));
}

TEST_F(ScannerTableTest, RemovingTheFirstOfThreeKeepsTheOthersWhole) {
  auto a = bus_.Plug(5, "A");
  bus_.Plug(5, "B");
  bus_.Plug(5, "C");
  StartApi();
  // The fills are 0x10, 0x20 and 0x30 for A, B and C.
  for (int i = 0; i < 3; ++i) Personalise(i, 0x10 * (i + 1));
  // Taken before the removal, while position 2 still holds C.
  void* last_position = Handle(2);

  // Removal and compaction are two steps: the first destroys the sensor, the second moves the
  // later scanners forward over the gap.
  Process().RemoveScannerEntry(0);
  EXPECT_EQ(a->LiveSensors(), 0);
  Process().CompactScannerTable();

  ASSERT_EQ(Count(), 2);
  ExpectPersonalised(0, 1, 0x20, "B");
  ExpectPersonalised(1, 2, 0x30, "C");
  // The vacated position holds no scanner.
  int on = -1;
  // For an empty position this call succeeds and reports 0, while a parameter get on the same
  // handle is refused.
  EXPECT_EQ(QVS_IsSensorOn(last_position, &on), QVS_OK);
  EXPECT_EQ(on, 0);
  int value = 0;
  EXPECT_EQ(QVS_GetParameter(last_position, QVS_PARAM_DETECT_CORE, &value),
            QVS_ERR_INVALID_PARAMETERS);
}

TEST_F(ScannerTableTest, AScannerAddedAfterARemovalStartsFromResetValues) {
  bus_.Plug(5, "OLD");
  StartApi();
  Personalise(0, 0x77);
  // Each value differs from its reset value, so a setting carried over to the next scanner cannot
  // go unnoticed.
  int quality = 3, encryption = 2, fake = 4, option = 9, iso = 1;
  void* handle = Handle(0);
  SetInt(handle, QVS_PARAM_QUALITY_MODE, quality);
  SetInt(handle, QVS_PARAM_ENCRYPTION_MODE, encryption);
  SetInt(handle, QVS_PARAM_FAKE_LEVEL, fake);
  SetInt(handle, QVS_PARAM_OPTION_321, option);
  SetInt(handle, QVS_PARAM_ISO_TEMPLATE, iso);
  char folder[] = "/opt/nfiq";
  ASSERT_EQ(QVS_SetParameter(handle, QVS_PARAM_NFIQ_MODULE, folder), QVS_OK);

  Process().RemoveScannerEntry(0);
  Process().CompactScannerTable();
  auto fresh = std::make_shared<TestSensorScript>(5, "NEW");
  ASSERT_EQ(Process().AddScannerEntry(5, std::make_unique<TestSensor>(fresh)), QVS_OK);
  ASSERT_EQ(Count(), 1);
  // An old handle becomes valid again for the new scanner, so it does not tell a caller that the
  // device was exchanged.
  ASSERT_EQ(Handle(0), handle) << "the new scanner takes the same position";

  struct Reset {
    int id;
    int value;
  };
  for (const Reset& row : {Reset{QVS_PARAM_DETECT_CORE, 0}, Reset{QVS_PARAM_TEMPLATE_SIZE, 1024},
                           Reset{QVS_PARAM_MINUTIAE_SELECTION, 0}, Reset{QVS_PARAM_ISO_TEMPLATE, 0},
                           Reset{QVS_PARAM_FAKE_LEVEL, 0}, Reset{QVS_PARAM_OPTION_321, 0},
                           Reset{QVS_PARAM_QUALITY_MODE, 0}, Reset{QVS_PARAM_ENCRYPTION_MODE, 0},
                           Reset{QVS_PARAM_STREAM_FINGER_CHECK, 0}}) {
    EXPECT_EQ(GetInt(handle, row.id), row.value) << "parameter " << row.id;
  }
  char language[3] = {};
  EXPECT_EQ(QVS_GetParameter(handle, QVS_PARAM_LANGUAGE, language), QVS_OK);
  EXPECT_STREQ(language, "en");
  char text[64] = {};
  // The folder counts as not set again, which reads as an error.
  EXPECT_EQ(QVS_GetParameter(handle, QVS_PARAM_NFIQ_MODULE, text), QVS_ERR_INVALID_PARAMETERS);

  RecordRef record = Record(0);
  // The ISO flag had moved the old scanner to 2002, so 2001 shows that the type was reset too.
  EXPECT_EQ(record->templateType, 2001);
  EXPECT_EQ(record->coreX, -1);
  EXPECT_EQ(record->coreY, -1);
  EXPECT_EQ(record->cleared.load(), 1);
  EXPECT_EQ(record->capturing.load(), 0);
  EXPECT_EQ(record->resolution, 500);
  EXPECT_TRUE(
      std::all_of(record->key.begin(), record->key.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(
      std::all_of(record->image.begin(), record->image.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(ScannerTableTest, IdsAreCutToSixteenForAdapterDevicesAndThirtyTwoOtherwise) {
  // 47 characters, longer than both limits. Kind 0 keeps "0123456789ABCDEF".
  const std::string long_serial = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-abcdefghij";
  struct Row {
    int kind;
    size_t id_length;
  };
  StartApi();
  for (const Row& row : {Row{0, 16}, Row{5, 32}, Row{32, 32}}) {
    auto script = std::make_shared<TestSensorScript>(row.kind, long_serial);
    ASSERT_EQ(Process().AddScannerEntry(row.kind, std::make_unique<TestSensor>(script)), QVS_OK);
    void* handle = Handle(Count() - 1);
    // Eight bytes more than an ID needs, to catch writing past its end.
    char id[QVS_SCANNER_ID_SIZE + 8];
    std::memset(id, 'x', sizeof(id));
    ASSERT_EQ(QVS_GetScannerID(handle, id), QVS_OK);
    EXPECT_EQ(std::string(id), long_serial.substr(0, row.id_length)) << "kind " << row.kind;
    EXPECT_EQ(id[QVS_SCANNER_ID_SIZE], 'x') << "no byte beyond the 33 of an ID is written";
    char serial[40] = {};
    ASSERT_EQ(QVS_GetParameter(handle, QVS_PARAM_SERIAL, serial), QVS_OK);
    EXPECT_EQ(std::string(serial), long_serial.substr(0, row.id_length));
  }
}

TEST_F(ScannerTableTest, LookUps) {
  bus_.Plug(5, "Alpha");
  bus_.Plug(3, "Beta");
  StartApi();
  // A made-up address that is never followed. It shows that a failed look-up sets the handle to
  // null and does not leave the old value.
  void* handle = reinterpret_cast<void*>(0x1);
  // Two scanners have the indexes 0 and 1, so 2 is the first one out of range.
  EXPECT_EQ(QVS_GetScannerHandle(2, &handle), QVS_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(handle, nullptr);
  handle = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(QVS_GetScannerHandle(-1, &handle), QVS_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(handle, nullptr);

  EXPECT_EQ(QVS_GetScannerHandleByID("Beta", &handle), QVS_OK);
  EXPECT_EQ(handle, Handle(1));
  EXPECT_EQ(QVS_GetScannerHandleByID("beta", &handle), QVS_ERROR) << "IDs compare case-sensitive";
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(QVS_GetScannerHandleByID(nullptr, &handle), QVS_ERR_INVALID_PARAMETERS);

  int index = -5;
  EXPECT_EQ(QVS_GetScannerIndex(Handle(1), &index), QVS_OK);
  EXPECT_EQ(index, 1);
  int not_a_position = 0;
  // Only the exact start of a position is accepted. A foreign address and one byte past a valid
  // handle both fail with QVS_ERROR, while null has its own code.
  EXPECT_EQ(QVS_GetScannerIndex(&not_a_position, &index), QVS_ERROR);
  EXPECT_EQ(QVS_GetScannerIndex(static_cast<char*>(Handle(0)) + 1, &index), QVS_ERROR)
      << "an address inside a position is no handle";
  EXPECT_EQ(QVS_GetScannerIndex(nullptr, &index), QVS_ERR_INVALID_PARAMETERS);
  // The failed call has replaced the earlier 1 with -1.
  EXPECT_EQ(index, -1);

  int type = 0;
  EXPECT_EQ(QVS_GetScannerType(Handle(0), &type), QVS_OK);
  EXPECT_EQ(type, 1005);
  EXPECT_EQ(QVS_GetScannerType(Handle(1), &type), QVS_OK);
  EXPECT_EQ(type, 1004);
  EXPECT_EQ(QVS_GetScannerType(nullptr, &type), QVS_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(QVS_GetScannerType(&not_a_position, &type), QVS_ERR_INVALID_PARAMETERS);

  int on = -1;
  EXPECT_EQ(QVS_IsSensorOn(Handle(0), &on), QVS_OK);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(QVS_IsSensorOn(Process().table().HandleAt(2), &on), QVS_OK);
  EXPECT_EQ(on, 0);
  EXPECT_EQ(QVS_IsSensorOn(nullptr, &on), QVS_ERR_INVALID_PARAMETERS);
  int capturing = -1;
  EXPECT_EQ(QVS_IsCapturing(Handle(0), &capturing), QVS_OK);
  EXPECT_EQ(capturing, 0);
  // Unlike QVS_IsSensorOn, this call refuses an empty position.
  EXPECT_EQ(QVS_IsCapturing(Process().table().HandleAt(2), &capturing), QVS_ERR_INVALID_PARAMETERS);
}

TEST_F(ScannerTableTest, PublicTypeOfEveryKind) {
  struct Row {
    int kind;
    int type;
  };
  StartApi();
  // The types do not follow the order of the kinds: 4 gives 1006 and 5 gives 1005, so the type
  // cannot be calculated from the kind.
  for (const Row& row : {Row{0, 1001}, Row{1, 1002}, Row{2, 1003}, Row{3, 1004}, Row{4, 1006},
                         Row{5, 1005}, Row{6, 1007}, Row{7, 1008}, Row{32, 1010}, Row{9, 0}}) {
    // Kind 9 has no public type. Its sensor is built as kind 5 and only the table entry carries
    // the 9, which is enough to make the type call fail.
    auto script = std::make_shared<TestSensorScript>(row.kind == 9 ? 5 : row.kind);
    ASSERT_EQ(Process().AddScannerEntry(row.kind, std::make_unique<TestSensor>(script)), QVS_OK);
    int type = 0;
    EXPECT_EQ(QVS_GetScannerType(Handle(Count() - 1), &type), row.type == 0 ? QVS_ERROR : QVS_OK);
    if (row.type != 0) {
      EXPECT_EQ(type, row.type) << "kind " << row.kind;
    }
  }
}

}  // namespace
}  // namespace scanner_api
