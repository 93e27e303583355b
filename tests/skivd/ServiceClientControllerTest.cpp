// The client service: connections, rights, forwarded calls and their errors.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "SKVDHarness.h"
#include "SkivServices/Client.h"
#include "Virtclock/RunLoop.h"

namespace {
// The pid also names the bundle, so token(100) reads com.example.client100, the text the refusal
// log test compares word for word. With no rights given the client holds none.
YtAuditToken token(int32_t pid, std::set<std::string> rights = {}) {
  YtAuditToken t;
  t.pid = pid;
  t.bundleIdentifier = "com.example.client" + std::to_string(pid);
  t.entitlements = std::move(rights);
  return t;
}
// Runs the queued main-loop work on the test's own thread. The in-process tests send first and
// look at results only after this call, which also lets them act while a request is still
// unanswered.
void drain() { MainRunLoop::main().drain(); }

// Serves the main queue until `done` holds or `seconds` of wall time pass; true
// when `done` held. Work from socket threads arrives whenever the host schedules
// them, so a real-process test waits on the condition, with a bound that only
// ends a test that would otherwise hang.
template <class Done>
bool serveUntil(Done done, double seconds = 60) {
  // A steady clock keeps the bound right even if the host's time of day is changed during the
  // wait.
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The condition is tested before the deadline, so one that already holds returns true without
  // waiting. It runs once per round, so it may do work of its own, as the pipe reader and the
  // waitpid poll below do.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    MainRunLoop::main().waitForWork(10);
    // The daemon side answers from this queue, so it has to be run here; a plain sleep would leave
    // a client process waiting for its reply.
    MainRunLoop::main().drain();
  }
  return true;
}

// Stands in for the owner of the service and counts what reaches it. A count that stays at zero
// shows the service turned a call away before forwarding it.
struct FakeDelegate : SKVDServiceClientControllerDelegate {
  int adds = 0, removes = 0, regionCalls = 0, hides = 0, keepAlive = 0;
  // How many match-move sources are handed out before creation starts to fail. The default lies
  // above the 64 that the largest request in these tests yields.
  int sourcesBeforeFailure = 1000;
  std::set<std::string> lastReasons;
  void serviceClientContextControllerDidAddPointerClient(SKVDServiceClientController&,
                                                         const SKVDPointerClientRef&) override {
    adds++;
  }
  void serviceClientContextControllerDidRemovePointerClient(SKVDServiceClientController&,
                                                            const SKVDPointerClientRef&) override {
    removes++;
  }
  void serviceClientContextControllerDidUpdateHoverRegion(SKVDServiceClientController&, const SqHoverRegionRef&,
                                                          const SKVDPointerClientRef&, SKVDErrorCompletion c) override {
    regionCalls++;
    // Answers at once and without an error, so a client that sees a null error knows its region
    // was accepted.
    c(nullptr);
  }
  SqPortalCollectionRef serviceClientContextControllerCreatePointerPortalSourceCollectionForClient(
      SKVDServiceClientController&, const SKVDPointerClientRef&) override {
    return SqPointerPortalSourceCollection::initWithPointerPortalSource({1, 2}, {1, 3}, {1, 4});
  }
  void serviceClientContextControllerInvalidatePointerPortalSourceCollection(SKVDServiceClientController&,
                                                                             const SqPortalCollectionRef&,
                                                                             const SKVDPointerClientRef&) override {}
  SqMatchMoveSourceRef serviceClientContextControllerCreateContentMatchMoveSourceForClient(
      SKVDServiceClientController&, const SKVDPointerClientRef&) override {
    // The old value is compared, then lowered: starting at 1, the first call sees 1 and returns a
    // source, the second sees 0 and returns null.
    if (sourcesBeforeFailure-- <= 0) return nullptr;
    return std::make_shared<SqMatchMoveSource>(SqMatchMoveSource{1, 100});
  }
  void serviceClientContextControllerInvalidateContentMatchMoveSource(SKVDServiceClientController&,
                                                                      const SqMatchMoveSourceRef&,
                                                                      const SKVDPointerClientRef&) override {}
  void serviceClientContextControllerSetWantsServiceKeepAlive(SKVDServiceClientController&, bool,
                                                              const SKVDPointerClientRef&) override {
    // Counts calls whatever the flag says, so a request to drop keep-alive would count too.
    keepAlive++;
  }
  void serviceClientContextControllerAutohidePointerForReason(SKVDServiceClientController&, uint64_t,
                                                              const SKVDPointerClientRef&) override {}
  void serviceClientContextControllerSetPointerPersistentlyHiddenForReasons(SKVDServiceClientController&,
                                                                            const std::set<std::string>& r,
                                                                            const SKVDPointerClientRef&) override {
    hides++;
    // Replaced on each call, not merged, so it holds the reasons of the latest forwarded request.
    lastReasons = r;
  }
  void serviceClientContextControllerDidSetSystemCursorInteractionContextID(SKVDServiceClientController&, uint32_t,
                                                                            int32_t) override {}
};

// Googletest builds a new fixture for each test, so counts start from zero and no client carries
// over. The test holds the delegate itself, which lets one test drop it while the service lives
// on.
struct ServiceFixture : testing::Test {
  std::shared_ptr<SKVDServiceClientController> service = SKVDServiceClientController::make();
  std::shared_ptr<FakeDelegate> delegate = std::make_shared<FakeDelegate>();
  void SetUp() override { service->setDelegate(delegate); }
};
}  // namespace

TEST_F(ServiceFixture, OwnProcessIsRefused) {
  // The other in-process tests use made-up pids such as 100; this one passes the pid of the
  // running process, and that alone gets it turned away.
  auto c = SqPointerClientController::connectInProcess(token(getpid()));
  drain();
  EXPECT_EQ(service->clientCount(), 0u);
  EXPECT_EQ(delegate->adds, 0);
}

TEST_F(ServiceFixture, InteractionStatePushedOnceAndToLateComers) {
  auto a = SqPointerClientController::connectInProcess(token(100));
  drain();
  EXPECT_TRUE(a->receivedStates.empty());  // state 0 is not sent
  service->setClientInteractionState(1);
  // Setting the same state again must not send it again: the client is expected to hold a single
  // 1, not two.
  service->setClientInteractionState(1);
  drain();
  EXPECT_EQ(a->receivedStates, (std::vector<int64_t>{1}));
  // Joins after the state was set, with no further change to trigger a push, so the 1 it receives
  // comes from connecting.
  auto b = SqPointerClientController::connectInProcess(token(101));
  drain();
  EXPECT_EQ(b->receivedStates, (std::vector<int64_t>{1}));
  EXPECT_EQ(delegate->adds, 4);  // two processes, two endpoints each
}

TEST_F(ServiceFixture, MatchMoveSourceCountsAreBounded) {
  auto c = SqPointerClientController::connectInProcess(token(100));
  drain();
  struct Case {
    int64_t count;
    int failAfter;
    size_t expect;
  };
  // Asking for 3 when creation fails after 1 gives the 1 that was made, without an error. A
  // negative count gives none, and a million is cut to 64.
  for (Case k : {Case{0, 1000, 0}, Case{3, 1, 1}, Case{-5, 1000, 0}, Case{1000000, 1000, 64}}) {
    delegate->sourcesBeforeFailure = k.failAfter;
    // Empty until the reply arrives, which tells a reply with no sources apart from no reply at
    // all.
    std::optional<size_t> got;
    YtErrorRef err;
    c->createContentMatchMoveSources(k.count, [&](std::vector<SqMatchMoveSource> s, YtErrorRef e) {
      got = s.size();
      err = e;
    });
    drain();
    ASSERT_TRUE(got) << k.count;
    EXPECT_EQ(*got, k.expect) << k.count;
    EXPECT_FALSE(err);
  }
}

TEST_F(ServiceFixture, InvalidRegionsAreRefusedWithMinus1003) {
  auto c = SqPointerClientController::connectInProcess(token(100));
  drain();
  // Starts from a plain 10 by 10 region and lets the caller spoil one field, so each refusal has a
  // single cause.
  auto bad = [](auto mutate) {
    auto r = std::make_shared<SqPointerHoverRegion>();
    r->contentBounds = TrRect(0, 0, 10, 10);
    mutate(*r);
    return r;
  };
  TrPath huge;
  // Each coordinate is finite, with x running from 0 to 4999, so unlike the NaN and infinity cases
  // this one has no bad number in it.
  for (int i = 0; i < 5000; ++i) huge.lineTo({double(i), 0});
  std::vector<SqHoverRegionRef> regions = {
      bad([](SqPointerHoverRegion& r) { r.contentBounds.origin.x = NAN; }),
      bad([](SqPointerHoverRegion& r) { r.contentBounds.size.width = INFINITY; }),
      bad([](SqPointerHoverRegion& r) { r.contentHoverInverseScale = 1e300; }),
      bad([](SqPointerHoverRegion& r) {
        r.pointerSlipValue = TrPoint{NAN, 0};
      }),
      bad([](SqPointerHoverRegion& r) { r.contentBounds.size.height = -4; }),
      bad([&](SqPointerHoverRegion& r) { r.pointerShape = SqPointerShape::customShapeWithPath(huge, false); }),
  };
  for (auto& r : regions) {
    // Declared inside the loop so that the error of one region cannot satisfy the checks for the
    // next.
    YtErrorRef err;
    c->setActiveHoverRegion(r, [&](YtErrorRef e) { err = e; });
    drain();
    ASSERT_TRUE(err);
    EXPECT_EQ(err->domain, "SKVDServiceClientControllerErrorDomain");
    EXPECT_EQ(err->code, -1003);
  }
  EXPECT_EQ(delegate->regionCalls, 0);
  bool done = false;
  c->setActiveHoverRegion(nullptr, [&](YtErrorRef e) { done = !e; });  // nil clears: reaches the delegate
  drain();
  EXPECT_TRUE(done);
  EXPECT_EQ(delegate->regionCalls, 1);
}

TEST_F(ServiceFixture, RightsAreCheckedAndReasonsMustBeASetOfStrings) {
  auto plain = SqPointerClientController::connectInProcess(token(100));
  // Holds two of the three rights tested here; the cursor context right is left out.
  auto entitled = SqPointerClientController::connectInProcess(
      token(101, {"com.norrow.skiv.persistentlyHidePointer", "com.norrow.skiv.service-keep-alive-assertion"}));
  drain();
  // The order of these three calls matters, since the log lines are compared below as an ordered
  // list.
  plain->setPointerPersistentlyHiddenForReasons({"a"});
  plain->setWantsServiceKeepAlive(true);
  plain->setSystemCursorInteractionContextID(7);
  drain();
  EXPECT_EQ(delegate->hides, 0);
  EXPECT_EQ(delegate->keepAlive, 0);
  // Each refusal is logged (info: shown with --verbose), naming the right and, where new, the caller.
  std::vector<std::string> refusals;
  for (auto& l : YtLog::captured())
    if (l.level == YtLogLevel::Info && l.message.find("because missing entitlement") != std::string::npos)
      refusals.push_back(l.message);
  EXPECT_EQ(
      refusals,
      (std::vector<std::string>{
          "Ignoring persistent hide request because missing entitlement (com.norrow.skiv.persistentlyHidePointer)",
          "Ignoring service keep-alive request from <YtAuditToken pid=100 uid=0 name=com.example.client100> "
          "because missing entitlement (com.norrow.skiv.service-keep-alive-assertion)",
          "Ignoring system cursor interaction context request from <YtAuditToken pid=100 uid=0 "
          "name=com.example.client100> because missing entitlement "
          "(com.norrow.skiv.set-system-cursor-interaction-context)"}));
  entitled->setPointerPersistentlyHiddenForReasons({"a", "b"});
  entitled->setWantsServiceKeepAlive(true);
  drain();
  EXPECT_EQ(delegate->hides, 1);
  EXPECT_EQ(delegate->lastReasons, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(delegate->keepAlive, 1);
  // Reasons of another type are refused; keep-alive on the default endpoint is not served.
  for (const char* raw : {"num:5", "str:a", "", "set"}) {
    // Built by hand because the typed client method takes only a set of strings and could not send
    // these payloads. One that got through would raise the hide count from 1 to 2.
    YtMessage m;
    m.selector = "setPointerPersistentlyHiddenForReasons:";
    m.args["reasons"] = raw;
    entitled->sendRaw(m);
  }
  YtMessage k;
  k.selector = "setWantsServiceKeepAlive:";
  k.args["wants"] = "1";
  // The client holds the keep-alive right and the same request was served above, so the endpoint
  // chosen by false is the only thing that stops it.
  entitled->sendRaw(k, false);
  drain();
  EXPECT_EQ(delegate->hides, 1);
  EXPECT_EQ(delegate->keepAlive, 1);
}

TEST_F(ServiceFixture, DelegateGoneAnswersWithAnError) {
  auto c = SqPointerClientController::connectInProcess(token(100));
  drain();
  // Dropping the fixture's pointer is enough to end the delegate, while the service and the
  // client's connection stay up.
  delegate.reset();
  YtErrorRef regionErr, collErr;
  // The flags record that a reply came; the error pointers alone could not tell a reply without an
  // error from silence.
  bool regionDone = false, collDone = false;
  auto r = std::make_shared<SqPointerHoverRegion>();
  c->setActiveHoverRegion(r, [&](YtErrorRef e) {
    regionErr = e;
    regionDone = true;
  });
  c->createPointerPortalSourceCollection([&](SqPortalCollectionRef, YtErrorRef e) {
    collErr = e;
    collDone = true;
  });
  drain();
  ASSERT_TRUE(regionDone && collDone);
  ASSERT_TRUE(regionErr && collErr);
  EXPECT_EQ(regionErr->code, -1004);
  EXPECT_EQ(collErr->code, -1004);
}

TEST_F(ServiceFixture, DisconnectRemovesOnlyThatClient) {
  auto a = SqPointerClientController::connectInProcess(token(100));
  auto b = SqPointerClientController::connectInProcess(token(101));
  drain();
  a->disconnect();
  drain();
  EXPECT_EQ(service->clientCount(), 1u);
  EXPECT_EQ(delegate->removes, 2);  // a's two records
  service->setClientInteractionState(2);
  drain();
  // Exactly one entry: b gets the new state once, undisturbed by a's departure.
  EXPECT_EQ(b->receivedStates, (std::vector<int64_t>{2}));
}

TEST_F(ServiceFixture, ClientLeavingMidCallDoesNotDisturbOthers) {
  auto a = SqPointerClientController::connectInProcess(token(100));
  auto b = SqPointerClientController::connectInProcess(token(101));
  drain();
  bool bAnswered = false;
  YtErrorRef aError;
  auto r = std::make_shared<SqPointerHoverRegion>();
  a->setActiveHoverRegion(r, [&](YtErrorRef e) { aError = e; });
  // No drain has run since the request above, so it is still pending when the connection closes.
  a->disconnect();  // before the daemon answered
  b->setActiveHoverRegion(r, [&](YtErrorRef e) { bAnswered = !e; });
  drain();
  ASSERT_TRUE(aError);  // the leaving client's own call ends with a connection error
  EXPECT_EQ(aError->domain, "YtServiceConnectionErrorDomain");
  EXPECT_TRUE(bAnswered);
  EXPECT_EQ(service->clientCount(), 1u);
  service->setClientInteractionState(1);
  drain();
  EXPECT_EQ(b->receivedStates, (std::vector<int64_t>{1}));
}

TEST_F(ServiceFixture, DecelerationTargetForUnknownClientIsMinus1001) {
  // Made directly and never connected, so the service has no record of it.
  auto stranger = std::make_shared<SKVDPointerClient>(token(555));
  std::optional<TrPoint> got;
  YtErrorRef err;
  service->adjustedDecelerationTargetForPointerClient(stranger, {5, 6}, {1, 0}, 1, 10, 10, 0.5,
                                                      [&](TrPoint p, YtErrorRef e) {
                                                        got = p;
                                                        err = e;
                                                      });
  drain();
  ASSERT_TRUE(got && err);
  // The point passed in comes back along with the error, so the caller still has a usable target.
  EXPECT_EQ(got->x, 5);
  EXPECT_EQ(err->code, -1001);
}

// The client side of the socket test below, run in a process of its own
// (the program re-executed): a child forked from the daemon's threads could
// find the allocator locked by one of them.
TEST(ServiceSockets, DISABLED_ClientSide) {
  // The variable is set only by the parent test. A run that merely enables disabled tests skips
  // this one.
  char const* outFd = getenv("SKIVD_SOCKET_CLIENT_OUT");
  if (outFd == nullptr) GTEST_SKIP() << "run by ClientProcessConnectsAndGetsRegionAnswered";
  int out_fd = atoi(outFd);
  // The client: a valid region, then an invalid one; report the codes.
  std::string err;
  auto c = SqPointerClientController::connect(&err);
  // Leaves at once, without googletest's reporting. Nothing has been written to the pipe by then,
  // so the parent reads an empty string and its comparison fails.
  if (!c) _exit(10);
  std::string out;
  int answers = 0;
  auto good = std::make_shared<SqPointerHoverRegion>();
  good->contentBounds = TrRect(10, 10, 50, 20);
  // A copy of the valid region, so the width set next is the only difference between the two.
  auto bad = std::make_shared<SqPointerHoverRegion>(*good);
  bad->contentBounds.size.width = NAN;
  c->setActiveHoverRegion(good, [&](YtErrorRef e) {
    out += e ? std::to_string(e->code) : "ok";
    out += ",";
    answers++;
  });
  c->setActiveHoverRegion(bad, [&](YtErrorRef e) {
    out += e ? std::to_string(e->code) : "ok";
    out += ",";
    answers++;
  });
  // Both answers must be in before the oversized message goes out, or the third entry could not be
  // told from them. A timeout shows up as missing text in the parent.
  serveUntil([&] { return answers >= 2; });
  // An oversized message ends only the connection that sent it.
  auto d = SqPointerClientController::connect(&err);
  if (!d) _exit(11);
  YtMessage big;
  big.selector = "setActiveHoverRegion:transitionCompletion:";
  // 2 << 20 is 2,097,152 bytes. It goes out on the second connection, and the next request on the
  // first one shows that connection still works.
  big.args["region"] = std::string(2 << 20, 'x');
  d->sendRaw(big);
  c->setActiveHoverRegion(good, [&](YtErrorRef e) {
    out += e ? std::to_string(e->code) : "ok";
    out += ",";
    answers++;
  });
  serveUntil([&] { return answers >= 3; });
  // The expected text is 12 bytes, small enough for a pipe to take in one write.
  ssize_t n = write(out_fd, out.data(), out.size());
  (void)n;
  // Ending the process closes its end of the pipe, which the parent reads as end of file.
  _exit(0);
}

// A real client process over the local sockets, with the peer's credentials.
TEST(ServiceSockets, ClientProcessConnectsAndGetsRegionAnswered) {
  std::string dir = testing::TempDir() + "/skivd-sock-" + std::to_string(getpid());
  // Set before the harness boots and before the environment is copied below, so daemon and child
  // use the same directory. The pid in its name keeps parallel runs apart.
  setenv("SKIV_SERVICE_DIR", dir.c_str(), 1);
  SKVDHarnessOptions o;
  o.sockets = true;
  SKVDHarness h(o);
  ASSERT_TRUE(h.boot());
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Everything the child needs is made before the fork: it only executes.
  std::string fdVar = "SKIVD_SOCKET_CLIENT_OUT=" + std::to_string(fds[1]);
  // Holds bare pointers into environ and fdVar, so both must stay unchanged until execve has run.
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  env.push_back(fdVar.data());
  env.push_back(nullptr);
  std::string self = "/proc/self/exe", filter = "--gtest_filter=ServiceSockets.DISABLED_ClientSide",
              disabled = "--gtest_also_run_disabled_tests";
  // The filter picks the one test, but googletest still skips a DISABLED_ name unless the second
  // flag is given.
  char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
  pid_t child = fork();
  if (child == 0) {
    execve(argv[0], argv, env.data());
    // Reached only if execve failed. Without it the child would carry on as a second copy of this
    // test.
    _exit(12);
  }
  // While the parent keeps its own copy of the write end open, read would never report end of
  // file.
  close(fds[1]);
  std::string got;
  bool ended = false;  // the child wrote its codes and closed the pipe
  serveUntil([&] {
    pollfd p{fds[0], POLLIN, 0};
    // A zero timeout keeps this from blocking, since the same thread must get back to the queue to
    // answer the child. When the child closes its end, poll reports that too and read returns 0.
    while (!ended && poll(&p, 1, 0) > 0) {
      char buf[64];
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n > 0)
        got.append(buf, static_cast<size_t>(n));
      else
        ended = true;
    }
    return ended;
  });
  close(fds[0]);
  // A client that never finishes is ended, so the test fails instead of hanging.
  int status = 0;
  pid_t done = 0;
  // With WNOHANG, waitpid gives 0 while the child still runs and its pid once it has ended. The
  // pipe can close slightly before that, hence the separate wait.
  serveUntil([&] { return (done = waitpid(child, &status, WNOHANG)) != 0; });
  if (done == 0) {
    kill(child, SIGKILL);
    // Collects the killed child so no zombie is left; done stays 0, so the check below still
    // fails.
    waitpid(child, &status, 0);
  }
  EXPECT_NE(done, 0) << "the client process did not finish";
  // In order: the valid region, the one with a NaN width, and the valid region again after the
  // oversized message on the other connection.
  EXPECT_EQ(got, "ok,-1003,ok,");
  // The daemon keeps serving after the client went away.
  serveUntil([&] { return h.controller().serviceClientContextController()->clientCount() == 0; });
  EXPECT_EQ(h.controller().serviceClientContextController()->clientCount(), 0u);
}
