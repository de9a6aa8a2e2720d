/*
 * Checks that pairingPayload joins the tag, the address and a freshly drawn key text with two bars
 * and no line break, using addresses of different lengths.
 */
#include "app/dashboard/pairing_payload.h"

#include <gtest/gtest.h>

#include <QStringList>

#include "tests/app/pairing_key.h"

namespace dovra {
namespace {

TEST(Pairing, PayloadIsTagAddressAndKeyText) {
  const QString secret = test::randomKeyText();
  ASSERT_EQ(secret.size(), 44);
  const struct {
    const char* ip;
    qsizetype length;
  } cases[] = {{"10.0.0.5", 57}, {"10.0.0.1", 57}, {"192.168.1.20", 61}, {"192.168.100.200", 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ip);
    const QString payload = pairingPayload(QString::fromLatin1(c.ip), secret);
    EXPECT_EQ(payload.size(), c.length);
    EXPECT_EQ(payload.count(QLatin1Char('|')), 2);
    EXPECT_EQ(payload.split(QLatin1Char('|')),
              (QStringList{QStringLiteral("QZ1"), QString::fromLatin1(c.ip), secret}));
    EXPECT_FALSE(payload.contains(QLatin1Char('\n')));
  }
  EXPECT_TRUE(pairingPayload(QStringLiteral("10.0.0.5"), secret).startsWith("QZ1|10.0.0.5|"));
}

}  // namespace
}  // namespace dovra
