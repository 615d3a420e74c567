// What assistive technology (a screen reader, through Qt's accessibility interfaces and AT-SPI) learns
// about the layer's own widgets. Qt describes its standard widgets itself; labels are tied to their
// controls when a dialog is built (dialog.cpp), so that Qt names each control by its label.
#include <QAccessible>
#include <QAccessibleWidget>

#include "platform/ui/ip_address_widget.h"
#include "platform/ui/window_impl.h"

namespace kt4::ui {
namespace {

// The address control is one group, named by its label, of four fields named "1 of 4" and so on
// (IpAddressWidget); without this Qt would present it as an unnamed frame.
QAccessibleInterface* LayerWidgets(const QString&, QObject* object) {
  if (auto* address = dynamic_cast<IpAddressWidget*>(object)) {
    return new QAccessibleWidget(address, QAccessible::Grouping);
  }
  return nullptr;
}

}  // namespace

void InstallAccessibility() {
  QAccessible::installFactory(LayerWidgets);
}

void RemoveAccessibility() {
  QAccessible::removeFactory(LayerWidgets);
}

}  // namespace kt4::ui
