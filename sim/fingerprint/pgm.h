// Binary PGM (P5) images: the plain 8-bit format the generated sets use,
// readable by every image tool and by the evaluation programs.
//
// ParsePgm reads untrusted bytes: it checks every header field and the data
// length and never reads past the buffer.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sim/fingerprint/grid.h"
#include "sim/fingerprint/result.h"

namespace sim::fingerprint {

std::vector<uint8_t> EncodePgm(const GrayImage& image);
// Accepts 8-bit P5 images (maxval 1..255) with '#' comments in the header.
Result<GrayImage> ParsePgm(std::span<const uint8_t> bytes);

// File helpers; false / error on any I/O failure. WriteFile does not write
// through a link another user could have made or into a named pipe at
// `path`, nor another user's file.
bool WriteFile(const std::string& path, std::span<const uint8_t> bytes);
Result<std::vector<uint8_t>> ReadFile(const std::string& path);
// For a path a caller hands in: reads only a regular file of at most
// `max_bytes`. A device or a pipe (which may never end, or block the open)
// and a longer file are refused without reading them.
Result<std::vector<uint8_t>> ReadRegularFile(const std::string& path, size_t max_bytes);

}  // namespace sim::fingerprint
