/*
 * Answers two questions about an arriving device: a substring search of its friendly name, and a
 * settle delay read from the built-in models.
 */
#include "scanner_api/hotplug/hot_plug_rules.h"

#include "sensor/registry/built_in_models.h"

namespace scanner_api::hotplug {

bool HasScannerKeyword(std::string_view friendly_name) {
  for (const std::string_view keyword : kScannerKeywords) {
    if (friendly_name.find(keyword) != std::string_view::npos) return true;
  }
  return false;
}

uint32_t SettleDelayMs(int kind) {
  const sensor::registry::ModelDescriptor* model =
      sensor::registry::BuiltInModels().FindByKind(kind);
  // A kind without a model yields 0, so the caller adds no wait.
  return model != nullptr ? model->settle_delay_ms : 0;
}

}  // namespace scanner_api::hotplug
