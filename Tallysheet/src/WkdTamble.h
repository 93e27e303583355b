// The touch controller helper over the platform's multitouch device.
#pragma once

#include <set>
#include <string>

#include "ComponentBase.h"
#include "Fingerplane/Fingerplane.h"

extern const char* const WkdTambleEEPROMHeaderInvalidKey;
extern const char* const WkdTambleEEPROMCalibrationInvalidKey;
extern const char* const WkdTambleEEPROMBaselineInvalidKey;
extern const char* const WkdTambleEEPROMVersionUnsupportedKey;
extern const char* const WkdTambleEEPROMCalibrationChecksumErrorKey;
extern const char* const WkdTambleEEPROMOstralRevertDefaultsKey;
extern const char* const WkdTambleEEPROMHostRefClkNotDetectedKey;
extern const char* const WkdTamblePlomeCriticalErrorKey;
extern const char* const WkdTambleProxCriticalErrorKey;
extern const char* const WkdTamblePlomeOffsetCalibrationChecksumKey;
extern const char* const WkdTamblePlomeOffsetCalibrationMissingKey;
extern const char* const WkdTamblePlomeForceCalibrationChecksumKey;
extern const char* const WkdTamblePlomeForceCalibrationMissingKey;
extern const char* const WkdTambleEEPROMUnknownErrorKey;
extern const char* const WkdTamblePlomeInertialCalibrationMissingKey;
extern const char* const WkdTamblePlomeInertialCalibrationChecksumKey;

class WkdTamble final : public BqObject {
 public:
  // init: nil when the device cannot be created and started.
  static std::shared_ptr<WkdTamble> create();
  ~WkdTamble() override;

  std::optional<std::set<std::string>> plomeErrorDetected() { return criticalErrorSet(nullptr); }
  std::optional<std::set<std::string>> criticalErrorSet(uint32_t* word);
  bool _getMTReport(uint32_t report, uint8_t* buffer, size_t* size);
  bool _setMTReport(uint32_t report, const uint8_t* buffer, size_t size);

  uint32_t multitouchFirmwareVersion();
  bool _refreshTambleProperties();
  Id constructedFirmwareVersion() {
    _refreshTambleProperties();
    return constructedFirmwareVersion_;
  }
  Id bcdVersion() {
    _refreshTambleProperties();
    return bcdVersion_;
  }
  int64_t resetCount() {
    _refreshTambleProperties();
    return resetCount_;
  }
  Id plomeChipID();
  bool _tambleCriticalErrorDetected(const std::set<std::string>& messages);
  bool proxErrorDetected() { return _tambleCriticalErrorDetected({WkdTambleProxCriticalErrorKey}); }
  bool scheduleSystemWake(uint32_t seconds);
  bool isTamblePowered();
  void resetTamble();
  bool startStreaming(MTImageCallback callback);
  void cleanupStreaming(MTImageCallback callback);
  bool _isProxEnabled();
  bool _enableProx(bool enable);
  bool _registerForProx(MTImageCallback callback);
  bool _unregisterForProx(MTImageCallback callback);
  bool isRundel();
  bool didRundelErrorOccur();
  Id getRundelSiliconVersion();
  Id getRundelError();
  Id _getMTReportErrorFromCommandBuffer(const uint8_t* command, size_t length);
  Id getRundelDataRegister();
  uint32_t getRundelReferenceSignalEvents();
  bool _setPlomeImageFrameType(uint8_t value);
  bool setPlomeImageGapMode() { return _setPlomeImageFrameType(0xA5); }
  bool setPlomeImageCapacitanceMode() { return _setPlomeImageFrameType(0x00); }
  FpDeviceRef tambleDevice() const { return tambleDevice_; }

 private:
  static FpDeviceRef _createFpDevice(uint32_t mode);
  FpDeviceRef tambleDevice_ = nullptr;
  Id constructedFirmwareVersion_;
  Id bcdVersion_;
  int64_t resetCount_ = 0;
};
