#include "diag/app/family_registration.h"

namespace diag {

// The families are not linked into this build yet: their enumerators join
// the table here once they are.
void RegisterQuillonEnumerator() {}
void RegisterTarnholtFamily() {}

}  // namespace diag
