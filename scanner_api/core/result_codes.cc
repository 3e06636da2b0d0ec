/*
 * Turns numeric result codes into text in two forms: a readable message for API callers and a
 * symbolic name for log entries. Each form has its own constant table, searched from the top until
 * a code matches. The two differ on a missing code: the message look-up returns null so the caller
 * can choose a substitute, while the name look-up falls back to the general error name. Nothing is
 * changed at run time, so no set-up or lock is needed.
 */
#include "scanner_api/core/result_codes.h"

#include <array>

#include "scanner_api/core/qvs_api.h"

namespace scanner_api {
namespace {

struct ResultRow {
  int code;
  const char* text;
};

// The size is written out and must follow the rows: one too many fails to compile, one too few
// leaves an empty row with a null text. Some texts occur twice, such as those of -352 and -401, so
// a text does not identify its code.
constexpr std::array<ResultRow, 38> kResultTexts{{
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
    {-353, "ERROR: Move finger to left-top"},
    {-354, "ERROR: Move finger to top"},
    {-355, "ERROR: Move finger to right-top"},
    {-356, "ERROR: Move finger to right"},
    {-357, "ERROR: Move finger to right-bottom"},
    {-358, "ERROR: Move finger to bottom"},
    {-359, "ERROR: Move finger to left-bottom"},
    {-401, "ERROR: Move finger to left"},
    {-402, "ERROR: Move finger to right"},
    {-403, "ERROR: Move finger to bottom"},
    {-404, "ERROR: Move finger to top"},
    {-405, "ERROR: Place finger flat against the sensor"},
    {-500, "ERROR: ID not found on device"},
    {-501, "ERROR: Not registered fingerprint"},
    {-502, "ERROR: Not matched"},
    {-510, "ERROR: Cannot enroll fingerprint"},
    {-511, "ERROR: No data found on device"},
}};

struct StatusRow {
  int code;
  const char* name;
};

// Shorter than the message table, so a code can have a message and still no name here.
constexpr std::array<StatusRow, 20> kStatusNames{{
    {QVS_OK, "QVS_OK"},
    {QVS_ERROR, "QVS_ERROR"},
    {QVS_ERR_DEVICE_NOT_RESPONDING, "QVS_ERR_DEVICE_NOT_RESPONDING"},
    {QVS_ERR_CAPTURE_TIMEOUT, "QVS_ERR_CAPTURE_TIMEOUT"},
    {QVS_ERR_USB_TIMEOUT, "QVS_ERR_USB_TIMEOUT"},
    {QVS_ERR_NOT_SUPPORTED, "QVS_ERR_NOT_SUPPORTED"},
    {QVS_ERR_INVALID_PARAMETERS, "QVS_ERR_INVALID_PARAMETERS"},
    {QVS_ERR_UNKNOWN_TEMPLATE_FORMAT, "QVS_ERR_UNKNOWN_TEMPLATE_FORMAT"},
    {QVS_ERR_CANNOT_DECRYPT, "QVS_ERR_CANNOT_DECRYPT"},
    {QVS_ERR_ALREADY_INITIALIZED, "QVS_ERR_ALREADY_INITIALIZED"},
    {QVS_ERR_NOT_INITIALIZED, "QVS_ERR_NOT_INITIALIZED"},
    {QVS_ERR_DEVICE_NUMBER_EXCEED, "QVS_ERR_DEVICE_NUMBER_EXCEED"},
    {QVS_ERR_LOAD_SCANNER_LIBRARY, "QVS_ERR_LOAD_SCANNER_LIBRARY"},
    {QVS_ERR_CAPTURE_RUNNING, "QVS_ERR_CAPTURE_RUNNING"},
    {QVS_ERR_CAPTURE_FAILED, "QVS_ERR_CAPTURE_FAILED"},
    {QVS_ERR_FAKE_FINGER, "QVS_ERR_FAKE_FINGER"},
    {QVS_ERR_FINGER_ON_SENSOR, "QVS_ERR_FINGER_ON_SENSOR"},
    {QVS_ERR_NOT_GOOD_IMAGE, "QVS_ERR_NOT_GOOD_IMAGE"},
    {QVS_ERR_EXTRACTION_FAILED, "QVS_ERR_EXTRACTION_FAILED"},
    {QVS_ERR_CORE_NOT_DETECTED, "QVS_ERR_CORE_NOT_DETECTED"},
}};

}  // namespace

const char* ResultText(int code) {
  for (const ResultRow& row : kResultTexts) {
    // The text is a string literal, so the pointer stays valid and must not be freed.
    if (row.code == code) return row.text;
  }
  return nullptr;
}

const char* StatusName(int code) {
  for (const StatusRow& row : kStatusNames) {
    if (row.code == code) return row.name;
  }
  // Never null, which lets FinishParameterCall build a std::string from the result without a test.
  return "QVS_ERROR";
}

}  // namespace scanner_api
