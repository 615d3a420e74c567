// The program's string table: the texts that the dialogs and kt4ctl load by number (res/resource.h), in
// the user's language. Constant data, free of any toolkit and of the dialog templates.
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

// The string-table number of the text that says why an address cannot work.
int AddressRuleStringId(kt4::net::AddressRule rule);

}  // namespace kt4::res
