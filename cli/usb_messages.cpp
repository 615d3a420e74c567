#include "cli/usb_messages.h"

#include "platform/base/messages.h"

namespace kt4::cli {

std::string FileFailureReason(const usb::FileResult& result) {
  const std::string error =
      result.error != 0 ? ErrorText(result.error) : std::string(Tr("not a regular file"));
  switch (result.old_contents) {
    case usb::OldContents::kKept:
      break;
    case usb::OldContents::kRestored:
      return TrFill("%s; its earlier contents were restored", {error});
    case usb::OldContents::kNotRestored:
      return TrFill("%s; its earlier contents could not be restored", {error});
  }
  return error;
}

}  // namespace kt4::cli
