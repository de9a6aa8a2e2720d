/*
 * Checks how the text of a key file is classified: no fault for a valid key, otherwise the one
 * fault that is reported for it.
 */
#include "app/state/key_file.h"

#include <gtest/gtest.h>

#include "link/crypto.h"
#include "link/key_text.h"

namespace dovra {
namespace {

TEST(KeyFault, TellsWhyATextIsNoKey) {
  const std::string valid = DovraLink::keyText(crypto::randomKey());
  // Several rows isolate one fault. The URL-safe row has 44 characters, as a key text does, so
  // only its alphabet can fail. The inner space makes 45 characters but must report the alphabet,
  // not the length.
  const struct {
    const char* name;
    std::string content;
    std::optional<KeyFault> fault;
  } cases[] = {
      {"a key", valid, std::nullopt},
      {"trailing newline", valid + "\n", KeyFault::trailingNewline},
      {"trailing CR LF", valid + "\r\n", KeyFault::trailingNewline},
      {"16-byte key", crypto::base64Encode(Bytes(16, 7)), KeyFault::wrongLength},
      {"empty", "", KeyFault::wrongLength},
      {"inner space", valid.substr(0, 20) + " " + valid.substr(20), KeyFault::notBase64},
      {"URL-safe alphabet", std::string(43, '-') + "=", KeyFault::notBase64},
      {"not UTF-8", "\xff\xfe" + valid.substr(2), KeyFault::notText},
      {"UTF-8 byte-order mark", "\xef\xbb\xbf" + valid, KeyFault::notText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keyFault(c.content), c.fault);
  }
}

}  // namespace
}  // namespace dovra
