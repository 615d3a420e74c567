// What stands behind a serial port's system error, as far as the person at the computer can mend it:
// the one classification that the window's messages and kt4ctl's notes on standard error share, each
// adding its own words.
#pragma once

namespace kt4::serial {

enum class PortTrouble {
  kNone,          // no system error (0)
  kNotPermitted,  // EACCES, EPERM: the udev rule is missing, or the user is not in the dialout group
  kBusy,          // EBUSY (also a lock or the exclusive mode of another holder): another program holds it
  kGone,          // ENOENT, ENODEV, ENXIO, EIO, EPIPE: the adapter was pulled out, or its far end hung up
  kOther,         // any other error of the system
};

PortTrouble ClassifyPortError(int system_error);

}  // namespace kt4::serial
