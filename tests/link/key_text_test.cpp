/*
 * Checks that a key's text is the strict base64 of exactly 32 bytes, and that keyText and key undo
 * each other.
 */
#include "link/key_text.h"

#include <gtest/gtest.h>

#include <string>

namespace dovra {
namespace {

Bytes sequence(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return bytes;
}

// Length alone cannot decide: 31, 32 and 33 bytes all encode to 44 characters, ending in two, one
// and no padding signs. So the decoded size must be checked too.
TEST(KeyText, OnlyTheExactFormOfThirtyTwoBytesIsAKey) {
  const std::string valid = crypto::base64Encode(sequence(32));
  ASSERT_EQ(valid.size(), format::kKeyTextSize);
  // 32 bytes are ten groups of three and two left over, hence one padding sign.
  ASSERT_EQ(valid.back(), '=');
  struct Case {
    std::string text;
    bool isKey;
  } cases[] = {
      {valid, true},
      {valid + "\n", false},
      {valid + "\r\n", false},
      {"\n" + valid, false},
      {valid.substr(0, 20) + " " + valid.substr(20), false},
      {crypto::base64Encode(sequence(31)), false},
      {crypto::base64Encode(sequence(33)), false},
      {crypto::base64Encode(sequence(16)), false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DovraLink::key(c.text).has_value(), c.isKey) << '"' << c.text << '"';
  }
}

TEST(KeyText, RoundTripsTheKey) {
  LinkKey key = crypto::randomKey();
  std::string text = DovraLink::keyText(key);
  EXPECT_EQ(text.size(), format::kKeyTextSize);
  EXPECT_EQ(DovraLink::key(text), key);
}

TEST(KeyText, PortIsTheLinkPort) { EXPECT_EQ(DovraLink::port, 8788); }

}  // namespace
}  // namespace dovra
