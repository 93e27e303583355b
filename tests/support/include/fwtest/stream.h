// The host driver's streaming session (hostdrv/stream.h) under the names
// the tests use: a Board is the session's host link.
#pragma once

#include "fwtest/board.h"
#include "hostdrv/stream.h"

namespace fwtest {

namespace streamcmd = hostdrv::streamcmd;
using hostdrv::ReceivedFrame;
using hostdrv::Step;
using hostdrv::StreamOptions;
using hostdrv::StreamSession;

}  // namespace fwtest
