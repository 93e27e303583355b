/*
 * Builds a new route from the section on each call and skips items that aren't text; a missing
 * section gives a route with no outputs, not null.
 */
#include "Mediabasis/Mediabasis.h"

#include "Devicedesc/Devicedesc.h"

std::shared_ptr<MbAudioSession> MbAudioSession::sharedInstance() {
  static auto s = std::make_shared<MbAudioSession>();
  return s;
}

std::shared_ptr<MbAudioSessionRouteDescription> MbAudioSession::currentRoute() const {
  auto r = std::make_shared<MbAudioSessionRouteDescription>();
  if (auto* a = devdesc::array("audioRoute"))
    for (auto& p : a->items())
      if (auto* s = AsString(p)) r->outputs.push_back({s->str()});
  return r;
}
