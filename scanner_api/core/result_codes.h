// The scanner API's result codes: their texts (QVS_GetErrorString) and the
// status names its log entries use.
#pragma once

namespace scanner_api {

// Text of `code`, or nullptr for a code the API does not know.
const char* ResultText(int code);

// Status name for log entries ("QVS_ERR_CAPTURE_RUNNING"); a code without a
// name of its own gives "QVS_ERROR".
const char* StatusName(int code);

}  // namespace scanner_api
