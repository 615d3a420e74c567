// What the USB commands tell on standard error, in kt4ctl's words: the link's and the console's failures,
// what a read did not give, what a write came to, the problems of a configuration before it is sent, and a
// configuration file that could not be read or written. Texts that the window shows too come from the
// string table (res/strings.h), as the window words them.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "usb/config_check.h"
#include "usb/config_file.h"
#include "usb/console_exchange.h"

namespace kt4::cli {

// The string-table text with this number (res/resource.h), in the user's language.
std::string Text(int string_id);

// A message on standard error, as the window would show it in a box: "kt4ctl: " and the text.
void Say(std::ostream& err, const std::string& text);

// The link failed: message 9, and where a line may be left half typed, that too.
void SayLinkFailure(std::ostream& err, const usb::LinkFailure& failure);

// The message for a read or a write that the console's state ended early; kExitNoReply.
int SayStop(std::ostream& err, usb::ExchangeStop stop, const usb::LinkFailure& failure);

// The headings of the settings a read did not give, joined.
std::string MissingNames(const usb::ConfigRead& read);

// Names on standard error the settings a read did not give, so that a script's log says why a value is
// missing from the output.
void SayUnread(const usb::ConfigRead& read, std::ostream& err);

// One line per setting of a write that did not reach the converter whole: written, refused, unconfirmed
// or not sent; and when the converter may hold part of it, the advice to write it again.
void ReportWriteOutcome(const usb::WriteResult& result, std::ostream& err);

// Names every problem of a configuration about to be sent. kExitOk when it may go out: no problems, or
// only addresses that cannot work and --force. Else kExitUsage: nothing is sent. `file`: the lines of the
// file it came from, when it came from one.
int CheckBeforeSending(const std::vector<usb::ConfigProblem>& problems, bool force,
                       const usb::ConfigFileLines* file, std::ostream& err, const std::string& command);

// Why a save or load of the configuration file failed, for kt4ctl's line: the system's error text (or
// "not a regular file"), and whether a file written over in place got its earlier contents back.
std::string FileFailureReason(const usb::FileResult& result);

}  // namespace kt4::cli
