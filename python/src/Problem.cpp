/*
 * Builds Problem values: callFailure classes a call's status and fills code, message and text,
 * while problem sets only kind and text, leaving code 0 and message empty.
 */
#include "Problem.h"

#include "DisplayText.h"
#include "Outcome.h"

namespace orvex {
namespace python {

Problem callFailure(const std::string& what, const ResultStatus& status, bool recordsBefore) {
  Problem p;
  p.code = status.code;
  p.message = cli::messageText(status.msg);
  if (cli::isRefused(status)) {
    p.kind = "refused";
    p.text = what + ": refused by the service (check token, key and secret): " +
             cli::describeStatus(status);
  } else {
    // Records delivered before the failure make it a partial result rather than a total one.
    p.kind = recordsBefore ? "incomplete" : "failed";
    p.text = what + ": " + cli::describeStatus(status);
  }
  return p;
}

Problem problem(const std::string& kind, const std::string& text) {
  Problem p;
  p.kind = kind;
  p.text = text;
  return p;
}

}  // namespace python
}  // namespace orvex
