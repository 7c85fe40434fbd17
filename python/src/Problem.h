// Failures as the Python module reports them: the class of orvex_cli's exit status (usage,
// failed, incomplete, refused), the plug-in's result code and the service's message in UTF-8.
//
// Plain values; thread-safe to copy.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "orvex/host/ResultStatus.h"

namespace orvex {
namespace python {

struct Problem {
  std::string kind;     // "usage", "failed", "incomplete" or "refused"
  int32_t code = 0;     // the result code; 0 (OK) when no call failed
  std::string message;  // the status message converted from GBK
  std::string text;     // one line: what went wrong and why
};

// A call that returned `status`: refused for an HTTP 401 or 403, otherwise incomplete when
// records arrived before it, failed when none did.
Problem callFailure(const std::string& what, const ResultStatus& status, bool recordsBefore);

// Something other than a call: a bad argument or configuration ("usage"), a shortfall
// ("incomplete"), the plug-in not loading ("failed").
Problem problem(const std::string& kind, const std::string& text);

// A Problem raised to Python as the orvex.Error subclass of its kind.
class StatusError : public std::runtime_error {
 public:
  explicit StatusError(Problem problem)
      : std::runtime_error(problem.text), problem_(std::move(problem)) {}
  const Problem& problem() const { return problem_; }

 private:
  Problem problem_;
};

}  // namespace python
}  // namespace orvex
