// Settings domain, pointer state, event intake, touch history, recentering
// context, and the recorded stream format.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "SKVDEventStreamFile.h"
#include "SKVDPointerEventStream.h"
#include "SKVDPointerSettings.h"
#include "SKVDPointerState.h"
#include "Virtclock/RunLoop.h"

// Values are compared exactly, without a tolerance. A response of 0.0 is an ordinary default here,
// so zero must not be taken to mean unset.
TEST(Settings, DefaultsIncludingChildSprings) {
  auto s = SKVDPointerSettings::make();
  EXPECT_EQ(s->systemPointerSize(), 19.0);
  EXPECT_EQ(s->tapToClickButtonDownTime(), 0.073);
  EXPECT_EQ(s->autohideDurationForSystemPointerMouse(), 8.0);
  EXPECT_TRUE(s->isUnderlappingContentAllowed());
  EXPECT_FALSE(s->shouldPeriodicallyRefreshClientTransform());
  EXPECT_EQ(s->hiddenToVisibleScaleAnimationSettings()->response(), 0.15);
  EXPECT_EQ(s->systemPointerPositionHighQualityFrequencyAnimationSettings()->response(), 0.0);
  EXPECT_EQ(s->standardShapeAnimationSettings()->dampingRatio(), 0.9);
  EXPECT_EQ(s->recenteringAnimationSettings()->stiffness(), 3262.0);
  EXPECT_EQ(s->mouseRecenteringAnimationSettings()->damping(), 28.0);
  EXPECT_EQ(s->mouseRecenteringAnimationSettings()->duration(), 0.5);
  EXPECT_EQ(s->recenteringAnimationSettings()->animationType(), 1.0);
}

TEST(Settings, RestoreDefaultsResetsEveryKeyAndChildField) {
  auto s = SKVDPointerSettings::make();
  auto fresh = SKVDPointerSettings::make();
  // Walking the key paths covers the settings object and its child springs without naming them. A
  // key that the reset misses keeps 12345 and is reported by its path.
  for (auto& k : s->allKeyPaths()) s->setValueForKeyPath(k, 12345.0);
  s->restoreDefaultValues();
  for (auto& k : fresh->allKeyPaths()) {
    double a = 0, b = 0;
    // The result must be checked: a failed lookup could leave both a and b at 0, and the
    // comparison below would pass without testing anything.
    ASSERT_TRUE(s->valueForKeyPath(k, &a)) << k;
    fresh->valueForKeyPath(k, &b);
    EXPECT_EQ(a, b) << k;
  }
}

// Keeps the paths in order of arrival. A change in a child object is expected here too, with the
// child's name as a prefix.
struct Observer : RnSettingsKeyPathObserver {
  std::vector<std::string> paths;
  void settingsChangedValueForKeyPath(RnSettings&, const std::string& k) override { paths.push_back(k); }
};

TEST(Settings, OverridesPersistAndObserversHear) {
  // The process id keeps test processes that run at the same time from sharing one store file.
  std::string path = testing::TempDir() + "/skivd-settings-" + std::to_string(::getpid());
  // Process ids are reused, so a leftover file could otherwise be loaded as overrides.
  std::remove(path.c_str());
  RnDomainStore::setStorePath(SKVDPointerDomain::domainName(), path);
  // The reset comes after the path is set, so that the root made next works on this test's file
  // and not on an earlier one.
  SKVDPointerDomain::resetRootSettings();
  auto root = SKVDPointerDomain::rootSettings();
  auto obs = std::make_shared<Observer>();
  root->addKeyPathObserver(obs);
  root->setSystemPointerSize(30);
  root->customShapeMorphAnimationSettings()->setResponse(0.5);
  // The exact list also proves that each setter reports once and that the child's change arrives
  // only under its dotted path.
  EXPECT_EQ(obs->paths, (std::vector<std::string>{"systemPointerSize", "customShapeMorphAnimationSettings.response"}));
  // A new process (a new root) reads the overrides back; defaults stay defaults.
  SKVDPointerDomain::resetRootSettings();
  auto again = SKVDPointerDomain::rootSettings();
  EXPECT_EQ(again->systemPointerSize(), 30);
  EXPECT_EQ(again->customShapeMorphAnimationSettings()->response(), 0.5);
  EXPECT_EQ(again->tapToClickButtonDownTime(), 0.073);
  std::ifstream f(path);
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Only the two changed keys are stored, not the defaults. The child key comes first although it
  // was set second, and 30.0 is written as 30.
  EXPECT_EQ(text, "customShapeMorphAnimationSettings.response = 0.5\nsystemPointerSize = 30\n");
  // A damaged store is reported line by line and the good lines still apply.
  std::ofstream(path) << "systemPointerSize = 25\nnonsense\nnoSuchKey = 1\nshowDebugColors = nan\n";
  SKVDPointerDomain::resetRootSettings();
  EXPECT_EQ(SKVDPointerDomain::rootSettings()->systemPointerSize(), 25);
  // One warning for each rejected line: no equals sign, an unknown key, and a value that is not a
  // number. Only the line with 25 takes effect.
  EXPECT_EQ(RnDomainStore::lastLoadWarnings().size(), 3u);
  // The store is registered under the domain name for the whole process, so the test withdraws it
  // before deleting the file.
  RnDomainStore::forget(SKVDPointerDomain::domainName());
  std::remove(path.c_str());
}

TEST(Settings, DebugModuleRowsAndConditions) {
  auto m = SKVDPointerSettings::settingsControllerModule();
  ASSERT_EQ(m.sections.size(), 10u);
  EXPECT_EQ(m.sections[0].rows[0].title, "Restore Defaults");
  EXPECT_EQ(m.sections[1].title, "System Pointer");
  EXPECT_EQ(m.sections[6].title, "Deceleration");
  auto s = SKVDPointerSettings::make();
  // Sections and rows are found by position, so inserting one shifts these indexes. The title
  // check below shows that the intended row was picked.
  const RnRow& lookupRadius = m.sections[6].rows[5];
  EXPECT_EQ(lookupRadius.title, "Lookup Radius");
  EXPECT_TRUE(lookupRadius.isAvailable(*s));
  s->setDecelerationTargetLookupEnabled(false);
  // The condition is evaluated against the settings object passed in, so the same row changes its
  // answer as soon as the setter has run.
  EXPECT_FALSE(lookupRadius.isAvailable(*s));
  EXPECT_TRUE(m.sections[6].rows[2].isAvailable(*s));  // no condition
}

TEST(PointerState, CopySemantics) {
  auto m = SKVDMutablePointerState::make();
  EXPECT_TRUE(LmTransform3DEqualToTransform(m->clientCoordinateSpaceTransformToDisplay(), LmTransform3DIdentity));
  EXPECT_EQ(m->contentHoverInverseScale(), 1.0);
  EXPECT_FALSE(m->isPressed());
  // An unset slip is a state of its own, not a slip of {0, 0}.
  EXPECT_FALSE(m->pointerSlipValue());
  m->setPressed(true);
  m->setModelPointerReferencePosition({3, 4});
  auto copy = m->copy();
  EXPECT_NE(copy.get(), m.get());
  EXPECT_TRUE(copy->isPressed());
  m->setPressed(false);
  // The source changed after the copy was made, so this fails if the two share their storage.
  EXPECT_TRUE(copy->isPressed());
  EXPECT_EQ(copy->copy().get(), copy.get());  // an immutable state copies as itself
  auto mc = copy->mutableCopy();
  EXPECT_EQ(mc->modelPointerReferencePosition().x, 3);
}

TEST(PointerState, DescriptionShowsNilAndPoints) {
  auto m = SKVDMutablePointerState::make();
  // One slip is set and the other left alone, so that a single description shows both forms. Both
  // numbers are exact in binary and print without rounding.
  m->setContentSlipValue(TrPoint{0.25, 0.5});
  std::string d = m->description();
  EXPECT_NE(d.find("_pointerSlipValue = <nil>"), std::string::npos);
  EXPECT_NE(d.find("_contentSlipValue = {0.25, 0.5}"), std::string::npos);
  EXPECT_NE(d.find(" m11: 1.000000 \n m12: 0.000000"), std::string::npos);
  // The immutable copy shows the same values under its own class, not an address.
  std::string c = m->copy()->description();
  // A result of 0 from rfind means the text starts with this prefix. The mutable class name would
  // not match it.
  EXPECT_EQ(c.rfind("<SKVDPointerState", 0), 0u) << c;
  EXPECT_NE(c.find("_contentSlipValue = {0.25, 0.5}"), std::string::npos) << c;
}

TEST(PointerState, HandlersRunInFixedOrder) {
  SKVDPointerStateUpdateHandlerCollection none;
  none.performAllHandlersWithFinished(true, false);  // nothing set: nothing happens
  std::string order;
  SKVDPointerStateUpdateHandlerCollection c;
  // The letter is captured by value because mk's parameter is gone by the time the handler runs;
  // the string is shared by reference.
  auto mk = [&](char ch) {
    return [&order, ch](bool f, bool r) {
      order += ch;
      order += f ? 'T' : 'F';
      order += r ? 'T' : 'F';
    };
  };
  c.portalSourceTransitionCompletion = mk('p');
  c.contentMatchMoveSourceTransitionCompletion = mk('c');
  c.overlayEffectTransitionCompletion = mk('o');
  c.shapeTransitionCompletion = mk('s');
  c.visibilityTransitionCompletion = mk('v');
  c.performAllHandlersWithFinished(true, false);
  // The handlers were assigned as p, c, o, s, v, so the order comes from the collection and not
  // from the assignments. Each letter is followed by the two flags, true then false.
  EXPECT_EQ(order, "sTFvTFpTFoTFcTF");
}

namespace {
// Keeps the two callbacks apart and holds the references themselves, so that tests can compare
// events by identity.
struct Recorder : SKVDPointerEventStreamProviderObserving {
  std::vector<HvwHIDEventRef> pointer, other;
  void pointerEventStreamProviderDidReceivePointerEvent(SKVDPointerEventStreamProviding&,
                                                        const HvwHIDEventRef& e) override {
    pointer.push_back(e);
  }
  void pointerEventStreamProviderDidReceiveNonPointerEvent(SKVDPointerEventStreamProviding&,
                                                           const HvwHIDEventRef& e) override {
    other.push_back(e);
  }
};
HvwHIDEventRef ev(uint32_t type, std::vector<HvwHIDEventRef> children = {}) {
  auto e = std::make_shared<HvwHIDEvent>();
  e->type = type;
  e->children = std::move(children);
  return e;
}
}  // namespace

TEST(EventIntake, FindsPointerEventDepthFirst) {
  SKVDPointerEventStreamController c;
  auto r = std::make_shared<Recorder>();
  c.addPointerEventStreamObserver(r);
  // A wrapper with no event inside must reach neither callback.
  c.handleEvent(ZvEvent{nullptr});
  EXPECT_TRUE(r->pointer.empty() && r->other.empty());
  auto grandchild = ev(kHvwEventTypePointer);
  auto top = ev(kHvwEventTypeDigitizer,
                {ev(kHvwEventTypeButton), ev(kHvwEventTypeScroll, {grandchild}), ev(kHvwEventTypePointer)});
  c.handleEvent(ZvEvent{top});
  ASSERT_EQ(r->pointer.size(), 1u);
  // The pointer event nested in the scroll event comes before the later direct child. A search
  // level by level would find that direct child first.
  EXPECT_EQ(r->pointer[0], grandchild);
  auto key = ev(kHvwEventTypeKeyboard);
  c.handleEvent(ZvEvent{key});
  ASSERT_EQ(r->other.size(), 1u);
  // An event with no pointer event in its tree is handed on whole, to the other callback.
  EXPECT_EQ(r->other[0], key);
  c.removePointerEventStreamObserver(r.get());
  // Removing the last observer must also drop the table that held it.
  EXPECT_FALSE(c.hasObserverTable());
}

TEST(TouchHistory, DepthAndVelocity) {
  double now = 1.0;
  SKVDTouchHistory h;
  h.now = [&] { return now; };
  h.updateWithLocationTimestamp({0, 0}, 0.99);
  // A velocity needs two samples, so a single one counts as depth 0 and gives velocity 0.
  EXPECT_EQ(h.touchHistoryDepthForTimeDuration(0.1, true), 0u);
  EXPECT_EQ(h.averageTouchVelocityOverTimeDuration(0.1).x, 0);
  h.updateWithLocationTimestamp({5, 0}, 1.0);
  EXPECT_EQ(h.touchHistoryDepthForTimeDuration(0.1, true), 1u);
  // 5 points in 0.01 s is 500 points per second. Two samples make one pair, hence the depth of 1
  // above.
  EXPECT_NEAR(h.averageTouchVelocityOverTimeDuration(0.1).x, 500, 1e-6);
  // Same time stamps: no contribution, but the divisor counts the pair.
  SKVDTouchHistory z;
  z.now = [&] { return now; };
  z.updateWithLocationTimestamp({0, 0}, 0.97);
  z.updateWithLocationTimestamp({10, 0}, 0.98);
  z.updateWithLocationTimestamp({20, 0}, 0.98);
  // The first pair gives 10 / 0.01 = 1000 and the second gives 0; divided by two pairs that is
  // 500.
  EXPECT_NEAR(z.averageTouchVelocityOverTimeDuration(0.1).x, 500, 1e-6);
  SKVDTouchHistory big;
  for (int i = 0; i < 40; ++i) big.updateWithLocationTimestamp({double(i), 0}, i);
  // The history is capped: 40 updates leave 31 entries, with the newest at the front.
  EXPECT_EQ(big.count(), 31u);
  EXPECT_EQ(big.locations().front().x, 39);
}

TEST(RecenteringContext, Equality) {
  // Two separate allocations with equal contents, so equality has to compare values and not
  // pointers.
  auto p = std::make_shared<HvwContextRelativePoint>(HvwContextRelativePoint{{1, 2}, 7});
  auto q = std::make_shared<HvwContextRelativePoint>(HvwContextRelativePoint{{1, 2}, 7});
  SKVDPointerRecenteringContext a(p, std::nullopt, 5), b(q, std::nullopt, 5), c(q, std::nullopt, 6), d(q, "disp", 5);
  EXPECT_TRUE(a.isEqual(&b));
  // Equal contexts must have equal hashes; for unequal ones nothing is required, so nothing is
  // checked.
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_FALSE(a.isEqual(&c));
  EXPECT_FALSE(a.isEqual(&d));
  EXPECT_FALSE(a.isEqual(nullptr));
  // The method answers false for null, while the free function treats two nulls as equal.
  EXPECT_TRUE(SKVDRecenteringContextsEqual(nullptr, nullptr));
}

TEST(EventStreamFile, ParsesAndReportsFileAndLine) {
  SKVDEventStream s;
  std::string err;
  ASSERT_TRUE(
      SKVDEventStream::parse("# c\n0 pointer x=1 y=2 ctx=5:7,*:8 source=trackpad fingers=1\n0.5 key\n", "s", &s, &err))
      << err;
  // The line starting with # yields no item, which leaves the pointer and the key.
  ASSERT_EQ(s.items.size(), 2u);
  auto e = SKVDMakeEvent(s.items[0], 99, 1234);
  EXPECT_EQ(e->attributes->source, kHvwPointerSourceTrackpad);
  ASSERT_EQ(e->attributes->hitTestContexts.size(), 2u);
  // The star in "*:8" is replaced by the process id given when the event is made; "5:7" names its
  // own.
  EXPECT_EQ(e->attributes->hitTestContexts[1]->pid, 1234);
  EXPECT_EQ(e->attributes->token.contextID, 99u);
  struct Case {
    const char* text;
    const char* error;
  };
  // Errors start with the name given to parse and a line number counted from 1. Cases with a good
  // first line prove that the count advances.
  const Case cases[] = {
      {"0 pointer x=1\n", "f:1: pointer needs x= and y="},
      {"0 pointer x=1 y=2\n0.5 pointer x=nan y=2\n", "f:2: field x is not a finite number: \"nan\""},
      {"1 key\n0.5 key\n", "f:2: time goes backwards (0.5)"},
      {"0 jump\n", "f:1: unknown event kind \"jump\""},
      {"0 pointer x=1 y=2 ctx=abc\n", "f:1: bad hit-test context \"abc\" (pid:context)"},
      {"x key\n", "f:1: bad time \"x\""},
      {"0 pointer x=1 y=2 colour=3\n", "f:1: unknown field \"colour\" for pointer"},
  };
  for (auto& c : cases) {
    EXPECT_FALSE(SKVDEventStream::parse(c.text, "f", &s, &err)) << c.text;
    EXPECT_EQ(err, c.error);
  }
}
