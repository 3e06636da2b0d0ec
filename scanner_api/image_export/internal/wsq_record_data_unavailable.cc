// Stand-in used while the tree has no WSQ encoder: WSQ records are refused,
// raw records work.
#include "scanner_api/image_export/internal/wsq_record_data.h"

namespace scanner_api {

std::optional<std::vector<uint8_t>> EncodeWsqRecordData(std::span<const uint8_t>, int, int,
                                                         float) {
  return std::nullopt;
}

}  // namespace scanner_api
