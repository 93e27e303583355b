// The client service: the daemon's two service endpoints, one client record
// per accepted connection, rights checks, and the forwarding of every call to
// the pointer controller on the main queue.
#pragma once
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Shellkern/Connection.h"
#include "SkivServices/Types.h"
#include "Virtclock/RunLoop.h"

// Accepted connections become client records, and each served call finds its caller through the
// current target rather than through a parameter. The controller passes the work on to a delegate
// that it holds only weakly. Launching and non-launching connections are kept apart, each kind
// with a map from connection to client and a second map back. Calls that take a Reply can answer
// their caller, while the others are one-way. Objects come from make(), and stopListening() ends
// the service.
extern const char* const SKVDServiceClientControllerErrorDomain;
// The fixed underlying type is long, the same type errorReply takes, so a code reaches it without
// conversion.
enum : long {
  SKVDServiceClientControllerErrorNoConnection = -1001,
  SKVDServiceClientControllerErrorUnknownClient = -1002,
  SKVDServiceClientControllerErrorInvalidRegion = -1003,
  SKVDServiceClientControllerErrorServiceUnavailable = -1004,  // the pointer controller is gone
};
extern const char* const kSKVDEntitlementPersistentlyHidePointer;
extern const char* const kSKVDEntitlementSetSystemCursorInteractionContext;
extern const char* const kSKVDEntitlementServiceKeepAlive;

// ClientMap is keyed by the address of this object, so a client is known by its instance and not
// by its contents. A second record built from the same token would not be found there; pass the
// original shared reference around.
class SKVDPointerClient {
 public:
  explicit SKVDPointerClient(YtAuditToken token);
  const std::string& uniqueIdentifier() const { return uniqueIdentifier_; }
  const YtAuditToken& auditToken() const { return auditToken_; }
  int32_t pid() const { return auditToken_.pid; }

 private:
  // Not a constructor argument and without a setter, so code that creates a client cannot choose
  // or later change it.
  std::string uniqueIdentifier_;
  YtAuditToken auditToken_;
};
using SKVDPointerClientRef = std::shared_ptr<SKVDPointerClient>;

class SKVDServiceClientController;
using SKVDErrorCompletion = std::function<void(YtErrorRef)>;

// The controller keeps only a weak reference to its delegate, so whoever implements this must be
// owned elsewhere for as long as calls should arrive. Each method names the client it acts for,
// except the last, which gives a process id.
class SKVDServiceClientControllerDelegate {
 public:
  virtual ~SKVDServiceClientControllerDelegate() = default;
  virtual void serviceClientContextControllerDidAddPointerClient(SKVDServiceClientController& s,
                                                                 const SKVDPointerClientRef& c) = 0;
  virtual void serviceClientContextControllerDidRemovePointerClient(SKVDServiceClientController& s,
                                                                    const SKVDPointerClientRef& c) = 0;
  // The outcome comes back through the completion and not as a return value, so an implementer may
  // finish later; it has to keep the completion until then.
  virtual void serviceClientContextControllerDidUpdateHoverRegion(SKVDServiceClientController& s,
                                                                  const SqHoverRegionRef& r,
                                                                  const SKVDPointerClientRef& c,
                                                                  SKVDErrorCompletion completion) = 0;
  // Returns its result directly, unlike the hover region update. The matching invalidate method is
  // handed the collection together with the client, so the implementer can tell whose portal
  // source ends.
  virtual SqPortalCollectionRef serviceClientContextControllerCreatePointerPortalSourceCollectionForClient(
      SKVDServiceClientController& s, const SKVDPointerClientRef& c) = 0;
  virtual void serviceClientContextControllerInvalidatePointerPortalSourceCollection(SKVDServiceClientController& s,
                                                                                     const SqPortalCollectionRef& col,
                                                                                     const SKVDPointerClientRef& c) = 0;
  virtual SqMatchMoveSourceRef serviceClientContextControllerCreateContentMatchMoveSourceForClient(
      SKVDServiceClientController& s, const SKVDPointerClientRef& c) = 0;
  virtual void serviceClientContextControllerInvalidateContentMatchMoveSource(SKVDServiceClientController& s,
                                                                              const SqMatchMoveSourceRef& src,
                                                                              const SKVDPointerClientRef& c) = 0;
  // The flag is one client's wish, not a total: with two clients, a false from one says nothing
  // about the other.
  virtual void serviceClientContextControllerSetWantsServiceKeepAlive(SKVDServiceClientController& s, bool wants,
                                                                      const SKVDPointerClientRef& c) = 0;
  virtual void serviceClientContextControllerAutohidePointerForReason(SKVDServiceClientController& s, uint64_t reason,
                                                                      const SKVDPointerClientRef& c) = 0;
  virtual void serviceClientContextControllerSetPointerPersistentlyHiddenForReasons(
      SKVDServiceClientController& s, const std::set<std::string>& reasons, const SKVDPointerClientRef& c) = 0;
  virtual void serviceClientContextControllerDidSetSystemCursorInteractionContextID(SKVDServiceClientController& s,
                                                                                    uint32_t contextID,
                                                                                    int32_t pid) = 0;
};

// Ties a call to its connection and controller without owning either. Both accessors lock a weak
// pointer and return null once the object is gone, so test the result and hold it for as long as
// it is used.
class _SKVDServiceClientControllerTarget {
 public:
  _SKVDServiceClientControllerTarget(const YtServiceConnectionRef& c,
                                     const std::shared_ptr<SKVDServiceClientController>& p)
      : connection_(c), proxyInterface_(p) {}
  YtServiceConnectionRef connection() const { return connection_.lock(); }
  std::shared_ptr<SKVDServiceClientController> proxyInterface() const { return proxyInterface_.lock(); }
  // Served calls have no connection parameter, which is why the caller must be reachable from
  // here. The plain pointer carries no ownership and should not be stored.
  static _SKVDServiceClientControllerTarget* currentTarget();
  void _performBlock(const std::function<void()>& block);
  // Turns one incoming message into the controller call of the same name.
  void dispatch(const YtMessage& m, YtServiceConnection::Reply reply, bool launching);

 private:
  std::weak_ptr<YtServiceConnection> connection_;
  std::weak_ptr<SKVDServiceClientController> proxyInterface_;
};

class SKVDServiceClientController : public YtServiceConnectionListenerDelegate,
                                    public std::enable_shared_from_this<SKVDServiceClientController> {
 public:
  // The only way to get an instance, since the constructor is private. Setup that needs
  // shared_from_this belongs in init() and not in the constructor, because no shared_ptr owns the
  // object yet while it is being constructed.
  static std::shared_ptr<SKVDServiceClientController> make();
  ~SKVDServiceClientController() override;
  // Does not keep the delegate alive; after its last owner lets go, delegate() returns null.
  void setDelegate(const std::shared_ptr<SKVDServiceClientControllerDelegate>& d) { delegate_ = d; }
  std::shared_ptr<SKVDServiceClientControllerDelegate> delegate() const { return delegate_.lock(); }

  void setClientInteractionState(int64_t state);
  int64_t clientInteractionState() const { return clientInteractionState_; }
  using TargetCompletion = std::function<void(TrPoint, YtErrorRef)>;
  void adjustedDecelerationTargetForPointerClient(const SKVDPointerClientRef& client, TrPoint target, TrPoint velocity,
                                                  uint32_t contextID, double radius, double resolution,
                                                  double coneAngle, TargetCompletion completion);

  void listenerDidReceiveConnection(YtServiceConnectionListener& l, const YtServiceConnectionRef& c) override;

  // Served calls (run on the connection queue; the caller is the current target's connection).
  using Reply = YtServiceConnection::Reply;
  void createPointerPortalSourceCollectionWithCompletion(Reply reply);
  void invalidatePointerPortalSourceCollection(const SqPortalCollectionRef& c, Reply reply);
  void createContentMatchMoveSourcesWithCountValue(int64_t count, Reply reply);
  void invalidateContentMatchMoveSources(const std::vector<SqMatchMoveSourceRef>& sources, Reply reply);
  // regionDecoded travels beside the region, so that a null region need not by itself stand for a
  // message that could not be read.
  void setActiveHoverRegion(const SqHoverRegionRef& region, bool regionDecoded, Reply reply);
  // This call and the three after it take no Reply, so a refusal or failure cannot be reported to
  // the client through them.
  void autohidePointerForReason(uint64_t reason);
  // The reasons arrive as one string, while the delegate method takes a set of strings, so they
  // have to be unpacked before forwarding.
  void setPointerPersistentlyHiddenForReasons(const std::string& reasonsObject);
  void setSystemCursorInteractionContextID(uint32_t contextID);
  void setWantsServiceKeepAlive(bool wants);

  // Counts non-launching clients only, and gives 0 while the map does not exist. With two default
  // connections and one launching connection, this returns 2 and launchingClientCount() returns 1.
  size_t clientCount() const {
    return nonLaunchingConnectionToPointerClientMap_ ? nonLaunchingConnectionToPointerClientMap_->size() : 0;
  }
  size_t launchingClientCount() const {
    return launchingConnectionToPointerClientMap_ ? launchingConnectionToPointerClientMap_->size() : 0;
  }
  // Dereferences the owning pointer, so the queue must already exist, and the reference must not
  // outlive the controller.
  SerialQueue& connectionQueue() { return *connectionQueue_; }
  // Empty when there is nothing to report. The daemon's main function treats any other text as a
  // failed start when sockets are wanted: it stops listening and exits with status 2.
  std::string listenerErrors() const;
  // Stops serving on the sockets and removes them (at the daemon's end).
  void stopListening();
  int32_t latestClientPid() const { return latestClientPid_; }  // of the last accepted default-service client

 private:
  SKVDServiceClientController() = default;
  void init();
  // The flag is needed because the two kinds of connection live in separate maps.
  SKVDPointerClientRef clientForCurrentConnection(bool launching) const;
  void _handleDisconnectForNonLaunchingConnection(const YtServiceConnection* c);
  void _handleDisconnectForLaunchingConnection(const YtServiceConnection* c);
  void handleDisconnect(const YtServiceConnection* c, bool launching);
  static YtMessage errorReply(long code);

  using ConnMap = std::map<const YtServiceConnection*, std::pair<YtServiceConnectionRef, SKVDPointerClientRef>>;
  using ClientMap = std::map<const SKVDPointerClient*, std::pair<SKVDPointerClientRef, YtServiceConnectionRef>>;
  // The maps form two pairs, one for each kind of connection, and both maps of a pair must change
  // together or a lookup in one direction finds what the other has lost. Keys are raw addresses;
  // the strong references in the value keep both objects alive, so an address cannot be reused
  // while its entry stands. An entry left behind after a disconnect would therefore keep its
  // connection and client in memory.
  std::optional<ConnMap> launchingConnectionToPointerClientMap_;
  std::optional<ClientMap> pointerClientToLaunchingConnectionMap_;
  std::optional<ConnMap> nonLaunchingConnectionToPointerClientMap_;
  std::optional<ClientMap> pointerClientToNonLaunchingConnectionMap_;
  std::shared_ptr<YtServiceConnectionListener> nonLaunchingConnectionListener_, launchingConnectionListener_;
  std::unique_ptr<SerialQueue> connectionQueue_;
  int64_t clientInteractionState_ = 0;
  // Stays at -1 until a client has been accepted.
  int32_t latestClientPid_ = -1;
  std::weak_ptr<SKVDServiceClientControllerDelegate> delegate_;
};
