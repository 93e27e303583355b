#include "drivers/NVMParser/CNVStorage.h"

#include "drivers/I2C/CSMBusController.h"
#include "drivers/NVMParser/NVMCheck.h"
#include "lumo/lumoHeap.h"

namespace {

u32 Le16(u8 const* p) { return u32(p[0]) | u32(p[1]) << 8; }
u32 Le32(u8 const* p) { return Le16(p) | Le16(p + 2) << 16; }

char const kBase34[] = "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ";

u32 DigitValue(char c) {
  for (u32 i = 0; i < 34; ++i)
    if (kBase34[i] == c) return i;
  return 0;
}

// Serial-number section bytes the getters read.
constexpr u32 kSerialBytes = 28;
// Colour section bytes the getters read.
constexpr u32 kColourBytes = 11;

}  // namespace

// ---- the section ----

CNVStorageSection::CNVStorageSection(char const* name, CObject* parent, u8 const* data, u32 size, eProtectionType type,
                                     u32 capacity)
    : CDeviceDriver(name, parent, u32(0)),
      bankCapacity(capacity),
      banks(nullptr),
      bankSize(0),
      allocatedBanks(0),
      currentBank(0),
      protectionType(type) {
  if (capacity != 0) banks = static_cast<u8**>(_lumoCalloc(capacity, sizeof(u8*)));
  if (banks == nullptr) bankCapacity = 0;
  if (data != nullptr && size != 0 && Init(size)) Write(0, data, size);
}

CNVStorageSection::~CNVStorageSection() {
  Reset();
  if (banks != nullptr) _lumoFree(banks);
  banks = nullptr;
}

int CNVStorageSection::Info() const {
  CDeviceDriver::Info();
  infoOutputter("  Class: CNVStorageSection\n");
  infoOutputter("   Bank Size       = %d\n", (int)bankSize);
  infoOutputter("   Bank Count      = %d\n", (int)allocatedBanks);
  infoOutputter("   Current Bank    = %d\n", (int)currentBank);
  infoOutputter("   Protection Type = %d\n", (int)protectionType);
  return 0;
}

int CNVStorageSection::Reset() {
  for (u32 i = 0; banks != nullptr && i < bankCapacity; ++i) {
    if (banks[i] != nullptr) _lumoFree(banks[i]);
    banks[i] = nullptr;
  }
  bankSize = 0;
  allocatedBanks = 0;
  currentBank = 0;
  return 0;
}

u8* CNVStorageSection::GetDataPointer() {
  if (banks == nullptr || currentBank >= bankCapacity) return nullptr;
  return banks[currentBank];
}

u8 const* CNVStorageSection::Bytes(u32 need) { return bankSize >= need ? GetDataPointer() : nullptr; }

u32 CNVStorageSection::Read(int offset, u8* buffer, u32 length) {
  u8* bank = GetDataPointer();
  if (offset < 0 || buffer == nullptr || length == 0 || u64(offset) + length > bankSize || bank == nullptr) return 0;
  for (u32 i = 0; i < length; ++i) buffer[i] = bank[u32(offset) + i];
  return 1;
}

u32 CNVStorageSection::Write(int offset, u8 const* data, u32 length) {
  u8* bank = GetDataPointer();
  if (offset < 0 || data == nullptr || length == 0 || u64(offset) + length > bankSize || bank == nullptr) return 0;
  for (u32 i = 0; i < length; ++i) bank[u32(offset) + i] = data[i];
  return 1;
}

u32 CNVStorageSection::SetBank(u32 bank) {
  if (banks == nullptr || bank >= bankCapacity) return 0;
  currentBank = bank;
  if (banks[bank] != nullptr) return 1;
  if (bankSize == 0) return 0;
  banks[bank] = static_cast<u8*>(_lumoCalloc(1, bankSize));
  if (banks[bank] == nullptr) return 0;
  ++allocatedBanks;
  return 1;
}

u32 CNVStorageSection::Init(u32 size) {
  if (size == 0 || banks == nullptr || banks[0] != nullptr || allocatedBanks != 0) return 0;
  bankSize = size;
  return SetBank(0);
}

CNVStorageSection::eProtectionType CNVStorageSection::SetProtection(eProtectionType type) {
  eProtectionType previous = protectionType;
  protectionType = type;
  return previous;
}

bool CNVStorageSection::Validate(eProtectionType type) {
  if (type == kProtectionNone) return true;
  if (type != kProtection8 && type != kProtection16) return false;
  u8* d = GetDataPointer();
  u32 n = bankSize;
  // A bank too small to hold the trailer and one byte has nothing to check.
  u32 trailer = type == kProtection8 ? 2 : 6;
  if (d == nullptr || n <= trailer) return false;
  if (type == kProtection8 && d[n - 2] == 0xFF && d[n - 1] == 0xFF) return false;
  if (type == kProtection16 && Le32(d + n - 6) == 0xFFFFFFFFu && d[n - 2] == 0xFF && d[n - 1] == 0xFF) return false;

  auto crcMatches = [&]() {
    u32 crc = CRC32(d, n - trailer);
    return type == kProtection8 ? (crc & 0xFF) == d[n - 2] : crc == Le32(d + n - 6);
  };
  if (crcMatches()) return true;

  bool zero = true;
  for (u32 i = 0; i < n && zero; ++i) zero = d[i] == 0;
  if (zero) return false;

  int fixed;
  if (type == kProtection8) {
    u8 code = d[n - 1];
    s32 position = s32(eccCheck8(d, n - 1, code));
    if (position < 0) return false;
    if (position == 0) return crcMatches();
    fixed = eccFix8(d, n - 1, &code, position);
    d[n - 1] = code;
  } else {
    u16 code = u16(Le16(d + n - 2));
    s32 position = s32(eccCheck16(d, n - 2, code));
    if (position < 0) return false;
    if (position == 0) return crcMatches();
    fixed = eccFix16(d, n - 2, &code, position);
    d[n - 2] = u8(code);
    d[n - 1] = u8(code >> 8);
  }
  // The repair is kept only when the CRC confirms it: a code that cannot
  // locate the error (two or more bits wrong, or a bit past the reach of the
  // 7-bit syndrome) would otherwise pass a changed copy as valid.
  return fixed != 0 && crcMatches();
}

// ---- serial number ----

CNVStorageSerialNumber::CNVStorageSerialNumber(char const* name, CObject* parent, u8 const* data, u32 size,
                                               u32 capacity)
    : CNVStorageSection(name, parent, data, size, kProtection8, capacity), format(0), text{}, decoded(0) {}

u32 CNVStorageSerialNumber::SetBank(u32 bank) {
  format = 0;
  decoded = 0;
  return CNVStorageSection::SetBank(bank);
}

u32 CNVStorageSerialNumber::DetermineFormat() {
  u8 const* d = Bytes(1);
  format = d != nullptr && d[0] >= 1 && d[0] <= 4 ? d[0] : 0;
  return format != 0 ? 1 : 0;
}

bool CNVStorageSerialNumber::Validate(eProtectionType type) {
  if (!CNVStorageSection::Validate(type)) return false;
  if (format == 0) DetermineFormat();
  u8 const* d = Bytes(1);
  return format >= 1 && format <= 4 && d != nullptr && d[0] == format;
}

bool CNVStorageSerialNumber::Decode() {
  if (decoded) return true;
  u8 const* d = Bytes(kSerialBytes);
  if (d == nullptr || format < 2 || format > 4) return false;
  for (char& c : text) c = '0';
  if (stringDecodeBase34(d + 13, 11, text, sizeof text) < 0) return false;
  text[17] = '\0';
  decoded = 1;
  return true;
}

s32 CNVStorageSerialNumber::GetNVMRevision() {
  u8 const* d = Bytes(1);
  return d != nullptr ? s32(d[0]) : -1;
}

s32 CNVStorageSerialNumber::GetModuleID() {
  u8 const* d = Bytes(kSerialBytes);
  if (d == nullptr) return -1;
  if (format == 1) return s32(d[21] | u32(d[22]) << 8 | u32(d[23]) << 16);
  if (!Decode()) return -1;
  u32 id = 0;
  for (int i = 7; i <= 10; ++i) id = id * 34 + DigitValue(text[i]);
  return s32(id);
}

bool CNVStorageSerialNumber::GetDate(sNVStorageDate* date) {
  u8 const* d = Bytes(kSerialBytes);
  if (date == nullptr || d == nullptr || format < 1 || format > 4) return false;
  if (format == 1) {
    date->year = u16(2010 + (d[18] & 0x0F));
    date->week = u8(d[19] & 0x3F);
    date->dayOfWeek = u8(d[20] & 0x07);
    return true;
  }
  *date = {};
  if (!Decode()) return false;
  date->year = u16(2010 + DigitValue(text[3]));
  date->week = u8(34 * DigitValue(text[4]) + DigitValue(text[5]));
  date->dayOfWeek = u8(DigitValue(text[6]));
  return true;
}

bool CNVStorageSerialNumber::GetModuleConfig(u8* c) {
  u8 const* d = Bytes(kSerialBytes);
  if (c == nullptr || d == nullptr || format < 1 || format > 4) return false;
  u8 const v[9] = {d[1],  d[2], u8(d[3] >> 4), u8(d[7] >> 4), u8(d[4] >> 4), u8(d[6] >> 4), format == 1 ? d[16] : d[11],
                   d[26], d[27]};
  for (u32 i = 0; i < 9; ++i) c[i] = v[i];
  return true;
}

char const* CNVStorageSerialNumber::GetSerialNumString() { return Decode() ? text : nullptr; }

// ---- colour calibration ----

CNVStorageColorCal::CNVStorageColorCal(char const* name, CObject* parent, u8 const* data, u32 size, u32 capacity)
    : CNVStorageSection(name, parent, data, size, kProtection8, capacity), format(1), scaleFactor(3) {}

bool CNVStorageColorCal::Validate(eProtectionType type) {
  if (!CNVStorageSection::Validate(type)) return false;
  scaleFactor = 3;
  u8 const* d = Bytes(1);
  return d != nullptr && (d[0] & 0x0E) == 0;
}

s32 CNVStorageColorCal::GetMode() {
  u8 const* d = Bytes(1);
  return d != nullptr ? s32(d[0] & 0x0F) : -1;
}

s32 CNVStorageColorCal::U16At(u32 offset) {
  u8 const* d = Bytes(offset + 2);
  return d != nullptr ? s32(Le16(d + offset)) : -1;
}

u32 CNVStorageColorCal::GetIndicatorLEDCorrectionFactor() {
  u8 const* d = Bytes(kColourBytes);
  if (d == nullptr) return 16384;
  u32 v = Le16(d + 9);
  if (v == 0 || v == 0xFFFF) v = 1024;
  if (v < 512) v = 512;
  if (v > 1280) v = 1280;
  return ((1u << 30) / v + 32) >> 6;
}

// ---- lens shading ----

CNVStorageLscCal::CNVStorageLscCal(char const* name, CObject* parent, u8 const* data, u32 size, u32 capacity)
    : CNVStorageSection(name, parent, data, size, kProtection16, capacity), format(1) {}

// ---- defect pixels ----

CNVStorageDpc::CNVStorageDpc(char const* name, CObject* parent, u8 const* data, u32 size, u32 capacity)
    : CNVStorageSection(name, parent, data, size, kProtection16, capacity), listFormat(0) {
  if (data != nullptr && size != 0) {
    u32 f = data[0] >> 4;
    listFormat = f == 1 || f == 2 ? f : 0;
  }
}

u32 CNVStorageDpc::DetermineFormat() {
  u8 const* d = Bytes(1);
  u32 f = d != nullptr ? d[0] >> 4 : 0;
  listFormat = f == 1 || f == 2 ? f : 0;
  return listFormat != 0 ? 1 : 0;
}

bool CNVStorageDpc::Validate(eProtectionType type) {
  if (!CNVStorageSection::Validate(type)) return false;
  if (listFormat == 0) DetermineFormat();
  u8 const* d = Bytes(1);
  if (d == nullptr) return false;
  return (listFormat == 2 && d[0] == 0x21) || (listFormat == 1 && d[0] == 0x11);
}

u32 CNVStorageDpc::GetCount() {
  u8 const* d = Bytes(3);
  if (d == nullptr || (listFormat != 1 && listFormat != 2)) return 0xFFFFFFFFu;
  return Le16(d + 1);
}

u8 const* CNVStorageDpc::GetPixelArray() {
  u8 const* d = Bytes(3);
  if (d == nullptr || (listFormat != 1 && listFormat != 2)) return nullptr;
  return d + 3;
}

// ---- the EEPROM ----

CNVStorageON24LS128_256::CNVStorageON24LS128_256(char const* name, CObject* parent, CSMBusController* controller)
    : CDeviceDriver(name, parent, u32(kAddress)), currentBank(0), bankSize(0), bus(controller) {}

CNVStorageON24LS128_256* CNVStorageON24LS128_256::IsAttached(CSMBusController* bus, char const* name, CObject* parent) {
  if (bus == nullptr) return nullptr;
  u8 const first[2] = {0x00, 0x00};
  u8 byte = 0;
  if (bus->Read(kAddress, first, 2, &byte, 1, kTimeout) != 0) {
    // A module without the part is no bus fault: take back the one count the
    // failed probe left (never below zero).
    if (bus->ErrorCountGet() != 0) bus->ErrorCountAdd(u32(-1));
    return nullptr;
  }
  CNVStorageON24LS128_256* part = new CNVStorageON24LS128_256(name, parent, bus);
  if (part == nullptr) return nullptr;
  // The 128-Kbit modules carry a byte above 0x3F at 0x0004. When that read
  // fails the smaller size is assumed, so that no read addresses past it.
  u8 const sizeProbe[2] = {0x00, 0x04};
  u32 size = kSmall;
  if (bus->Read(kAddress, sizeProbe, 2, &byte, 1, kTimeout) == 0 && byte <= 0x3F) size = kLarge;
  part->nvmDataSize = size;
  part->bankSize = size;
  return part;
}

u32 CNVStorageON24LS128_256::Transfer(bool write, int offset, u8* buffer, u8 const* data, u32 length) {
  if (offset < 0 || (write ? data == nullptr : buffer == nullptr)) return 0;
  u32 size = nvmDataSize;
  if (u32(offset) >= size) return 1;
  if (length > size - u32(offset)) length = size - u32(offset);
  u32 address = (currentBank * bankSize + u32(offset)) & 0xFFFF;
  u32 done = 0;
  while (done < length) {
    u32 chunk = length - done < kChunk ? length - done : kChunk;
    u8 const sub[2] = {u8(address >> 8), u8(address)};
    int rc = write ? bus->Write(kAddress, sub, 2, data + done, chunk, kTimeout)
                   : bus->Read(kAddress, sub, 2, buffer + done, chunk, kTimeout);
    if (rc != 0) return 0;
    done += chunk;
    address = (address + chunk) & 0xFFFF;
  }
  return 1;
}

u32 CNVStorageON24LS128_256::Read(int offset, u8* buffer, u32 length) {
  return Transfer(false, offset, buffer, nullptr, length);
}

u32 CNVStorageON24LS128_256::Write(int offset, u8 const* data, u32 length) {
  return Transfer(true, offset, nullptr, data, length);
}

u32 CNVStorageON24LS128_256::SetBank(u32 bank) {
  if (bank != 0) return 0;
  currentBank = 0;
  return 1;
}

// ---- the probe table and the image classifier ----

NVStorageProbe const _nvStorageArray[] = {CNVStorageON24LS128_256::IsAttached, nullptr};

u32 DetermineNVMFormat(u8 const* data, u32 size) {
  if (data == nullptr || size == 0) return 255;
  if (data[0] == 0x00 || data[0] == 0xFF) return 0;
  if (data[0] >= 1 && data[0] <= 4) return data[0];
  return 255;
}
