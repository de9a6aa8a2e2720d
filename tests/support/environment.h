#pragma once

// This process's environment, changed for a scope or copied with changes for
// a child process. The environment is the whole process's: change it only
// while no other thread reads it (before a test starts threads, or after
// they are joined).

#include <unistd.h>  // environ (declared under _GNU_SOURCE, on for C++)

#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovra::test {

// Sets `name` to `value` (or, for nothing, unsets it) until the object goes,
// then puts back what was there. For TZ it also calls tzset() both times,
// so the C library's idea of the local zone follows.
class EnvironmentGuard {
 public:
  EnvironmentGuard(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) saved_ = old;
    set(value);
  }
  ~EnvironmentGuard() { set(saved_); }
  EnvironmentGuard(const EnvironmentGuard&) = delete;
  EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
    if (name_ == "TZ") ::tzset();
  }

  std::string name_;
  std::optional<std::string> saved_;
};

// Name to value; nothing removes the variable.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>, std::less<>>;

// This process's environment as "NAME=value" entries, with `changes` made.
inline std::vector<std::string> environmentWith(const EnvironmentChanges& changes) {
  std::vector<std::string> entries;
  for (const auto& [name, value] : changes) {
    if (value) entries.push_back(name + "=" + *value);
  }
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text(*entry);
    if (!changes.contains(text.substr(0, text.find('=')))) entries.emplace_back(text);
  }
  return entries;
}

}  // namespace dovra::test
