// Ridgeframe: the biometrics library, loaded lazily by path. Loading it
// registers the class "RfDeviceInfo" (Plinthlib class lookup).
#pragma once

inline constexpr const char* kRidgeframePath = "/System/Library/PrivateFrameworks/Ridgeframe.framework/Ridgeframe";
