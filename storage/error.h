#pragma once

#include <cstddef>
#include <exception>
#include <functional>

namespace dovra {

// The system's own failure kinds. No message or library code is attached:
// callers turn any failure into one fixed status text of their own.
class DovraError : public std::exception {
 public:
  enum Kind { invalid, database, key };

  DovraError(Kind kind) noexcept : kind_(kind) {}

  constexpr Kind kind() const noexcept { return kind_; }
  const char* what() const noexcept override;

  friend bool operator==(const DovraError& a, const DovraError& b) noexcept {
    return a.kind_ == b.kind_;
  }

 private:
  Kind kind_;
};

}  // namespace dovra

template <>
struct std::hash<dovra::DovraError> {
  std::size_t operator()(const dovra::DovraError& error) const noexcept {
    return std::hash<int>{}(error.kind());
  }
};
