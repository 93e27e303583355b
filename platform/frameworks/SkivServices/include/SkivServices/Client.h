// Client side of the pointer services: connects to the daemon's two endpoints,
// sends hover regions and requests, and receives interaction-state pushes and
// deceleration-target questions.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Shellkern/Connection.h"
#include "SkivServices/Types.h"

class SqPointerClientController {
 public:
  // Over the local sockets (null with a message when the daemon is not there).
  static std::shared_ptr<SqPointerClientController> connect(std::string* error);
  // In process, as a client with this audit token (tests).
  static std::shared_ptr<SqPointerClientController> connectInProcess(const YtAuditToken& token);
  ~SqPointerClientController();

  using ErrorCompletion = std::function<void(YtErrorRef)>;
  void setActiveHoverRegion(const SqHoverRegionRef& region, ErrorCompletion completion);
  void createPointerPortalSourceCollection(std::function<void(SqPortalCollectionRef, YtErrorRef)> completion);
  void invalidatePointerPortalSourceCollection(const SqPointerPortalSourceCollection& c, ErrorCompletion completion);
  void createContentMatchMoveSources(int64_t count,
                                     std::function<void(std::vector<SqMatchMoveSource>, YtErrorRef)> completion);
  void invalidateContentMatchMoveSources(const std::vector<SqMatchMoveSource>& s, ErrorCompletion completion);
  void autohidePointerForReason(uint64_t reason);
  void setPointerPersistentlyHiddenForReasons(const std::set<std::string>& reasons);
  void sendRaw(const YtMessage& m, bool launching = false);  // for probing the daemon with odd input
  void setSystemCursorInteractionContextID(uint32_t contextID);
  void setWantsServiceKeepAlive(bool wants);
  void disconnect();

  // Pushes from the daemon.
  std::function<void(int64_t state)> onInteractionStateChanged;
  // Answers deceleration-target questions (default: the position unchanged).
  std::function<TrPoint(TrPoint target, TrPoint velocity, uint32_t contextID, double radius, double resolution,
                        double coneAngle)>
      decelerationTargetProvider;
  std::vector<int64_t> receivedStates;
  bool isConnected() const;

 private:
  SqPointerClientController() = default;
  void configure();
  static YtErrorRef errorFrom(const YtMessage& m);
  YtServiceConnectionRef main_, launching_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
