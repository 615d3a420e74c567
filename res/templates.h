// The program's dialog templates, the menus and the application icon: constant data in the dialog layer's
// template types (platform/ui), free of any toolkit; numbers are in res/resource.h.
#pragma once

#include <span>

#include "platform/ui/dialog_template.h"

namespace kt4::res {

// The template with this number, or null for an unknown number. The data lives for the whole program.
const kt4::ui::DialogTemplate* FindDialogTemplate(int id);

// Every dialog template number, in ascending order.
std::span<const int> DialogTemplateIds();

// The menu with this number, or null for an unknown number.
const kt4::ui::MenuTemplate* FindMenuTemplate(int id);

// One image of an icon as XPM text, which Qt reads natively (QPixmap(xpm.data())).
struct IconImage {
  int size;                          // width and height in pixels
  std::span<const char* const> xpm;  // header line, colour lines, then one line per pixel row
};

// The images of the icon with this number, smallest first; empty for an unknown number.
std::span<const IconImage> FindIcon(int id);

}  // namespace kt4::res
