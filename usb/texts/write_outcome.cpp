#include "usb/texts/write_outcome.h"

namespace kt4::usb {

std::optional<res::SettingWritten> WrittenAs(const WriteResult& result, Setting setting) {
  switch (result.Of(setting)) {
    case SettingOutcome::kNotPart:
      return std::nullopt;
    case SettingOutcome::kWritten:
      return res::SettingWritten::kWritten;
    case SettingOutcome::kRefused:
      return res::SettingWritten::kRefused;
    case SettingOutcome::kUnconfirmed:
      // Refused, yet held in part: a later line of it was refused after its first was written.
      return result.stop == ExchangeStop::kLinkFailure ? res::SettingWritten::kSentLinkFailed
             : result.stop == ExchangeStop::kRefused   ? res::SettingWritten::kPartlyWritten
                                                       : res::SettingWritten::kSentUnconfirmed;
    case SettingOutcome::kNotSent:
      break;
  }
  return res::SettingWritten::kNotSent;
}

}  // namespace kt4::usb
