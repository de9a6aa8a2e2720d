/*
 * Checks sealing, opening and acknowledging of message bodies. seal turns a payload into a box
 * under a key, open gives the payload back or an empty optional, and ack derives a digest from the
 * box and the key. The tests alter the box, its length or the key and expect open to refuse and
 * ack to change.
 */
#include "link/sealed_box.h"

#include <gtest/gtest.h>

namespace dovra {
namespace {

class SealedBox : public ::testing::Test {
 protected:
  // Googletest builds a new fixture for each test, so each one works with its own random key.
  LinkKey key = crypto::randomKey();
};

TEST_F(SealedBox, EmptyPayloadSealsToTheSmallestBody) {
  auto box = DovraLink::seal({}, key);
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->size(), format::kMinBodySize);
  auto opened = DovraLink::open(*box, key);
  ASSERT_TRUE(opened.has_value());
  // An opened empty payload is a present but empty value, which differs from the empty optional of
  // a failure.
  EXPECT_TRUE(opened->empty());
}

TEST_F(SealedBox, SealingTwiceGivesDifferentBoxesAndAcks) {
  Bytes payload(100, 0x42);
  auto first = DovraLink::seal(payload, key);
  auto second = DovraLink::seal(payload, key);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), payload.size() + format::kSealOverhead);
  EXPECT_NE(*first, *second);
  EXPECT_NE(DovraLink::ack(*first, key), DovraLink::ack(*second, key));
  // Both boxes must open to the same payload although their bytes differ.
  EXPECT_EQ(DovraLink::open(*first, key), payload);
  EXPECT_EQ(DovraLink::open(*second, key), payload);
}

TEST_F(SealedBox, ShortOrForeignBodiesDoNotOpen) {
  EXPECT_FALSE(DovraLink::open(Bytes(27, 0), key).has_value());
  EXPECT_FALSE(DovraLink::open(Bytes{}, key).has_value());
  auto box = DovraLink::seal(view("hello"), key);
  ASSERT_TRUE(box.has_value());
  EXPECT_FALSE(DovraLink::open(*box, crypto::randomKey()).has_value());
  Bytes truncated(box->begin(), box->end() - 1);
  EXPECT_FALSE(DovraLink::open(truncated, key).has_value());
}

// Every bit of nonce, ciphertext and tag is covered by the tag.
TEST_F(SealedBox, AnySingleFlippedBitFailsToOpen) {
  auto box = DovraLink::seal(view("abc"), key);
  ASSERT_TRUE(box.has_value());
  for (std::size_t bit = 0; bit < box->size() * 8; ++bit) {
    Bytes altered = *box;
    // Bit 10, for example, is bit 2 of byte 1.
    altered[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_FALSE(DovraLink::open(altered, key).has_value()) << "bit " << bit;
  }
}

TEST_F(SealedBox, AckIsStableAndCoversEveryByteAndTheKey) {
  Bytes body(40);
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i);
  const Digest ack = DovraLink::ack(body, key);
  EXPECT_EQ(ack.size(), format::kAckSize);
  EXPECT_EQ(DovraLink::ack(body, key), ack);
  EXPECT_NE(DovraLink::ack(body, crypto::randomKey()), ack);
  for (std::size_t i = 0; i < body.size(); ++i) {
    Bytes altered = body;
    altered[i] ^= 0x01;
    EXPECT_NE(DovraLink::ack(altered, key), ack) << "byte " << i;
  }
  // Appending a zero byte leaves the earlier bytes alone, so the length must count as well.
  Bytes longer = body;
  longer.push_back(0);
  EXPECT_NE(DovraLink::ack(longer, key), ack);
}

// The acknowledgement is the HMAC of the label and the body, and nothing else.
TEST_F(SealedBox, AckIsHmacOverLabelThenBody) {
  Bytes body{1, 2, 3};
  Bytes message{'A', 'C', 'K', 1, 2, 3};
  EXPECT_EQ(DovraLink::ack(body, key), crypto::hmacSha256(key, message));
}

}  // namespace
}  // namespace dovra
