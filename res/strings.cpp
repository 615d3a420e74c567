// The string table: the texts that the program loads by number.

#include <algorithm>
#include <iterator>

#include "res/resource.h"
#include "res/resources.h"

namespace kt4::res {
namespace {

struct StringEntry {
  int id;
  const char* text;
};

// The numbers have gaps (11 to 15, 17): those texts were never part of the table.
constexpr StringEntry kStrings[] = {
    {IDS_SEARCHING, "Poszukiwanie..."},
    {IDS_KT4_CONVERTER, "Konwerter KT4"},
    {IDS_COLUMN_IP, "Adres IP"},
    {IDS_COLUMN_MAC, "Adres MAC"},
    {IDS_COLUMN_NAME, "Nazwa"},
    {IDS_COLUMN_CONVERTER, "Konwerter"},
    {IDS_NO_CONVERTER_SELECTED, "Nie zaznaczono żadnego konwertera KT4 na liście !"},
    {IDS_INTERNAL_ERROR, "Błąd wewnętrzny programu !"},
    {IDS_CONNECTION_ERROR,
     "Błąd połączenia. Sprawdź, czy urządzenie jest podłączone. Sprawdź parametry połączenia."},
    {IDS_BAD_LOGIN, "Błędna nazwa użytkownika bądź hasło"},
    {IDS_NO_DEVICES, "Brak podłączonych urządzeń"},
    {IDS_EMPTY_LOGIN, "Nazwa użytkownika i hasło nie mogą być puste"},
    {IDS_CONNECTED, "Połączony"},
    {IDS_DISCONNECTED, "Rozłączony"},
    {IDS_CONFIG_READ, "Pobrano konfigurację"},
    {IDS_CONFIG_SAVED,
     "Konfiguracja została zapisana. Uruchom urządzenie ponownie by ustawić nową konfigurację."},
    {IDS_FILE_OPEN_FAILED, "Nie udało się otworzyć pliku"},
};

}  // namespace

std::string LoadString(int id) {
  const auto* it = std::find_if(std::begin(kStrings), std::end(kStrings),
                                [id](const StringEntry& e) { return e.id == id; });
  return it == std::end(kStrings) ? std::string() : std::string(it->text);
}

}  // namespace kt4::res
