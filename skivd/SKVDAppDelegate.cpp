/*
 * Carries the program from launch to a working pointer. The application object hands events and
 * new scenes to its delegate; the delegate requests one scene, matches arriving ones by identifier
 * and builds two windows once both are there. The pointer and touch streams are bound to the
 * context of the system pointer window, so that window has to exist first. The pointer controller
 * comes last, in a commit handler, and until then its accessor returns null.
 */
#include "SKVDAppDelegate.h"

#include "Shellkern/Base.h"
#include "SkivServices/Types.h"
#include "Virtclock/RunLoop.h"

const char* const kSKVDSystemPointerSceneIdentifier = "com.norrow.Skiv.skivd.systemPointerScene";
const char* const kSKVDPointerRenderingSceneIdentifier = "com.norrow.Skiv.skivd.pointerRenderingScene";

void SKVDApplication::sendEvent(const ZvEvent& event) {
  if (auto d = std::dynamic_pointer_cast<SKVDAppDelegate>(delegate())) d->handleEvent(event);
}

void SKVDApplication::workspaceDidCreateScene(const QsmSceneRef& scene) {
  ZvApplication::workspaceDidCreateScene(scene);
  auto d = std::dynamic_pointer_cast<SKVDAppDelegate>(delegate());
  if (!d || !scene) return;
  // Attached before the hand-over, because the next call may already build the windows if this is
  // the second scene. It also happens for scenes whose identifier the delegate then ignores.
  scene->setDelegate(d);
  d->applicationDidCreateQsmScene(scene);
}

std::shared_ptr<SKVDAppDelegate> SKVDAppDelegate::make() {
  // The shared_ptr has to own the object before the priority call, whose retry takes
  // weak_from_this(); inside the constructor that pointer would still be empty.
  auto d = std::shared_ptr<SKVDAppDelegate>(new SKVDAppDelegate);
  d->pointerEventStreamController_ = std::make_shared<SKVDPointerEventStreamController>();
  d->_setEventFetchThreadPriorityWhenPossible();
  return d;
}

// Tries at once and then a millisecond after each failure, until there is an application with an
// event fetch run loop. The write is handed to that loop, and the weak references make a pending
// block do nothing once its target is gone.
void SKVDAppDelegate::_setEventFetchThreadPriorityWhenPossible() {
  eventFetchPriorityAttempts++;
  auto app = ZvApplication::shared();
  if (app && app->hasEventFetchRunLoop()) {
    std::weak_ptr<ZvApplication> wa = app;
    app->performOnEventFetchRunLoop([wa] {
      if (auto a = wa.lock()) a->eventFetchThreadPriority = 47;
    });
    return;
  }
  std::weak_ptr<SKVDAppDelegate> weak = weak_from_this();
  MainRunLoop::main().asyncAfter(0.001, [weak] {
    if (auto s = weak.lock()) s->_setEventFetchThreadPriorityWhenPossible();
  });
}

bool SKVDAppDelegate::applicationDidFinishLaunchingWithOptions(ZvApplication& app) {
  QsmWorkspaceSceneRequestOptions o;
  o.identifier = kSKVDSystemPointerSceneIdentifier;
  o.initialClientSettings.preferredLevel = 10000016.5;
  std::weak_ptr<ZvApplication> wa = app.shared_from_this();
  QsmWorkspace::shared().requestSceneFromEndpoint(
      QsmWorkspace::shared().defaultShellEndpoint(), o, [wa](QsmSceneRef scene, std::shared_ptr<QsmError>) {
        // Success needs no work here: the scene itself is collected through
        // workspaceDidCreateScene.
        if (scene) return;
        SqLogCommon().log(YtLogLevel::Error, "Request for portal scene scene from defaultShell failed - exiting");
        // Without the portal scene the pointer cannot be shown: end with a failure status.
        if (auto a = wa.lock()) a->terminateWithStatus(SKVDExitStatusPortalSceneRefused);
      });
  return true;
}

// The scenes may arrive in either order. If the portal comes first, its slot fills and the build
// waits; the rendering scene then fills the other slot and starts it.
void SKVDAppDelegate::applicationDidCreateQsmScene(const QsmSceneRef& scene) {
  const std::string& id = scene->identifier();
  bool portal = id == kSKVDSystemPointerSceneIdentifier, rendering = id == kSKVDPointerRenderingSceneIdentifier;
  if (!portal && !rendering) return;
  auto& slot = portal ? portalWindowScene_ : renderingWindowScene_;
  if (slot) {
    // A second scene would mean a second set of windows: keep the first.
    YT_ASSERT_FAILURE("SKVDAppDelegate", "%s",
                      portal ? "Portal window scene created twice." : "Rendering window scene created twice.");
    return;
  }
  auto ws = ZvWindowScene::windowSceneForScene(scene);
  if (!ws) {
    YT_ASSERT_FAILURE(
        "SKVDAppDelegate", "%s",
        portal ? "Portal window scene could not be found." : "Rendering window scene could not be found.");
    return;
  }
  // Filled only after the lookup succeeded, so a failed one leaves the slot empty for a later
  // scene.
  slot = ws;
  ws->_setKeepContextAssociationInBackground(true);
  if (!didFinishSceneCreation_ && portalWindowScene_ && renderingWindowScene_) {
    // Set before the build, so that the build cannot be started twice.
    didFinishSceneCreation_ = true;
    _skivServiceDidFinishSceneCreation();
  }
}

void SKVDAppDelegate::_skivServiceDidFinishSceneCreation() {
  windowBuilds++;
  pointerRenderingWindow_ = SKVDSecurePassthroughWindow::make(renderingWindowScene_);
  auto renderer = SKVDPointerRenderingRootViewController::make();
  pointerRenderingWindow_->setRootViewController(renderer);
  pointerRenderingWindow_->setHidden(false);
  systemPointerWindow_ = SKVDSecurePassthroughWindow::make(portalWindowScene_);
  auto systemRoot = SKVDSystemPointerRootViewController::make();
  systemPointerWindow_->setRootViewController(systemRoot);
  systemPointerWindow_->setHidden(false);
  pointerEventStream_ = HvwMousePointerService::sharedInstance().requestGlobalMouseEventsForDisplay(
      "", systemPointerWindow_->_contextId());
  touchStream_ = std::make_shared<HvwTouchStream>(systemPointerWindow_->_contextId(), "", 3, HvwTouchStreamPolicy{});
  touchStream_->setEventDispatchMode(2, 0);
  std::weak_ptr<SKVDAppDelegate> weak = weak_from_this();
  // The handler holds both root controllers strongly but the delegate weakly, so it creates no
  // controller if the delegate is gone by the time of the commit.
  LmTransaction::addCommitHandler([weak, renderer, systemRoot] {
    auto s = weak.lock();
    if (!s) return;
    s->pointerController_ =
        SKVDPointerController::make(ZvScreen::mainScreen(), s->pointerEventStreamController_, renderer, systemRoot);
  });
}

void SKVDAppDelegate::handleEvent(const ZvEvent& event) { pointerEventStreamController_->handleEvent(event); }

void SKVDAppDelegate::sceneDidUpdateWithDiff(QsmScene& scene, std::function<void(int)> completion) {
  if (!completion) return;
  if (auto app = ZvApplication::shared())
    app->_scheduleSceneEventResponseForScene(scene.shared_from_this(), [completion] { completion(0); });
}

int SKVDMain(int, char**, const std::function<int(ZvApplication&)>& runLoop) {
  // Per-user directory suffix and thread priorities are the platform's; the
  // stand-in application records the main thread's fixed priority.
  auto app = std::make_shared<SKVDApplication>();
  app->fixedPriority = 47;
  // This local keeps the delegate alive until ZvApplicationMain returns.
  auto delegate = SKVDAppDelegate::make();
  return ZvApplicationMain(app, delegate, runLoop);
}
