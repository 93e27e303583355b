// Application object, delegate, window scenes and the application main.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Inputhub/Inputhub.h"
#include "Scenehub/Scenehub.h"

struct ZvEvent {
  HvwHIDEventRef _hidEvent;  // null for events that carry none
};

class ZvWindowScene {
 public:
  // The window scene made for a platform scene (null when none was made).
  static std::shared_ptr<ZvWindowScene> windowSceneForScene(const QsmSceneRef& scene);
  const QsmSceneRef& _scene() const { return scene_; }
  void _setKeepContextAssociationInBackground(bool b) { keepContext_ = b; }
  bool keepsContextAssociationInBackground() const { return keepContext_; }
  // Test hook: makes the lookup fail for scenes with this identifier.
  static void setUnresolvableIdentifier(const std::string& id);

 private:
  QsmSceneRef scene_;
  bool keepContext_ = false;
};

struct ZvMutableApplicationSceneClientSettings {
  double preferredLevel = 0;
};

class ZvApplication;
class ZvApplicationDelegate {
 public:
  virtual ~ZvApplicationDelegate() = default;
  virtual bool applicationDidFinishLaunchingWithOptions(ZvApplication& app) = 0;
};

class ZvApplication : public std::enable_shared_from_this<ZvApplication> {
 public:
  virtual ~ZvApplication() = default;
  static std::shared_ptr<ZvApplication> shared();
  virtual void sendEvent(const ZvEvent& event) { (void)event; }
  virtual void workspaceDidCreateScene(const QsmSceneRef& scene) { (void)scene; }
  // Class answers of a system user-interface service.
  virtual bool _isSystemUIService() const { return false; }
  virtual std::string _systemUIServiceIdentifier() const { return {}; }
  virtual ZvMutableApplicationSceneClientSettings _systemUIServiceClientSettings() const { return {}; }

  std::shared_ptr<ZvApplicationDelegate> delegate() const { return delegate_; }
  // The event-fetch thread's run loop: runs the block there once it exists.
  bool hasEventFetchRunLoop() const { return eventFetchReady_; }
  void performOnEventFetchRunLoop(std::function<void()> block);
  void setEventFetchRunLoopReady(bool ready) { eventFetchReady_ = ready; }
  void _scheduleSceneEventResponseForScene(const QsmSceneRef& scene, std::function<void()> block);

  // Ends the application with an exit status (the main loop returns it).
  void terminateWithStatus(int status) { exitStatus_ = status; }
  std::optional<int> exitStatus() const { return exitStatus_; }
  int fixedPriority = 0;             // of the main thread
  int eventFetchThreadPriority = 0;  // set by blocks run on the event-fetch run loop

 private:
  friend int ZvApplicationMain(const std::shared_ptr<ZvApplication>&, const std::shared_ptr<ZvApplicationDelegate>&,
                               const std::function<int(ZvApplication&)>&);
  std::shared_ptr<ZvApplicationDelegate> delegate_;
  bool eventFetchReady_ = true;
  std::optional<int> exitStatus_;
};

// Installs the application and its delegate, finishes launching (and, for a
// system user-interface service, creates its own scene), then runs `runLoop`
// and returns its status (or the status the application ended with).
int ZvApplicationMain(const std::shared_ptr<ZvApplication>& app, const std::shared_ptr<ZvApplicationDelegate>& delegate,
                      const std::function<int(ZvApplication&)>& runLoop);
