// The registration calls of the two device families, run by every device
// list when it is built: each adds its family's enumerator to the table of
// family_enumerators.h unless the table holds it already.
#pragma once

namespace diag {

// Adds the Quillon family's enumerator.
void RegisterQuillonEnumerator();
// Adds the Tarnholt family's enumerator.
void RegisterTarnholtFamily();

}  // namespace diag
