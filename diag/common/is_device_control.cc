/*
 * Answers value commands by matching the caller's records, by name and type code, against the
 * device's own parameter group. The identity setters put texts into that group, and the set and
 * get commands then read or overwrite the same entries. The get_string, get_int and get_double
 * path looks up the device parameter, converts it where a widening exists, and writes through the
 * address in the caller's record. The get_variable and set_variable path copies values between
 * records of equal type instead. Teardown joins the capture thread before it frees the frame
 * buffer.
 */
#include "diag/common/is_device_control.h"

#include <cstring>

namespace diag {
namespace {

constexpr std::string_view kDeviceName = "DeviceName";
constexpr std::string_view kSerialNumber = "SerialNumber";
constexpr std::string_view kInterfaceVersion = "InterfaceVersion";
constexpr std::string_view kFWVersion = "FWVersion";
constexpr std::string_view kFWDate = "FWDate";
constexpr std::string_view kHWVersion = "HWVersion";
constexpr std::string_view kDeviceUID = "DeviceUID";

constexpr int kVoidPointerCode = ISParamTypeCode<void*>();
constexpr int kIntPointerCode = ISParamTypeCode<int*>();
constexpr int kDoublePointerCode = ISParamTypeCode<double*>();

// The address a pointer-typed record carries in its value area.
void* AddressIn(const _tag_ISParam& record) {
  // The value area is raw storage, so the pointer is copied out bytewise rather than read through
  // a cast, which could break alignment or aliasing rules.
  void* address = nullptr;
  std::memcpy(&address, record.value, sizeof address);
  return address;
}

// Copies a device parameter's value into a record of the same type; texts
// travel as texts, never as the bytes of a string object.
void CopyValue(const _tag_ISParam& from, _tag_ISParam& to) {
  // Both callers compare the type codes first; with unequal types these bytes would be read back
  // as the wrong type.
  std::memcpy(to.value, from.value, kISParamValueSize);
  if (from.type_code == kISParamText) to.text_value = from.text_value;
}

// get_string: the text the record names, or null when the record cannot
// receive a text.
std::string* TextTarget(_tag_ISParam& record) {
  if (record.type_code == kISParamText) return &record.text_value;
  // A void* record gives no hint of its target, so the caller must have stored the address of a
  // live std::string; the assignment in ServeString relies on it.
  return static_cast<std::string*>(AddressIn(record));
}

bool ServeString(const CISParam& device, _tag_ISParam& record) {
  if (device.type_code != kISParamText) return false;
  std::string* target = TextTarget(record);
  if (target == nullptr) return false;
  *target = device.text_value;
  return true;
}

// Only widening is done: a short parameter of 7 arrives as the int 7, while a double parameter is
// refused rather than truncated.
bool ServeInt(const CISParam& device, const _tag_ISParam& record) {
  int value = 0;
  if (device.type_code == ISParamTypeCode<int>()) {
    value = device.Value<int>();
  } else if (device.type_code == ISParamTypeCode<short>()) {
    value = device.Value<short>();
  } else {
    return false;
  }
  auto* target = static_cast<int*>(AddressIn(record));
  if (target == nullptr) return false;
  *target = value;
  return true;
}

bool ServeDouble(const CISParam& device, const _tag_ISParam& record) {
  double value = 0;
  if (device.type_code == ISParamTypeCode<double>()) {
    value = device.Value<double>();
  } else if (device.type_code == ISParamTypeCode<float>()) {
    value = device.Value<float>();
  } else {
    return false;
  }
  auto* target = static_cast<double*>(AddressIn(record));
  if (target == nullptr) return false;
  *target = value;
  return true;
}

// The record type a value command writes through besides void*.
int TargetCode(kISDCommand code) {
  switch (code) {
    case kISDGetString:
      return kISParamText;
    case kISDGetInt:
      return kIntPointerCode;
    // GetValueCommand has already turned away other codes, so only get_double lands here.
    default:
      return kDoublePointerCode;
  }
}

}  // namespace

ISDeviceControl::ISDeviceControl() = default;

ISDeviceControl::~ISDeviceControl() {
  // By now the derived parts are gone, so a worker that uses them must have been joined in the
  // derived destructor; this join covers what the base still owns.
  capture_thread_.JoinCurrent();
  ReleaseFrameBuffer();
}

void ISDeviceControl::Shutdown() {
  capture_thread_.JoinCurrent();
  ReleaseFrameBuffer();
}

void ISDeviceControl::SetTextParam(std::string_view name, std::string_view text) {
  params_.Set<std::string>(name, std::string(text));
}

void ISDeviceControl::SetDeviceName(std::string_view text) {
  // The member backs the accessor, while the parameter is what value commands find by name, so
  // both are written together.
  device_name_ = text;
  SetTextParam(kDeviceName, text);
}

void ISDeviceControl::SetSerialNumber(std::string_view text) {
  serial_number_ = text;
  SetTextParam(kSerialNumber, text);
}

void ISDeviceControl::SetInterfaceVersion(std::string_view text) {
  interface_version_ = text;
  SetTextParam(kInterfaceVersion, text);
}

void ISDeviceControl::SetFWVersion(std::string_view text) { SetTextParam(kFWVersion, text); }
void ISDeviceControl::SetFWDate(std::string_view text) { SetTextParam(kFWDate, text); }
void ISDeviceControl::SetHWVersion(std::string_view text) { SetTextParam(kHWVersion, text); }
void ISDeviceControl::SetDeviceUID(std::string_view text) { SetTextParam(kDeviceUID, text); }

void ISDeviceControl::ReserveFrameBuffer(size_t length) {
  if (length == frame_buffer_length_) return;
  // Freeing first means the old and new buffers never exist together, and if the allocation
  // throws, the object is left with no buffer and length 0. Pointers taken from FrameBuffer()
  // before a change of length are dead afterwards.
  ReleaseFrameBuffer();
  if (length == 0) return;
  frame_buffer_ = std::make_unique_for_overwrite<unsigned char[]>(length);
  frame_buffer_length_ = length;
}

void ISDeviceControl::ReleaseFrameBuffer() {
  frame_buffer_.reset();
  frame_buffer_length_ = 0;
}

int ISDeviceControl::SendCommand(kISDCommand code, const CISParam& param) {
  CISParamGroup group;  // named "noname"; emptied when it goes, thrown through or not
  group.Insert(param);
  const int result = Command(code, &group);
  group.Clear();
  return result;
}

int ISDeviceControl::SetVariableCommand(const _tag_ISParam& record) {
  CISParam* device = params_.FindByName(record.name);
  if (device == nullptr || device->type_code != record.type_code) return kISErrNoDeviceParam;
  // Writes into the group entry itself; copies held in members, such as the text behind
  // DeviceName(), do not change.
  CopyValue(record, *device);
  return kISOk;
}

int ISDeviceControl::GetValueCommand(kISDCommand code, CISParamGroup* group) {
  if (group == nullptr) return kISErrNullArgument;
  if (code != kISDGetString && code != kISDGetInt && code != kISDGetDouble)
    return kISErrUnhandledQuery;
  if (group->Count() == 0) return kISErrNoDeviceParam;
  const int target_code = TargetCode(code);
  for (int i = 0; i < group->Count(); ++i) {
    CISParam& record = group->GetAt(i);
    // A record passes as void* or as the exact target type. For get_int with a void* record
    // holding null followed by a valid int* record of the same name, the first is passed over and
    // the second receives the value.
    if (record.type_code != kVoidPointerCode && record.type_code != target_code) continue;
    const CISParam* device = params_.FindByName(record.name);
    if (device == nullptr) continue;
    const bool served = code == kISDGetString ? ServeString(*device, record)
                        : code == kISDGetInt  ? ServeInt(*device, record)
                                              : ServeDouble(*device, record);
    if (served) return kISOk;
  }
  return kISErrNoDeviceParam;
}

int ISDeviceControl::GetVariableCommand(CISParamGroup* group) {
  if (group == nullptr) return kISErrNullArgument;
  bool served = false;
  for (int i = 0; i < group->Count(); ++i) {
    CISParam& record = group->GetAt(i);
    const CISParam* device = params_.FindByName(record.name);
    // Types must be equal here, with no widening: an int record naming a short parameter stays
    // untouched, though get_int would serve it through a pointer.
    if (device == nullptr || device->type_code != record.type_code) continue;
    CopyValue(*device, record);
    // The loop goes on after a match, so with two of three records matching, both are filled, the
    // third keeps its value and the result is kISOk.
    served = true;
  }
  return served ? kISOk : kISErrNoDeviceParam;
}

}  // namespace diag
