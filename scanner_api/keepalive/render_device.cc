/*
 * Supplies a callable factory whose null device makes KeepAlive's message thread return early.
 */
#include "scanner_api/keepalive/render_device.h"

namespace scanner_api::keepalive {

RenderDeviceFactory SystemRenderDeviceFactory() {
  return [](int, int) -> std::unique_ptr<RenderDevice> { return nullptr; };
}

}  // namespace scanner_api::keepalive
