// What the USB commands tell on standard error, in kt4ctl's words: the link's and the console's failures,
// what a read did not give, what a write came to, the problems of a configuration before it is sent, and a
// configuration file that could not be read or written.
#pragma once

#include <string>

#include "usb/config_file.h"

namespace kt4::cli {

// Why a save or load of the configuration file failed, for kt4ctl's line: the system's error text (or
// "not a regular file"), and whether a file written over in place got its earlier contents back.
std::string FileFailureReason(const usb::FileResult& result);

}  // namespace kt4::cli
