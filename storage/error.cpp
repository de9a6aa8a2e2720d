#include "storage/error.h"

namespace dovra {

const char* DovraError::what() const noexcept {
  switch (kind_) {
    case invalid:
      return "invalid";
    case database:
      return "database";
    case key:
      return "key";
  }
  return "unknown";
}

}  // namespace dovra
