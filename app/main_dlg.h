// The main window: the list of converters found on the network and the commands that act on the
// selected one. The list can be ordered by any column, filtered by a text, copied from and resized; its
// size, columns and order are remembered.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "addp/addp.h"
#include "platform/base/messages.h"
#include "platform/ui/dialog.h"

// The main window's own messages: it posts WM_ADDP_SEARCH to itself to start a search, and hands
// WM_ADDP_DONE to the discovery client (AddpStartSearch), whose search worker posts it when records wait.
inline constexpr kt4::MessageId WM_ADDP_SEARCH = kt4::kWmApp + 1;
inline constexpr kt4::MessageId WM_ADDP_DONE = kt4::kWmApp + 2;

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
  // The line under the list: the converters found, and of them the ones the filter shows.
  static constexpr const char* kCountFound = kt4::TrMark("Znalezione konwertery: %s");
  static constexpr const char* kCountShown = kt4::TrMark("Znalezione konwertery: %s, pokazane: %s");
  // The settings file's group of the window: "geometry" (the window's), "columns" (the columns' widths in
  // pixels, comma-separated) and "sort" (a column's number and "ascending" or "descending").
  static constexpr const char* kSettingsGroup = "MainWindow";

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(kt4::ui::DataExchange& dx) override;
  void OnDestroy() override;
  // Enter: with the focus in the list it opens the selected converter's information, as button 1006
  // does; in the filter it goes on to the list; elsewhere nothing. The window has no default button, and
  // ends only by "Zamknij", its close box or Ctrl+Q.
  void OnOK() override;

 private:
  static constexpr int kColumns = 4;
  using RowTexts = std::array<std::string, kColumns>;
  // A converter found by the running search.
  struct Found {
    std::unique_ptr<AddpDevice> record;  // the row's record: as received, until a dialog renames the model
    RowTexts texts;                      // the columns as the list shows them
    std::string folded;                  // the same, case folded, for the filter
  };

  void OnOpenWebPage();
  // Runs the information, IP settings or restart dialog for the selected row's record.
  template <typename DialogType>
  void RunForSelectedDevice();
  // Stops the search, empties the list, shows the searching row and asks for a new search.
  void OnRefreshList();
  std::intptr_t OnAddpSearch(std::uintptr_t, std::intptr_t);
  // Moves every waiting record into a new row.
  std::intptr_t OnAddpDone(std::uintptr_t, std::intptr_t);

  // A click on a column's header orders the list by it, a second click the other way round.
  void OnColumnClick(int column);
  void OnFilterChange();
  void OnContextMenu(int row);

  // The record of the selected row; shows "no converter selected" and gives null when there is none.
  AddpDevice* GetSelectedDevice();
  // The same without the message.
  AddpDevice* SelectedRecord();
  AddpDevice* RecordAt(int row);
  const Found* FoundAt(int row);
  int RowOf(const AddpDevice* record);

  const Found& Keep(const AddpDevice& received);
  bool Shows(const Found& found) const;
  // True when `a` comes before `b` in the chosen order; false for equals, which keep their reply order.
  bool Before(const Found& a, const Found& b) const;
  // Where a new row goes: after the rows it does not come before.
  int SortedRow(const Found& found);
  void InsertRow(int row, const Found& found);
  // Lists anew the converters that the filter shows, in the chosen order, above them any placeholder row
  // that was there; the selected converter stays selected while it is shown.
  void ShowFound();
  // Empties the list and frees every record: linear in the rows.
  void DeleteAllRows();
  // Selects the row (and gives it the focus); `automatic` when the window chose it, not the user.
  void SelectRow(int row, bool automatic);
  void UpdateCount();

  void LoadListSettings();
  void StoreListSettings();
  void ShowMessage(int string_id);

  kt4::ui::ListView m_list;
  AddpContext* (*m_pInit)(std::uint32_t magic);
  AddpContext* m_pContext = nullptr;  // null until initialisation, and for good if it cannot be created

  // What the search found, oldest first. The window owns the records; the list's rows point to those that
  // the filter shows.
  std::vector<std::unique_ptr<Found>> m_found;
  std::unordered_map<const AddpDevice*, const Found*> m_byRecord;
  int m_nSortColumn = -1;  // -1: the order of the replies
  bool m_bSortAscending = true;
  std::string m_strFilter;  // case folded; empty shows every converter
  // After a refresh, the converter that was selected: selected again when it answers.
  std::optional<std::array<std::uint8_t, 6>> m_keepMac;
  // The selection the window made itself (the first row), until the user chooses another row.
  bool m_bAutoSelection = false;
  const AddpDevice* m_pAutoSelected = nullptr;
};
