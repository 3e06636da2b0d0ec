// The scanner API's result codes that the template functions return. The
// values are the API's own (the scanner API's public header lists the same
// numbers); they are repeated here so the template functions build without
// the scanner table.
#pragma once

namespace scanner_api {

inline constexpr int kTemplateOk = 0;
inline constexpr int kTemplateError = -1;
inline constexpr int kTemplateNotSupported = -111;
inline constexpr int kTemplateInvalidParameters = -112;
inline constexpr int kTemplateUnknownFormat = -120;
inline constexpr int kTemplateExtractionFailed = -302;

// Core-position hints: the template is delivered with them.
inline constexpr int kCoreNotDetected = -351;
inline constexpr int kCoreMoveLeft = -352;
inline constexpr int kCoreMoveLeftTop = -353;
inline constexpr int kCoreMoveTop = -354;
inline constexpr int kCoreMoveRightTop = -355;
inline constexpr int kCoreMoveRight = -356;
inline constexpr int kCoreMoveRightBottom = -357;
inline constexpr int kCoreMoveBottom = -358;
inline constexpr int kCoreMoveLeftBottom = -359;

}  // namespace scanner_api
