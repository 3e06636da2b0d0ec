// The command codes of the diagnosis devices and their text names: the one
// table that the device list's name lookup and both families' dispatchers
// share. Which codes a device answers is its family's matter; the generic
// value commands (set_variable, get_string, get_int, get_double,
// get_variable) are answered by ISDeviceControl itself.
//
// Codes 304, 305 and 700 carry no name: the second family answers 304 and
// 305, and both dispatchers take 700 to insert a processing function.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace diag {

enum kISDCommand : int {
  kISDReadData = 0,
  kISDWriteData = 1,
  kISDReadIic = 2,
  kISDWriteIic = 3,
  kISDSetBacklight = 100,
  kISDSetLed = 101,
  kISDSetLcdData = 102,
  kISDSetCaptureParam = 105,
  kISDSetLfdParam = 106,
  kISDSetFunctionParam = 107,
  kISDBeep = 108,
  kISDSwitch = 109,
  kISDSecureicTest = 110,
  kISDSecureicRead = 111,
  kISDGetLedStatus = 200,
  kISDGetKeyStatus = 201,
  kISDGetBackground = 202,
  kISDGetSingleImage = 203,
  kISDGetPreviewImage = 204,
  kISDGetCaptureParam = 205,
  kISDGetLfdStatus = 206,
  kISDGetFunctionParam = 207,
  kISDStartCapture = 300,
  kISDStopCapture = 301,
  kISDStartLiveview = 302,
  kISDStopLiveview = 303,
  kISDUnnamed304 = 304,
  kISDUnnamed305 = 305,
  kISDCalibrate = 306,
  kISDSnapshotHalf = 307,
  kISDSnapshotFull = 308,
  kISDSetVariable = 400,
  kISDSetCallback = 401,
  kISDGetString = 500,
  kISDGetInt = 501,
  kISDGetDouble = 502,
  kISDGetVariable = 503,
  kISDReadCisRegister = 600,
  kISDWriteCisRegister = 601,
  kISDReadNvmSettings = 602,
  kISDWriteNvmSettings = 603,
  kISDTrySettings = 604,
  kISDReadNvm = 605,
  kISDWriteNvm = 606,
  kISDReadNvmByte = 607,
  kISDWriteNvmByte = 608,
  kISDModeSetting = 609,
  kISDCommandTest = 610,
  kISDReset = 611,
  kISDGetVersion = 612,
  kISDFirmwareUpdate = 613,
  kISDInsertFunction = 700,
};

struct ISDCommandName {
  kISDCommand code;
  std::string_view name;
};

// Every named code with its name, in code order (49 entries).
std::span<const ISDCommandName> ISDCommandNames();

// The name of `code`; empty for a code without one.
std::string_view ISDCommandNameOf(int code);
// The code a name stands for; nullopt for a name not in the table.
std::optional<kISDCommand> ISDCommandFromName(std::string_view name);

}  // namespace diag
