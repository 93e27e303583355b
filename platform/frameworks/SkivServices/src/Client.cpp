/*
 * Turns each client request into a YtMessage made of a selector and text arguments, and sends it
 * over one of two connections. Requests with a completion go through call and have their reply
 * decoded, while the others are sent without waiting for an answer. Traffic the other way reaches
 * the handler installed by configure, which records and forwards interaction states and answers
 * deceleration questions. Both connections must exist before configure runs, so the two connect
 * functions check them first and return null if either is absent.
 */
#include "SkivServices/Client.h"

namespace {
SqMatchMoveSource parseSource(const std::string& s) {
  SqMatchMoveSourceRef r;
  // A source that does not decode becomes 0/0 instead of being dropped, so the remaining entries
  // keep their positions in the list.
  return SqWire::decodeSource(s, &r) ? *r : SqMatchMoveSource{};
}
}  // namespace

std::shared_ptr<SqPointerClientController> SqPointerClientController::connect(std::string* error) {
  // The constructor is private, which rules out std::make_shared, so the object is created with
  // new inside a member function.
  auto c = std::shared_ptr<SqPointerClientController>(new SqPointerClientController);
  c->main_ = YtServiceConnection::connectToService(SqPointerClientDefaultServiceSpecification::domainName(),
                                                   SqPointerClientDefaultServiceSpecification::serviceName(), error);
  if (!c->main_) return nullptr;
  c->launching_ =
      YtServiceConnection::connectToService(SqPointerClientDefaultLaunchingServiceSpecification::domainName(),
                                            SqPointerClientDefaultLaunchingServiceSpecification::serviceName(), error);
  // Returning here drops the controller together with the main connection already made, so a
  // caller never gets one that is half connected.
  if (!c->launching_) return nullptr;
  c->configure();
  return c;
}

std::shared_ptr<SqPointerClientController> SqPointerClientController::connectInProcess(const YtAuditToken& token) {
  auto c = std::shared_ptr<SqPointerClientController>(new SqPointerClientController);
  c->main_ = YtServiceConnection::connectInProcess(SqPointerClientDefaultServiceSpecification::serviceName(), token);
  c->launching_ =
      YtServiceConnection::connectInProcess(SqPointerClientDefaultLaunchingServiceSpecification::serviceName(), token);
  // Checked before configure, which dereferences both pointers.
  if (!c->main_ || !c->launching_) return nullptr;
  c->configure();
  return c;
}

// Members are released in reverse order of declaration, so alive_ goes before the two connections
// and the push handler already finds it expired while they are being released.
SqPointerClientController::~SqPointerClientController() { *alive_ = false; }

void SqPointerClientController::configure() {
  // The handler keeps self as a raw pointer and alive_ only weakly. A push that arrives after the
  // controller is gone fails the lock and returns before self is used. Capturing alive_ strongly
  // would make the lock succeed forever and defeat the test.
  std::weak_ptr<bool> alive = alive_;
  auto* self = this;
  // Set before activate, so the handler is in place when the connection starts. Only the main
  // connection gets one, as launching_ is used just for sending.
  main_->setInterfaceTarget([self, alive](const YtMessage& m, YtServiceConnection::Reply reply) {
    if (!alive.lock()) return;
    if (m.selector == "clientInteractionStateDidChange:") {
      int64_t st = 0;
      // A state that is not a number is dropped whole: it is neither recorded nor reported.
      if (!SqWire::decodeInt(m.arg("state"), &st)) return;
      // Recorded before the callback runs, so a callback that looks at receivedStates finds the
      // new state at the end.
      self->receivedStates.push_back(st);
      if (self->onInteractionStateChanged) self->onInteractionStateChanged(st);
    } else if (m.selector ==
               "adjustedDecelerationTargetPointerPosition:velocity:inContextID:cursorRegionLookupRadius:"
               "cursorRegionLookupResolution:lookupConeAngle:completion:") {
      TrPoint t, v;
      double radius = 0, res = 0, cone = 0;
      uint64_t ctx = 0;
      // The decode results are not checked here. A number that cannot be read stays 0, and the
      // question still gets an answer.
      SqWire::decodePoint(m.arg("position"), &t);
      SqWire::decodePoint(m.arg("velocity"), &v);
      SqWire::decodeUInt(m.arg("contextID"), &ctx);
      SqWire::decodeDouble(m.arg("radius"), &radius);
      SqWire::decodeDouble(m.arg("resolution"), &res);
      SqWire::decodeDouble(m.arg("coneAngle"), &cone);
      // Without a provider the target goes back as it came, so a target of 30,40 is answered with
      // 30,40.
      TrPoint answer = self->decelerationTargetProvider
                           ? self->decelerationTargetProvider(t, v, static_cast<uint32_t>(ctx), radius, res, cone)
                           : t;
      YtMessage r;
      r.args["point"] = SqWire::encodePoint(answer);
      reply(r);
    }
  });
  main_->activate();
  launching_->activate();
}

// Reports on the main connection alone; the state of launching_ does not affect the answer.
bool SqPointerClientController::isConnected() const { return main_ && main_->isValid(); }

// Null means success. A connection failure is tested first and wins over any error fields in the
// same reply. An error whose code is absent or unreadable is still reported, with code 0.
YtErrorRef SqPointerClientController::errorFrom(const YtMessage& m) {
  if (m.has("connectionError")) return YtMakeError("YtServiceConnectionErrorDomain", -1);
  if (!m.has("errorDomain")) return nullptr;
  int64_t code = 0;
  SqWire::decodeInt(m.arg("errorCode"), &code);
  return YtMakeError(m.arg("errorDomain"), static_cast<long>(code));
}

void SqPointerClientController::setActiveHoverRegion(const SqHoverRegionRef& region, ErrorCompletion completion) {
  YtMessage m;
  m.selector = "setActiveHoverRegion:transitionCompletion:";
  // A null region is sent as a message without the "region" argument, not as an empty text, which
  // would decode as a region full of defaults.
  if (region) m.args["region"] = SqWire::encodeRegion(*region);
  // The reply handler captures only the completion, and errorFrom is static, so a late reply does
  // not touch the controller.
  main_->call(m, [completion](const YtMessage& r) {
    if (completion) completion(errorFrom(r));
  });
}

void SqPointerClientController::createPointerPortalSourceCollection(
    std::function<void(SqPortalCollectionRef, YtErrorRef)> completion) {
  YtMessage m;
  m.selector = "createPointerPortalSourceCollectionWithCompletion:";
  main_->call(m, [completion](const YtMessage& r) {
    SqPortalCollectionRef c;
    // If the reply has no collection, or one that does not decode, c stays null. The error is
    // worked out separately, so callers should test the collection as well as the error.
    if (r.has("collection")) SqWire::decodeCollection(r.arg("collection"), &c);
    if (completion) completion(c, errorFrom(r));
  });
}

void SqPointerClientController::invalidatePointerPortalSourceCollection(const SqPointerPortalSourceCollection& c,
                                                                        ErrorCompletion completion) {
  YtMessage m;
  m.selector = "invalidatePointerPortalSourceCollection:completion:";
  m.args["collection"] = SqWire::encodeCollection(c);
  main_->call(m, [completion](const YtMessage& r) {
    if (completion) completion(errorFrom(r));
  });
}

void SqPointerClientController::createContentMatchMoveSources(
    int64_t count, std::function<void(std::vector<SqMatchMoveSource>, YtErrorRef)> completion) {
  YtMessage m;
  m.selector = "createContentMatchMoveSourcesWithCountValue:completion:";
  m.args["count"] = std::to_string(count);
  main_->call(m, [completion](const YtMessage& r) {
    std::vector<SqMatchMoveSource> out;
    // A reply of "3,9;3,10" yields the sources 3/9 and 3/10. Without the argument the list stays
    // empty. The number of sources is not compared with the count asked for.
    if (r.has("sources"))
      for (auto& s : SqWire::splitList(r.arg("sources"), ';')) out.push_back(parseSource(s));
    if (completion) completion(out, errorFrom(r));
  });
}

void SqPointerClientController::invalidateContentMatchMoveSources(const std::vector<SqMatchMoveSource>& s,
                                                                  ErrorCompletion completion) {
  YtMessage m;
  m.selector = "invalidateContentMatchMoveSources:completion:";
  std::vector<std::string> parts;
  for (auto& x : s) parts.push_back(SqWire::encodeSource(x));
  // The same ';' list that createContentMatchMoveSources reads back. An empty vector still sends
  // the argument, as empty text.
  m.args["sources"] = SqWire::joinList(parts, ';');
  main_->call(m, [completion](const YtMessage& r) {
    if (completion) completion(errorFrom(r));
  });
}

void SqPointerClientController::autohidePointerForReason(uint64_t reason) {
  YtMessage m;
  m.selector = "autohidePointerForReason:";
  m.args["reason"] = std::to_string(reason);
  main_->send(m);
}

void SqPointerClientController::setPointerPersistentlyHiddenForReasons(const std::set<std::string>& reasons) {
  YtMessage m;
  m.selector = "setPointerPersistentlyHiddenForReasons:";
  // An empty set goes out as "set:", which decodes to an empty set, whereas text without that
  // prefix is refused.
  m.args["reasons"] = SqWire::encodeStringSet(reasons);
  main_->send(m);
}

// Passes the message on as it is, with no encoding or checking, and expects no reply.
void SqPointerClientController::sendRaw(const YtMessage& m, bool launching) {
  (launching ? launching_ : main_)->send(m);
}

void SqPointerClientController::setSystemCursorInteractionContextID(uint32_t contextID) {
  YtMessage m;
  m.selector = "setSystemCursorInteractionContextID:";
  m.args["contextID"] = std::to_string(contextID);
  main_->send(m);
}

void SqPointerClientController::setWantsServiceKeepAlive(bool wants) {
  YtMessage m;
  m.selector = "setWantsServiceKeepAlive:";
  m.args["wants"] = wants ? "1" : "0";
  // Uses launching_, unlike the other named requests, which go to main_.
  launching_->send(m);
}

void SqPointerClientController::disconnect() {
  // The pointers are kept after invalidation, so later calls still have an object to go to and
  // isConnected can ask it for its state.
  if (main_) main_->invalidate();
  if (launching_) launching_->invalidate();
}
