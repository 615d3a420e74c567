// The program's resources: dialog templates, the USB dialog's menu, the string table and the
// application icon. All of it is constant data, free of any toolkit; numbers are in res/resource.h.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "platform/net/address.h"
#include "platform/ui/dialog_template.h"

namespace kt4::res {

// The template with this number, or null for an unknown number. The data lives for the whole program.
const kt4::ui::DialogTemplate* FindDialogTemplate(int id);

// Every dialog template number, in ascending order.
std::span<const int> DialogTemplateIds();

// The menu with this number, or null for an unknown number.
const kt4::ui::MenuTemplate* FindMenuTemplate(int id);

// The string-table text with this number in the user's language (UTF-8); empty for a number the table
// does not hold.
std::string LoadString(int id);

// The same text with each "%s" replaced by the next of `values`, in order; a "%s" that a value brings in
// is left as it is, and values beyond the text's "%s" are passed over.
std::string LoadString(int id, std::initializer_list<std::string_view> values);

// The string-table number of the text that says why an address cannot work.
int AddressRuleStringId(kt4::net::AddressRule rule);

// One image of an icon as XPM text, which Qt reads natively (QPixmap(xpm.data())).
struct IconImage {
  int size;                          // width and height in pixels
  std::span<const char* const> xpm;  // header line, colour lines, then one line per pixel row
};

// The images of the icon with this number, smallest first; empty for an unknown number.
std::span<const IconImage> FindIcon(int id);

}  // namespace kt4::res
