/*
 * Runs the platform WSQ encoder with fixed options and the caller's bit rate, turning an encoder
 * failure into nullopt.
 */
#include "scanner_api/image_export/internal/wsq_record_data.h"

#include "platform/wsq/wsq_encoder.h"

namespace scanner_api {

std::optional<std::vector<uint8_t>> EncodeWsqRecordData(std::span<const uint8_t> pixels, int width,
                                                        int height, float bit_rate) {
  platform::wsq::WsqEncodeOptions options;
  options.bit_rate = bit_rate;
  options.ppi = -1;
  options.comment = "Quillon SDK";
  auto encoded = platform::wsq::WsqEncode(pixels, width, height, 8, options);
  if (!encoded.ok()) return std::nullopt;
  // Returning a member would copy the stream, hence the move.
  return std::move(encoded.bytes);
}

}  // namespace scanner_api
