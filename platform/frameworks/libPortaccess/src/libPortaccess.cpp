/*
 * Looks up the accessory manager's service by port and answers its challenge with data from the
 * device description, checking the connection, then the arguments, then the described outcome.
 */
#include "libPortaccess/libPortaccess.h"

#include <cstring>

#include "Devicedesc/Devicedesc.h"

dw_service_t PortaccessGetServiceWithPrimaryPort(uint32_t port) {
  auto m = DwServiceMatching("NorrowPortaccessManager");
  m->setObject("PrimaryPort", BqNum(port));
  return DwServiceGetMatchingService(m);
}

dw_return_t PortaccessChallengeCryptoDock(dw_connect_t connection, uint32_t, const uint8_t* challenge,
                                          size_t challengeLength, uint8_t* response, size_t responseLength, uint8_t*) {
  if (!DwConnectGetService(connection)) return kDwReturnNotOpen;
  // The challenge must be exactly 8 bytes; the response buffer may be larger than 16, but just 16
  // bytes are written.
  if (!challenge || challengeLength != 8 || !response || responseLength < 16) return kDwReturnBadArgument;
  auto* c = AsDictionary(devdesc::value("portaccess", "challenge"));
  if (!c) return kDwReturnUnsupported;
  // A non-zero status wins over any described response, and the caller's buffer stays untouched.
  if (auto* st = AsNumber(c->objectForKey("status")); st && st->int64Value() != 0)
    return static_cast<dw_return_t>(st->int64Value());
  auto* r = AsData(c->objectForKey("response"));
  if (!r || r->length() < 16) return kDwReturnError;
  std::memcpy(response, r->bytes().data(), 16);
  return kDwReturnSuccess;
}
