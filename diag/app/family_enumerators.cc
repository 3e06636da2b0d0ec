/*
 * Keeps one lock-guarded list of family enumerator functions, where an add and the duplicate check
 * it depends on share a single hold of the lock.
 */
#include "diag/app/family_enumerators.h"

#include <algorithm>
#include <mutex>

namespace diag {
namespace {

struct EnumeratorTable {
  std::mutex lock;
  std::vector<ISFamilyEnumerator> entries;
};

// Built on first use; it outlives every device list.
EnumeratorTable& Table() {
  static EnumeratorTable table;
  return table;
}

}  // namespace

bool AddFamilyEnumerator(ISFamilyEnumerator enumerator) {
  if (enumerator == nullptr) return false;
  EnumeratorTable& table = Table();
  std::lock_guard<std::mutex> hold(table.lock);
  if (std::find(table.entries.begin(), table.entries.end(), enumerator) != table.entries.end())
    return false;
  table.entries.push_back(enumerator);
  return true;
}

std::vector<ISFamilyEnumerator> FamilyEnumerators() {
  EnumeratorTable& table = Table();
  std::lock_guard<std::mutex> hold(table.lock);
  // The copy is made while the lock is held, so a caller can run the enumerators without the lock
  // even if another thread adds one meanwhile.
  return table.entries;
}

}  // namespace diag
