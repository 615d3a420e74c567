// What the network dialogs show after a configuration or reboot request.
#pragma once

#include <string>
#include <string_view>

#include "addp/addp.h"
#include "addp/password.h"
#include "platform/base/messages.h"

// The last result of a context as a message box shows it: the number, and the converter's text in
// UTF-8 with "Authentication Failure" given as "Brak autoryzacji". A context that yields no text gives
// an empty text (and -1 as the number, for a context that does not exist).
struct RequestResult {
  int code;
  std::string text;
};
RequestResult ReadRequestResult(AddpContext* context);
// The same from a number and a converter's text as received (Windows-1250), as a request made without the
// context's last result reports them (addp/batch.h); the text is held to what the context keeps.
RequestResult MakeRequestResult(int code, std::string_view converter_text);

// The message of a refused request: `heading` (what failed), then the number and the text.
std::string RefusalMessage(const char* heading, const RequestResult& result);

// Shown when a request got no reply at all (or no interface or socket could be had for it): silence is
// a failure, never a success.
inline constexpr const char* kNoReplyMessage =
    kt4::TrMark("Konwerter nie odpowiada. Sprawdź połączenie sieciowe i spróbuj ponownie.");

// Shown when the reply to a configuration or reboot request was cut short before its result: the converter
// may or may not have taken the request.
inline constexpr const char* kCutShortMessage = kt4::TrMark(
    "Odpowiedź konwertera była niepełna (bez wyniku operacji): nie wiadomo, czy konwerter przyjął "
    "polecenie. Sprawdź jego ustawienia i spróbuj ponownie.");

// What a network dialog shows after a configuration or reboot request, worked out without a window.
struct RequestReport {
  bool accepted;        // the converter took the request: nothing is shown
  bool stays_open;      // the dialog stays open for another try
  std::string message;  // the message box's text; empty when nothing is shown
};
// `result` is what the request gave, `have_context` whether a context could be made for it, `last` the
// context's last result. A refusal with an error code shows `refusal_heading` with the number and text
// and keeps the dialog open; silence shows kNoReplyMessage and a reply cut short before its result
// kCutShortMessage, both keeping it open; a refusal without an error
// code shows `plain_text`, or the converter's own text when that is null, and lets the dialog close.
RequestReport DescribeRequestResult(int result, bool have_context, const RequestResult& last,
                                    const char* refusal_heading, const char* plain_text);

// Longest password the password fields take: the most the requests carry, one byte per character in the
// converters' code page (addp::WirePassword gives the bytes sent).
inline constexpr int kMaxPasswordChars = static_cast<int>(kt4::addp::kMaxPasswordBytes);
