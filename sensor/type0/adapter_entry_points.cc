#include "sensor/type0/adapter_entry_points.h"

#include <mutex>

namespace sensor::type0 {
namespace {

// The one process-wide table the design calls for: the adapter library is a
// process-wide resource, loaded once by the scanner API.
struct EntryPointTable {
  std::mutex mutex;
  AdapterEntryPoints entry_points;
};

EntryPointTable& Table() {
  static EntryPointTable table;
  return table;
}

}  // namespace

AdapterEntryPoints GetAdapterEntryPoints() {
  std::lock_guard<std::mutex> hold(Table().mutex);
  return Table().entry_points;
}

void InstallAdapterEntryPoints(const AdapterEntryPoints& entry_points) {
  std::lock_guard<std::mutex> hold(Table().mutex);
  Table().entry_points = entry_points;
}

void ClearAdapterEntryPoints() { InstallAdapterEntryPoints(AdapterEntryPoints{}); }

}  // namespace sensor::type0
