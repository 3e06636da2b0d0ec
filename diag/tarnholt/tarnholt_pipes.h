// TarnholtPipes: what the Tarnholt transactions need of the transport
// under them: one write on the OUT pipe, one read on the IN pipe (each 0 on
// success, a negative code otherwise), a reset of the IN pipe, and the
// transport's transfer lock, which a transaction holds from its first write
// to its last read.
//
// The Tarnholt device implements it by handing these calls to its pipe-file
// transport; tests implement it over a simulated bus. It adds no transport
// of its own.
#pragma once

#include "diag/common/is_mutex.h"

namespace diag::tarnholt {

class TarnholtPipes {
 public:
  virtual ~TarnholtPipes() = default;
  virtual int SendBytes(const unsigned char* data, int length) = 0;
  virtual int ReceiveBytes(unsigned char* buffer, int length) = 0;
  // Drops whatever the device still has queued on the IN pipe, so the next
  // read starts with the next answer.
  virtual void ResetReadPipe() = 0;
  virtual CISMutex& TransferLock() = 0;
};

}  // namespace diag::tarnholt
