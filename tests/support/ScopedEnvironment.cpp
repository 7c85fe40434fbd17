/*
 * Empties the process-wide vantor::Environment on construction and again on destruction, so each
 * test starts and leaves with no values; the list constructor and the chainable set fill it in
 * between.
 */
#include "ScopedEnvironment.h"

#include "orvex/runtime/Environment.h"

namespace orvex {
namespace test {

ScopedEnvironment::ScopedEnvironment() { vantor::Environment::instance().clear(); }

ScopedEnvironment::ScopedEnvironment(
    std::initializer_list<std::pair<std::string, std::string>> values)
    : ScopedEnvironment() {
  // Runs after the delegated constructor has cleared the environment, so only the listed pairs are
  // present; a repeated key is set again in list order.
  for (const auto& [key, value] : values) set(key, value);
}

ScopedEnvironment::~ScopedEnvironment() { vantor::Environment::instance().clear(); }

ScopedEnvironment& ScopedEnvironment::set(const std::string& key, const std::string& value) {
  vantor::Environment::instance().setValue(key, value);
  return *this;
}

}  // namespace test
}  // namespace orvex
