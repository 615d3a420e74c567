// "Informacje o konwerterze KT4": the network details of one converter, as its discovery record holds
// them. Read-only; sends nothing.
#pragma once

#include <string>

#include "addp/addp.h"
#include "platform/ui/dialog.h"

// The model text "Digi Connect ME" (exactly, and only that) becomes "Konwerter KT4" in the record itself,
// so that every later dialog on the same list row shows the program's own name for the converter.
void ReplaceModuleName(AddpDevice* device);

// The information text of a record, line by line as the dialog shows it.
std::string FormatConverterDetails(const AddpDevice& device);

class CConverterInfo : public kt4::ui::Dialog {
 public:
  explicit CConverterInfo(kt4::ui::Dialog* parent);

  AddpDevice* m_pDevice = nullptr;  // the main list's copy; not owned
  std::string m_strDetails;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(kt4::ui::DataExchange& dx) override;
};
