// Fuzzes the network scanner's HID link end to end: its worker's receive loop (drain, reply
// wait, deferred replies, data blocks reassembled packet by packet into the receive buffer and
// the image buffer) and what the device commands make of the replies (device texts, address,
// capture timeout, image size and format, template lengths), on a HID device whose every input
// report comes from the input. Nothing may read or write past a buffer, and every call ends.
//
// Input: the device's reports, one per read, as StreamHidHost takes them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "transport/hid/testing/stream_hid_host.h"
#include "transport/hid/velmora_hid_sensor_dev.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A few hundred reports are more than the calls below ask for.
  if (size > 262144) return 0;
  platform::FakeClock clock;
  auto host = std::make_shared<transport::hid::testing::StreamHidHost>(
      std::span<const uint8_t>(data, size));
  transport::hid::CVelmoraHidSensorDev link(host, clock);
  if (link.OpenSensor(0) == 1) {
    std::string a, b, c, d, version, address;
    int flag = 0;
    (void)link.ReadDeviceInfo(&a, &b, &c, &d, &version, &flag);
    (void)link.ReadIpAddress(&address);
    (void)link.TriggerCapture(2000);
    uint8_t* image = nullptr;
    int width = 0, height = 0, bytes = 0, format = 0;
    if (link.GetCapturedImage(&image, &width, &height, &bytes, &format, 0, 0) == 0 &&
        image != nullptr && bytes > 0) {
      // What the link hands out must lie inside its buffer.
      volatile uint8_t last = image[bytes - 1];
      (void)last;
    }
    (void)link.GetPreviewImage(&image, &width, &height, &bytes, 0, 0);
    std::vector<uint8_t> tmpl(1024);
    int received = 0, quality = 0, type = 0;
    (void)link.ExtractTemplate(static_cast<int>(tmpl.size()), tmpl.data(), &received, &quality,
                               &type, 0);
    int32_t verdict = 0;
    (void)link.VerifyTemplate(&verdict);
  }
  link.Close();
  return 0;
}
