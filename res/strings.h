// The program's string table: the texts that the dialogs and kt4ctl load by number (res/resource.h), in
// the user's language; and the messages that the window and kt4ctl both give, each in one place with the
// two programs' wordings side by side. Constant data, free of any toolkit and of the dialog templates.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/net/address.h"

namespace kt4::res {

// The string-table text with this number in the user's language (UTF-8); empty for a number the table
// does not hold.
std::string LoadString(int id);

// The same text with each "%s" replaced by the next of `values`, in order; a "%s" that a value brings in
// is left as it is, and values beyond the text's "%s" are passed over.
std::string LoadString(int id, std::initializer_list<std::string_view> values);

// Whose words a message is in, each in the user's language: the window's (its message boxes; the string
// table's texts, written in Polish) or kt4ctl's (its lines on standard error, written in English).
enum class Wording { kWindow, kCommandLine };

// The string-table number of the window's text that says why an address cannot work.
int AddressRuleStringId(kt4::net::AddressRule rule);
// Why an address cannot work ("the gateway is outside the address's subnet").
std::string AddressRuleText(kt4::net::AddressRule rule, Wording wording);

// What became of one setting of a write to the converter's console: the USB road's outcome of it, with a
// setting that was sent and not confirmed told apart by how the write ended.
enum class SettingWritten {
  kWritten,          // confirmed
  kRefused,          // its first line refused: the converter holds nothing of it
  kSentLinkFailed,   // sent, and the link failed before a confirmation: the converter may hold it
  kPartlyWritten,    // a later line of it refused after its first was confirmed: it holds part of it
  kSentUnconfirmed,  // sent, and the console confirmed nothing: the converter may hold it
  kNotSent,          // nothing of it went out
};
// The line that tells it for the setting named `setting` ("IP address: written").
std::string WriteOutcomeLine(SettingWritten outcome, std::string_view setting, Wording wording);
// After a write that the converter may hold part of: it applies what it holds when it restarts, so the
// whole configuration should be written again first.
std::string WriteHeldAdvice(Wording wording);

}  // namespace kt4::res
