// Mediabasis: the shared audio session and its current route; the output port
// types come from the "audioRoute" section (an array of port type texts).
#pragma once

#include <string>
#include <vector>

#include "Plinthlib/Plinthlib.h"

inline constexpr const char* MbAudioSessionPortHeadphones = "Headphones";

struct MbAudioSessionPortDescription {
  std::string portType;
};

class MbAudioSessionRouteDescription final : public BqObject {
 public:
  std::vector<MbAudioSessionPortDescription> outputs;
};

class MbAudioSession final : public BqObject {
 public:
  static std::shared_ptr<MbAudioSession> sharedInstance();
  std::shared_ptr<MbAudioSessionRouteDescription> currentRoute() const;
};
