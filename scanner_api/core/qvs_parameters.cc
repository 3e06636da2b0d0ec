// QVS_GetParameter, QVS_SetParameter and QVS_GetErrorString.
//
// Each parameter is one row of getter and setter; values travel through the
// caller's pointer (an int, or a character buffer for the text parameters).
// Numeric parameters given a null pointer answer -112 instead of touching it.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "scanner_api/core/api_log.h"
#include "scanner_api/core/qvs_api.h"
#include "scanner_api/core/qvs_entry_helpers.h"
#include "scanner_api/core/result_codes.h"
#include "scanner_api/core/scanner_api_process.h"

namespace {

using scanner_api::RecordRef;
using scanner_api::ScannerApiProcess;
using scanner_api::ScannerRecord;
using scanner_api::entry::kIsoTemplateType;
using scanner_api::entry::Process;

// Both texts are copied out by sizeof, terminator included, so the asserts pin how many bytes a
// caller's buffer must hold: 23 for the version and 32 for the notice. Lengthening either text
// would overrun buffers sized for these numbers.
constexpr char kVersionText[] = "KX_SDK_v3.8.0_r2364(m)";
constexpr char kNoticeText[] = "(c) Velmora Corp. fingerprints.";
static_assert(sizeof(kVersionText) == 23);
static_assert(sizeof(kNoticeText) == 32);
// The serial leaves as a fixed block of 33 bytes whatever its length, so the record's array and
// the caller's buffer must both be at least that big.
constexpr size_t kSerialCopyBytes = 33;
// Buffer the caller of parameter 314 is taken to pass (a path of at most
// 260 characters).
constexpr int kModelPathBufferSize = 260;
constexpr int kMaxTemplateSize = 1024;
constexpr int kMinTemplateSize = 256;
constexpr int kTemplateSizeStep = 32;
constexpr int kMaxExposure = 1024;
// This value stands for automatic mode in the device state parameter, beside the plain modes 0 and
// 1. It is translated here and never passed to SetModeCC.
constexpr int kAutomaticDeviceState = 255;

int* IntOf(void* value) { return static_cast<int*>(value); }
char* TextOf(void* value) { return static_cast<char*>(value); }

// Numeric get and set of a plain record field.
int GetInt(int field, void* value) {
  if (value == nullptr) return QVS_ERR_INVALID_PARAMETERS;
  *IntOf(value) = field;
  return QVS_OK;
}

int SetInt(int* field, void* value) {
  if (value == nullptr) return QVS_ERR_INVALID_PARAMETERS;
  *field = *IntOf(value);
  return QVS_OK;
}

// A kind no model registered answers the device settings with QVS_ERROR; a
// model without the setting, with QVS_ERR_NOT_SUPPORTED.
int SetBrightness(ScannerRecord& r, int value) {
  // Out-of-range values are pulled in rather than refused: -5 becomes 0 and 300 becomes 255.
  const int clamped = std::clamp(value, 0, 255);
  if (r.model == nullptr) return QVS_ERROR;
  switch (r.capabilities().brightness) {
    case sensor::registry::BrightnessControl::kWhileIdle:
      // Models of this kind accept a change only while the capture flag is clear; kAlways models
      // skip this test and take the value even during a capture.
      if (r.capturing.load() != 0) return QVS_ERR_CAPTURE_RUNNING;
      [[fallthrough]];
    case sensor::registry::BrightnessControl::kAlways:
      (void)r.sensor->SetBrightness(clamped);
      return QVS_OK;
    case sensor::registry::BrightnessControl::kNone:
      break;
  }
  return QVS_ERR_NOT_SUPPORTED;
}

int SetExposure(ScannerRecord& r, int value) {
  const int limited = value < 0 ? 0 : (value > kMaxExposure ? kMaxExposure - 1 : value);
  // The checks run from the general to the passing: no model, then no such setting, then a capture
  // in progress. A caller who gets QVS_ERR_CAPTURE_RUNNING therefore knows the setting exists and
  // can try again later.
  if (r.model == nullptr) return QVS_ERROR;
  if (!r.capabilities().exposure) return QVS_ERR_NOT_SUPPORTED;
  if (r.capturing.load() != 0) return QVS_ERR_CAPTURE_RUNNING;
  (void)r.sensor->SetExposure(limited);
  return QVS_OK;
}

// The image buffer may only be replaced while no capture writes into it:
// the change claims the scanner as a capture would, for its length.
int SetImageSizeMode(ScannerRecord& r, int mode) {
  // The exchange tests and claims in one step, so two callers cannot both find the scanner idle.
  // When it was already claimed the flag keeps its nonzero value and the owner is not disturbed.
  if (r.capturing.exchange(1) != 0) return QVS_ERR_CAPTURE_RUNNING;
  (void)r.sensor->SetImageSizeMode(mode);
  // The resize has to follow the mode change, because it takes the new dimensions from the sensor.
  r.ResizeImageFromSensor();
  // Releases the claim. A return added between the exchange and this line would leave the scanner
  // reporting a running capture, and later size changes would be refused.
  r.capturing = 0;
  return QVS_OK;
}

int GetDeviceStateMode(ScannerRecord& r, void* value) {
  if (value == nullptr) return QVS_ERR_INVALID_PARAMETERS;
  int automatic = 0;
  // Automatic mode is asked for first because it overrides the plain mode in the answer: when it
  // is on, the caller reads 255 and gets this query's code. Otherwise the mode and the code both
  // come from GetModeCC.
  const int result = r.sensor->GetAutoModeCC(&automatic);
  if (automatic != 0) {
    *IntOf(value) = kAutomaticDeviceState;
    return result;
  }
  return r.sensor->GetModeCC(IntOf(value));
}

int SetDeviceStateMode(ScannerRecord& r, void* value) {
  if (value == nullptr) return QVS_ERR_INVALID_PARAMETERS;
  const int mode = *IntOf(value);
  if (mode == 0 || mode == 1) {
    // Automatic mode must be off before a fixed mode is set, or GetDeviceStateMode would go on
    // answering 255. If switching it off fails, that code is returned and the mode is left alone.
    const int result = r.sensor->SetAutoModeCC(0);
    return result != 0 ? result : r.sensor->SetModeCC(mode);
  }
  if (mode == kAutomaticDeviceState) return r.sensor->SetAutoModeCC(1);
  return QVS_ERR_INVALID_PARAMETERS;
}

int SetTemplateSize(ScannerRecord& r, int size) {
  if (size > kMaxTemplateSize) {
    r.templateSize = kMaxTemplateSize;
  } else {
    // The minimum is applied before rounding down to a multiple of 32; as 256 is itself such a
    // multiple, the result cannot fall below it. For example 100 gives 256, 300 gives 288 and 1023
    // gives 992.
    r.templateSize = std::max(size, kMinTemplateSize) / kTemplateSizeStep * kTemplateSizeStep;
  }
  return QVS_OK;
}

int SetFakeLevel(ScannerRecord& r, int level) {
  // The level is limited to 0 to 5 and kept in the record even when the model has no such setting,
  // so a later get returns the limited value and the call still succeeds.
  r.fakeLevel = std::clamp(level, 0, 5);
  if (r.capabilities().fake_finger_level) (void)r.sensor->SetFakeFingerLevel(r.fakeLevel);
  return QVS_OK;
}

// Tests ASCII ranges directly, so the answer does not depend on the C locale and a negative char
// is simply not a letter.
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

int SetLanguage(ScannerRecord& r, const char* text) {
  // Reading at most three bytes is enough to prove a length of exactly two: "e" gives 1, "en"
  // gives 2 and "eng" gives 3. Letter case is kept as given.
  if (text == nullptr || strnlen(text, 3) != 2 || !IsLetter(text[0]) || !IsLetter(text[1])) {
    return QVS_ERROR;
  }
  r.language = {text[0], text[1], '\0'};
  return QVS_OK;
}

// Every value, refused ones included, goes to the logging module: a refused
// mode must still switch the image dumps off.
int SetLogMode(void* value) {
  // A null pointer is passed on as kNoLogMode rather than refused here. Whatever failure code the
  // hook returns reaches the caller as QVS_ERROR.
  const int mode = value == nullptr ? scanner_api::kNoLogMode : *IntOf(value);
  return Process().hooks().set_log_mode(mode) == QVS_OK ? QVS_OK : QVS_ERROR;
}

// Copies exactly the given number of bytes and adds no terminator, so the caller of this helper
// decides whether one is included. The destination's size is not known here; the API caller must
// provide the room.
int GetText(const char* text, size_t bytes, void* value) {
  if (value == nullptr) return QVS_ERR_INVALID_PARAMETERS;
  std::memcpy(value, text, bytes);
  return QVS_OK;
}

int GetParameter(ScannerRecord& r, int id, void* value) {
  sensor::CFingerprintSensor& s = *r.sensor;
  switch (id) {
    case QVS_PARAM_TIMEOUT:
      // The sensor getter runs before GetInt tests the pointer, so a null pointer still causes the
      // read but nothing is written.
      return GetInt(s.GetTimeout(), value);
    case QVS_PARAM_BRIGHTNESS:
      return GetInt(s.GetBrightness(), value);
    case QVS_PARAM_SENSITIVITY:
      return GetInt(s.GetSensitivity(), value);
    case QVS_PARAM_SERIAL:
      return GetText(r.serial.data(), kSerialCopyBytes, value);
    case QVS_PARAM_STREAM_FINGER_CHECK:
      return GetInt(r.option205, value);
    case QVS_PARAM_VERSION:
      return GetText(kVersionText, sizeof(kVersionText), value);
    case QVS_PARAM_NOTICE:
      return GetText(kNoticeText, sizeof(kNoticeText), value);
    case QVS_PARAM_EXPOSURE:
      return GetInt(s.GetExposure(), value);
    case QVS_PARAM_IMAGE_SIZE_MODE:
      return GetInt(s.GetImageSizeMode(), value);
    case QVS_PARAM_DEVICE_STATE_MODE:
      return GetDeviceStateMode(r, value);
    case QVS_PARAM_OPTION_230:
      return GetInt(s.GetOption230(), value);
    case QVS_PARAM_FINGER_ON_CHECK:
      // A null pointer answers QVS_ERROR here and for the language, not the -112 of the other
      // numeric parameters. The set side does the same.
      if (value == nullptr) return QVS_ERROR;
      if (!r.capabilities().finger_on_check) return QVS_ERR_NOT_SUPPORTED;
      return GetInt(s.finger_on_check(), value);
    case QVS_PARAM_DETECT_CORE:
      return GetInt(r.detectCore, value);
    case QVS_PARAM_TEMPLATE_SIZE:
      return GetInt(r.templateSize, value);
    case QVS_PARAM_MINUTIAE_SELECTION:
      return GetInt(r.minutiaeSelection, value);
    case QVS_PARAM_ISO_TEMPLATE:
      return GetInt(r.isoFlag, value);
    case QVS_PARAM_FAKE_LEVEL:
      return GetInt(r.fakeLevel, value);
    case QVS_PARAM_FAKE_MODEL_ENABLED: {
      if (value == nullptr) return QVS_ERR_INVALID_PARAMETERS;
      // The sensor answers -1 when it has no such model, which must become a status and not be
      // handed out as a value.
      const int enabled = s.GetModelEnabled();
      return enabled == -1 ? QVS_ERR_NOT_SUPPORTED : GetInt(enabled, value);
    }
    case QVS_PARAM_FAKE_MODEL_PATH:
      if (value == nullptr) return QVS_ERR_INVALID_PARAMETERS;
      return s.GetModelFilePath(TextOf(value), kModelPathBufferSize) == 0 ? QVS_ERR_NOT_SUPPORTED
                                                                          : QVS_OK;
    case QVS_PARAM_OPTION_321:
      return GetInt(r.option321, value);
    case QVS_PARAM_LANGUAGE:
      if (value == nullptr) return QVS_ERROR;
      return GetText(r.language.data(), r.language.size(), value);
    case QVS_PARAM_QUALITY_MODE:
      return GetInt(r.qualityMode, value);
    case QVS_PARAM_ENCRYPTION_MODE:
      return GetInt(r.encryptionMode, value);
    case QVS_PARAM_NFIQ_MODULE:
      if (value == nullptr || !r.nfiqFolder) return QVS_ERR_INVALID_PARAMETERS;
      // The text without its terminator, as the parameter has always given it.
      return GetText(r.nfiqFolder->data(), r.nfiqFolder->size(), value);
    default:
      return QVS_ERROR;  // 403, 404 and unknown ids
  }
}

int SetParameter(ScannerRecord& r, int id, void* value) {
  sensor::CFingerprintSensor& s = *r.sensor;
  // Lists the parameters that are not read as an int up front: the text ones, the refused ones,
  // and two numeric ones that treat null in their own way. A new text parameter must be added
  // here, or its first characters would be read as a number. An unknown id counts as numeric, so
  // with null it answers -112 and otherwise QVS_ERROR.
  const bool needs_int =
      id != QVS_PARAM_SERIAL && id != QVS_PARAM_VERSION && id != QVS_PARAM_NOTICE &&
      id != QVS_PARAM_FAKE_MODEL_PATH && id != QVS_PARAM_LANGUAGE && id != QVS_PARAM_LOG_MODE &&
      id != QVS_PARAM_LOG_FILE && id != QVS_PARAM_NFIQ_MODULE && id != QVS_PARAM_FINGER_ON_CHECK;
  if (needs_int && value == nullptr) return QVS_ERR_INVALID_PARAMETERS;
  const int number = needs_int ? *IntOf(value) : 0;
  switch (id) {
    case QVS_PARAM_TIMEOUT:
      (void)s.SetTimeout(std::max(number, 0));
      return QVS_OK;
    case QVS_PARAM_BRIGHTNESS:
      return SetBrightness(r, number);
    case QVS_PARAM_SENSITIVITY:
      (void)s.SetSensitivity(std::clamp(number, 0, 7));
      return QVS_OK;
    case QVS_PARAM_SERIAL:
      return QVS_ERR_INVALID_PARAMETERS;
    case QVS_PARAM_STREAM_FINGER_CHECK:
      // The record's copy is what the get side reports; it is stored before the sensor's answer is
      // known, and that answer becomes the result.
      r.option205 = number;
      return s.SetOption205(number);
    case QVS_PARAM_VERSION:
    case QVS_PARAM_NOTICE:
      return QVS_ERROR;
    case QVS_PARAM_EXPOSURE:
      return SetExposure(r, number);
    case QVS_PARAM_IMAGE_SIZE_MODE:
      return SetImageSizeMode(r, number);
    case QVS_PARAM_DEVICE_STATE_MODE:
      return SetDeviceStateMode(r, value);
    case QVS_PARAM_OPTION_230:
      return s.SetOption230(number);
    case QVS_PARAM_FINGER_ON_CHECK:
      if (value == nullptr) return QVS_ERROR;
      if (!r.capabilities().finger_on_check) return QVS_ERR_NOT_SUPPORTED;
      s.SetFingerOnCheck(*IntOf(value));
      return QVS_OK;
    case QVS_PARAM_DETECT_CORE:
      return SetInt(&r.detectCore, value);
    case QVS_PARAM_TEMPLATE_SIZE:
      return SetTemplateSize(r, number);
    case QVS_PARAM_MINUTIAE_SELECTION:
      return SetInt(&r.minutiaeSelection, value);
    case QVS_PARAM_ISO_TEMPLATE:
      r.isoFlag = number;
      // Any nonzero flag also selects the ISO type. Both fields change under the template lock
      // taken in SetParameterLocked, so an extraction cannot see one without the other.
      if (number != 0) r.templateType = kIsoTemplateType;
      return QVS_OK;
    case QVS_PARAM_FAKE_LEVEL:
      return SetFakeLevel(r, number);
    case QVS_PARAM_FAKE_MODEL_ENABLED:
      return s.SetModelEnabled(number) == 0 ? QVS_ERR_NOT_SUPPORTED : QVS_OK;
    case QVS_PARAM_FAKE_MODEL_PATH:
      if (value == nullptr) return QVS_ERR_INVALID_PARAMETERS;
      return s.LoadModelFile(TextOf(value)) == 0 ? QVS_ERR_NOT_SUPPORTED : QVS_OK;
    case QVS_PARAM_OPTION_321:
      return SetInt(&r.option321, value);
    case QVS_PARAM_LANGUAGE:
      return SetLanguage(r, TextOf(value));
    case QVS_PARAM_QUALITY_MODE:
      return SetInt(&r.qualityMode, value);
    case QVS_PARAM_LOG_MODE:
      return SetLogMode(value);
    case QVS_PARAM_LOG_FILE:
      if (value == nullptr) return QVS_ERROR;
      return Process().hooks().set_log_file(TextOf(value));
    case QVS_PARAM_ENCRYPTION_MODE:
      return SetInt(&r.encryptionMode, value);
    case QVS_PARAM_NFIQ_MODULE:
      if (value == nullptr) return QVS_ERR_INVALID_PARAMETERS;
      // The path is copied into the record, so the caller may free its text afterwards. Until this
      // has been set, reading the parameter answers -112.
      r.nfiqFolder = std::string(TextOf(value));
      return QVS_OK;
    default:
      return QVS_ERROR;
  }
}

// The extraction settings are read by template calls on other threads; the
// parameters that hold them change under the record's template lock.
bool IsTemplateSetting(int id) {
  // A parameter whose field is used under templateLock by the template functions belongs in this
  // list; the other parameters are read and written without that lock.
  return id == QVS_PARAM_DETECT_CORE || id == QVS_PARAM_TEMPLATE_SIZE ||
         id == QVS_PARAM_MINUTIAE_SELECTION || id == QVS_PARAM_ISO_TEMPLATE;
}

int GetParameterLocked(ScannerRecord& r, int id, void* value) {
  if (!IsTemplateSetting(id)) return GetParameter(r, id, value);
  platform::CriticalSection::Guard hold(r.templateLock);
  return GetParameter(r, id, value);
}

int SetParameterLocked(ScannerRecord& r, int id, void* value) {
  if (!IsTemplateSetting(id)) return SetParameter(r, id, value);
  // QVS_ExtractEx holds the same lock for the whole extraction, so a change made meanwhile waits
  // and applies to the next one. The guard releases it on every return.
  platform::CriticalSection::Guard hold(r.templateLock);
  return SetParameter(r, id, value);
}

// Logs the outcome with the parameter id and hands the code back unchanged, so the entry points
// can return through it. On failure the log has the symbolic name, which may be the general
// QVS_ERROR for a code without a name of its own.
int FinishParameterCall(const char* function, int id, int code) {
  if (code == QVS_OK) {
    scanner_api::LogSuccess(function, "id=" + std::to_string(id));
  } else {
    scanner_api::LogFailure(
        function, std::string(scanner_api::StatusName(code)) + " id=" + std::to_string(id));
  }
  return code;
}

}  // namespace

extern "C" {

int QVS_GetParameter(void* handle, int id, void* value) {
  const RecordRef record = Process().table().RecordOf(handle);
  // Without a record there are no settings to reach, so the call ends before the id is looked at
  // and the log entry does not carry it.
  if (!record) {
    scanner_api::LogFailureCode("QVS_GetParameter", QVS_ERR_INVALID_PARAMETERS);
    return QVS_ERR_INVALID_PARAMETERS;
  }
  return FinishParameterCall("QVS_GetParameter", id, GetParameterLocked(*record, id, value));
}

int QVS_SetParameter(void* handle, int id, void* value) {
  const RecordRef record = Process().table().RecordOf(handle);
  if (!record) {
    scanner_api::LogFailureCode("QVS_SetParameter", QVS_ERR_INVALID_PARAMETERS);
    return QVS_ERR_INVALID_PARAMETERS;
  }
  return FinishParameterCall("QVS_SetParameter", id, SetParameterLocked(*record, id, value));
}

int QVS_GetErrorString(int code, char* text) {
  if (text == nullptr) {
    scanner_api::LogFailureCode("QVS_GetErrorString", QVS_ERR_INVALID_PARAMETERS);
    return QVS_ERR_INVALID_PARAMETERS;
  }
  const char* known = scanner_api::ResultText(code);
  // No length is passed in, so the buffer must hold the longest text of the table: the one for -10
  // has 45 characters and needs 46 bytes. An unknown code also gets its text written before
  // QVS_ERROR is returned.
  std::strcpy(text, known != nullptr ? known : "Undefined status");
  if (known == nullptr) {
    scanner_api::LogFailure("QVS_GetErrorString", "Undefined status " + std::to_string(code));
    return QVS_ERROR;
  }
  scanner_api::LogSuccess("QVS_GetErrorString");
  return QVS_OK;
}

}  // extern "C"
