// FactoryOpening: the scanner API's built-in factory with one model's row
// opening through a rig's opener (a type-6 model on a pass clock, a network
// scanner at its image server's port), so that QVS_Init finds the rig's
// scanner with its own probing and opens it as the test wants.
#pragma once

#include "scanner_api/conformance/model_rig.h"
#include "scanner_api/core/sensor_factory.h"
#include "sensor/registry/model_descriptor.h"

namespace scanner_api::conformance {

[[nodiscard]] SensorFactoryTable FactoryOpening(const sensor::registry::ModelDescriptor& model,
                                                ModelOpener opener);

}  // namespace scanner_api::conformance
