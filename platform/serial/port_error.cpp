/*
 * Sorts an errno value into the kinds of trouble a person can mend; an error without a case of its
 * own, EINVAL for example, becomes kOther.
 */
#include "platform/serial/port_error.h"

#include <errno.h>

namespace kt4::serial {

PortTrouble ClassifyPortError(int system_error) {
  switch (system_error) {
    case 0:
      return PortTrouble::kNone;
    case EACCES:
    case EPERM:
      return PortTrouble::kNotPermitted;
    case EBUSY:
      return PortTrouble::kBusy;
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case EIO:
    case EPIPE:
      return PortTrouble::kGone;
    default:
      return PortTrouble::kOther;
  }
}

}  // namespace kt4::serial
