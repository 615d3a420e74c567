// The USB dialog's states, set through its operations in one place each.
#include "res/resource.h"
#include "res/resources.h"
#include "usb/usb_link.h"

namespace {

void EnableFileMenu(UsbLinkView& view, bool enable) {
  view.EnableMenuItem(kUsbSaveToFileItem, enable);
  view.EnableMenuItem(kUsbLoadFromFileItem, enable);
}

// The connection side of a state: disconnected lets the user pick and connect, the others let him only
// disconnect.
void SetConnectionSide(UsbLinkView& view, bool disconnected) {
  view.EnableConnectionControls(disconnected);
  view.EnableButton(kUsbConnectButton, disconnected);
  view.EnableButton(kUsbDisconnectButton, !disconnected);
  view.EnableButton(kUsbRefreshButton, disconnected);
}

}  // namespace

// The config argument says how much changes beyond the connection side: kUnchanged leaves the
// configuration controls and the file menu as they are, kDisable turns off the controls, and
// kDisableWithMenu turns off both.
void EnterDisconnectedState(UsbLinkView& view, ConfigOnDisconnect config) {
  view.SetStatusText(kt4::res::IDS_DISCONNECTED);
  SetConnectionSide(view, true);
  if (config != ConfigOnDisconnect::kUnchanged) {
    view.EnableConfigControls(false);
  }
  if (config == ConfigOnDisconnect::kDisableWithMenu) {
    EnableFileMenu(view, false);
  }
}

void EnterConnectingState(UsbLinkView& view) {
  // The status keeps the disconnected text during an attempt; the connected text comes with
  // EnterConnectedState.
  view.SetStatusText(kt4::res::IDS_DISCONNECTED);
  SetConnectionSide(view, false);
  view.EnableConfigControls(false);
  EnableFileMenu(view, false);
}

void EnterConnectedState(UsbLinkView& view) {
  view.SetStatusText(kt4::res::IDS_CONNECTED);
  SetConnectionSide(view, false);
  view.EnableConfigControls(true);
  EnableFileMenu(view, true);
}

void ShowConnectionError(UsbLink& link, UsbLinkView& view) {
  view.MessageBox(kt4::res::LoadString(kt4::res::IDS_CONNECTION_ERROR));
  // Set once the box has returned, so that a caller testing nLinkError for 1 learns of the
  // failure.
  link.nLinkError = 1;
}

// The controls change and the link is closed before the message appears, so neither step waits for
// the user to dismiss it.
void UsbEndAfterLinkFailure(UsbLink& link, UsbLinkView& view, ConfigOnDisconnect config) {
  EnterDisconnectedState(view, config);
  UsbCloseLink(link);
  ShowConnectionError(link, view);
}
