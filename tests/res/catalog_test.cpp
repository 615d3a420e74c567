// The message catalogs against the resources: every text of the templates, the menu and the string table
// has its English entry, and the Polish catalog gives each of them back unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/messages.h"
#include "res/resource.h"
#include "res/resources.h"

namespace kt4::res {
namespace {

// The catalog that the build compiled for `language`, found as the programs find it.
std::optional<MessageCatalog> BuiltCatalog(const std::string& language) {
  const std::string exe_dir = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
  const std::string dir = FindLocaleDir(exe_dir, language);
  if (dir.empty()) {
    return std::nullopt;
  }
  std::ifstream in(CatalogPath(dir, language), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return MessageCatalog::Parse(bytes.str());
}

// Placeholders the dialogs replace before anyone sees them.
bool IsPlaceholder(const std::string& text) {
  return text.empty() || text == "List1" || text.front() == '<';
}

std::vector<std::string> ResourceTexts() {
  std::vector<std::string> texts;
  for (int id : DialogTemplateIds()) {
    const ui::DialogTemplate& dialog = *FindDialogTemplate(id);
    texts.emplace_back(dialog.caption);
    for (const ui::ControlTemplate& control : dialog.controls) {
      texts.emplace_back(control.text);
    }
  }
  for (const ui::MenuTemplate* menu : {FindMenuTemplate(IDR_USB_MENU)}) {
    for (const ui::PopupTemplate& popup : menu->popups) {
      texts.emplace_back(popup.text);
      for (const ui::MenuItemTemplate& item : popup.items) {
        texts.emplace_back(item.text);
      }
    }
  }
  // The test runs under the C locale, so the table gives its own texts.
  for (int id = 0; id < 1000; ++id) {
    texts.push_back(LoadString(id));
  }
  std::erase_if(texts, IsPlaceholder);
  return texts;
}

TEST(Catalogs, EveryResourceTextHasItsEnglishEntryAndStaysPolishInPolish) {
  const std::optional<MessageCatalog> english = BuiltCatalog("en");
  const std::optional<MessageCatalog> polish = BuiltCatalog("pl");
  ASSERT_TRUE(english.has_value());
  ASSERT_TRUE(polish.has_value());
  const std::vector<std::string> texts = ResourceTexts();
  ASSERT_GT(texts.size(), 100u);
  for (const std::string& text : texts) {
    const std::string* en = english->Find(text);
    EXPECT_TRUE(en != nullptr && !en->empty()) << "no English for \"" << text << "\"";
    const std::string* pl = polish->Find(text);
    EXPECT_TRUE(pl == nullptr || *pl == text) << "the Polish catalog changes \"" << text << "\"";
  }
}

TEST(Catalogs, EveryCatalogTranslatesTheSameTexts) {
  const std::optional<MessageCatalog> english = BuiltCatalog("en");
  const std::optional<MessageCatalog> polish = BuiltCatalog("pl");
  ASSERT_TRUE(english.has_value());
  ASSERT_TRUE(polish.has_value());
  for (const auto& [msgid, text] : english->entries()) {
    EXPECT_NE(polish->Find(msgid), nullptr) << "no Polish for \"" << msgid << "\"";
  }
  for (const auto& [msgid, text] : polish->entries()) {
    EXPECT_NE(english->Find(msgid), nullptr) << "no English for \"" << msgid << "\"";
  }
}

}  // namespace
}  // namespace kt4::res
