/*
 * Swaps the creator of the rows of one model's kind in the built-in factory table for the given
 * opener.
 */
#include "scanner_api/conformance/factory_opening.h"

#include <utility>

namespace scanner_api::conformance {

SensorFactoryTable FactoryOpening(const sensor::registry::ModelDescriptor& model,
                                  ModelOpener opener) {
  SensorFactoryTable table = BuiltInSensorFactory();
  for (SensorFactoryRow& row : table) {
    if (row.kind != model.kind) continue;
    // The row keeps a reference to model, which must outlive the table; opener is copied.
    row.create = [&model, opener](int index, HotPlugWindow window) {
      return opener(model, {.index = index,
                            .window = static_cast<platform::usb::WindowHandle>(window),
                            .manager = nullptr});
    };
  }
  return table;
}

}  // namespace scanner_api::conformance
