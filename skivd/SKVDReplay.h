// Plays a recorded stream into a running daemon: input events through the
// application at their times, and the built-in demo client's regions.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "SKVDEventStreamFile.h"
#include "SKVDHarness.h"
#include "SkivServices/Client.h"

class SKVDReplay {
 public:
  static constexpr int32_t kDemoClientPid = 4242;
  SKVDReplay(SKVDHarness& h, SKVDEventStream stream, bool demoClient);
  // Schedules every item at start + its time (virtual seconds).
  void schedule(double start);
  static SqHoverRegionRef regionFromItem(const SKVDStreamItem& item);
  // Lines of the stream that set or clear the demo client's region.
  static int regionLineCount(const SKVDEventStream& stream);
  std::vector<std::string> warnings;
  const std::shared_ptr<SqPointerClientController>& demoClient() const { return demo_; }

 private:
  SKVDHarness& h_;
  SKVDEventStream stream_;
  std::shared_ptr<SqPointerClientController> demo_;
  SqHoverRegionRef demoRegion_;
};
