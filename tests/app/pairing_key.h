#pragma once

#include <QString>

#include "link/crypto.h"
#include "link/key_text.h"

namespace dovra::test {

// The key text of a fresh random link key, as the model would hold it.
inline QString randomKeyText() {
  return QString::fromStdString(DovraLink::keyText(crypto::randomKey()));
}

}  // namespace dovra::test
