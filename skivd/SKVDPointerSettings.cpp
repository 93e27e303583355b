/*
 * Builds the tree of pointer settings, fills it with defaults, shares one instance per process and
 * describes the panel that edits it. Values are stored under string keys, so the spring table, the
 * defaults, the generated accessors and the panel rows stay connected only while their key strings
 * agree. Creation first adds the child objects and then loads defaults into them, because the
 * defaults step skips a child that is absent. The shared instance is built on the first request,
 * attached to the domain store, and stays in place until it is reset.
 */
#include "SKVDPointerSettings.h"

namespace {
// Each row holds a child key, a damping ratio and a response. The table is walked twice, once to
// create the children and once to load their defaults, so a spring added here gets both. It still
// needs an accessor of the same name in the header, and a drill-down row if it is to be edited.
// The numbers are text because a row is an array of C strings.
const char* const kSprings[][3] = {
    {"visibleToHiddenAnimationSettings", "1.0", "0.5"},
    {"visibleToHiddenScaleAnimationSettings", "1.0", "0.5"},
    {"hiddenToVisibleAnimationSettings", "1.0", "0.2"},
    {"hiddenToVisibleScaleAnimationSettings", "1.0", "0.15"},
    {"pressedScaleAnimationSettings", "1.0", "0.11"},
    {"specularOpacityAnimationSettings", "1.0", "0.17"},
    {"customShapeMorphAnimationSettings", "1.0", "0.24"},
    {"standardShapeAnimationSettings", "0.9", "0.175"},
    {"zTransitionOpacityAnimationSettings", "1.0", "0.15"},
    {"systemPointerPositionAnimationSettings", "1.0", "0.017"},
    {"systemPointerPositionHighQualityFrequencyAnimationSettings", "1.0", "0.0"},
    {"focusedPointerPositionAnimationSettings", "1.0", "0.14"},
    {"textContentPointerPositionAnimationSettings", "1.0", "0.075"},
    {"focusedContentPositionAnimationSettings", "1.0", "0.25"},
    {"visibleIntensityAnimationSettings", "1.0", "0.15"},
    {"rampingExitAnimationSettings", "1.0", "0.125"},
    {"materialTransitionAnimationSettings", "1.0", "0.5"},
};

// Returns a reference to the slot itself, so one caller can fill it and another can empty it. As a
// function-local static it is constructed on first use, which avoids depending on the
// initialisation order of other globals. It starts out null.
std::shared_ptr<SKVDPointerSettings>& rootSlot() {
  static std::shared_ptr<SKVDPointerSettings> s;
  return s;
}
}  // namespace

// Returns a new, unattached tree on each call, with its children and defaults in place. Stored
// overrides come in only through rootSettings().
std::shared_ptr<SKVDPointerSettings> SKVDPointerSettings::make() {
  // std::make_shared cannot reach the private constructor, so the object is created with new
  // inside this member function.
  auto s = std::shared_ptr<SKVDPointerSettings>(new SKVDPointerSettings);
  // The concrete child type matters: the accessors and setDefaultValues() cast to it without a
  // runtime check.
  for (auto& sp : kSprings) s->setChild(sp[0], std::make_shared<DwFFluidBehaviorSettings>());
  s->setChild("recenteringAnimationSettings", std::make_shared<DwFAnimationSettings>());
  s->setChild("mouseRecenteringAnimationSettings", std::make_shared<DwFAnimationSettings>());
  // Must follow the setChild calls. Run earlier, it would find no children, skip them all and
  // leave the springs without the table's values.
  s->setDefaultValues();
  return s;
}

// Overwrites every scalar and reloads every child, so a call on a tree already in use discards its
// edits. Existing child objects are kept and refilled, which means that pointers handed out
// earlier see the new values.
void SKVDPointerSettings::setDefaultValues() {
  // The base class goes first so that the values written below are the ones that remain.
  RnSettings::setDefaultValues();
  setSystemPointerSize(19.0);
  setAxLargeSystemPointerCenterDotSize(9.5);
  setShouldPeriodicallyRefreshClientTransform(false);
  // Paired with the switch above, which is off by default; the panel ties this interval to that
  // switch.
  setPeriodicClientTransformRefreshInterval(0.25);
  setUnderlappingContentAllowed(true);
  setShouldRecenterOnButtonDown(true);
  setShouldRecenterAfterLiftingFinger(true);
  setShouldRecenterAfterDelayOnMouseMovement(true);
  setDelayBeforeRecenteringAfterMouseMovement(0.04);
  setSystemPointerPressedScale(0.9);
  setUnderlayingPointerPressedScaleFactor(1.02);
  // Hiding and showing have separate scales and blur radii: 0.96 with 1.5 for hiding, 1.75 with
  // 10.0 for showing.
  setVisibleToHiddenPointerScale(0.96);
  setVisibleToHiddenPointerBlurRadius(1.5);
  setHiddenToVisiblePointerScale(1.75);
  setHiddenToVisiblePointerBlurRadius(10.0);
  setTapToClickButtonDownTime(0.073);
  setDelayBeforeUnhidingOnTrackpadTouchDown(0.125);
  // The trackpad and mouse variants are independent keys, and so are the system and focused ones.
  // With these values the mouse durations are 8.0 against 3.25.
  setAutohideDurationForSystemPointer(3.25);
  setAutohideDurationForFocusedPointer(3.25);
  setAutohideDurationForSystemPointerMouse(8.0);
  setAutohideDurationForFocusedPointerMouse(8.0);
  setSpecularStandardOpacityMultiplier(0.0475);
  setSpecularStandardLongestSideBaseMultiplier(0.05);
  setSpecularProminentOpacityMultiplier(0.08);
  setSpecularProminentLongestSideBaseMultiplier(0.05);
  // Read by the shape morphing view when a new path interrupts a running morph. It is multiplied
  // by the progress still to go, so at progress 0.25 the new morph starts with velocity 0.75 * 20
  // = 15.
  setCustomMorphInitialVelocityProgressMultiplier(20.0);
  setDecelerationEnabled(true);
  setMinimumVelocityThresholdForDeceleration(250.0);
  setPointerVelocitySmoothingWeight(0.75);
  // The panel offers the lookup values below only while both this flag and decelerationEnabled are
  // on, but the defaults are written regardless of either.
  setDecelerationTargetLookupEnabled(true);
  setDecelerationTargetLookupResolution(10.0);
  setDecelerationTargetLookupRadius(60.0);
  setDecelerationTargetLookupConeAngleInDegrees(30.0);
  setSystemInteractionsDecelerationTargetLookupRadius(20.0);
  setMinimumVelocityThresholdForExpandedDecelerationLookup(30.0);
  // Equal to the upper limit of this setting's panel row, so the panel can lower the threshold but
  // not raise it beyond the default.
  setVelocityThresholdForClientInteraction(100000.0);
  setDurationToAverageVelocityForClientInteractionThreshold(0.1);
  setAutomaticRegionExitDelayInterval(0.2);
  setRampingMinimumSlipThreshold(0.15);
  setShowDebugColors(false);
  // For example, the customShapeMorphAnimationSettings row ends as damping ratio 1.0 and response
  // 0.24 on that child.
  for (auto& sp : kSprings) {
    auto c = std::static_pointer_cast<DwFFluidBehaviorSettings>(childForKey(sp[0]));
    // A missing child is skipped rather than created, since creating children is the job of
    // make().
    if (!c) continue;
    // The child's own defaults come first; in the other order they could overwrite the two table
    // values set next.
    c->setDefaultValues();
    // std::stod throws std::invalid_argument when the text does not start with a number, so a
    // mistyped table entry stops construction with an exception.
    c->setDampingRatio(std::stod(sp[1]));
    c->setResponse(std::stod(sp[2]));
  }
  // The two recentering animations differ only in these two numbers. With mass 1, the damping
  // ratio is damping / (2 * sqrt(stiffness)): 114 / (2 * 57.11) is about 0.998 and 28 / (2 *
  // 14.76) is about 0.948, so both are close to critical damping and the stiffer one settles much
  // sooner.
  struct {
    const char* key;
    double stiffness, damping;
  } rec[] = {{"recenteringAnimationSettings", 3262.0, 114.0}, {"mouseRecenteringAnimationSettings", 218.0, 28.0}};
  // These children are a different class from the springs above, with mass, stiffness and damping
  // instead of a ratio and a response, and therefore need their own loop and cast.
  for (auto& r : rec) {
    auto c = std::static_pointer_cast<DwFAnimationSettings>(childForKey(r.key));
    if (!c) continue;
    c->setDefaultValues();
    c->setAnimationType(1);
    c->setDelay(0.0);
    c->setDuration(0.5);
    c->setMass(1.0);
    c->setStiffness(r.stiffness);
    c->setDamping(r.damping);
    c->setCurve(0);
  }
}

// Copies the two numbers, so a later edit of the settings does not alter a spring already handed
// out. A null pointer yields a default-constructed LmSpring, and callers can pass an accessor's
// result without checking it.
LmSpring SKVDSpring(const std::shared_ptr<DwFFluidBehaviorSettings>& s) {
  return s ? LmSpring{s->dampingRatio(), s->response()} : LmSpring{};
}

// Repeated calls return the same object until resetRootSettings() empties the slot.
std::shared_ptr<SKVDPointerSettings> SKVDPointerDomain::rootSettings() {
  auto& s = rootSlot();
  if (!s) {
    s = SKVDPointerSettings::make();
    // The last argument is a second, separate tree that still holds plain defaults. Passing the
    // shared one twice would let overrides applied to it change the defaults as well.
    RnDomainStore::attach(domainName(), s, SKVDPointerSettings::make());
  }
  return s;
}
// Only the slot lets go of the object. Code that kept the pointer, such as an existing morphing
// view, goes on using the old tree, while the next rootSettings() call builds and attaches a new
// one.
void SKVDPointerDomain::resetRootSettings() { rootSlot().reset(); }

// Describes the panel as data: each section is a title and a list of rows, and a row refers to its
// setting by key. A mistyped key still compiles, so compare it with the name in the header.
RnModule SKVDPointerSettings::settingsControllerModule() {
  // Conditions attached to rows that depend on a switch. They name the stored key, for instance
  // underlappingContentAllowed, and not the C++ getter isUnderlappingContentAllowed.
  const std::string U = "underlappingContentAllowed == YES", R = "shouldPeriodicallyRefreshClientTransform == YES",
                    M = "shouldRecenterAfterDelayOnMouseMovement == YES", D = "decelerationEnabled == YES",
                    L = "decelerationEnabled == YES && decelerationTargetLookupEnabled == YES";
  // A switch has no numeric range, so the limits are 0 and the next slot takes the same -1 that fl
  // uses by default. An empty condition means that the row depends on no switch.
  auto sw = [](std::string t, std::string k, std::string c = "") { return RnRow{RnRow::Switch, t, k, 0, 0, -1, c}; };
  // The limits belong to the row alone; the setters in the header store whatever number they are
  // given.
  auto fl = [](std::string t, std::string k, double lo, double hi, int p = -1, std::string c = "") {
    return RnRow{RnRow::EditFloat, t, k, lo, hi, p, c};
  };
  // The key of a drill-down row names a child settings object instead of a number or a flag.
  auto dd = [](std::string t, std::string k, std::string c = "") { return RnRow{RnRow::DrillDown, t, k, 0, 0, -1, c}; };
  RnModule m;
  m.sections.push_back({"", {RnRow{RnRow::Button, "Restore Defaults", "", 0, 0, -1, ""}}});
  // Rows marked U depend on the first switch of this section. The refresh interval depends on its
  // own switch through R, so it stays independent of underlapping content.
  m.sections.push_back(
      {"System Pointer",
       {sw("Underlapping Content Enabled", "underlappingContentAllowed"), fl("Size", "systemPointerSize", 0, 100),
        fl("System Pointer Pressed Scale", "systemPointerPressedScale", 0, 1, 3),
        fl("Underlaying Pointer Pressed Scale Factor", "underlayingPointerPressedScaleFactor", 0, 1, 3, U),
        fl("Tap To Click Duration", "tapToClickButtonDownTime", 0, 1, 3, U),
        fl("Ramping Minimum Slip", "rampingMinimumSlipThreshold", 0, 1, 3, U),
        fl("Automatic Region Exit Delay", "automaticRegionExitDelayInterval", 0, 2, 3, U),
        sw("Periodically Refresh Client Transform", "shouldPeriodicallyRefreshClientTransform"),
        fl("Periodic Client Transform Refresh Interval", "periodicClientTransformRefreshInterval", 0, 10, 3, R)}});
  m.sections.push_back(
      {"Custom Shape Morph",
       {fl("Initial Velocity Progress Multiplier", "customMorphInitialVelocityProgressMultiplier", 0, 100, 2),
        dd("Custom Morph Transition Animation", "customShapeMorphAnimationSettings", U)}});
  // The four multipliers use a narrow range of 0 to 0.1 because their defaults lie between 0.0475
  // and 0.08.
  m.sections.push_back(
      {"Specular",
       {fl("Specular (Pointer Background) Base Side Length Multiplier", "specularStandardLongestSideBaseMultiplier", 0,
           0.1, 4),
        fl("Specular (Pointer Background) Opacity Multiplier", "specularStandardOpacityMultiplier", 0, 0.1, 4),
        fl("Specular (Solid Content Background) Base Side Length Multiplier",
           "specularProminentLongestSideBaseMultiplier", 0, 0.1, 4),
        fl("Specular (Solid Content Background) Opacity Multiplier", "specularProminentOpacityMultiplier", 0, 0.1, 4),
        dd("Specular Opacity Animation", "specularOpacityAnimationSettings")}});
  // Durations for the focused pointer carry condition U, while those for the system pointer carry
  // none.
  m.sections.push_back(
      {"Pointer Autohide/Show",
       {fl("Delay Before Unhiding On Trackpad Touch Down", "delayBeforeUnhidingOnTrackpadTouchDown", 0, 0.5, 3),
        fl("Autohide Duration (System)", "autohideDurationForSystemPointer", 0, 100),
        fl("Autohide Duration (Focused)", "autohideDurationForFocusedPointer", 0, 100, -1, U),
        fl("Autohide Duration - Mouse (System)", "autohideDurationForSystemPointerMouse", 0, 100),
        fl("Autohide Duration - Mouse (Focused)", "autohideDurationForFocusedPointerMouse", 0, 100, -1, U),
        fl("Visible to Hidden Scale", "visibleToHiddenPointerScale", 0, 10),
        fl("Visible to Hidden Blur Radius", "visibleToHiddenPointerBlurRadius", 0, 100),
        fl("Hidden to Visible Scale", "hiddenToVisiblePointerScale", 0, 10),
        fl("Hidden to Visible Blur Radius", "hiddenToVisiblePointerBlurRadius", 0, 100),
        dd("Auto-hide (Visible to Hidden) Animation", "visibleToHiddenAnimationSettings"),
        dd("Auto-Hide Scale (Visible to Hidden) Animation", "visibleToHiddenScaleAnimationSettings"),
        dd("Auto-Hide (Hidden to Visible) Animation", "hiddenToVisibleAnimationSettings"),
        dd("Auto-Hide Scale (Hidden to Visible) Animation", "hiddenToVisibleScaleAnimationSettings")}});
  // Only the delay depends on the mouse movement switch. Both animation rows stay unconditional,
  // as the other two switches do not concern mouse movement.
  m.sections.push_back(
      {"Recentering",
       {sw("Recenter on Button Down", "shouldRecenterOnButtonDown"),
        sw("Recenter after Lifting Finger", "shouldRecenterAfterLiftingFinger"),
        sw("Recenter after Mouse movement", "shouldRecenterAfterDelayOnMouseMovement"),
        fl("Delay before recentering after mouse movement", "delayBeforeRecenteringAfterMouseMovement", 0, 10, 3, M),
        dd("Trackpad Recentering Animation", "recenteringAnimationSettings"),
        dd("Mouse Recentering Animation", "mouseRecenteringAnimationSettings")}});
  // Conditions nest here. The lookup switch needs deceleration, and the rows below it need both
  // flags, so turning deceleration off also covers them while the lookup flag keeps its stored
  // value.
  m.sections.push_back(
      {"Deceleration",
       {sw("Deceleration Enabled", "decelerationEnabled"),
        fl("Minimum Velocity Threshold", "minimumVelocityThresholdForDeceleration", 0, 10000, 2, D),
        fl("Velocity Smoothing Weight", "pointerVelocitySmoothingWeight", 0, 1, 2),
        sw("Deceleration Target Lookup", "decelerationTargetLookupEnabled", D),
        fl("Lookup Resolution", "decelerationTargetLookupResolution", 0, 100, 2, L),
        fl("Lookup Radius", "decelerationTargetLookupRadius", 0, 1000, 2, L),
        fl("Lookup Cone Angle (Degrees)", "decelerationTargetLookupConeAngleInDegrees", 0, 360, 2, L),
        fl("Lookup Radius (System Interactions)", "systemInteractionsDecelerationTargetLookupRadius", 0, 1000, 2, L),
        fl("Velocity Threshold for Expanded Lookup", "minimumVelocityThresholdForExpandedDecelerationLookup", 0, 10000,
           2, L)}});
  m.sections.push_back({"Velocity Threshold",
                        {fl("Velocity Threshold For Client Interaction (pixels/sec)",
                            "velocityThresholdForClientInteraction", 0, 100000, 2),
                         fl("Duration For Average For Velocity Threshold For Client Interaction (seconds)",
                            "durationToAverageVelocityForClientInteractionThreshold", 0, 1, 2)}});
  // Holds the springs that no section above has listed. Together with those sections, each key of
  // the spring table has one drill-down row.
  m.sections.push_back({"Animation Settings",
                        {dd("Standard Shape Transition", "standardShapeAnimationSettings"),
                         dd("System Pointer Position", "systemPointerPositionAnimationSettings"),
                         dd("HQ System Pointer Position", "systemPointerPositionHighQualityFrequencyAnimationSettings"),
                         dd("Focused Pointer Position", "focusedPointerPositionAnimationSettings", U),
                         dd("Focused Content Position", "focusedContentPositionAnimationSettings", U),
                         dd("Text Content Position", "textContentPointerPositionAnimationSettings"),
                         dd("Ramping Exit", "rampingExitAnimationSettings", U),
                         dd("Intensity Animations (While Visible)", "visibleIntensityAnimationSettings"),
                         dd("Pressed Scale", "pressedScaleAnimationSettings"),
                         dd("Material Transition (dark/light)", "materialTransitionAnimationSettings"),
                         dd("Z Transition Opacity", "zTransitionOpacityAnimationSettings", U)}});
  m.sections.push_back({"", {sw("Show Debug Colors", "showDebugColors")}});
  return m;
}
