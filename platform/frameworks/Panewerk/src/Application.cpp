/*
 * Launches the application and pairs platform scenes with window scenes. ZvApplicationMain
 * installs the shared application and the scene callback before the delegate finishes launching,
 * and only then enters the run loop. Window scenes are kept in a map by scene address, so repeated
 * lookups return the same object with its settings.
 */
#include "Panewerk/Application.h"

#include <map>
#include <set>

#include "Virtclock/RunLoop.h"

namespace {
std::shared_ptr<ZvApplication>& sharedApp() {
  static auto* a = new std::shared_ptr<ZvApplication>;  // lives for the process
  return *a;
}
std::map<const QsmScene*, std::shared_ptr<ZvWindowScene>>& sceneMap() {
  static auto* m = new std::map<const QsmScene*, std::shared_ptr<ZvWindowScene>>;
  return *m;
}
std::set<std::string>& unresolvable() {
  static std::set<std::string> s;
  return s;
}
}  // namespace

std::shared_ptr<ZvWindowScene> ZvWindowScene::windowSceneForScene(const QsmSceneRef& scene) {
  if (!scene || unresolvable().count(scene->identifier())) return nullptr;
  auto& m = sceneMap();
  auto it = m.find(scene.get());
  if (it != m.end()) return it->second;
  auto ws = std::make_shared<ZvWindowScene>();
  ws->scene_ = scene;
  // Nothing erases entries, so a window scene, once made, stays for the life of the process.
  m[scene.get()] = ws;
  return ws;
}
void ZvWindowScene::setUnresolvableIdentifier(const std::string& id) { unresolvable().insert(id); }

std::shared_ptr<ZvApplication> ZvApplication::shared() { return sharedApp(); }

void ZvApplication::performOnEventFetchRunLoop(std::function<void()> block) {
  if (block) MainRunLoop::main().async(std::move(block));
}

void ZvApplication::_scheduleSceneEventResponseForScene(const QsmSceneRef&, std::function<void()> block) {
  if (block) MainRunLoop::main().async(std::move(block));
}

int ZvApplicationMain(const std::shared_ptr<ZvApplication>& app, const std::shared_ptr<ZvApplicationDelegate>& delegate,
                      const std::function<int(ZvApplication&)>& runLoop) {
  // Set first, so that ZvApplication::shared() already works inside the delegate's launch method.
  sharedApp() = app;
  app->delegate_ = delegate;
  // The callback stays in the shared workspace after this function returns; a weak reference keeps
  // it from prolonging the application's life.
  std::weak_ptr<ZvApplication> weakApp = app;
  QsmWorkspace::shared().onSceneCreated = [weakApp](QsmSceneRef scene) {
    if (auto a = weakApp.lock()) a->workspaceDidCreateScene(scene);
  };
  if (delegate) delegate->applicationDidFinishLaunchingWithOptions(*app);
  if (app->_isSystemUIService()) {
    auto settings = app->_systemUIServiceClientSettings();
    auto scene =
        std::make_shared<QsmScene>(app->_systemUIServiceIdentifier(), QsmSceneClientSettings{settings.preferredLevel});
    // Queued on the main run loop, so the scene is delivered after launching has finished.
    MainRunLoop::main().async([weakApp, scene] {
      if (auto a = weakApp.lock()) a->workspaceDidCreateScene(scene);
    });
  }
  int status = runLoop ? runLoop(*app) : 0;
  // A status from terminateWithStatus wins: if the loop returns 0 after terminateWithStatus(3),
  // the result is 3.
  if (app->exitStatus()) status = *app->exitStatus();
  return status;
}
