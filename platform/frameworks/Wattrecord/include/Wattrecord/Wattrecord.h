// Wattrecord: the power log. WfQueryRegistered(client, query, arguments) blocks
// until the answer of the "powerLog" section's entry for the query comes
// ({"answer": dictionary | null, "delayMs", "never"}) and gives it, or nil.
#pragma once

#include "Plinthlib/Plinthlib.h"

Id WfQueryRegistered(int clientIdentifier, const char* query, const Id& arguments);
