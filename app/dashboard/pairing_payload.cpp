/*
 * Glues the version tag, address and key together unchanged, so callers pass them ready-formatted.
 */
#include "app/dashboard/pairing_payload.h"

namespace dovra {

QString pairingPayload(const QString& ip, const QString& secret) {
  const QLatin1Char separator(kPairingSeparator);
  return QLatin1String(kPairingVersion) + separator + ip + separator + secret;
}

}  // namespace dovra
