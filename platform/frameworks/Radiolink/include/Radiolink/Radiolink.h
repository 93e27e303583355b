// Radiolink: the wireless library, loaded lazily by path and reached through
// two C entry points found by name. Both hand out Id objects allocated with
// new (`Id*`); the caller deletes them. From the "wifi" section:
// {"clientFails": bool, "devices": n}.
#pragma once

inline constexpr const char* kRadiolinkPath = "/System/Library/PrivateFrameworks/Radiolink.framework/Radiolink";

extern "C" {
using WiFiManagerClientCreateFn = void* (*)(const void* allocator, int options);
using WiFiManagerClientCopyDevicesFn = void* (*)(void* client);
void* WiFiManagerClientCreate(const void* allocator, int options);
void* WiFiManagerClientCopyDevices(void* client);
}
