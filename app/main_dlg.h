// The main window: the list of converters found on the network and the commands that act on the
// selected one.
#pragma once

#include "platform/base/messages.h"

#include "addp/addp.h"
#include "platform/ui/dialog.h"

class CMainDlg : public kt4::ui::Dialog {
 public:
  // `init` makes the discovery context; tests pass one that fails.
  explicit CMainDlg(AddpContext* (*init)(std::uint32_t magic) = AddpInit);
  ~CMainDlg() override;

  // Column texts of the placeholder rows.
  static constexpr const char* kNothingFound = kt4::TrMark("Nie znaleziono urządzeń");
  // The web page's address could not be handed to a browser; "%s" is the address.
  static constexpr const char* kNoBrowser =
      kt4::TrMark("Nie udało się uruchomić przeglądarki internetowej, aby otworzyć stronę %s.");

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(kt4::ui::DataExchange& dx) override;
  void OnDestroy() override;
  // Enter: with the focus in the list it opens the selected converter's information, as button 1006
  // does; elsewhere nothing. The window has no default button, and ends only by "Zamknij", its close box
  // or Ctrl+Q.
  void OnOK() override;

 private:
  void OnOpenWebPage();
  // Runs the information, IP settings or restart dialog for the selected row's record.
  template <typename DialogType>
  void RunForSelectedDevice();
  // Stops the search, empties the list, shows the searching row and asks for a new search.
  void OnRefreshList();
  std::intptr_t OnAddpSearch(std::uintptr_t, std::intptr_t);
  // Moves every waiting record into a new row.
  std::intptr_t OnAddpDone(std::uintptr_t, std::intptr_t);

  // The record of the selected row; shows "no converter selected" and gives null when there is none.
  AddpDevice* GetSelectedDevice();
  // Deletes every row, freeing each row's record copy.
  void DeleteAllRows();
  void DeleteRow(int row);
  void ShowMessage(int string_id);

  kt4::ui::ListView m_list;
  AddpContext* (*m_pInit)(std::uint32_t magic);
  AddpContext* m_pContext = nullptr;  // null until initialisation, and for good if it cannot be created
};
