// Text form of ResultStatus.
#include "orvex/host/ResultStatus.h"

namespace orvex {

// Codes outside the named range print as "OK" through codeName, so such a status reads "OK@" plus
// its message.
std::string ResultStatus::toString() const {
  std::string text(codeName(code));
  text += '@';
  text += msg;
  return text;
}

std::ostream& operator<<(std::ostream& os, const ResultStatus& status) {
  return os << status.toString();
}

}  // namespace orvex
