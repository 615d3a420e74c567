// "Informacje": five information queries over the open console link, each listing the converter's reply
// line by line. It talks to the link with a buffer of its own; a failed query or a reply holding "Error"
// ends the dialog, and the USB dialog then drops the connection.
#pragma once

#include "platform/serial/d2xx.h"
#include "platform/ui/dialog.h"
#include "usb/config_exchange.h"

class CInfo : public kt4::ui::Dialog {
 public:
  explicit CInfo(kt4::ui::Dialog* parent);

  // The open link for the next run; not owned, never closed here.
  void SetHandle(FT_HANDLE handle) { m_hDevice = handle; }
  // 1 when the last query failed (the dialog then ended itself), else 0.
  int GetError() const { return m_nError; }
  // Enables or disables the five query buttons together.
  void EnableButtons(bool enable);
  // Runs one query on the dialog's thread and lists its reply, or ends the dialog when it fails.
  void RunQuery(const kt4::usb::InfoQuery& query);

  int m_nError = 0;
  FT_HANDLE m_hDevice = 0;
  // The query's own status, counts and 2000-byte receive area (m_ftStatus, m_nTxCount, m_nRxCount,
  // m_rxBuffer); each read asks for all of it.
  kt4::usb::InfoLink m_link;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(kt4::ui::DataExchange& dx) override;

 private:
  kt4::ui::ListBox m_list;
};
