// The graphics device the keep-alive clears: a Direct3D 9 device on a small
// hidden window where the system has one. Linux has no Direct3D, so the
// system's factory never makes one; tests give their own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace scanner_api::keepalive {

class RenderDevice {
 public:
  // Releases the device and the graphics object it was made from.
  virtual ~RenderDevice() = default;
  // Clears the render target only (no rectangles) to `color`, `depth` and
  // `stencil`.
  virtual void Clear(uint32_t color, float depth, uint32_t stencil) = 0;
};

// Makes the device for a window of `width` x `height` pixels; null when the
// system has no such graphics layer or the device cannot be created.
using RenderDeviceFactory = std::function<std::unique_ptr<RenderDevice>(int width, int height)>;

// The system's factory: always null here (no Direct3D 9 on Linux).
RenderDeviceFactory SystemRenderDeviceFactory();

}  // namespace scanner_api::keepalive
