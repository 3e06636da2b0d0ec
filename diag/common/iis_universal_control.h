// The lowest interface layer of a diagnosis device: open and close, an
// owner word, and the raw USB transfers. Every diagnosis device is one
// object that is at once a USB transport (ISDeviceUSB_CyUSB,
// ISDeviceUSB_WDM) and a command target (ISDeviceControl).
//
// The CISMutex base is the device lock: the families hold it around every
// command and transfer sequence; nothing in this layer takes it.
//
// The owner word holds whatever the acquirer passes, in practice an object
// address, so it is as wide as a pointer: two owners that differ only in
// their high bits stay two owners.
//
// Thread-safety: the owner word and the high-speed word may be read and
// changed from any thread; the rest is the implementing transport's matter.
#pragma once

#include <atomic>
#include <cstdint>

#include "diag/common/is_mutex.h"
#include "diag/common/result_codes.h"

namespace diag {

class IISUniversalControl : public CISMutex {
 public:
  IISUniversalControl() = default;
  ~IISUniversalControl() override = default;

  // The object itself after a successful open, null otherwise.
  virtual IISUniversalControl* Open() { return nullptr; }
  virtual bool Close() { return false; }
  virtual void Shutdown() {}
  virtual bool Acquire(uintptr_t /*owner*/) { return false; }
  virtual bool Release(uintptr_t /*owner*/) { return false; }
  virtual bool Reserved(int /*unused*/) { return false; }
  virtual bool IsOpen() { return false; }
  virtual bool IsAcquired() { return false; }
  virtual int BulkWrite(const unsigned char* /*data*/, int /*length*/) {
    return kISErrNotSupported;
  }
  virtual int BulkRead(unsigned char* /*buffer*/, int /*length*/) { return kISErrNotSupported; }
  // Host-to-device control transfer; request type 2 is vendor.
  virtual int ControlTx(int /*request_type*/, int /*request*/, int /*value*/, int /*index*/,
                        const unsigned char* /*data*/, int /*length*/) {
    return kISErrNotSupported;
  }
  virtual int VendorTx(int /*request*/, const unsigned char* /*data*/, int /*length*/) {
    return kISErrNotSupported;
  }
  // Device-to-host control transfer.
  virtual int ControlRx(int /*request_type*/, int /*request*/, int /*value*/, int /*index*/,
                        unsigned char* /*buffer*/, int /*length*/) {
    return kISErrNotSupported;
  }
  virtual int VendorRx(int /*request*/, unsigned char* /*buffer*/, int /*length*/) {
    return kISErrNotSupported;
  }
  virtual int ReadEndpoint1(unsigned char* /*buffer*/, int /*length*/) {
    return kISErrNotSupported;
  }
  // Runs after a successful open (the first family asks for the link speed).
  virtual int OnOpened() { return kISOk; }

  int high_speed() const { return high_speed_.load(); }
  void set_high_speed(int value) { high_speed_.store(value); }
  uintptr_t owner() const { return owner_.load(); }
  IISUniversalControl* opened() const { return opened_.load(); }

 protected:
  // The ownership rules both transports share: acquiring fails while anyone
  // holds the device; only the holder releases it.
  bool AcquireOwner(uintptr_t owner);
  bool ReleaseOwner(uintptr_t owner);
  bool HasOwner() const { return owner_.load() != 0; }
  void ClearOwner() { owner_.store(0); }
  void set_opened(IISUniversalControl* opened) { opened_.store(opened); }

 private:
  std::atomic<uintptr_t> owner_{0};
  std::atomic<IISUniversalControl*> opened_{nullptr};
  std::atomic<int> high_speed_{0};
};

}  // namespace diag
