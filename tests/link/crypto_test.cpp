#include "link/crypto.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/hex.h"

namespace dovra {
namespace {

using test::unhex;

LinkKey keyFrom(std::string_view hexText) {
  LinkKey key{};
  Bytes bytes = unhex(hexText);
  std::copy(bytes.begin(), bytes.end(), key.begin());  // shorter keys are zero-padded
  return key;
}

// Published AES-256-GCM vectors without associated data (the GCM paper's
// test cases 13 and 15), through the seam that takes a fixed nonce.
TEST(Crypto, AesGcmKnownAnswers) {
  struct Case {
    const char* key;
    const char* nonce;
    const char* plaintext;
    const char* ciphertext;
    const char* tag;
  } cases[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000",
       "000000000000000000000000", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
      {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
       "cafebabefacedbaddecaf888",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
       "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
       "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
       "b094dac5d93471bdec1a502270e3cc6c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ciphertext);
    Nonce nonce{};
    Bytes nonceBytes = unhex(c.nonce);
    std::copy(nonceBytes.begin(), nonceBytes.end(), nonce.begin());
    Bytes expected = nonceBytes;
    for (Bytes part : {unhex(c.ciphertext), unhex(c.tag)}) {
      expected.insert(expected.end(), part.begin(), part.end());
    }
    auto box = crypto::sealWithNonce(unhex(c.plaintext), keyFrom(c.key), nonce);
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(crypto::hex(*box), crypto::hex(expected));
    auto opened = crypto::open(expected, keyFrom(c.key));
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, unhex(c.plaintext));
  }
}

// RFC 4231 test cases 1 and 2. HMAC pads a short key with zeros to the hash's
// block size, so the 20- and 4-byte keys zero-padded to 32 bytes are the
// same keys.
TEST(Crypto, HmacSha256KnownAnswers) {
  struct Case {
    LinkKey key;
    std::string message;
    const char* tag;
  } cases[] = {
      {keyFrom("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {keyFrom("4a656665"), "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(crypto::hex(crypto::hmacSha256(c.key, view(c.message))), c.tag) << c.message;
  }
}

TEST(Crypto, Sha256KnownAnswers) {
  EXPECT_EQ(crypto::hex(crypto::sha256(view("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(crypto::hex(crypto::sha256(view(""))),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Crypto, Base64FollowsRfc4648) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(crypto::base64Encode(view(plain)), encoded);
    auto decoded = crypto::base64Decode(encoded);
    ASSERT_TRUE(decoded.has_value()) << encoded;
    EXPECT_EQ(text(*decoded), plain);
  }
}

TEST(Crypto, Base64RefusesAnythingButTheStrictForm) {
  const char* refused[] = {
      "Zm9v\n",    // line break
      " Zm9v",     // leading space
      "Zm 9v",     // inner space
      "Zm9",       // length not a multiple of 4
      "Zg=",       // short padding
      "Zg",        // no padding
      "Z===",      // too much padding
      "Zg==Zm9v",  // padding in the middle
      "Zm9v-_==",  // URL-safe alphabet
      "Zh==",      // padding bits not zero
      "Zm9=",      // padding bits not zero
  };
  for (const char* text : refused) {
    EXPECT_FALSE(crypto::base64Decode(text).has_value()) << '"' << text << '"';
  }
  // NUL is not part of the alphabet.
  EXPECT_FALSE(crypto::base64Decode(std::string_view("Zm9v\0\0\0\0", 8)).has_value());
}

TEST(Crypto, RandomKeysDiffer) { EXPECT_NE(crypto::randomKey(), crypto::randomKey()); }

TEST(Crypto, EqualSecretComparesLengthAndBytes) {
  Bytes a = unhex("01020304");
  EXPECT_TRUE(crypto::equalSecret(a, unhex("01020304")));
  EXPECT_FALSE(crypto::equalSecret(a, unhex("01020305")));
  EXPECT_FALSE(crypto::equalSecret(a, unhex("010203")));
  EXPECT_FALSE(crypto::equalSecret(a, unhex("0102030400")));
}

}  // namespace
}  // namespace dovra
