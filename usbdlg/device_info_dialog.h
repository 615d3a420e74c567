// "Informacje": five information queries over the open console link, each listing the converter's reply
// line by line. A query that fails (the link, a reply holding "Error", one no console would print, one
// that is not confirmed whole, a console found logged out) ends the dialog, and the USB dialog then drops the
// connection.
#pragma once

#include "platform/ui/dialog.h"
#include "usb/console_exchange.h"
#include "usb/usb_link.h"

class CInfo : public kt4::ui::Dialog {
 public:
  explicit CInfo(kt4::ui::Dialog* parent);

  // The open link and the exchange's hooks for the next run; the link is not owned and never closed
  // here (the exchange closes it when it fails).
  void SetLink(UsbLink* link, kt4::usb::ConsoleHooks hooks) {
    m_pLink = link;
    m_hooks = std::move(hooks);
  }
  // 1 when the last query failed (the dialog then ended itself), else 0.
  int GetError() const { return m_nError; }
  // How the last query ended, and why a link that failed did.
  kt4::usb::InfoOutcome GetOutcome() const { return m_outcome; }
  const kt4::usb::LinkFailure& GetFailure() const { return m_failure; }
  // The console command of the last query run.
  const char* GetQueryCommand() const { return kt4::usb::kInfoQueries[m_query].command; }
  // Enables or disables the five query buttons together.
  void EnableButtons(bool enable);
  // Runs one query (by its place in kInfoQueries) on the dialog's thread and lists its reply, or ends the
  // dialog when it fails.
  void RunQuery(std::size_t query);

  int m_nError = 0;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(kt4::ui::DataExchange& dx) override;

 private:
  UsbLink* m_pLink = nullptr;
  kt4::usb::ConsoleHooks m_hooks;
  kt4::usb::InfoOutcome m_outcome = kt4::usb::InfoOutcome::kListed;
  kt4::usb::LinkFailure m_failure;
  std::size_t m_query = 0;
  kt4::ui::ListBox m_list;
};
