// Fingerplane: the multitouch device. From the "multitouch" section:
//   {"present": bool, "startStatus": n, "supportsForce": bool, "version": n,
//    "reports": {"<id>": data}, "reportStatus": {"<id>": n},
//    "sensorRegions": {"<type>": data}, "powered": bool}
// The device's registry service is the first entry of class "NorrowMultitouchSPI".
// Reports that the host writes are kept and readable back (FpDeviceWrittenReports).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "Devwerk/Devwerk.h"

struct FpDevice;
using FpDeviceRef = FpDevice*;

FpDeviceRef FpDeviceCreateDefault();
void FpDeviceRelease(FpDeviceRef device);
dw_return_t FpDeviceStart(FpDeviceRef device, uint32_t mode);
dw_return_t FpDeviceStop(FpDeviceRef device);
// size: in, the buffer's size; out, the bytes read.
dw_return_t FpDeviceGetReport(FpDeviceRef device, uint32_t report, uint8_t* buffer, size_t* size);
dw_return_t FpDeviceSetReport(FpDeviceRef device, uint32_t report, const uint8_t* buffer, size_t size);
bool FpDeviceSupportsForce(FpDeviceRef device);
dw_return_t FpDeviceGetVersion(FpDeviceRef device, uint32_t* version);
dw_service_t FpDeviceGetService(FpDeviceRef device);
dw_return_t FpDeviceGetSensorRegionOfType(FpDeviceRef device, uint32_t type, std::vector<uint8_t>* region);
dw_return_t FpDevicePowerGetEnabled(FpDeviceRef device, bool* enabled);
dw_return_t FpDevicePowerSetEnabled(FpDeviceRef device, bool enabled);
dw_return_t FpDeviceSetInputDetectionMode(FpDeviceRef device, uint32_t mode);
dw_return_t FpDeviceSetOstralParameter(FpDeviceRef device, uint32_t parameter, uint32_t value);
std::vector<std::pair<uint32_t, std::vector<uint8_t>>> FpDeviceWrittenReports(FpDeviceRef device);

using MTImageCallback = void (*)(FpDeviceRef, const uint8_t*, size_t, void*);
using MTProximityChangedCallback = void (*)(FpDeviceRef, uint32_t value);
dw_return_t MTRegisterImageCallback(FpDeviceRef device, MTImageCallback callback, uint32_t mask, uint32_t value);
dw_return_t MTUnregisterImageCallback(FpDeviceRef device, MTImageCallback callback);
dw_return_t MTRegisterOpticalProximityChangedCallback(FpDeviceRef device, MTProximityChangedCallback callback);
dw_return_t MTUnregisterOpticalProximityChangedCallback(FpDeviceRef device, MTProximityChangedCallback callback);
// Stand-in control: delivers a proximity value to the registered callback.
void FpDeviceSimulateProximity(FpDeviceRef device, uint32_t value);
