#include "scanner_api/hotplug/hot_plug_rules.h"

namespace scanner_api::hotplug {

bool HasScannerKeyword(std::string_view friendly_name) {
  for (const std::string_view keyword : kScannerKeywords) {
    if (friendly_name.find(keyword) != std::string_view::npos) return true;
  }
  return false;
}

uint32_t SettleDelayMs(int kind) {
  switch (kind) {
    case 3:
      return 700;
    case 4:
    case 5:
    case 6:
    case 7:
    case 32:
      return 500;
    default:
      return 0;
  }
}

}  // namespace scanner_api::hotplug
