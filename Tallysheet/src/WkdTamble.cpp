#include "WkdTamble.h"

#include <cstring>

const char* const WkdTambleEEPROMHeaderInvalidKey = "EEPROM header invalid.";
const char* const WkdTambleEEPROMCalibrationInvalidKey = "EEPROM calibration invalid.";
const char* const WkdTambleEEPROMBaselineInvalidKey = "EEPROM baseline invalid.";
const char* const WkdTambleEEPROMVersionUnsupportedKey = "EEPROM version unsupported.";
const char* const WkdTambleEEPROMCalibrationChecksumErrorKey = "EEPROM calibration checksum error.";
const char* const WkdTambleEEPROMOstralRevertDefaultsKey = "OSTRAL revert defaults.";
const char* const WkdTambleEEPROMHostRefClkNotDetectedKey = "Host refclk not detected.";
const char* const WkdTamblePlomeCriticalErrorKey = "Plome critical error.";
const char* const WkdTambleProxCriticalErrorKey = "Prox critical error.";
const char* const WkdTamblePlomeOffsetCalibrationChecksumKey = "Plome offset calibration checksum error.";
const char* const WkdTamblePlomeOffsetCalibrationMissingKey = "Plome offset calibration missing.";
const char* const WkdTamblePlomeForceCalibrationChecksumKey = "Plome force calibration checksum error.";
const char* const WkdTamblePlomeForceCalibrationMissingKey = "Plome force calibration missing.";
const char* const WkdTambleEEPROMUnknownErrorKey = "Unknown Error";
const char* const WkdTamblePlomeInertialCalibrationMissingKey = "Plome inertial calibration missing.";
const char* const WkdTamblePlomeInertialCalibrationChecksumKey = "Plome inertial calibration checksum error.";

namespace {
const std::pair<const char* const*, uint32_t> kErrorBits[] = {{&WkdTambleEEPROMHeaderInvalidKey, 0x1},
                                                              {&WkdTambleEEPROMCalibrationInvalidKey, 0x2},
                                                              {&WkdTambleEEPROMBaselineInvalidKey, 0x4},
                                                              {&WkdTambleEEPROMVersionUnsupportedKey, 0x8},
                                                              {&WkdTambleEEPROMCalibrationChecksumErrorKey, 0x10},
                                                              {&WkdTambleEEPROMOstralRevertDefaultsKey, 0x800},
                                                              {&WkdTambleEEPROMHostRefClkNotDetectedKey, 0x4000},
                                                              {&WkdTamblePlomeCriticalErrorKey, 0x20000},
                                                              {&WkdTambleProxCriticalErrorKey, 0x80000},
                                                              {&WkdTamblePlomeOffsetCalibrationChecksumKey, 0x100000},
                                                              {&WkdTamblePlomeOffsetCalibrationMissingKey, 0x200000},
                                                              {&WkdTamblePlomeForceCalibrationChecksumKey, 0x400000},
                                                              {&WkdTamblePlomeForceCalibrationMissingKey, 0x800000},
                                                              {&WkdTambleEEPROMUnknownErrorKey, 0x80000000u}};

const uint8_t kSiliconRevision[9] = {0x2C, 0x58, 0xC1, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00};
const uint8_t kErrorReadA0[9] = {0x2C, 0x58, 0xC1, 0x01, 0x00, 0x00, 0x94, 0x00, 0x00};
const uint8_t kErrorReadTC[9] = {0x2C, 0x58, 0xC1, 0x01, 0x00, 0x02, 0x80, 0x00, 0x00};

// A one-second pause of the controller's protocol, on the platform clock.
void pauseOneSecond() { pc_sleep_until(pc_time(PC_TIME_NOW, PC_NSEC_PER_SEC)); }
}  // namespace

FpDeviceRef WkdTamble::_createFpDevice(uint32_t mode) {
  FpDeviceRef dev = FpDeviceCreateDefault();
  if (!dev) {
    TSError("Could not create default FpDevice.");
    return nullptr;
  }
  dw_return_t st = FpDeviceStart(dev, mode);
  if (st != kDwReturnSuccess) {
    TSError("Unable to start FpDevice with code: %d", st);
    FpDeviceRelease(dev);
    return nullptr;
  }
  return dev;
}

std::shared_ptr<WkdTamble> WkdTamble::create() {
  FpDeviceRef dev = _createFpDevice(0x10000001);
  if (!dev) return nullptr;
  auto t = std::make_shared<WkdTamble>();
  t->tambleDevice_ = dev;
  return t;
}

WkdTamble::~WkdTamble() {
  if (tambleDevice_) FpDeviceRelease(tambleDevice_);
}

bool WkdTamble::_getMTReport(uint32_t report, uint8_t* buffer, size_t* size) {
  if (!size) return false;
  dw_return_t st = FpDeviceGetReport(tambleDevice_, report, buffer, size);
  if (st != kDwReturnSuccess) {
    TSError("Failed to get MT report with code: %d (0x%x)", st, st);
    return false;
  }
  return true;
}

bool WkdTamble::_setMTReport(uint32_t report, const uint8_t* buffer, size_t size) {
  dw_return_t st = FpDeviceSetReport(tambleDevice_, report, buffer, size);
  if (st != kDwReturnSuccess) {
    TSError("Failed to set MT report with code: %d (0x%x)", st, st);
    return false;
  }
  return true;
}

std::optional<std::set<std::string>> WkdTamble::criticalErrorSet(uint32_t* wordOut) {
  uint8_t buf[4] = {0};
  size_t size = sizeof buf;
  if (!_getMTReport(127, buf, &size)) {
    TSError("getMTReport failed");
    return std::nullopt;
  }
  if (size != 4) {
    TSError("Unexpected number of bytes returned from MTReport");
    return std::nullopt;
  }
  uint32_t word = buf[0] | buf[1] << 8 | buf[2] << 16 | static_cast<uint32_t>(buf[3]) << 24;
  if (wordOut) *wordOut = word;
  TSLog("Processing \"0x%x\" for tamble critical errors.", word);
  std::set<std::string> out;
  for (auto& e : kErrorBits)
    if (word & e.second) {
      TSError("Found Tamble critical error: %@", BqStr(*e.first));
      out.insert(*e.first);
    }
  return out;
}

uint32_t WkdTamble::multitouchFirmwareVersion() {
  uint32_t v = 0;
  FpDeviceGetVersion(tambleDevice_, &v);
  return v;
}

bool WkdTamble::_refreshTambleProperties() {
  std::shared_ptr<BqMutableDictionary> props;
  if (DwRegistryEntryCopyProperties(FpDeviceGetService(tambleDevice_), &props) != kDwReturnSuccess || !props) {
    TSError("DwRegistryEntryCopyProperties failure for NorrowMultitouchSPI.");
    return false;
  }
  constructedFirmwareVersion_ = props->objectForKey("Constructed Firmware Version");
  bcdVersion_ = props->objectForKey("bcdVersion");
  if (auto* n = AsNumber(props->objectForKey("ResetCount"))) resetCount_ = n->int64Value();
  return true;
}

Id WkdTamble::plomeChipID() {
  const uint8_t cmd[8] = {0x60, 0xB1, 0x02, 0, 0, 0, 0, 0};
  _setMTReport(44, cmd, sizeof cmd);
  uint8_t buf[128] = {0};
  size_t size = sizeof buf;
  if (!_getMTReport(45, buf, &size)) return nullptr;
  return BqDataOf(buf, 2);
}

bool WkdTamble::_tambleCriticalErrorDetected(const std::set<std::string>& messages) {
  auto set = criticalErrorSet(nullptr);
  if (!set) {
    TSError("Unable to read critical errors. Please check tamble is powered on");
    return true;
  }
  for (auto& m : messages)
    if (set->count(m)) return true;
  return false;
}

bool WkdTamble::scheduleSystemWake(uint32_t seconds) {
  uint32_t ms = seconds * 1000;
  const uint8_t cmd[3] = {0x40, static_cast<uint8_t>(ms & 0xFF), static_cast<uint8_t>((ms >> 8) & 0xFF)};
  return _setMTReport(244, cmd, sizeof cmd);
}

bool WkdTamble::isTamblePowered() {
  bool on = false;
  FpDevicePowerGetEnabled(tambleDevice_, &on);
  return on;
}

void WkdTamble::resetTamble() {
  dw_return_t off = FpDevicePowerSetEnabled(tambleDevice_, false);
  if (off != kDwReturnSuccess) TSLog("Power off : %u", static_cast<uint32_t>(off));
  dw_return_t on = FpDevicePowerSetEnabled(tambleDevice_, true);
  if (on != kDwReturnSuccess) TSLog("Power on : %u", static_cast<uint32_t>(on));
}

bool WkdTamble::startStreaming(MTImageCallback callback) {
  FpDeviceRef dev = _createFpDevice(0);
  if (!dev) return false;
  if (tambleDevice_) FpDeviceRelease(tambleDevice_);
  tambleDevice_ = dev;
  if (!_enableProx(true)) TSError("Enabling prox failed");
  if (!_registerForProx(callback)) TSError("Registering for prox failed");
  FpDeviceSetInputDetectionMode(tambleDevice_, 1);
  pauseOneSecond();
  FpDeviceSetOstralParameter(tambleDevice_, 172, 1);
  return true;
}

void WkdTamble::cleanupStreaming(MTImageCallback callback) {
  FpDeviceSetOstralParameter(tambleDevice_, 172, 0);
  _unregisterForProx(callback);
  _enableProx(false);
  dw_return_t off = FpDevicePowerSetEnabled(tambleDevice_, false);
  TSLog("Power off status: %u", static_cast<uint32_t>(off));
  dw_return_t on = FpDevicePowerSetEnabled(tambleDevice_, true);
  TSLog("Power on status: %u", static_cast<uint32_t>(on));
}

bool WkdTamble::_isProxEnabled() {
  uint8_t b = 0;
  size_t size = 1;
  if (!_getMTReport(169, &b, &size)) return false;
  TSLog("Reading Prox enabled status %u bytes value is %d", static_cast<uint32_t>(size), static_cast<int>(b));
  return b != 0;
}

bool WkdTamble::_enableProx(bool enable) {
  if (enable && _isProxEnabled()) return true;
  TSLog("Enabling prox: %d", static_cast<int>(enable));
  uint8_t b = enable ? 1 : 0;
  if (!_setMTReport(169, &b, 1)) return false;
  pauseOneSecond();
  return true;
}

bool WkdTamble::_registerForProx(MTImageCallback callback) {
  return MTRegisterImageCallback(tambleDevice_, callback, 0x7FFFFFFE, 2) == kDwReturnSuccess;
}

bool WkdTamble::_unregisterForProx(MTImageCallback callback) {
  return MTUnregisterImageCallback(tambleDevice_, callback) == kDwReturnSuccess;
}

bool WkdTamble::isRundel() {
  Id text = BqStr(BqFormat("%x", multitouchFirmwareVersion()));
  TSLog(" FW version %@", text);
  return AsString(text)->str().find('d') != std::string::npos;
}

bool WkdTamble::didRundelErrorOccur() {
  uint8_t buf[128] = {0};
  size_t size = sizeof buf;
  if (!_getMTReport(127, buf, &size)) {
    TSError("Unable to get MTReport 0x%x", 0x7F);
    return false;
  }
  if (buf[2] & 0x08) {
    TSError("Rundel error detected");
    return true;
  }
  return false;
}

Id WkdTamble::getRundelSiliconVersion() {
  Id data = _getMTReportErrorFromCommandBuffer(kSiliconRevision, 8);
  auto* reply = AsData(data);
  if (!reply) return nullptr;
  TSLog("MTReportGet read %u bytes", static_cast<uint32_t>(reply->length()));
  uint8_t first = reply->bytes()[0];
  if (first == 0x10) return BqStr("A0");
  if (first == 0x00) return BqStr("TC");
  TSError("Rundel register 0 first byte = 0x%x", first);
  return nullptr;
}

Id WkdTamble::getRundelError() {
  Id rev = getRundelSiliconVersion();
  const uint8_t* cmd = nullptr;
  if (BqEqual(rev, BqStr("A0")))
    cmd = kErrorReadA0;
  else if (BqEqual(rev, BqStr("TC")))
    cmd = kErrorReadTC;
  if (!cmd) {
    TSError("Invalid rundel silicon rev");
    return nullptr;
  }
  return _getMTReportErrorFromCommandBuffer(cmd, 8);
}

Id WkdTamble::_getMTReportErrorFromCommandBuffer(const uint8_t* command, size_t length) {
  if (!_setMTReport(command[0], command + 1, length)) {
    TSError("Unable to set MTReport 0x%x", command[0]);
    return nullptr;
  }
  uint8_t buf[128] = {0};
  size_t size = sizeof buf;
  if (!_getMTReport(45, buf, &size)) {
    TSError("Unable to get MTReport 0x%x", 0x2D);
    return nullptr;
  }
  if (size == 0) {
    TSError("MTReportGet read 0 bytes");
    return nullptr;
  }
  return BqDataOf(buf, size);
}

Id WkdTamble::getRundelDataRegister() {
  uint8_t buf[128] = {0};
  size_t size = sizeof buf;
  if (!_getMTReport(196, buf, &size)) return nullptr;
  return BqDataOf(buf, size);
}

uint32_t WkdTamble::getRundelReferenceSignalEvents() {
  Id d_held = getRundelDataRegister();
  auto* d = AsData(d_held);
  if (!d || d->length() <= 32) {
    TSError("Rundel Data Dump Register invalid length");
    return 0;
  }
  const auto& b = d->bytes();
  return b[28] | b[29] << 8 | b[30] << 16 | static_cast<uint32_t>(b[31]) << 24;
}

bool WkdTamble::_setPlomeImageFrameType(uint8_t value) { return _setMTReport(59, &value, 1); }
