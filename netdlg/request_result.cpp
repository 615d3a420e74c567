#include "netdlg/request_result.h"

#include <algorithm>
#include <cstring>

#include "platform/base/cp1250.h"
#include "platform/base/messages.h"

namespace {

// The longest text a context's last result gives back: its 256-byte buffer read with a capacity of 255.
constexpr std::size_t kMaxResultText = 254;

}  // namespace

RequestResult MakeRequestResult(int code, std::string_view converter_text) {
  // As the context keeps it: up to a zero byte, and no longer than its buffer.
  std::string_view text = converter_text.substr(0, converter_text.find('\0'));
  text = text.substr(0, std::min(text.size(), kMaxResultText));
  RequestResult result;
  result.code = code;
  result.text = text == "Authentication Failure" ? kt4::Tr("Brak autoryzacji") : kt4::Cp1250ToUtf8(text);
  return result;
}

RequestResult ReadRequestResult(AddpContext* context) {
  // Room for 255 bytes, of which the client fills at most 254 and the terminator; empty if it fills none.
  char text[256] = {};
  AddpGetLastErrorText(context, text, 255);
  return MakeRequestResult(AddpGetLastError(context), std::string_view(text, std::strlen(text)));
}

std::string RefusalMessage(const char* heading, const RequestResult& result) {
  return kt4::Tr(std::string(heading)) + kt4::Tr("\nNumer błędu: ") + std::to_string(result.code) +
         kt4::Tr("\nTreść błędu: ") + result.text + "\n";
}

RequestReport DescribeRequestResult(int result, bool have_context, const RequestResult& last,
                                    const char* refusal_heading, const char* plain_text) {
  if (result == 0) {
    return {true, false, {}};
  }
  if (result == -1 && have_context) {
    // No reply (or no interface or socket for the request): the converter may not have changed at all.
    return {false, true, kt4::Tr(kNoReplyMessage)};
  }
  if (result == kAddpReplyCutShort) {
    return {false, true, kt4::Tr(kCutShortMessage)};
  }
  if (last.code != 0) {
    return {false, true, RefusalMessage(refusal_heading, last)};
  }
  return {false, false, plain_text != nullptr ? kt4::Tr(std::string(plain_text)) : last.text + "\n"};
}
