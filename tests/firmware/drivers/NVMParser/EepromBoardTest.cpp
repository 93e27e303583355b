// The module EEPROM driver on the booted board, through the I2C bus
// controller and the master model, against the EEPROM chip model: the probe
// and the size byte, transfers cut into chunks of at most 59 bytes at
// advancing addresses, the clamp at the end of the part, a part that stops
// answering half-way through a read, and generated images read back over the
// bus into the sections and the module parser.
#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <cstring>
#include <string>
#include <vector>

#include "EepromSupport.h"
#include "drivers/I2C/CSMBusController.h"
#include "drivers/NVMParser/CNVStorage.h"
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserDualCamera.h"
#include "eeprom.h"
#include "fwtest/board_test.h"
#include "i2c.h"
#include "lumo/rtxc/CEnvironment.h"

namespace {

using EepromOnBoard = fwtest::BoardTest;
using nvmgen::Json;

CSMBusController* NewBus() {
  auto* bus = new CSMBusController("Smb00", CEnvironment::instance, (void*)(uintptr_t)chips::kI2cBase, 0, 20);
  KS_delay(0, 2);  // its task resets the master and takes the line
  return bus;
}

nvmgen::Image Generated(Json const& d) {
  std::string error;
  nvmgen::Image image = nvmgen::Build(d, &error);
  EXPECT_EQ(error, "");
  return image;
}

// Byte i of the pattern the part is loaded with.
uint8_t Pattern(size_t i) { return uint8_t(i * 37 + (i >> 8) + 1); }

struct Part {
  chips::Eeprom chip;
  explicit Part(unsigned size, uint8_t sizeByte = 0x00) : chip(size) {
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < size; ++i) image[i] = Pattern(i);
    image[4] = sizeByte;
    chip.Load(image);
    chips::Bus(0).Attach(&chip);
  }
};

// Data bytes of the read transfers to the part, in bus order.
std::vector<size_t> ReadSizes() {
  std::vector<size_t> sizes;
  for (auto const& t : chips::Bus(0).transfers)
    if (t.address == chips::Eeprom::kAddress && t.read && t.acked) sizes.push_back(t.bytes.size());
  return sizes;
}

TEST_F(EepromOnBoard, ProbeFindsThePartAndItsSize) {
  static Part part(32768);
  static u32 sizes[3];
  static bool absent;
  static u32 errorsBefore, errorsAfter;
  static size_t nacked;
  ASSERT_TRUE(RunInTask([] {
    CSMBusController* bus = NewBus();
    uint8_t const sizeBytes[3] = {0x40, 0x3F, 0x00};
    for (int i = 0; i < 3; ++i) {
      part.chip.Load({sizeBytes[i]}, 4);
      CNVStorageON24LS128_256* nv = CNVStorageON24LS128_256::IsAttached(bus, "NVStorage", nullptr);
      sizes[i] = nv != nullptr ? nv->NVMDataSizeGet() : 0;
      delete nv;
    }
    part.chip.faults.nackAddress = true;
    errorsBefore = bus->ErrorCountGet();
    size_t first = chips::Bus(0).transfers.size();
    absent = CNVStorageON24LS128_256::IsAttached(bus, "NVStorage", nullptr) == nullptr;
    errorsAfter = bus->ErrorCountGet();
    for (size_t i = first; i < chips::Bus(0).transfers.size(); ++i) nacked += !chips::Bus(0).transfers[i].acked;
  }));
  EXPECT_EQ(sizes[0], 16384u);  // 128 Kbit
  EXPECT_EQ(sizes[1], 32768u);  // 256 Kbit
  EXPECT_EQ(sizes[2], 32768u);
  EXPECT_TRUE(absent);
  // Every refused attempt was counted by the controller but the probe's own.
  ASSERT_GT(nacked, 0u);
  EXPECT_EQ(errorsAfter - errorsBefore, nacked - 1);
}

TEST_F(EepromOnBoard, ReadsGoInChunksOfAtMost59Bytes) {
  static Part part(16384, 0x40);
  static u32 rc[5];
  static u8 a[150], tail[100], none[4];
  static std::vector<unsigned> starts, tailStarts;
  static std::vector<size_t> sizes, tailSizes;
  static size_t beforeEnd, afterEnd;
  static u32 bank[3];
  ASSERT_TRUE(RunInTask([] {
    CSMBusController* bus = NewBus();
    CNVStorageON24LS128_256* nv = CNVStorageON24LS128_256::IsAttached(bus, "NVStorage", nullptr);
    if (nv == nullptr) return;
    part.chip.readStarts.clear();
    chips::Bus(0).transfers.clear();
    rc[0] = nv->Read(100, a, 150);
    starts = part.chip.readStarts;
    sizes = ReadSizes();
    // Ten bytes left before the end of the part: only those are read, and
    // the rest of the buffer is left as it was.
    std::memset(tail, 0xEE, sizeof tail);
    part.chip.readStarts.clear();
    chips::Bus(0).transfers.clear();
    rc[1] = nv->Read(16384 - 10, tail, 100);
    tailStarts = part.chip.readStarts;
    tailSizes = ReadSizes();
    // Nothing left: success without a transfer; a negative offset fails.
    beforeEnd = chips::Bus(0).transfers.size();
    rc[2] = nv->Read(16384, none, 4);
    rc[3] = nv->Read(-1, none, 4);
    afterEnd = chips::Bus(0).transfers.size();
    bank[0] = nv->SetBank(1);
    bank[1] = nv->GetCurrentBank();
    bank[2] = nv->GetBankCount();
    rc[4] = nv->SetBank(0);
  }));
  EXPECT_EQ(rc[0], 1u);
  EXPECT_EQ(starts, (std::vector<unsigned>{100, 159, 218}));
  EXPECT_EQ(sizes, (std::vector<size_t>{59, 59, 32}));
  for (size_t i = 0; i < 150; ++i) ASSERT_EQ(a[i], Pattern(100 + i)) << i;
  EXPECT_EQ(rc[1], 1u);
  EXPECT_EQ(tailStarts, (std::vector<unsigned>{16374}));
  EXPECT_EQ(tailSizes, (std::vector<size_t>{10}));
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(tail[i], Pattern(16374 + i));
  for (size_t i = 10; i < 100; ++i) ASSERT_EQ(tail[i], 0xEE) << i;
  EXPECT_EQ(rc[2], 1u);
  EXPECT_EQ(rc[3], 0u);
  EXPECT_EQ(afterEnd, beforeEnd);
  EXPECT_EQ(bank[0], 0u);
  EXPECT_EQ(bank[1], 0u);
  EXPECT_EQ(bank[2], 1u);
  EXPECT_EQ(rc[4], 1u);
}

// The part stops acknowledging after the first chunk: the read fails, the
// first chunk's bytes stay in the buffer and no later chunk is tried.
TEST_F(EepromOnBoard, ANackMidReadStopsTheTransfer) {
  static Part part(32768);
  static u32 rc;
  static u8 buffer[200];
  static std::vector<unsigned> starts;
  static size_t acked, refused;
  ASSERT_TRUE(RunInTask([] {
    CSMBusController* bus = NewBus();
    CNVStorageON24LS128_256* nv = CNVStorageON24LS128_256::IsAttached(bus, "NVStorage", nullptr);
    if (nv == nullptr) return;
    std::memset(buffer, 0xEE, sizeof buffer);
    part.chip.readStarts.clear();
    size_t first = chips::Bus(0).transfers.size();
    unsigned selects = part.chip.selects;
    // One chunk is an address write and a read: two selections.
    part.chip.nackAfterSelects = int(selects + 2);
    rc = nv->Read(1000, buffer, 200);
    starts = part.chip.readStarts;
    for (size_t i = first; i < chips::Bus(0).transfers.size(); ++i)
      (chips::Bus(0).transfers[i].acked ? acked : refused) += 1;
  }));
  EXPECT_EQ(rc, 0u);
  EXPECT_EQ(starts, (std::vector<unsigned>{1000}));
  for (size_t i = 0; i < 59; ++i) ASSERT_EQ(buffer[i], Pattern(1000 + i)) << i;
  for (size_t i = 59; i < 200; ++i) ASSERT_EQ(buffer[i], 0xEE) << i;
  EXPECT_EQ(acked, 2u);                            // the first chunk
  EXPECT_EQ(refused, CSMBusController::kRetries);  // the second, retried, then given up
}

// Generated EEPROM images, read bank by bank over the bus into the four
// sections, give back their description; a bit flipped in bank 0 is repaired
// in the section's copy and not written back to the part.
TEST_F(EepromOnBoard, GeneratedEepromImagesRoundTripOverTheBus) {
  static chips::Eeprom chip(32768);
  // "pad": the bytes no field covers vary, so that no run of eight equal bytes
  // goes over the bus (the board takes eight equal reads of one register in a
  // row for a busy wait, also on the receive FIFO).
  static Json d = {
      {"layout", "eeprom"},
      {"format", 1},
      {"pad", "pattern"},
      {"banks", 2},
      {"serialNumber",
       {{"config", {1, 2, 3, 4, 5, 6, 7, 8, 9}}, {"year", 2021}, {"week", 9}, {"day", 3}, {"moduleId", 0x123456}}},
      {"colorCal", {{"rgA", 700}, {"bgA", 800}, {"rgD50", 900}, {"bgD50", 1000}}},
      {"dpc", {{"listFormat", 1}, {"count", 2}, {"entries", {0x10, 0x20, 0x30, 0x40}}}},
      {"damage",
       {{{"bank", 0}, {"section", "lscCal"}, {"flip", {20}}}, {{"bank", 0}, {"section", "dpc"}, {"flip", {30, 31}}}}}};
  static nvmgen::Image image = Generated(d);
  // Checked after the task: the test task's stack is small. The sections stay
  // on the board's heap (never freed before the board is powered off).
  static eepromtest::Sections* s = new eepromtest::Sections;
  chip.Load(image);
  chips::Bus(0).Attach(&chip);
  ASSERT_TRUE(RunInTask([] {
    CSMBusController* bus = NewBus();
    CNVStorageON24LS128_256* nv = CNVStorageON24LS128_256::IsAttached(bus, "NVStorage", nullptr);
    if (nv == nullptr) return;
    eepromtest::Load([nv](int offset, u8* buffer, u32 length) { return nv->Read(offset, buffer, length) == 1; }, *s);
  })) << TerminalText();
  eepromtest::ExpectDescribed(*s, d);
  u32 lscBank = s->lsc->GetCurrentBank(), dpcBank = s->dpc->GetCurrentBank();
  EXPECT_EQ(lscBank, 0u);  // repaired
  EXPECT_EQ(s->lsc->GetDataPointer()[2], image[49 + 2] ^ 0x10);
  EXPECT_EQ(dpcBank, 1u);  // replaced
  EXPECT_EQ(chip.Content(), image);
}

// A block-format module image served by the part and read over the bus in
// one pass: the module parser's records equal the description.
TEST_F(EepromOnBoard, ModuleImageReadOverTheBusParsesToItsDescription) {
  static Json fields = {{"cameraProject", 44},
                        {"projectVersion", 16},
                        {"integratorPlantCode", 11},
                        {"cameraBuild", 48},
                        {"configNumber", 97},
                        {"pppyww", 305419896},
                        {"dssss", 658188},
                        {"eeeerx", 2882400001u},
                        {"ircf", 3},
                        {"substrate", 1},
                        {"sensor", 2},
                        {"actuator", 7},
                        {"lens", 5},
                        {"driver", 4},
                        {"sphereSensor", 6},
                        {"aps", 9},
                        {"flex", 10},
                        {"stiffener", 12}};
  static Json d = {
      {"header", 2},
      {"blocks",
       {{{"kind", "buildInfo"}, {"revision", 2}, {"fields", fields}},
        {{"kind", "colorReCal"}, {"revision", 1}, {"fields", {{"rg", 2048}, {"bg", 1536}, {"aeRatio", 1.25}}}}}}};
  static nvmgen::Image image = Generated(d);
  static chips::Eeprom chip(32768);
  static u32 rc, got[6];
  static std::vector<size_t> sizes;
  chip.Load(image);
  chips::Bus(0).Attach(&chip);
  ASSERT_TRUE(RunInTask([] {
    CSMBusController* bus = NewBus();
    CNVStorageON24LS128_256* nv = CNVStorageON24LS128_256::IsAttached(bus, "NVStorage", nullptr);
    if (nv == nullptr) return;
    chips::Bus(0).transfers.clear();
    u8* copy = new u8[image.size()];
    rc = nv->Read(0, copy, u32(image.size()));
    sizes = ReadSizes();
    CNVMParserDualCamera* p =
        CNVMParserDualCamera::IsSupported("RearSensorNVMV2", nullptr, copy, u32(image.size()), 0x0505);
    if (p == nullptr) return;
    got[0] = p->GetBuildInfoCameraProject();
    got[1] = p->GetBuildInfoPPPYWW();
    got[2] = p->GetBuildInfoEEEERX();
    got[3] = p->GetBuildInfoStiffener();
    got[4] = p->GetBuildInfoActuator();
    got[5] = 1;
    delete p;
    delete[] copy;
  }));
  EXPECT_EQ(rc, 1u);
  ASSERT_EQ(got[5], 1u) << "not parsed";
  EXPECT_EQ(got[0], 44u);
  EXPECT_EQ(got[1], 305419896u);
  EXPECT_EQ(got[2], 2882400001u);
  EXPECT_EQ(got[3], 12u);
  EXPECT_EQ(got[4], 7u);
  size_t total = 0;
  for (size_t n : sizes) {
    EXPECT_LE(n, 59u);
    total += n;
  }
  EXPECT_EQ(total, image.size());
}

}  // namespace
