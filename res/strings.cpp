// The string table: the texts that the program loads by number.

#include <algorithm>
#include <iterator>

#include "platform/base/messages.h"
#include "res/resource.h"
#include "res/strings.h"

namespace kt4::res {
namespace {

// Holds the texts that users read and turns a number or an enum value into a finished string.
// LoadString finds a number's row in one constant table, passes its text through Tr and, in the
// second overload, puts the caller's values in place of the "%s" marks. Address rules and write
// outcomes first pick a row that pairs two wordings. Text then sends the window's wording back
// through LoadString by its number, while the command line's wording goes straight to TrFill.
// Everything here is constant, so the functions share no changing state and can be called in any
// order.
struct StringEntry {
  // The search key. Rows are found by comparing this number and not by position, so a row can be
  // added or moved anywhere in the table. The numbers must stay unique, because the search stops
  // at the first match and a second row with the same number would never be shown.
  int id;
  // The text as written in the table, before translation: LoadString hands it to Tr at each call.
  // Callers pass values by position, so a change to the number or order of the "%s" marks must be
  // matched at each call that fills this text.
  const char* text;
};

// The numbers have gaps (11 to 15, 17): those texts were never part of the table. From 101 on, the
// program's own texts.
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
    {IDS_YES, "Tak"},
    {IDS_NO, "Nie"},
    {IDS_UNUSABLE_ADDRESS_QUESTION,
     "Z tymi ustawieniami IP konwerter nie będzie osiągalny w sieci:\n%s\nCzy mimo to wysłać je do "
     "konwertera?"},
    {IDS_RULE_IP_UNSPECIFIED, "adres 0.0.0.0 nie jest adresem urządzenia"},
    {IDS_RULE_IP_LIMITED_BROADCAST, "adres 255.255.255.255 jest adresem rozgłoszeniowym"},
    {IDS_RULE_IP_LOOPBACK, "adresy 127.0.0.0/8 to adresy pętli zwrotnej (wskazują na samo urządzenie)"},
    {IDS_RULE_IP_MULTICAST_OR_RESERVED, "adresy 224.0.0.0/3 są adresami grupowymi lub zarezerwowanymi"},
    {IDS_RULE_IP_SUBNET_NETWORK, "to adres samej podsieci, nie urządzenia"},
    {IDS_RULE_IP_SUBNET_BROADCAST, "to adres rozgłoszeniowy podsieci"},
    {IDS_RULE_MASK_ZERO, "maska 0.0.0.0 nie wyznacza żadnej podsieci"},
    {IDS_RULE_MASK_NOT_CONTIGUOUS, "maska nie jest ciągła (po jedynkach mogą następować tylko zera)"},
    {IDS_RULE_GATEWAY_OUTSIDE_SUBNET, "brama leży poza podsiecią adresu IP"},
    {IDS_RULE_GATEWAY_IS_ADDRESS, "brama jest tym samym adresem co adres IP"},
    {IDS_FILE_RESTORED, "Poprzednia zawartość pliku została przywrócona."},
    {IDS_FILE_NOT_RESTORED, "Nie udało się przywrócić poprzedniej zawartości pliku."},
    {IDS_FIELD_IP_ADDRESS, "Adres IP"},
    {IDS_FIELD_SUBNET_MASK, "Maska podsieci"},
    {IDS_FIELD_DEFAULT_GATEWAY, "Brama domyślna"},
    {IDS_UNUSABLE_ADDRESS_LINE, "%s %s: %s"},
    {IDS_LOGIN_LINE_BREAK,
     "Nazwa użytkownika i hasło nie mogą zawierać znaku końca wiersza ani znaku NUL. Nic nie zostało "
     "wysłane do urządzenia."},
    {IDS_CONFIG_NOT_SENT, "Konfiguracja nie została wysłana do konwertera:\n%s"},
    {IDS_FILE_CONFIG_INCOMPLETE,
     "Konfiguracja odczytana z pliku jest niepełna lub błędna:\n%s\n\nUzupełnij ją przed zapisem do "
     "konwertera."},
    {IDS_PROBLEM_EMPTY_FIELD, "%s: pole jest puste"},
    {IDS_PROBLEM_NOT_CHOSEN, "%s: nie wybrano wartości"},
    {IDS_PROBLEM_MISSING_IN_FILE, "%s: brak w pliku"},
    {IDS_PROBLEM_NOT_AN_ADDRESS, "%s: „%s” nie jest poprawnym adresem IP"},
    {IDS_PROBLEM_UNKNOWN_CHOICE, "%s: „%s” nie jest żadną z pozycji listy"},
    {IDS_PROBLEM_UNUSABLE, "%s %s: %s"},
    {IDS_WRITE_INCOMPLETE, "Konfiguracja nie została zapisana w całości. Stan ustawień w konwerterze:\n%s"},
    {IDS_OUTCOME_WRITTEN, "%s: zapisano"},
    {IDS_OUTCOME_REFUSED, "%s: konwerter odrzucił wartość"},
    {IDS_OUTCOME_UNCONFIRMED, "%s: wysłano, brak potwierdzenia (połączenie przerwane)"},
    {IDS_OUTCOME_NOT_SENT, "%s: nie wysłano"},
    {IDS_WRITE_INCOMPLETE_RESTART,
     "Konwerter zastosuje zapisane ustawienia przy następnym uruchomieniu. Zanim go uruchomisz "
     "ponownie, zapisz całą konfigurację jeszcze raz."},
    {IDS_BLANK_PARTS_QUESTION,
     "Nie wszystkie pola adresu są wypełnione; puste pola zostaną wysłane do konwertera jako 0:\n%s\nCzy "
     "wysłać te ustawienia do konwertera?"},
    {IDS_BLANK_PARTS_AND_UNUSABLE_QUESTION,
     "Nie wszystkie pola adresu są wypełnione; puste pola zostaną wysłane do konwertera jako 0:\n%s\n\nZ "
     "tymi ustawieniami IP konwerter nie będzie osiągalny w sieci:\n%s\nCzy mimo to wysłać je do "
     "konwertera?"},
    {IDS_BLANK_PART_LINE, "%s: wpisano %s, konwerter otrzyma %s"},

    {IDS_NO_PROMPT,
     "Konsola konwertera nie pokazała znaku zachęty podczas logowania. Sprawdź parametry połączenia i "
     "spróbuj ponownie."},
    {IDS_CONSOLE_LOGGED_OUT,
     "Konsola konwertera okazała się wylogowana (na przykład po czasie bezczynności albo po ponownym "
     "uruchomieniu konwertera). Połącz się ponownie."},
    {IDS_HALF_TYPED_LINE,
     "Połączenie zostało przerwane w trakcie wysyłania wiersza: konsola konwertera może zawierać "
     "niedokończony wiersz. Sprawdź ją, zanim uruchomisz konwerter ponownie."},
    {IDS_CONFIG_READ_INCOMPLETE, "Nie udało się odczytać wszystkich ustawień. Nie odczytano:\n%s"},
    {IDS_OUTCOME_NOT_CONFIRMED, "%s: wysłano, konwerter nie potwierdził"},
    {IDS_NOT_LOGGED_OUT,
     "Konsola konwertera pozostała zalogowana po wcześniejszej sesji i nie potwierdziła wylogowania: nie "
     "wpisano nazwy użytkownika ani hasła. Sprawdź parametry połączenia i spróbuj ponownie."},

    {IDS_RESTART_UNWRITTEN_QUESTION,
     "Te ustawienia nie zostały zapisane w konwerterze:\n%s\n\nKonwerter uruchomi się z ustawieniami, które "
     "ma teraz, a wartości z pól nie zostaną do niego wysłane. Czy mimo to uruchomić go ponownie?\n\n"
     "„Nie” zachowuje połączenie i wpisane wartości; „Zapisz konfigurację” zapisze je w konwerterze."},
    {IDS_SAVE_EMPTY_QUESTION,
     "Te ustawienia są puste:\n%s\n\nW pliku zostałyby zapisane bez wartości, a plik, który już istnieje, "
     "zostałby zastąpiony. Czy mimo to zapisać konfigurację do pliku?\n\n„Nie” nie zapisuje pliku."},
    {IDS_CAUSE_NOT_PERMITTED,
     "Program nie ma uprawnień do portu adaptera (%s). Zainstaluj regułę udev 60-kt4config.rules i "
     "podłącz konwerter ponownie albo dodaj swojego użytkownika do grupy dialout i zaloguj się ponownie."},
    {IDS_CAUSE_BUSY,
     "Port adaptera jest zajęty przez inny program (%s): program terminalowy, ModemManager albo drugie "
     "okno KT4Config. Zamknij go i połącz się ponownie."},
    {IDS_CAUSE_GONE,
     "Adapter nie jest już dostępny (%s): przewód został odłączony albo konwerter przerwał połączenie. "
     "Podłącz przewód ponownie, odśwież listę urządzeń i połącz się jeszcze raz."},
    {IDS_CAUSE_PORT_SETTINGS,
     "Port adaptera nie przyjął prędkości transmisji lub trybu transmisji (%s). Wybierz inne ustawienia i "
     "połącz się ponownie."},
    {IDS_CAUSE_SILENT_CONSOLE,
     "Konsola konwertera nie odpowiada przy tych ustawieniach (%s). Sprawdź prędkość transmisji i tryb "
     "transmisji (konsola pracuje zwykle z prędkością 9600 bit/s w trybie 8N1) oraz czy konwerter jest "
     "zasilany."},
    {IDS_CAUSE_SYSTEM, "Port adaptera zgłosił błąd (%s)."},
    {IDS_JOURNAL_QUESTION,
     "Nie można zapisać tej zmiany w dzienniku zmian %s:\n%s\n\nZmiany bez wpisu w dzienniku nie będzie "
     "można przejrzeć ani cofnąć. Czy mimo to wysłać ją do konwertera?"},
    {IDS_JOURNAL_NOT_A_FILE, "to nie jest zwykły plik"},
    {IDS_JOURNAL_NOT_RECORDABLE, "wpisu tej zmiany nie da się zapisać"},
    {IDS_NO_WRITE_RECORDED,
     "Dziennik zmian nie zawiera żadnego zapisu konfiguracji przez adapter %s: nie ma czego wczytać."},
    {IDS_BEFORE_WRITE_UNKNOWN,
     "Konfiguracji sprzed ostatniego zapisu przez adapter %s (%s) nie można wczytać: przed tym "
     "zapisem nie odczytano jej w całości."},
    {IDS_JOURNAL_UNREADABLE, "Nie udało się odczytać dziennika zmian %s:\n%s"},
    {IDS_JOURNAL_LINES_SKIPPED,
     "W dzienniku zmian %s pominięto uszkodzone wiersze (liczba: %s): to zapisy przerwane awarią "
     "programu albo brakiem miejsca na dysku. Pozostałe wpisy odczytano."},
};

// A message that both programs give: the window's text (a string-table number) and kt4ctl's (marked for
// the catalogs). The two wordings have grown apart over time and each program's users have theirs; they
// stay side by side here, so that a change to one is made with the other in view.
struct SharedMessage {
  // Must be a number that kStrings holds; for any other, LoadString gives an empty text and the
  // window would show nothing in its place.
  int window;
  // The English text itself, not a number, so it has no row in kStrings. Text gives both wordings
  // the same list of values, so the two must have the same "%s" marks with the same meaning: one
  // in each write outcome, none in the address rules.
  const char* command_line;
};

// Why an address cannot work, by net::AddressRule.
constexpr SharedMessage kAddressRules[] = {
    {IDS_RULE_IP_UNSPECIFIED, kt4::TrMark("0.0.0.0 is not a device address")},
    {IDS_RULE_IP_LIMITED_BROADCAST, kt4::TrMark("255.255.255.255 is the broadcast address")},
    {IDS_RULE_IP_LOOPBACK,
     kt4::TrMark("addresses in 127.0.0.0/8 are loopback addresses (they never leave the device itself)")},
    {IDS_RULE_IP_MULTICAST_OR_RESERVED, kt4::TrMark("addresses in 224.0.0.0/3 are multicast or reserved")},
    {IDS_RULE_IP_SUBNET_NETWORK, kt4::TrMark("it is the subnet's own network address, not a device's")},
    {IDS_RULE_IP_SUBNET_BROADCAST, kt4::TrMark("it is the subnet's broadcast address")},
    {IDS_RULE_MASK_ZERO, kt4::TrMark("the mask 0.0.0.0 makes no subnet")},
    {IDS_RULE_MASK_NOT_CONTIGUOUS,
     kt4::TrMark("the mask is not contiguous (its ones must all come before its zeros)")},
    {IDS_RULE_GATEWAY_OUTSIDE_SUBNET, kt4::TrMark("the gateway is outside the address's subnet")},
    {IDS_RULE_GATEWAY_IS_ADDRESS, kt4::TrMark("the gateway is the address itself")},
};

// Maps a rule to its row by an explicit switch, so the table does not depend on the numeric values
// of the enum, which is declared elsewhere. The result refers to a constant of this file and stays
// valid for the whole program.
const SharedMessage& RuleMessage(kt4::net::AddressRule rule) {
  using Rule = kt4::net::AddressRule;
  // The indexes are positions in kAddressRules, so inserting or moving a row there means
  // renumbering the returns here. For example, kMaskNotContiguous gives row 7, whose window number
  // is IDS_RULE_MASK_NOT_CONTIGUOUS. With no default label, a compiler that checks enum switches
  // can point out a rule added to the enum but not here.
  switch (rule) {
    case Rule::kIpUnspecified:
      return kAddressRules[0];
    case Rule::kIpLimitedBroadcast:
      return kAddressRules[1];
    case Rule::kIpLoopback:
      return kAddressRules[2];
    case Rule::kIpMulticastOrReserved:
      return kAddressRules[3];
    case Rule::kIpSubnetNetwork:
      return kAddressRules[4];
    case Rule::kIpSubnetBroadcast:
      return kAddressRules[5];
    case Rule::kMaskZero:
      return kAddressRules[6];
    case Rule::kMaskNotContiguous:
      return kAddressRules[7];
    case Rule::kGatewayOutsideSubnet:
      return kAddressRules[8];
    // Leaves the switch instead of returning, so that the function ends in a return on every path.
    // Row 9 is this rule's row, and it is also what a value matching no case would get.
    case Rule::kGatewayIsAddress:
      break;
  }
  return kAddressRules[9];
}

// What became of one setting of a write, by SettingWritten; "%s" is the setting's name. The window says
// less about a setting sent and not confirmed: its message adds the advice to write again.
constexpr SharedMessage kWriteOutcomes[] = {
    {IDS_OUTCOME_WRITTEN, kt4::TrMark("%s: written")},
    {IDS_OUTCOME_REFUSED, kt4::TrMark("%s: refused by the converter")},
    {IDS_OUTCOME_UNCONFIRMED,
     kt4::TrMark("%s: sent, not confirmed (the link failed): the converter may hold it")},
    {IDS_OUTCOME_NOT_CONFIRMED,
     kt4::TrMark("%s: partly written, then refused: the converter holds part of it")},
    {IDS_OUTCOME_NOT_CONFIRMED, kt4::TrMark("%s: sent, not confirmed by the converter: it may hold it")},
    {IDS_OUTCOME_NOT_SENT, kt4::TrMark("%s: not sent")},
};

// A single message rather than a table, since the advice does not depend on which setting was
// affected. Neither wording has a "%s", so it is loaded with an empty list of values.
constexpr SharedMessage kWriteHeld = {
    IDS_WRITE_INCOMPLETE_RESTART,
    kt4::TrMark("the converter applies the written settings when it restarts: write the whole configuration "
                "again before it restarts")};

// The one place where the two wordings part, so the functions below only choose a message and its
// values.
std::string Text(const SharedMessage& message, Wording wording,
                 std::initializer_list<std::string_view> values) {
  // The window's side makes two steps, from number to table text and then to the filled text; the
  // command line's side already has its text. Any wording other than kWindow takes the second
  // branch, so a third enumerator would silently get the command line's words.
  return wording == Wording::kWindow ? LoadString(message.window, values)
                                     : kt4::TrFill(message.command_line, values);
}

}  // namespace

// Reads the same row as AddressRuleText, so loading this number gives the same text as asking that
// function for the window's wording.
int AddressRuleStringId(kt4::net::AddressRule rule) {
  return RuleMessage(rule).window;
}

// The address rules hold no "%s", hence the empty list: on the window's side the filling loop does
// not run at all.
std::string AddressRuleText(kt4::net::AddressRule rule, Wording wording) {
  return Text(RuleMessage(rule), wording, {});
}

// The enum value is itself the index, so the rows of kWriteOutcomes must stand in the order of
// SettingWritten, and a new outcome needs its row at the same position. For example,
// kPartlyWritten is 3 and takes the fourth row. That row and the next share one window number, so
// those two outcomes differ only on the command line.
std::string WriteOutcomeLine(SettingWritten outcome, std::string_view setting, Wording wording) {
  return Text(kWriteOutcomes[static_cast<std::size_t>(outcome)], wording, {setting});
}

std::string WriteHeldAdvice(Wording wording) {
  return Text(kWriteHeld, wording, {});
}

std::string LoadString(int id) {
  // A plain scan from the start, which needs no sorted table.
  const auto* it = std::find_if(std::begin(kStrings), std::end(kStrings),
                                [id](const StringEntry& e) { return e.id == id; });
  // Translation happens here, at each call, and not when the table is built. An unknown number
  // returns early with an empty string and never reaches Tr.
  return it == std::end(kStrings) ? std::string() : std::string(kt4::Tr(it->text));
}

// Fills the text after translation, so values go in by their position in the translated text, and
// a translation must keep the "%s" marks in the same order. An unknown number gives an empty text,
// in which nothing is found, so the result stays empty whatever the values are.
std::string LoadString(int id, std::initializer_list<std::string_view> values) {
  std::string text = LoadString(id);
  // Where the next search starts: everything before it is finished text and is not searched again.
  std::size_t at = 0;
  for (std::string_view value : values) {
    at = text.find("%s", at);
    // More values than marks ends the loop here. With fewer values than marks the loop simply runs
    // out, and the remaining "%s" stay visible in the result.
    if (at == std::string::npos) {
      break;
    }
    // The 2 is the length of "%s". An empty value just removes the mark.
    text.replace(at, 2, value);
    at += value.size();
  }
  return text;
}

}  // namespace kt4::res
