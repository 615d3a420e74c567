#include "addp/password.h"

#include "platform/base/cp1250.h"

namespace kt4::addp {

std::string WirePassword(std::string_view typed) {
  return Utf8ToCp1250(typed);
}

}  // namespace kt4::addp
