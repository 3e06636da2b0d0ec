// Host requests are untrusted input to a virtual scanner: a transport under
// test may send any setup packet with any data stage. Each input is a run of
// requests (8 setup bytes, then the data stage of a write) dispatched through
// a table with the EEPROM, register and identity handlers models use; none
// may read or write outside its buffers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/vendor_device/device_identity.h"
#include "sim/vendor_device/eeprom_image.h"
#include "sim/vendor_device/register_file.h"
#include "sim/vendor_device/request_table.h"

using namespace sim::vendor_device;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EepromImage eeprom = EepromImage::Calibrated({{0, {17, 5}}});
  RegisterFile registers(200);
  DeviceIdentity identity(DeviceIdentity::MakeIdBlock({{0, "FZ"}}), {1, 2}, /*guarded=*/true);
  uint16_t address = 0;
  RequestTable table(SetupConvention::SmartUsb());
  table
      .Out(0xC3, Length::Exactly(2),
           [&](Request& r) {
             return registers.Set(r.data[0], r.data[1]) ? Reply::Done(2) : Reply::Stall();
           })
      .Out(0xC9, Length::Exactly(1),
           [&](Request& r) {
             identity.SetUnlocked(r.data[0] == 1);
             return Reply::Done(1);
           })
      .Out(0xDA, Length::Exactly(32),
           [&](Request& r) {
             return identity.WriteIdBlock(r.data) ? Reply::Done(32) : Reply::Stall();
           })
      .In(0xDB, Length::Exactly(32), [&](Request& r) { return r.Answer(identity.id_block()); })
      .Out(0xD8, Length::Between(4, 36),
           [&](Request& r) {
             const auto record = EepromImage::ParseRecord(r.data);
             if (!record) return Reply::Stall();
             address = record->address;
             if (!record->data.empty()) eeprom.Write(record->address, record->data);
             return Reply::Done(r.data.size());
           })
      .In(0xD9, Length::Between(1, 32), [&](Request& r) {
        eeprom.Read(address, r.data);
        return Reply::Done(r.data.size());
      });

  size_t pos = 0;
  while (pos + 8 <= size) {
    SetupPacket setup;
    setup.request_type = data[pos];
    setup.request = data[pos + 1];
    setup.value = static_cast<uint16_t>(data[pos + 2] | data[pos + 3] << 8);
    setup.index = static_cast<uint16_t>(data[pos + 4] | data[pos + 5] << 8);
    setup.length = static_cast<uint16_t>(data[pos + 6] | data[pos + 7] << 8);
    pos += 8;
    // The bus always hands the device a data stage of exactly setup.length.
    std::vector<uint8_t> stage(setup.length);
    if (!setup.IsIn()) {
      for (size_t i = 0; i < stage.size() && pos < size; ++i) stage[i] = data[pos++];
    }
    const Reply reply = table.Dispatch(setup, stage, 0);
    if (reply.result().ok() && reply.result().transferred > stage.size()) __builtin_trap();
  }
  return 0;
}
