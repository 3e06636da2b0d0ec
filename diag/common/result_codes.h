// Result codes of the diagnosis framework: 0 is success, failures are
// negative. Operations that throw raise CISException with the same code.
#pragma once

namespace diag {

enum ISResult : int {
  kISOk = 0,
  kISErrImageFifoFull = -93,
  kISErrTrailerTag = -94,
  kISErrFrameBufferTooSmall = -95,
  kISErrUsbRead = -97,
  kISErrUsbWrite = -98,
  kISErrPipeWriteTimeout = -99,
  kISErrPipeReadTimeout = -100,
  kISErrNotOpen = -143,
  kISErrSensorFailure = -144,
  kISErrPipeOpen = -146,
  kISErrInterfaceDetails = -147,
  kISErrPacketType = -148,
  kISErrNegativeIndex = -149,
  kISErrDeviceList = -150,
  kISErrInvalidMode = -198,
  kISErrNoImageData = -199,
  kISErrTransaction = -200,
  kISErrFunctionFailed = -781,  // a processing function caught an exception
  kISErrStreamMemory = -785,
  kISErrNoMoreItems = -786,
  kISErrFunctionMissing = -787,
  kISErrWorkImages = -789,
  kISErrNotSetUp = -791,
  kISErrNotSupported = -793,
  kISErrImageConvert = -794,
  kISErrImageMemory = -795,
  kISErrNoDeviceParam = -796,
  kISErrParam = -797,
  kISErrNoHandler = -798,
  kISErrMissingArgument = -799,
  kISErrNullArgument = -800,
  kISErrUnhandledQuery = -999,
};

}  // namespace diag
