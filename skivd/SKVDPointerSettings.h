// The pointer's tunable settings and their domain.
#pragma once
#include <memory>
#include <string>

#include "Layerwerk/Animator.h"
#include "Tunepanel/Tunepanel.h"

// The #name operator turns the identifier into the storage key, so systemPointerSize reads
// doubleForKey("systemPointerSize"). Renaming a setting therefore also renames its key, and the
// defaults, panel rows and stored values must follow. The setter is a separate argument because
// the preprocessor cannot capitalise a name.
#define SKVD_DOUBLE_SETTING(name, Setter)             \
  double name() const { return doubleForKey(#name); } \
  void Setter(double v) { setDoubleForKey(#name, v); }
// Takes the getter separately from the key, which lets underlappingContentAllowed be read through
// isUnderlappingContentAllowed() while the stored key keeps its plain form.
#define SKVD_BOOL_SETTING(name, getter, Setter)     \
  bool getter() const { return boolForKey(#name); } \
  void Setter(bool v) { setBoolForKey(#name, v); }
// Yields the child object itself, so changes made through the pointer reach everyone who shares
// the tree. The cast is unchecked: make() must have stored this exact type under the key. A
// missing child comes back as null, which SKVDSpring() accepts.
#define SKVD_SPRING_SETTING(name)                                                  \
  std::shared_ptr<DwFFluidBehaviorSettings> name() const {                         \
    return std::static_pointer_cast<DwFFluidBehaviorSettings>(childForKey(#name)); \
  }
// Same lookup for the children described by mass, stiffness and damping. Using it for a spring key
// would compile, yet treat the object as the wrong class.
#define SKVD_ANIMATION_SETTING(name)                                           \
  std::shared_ptr<DwFAnimationSettings> name() const {                         \
    return std::static_pointer_cast<DwFAnimationSettings>(childForKey(#name)); \
  }

// Adds no data members; the accessors are typed views onto the keyed storage of RnSettings. That
// is why the panel, the domain store and C++ callers can work on the same values.
class SKVDPointerSettings : public RnSettings {
 public:
  // The way to obtain an instance, since the constructor is private. The result belongs to the
  // caller and is not the shared root.
  static std::shared_ptr<SKVDPointerSettings> make();
  // Needs the children to exist already, because it refills them and does not create them.
  void setDefaultValues() override;
  // Static because it describes keys and ranges only and reads no instance.
  static RnModule settingsControllerModule();

  // A new scalar needs a line here and a value in setDefaultValues(), plus a panel row if it
  // should be editable. The compiler checks none of these against each other, as the link is the
  // key string.
  SKVD_DOUBLE_SETTING(systemPointerSize, setSystemPointerSize)
  SKVD_DOUBLE_SETTING(axLargeSystemPointerCenterDotSize, setAxLargeSystemPointerCenterDotSize)
  SKVD_BOOL_SETTING(shouldPeriodicallyRefreshClientTransform, shouldPeriodicallyRefreshClientTransform,
                    setShouldPeriodicallyRefreshClientTransform)
  SKVD_DOUBLE_SETTING(periodicClientTransformRefreshInterval, setPeriodicClientTransformRefreshInterval)
  SKVD_BOOL_SETTING(underlappingContentAllowed, isUnderlappingContentAllowed, setUnderlappingContentAllowed)
  SKVD_BOOL_SETTING(shouldRecenterOnButtonDown, shouldRecenterOnButtonDown, setShouldRecenterOnButtonDown)
  SKVD_BOOL_SETTING(shouldRecenterAfterLiftingFinger, shouldRecenterAfterLiftingFinger,
                    setShouldRecenterAfterLiftingFinger)
  SKVD_BOOL_SETTING(shouldRecenterAfterDelayOnMouseMovement, shouldRecenterAfterDelayOnMouseMovement,
                    setShouldRecenterAfterDelayOnMouseMovement)
  SKVD_DOUBLE_SETTING(delayBeforeRecenteringAfterMouseMovement, setDelayBeforeRecenteringAfterMouseMovement)
  SKVD_DOUBLE_SETTING(systemPointerPressedScale, setSystemPointerPressedScale)
  SKVD_DOUBLE_SETTING(underlayingPointerPressedScaleFactor, setUnderlayingPointerPressedScaleFactor)
  SKVD_DOUBLE_SETTING(visibleToHiddenPointerScale, setVisibleToHiddenPointerScale)
  SKVD_DOUBLE_SETTING(visibleToHiddenPointerBlurRadius, setVisibleToHiddenPointerBlurRadius)
  SKVD_DOUBLE_SETTING(hiddenToVisiblePointerScale, setHiddenToVisiblePointerScale)
  SKVD_DOUBLE_SETTING(hiddenToVisiblePointerBlurRadius, setHiddenToVisiblePointerBlurRadius)
  SKVD_DOUBLE_SETTING(tapToClickButtonDownTime, setTapToClickButtonDownTime)
  SKVD_DOUBLE_SETTING(delayBeforeUnhidingOnTrackpadTouchDown, setDelayBeforeUnhidingOnTrackpadTouchDown)
  SKVD_DOUBLE_SETTING(autohideDurationForSystemPointer, setAutohideDurationForSystemPointer)
  SKVD_DOUBLE_SETTING(autohideDurationForFocusedPointer, setAutohideDurationForFocusedPointer)
  SKVD_DOUBLE_SETTING(autohideDurationForSystemPointerMouse, setAutohideDurationForSystemPointerMouse)
  SKVD_DOUBLE_SETTING(autohideDurationForFocusedPointerMouse, setAutohideDurationForFocusedPointerMouse)
  SKVD_DOUBLE_SETTING(specularStandardOpacityMultiplier, setSpecularStandardOpacityMultiplier)
  SKVD_DOUBLE_SETTING(specularStandardLongestSideBaseMultiplier, setSpecularStandardLongestSideBaseMultiplier)
  SKVD_DOUBLE_SETTING(specularProminentOpacityMultiplier, setSpecularProminentOpacityMultiplier)
  SKVD_DOUBLE_SETTING(specularProminentLongestSideBaseMultiplier, setSpecularProminentLongestSideBaseMultiplier)
  SKVD_DOUBLE_SETTING(customMorphInitialVelocityProgressMultiplier, setCustomMorphInitialVelocityProgressMultiplier)
  SKVD_BOOL_SETTING(decelerationEnabled, isDecelerationEnabled, setDecelerationEnabled)
  SKVD_DOUBLE_SETTING(minimumVelocityThresholdForDeceleration, setMinimumVelocityThresholdForDeceleration)
  SKVD_DOUBLE_SETTING(pointerVelocitySmoothingWeight, setPointerVelocitySmoothingWeight)
  SKVD_BOOL_SETTING(decelerationTargetLookupEnabled, isDecelerationTargetLookupEnabled,
                    setDecelerationTargetLookupEnabled)
  SKVD_DOUBLE_SETTING(decelerationTargetLookupResolution, setDecelerationTargetLookupResolution)
  SKVD_DOUBLE_SETTING(decelerationTargetLookupRadius, setDecelerationTargetLookupRadius)
  SKVD_DOUBLE_SETTING(decelerationTargetLookupConeAngleInDegrees, setDecelerationTargetLookupConeAngleInDegrees)
  SKVD_DOUBLE_SETTING(systemInteractionsDecelerationTargetLookupRadius,
                      setSystemInteractionsDecelerationTargetLookupRadius)
  SKVD_DOUBLE_SETTING(minimumVelocityThresholdForExpandedDecelerationLookup,
                      setMinimumVelocityThresholdForExpandedDecelerationLookup)
  SKVD_DOUBLE_SETTING(velocityThresholdForClientInteraction, setVelocityThresholdForClientInteraction)
  SKVD_DOUBLE_SETTING(durationToAverageVelocityForClientInteractionThreshold,
                      setDurationToAverageVelocityForClientInteractionThreshold)
  SKVD_DOUBLE_SETTING(automaticRegionExitDelayInterval, setAutomaticRegionExitDelayInterval)
  SKVD_DOUBLE_SETTING(rampingMinimumSlipThreshold, setRampingMinimumSlipThreshold)
  SKVD_BOOL_SETTING(showDebugColors, showDebugColors, setShowDebugColors)

  SKVD_SPRING_SETTING(visibleToHiddenAnimationSettings)
  SKVD_SPRING_SETTING(visibleToHiddenScaleAnimationSettings)
  SKVD_SPRING_SETTING(hiddenToVisibleAnimationSettings)
  SKVD_SPRING_SETTING(hiddenToVisibleScaleAnimationSettings)
  SKVD_SPRING_SETTING(pressedScaleAnimationSettings)
  SKVD_SPRING_SETTING(specularOpacityAnimationSettings)
  SKVD_SPRING_SETTING(customShapeMorphAnimationSettings)
  SKVD_SPRING_SETTING(standardShapeAnimationSettings)
  SKVD_SPRING_SETTING(zTransitionOpacityAnimationSettings)
  SKVD_SPRING_SETTING(systemPointerPositionAnimationSettings)
  SKVD_SPRING_SETTING(systemPointerPositionHighQualityFrequencyAnimationSettings)
  SKVD_SPRING_SETTING(focusedPointerPositionAnimationSettings)
  SKVD_SPRING_SETTING(textContentPointerPositionAnimationSettings)
  SKVD_SPRING_SETTING(focusedContentPositionAnimationSettings)
  SKVD_SPRING_SETTING(visibleIntensityAnimationSettings)
  SKVD_SPRING_SETTING(rampingExitAnimationSettings)
  SKVD_SPRING_SETTING(materialTransitionAnimationSettings)
  SKVD_ANIMATION_SETTING(recenteringAnimationSettings)
  SKVD_ANIMATION_SETTING(mouseRecenteringAnimationSettings)

 private:
  // Private so that nobody can hold a tree without children, in which the spring and animation
  // accessors would return null.
  SKVDPointerSettings() = default;
};

// Spring of a settings object, for the view animation calls.
LmSpring SKVDSpring(const std::shared_ptr<DwFFluidBehaviorSettings>& s);

// A group of static functions with no state of its own; the shared instance lives in a static slot
// in the source file. Code that wants live values should keep the pointer from rootSettings(), as
// the morphing view does, and read from it at the time of use.
class SKVDPointerDomain {
 public:
  static std::string domainGroupName() { return "Pointer"; }
  // The name under which the shared tree is attached to the domain store.
  static std::string domainName() { return "Skiv Daemon"; }
  // The shared root settings: defaults, then the domain's stored overrides.
  static std::shared_ptr<SKVDPointerSettings> rootSettings();
  // Drops the shared instance (tests; the next call builds it again).
  static void resetRootSettings();
};
