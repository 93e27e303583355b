#include "Scenehub/Scenehub.h"

#include "Virtclock/RunLoop.h"

QsmWorkspace& QsmWorkspace::shared() {
  static QsmWorkspace w;
  return w;
}

void QsmWorkspace::requestSceneFromEndpoint(const std::string& endpoint, const QsmWorkspaceSceneRequestOptions& options,
                                            Completion completion) {
  bool refuse = refuseRequests || endpoint != defaultShellEndpoint();
  MainRunLoop::main().asyncAfter(answerDelay, [this, refuse, options, completion] {
    if (refuse) {
      auto e = std::make_shared<QsmError>();
      e->domain = "QsmWorkspaceErrorDomain";
      e->code = -1;
      if (completion) completion(nullptr, e);
      return;
    }
    auto scene = std::make_shared<QsmScene>(options.identifier, options.initialClientSettings);
    if (onSceneCreated) onSceneCreated(scene);
    if (completion) completion(scene, nullptr);
  });
}
