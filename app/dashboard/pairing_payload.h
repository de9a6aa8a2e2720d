#pragma once

// The pairing payload: the text a phone scans to learn where this computer is
// and which key to use. It is a wire format between this computer and the
// phone, produced byte for byte as below.
//
// Threading: pure; callable from any thread.

#include <QString>

namespace dovra {

// The version tag that opens every payload.
inline constexpr char kPairingVersion[] = "QZ1";
// Joins the three fields; neither an address nor Base64 text contains it.
inline constexpr char kPairingSeparator = '|';

// "QZ1|" + ip + "|" + secret: the version tag, one dotted-decimal IPv4
// address and the 44-character key text, with no port, no trailing separator
// and no line break. It carries the key in the clear.
QString pairingPayload(const QString& ip, const QString& secret);

}  // namespace dovra
