// Scene and workspace services: scenes handed to an application, scene requests
// to the shell's endpoint, scene updates.
#pragma once
#include <functional>
#include <memory>
#include <string>

struct QsmSceneClientSettings {
  double preferredLevel = 0;
};

class QsmScene;
class QsmSceneDelegate {
 public:
  virtual ~QsmSceneDelegate() = default;
  virtual void sceneDidUpdateWithDiff(QsmScene& scene, std::function<void(int response)> completion) = 0;
  virtual void sceneDidReceiveActions(QsmScene& scene) = 0;
};

class QsmScene : public std::enable_shared_from_this<QsmScene> {
 public:
  QsmScene(std::string identifier, QsmSceneClientSettings settings)
      : identifier_(std::move(identifier)), settings_(settings) {}
  const std::string& identifier() const { return identifier_; }
  const QsmSceneClientSettings& clientSettings() const { return settings_; }
  void setDelegate(const std::shared_ptr<QsmSceneDelegate>& d) { delegate_ = d; }
  std::shared_ptr<QsmSceneDelegate> delegate() const { return delegate_.lock(); }

 private:
  std::string identifier_;
  QsmSceneClientSettings settings_;
  std::weak_ptr<QsmSceneDelegate> delegate_;
};
using QsmSceneRef = std::shared_ptr<QsmScene>;

struct QsmWorkspaceSceneRequestOptions {
  std::string identifier;
  QsmSceneClientSettings initialClientSettings;
};

struct QsmError {
  std::string domain;
  long code = 0;
};

// The shell's endpoint. It answers scene requests on the main queue; a test or
// runner can make it refuse (as a shell does when the caller is not allowed).
class QsmWorkspace {
 public:
  static QsmWorkspace& shared();
  std::string defaultShellEndpoint() const { return "com.norrow.homeshell"; }
  using Completion = std::function<void(QsmSceneRef scene, std::shared_ptr<QsmError> error)>;
  void requestSceneFromEndpoint(const std::string& endpoint, const QsmWorkspaceSceneRequestOptions& options,
                                Completion completion);
  // Scenes created on request are announced to this handler (the application).
  std::function<void(QsmSceneRef)> onSceneCreated;
  bool refuseRequests = false;
  double answerDelay = 0.0;
};

struct QsmWorkspaceSceneUpdateResponse {};
