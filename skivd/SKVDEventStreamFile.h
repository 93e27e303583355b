// Recorded input streams: one event per line,
//   <time s> pointer x=.. y=.. [dx=.. dy=..] [buttons=..] [fingers=..] [source=mouse|trackpad]
//                    [ctx=pid:context,...] [options=..] [token=..]
//   <time s> key | digitizer
//   <time s> button [x=.. y=..] ...  (a pointer event whose child is a button event)
//   <time s> region x=.. y=.. w=.. h=.. [radius=..] [underlay=0|1] [context=..] [shape=circle|rect|system|path]
//                   [slipx=.. slipy=..] [intensity=..] [axes=..]      (set by the built-in demo client)
//   <time s> clear-region
// '#' starts a comment. In ctx, a pid of '*' names the latest connected client.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Inputhub/Inputhub.h"

struct SKVDStreamItem {
  double time = 0;
  std::string kind;  // pointer, key, digitizer, button, region, clear-region
  std::map<std::string, std::string> fields;
  int line = 0;
};

struct SKVDEventStream {
  std::vector<SKVDStreamItem> items;
  // Parses text; on error returns false with "<name>:<line>: <problem>".
  static bool parse(const std::string& text, const std::string& name, SKVDEventStream* out, std::string* error);
  static bool load(const std::string& path, SKVDEventStream* out, std::string* error);
  double duration() const { return items.empty() ? 0 : items.back().time; }
};

// Builds the HID event of a pointer/key/digitizer item (`clientPid` resolves '*').
HvwHIDEventRef SKVDMakeEvent(const SKVDStreamItem& item, uint32_t tokenContextID, int32_t clientPid);
