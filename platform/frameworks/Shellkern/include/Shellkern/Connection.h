// Service connections: named services that processes connect to over local
// (Unix-domain) sockets, carrying one-way messages and calls with replies.
// The listener learns the caller's audit token from the socket's peer
// credentials. An in-process pair (same message path, a given token) serves tests.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Shellkern/Base.h"
#include "Virtclock/RunLoop.h"

struct YtMessage {
  std::string selector;
  std::map<std::string, std::string> args;
  uint64_t callId = 0;  // non-zero: the caller waits for a reply with this id
  bool isReply = false;
  std::string arg(const std::string& k) const {
    auto it = args.find(k);
    return it == args.end() ? std::string() : it->second;
  }
  bool has(const std::string& k) const { return args.count(k) != 0; }
  std::string encode() const;
  static bool decode(const std::string& line, YtMessage* out);
};
constexpr size_t kYtMaxMessageBytes = 1 << 20;

class YtServiceConnection : public std::enable_shared_from_this<YtServiceConnection> {
 public:
  using Reply = std::function<void(YtMessage)>;
  using Handler = std::function<void(const YtMessage&, Reply reply)>;
  ~YtServiceConnection();

  // Configuration (before activation).
  void setInterfaceTarget(Handler h) { handler_ = std::move(h); }
  void setTargetQueue(SerialQueue* q) { queue_ = q; }
  void setInterruptionHandler(std::function<void()> h) { interruption_ = std::move(h); }
  void setInvalidationHandler(std::function<void()> h) { invalidation_ = std::move(h); }
  void setServiceQuality(int q) { quality_ = q; }
  void activate();
  void invalidate();
  bool isValid() const { return !invalidated_; }

  void send(YtMessage m);
  void call(YtMessage m, std::function<void(const YtMessage& reply)> onReply);

  const YtAuditToken& remoteToken() const { return token_; }
  int32_t remotePid() const { return token_.pid; }

  // Client side: connects to a service of the local machine (null on failure).
  static std::shared_ptr<YtServiceConnection> connectToService(const std::string& domain, const std::string& service,
                                                               std::string* error = nullptr);
  // Directory of the service sockets ($SKIV_SERVICE_DIR, else /tmp/skivd-<uid>).
  static std::string socketDirectory();
  static std::string socketPath(const std::string& service);

  // In-process pair for tests: returns the client end; the listener of the
  // service receives the server end with the given token.
  static std::shared_ptr<YtServiceConnection> connectInProcess(const std::string& service, const YtAuditToken& token);

 private:
  friend class YtServiceConnectionListener;
  YtServiceConnection() = default;
  void deliver(const YtMessage& m);
  void deliverDisconnect();
  void writeRaw(const YtMessage& m);
  void startReader();
  void post(std::function<void()> fn);

  Handler handler_;
  SerialQueue* queue_ = nullptr;
  std::function<void()> interruption_, invalidation_;
  int quality_ = 0;
  YtAuditToken token_;
  std::mutex mu_;
  bool activated_ = false;
  std::vector<YtMessage> early_;
  std::atomic<bool> invalidated_{false};
  bool disconnectDelivered_ = false;
  std::map<uint64_t, std::function<void(const YtMessage&)>> pending_;
  uint64_t nextCall_ = 1;
  // Transport: a socket, or an in-process peer.
  int fd_ = -1;
  std::thread reader_;
  std::weak_ptr<YtServiceConnection> peer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
using YtServiceConnectionRef = std::shared_ptr<YtServiceConnection>;

class YtServiceConnectionListener;
class YtServiceConnectionListenerDelegate {
 public:
  virtual ~YtServiceConnectionListenerDelegate() = default;
  virtual void listenerDidReceiveConnection(YtServiceConnectionListener& listener, const YtServiceConnectionRef& c) = 0;
};

class YtServiceConnectionListener : public std::enable_shared_from_this<YtServiceConnectionListener> {
 public:
  struct Configurator {
    std::string domain, service;
    std::weak_ptr<YtServiceConnectionListenerDelegate> delegate;
  };
  static std::shared_ptr<YtServiceConnectionListener> listenerWithConfigurator(
      const std::function<void(Configurator&)>& f);
  ~YtServiceConnectionListener();
  // Starts accepting: on a socket when `useSockets` is set, and always in process.
  void activate();
  void invalidate();
  const std::string& domain() const { return config_.domain; }
  const std::string& service() const { return config_.service; }
  static void setUseSockets(bool on);
  std::string lastError() const { return error_; }

 private:
  friend class YtServiceConnection;
  void accept(const YtServiceConnectionRef& c);
  Configurator config_;
  int fd_ = -1;
  std::thread acceptor_;
  std::atomic<bool> stop_{false};
  std::string error_;
};
