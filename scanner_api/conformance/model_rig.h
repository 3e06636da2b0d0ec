// ModelRig: one scanner model on its virtual scanner, as the fault scenario
// table drives it. A rig creates the model object through the model's own
// class on a private simulated bus (or, for the adapter model, the virtual
// adapter library), places and lifts the finger, plays faults on the
// transfer that carries the image, pulls the scanner out and puts a fresh one
// back, and counts what the model asked of its device, so a row can tell a
// model that keeps polling from one that is idle.
//
// Thread-safety: Open and the fault calls run on the test's thread; Close
// may come from several threads at once; sensor() may be used from any
// thread between Open and Close.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "platform/usb/fault_rule.h"
#include "sensor/fingerprint_sensor.h"
#include "sensor/registry/model_descriptor.h"
#include "sim/fingerprint/impression.h"

namespace scanner_api::conformance {

// Every rig renders the same finger and seeds its virtual scanner alike, so
// a row's outcome does not depend on which print a model happened to get.
inline constexpr uint64_t kRigSeed = 44;

// What the table knows of one model: its registry entry, and what the rig
// needs beyond it to drive the model's virtual scanner.
struct ModelProfile {
  const sensor::registry::ModelDescriptor* model = nullptr;
  int kind = 0;                // the internal kind (the registry's)
  std::string_view name;       // test names: "type5" (the registry's)
  std::string_view simulator;  // the simulator registry's name; "" for the adapter
  uint8_t image_endpoint = 0;  // the IN endpoint of the image transfer
  int image_row_bytes = 0;     // bytes of one row of a raw frame on it (0: no rows to speak of)
  int print_width = 0;         // the print the virtual scanner shows
  int print_height = 0;
  bool streams = false;  // the model has a streaming mode (the registry's)
  // The capture resets the base's done event while it runs (every model but
  // the network scanner, whose abort works without that handshake).
  bool done_handshake = true;
};

// Creates a model object as a registry entry's factory does: a test may open a
// model on a clock of its own.
using ModelOpener = std::function<std::unique_ptr<sensor::CFingerprintSensor>(
    const sensor::registry::ModelDescriptor& model,
    const sensor::registry::ModelOpenOptions& options)>;

class ModelRig {
 public:
  virtual ~ModelRig() = default;

  // A fresh model object on the present scanner; false when it did not open.
  [[nodiscard]] virtual bool Open() = 0;
  // Destroys the model object (a no-op without one). Owners may close from
  // several threads at once: the first destroys the object, the others find
  // none.
  void Close();
  // How later opens create the model object; unset: the registry's factory.
  void SetOpener(ModelOpener opener) { opener_ = std::move(opener); }
  sensor::CFingerprintSensor* sensor() const {
    std::lock_guard hold(sensor_mutex_);
    return sensor_.get();
  }

  virtual void PlaceFinger(bool on) = 0;
  // The print the scanner shows from now on when a finger is placed (it
  // must have the profile's print size); the finger is placed at once.
  virtual void ShowPrint(const sim::fingerprint::Impression& print) = 0;
  // Plays `fault` on the image transfer after `skip` clean ones, `times`
  // times (-1: for ever); false when the rig cannot play it.
  [[nodiscard]] virtual bool InjectImageFault(platform::usb::FaultKind fault, int skip,
                                              int times) = 0;
  // Plays `rule` on the scanner's requests, as the rule says; false when the
  // rig cannot (its scanner is not on a bus the rig owns).
  [[nodiscard]] virtual bool InjectFault(const platform::usb::FaultRule& rule) = 0;
  // Every answer of the device comes corrupted (for ever, until cleared).
  [[nodiscard]] virtual bool InjectGarbageAnswers() = 0;
  // Every control transfer waits out its timeout unanswered (for ever, until
  // cleared).
  [[nodiscard]] virtual bool InjectControlHang() = 0;
  // Every transfer of the device is answered late, yet within its own
  // timeout (at `per_mille` of it), for ever until cleared; false when the
  // rig cannot play it.
  [[nodiscard]] virtual bool InjectLateAnswers(uint32_t per_mille) = 0;
  virtual void ClearFaults() = 0;
  // Freezes the sensor (true: it keeps sending the last image the host read,
  // whatever lies on it, as a hung sensor chip whose readout still runs
  // does) or thaws it; false when the scanner cannot play it.
  [[nodiscard]] virtual bool FreezeSensor(bool frozen) = 0;
  // Pulls the scanner out now; false when the rig cannot.
  [[nodiscard]] virtual bool Unplug() = 0;
  // A fresh scanner in place of a pulled one (nothing when one is present).
  virtual void Replug() = 0;
  // Requests the model made of its device since the rig began.
  [[nodiscard]] virtual uint64_t DeviceRequests() const = 0;
  // The library the scanner API must load to find this model's scanners; empty
  // when it finds them on the process's bus.
  [[nodiscard]] virtual std::string AdapterLibraryPath() const { return {}; }
  // Serves the scanner's images over the network as well (the network
  // scanner: its image server on the loopback interface, whose address the
  // scanner reports from now on); the server's port, or 0 when the scanner
  // has no image server. Models opened afterwards reach it only when their
  // opener gives them the port.
  [[nodiscard]] virtual uint16_t ServeImagesOverHttp() { return 0; }
  // Each image stream the scanner serves over the network ends after `frames` frames (0: runs
  // on); false when it serves none. A stream that sends no frame ahead of the one the host takes
  // lets a test freeze the sensor on exactly that frame.
  [[nodiscard]] virtual bool LimitStreamFrames(int) { return false; }
  // The scanner's image path reads the next frame before the host asks for it (a network scanner's
  // free-running image stream), so that a freeze keeps a frame the host has not seen; false when
  // the scanner cannot.
  [[nodiscard]] virtual bool ReadFramesAhead(bool /*on*/) { return false; }

 protected:
  // The model object of `options`, made by the opener or the factory.
  [[nodiscard]] std::unique_ptr<sensor::CFingerprintSensor> Create(
      const sensor::registry::ModelDescriptor& model,
      const sensor::registry::ModelOpenOptions& options) const;

  // Keeps `model` as the model object (null: none).
  void Keep(std::unique_ptr<sensor::CFingerprintSensor> model);

  ModelOpener opener_;

 private:
  mutable std::mutex sensor_mutex_;
  std::unique_ptr<sensor::CFingerprintSensor> sensor_;
};

// Readable parameters in failure messages: the model's name.
void PrintTo(const ModelProfile& profile, std::ostream* out);

// The rig of `profile`'s model.
std::unique_ptr<ModelRig> MakeModelRig(const ModelProfile& profile);

}  // namespace scanner_api::conformance
