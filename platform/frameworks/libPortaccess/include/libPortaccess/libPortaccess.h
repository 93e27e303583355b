// libPortaccess: the connector's accessory manager. The manager's service is
// the registry entry of class "NorrowPortaccessManager" whose "PrimaryPort"
// equals the port; a challenge answers from the "portaccess" section:
// {"challenge": {"status": n, "response": data of 16 bytes}}.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Devwerk/Devwerk.h"

dw_service_t PortaccessGetServiceWithPrimaryPort(uint32_t port);
dw_return_t PortaccessChallengeCryptoDock(dw_connect_t connection, uint32_t keyIndex, const uint8_t* challenge,
                                          size_t challengeLength, uint8_t* response, size_t responseLength,
                                          uint8_t* extra);
