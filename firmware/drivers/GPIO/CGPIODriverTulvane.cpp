/*
 * Drives a chip at bus address 0x40 whose enable lines and ADC are reached through 16-bit
 * registers. Line calls look up the register in kLineRegs and go through Write or Read, which wait
 * for the bus. A measurement goes from GetOutputs to Measure, which selects the channel, polls,
 * reads two bytes and scales the count with the row Calibration gives. Without a bus controller
 * nothing is sent, reads give 0 and measurements fail. SpecialFn prints readings on request.
 */
#include "drivers/GPIO/CGPIODriverTulvane.h"

#include <rtxcapi.h>

#include "drivers/I2C/CSMBusController.h"
#include "lumo/CLogger.h"

CGPIODriverTulvane* CGPIODriverTulvane::instance;

namespace {
constexpr u16 kChipAddress = 0x40;
// Indexed by line: 0-10 are the outputs (kOutputs), 11-25 the enables. GpioSet tells the two
// groups apart by index alone, so the order matters.
constexpr u16 kLineRegs[CGPIODriverTulvane::kLines] = {
    0x0900, 0x0902, 0x0904, 0x0906, 0x0908, 0x090A, 0x0910, 0x0912, 0x0914, 0x0916, 0x091C, 0x0302, 0x0303,
    0x0304, 0x0305, 0x0306, 0x0307, 0x0308, 0x0309, 0x030A, 0x030B, 0x030C, 0x030D, 0x030E, 0x0311, 0x0314};
// ADC channels of lines 11-23: {voltage, current}.
constexpr i32 kLineAdc[13][2] = {{153, 185}, {18, 19}, {20, 21}, {22, 23}, {24, 25}, {26, 27}, {28, 29},
                                 {30, 31},   {32, 33}, {34, 35}, {36, 37}, {10, -1}, {240, -1}};
// Exactly the 45 channels Calibration has a case for; a channel added to one belongs in the other
// too.
constexpr u16 kAll[45] = {0,  3,  10,  16,  18,  19,  20,  21,  22,  23,  24,  25,  26,  27,  28,
                          29, 30, 31,  32,  33,  34,  35,  36,  37,  56,  57,  58,  59,  88,  89,
                          90, 91, 100, 112, 113, 114, 115, 116, 117, 120, 121, 153, 185, 217, 240};
}  // namespace

CGPIODriverTulvane::CGPIODriverTulvane(char const* name, CObject* parent, CSMBusController* bus)
    : CGPIODriver(name, parent, 0, kLines) {
  CLogger::Print("%s: %lu\n", name, (unsigned long)kLines);
  BusControllerSet(bus);
  instance = this;
}
CGPIODriverTulvane::~CGPIODriverTulvane() {
  // Clears the pointer only while it still names this object, so a driver constructed later stays
  // registered.
  if (instance == this) instance = nullptr;
}

u16 CGPIODriverTulvane::LineRegister(u32 line) { return line < kLines ? kLineRegs[line] : 0; }

void CGPIODriverTulvane::Write(u16 reg, u8 value) {
  if (currentBus == nullptr) return;
  currentBus->Write(kChipAddress, reg, value, CSMBusController::kForever);
}
u8 CGPIODriverTulvane::Read(u16 reg) {
  u8 v = 0;
  Read2(reg, &v, 1);
  return v;
}
int CGPIODriverTulvane::Read2(u16 reg, u8* bytes, u64 length) {
  if (currentBus == nullptr) return 1;
  // The register address goes out high byte first: 0x4001 becomes 0x40, 0x01.
  u8 sub[2] = {u8(reg >> 8), u8(reg)};
  return currentBus->Read(kChipAddress, sub, 2, bytes, length, CSMBusController::kForever);
}

int CGPIODriverTulvane::GpioSet(u32 line, bool level) {
  if (line >= kLines) {
    LUMO_ERR("%s invalid gpio index %d\n", name, (int)line);
    return 0;
  }
  Write(kLineRegs[line], u8((level ? 1 : 0) | (line < kOutputs ? 0x80 : 0)));
  if (currentBus != nullptr) currentBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
  return 1;
}

int CGPIODriverTulvane::GpioRead(u32 line) { return line < kLines ? Read(kLineRegs[line]) & 1 : 0; }

int CGPIODriverTulvane::GetAdcChannel(u32 line) {
  i32 v, c;
  if (!GetAdcChannel(line, &v, &c)) return 0;
  return (int)((u32)v | (c < 0 ? 0xFFFFu : (u32)c) << 16);
}

bool CGPIODriverTulvane::GetAdcChannel(u32 line, i32* voltage, i32* current) {
  if (line >= 11 && line <= 23) {
    *voltage = kLineAdc[line - 11][0];
    *current = kLineAdc[line - 11][1];
    return true;
  }
  *voltage = -1;
  *current = -1;
  return false;
}

// The kind picks the formula in Convert and the printed unit; kind 0 marks a channel Measure
// refuses.
CGPIODriverTulvane::sAdcCal CGPIODriverTulvane::Calibration(u32 c) {
  switch (c) {
    case 0: return {2, 2500, 6105};
    case 3:
    case 20:
    case 36:
    case 56:
    case 58:
    case 89:
    case 90:
    case 91:
    case 100:
    case 153:
    case 240: return {2, 0, 12210};
    case 10:
    case 16:
    case 22:
    case 24:
    case 28: return {1, 0, 3663};
    case 18:
    case 26:
    case 30:
    case 32:
    case 34: return {2, 0, 17300};
    case 19:
    case 27:
    case 31:
    case 33:
    case 35: return {3, 0, 1775};
    case 21:
    case 37: return {3, 0, 2477};
    case 23: return {3, 0, 7490};
    case 25:
    case 29: return {3, 0, 2093};
    case 57:
    case 59: return {3, 0, 117};
    case 88:
    case 112:
    case 113:
    case 114:
    case 115:
    case 116:
    case 117:
    case 120:
    case 121: return {5, 3370, -894};
    case 185:
    case 217: return {4, 0, 25600};
    default: return {0, 0, 0};
  }
}

float CGPIODriverTulvane::Convert(sAdcCal const& cal, u32 count) {
  switch (cal.kind) {
    case 1:
    // Gain is in ten-thousandths per count: channel 0 at count 1000 gives 610.5 + 2500 = 3110.5
    // mV.
    case 2: return float(count) * float(cal.gain) / 10000.0f + float(cal.offset);
    // The offset is in tenths and the gain negative, so the temperature falls as the count rises:
    // count 3500 gives 337 - 312.9 = 24.1.
    case 5: return float(cal.offset) / 10.0f + float(count) * float(cal.gain) / 10000.0f;
    case 3:
    case 4: return float(count) * float(cal.gain) / 10.0f + float(cal.offset) * 1000.0f;
    default: return 0.0f;
  }
}

// One reading: select the channel, wait for the conversion (at most six
// polls 1 ms apart), read the 12-bit count and convert it.
float CGPIODriverTulvane::GetOutputs(u32 channel, bool print) {
  float v = 0.0f;
  return Measure(channel, print, &v) ? v : 0.0f;
}

bool CGPIODriverTulvane::Measure(u32 channel, bool print, float* value) {
  *value = 0.0f;
  Write(kAdcSelect, u8(channel));
  if (currentBus != nullptr) currentBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
  sAdcCal const cal = Calibration(channel);
  if (cal.kind == 0) {
    LUMO_ERR("%s unsupported ADC channel %d\n", name, (int)channel);
    return false;
  }
  bool done = false;
  for (int i = 0; i < 6 && !done; ++i) {
    done = (Read(kAdcStatus) & 1) != 0;
    // No delay after the sixth poll, since nothing would look at the status again.
    if (!done && i < 5) KS_delay(0, 1);
  }
  if (!done) {
    LUMO_ERR("%s: ADC timeout on channel %d\n", name, (int)channel);
    return false;
  }
  u8 b[2] = {0, 0};
  if (Read2(kAdcResult, b, 2) != 0) {
    LUMO_ERR("%s: Invalid read back (%x) on channel %d\n", name, 0xFFu, (int)channel);
    return false;
  }
  if (b[0] & 0x80) {
    LUMO_ERR("%s: Invalid read back (%x) on channel %d\n", name, b[0], (int)channel);
    return false;
  }
  if (b[0] & 0x40) {
    LUMO_ERR("%s: Overflow read back (%x) on channel %d\n", name, b[0], (int)channel);
    return false;
  }
  // The first byte carries the low four bits beside its flags, the second the high eight: 0x05,
  // 0x9A gives 0x9A5 = 2469, or about 3014.6 mV at gain 12210.
  u32 const count = (b[0] & 0x0Fu) | (u32(b[1]) << 4);
  float const v = Convert(cal, count);
  if (print) {
    char const* unit = cal.kind == 5 ? "C" : (cal.kind >= 3 ? "mA" : "mV");
    CLogger::Print(" %s: ADC read[%d, %x] = %f %s\n", name, (int)channel, (unsigned)count, (double)v, unit);
  }
  *value = v;
  return true;
}

int CGPIODriverTulvane::SpecialFn(unsigned long long code, unsigned long long list, unsigned long long count,
                                  unsigned long long) {
  if (code != 2780) return 0;
  if (count != 0) {
    // With a count, list is the address of an array of u32 channels, of which at most 64 are read;
    // without one it is a channel number itself, or 51739 for all of kAll.
    u32 const* channels = (u32 const*)(uintptr_t)list;
    for (unsigned long long i = 0; channels != nullptr && i < count && i < 64; ++i) GetOutputs(channels[i], true);
  } else if (list == 51739) {
    for (u16 c : kAll) GetOutputs(c, true);
  } else {
    GetOutputs((u32)list, true);
  }
  return 0;
}
