/*
 * Programs a CSI-2 receiver through memory-mapped 32-bit words and services its interrupt.
 * CMipiCsi2 drives a single register block; CMipiCsi2_Vuno splits the work between a host block,
 * which holds the lane count and the D-PHY controls, and a receiver block, which holds format,
 * size and interrupt status. Construction hooks the interrupt line, and from then on the handler
 * shares lastStatus, errors and the callback with the methods the owner calls. In the two-block
 * class DphyControl sets up the PHY for the link rate, but only OnOff(true) enables the receiver
 * block, so a stream needs both.
 */
#include "drivers/MIPI/CMipiCsi2.h"

#include "lumo/CISRManager.h"
#include "lumo/CLogger.h"
#include "lumo/lumoRegs.h"

namespace {
// Upper limits (exclusive, bit/s) of the D-PHY's frequency ranges and their codes.
struct sRange {
  u32 limit;
  u8 code;
};
constexpr u32 M = 1000000u;
// The limits must stay in ascending order, because the search takes the first one above the rate.
constexpr sRange kRanges[] = {
    {90 * M, 0x00},   {100 * M, 0x10},  {110 * M, 0x20},  {120 * M, 0x30},  {130 * M, 0x01},  {140 * M, 0x11},
    {150 * M, 0x21},  {160 * M, 0x31},  {170 * M, 0x02},  {180 * M, 0x12},  {190 * M, 0x22},  {205 * M, 0x32},
    {220 * M, 0x03},  {235 * M, 0x13},  {250 * M, 0x23},  {275 * M, 0x33},  {300 * M, 0x04},  {325 * M, 0x14},
    {350 * M, 0x25},  {400 * M, 0x35},  {450 * M, 0x05},  {500 * M, 0x16},  {550 * M, 0x26},  {600 * M, 0x37},
    {650 * M, 0x07},  {700 * M, 0x18},  {750 * M, 0x28},  {800 * M, 0x39},  {850 * M, 0x09},  {900 * M, 0x19},
    {950 * M, 0x29},  {1000 * M, 0x3A}, {1050 * M, 0x0A}, {1100 * M, 0x1A}, {1150 * M, 0x2A}, {1200 * M, 0x3B},
    {1250 * M, 0x0B}, {1300 * M, 0x1B}, {1350 * M, 0x2B}, {1400 * M, 0x3C}, {1450 * M, 0x0C}, {1500 * M, 0x1C},
    {1550 * M, 0x2C}, {1600 * M, 0x3D}, {1650 * M, 0x0D}, {1700 * M, 0x1D}, {1750 * M, 0x2E}, {1800 * M, 0x3E},
    {1850 * M, 0x0E}, {1900 * M, 0x1E}, {1950 * M, 0x2F}, {2000 * M, 0x3F}, {0xFFFFFFFFu, 0x0F},
};
constexpr u32 kStatusWord = 5;
}  // namespace

// A rate equal to a limit falls into the next range: 800 Mbit/s is not below 800, so it gets the
// 850 entry's code 0x09. Only 0xFFFFFFFF passes the whole table and yields 0.
u32 CMipiCsi2::FrequencyRange(u32 rate) {
  for (auto const& r : kRanges)
    if (rate < r.limit) return r.code;
  return 0;
}

CMipiCsi2::CMipiCsi2(char const* name, CObject* parent, u64 registers, u32 l)
    : CDeviceDriver(name, parent, reinterpret_cast<void*>((uintptr_t)registers)),
      handle(0),
      callback(nullptr),
      user(nullptr),
      lastStatus(0),
      errors(0),
      line(l) {
  // The members are set before this point because the handler can run on this object as soon as
  // the line is unmasked. Without an interrupt manager the handle stays 0, which the destructor
  // takes as nothing to unregister.
  if (CISRManager::instance != nullptr) {
    handle = CISRManager::instance->Register((int)line, &CMipiCsi2::BaseHandler, this);
    CISRManager::instance->Unmask((int)line);
  }
}

CMipiCsi2::~CMipiCsi2() {
  if (handle != 0 && CISRManager::instance != nullptr) CISRManager::instance->Unregister(handle);
}

u32 CMipiCsi2::Word(u32 word) const { return lumoRegRead32((uintptr_t)registerBase + 4ull * word); }
void CMipiCsi2::WordSet(u32 word, u32 value) { lumoRegWrite32((uintptr_t)registerBase + 4ull * word, value); }

// Writes back exactly the bits it read, so a source raised between the read and the write stays
// pending. Bits 28 to 31 are acknowledged and kept in lastStatus but cause no callback; errors
// counts only the interrupts passed to a callback.
int CMipiCsi2::BaseHandler(void* p) {
  auto* self = static_cast<CMipiCsi2*>(p);
  u32 status = self->Word(kStatusWord);
  self->lastStatus = status;
  self->WordSet(kStatusWord, status);
  if (self->callback != nullptr && (status & 0x0FFFFFFFu) != 0) {
    self->errors++;
    self->callback(self->user, (uintptr_t)self->registerBase + 4ull * kStatusWord, status);
  }
  return 1;
}

void CMipiCsi2::InstallCallback(MipiCsi2Callback function, void* u) {
  callback = function;
  user = u;
}

int CMipiCsi2::OnOff(bool on) {
  WordSet(0, on ? 1u : 0u);
  return 0;
}

// Overwrites the whole of word 0, so the enable bit drops along with the reset request and
// OnOff(true) is needed afterwards.
int CMipiCsi2::Reset() {
  WordSet(0, 16);
  return 0;
}

void CMipiCsi2::ShadowRegistersUpdate() { WordSet(0, Word(0) | 1u << 16); }

// Formats 0 to 3 become the CSI-2 data types 0x2A to 0x2D, and other values fall back to 0x2B. The
// type sits in bits 2 to 7, above the lane count in the same word, hence the masked update: format
// 1 gives 0x2B << 2 = 0xAC.
void CMipiCsi2::DataFormatSet(eFEPixelFormat format) {
  u32 type = (u32)format <= 3 ? 0x2Au + (u32)format : 0x2Bu;
  WordSet(2, (Word(2) & ~0xFCu) | type << 2);
}

void CMipiCsi2::DataLaneCountSet(eCSO2LaneCnt lanes) { WordSet(2, (Word(2) & ~3u) | ((u32)lanes & 3u)); }

void CMipiCsi2::ResolSet(u32 width, u32 height) { WordSet(11, (height & 0xFFFFu) | width << 16); }

// The mask holds one enable bit per lane, so code 3 (four lanes) gives 15. Switching on replaces
// all of word 1, while switching off clears just these bits. The last argument is used here as a
// settle value, not as a rate in bit/s as in CMipiCsi2_Vuno.
int CMipiCsi2::DphyControl(bool on, eCSO2LaneCnt lanes, u8, u32 settle) {
  u32 mask = lanes == 1 ? 3u : lanes == 2 ? 7u : lanes == 3 ? 15u : 1u;
  if (on)
    WordSet(1, settle << 27 | ((settle >> 6) & 3u) << 25 | mask);
  else
    WordSet(1, Word(1) & ~mask);
  return 0;
}

u32 CMipiCsi2::VersionGet() { return Word(6); }

void CMipiCsi2::InterruptEnable(eCSI2IntSrc sources) { WordSet(4, sources == 0 ? 0xFFFFFFFFu : Word(4) | sources); }

void CMipiCsi2::InterruptDisable(eCSI2IntSrc sources) { WordSet(4, sources == 0 ? 0u : Word(4) & ~sources); }

// Shares word 1 with DphyControl and replaces it whole, so whichever is called last determines the
// lane enables.
void CMipiCsi2::AnalogControl(u16 a, u16 b) { WordSet(1, (u32)b | (u32)a << 16); }

void CMipiCsi2::ClearAllInt() { WordSet(kStatusWord, 0xFFFFFFFFu); }

// The words are saved before DphyControl, which already alters word 1, and written back once the
// reset has been requested. The shadow update comes after them, and the receiver is enabled last.
int CMipiCsi2::AllRegRecover() {
  static constexpr u32 kSaved[5] = {1, 2, 4, 9, 11};
  u32 saved[5];
  for (u32 i = 0; i < 5; ++i) saved[i] = Word(kSaved[i]);
  DphyControl(false, kCSI2Lanes4, 0, 0);
  Reset();
  for (u32 i = 0; i < 5; ++i) WordSet(kSaved[i], saved[i]);
  ShadowRegistersUpdate();
  return OnOff(true);
}

// Both waits are bounded, and a return of 1 means that one ran out. The second loop writes word 1
// until it reads back, which shows that the registers accept writes again. On success word 1 is
// left at 0, so the lanes need setting up again, unlike after AllRegRecover.
int CMipiCsi2::ErrorRecover() {
  WordSet(0, 16);
  u32 reads = 0;
  while (Word(0) & 16u) {
    if (++reads >= 65534) return 1;
  }
  for (u32 i = 0; i < 65535; ++i) {
    WordSet(1, 1);
    if (Word(1) == 1) {
      WordSet(1, 0);
      return 0;
    }
  }
  return 1;
}

void CMipiCsi2::ErrorReport() { LUMO_ERR("%s: MIPI error (interrupt source = %#x)", Name(), lastStatus); }

// ---- this generation: a host block H and a receiver block R ----


CMipiCsi2_Vuno::CMipiCsi2_Vuno(char const* name, CObject* parent, u64 hostBlock, u64 receiverBlock, u32 l)
    : CMipiCsi2(name, parent, hostBlock, l), host(hostBlock), receiver(receiverBlock) {
  // The base constructor has already hooked BaseHandler, which reads the status from the host
  // block. The line is masked during the swap so that no interrupt arrives between the two
  // registrations.
  if (CISRManager::instance != nullptr) {
    CISRManager::instance->Mask((int)line);
    if (handle != 0) CISRManager::instance->Unregister(handle);
    handle = CISRManager::instance->Register((int)line, &CMipiCsi2_Vuno::Handler, this);
    CISRManager::instance->Unmask((int)line);
  }
}

bool CMipiCsi2_Vuno::Blocks(u32 index, u64* hostBlock, u64* receiverBlock, u32* interruptLine) {
  if (index > 1) return false;
  if (hostBlock != nullptr) *hostBlock = kHostBase + kHostStride * index;
  if (receiverBlock != nullptr) *receiverBlock = kReceiverBase + kReceiverStride * index;
  if (interruptLine != nullptr) *interruptLine = kLine[index];
  return true;
}

u32 CMipiCsi2_Vuno::H(u32 word) const { return lumoRegRead32(host + 4ull * word); }
void CMipiCsi2_Vuno::HSet(u32 word, u32 value) { lumoRegWrite32(host + 4ull * word, value); }
u32 CMipiCsi2_Vuno::R(u32 word) const { return lumoRegRead32(receiver + 4ull * word); }
void CMipiCsi2_Vuno::RSet(u32 word, u32 value) { lumoRegWrite32(receiver + 4ull * word, value); }

// Unlike BaseHandler, it calls the callback on every interrupt and counts errors even without one.
// Word 7 is only read here, so its bits remain for ErrorCheck and ErrorReport, which clear them.
int CMipiCsi2_Vuno::Handler(void* p) {
  auto* self = static_cast<CMipiCsi2_Vuno*>(p);
  u32 status = self->R(3);
  self->RSet(3, status);
  self->lastStatus = status;
  if ((status & 1u) || ((status & 0x400u) && (self->R(7) & 0x60u))) self->errors++;
  if (self->callback != nullptr) self->callback(self->user, 0, status);
  return 1;
}

bool CMipiCsi2_Vuno::IsOn() const { return (H(2) & 1u) && (H(3) & 1u) && (H(4) & 1u) && (R(0) & 1u); }

// Words 3 and 4 go to 0 before 1, so the PHY sees a fresh reset release even if they were already
// 1. The receiver is enabled last, behind a running PHY. Switching off leaves words 3 and 4 alone.
int CMipiCsi2_Vuno::OnOff(bool on) {
  HSet(2, (H(2) & ~1u) | (on ? 1u : 0u));
  if (on) {
    HSet(3, 0);
    HSet(3, 1);
    HSet(4, 0);
    HSet(4, 1);
    (void)H(5);
  }
  RSet(0, (R(0) & ~1u) | (on ? 1u : 0u));
  return 0;
}

// Formats not listed get code 0. Only the low byte of word 10 changes, which preserves bit 16 as
// set by Reset; words 23 to 25 get the same setting for each format.
void CMipiCsi2_Vuno::DataFormatSet(eFEPixelFormat format) {
  u32 code = 0;
  switch ((u32)format) {
    case 0: code = 0; break;
    case 1: code = 1; break;
    case 2: code = 2; break;
    case 3: code = 3; break;
    case 6: code = 8; break;
    case 11: code = 0x10; break;
    case 12: code = 0x11; break;
    default: code = 0; break;
  }
  RSet(10, (R(10) & ~0xFFu) | code);
  RSet(23, (R(23) & ~0x003F0FFFu) | 1u << 20);
  RSet(24, R(24) & 0xC0C0F000u);
  RSet(25, R(25) & ~0xFFFFFFu);
}

// Width is in the low half here, the reverse of the base layout, and each size has 14 bits: 4032 x
// 3024 gives 0x0BD00FC0, while 16384 would be stored as 0.
void CMipiCsi2_Vuno::ResolSet(u32 width, u32 height) {
  RSet(12, (R(12) & 0xC000C000u) | (width & 0x3FFFu) | (height & 0x3FFFu) << 16);
}

void CMipiCsi2_Vuno::ResolGet(u32* width, u32* height) const {
  u32 const v = R(12);
  if (width != nullptr) *width = v & 0x3FFFu;
  if (height != nullptr) *height = (v >> 16) & 0x3FFFu;
}

void CMipiCsi2_Vuno::DataLaneCountSet(eCSO2LaneCnt lanes) { HSet(1, (H(1) & ~3u) | ((u32)lanes & 3u)); }

// Leaves the PHY held in reset; OnOff(true) or DphyControl releases it by setting words 3 and 4.
int CMipiCsi2_Vuno::Reset() {
  HSet(3, 0);
  HSet(4, 0);
  RSet(10, R(10) | 1u << 16);
  return 0;
}

// The source argument is ignored and a fixed set is enabled, which includes bits 0 and 10 that
// Handler tests for errors.
void CMipiCsi2_Vuno::InterruptEnable(eCSI2IntSrc) {
  RSet(4, 0xF401);
  HSet(10, 0x1FFFFFFF);
  HSet(11, 0xFFFF);
  RSet(8, 0);
}

void CMipiCsi2_Vuno::InterruptDisable(eCSI2IntSrc) {
  RSet(4, 0);
  HSet(10, 0);
  HSet(11, 0);
  RSet(8, 0);
}

void CMipiCsi2_Vuno::ClearAllInt() { RSet(3, 0xFFFFFFFFu); }

// Sends the code's upper four bits, then its low byte, then the value. With bit 16 of the data
// word set, a byte is put out while the clock is high and the clock then falls; with it clear, the
// byte is put out while the clock is low and the clock then rises. Code 0x307 thus goes out as 3,
// then 0x07. The clock is left high, which is why a call starts by lowering it.
void CMipiCsi2_Vuno::PhyTestWrite(u32 code, u32 value) {
  enum : u32 { kControl = 12, kData = 13, kClock = 2 };
  if (H(kControl) & kClock) HSet(kControl, H(kControl) & ~kClock);
  HSet(kData, 0);
  HSet(kData, 0x10000);
  HSet(kControl, kClock);
  HSet(kData, 0x10000);
  HSet(kControl, 0);
  HSet(kData, 0);
  HSet(kData, (code >> 8) & 0xFu);
  HSet(kControl, kClock);
  HSet(kControl, 0);
  HSet(kData, 0x10000);
  HSet(kControl, kClock);
  HSet(kData, 0x10000 | (code & 0xFFu));
  HSet(kControl, 0);
  // Bit 16 is dropped in a write of its own, before the data changes, so the value is not
  // presented as part of the code.
  HSet(kData, H(kData) & ~0x10000u);
  HSet(kData, value & 0xFFu);
  HSet(kControl, kClock);
  HSet(kControl, 0);
  HSet(kControl, kClock);
}

// Runs the full bring-up whatever the on flag says. Words 2 and 3 stay 0 while the test registers
// are written and are raised only at the end.
int CMipiCsi2_Vuno::DphyControl(bool, eCSO2LaneCnt lanes, u8, u32 rate) {
  DataLaneCountSet(lanes);
  u32 range = FrequencyRange(rate);
  HSet(2, 0);
  HSet(3, 0);
  HSet(12, 0);
  HSet(12, 1);
  HSet(12, 0);
  HSet(13, 0);
  static constexpr u32 kWrites[7][2] = {{0x002, 0},    {0x001, 0x20}, {0x0E2, 0xE1}, {0x0E3, 0x01},
                                        {0x0E4, 0x01}, {0x0E0, 0x80}, {0x0E1, 0x01}};
  // The first entry's 0 is a placeholder; the range code found for the rate is written in its
  // place.
  for (u32 i = 0; i < 7; ++i) PhyTestWrite(kWrites[i][0], i == 0 ? range : kWrites[i][1]);
  DataLaneCountSet(lanes);
  HSet(2, 1);
  HSet(3, 1);
  HSet(4, 1);
  return 0;
}

// False writes nothing, so it does not undo an inversion set earlier.
void CMipiCsi2_Vuno::DphyPolarityControlClock(bool invert) {
  if (invert) PhyTestWrite(0x307, 1);
}

void CMipiCsi2_Vuno::DphyPolarityControlData(u32 mask) {
  if (mask & 1u) PhyTestWrite(0x507, 1);
  if (mask & 2u) PhyTestWrite(0x707, 1);
}

u32 CMipiCsi2_Vuno::VersionGet() { return H(0); }

// Writes back every bit it read, including those outside the error mask, so a condition is
// reported once and is then gone for Handler and ErrorReport too.
int CMipiCsi2_Vuno::ErrorCheck() {
  u32 v = R(7);
  RSet(7, v);
  if (v & 0xF817u) {
    errors++;
    return 1;
  }
  return 0;
}

void CMipiCsi2_Vuno::ErrorReport() {
  u32 a = H(8), b = H(9), c = R(7);
  RSet(7, c);
  LUMO_ERR("%s: MIPI error (0x%08x, 0x%08x, x%08x)", Name(), a, b, c);
}
