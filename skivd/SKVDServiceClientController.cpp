/*
 * Accepts client connections on two listeners, an ordinary one and a launching one, and turns
 * their messages into delegate calls on the main loop. A message reaches dispatch on its
 * connection's target, which marks itself as current for the thread, decodes the arguments and
 * calls a controller method. That method finds the client through the current target and only then
 * queues the main-loop block, because the mark is gone by the time the block runs. In the other
 * direction, state changes and deceleration queries go through connectionQueue_ to the
 * connections. Paired maps, by connection and by client, have to be kept in step for both kinds.
 */
#include "SKVDServiceClientController.h"

#include <unistd.h>

#include "Plinthlib/Plinthlib.h"
#include "SkivServices/Types.h"

// Sent to clients as text in error replies and used for errors made locally, so both routes report
// the same domain.
const char* const SKVDServiceClientControllerErrorDomain = "SKVDServiceClientControllerErrorDomain";
// Entitlement names are matched against the audit token of the connection, not against anything in
// the message.
const char* const kSKVDEntitlementPersistentlyHidePointer = "com.norrow.skiv.persistentlyHidePointer";
const char* const kSKVDEntitlementSetSystemCursorInteractionContext =
    "com.norrow.skiv.set-system-cursor-interaction-context";
const char* const kSKVDEntitlementServiceKeepAlive = "com.norrow.skiv.service-keep-alive-assertion";

namespace {
// Bound on one request for match-move sources: each is a view in the daemon.
constexpr int64_t kMaxMatchMoveSourcesPerRequest = 64;
// Names the target whose message this thread is handling, and is null outside dispatch. The
// controller methods take no connection argument, so this is how they learn who called.
thread_local _SKVDServiceClientControllerTarget* tCurrentTarget = nullptr;
}  // namespace

// Each client object gets a fresh UUID, so two connections from one process are still two distinct
// clients.
SKVDPointerClient::SKVDPointerClient(YtAuditToken token)
    : uniqueIdentifier_(BqUUID::newUUIDString()), auditToken_(std::move(token)) {}

_SKVDServiceClientControllerTarget* _SKVDServiceClientControllerTarget::currentTarget() { return tCurrentTarget; }

// Saves and restores the previous target, so a nested dispatch on the same thread does not lose
// the outer caller.
void _SKVDServiceClientControllerTarget::_performBlock(const std::function<void()>& block) {
  auto* prev = tCurrentTarget;
  tCurrentTarget = this;
  block();
  tCurrentTarget = prev;
}

// Matches the selector against the known calls and decodes their arguments. Bad arguments are
// mostly logged and dropped without a reply, with hover regions as the exception. An unknown
// selector does nothing at all.
void _SKVDServiceClientControllerTarget::dispatch(const YtMessage& m, YtServiceConnection::Reply reply,
                                                  bool launching) {
  auto p = proxyInterface();
  if (!p) return;
  const std::string& s = m.selector;
  auto malformed = [&] { SqLogCommon().log(YtLogLevel::Error, "Dropping malformed %s call", s.c_str()); };
  // Everything inside runs with this target as the current one, which clientForCurrentConnection
  // relies on.
  _performBlock([&] {
    // A launching connection is limited to the keep-alive call. The return below keeps all other
    // selectors from reaching the ordinary branch.
    if (launching) {
      if (s == "setWantsServiceKeepAlive:") {
        std::string w = m.arg("wants");
        // Only the exact texts 0 and 1 count; an absent or different value is malformed and is not
        // read as false.
        if (w != "0" && w != "1") return malformed();
        p->setWantsServiceKeepAlive(w == "1");
      }
      return;  // nothing else is part of the launching interface
    }
    if (s == "createPointerPortalSourceCollectionWithCompletion:") {
      p->createPointerPortalSourceCollectionWithCompletion(reply);
    } else if (s == "invalidatePointerPortalSourceCollection:completion:") {
      SqPortalCollectionRef c;
      if (!SqWire::decodeCollection(m.arg("collection"), &c)) return malformed();
      p->invalidatePointerPortalSourceCollection(c, reply);
    } else if (s == "createContentMatchMoveSourcesWithCountValue:completion:") {
      int64_t n = 0;
      if (!SqWire::decodeInt(m.arg("count"), &n)) return malformed();
      p->createContentMatchMoveSourcesWithCountValue(n, reply);
    } else if (s == "invalidateContentMatchMoveSources:completion:") {
      std::vector<SqMatchMoveSourceRef> sources;
      // The full list is decoded before the controller is called, so one bad entry drops the
      // request and no source is invalidated halfway.
      for (auto& x : SqWire::splitList(m.arg("sources"), ';')) {
        SqMatchMoveSourceRef r;
        if (!SqWire::decodeSource(x, &r)) return malformed();
        sources.push_back(r);
      }
      p->invalidateContentMatchMoveSources(sources, reply);
    } else if (s == "setActiveHoverRegion:transitionCompletion:") {
      SqHoverRegionRef r;
      // Unlike the other calls, a region that fails to decode is passed on with ok false, so the
      // client gets an invalid-region error instead of silence. A message without a region leaves
      // r null and ok true, which is a valid request to clear it.
      bool ok = true;
      if (m.has("region")) ok = SqWire::decodeRegion(m.arg("region"), &r);
      p->setActiveHoverRegion(r, ok, reply);
    } else if (s == "autohidePointerForReason:") {
      uint64_t reason = 0;
      if (!SqWire::decodeUInt(m.arg("reason"), &reason)) return malformed();
      p->autohidePointerForReason(reason);
    } else if (s == "setPointerPersistentlyHiddenForReasons:") {
      p->setPointerPersistentlyHiddenForReasons(m.arg("reasons"));
    } else if (s == "setSystemCursorInteractionContextID:") {
      uint64_t id = 0;
      // The value is decoded as 64 bits but used as 32. Without the range test the cast would
      // wrap, and 0x100000001 would select context 1.
      if (!SqWire::decodeUInt(m.arg("contextID"), &id) || id > 0xffffffffu) return malformed();
      p->setSystemCursorInteractionContextID(static_cast<uint32_t>(id));
    }
  });
}

// Construction and init() are separate because init() uses shared_from_this, which works only once
// a shared_ptr owns the object.
std::shared_ptr<SKVDServiceClientController> SKVDServiceClientController::make() {
  auto c = std::shared_ptr<SKVDServiceClientController>(new SKVDServiceClientController);
  c->init();
  return c;
}

SKVDServiceClientController::~SKVDServiceClientController() { stopListening(); }

// Stops new connections from arriving; it does not touch the maps or the connections already
// accepted. The null tests cover an object whose init() has not run.
void SKVDServiceClientController::stopListening() {
  if (nonLaunchingConnectionListener_) nonLaunchingConnectionListener_->invalidate();
  if (launchingConnectionListener_) launchingConnectionListener_->invalidate();
}

void SKVDServiceClientController::init() {
  // Created before the listeners are activated, since an accepted connection is given this queue
  // straight away.
  connectionQueue_ = std::make_unique<SerialQueue>("com.norrow.Skiv.skivd.SKVDServiceClientController.connectionQueue");
  // Weak, so the listeners, which the controller owns, do not keep the controller alive in turn.
  std::weak_ptr<YtServiceConnectionListenerDelegate> self = shared_from_this();
  nonLaunchingConnectionListener_ = YtServiceConnectionListener::listenerWithConfigurator([&](auto& c) {
    c.domain = SqPointerClientDefaultServiceSpecification::domainName();
    c.service = SqPointerClientDefaultServiceSpecification::serviceName();
    c.delegate = self;
  });
  launchingConnectionListener_ = YtServiceConnectionListener::listenerWithConfigurator([&](auto& c) {
    c.domain = SqPointerClientDefaultLaunchingServiceSpecification::domainName();
    c.service = SqPointerClientDefaultLaunchingServiceSpecification::serviceName();
    c.delegate = self;
  });
  // Activation waits until both listener fields are assigned. A new connection is sorted by
  // comparing its listener with these two fields, and one that matched neither would be refused.
  nonLaunchingConnectionListener_->activate();
  launchingConnectionListener_->activate();
}

// Joins the errors of both listeners. With only one error that text is returned alone, with both
// they are separated by a semicolon, and with none the result is empty.
std::string SKVDServiceClientController::listenerErrors() const {
  std::string e = nonLaunchingConnectionListener_ ? nonLaunchingConnectionListener_->lastError() : "";
  std::string f = launchingConnectionListener_ ? launchingConnectionListener_->lastError() : "";
  return e.empty() ? f : f.empty() ? e : e + "; " + f;
}

// Builds the error form shared by the request methods: the domain, and the code as decimal text.
YtMessage SKVDServiceClientController::errorReply(long code) {
  YtMessage r;
  r.args["errorDomain"] = SKVDServiceClientControllerErrorDomain;
  r.args["errorCode"] = std::to_string(code);
  return r;
}

// Sets up a connection completely before activating it: target, queue, handlers and map entries
// come first, so the first message already finds its client.
void SKVDServiceClientController::listenerDidReceiveConnection(YtServiceConnectionListener& l,
                                                               const YtServiceConnectionRef& c) {
  // A connection from the daemon's own process is refused, and no client is registered for it.
  if (c->remotePid() == getpid()) {
    c->invalidate();
    return;
  }
  // The kind is decided by which listener took the connection, not by anything the client says. It
  // stays fixed, as the lambdas below capture it.
  bool launching;
  if (&l == nonLaunchingConnectionListener_.get())
    launching = false;
  else if (&l == launchingConnectionListener_.get())
    launching = true;
  else {
    c->invalidate();
    return;
  }
  // Identity comes from the connection's remote token, which later entitlement checks read through
  // the client.
  auto client = std::make_shared<SKVDPointerClient>(c->remoteToken());
  auto target = std::make_shared<_SKVDServiceClientControllerTarget>(c, shared_from_this());
  // The connection owns its target (the target holds the connection weakly).
  c->setInterfaceTarget([target, launching](const YtMessage& m, YtServiceConnection::Reply reply) {
    target->dispatch(m, std::move(reply), launching);
  });
  c->setTargetQueue(connectionQueue_.get());
  c->setServiceQuality(launching ? SqPointerClientDefaultLaunchingServiceSpecification::serviceQuality()
                                 : SqPointerClientDefaultServiceSpecification::serviceQuality());
  // The controller holds the connection in its maps and the connection holds the handlers, so a
  // strong reference here would form a cycle.
  std::weak_ptr<SKVDServiceClientController> weak = shared_from_this();
  // A raw pointer used only as a map key. The map entry holds a strong reference to the
  // connection, so the address cannot be reused while the entry exists.
  const YtServiceConnection* key = c.get();
  auto handler = [weak, key, launching] {
    auto s = weak.lock();
    if (!s) return;
    if (launching)
      s->_handleDisconnectForLaunchingConnection(key);
    else
      s->_handleDisconnectForNonLaunchingConnection(key);
  };
  // Interruption is treated like invalidation. If both fire for one connection, the second finds
  // no entry and returns, so the delegate hears of the removal once.
  c->setInterruptionHandler(handler);
  c->setInvalidationHandler(handler);
  auto& byConn = launching ? launchingConnectionToPointerClientMap_ : nonLaunchingConnectionToPointerClientMap_;
  auto& byClient = launching ? pointerClientToLaunchingConnectionMap_ : pointerClientToNonLaunchingConnectionMap_;
  // Both maps of a kind are created together on its first connection, so code that has found one
  // may use the other.
  if (!byConn) byConn.emplace();
  if (!byClient) byClient.emplace();
  (*byConn)[key] = {c, client};
  // Launching connections do not count here, so the latest pid is that of an ordinary client.
  if (!launching) latestClientPid_ = client->pid();
  (*byClient)[client.get()] = {client, c};
  // Queued before activate(), so the delegate's add notice is on the main loop ahead of the blocks
  // made by this client's requests.
  MainRunLoop::main().async([weak, client] {
    auto s = weak.lock();
    if (!s) return;
    if (auto d = s->delegate()) d->serviceClientContextControllerDidAddPointerClient(*s, client);
  });
  c->activate();
  // State changes are sent only when they happen, so a client that joins later is told the current
  // one here. State 0 is not sent.
  if (!launching && clientInteractionState_ != 0) {
    YtMessage m;
    m.selector = "clientInteractionStateDidChange:";
    m.args["state"] = std::to_string(clientInteractionState_);
    c->send(m);
  }
}

// Returns null outside a dispatch, when the connection is gone, or when it has already been
// removed from the map. It has to run on the dispatching thread, so callers use it before they
// queue anything.
SKVDPointerClientRef SKVDServiceClientController::clientForCurrentConnection(bool launching) const {
  auto* t = _SKVDServiceClientControllerTarget::currentTarget();
  if (!t) return nullptr;
  auto c = t->connection();
  if (!c) return nullptr;
  auto& byConn = launching ? launchingConnectionToPointerClientMap_ : nonLaunchingConnectionToPointerClientMap_;
  if (!byConn) return nullptr;
  auto it = byConn->find(c.get());
  return it == byConn->end() ? nullptr : it->second.second;
}

// Resolves the client now and lets the delegate create the collection on the main loop. The block
// holds the controller weakly, so a request that outlives it is answered with service unavailable.
void SKVDServiceClientController::createPointerPortalSourceCollectionWithCompletion(Reply reply) {
  auto client = clientForCurrentConnection(false);
  if (!client) {
    if (reply) reply(errorReply(SKVDServiceClientControllerErrorUnknownClient));
    return;
  }
  std::weak_ptr<SKVDServiceClientController> weak = shared_from_this();
  MainRunLoop::main().async([weak, client, reply] {
    auto s = weak.lock();
    auto d = s ? s->delegate() : nullptr;
    if (!d) {
      if (reply) reply(errorReply(SKVDServiceClientControllerErrorServiceUnavailable));
      return;
    }
    auto col = d->serviceClientContextControllerCreatePointerPortalSourceCollectionForClient(*s, client);
    YtMessage r;
    // If the delegate returns no collection, the reply has no collection argument and is not
    // marked as an error. The receiver has to test for the key.
    if (col) r.args["collection"] = SqWire::encodeCollection(*col);
    if (reply) reply(r);
  });
}

// Passes the client along with the collection, so the delegate can tell who asked.
void SKVDServiceClientController::invalidatePointerPortalSourceCollection(const SqPortalCollectionRef& c, Reply reply) {
  auto client = clientForCurrentConnection(false);
  if (!client) {
    if (reply) reply(errorReply(SKVDServiceClientControllerErrorUnknownClient));
    return;
  }
  std::weak_ptr<SKVDServiceClientController> weak = shared_from_this();
  MainRunLoop::main().async([weak, client, c, reply] {
    auto s = weak.lock();
    auto d = s ? s->delegate() : nullptr;
    if (!d) {
      if (reply) reply(errorReply(SKVDServiceClientControllerErrorServiceUnavailable));
      return;
    }
    d->serviceClientContextControllerInvalidatePointerPortalSourceCollection(*s, c, client);
    // An empty message reports completion. The delegate call gives no result here, so the reply
    // does not say whether the collection was known.
    if (reply) reply(YtMessage{});
  });
}

// Creates the sources one by one on the main loop and answers with those that could be made, which
// may be fewer than requested.
void SKVDServiceClientController::createContentMatchMoveSourcesWithCountValue(int64_t count, Reply reply) {
  auto client = clientForCurrentConnection(false);
  if (!client) {
    if (reply) reply(errorReply(SKVDServiceClientControllerErrorUnknownClient));
    return;
  }
  // A negative count asks for nothing; a huge one is cut to what one request may hold.
  int64_t n = std::clamp<int64_t>(count, 0, kMaxMatchMoveSourcesPerRequest);
  std::weak_ptr<SKVDServiceClientController> weak = shared_from_this();
  // Captures n, the limited count, and not the original: a request for -3 has become 0, and one
  // for 200 has become 64.
  MainRunLoop::main().async([weak, client, n, reply] {
    auto s = weak.lock();
    auto d = s ? s->delegate() : nullptr;
    if (!d) {
      if (reply) reply(errorReply(SKVDServiceClientControllerErrorServiceUnavailable));
      return;
    }
    // Stays empty until the first source exists, so a count of 0 or an immediate failure gives a
    // reply without the sources key instead of an empty list.
    std::optional<std::vector<std::string>> out;
    for (int64_t i = 0; i < n; ++i) {
      auto src = d->serviceClientContextControllerCreateContentMatchMoveSourceForClient(*s, client);
      // The first failure ends the loop. Sources made before it are kept and sent, so the client
      // can still use and later invalidate them.
      if (!src) break;
      if (!out) {
        out.emplace();
        out->reserve(static_cast<size_t>(n));
      }
      out->push_back(SqWire::encodeSource(*src));
    }
    YtMessage r;
    if (out) r.args["sources"] = SqWire::joinList(*out, ';');
    if (reply) reply(r);
  });
}

// Invalidates the sources in the order given and replies once after the last. An empty list still
// gets its reply.
void SKVDServiceClientController::invalidateContentMatchMoveSources(const std::vector<SqMatchMoveSourceRef>& sources,
                                                                    Reply reply) {
  auto client = clientForCurrentConnection(false);
  if (!client) {
    if (reply) reply(errorReply(SKVDServiceClientControllerErrorUnknownClient));
    return;
  }
  std::weak_ptr<SKVDServiceClientController> weak = shared_from_this();
  // The vector is captured by value, because the caller's list is local to dispatch and is gone
  // when this block runs.
  MainRunLoop::main().async([weak, client, sources, reply] {
    auto s = weak.lock();
    auto d = s ? s->delegate() : nullptr;
    if (!d) {
      if (reply) reply(errorReply(SKVDServiceClientControllerErrorServiceUnavailable));
      return;
    }
    for (auto& src : sources) d->serviceClientContextControllerInvalidateContentMatchMoveSource(*s, src, client);
    if (reply) reply(YtMessage{});
  });
}

// Checks a region and passes it to the delegate. A null region is valid and reaches the delegate
// as such; decoded tells it apart from one that could not be read.
void SKVDServiceClientController::setActiveHoverRegion(const SqHoverRegionRef& region, bool decoded, Reply reply) {
  auto client = clientForCurrentConnection(false);
  if (!client) {
    if (reply) reply(errorReply(SKVDServiceClientControllerErrorUnknownClient));
    return;
  }
  std::weak_ptr<SKVDServiceClientController> weak = shared_from_this();
  MainRunLoop::main().async([weak, client, region, decoded, reply] {
    // Tested before the delegate is looked up, so a bad region is reported as invalid even when
    // the service is unavailable. The numeric check is skipped for null, which has no numbers to
    // test.
    if (!decoded || (region && !region->isNumericDataValid())) {
      SqLogCommon().log(YtLogLevel::Error, "Region contains invalid numeric values, rejecting region.");
      if (reply) reply(errorReply(SKVDServiceClientControllerErrorInvalidRegion));
      return;
    }
    auto s = weak.lock();
    auto d = s ? s->delegate() : nullptr;
    if (!d) {
      if (reply) reply(errorReply(SKVDServiceClientControllerErrorServiceUnavailable));
      return;
    }
    // The reply waits for the delegate's completion, which may come after this block has returned,
    // so the lambda keeps its own copy of reply. An error from the delegate is forwarded with its
    // own domain and code.
    d->serviceClientContextControllerDidUpdateHoverRegion(*s, region, client, [reply](YtErrorRef e) {
      if (!reply) return;
      if (e) {
        YtMessage r;
        r.args["errorDomain"] = e->domain;
        r.args["errorCode"] = std::to_string(e->code);
        reply(r);
      } else {
        reply(YtMessage{});
      }
    });
  });
}

// Has no reply, so a caller without a registered client only leaves a debug line.
void SKVDServiceClientController::autohidePointerForReason(uint64_t reason) {
  auto client = clientForCurrentConnection(false);
  if (!client) {
    auto* t = _SKVDServiceClientControllerTarget::currentTarget();
    auto c = t ? t->connection() : nullptr;
    SqLogCommon().log(YtLogLevel::Debug, "Ignoring autohide request because missing pointerClient from connection (%@)",
                      c ? c->remoteToken().description().c_str() : "(null)");
    return;
  }
  std::weak_ptr<SKVDServiceClientController> weak = shared_from_this();
  MainRunLoop::main().async([weak, client, reason] {
    auto s = weak.lock();
    if (auto d = s ? s->delegate() : nullptr)
      d->serviceClientContextControllerAutohidePointerForReason(*s, reason, client);
  });
}

// Checks in order that the client is known, that it holds the entitlement, and that the reasons
// decode. A failure ends the request with a log line, as there is no reply to carry an error.
void SKVDServiceClientController::setPointerPersistentlyHiddenForReasons(const std::string& reasonsObject) {
  auto client = clientForCurrentConnection(false);
  if (!client) {
    auto* t = _SKVDServiceClientControllerTarget::currentTarget();
    auto c = t ? t->connection() : nullptr;
    SqLogCommon().log(YtLogLevel::Debug,
                      "Ignoring persistent hide request because missing pointerClient from connection (%@)",
                      c ? c->remoteToken().description().c_str() : "(null)");
    return;
  }
  // Comes before decoding, so reasons from a client without the entitlement are never parsed.
  if (!client->auditToken().hasEntitlement(kSKVDEntitlementPersistentlyHidePointer)) {
    SqLogCommon().log(YtLogLevel::Info, "Ignoring persistent hide request because missing entitlement (%@)",
                      kSKVDEntitlementPersistentlyHidePointer);
    return;
  }
  // The reasons must be a set of strings; anything else is refused.
  std::set<std::string> reasons;
  if (!SqWire::decodeStringSet(reasonsObject, &reasons)) {
    SqLogCommon().log(YtLogLevel::Error, "Ignoring persistent hide request because reasons are not a set of strings");
    return;
  }
  std::weak_ptr<SKVDServiceClientController> weak = shared_from_this();
  // Passes on the decoded set, in which repeated reasons appear once. The delegate receives the
  // client with it, so reasons can be kept apart by client.
  MainRunLoop::main().async([weak, client, reasons] {
    auto s = weak.lock();
    if (auto d = s ? s->delegate() : nullptr)
      d->serviceClientContextControllerSetPointerPersistentlyHiddenForReasons(*s, reasons, client);
  });
}

// Needs its own entitlement. An unknown client is ignored without a log line, a missing
// entitlement with one.
void SKVDServiceClientController::setSystemCursorInteractionContextID(uint32_t contextID) {
  auto client = clientForCurrentConnection(false);
  if (!client) return;
  if (!client->auditToken().hasEntitlement(kSKVDEntitlementSetSystemCursorInteractionContext)) {
    SqLogCommon().log(YtLogLevel::Info,
                      "Ignoring system cursor interaction context request from %@ because missing entitlement (%@)",
                      client->auditToken().description().c_str(), kSKVDEntitlementSetSystemCursorInteractionContext);
    return;
  }
  std::weak_ptr<SKVDServiceClientController> weak = shared_from_this();
  // The delegate receives the pid and not the client object, unlike in the other requests.
  MainRunLoop::main().async([weak, client, contextID] {
    auto s = weak.lock();
    if (auto d = s ? s->delegate() : nullptr)
      d->serviceClientContextControllerDidSetSystemCursorInteractionContextID(*s, contextID, client->pid());
  });
}

// Looks in the launching map, since dispatch forwards this call only for launching connections. An
// ordinary connection would not be found here.
void SKVDServiceClientController::setWantsServiceKeepAlive(bool wants) {
  auto client = clientForCurrentConnection(true);
  if (!client) return;
  if (!client->auditToken().hasEntitlement(kSKVDEntitlementServiceKeepAlive)) {
    SqLogCommon().log(YtLogLevel::Info, "Ignoring service keep-alive request from %@ because missing entitlement (%@)",
                      client->auditToken().description().c_str(), kSKVDEntitlementServiceKeepAlive);
    return;
  }
  std::weak_ptr<SKVDServiceClientController> weak = shared_from_this();
  MainRunLoop::main().async([weak, client, wants] {
    auto s = weak.lock();
    if (auto d = s ? s->delegate() : nullptr)
      d->serviceClientContextControllerSetWantsServiceKeepAlive(*s, wants, client);
  });
}

void SKVDServiceClientController::_handleDisconnectForNonLaunchingConnection(const YtServiceConnection* c) {
  handleDisconnect(c, false);
}
void SKVDServiceClientController::_handleDisconnectForLaunchingConnection(const YtServiceConnection* c) {
  handleDisconnect(c, true);
}

// Removes the connection from both maps of its kind and then tells the delegate on the main loop.
// It can be called again for the same connection, as the lookup then fails and nothing more
// happens.
void SKVDServiceClientController::handleDisconnect(const YtServiceConnection* c, bool launching) {
  auto& byConn = launching ? launchingConnectionToPointerClientMap_ : nonLaunchingConnectionToPointerClientMap_;
  auto& byClient = launching ? pointerClientToLaunchingConnectionMap_ : pointerClientToNonLaunchingConnectionMap_;
  if (!byConn) return;
  auto it = byConn->find(c);
  if (it == byConn->end()) return;  // unknown or already removed
  // Copied out before the erase, which makes the iterator invalid. The copy also keeps the client
  // alive until the delegate has been told.
  auto client = it->second.second;
  byConn->erase(it);
  byClient->erase(client.get());
  std::weak_ptr<SKVDServiceClientController> weak = shared_from_this();
  MainRunLoop::main().async([weak, client] {
    auto s = weak.lock();
    if (auto d = s ? s->delegate() : nullptr) d->serviceClientContextControllerDidRemovePointerClient(*s, client);
  });
}

// Moves to connectionQueue_ to compare, store and send, so changes requested one after another are
// handled in that order. Setting the current state again sends nothing.
void SKVDServiceClientController::setClientInteractionState(int64_t state) {
  std::weak_ptr<SKVDServiceClientController> weak = shared_from_this();
  connectionQueue_->async([weak, state] {
    auto s = weak.lock();
    if (!s || state == s->clientInteractionState_) return;
    // The controller as its clients see it: how many are told of the change.
    size_t told = s->clientCount();
    char self[64];
    std::snprintf(self, sizeof self, "<SKVDServiceClientController: %zu client%s>", told, told == 1 ? "" : "s");
    SqLogCommon().log(YtLogLevel::Default,
                      "%{public}@: Client interaction state changing from %{public}@ to %{public}@", self,
                      SqPointerClientInteractionStateToString(s->clientInteractionState_).c_str(),
                      SqPointerClientInteractionStateToString(state).c_str());
    // Stored even when no client has connected yet, so that a later connection can be sent this
    // state when it is accepted.
    s->clientInteractionState_ = state;
    if (!s->nonLaunchingConnectionToPointerClientMap_) return;
    // Iterates over a copy, so removing a connection from the real map while messages go out
    // cannot upset the loop. The copied entries also keep the connections alive until the loop
    // ends.
    auto copy = *s->nonLaunchingConnectionToPointerClientMap_;
    for (auto& [k, v] : copy) {
      YtMessage m;
      m.selector = "clientInteractionStateDidChange:";
      m.args["state"] = std::to_string(state);
      v.first->send(m);
    }
  });
}

// Asks one client to adjust the point where a glide should end. The answer arrives on the main
// loop, and on failure it is the unchanged target together with an error, so the caller always has
// a usable point.
void SKVDServiceClientController::adjustedDecelerationTargetForPointerClient(const SKVDPointerClientRef& client,
                                                                             TrPoint target, TrPoint velocity,
                                                                             uint32_t contextID, double radius,
                                                                             double resolution, double coneAngle,
                                                                             TargetCompletion completion) {
  std::weak_ptr<SKVDServiceClientController> weak = shared_from_this();
  connectionQueue_->async([weak, client, target, velocity, contextID, radius, resolution, coneAngle, completion] {
    // If the controller is gone, s is null and conn stays null, which leads to the same
    // no-connection answer as an unknown client.
    auto s = weak.lock();
    YtServiceConnectionRef conn;
    if (s && s->pointerClientToNonLaunchingConnectionMap_) {
      // Looks up by the client's address. The captured client reference keeps that address from
      // being reused by another client in the meantime.
      auto it = s->pointerClientToNonLaunchingConnectionMap_->find(client.get());
      if (it != s->pointerClientToNonLaunchingConnectionMap_->end()) conn = it->second.second;
    }
    if (!conn) {
      if (completion)
        MainRunLoop::main().async([completion, target] {
          completion(target,
                     YtMakeError(SKVDServiceClientControllerErrorDomain, SKVDServiceClientControllerErrorNoConnection));
        });
      return;
    }
    YtMessage m;
    m.selector =
        "adjustedDecelerationTargetPointerPosition:velocity:inContextID:cursorRegionLookupRadius:"
        "cursorRegionLookupResolution:lookupConeAngle:completion:";
    // The glide's target travels under the name position, and the client's answer comes back under
    // point.
    m.args["position"] = SqWire::encodePoint(target);
    m.args["velocity"] = SqWire::encodePoint(velocity);
    m.args["contextID"] = std::to_string(contextID);
    m.args["radius"] = SqWire::encodeDouble(radius);
    m.args["resolution"] = SqWire::encodeDouble(resolution);
    m.args["coneAngle"] = SqWire::encodeDouble(coneAngle);
    conn->call(m, [completion, target](const YtMessage& r) {
      if (!completion) return;
      TrPoint p = target;
      YtErrorRef err;
      // A connection error and a reply without a readable point are treated alike. p is then set
      // back to the target, whatever the decoding left in it.
      if (r.has("connectionError") || !SqWire::decodePoint(r.arg("point"), &p)) {
        p = target;
        err = YtMakeError(SKVDServiceClientControllerErrorDomain, SKVDServiceClientControllerErrorNoConnection);
      }
      MainRunLoop::main().async([completion, p, err] { completion(p, err); });
    });
  });
}
