// WSQ decoder: a WSQ stream from memory or a file to an 8-bit gray image.
//
// Every byte of input is treated as untrusted: malformed, truncated or
// oversized streams give a failure status, never a crash or an overread.
// Reentrant: no state outside the call, so threads may decode at once.
//
// Besides what reference encoders write (the 9/7 filter pair, no restarts)
// it reads even-length filter banks and restart intervals, counting the
// restart markers and refusing any that are missing, misplaced or out of
// turn (kBadRestart, kRestartOutOfSequence).
//
//   WsqDecodeResult r = WsqDecode(bytes);
//   if (r.ok()) Show(r.image.pixels, r.image.width, r.image.height);
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/wsq/wsq_types.h"

namespace platform::wsq {

[[nodiscard]] WsqDecodeResult WsqDecode(std::span<const uint8_t> data,
                                        const WsqDecodeLimits& limits = {});

// kFileError when the file cannot be opened or read.
[[nodiscard]] WsqDecodeResult WsqDecodeFile(const std::filesystem::path& path,
                                            const WsqDecodeLimits& limits = {});

}  // namespace platform::wsq
