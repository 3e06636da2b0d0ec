// WSQ encoder: 8-bit gray image in, complete WSQ stream in memory out.
//
// Reentrant: no state outside the call, so threads may encode at once.
//
//   WsqEncodeResult r = WsqEncode(pixels, 500, 500, 8, {.bit_rate = 0.75, .ppi = 500, .comment =
//   ""}); if (r.ok()) Save(r.bytes);
#pragma once

#include <cstdint>
#include <span>

#include "platform/wsq/wsq_types.h"

namespace platform::wsq {

// `pixels` holds width x height bytes, rows top to bottom. Only depth 8 is
// supported. Fails with kInvalidArgument for a short buffer, a size outside
// 1..65535 or above kDefaultMaxPixels, another depth, a bit rate that is not
// a positive number, or a comment too long for one comment segment.
[[nodiscard]] WsqEncodeResult WsqEncode(std::span<const uint8_t> pixels, int width, int height,
                                        int depth, const WsqEncodeOptions& options);

}  // namespace platform::wsq
