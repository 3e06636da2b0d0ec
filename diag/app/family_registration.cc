#include "diag/app/family_registration.h"

#include "diag/app/family_enumerators.h"
#include "diag/quillon/quillon_enumerator.h"
#include "diag/tarnholt/tarnholt_enumerator.h"
#include "diag/tarnholt/tarnholt_models.h"

namespace diag {
namespace {

// The table holds plain functions, so that a family is recognised when it
// registers again; these reach the families' enumerators on the process's
// USB host, with their own model factories.
int EnumerateQuillonFamily(ISDeviceVector& devices) { return EnumerateQuillonDevices(devices); }

int EnumerateTarnholtFamily(ISDeviceVector& devices) {
  return tarnholt::EnumerateTarnholtDevices(devices, platform::usb::ProcessDeviceManager(),
                                            tarnholt::MakeTarnholtModel);
}

}  // namespace

void RegisterQuillonEnumerator() { AddFamilyEnumerator(&EnumerateQuillonFamily); }
void RegisterTarnholtFamily() { AddFamilyEnumerator(&EnumerateTarnholtFamily); }

}  // namespace diag
