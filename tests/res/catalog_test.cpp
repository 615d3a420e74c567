// The message catalogs against the resources: every text of the templates, the menu and the string table
// has its English entry, and the Polish catalog gives each of them back unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/messages.h"
#include "res/resource.h"
#include "res/strings.h"
#include "res/templates.h"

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
  for (const ui::MenuTemplate* menu : {FindMenuTemplate(IDR_USB_MENU), FindMenuTemplate(IDR_LIST_MENU)}) {
    for (const ui::PopupTemplate& popup : menu->popups) {
      texts.emplace_back(popup.text);
      for (const ui::MenuItemTemplate& item : popup.items) {
        if (item.text != nullptr) {  // a separator has none
          texts.emplace_back(item.text);
        }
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

// ---------------------------------------------------------------------------------------------------------
// Mnemonics: Alt and a letter reach a control, in every language.

// The letter that "&" marks ("&&" is a plain "&"), upper-cased; 0 for none.
char Mnemonic(std::string_view text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '&') {
      continue;
    }
    if (text[i + 1] == '&') {
      ++i;
      continue;
    }
    const char c = text[i + 1];
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return 0;
}

bool IsField(ui::ControlKind kind) {
  using enum ui::ControlKind;
  return kind == kEdit || kind == kComboBox || kind == kListBox || kind == kListView || kind == kIpAddress;
}

// A control's mnemonic matters when the user can see the control and Alt can reach something through it: a
// button, or a label that takes the focus to the field after it.
struct Keyed {
  std::string text;  // in the language checked
  bool label;
};

std::vector<Keyed> KeyedControls(const ui::DialogTemplate& d, const MessageCatalog* catalog) {
  auto shown = [&](const char* text) {
    const std::string* translated = catalog != nullptr ? catalog->Find(text) : nullptr;
    return translated != nullptr ? *translated : std::string(text);
  };
  std::vector<Keyed> keyed;
  for (std::size_t i = 0; i < d.controls.size(); ++i) {
    const ui::ControlTemplate& c = d.controls[i];
    if (c.style & ui::kHidden) {
      continue;
    }
    const bool labels_field = c.kind == ui::ControlKind::kStatic && i + 1 < d.controls.size() &&
                              IsField(d.controls[i + 1].kind) && !(d.controls[i + 1].style & ui::kHidden);
    if (c.kind == ui::ControlKind::kPushButton || c.kind == ui::ControlKind::kRadioButton || labels_field) {
      keyed.push_back({shown(c.text), labels_field});
    }
  }
  return keyed;
}

// The dialogs whose every button and label has a mnemonic, and their menus.
const std::map<int, int> kKeyboardDialogs = {{IDD_USB_CONFIG, IDR_USB_MENU}, {IDD_DEVICE_INFO, 0}};

TEST(Mnemonics, NoneRepeatsWithinADialogOrMenuInEitherLanguage) {
  const std::optional<MessageCatalog> english = BuiltCatalog("en");
  ASSERT_TRUE(english.has_value());
  for (const MessageCatalog* catalog : {static_cast<const MessageCatalog*>(nullptr), &*english}) {
    SCOPED_TRACE(catalog == nullptr ? "Polish" : "English");
    auto shown = [&](const char* text) {
      const std::string* translated = catalog != nullptr ? catalog->Find(text) : nullptr;
      return translated != nullptr ? *translated : std::string(text);
    };
    for (int id : DialogTemplateIds()) {
      const ui::DialogTemplate& d = *FindDialogTemplate(id);
      std::map<char, std::string> taken;
      auto take = [&](const std::string& text) {
        const char key = Mnemonic(text);
        if (key == 0) {
          return;
        }
        EXPECT_TRUE((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9'))
            << "dialog " << id << ": \"" << text << "\" marks a key that not every keyboard has";
        auto [it, fresh] = taken.emplace(key, text);
        EXPECT_TRUE(fresh) << "dialog " << id << ": \"" << text << "\" and \"" << it->second
                           << "\" share Alt+" << key;
      };
      for (const Keyed& k : KeyedControls(d, catalog)) {
        take(k.text);
      }
      auto menu = kKeyboardDialogs.find(id);
      if (menu == kKeyboardDialogs.end() || menu->second == 0) {
        continue;
      }
      for (const ui::PopupTemplate& popup : FindMenuTemplate(menu->second)->popups) {
        take(shown(popup.text));  // the menu bar's keys are the dialog's keys
        std::set<char> items;
        for (const ui::MenuItemTemplate& item : popup.items) {
          if (item.text != nullptr && Mnemonic(shown(item.text)) != 0) {
            EXPECT_TRUE(items.insert(Mnemonic(shown(item.text))).second) << shown(item.text);
          }
        }
      }
    }
    std::set<char> items;
    for (const ui::MenuItemTemplate& item : FindMenuTemplate(IDR_LIST_MENU)->popups[0].items) {
      if (item.text != nullptr) {
        EXPECT_TRUE(items.insert(Mnemonic(shown(item.text))).second) << shown(item.text);
      }
    }
  }
}

TEST(Mnemonics, EveryLabelButtonAndMenuOfTheUsbDialogsHasOne) {
  const std::optional<MessageCatalog> english = BuiltCatalog("en");
  ASSERT_TRUE(english.has_value());
  for (const MessageCatalog* catalog : {static_cast<const MessageCatalog*>(nullptr), &*english}) {
    SCOPED_TRACE(catalog == nullptr ? "Polish" : "English");
    for (const auto& [dialog_id, menu_id] : kKeyboardDialogs) {
      const std::vector<Keyed> keyed = KeyedControls(*FindDialogTemplate(dialog_id), catalog);
      EXPECT_GE(keyed.size(), 6u) << dialog_id;
      for (const Keyed& k : keyed) {
        EXPECT_NE(Mnemonic(k.text), 0) << "dialog " << dialog_id << ": \"" << k.text << "\"";
      }
      if (menu_id == 0) {
        continue;
      }
      for (const ui::PopupTemplate& popup : FindMenuTemplate(menu_id)->popups) {
        const std::string* title = catalog != nullptr ? catalog->Find(popup.text) : nullptr;
        EXPECT_NE(Mnemonic(title != nullptr ? *title : popup.text), 0) << popup.text;
        for (const ui::MenuItemTemplate& item : popup.items) {
          const std::string* text = catalog != nullptr ? catalog->Find(item.text) : nullptr;
          EXPECT_NE(Mnemonic(text != nullptr ? *text : item.text), 0) << item.text;
        }
      }
    }
  }
}

// A label's mnemonic takes the focus to the field right after it: a label with one and no field after it
// would show its "&" to the user and reach nothing.
TEST(Mnemonics, OnlyLabelsOfAFieldCarryOne) {
  for (int id : DialogTemplateIds()) {
    const ui::DialogTemplate& d = *FindDialogTemplate(id);
    for (std::size_t i = 0; i < d.controls.size(); ++i) {
      const ui::ControlTemplate& c = d.controls[i];
      if (c.kind == ui::ControlKind::kStatic && Mnemonic(c.text) != 0) {
        EXPECT_TRUE(i + 1 < d.controls.size() && IsField(d.controls[i + 1].kind))
            << "dialog " << id << ": \"" << c.text << "\"";
      }
    }
  }
}

}  // namespace
}  // namespace kt4::res
