// The directly written drivers' register fields, read back from the ISP
// model: the sensor interface and its DMAs, the side-band channels (and a
// channel that does not exist), the vision statistics block and its
// resizers, the ISP GPIO lines.
#include <gtest/gtest.h>

#include <cstring>

#include "IspEngine/Vuno/CConfigDrvVuno.h"
#include "drivers/isp/CDMADrvVuno.h"
#include "drivers/isp/CGPIODriverISP.h"
#include "drivers/isp/CSensorInterface.h"
#include "drivers/isp/CSideBandDrv.h"
#include "drivers/isp/CVisionStatsDrvVuno.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "fwtest/board_test.h"
#include "camera_board.h"
#include "isp_model.h"
#include "raw_input.h"
#include "receivers.h"
#include "lumo/lumoRegs.h"
#include "lumo/rtxc/CEnvironment.h"

namespace {

using DirectDrivers = fwtest::BoardTest;

// Bank asks the model rather than the driver, so a check does not depend on which bank the driver
// currently has selected.
u32 Bank(unsigned bank, u32 offset) { return isp::Model().BankRead(bank, offset); }
// The two banks lie 0x100000 apart: Reg(1, 0xA00) is kIspBlockBase + 0x100A00. Each driver below
// is built from two such addresses, one per bank, and the order they are passed in decides which
// hardware bank it treats as its first.
void* Reg(unsigned bank, u32 offset) { return (void*)(uintptr_t)(kIspBlockBase + bank * 0x100000ull + offset); }

TEST_F(DirectDrivers, SensorInterfaceFieldsKeepTheBitsTheyDoNotOwn) {
  // Static because the lambda handed to RunInTask captures nothing: statics are how the task's
  // readings get back to the checks after it. The other tests here work the same way.
  static u32 w[32], bank1Crop, input[3];
  ASSERT_TRUE(RunInTask([] {
    // InputSet and the record edited further down need the connectivity table, so it is built here
    // if no earlier code has done so.
    if (CSystemConfigurator::ConnectivitiesGet(0) == nullptr) CSystemConfigurator::ChannelMappingInit();
    // Channel 1 of the swapped order: its "bank 0" is the hardware's bank 1.
    auto* sif = new CSensorInterfaceVuno("SensorCtrl", CEnvironment::instance, Reg(0, 0xA00), Reg(1, 0xA00));
    // Bits 14, 15, 30 and 31 are set beforehand in each word whose neighbouring bits matter. A
    // driver that wrote whole words instead of merging its field would lose them, and the
    // 0xC000C000 in the expected values would fail. Words left out of the list, such as 11, are
    // compared without it.
    for (u32 word : {0u, 1u, 2u, 3u, 4u, 8u, 18u, 26u, 27u}) lumoRegWrite32(kIspBlockBase + 0xA00 + 4 * word, 0xC000C000u);
    sif->Enable(true, true);
    sif->Config(4032, 3024, kFEPixelRAW12);
    sif->Crop(16, 8, 4000, 3000);
    sif->PixelScaleOffsetConfig(3, 0x1234);
    sif->BinConfig(true, 2016, 1512);
    // The whole block is copied before the bank switch, so these 32 words show bank 0 as the first
    // group of calls left it.
    for (u32 i = 0; i < 32; ++i) w[i] = Bank(0, 0xA00 + 4 * i);
    // From here on the same object writes through its second address. Bank 1 was not seeded, so
    // the crop is expected there as a bare 1 | 2 << 16.
    sif->RegisterBankSelect(kRegisterBank1);
    sif->Crop(1, 2, 3, 4);
    bank1Crop = Bank(1, 0xA00 + 8);
    // The record is edited in place as plain 32-bit words, which ties this test to the layout of
    // sConnectivity: if a field is added ahead of word 5, the index has to move with it.
    auto* words = reinterpret_cast<u32*>(CSystemConfigurator::ConnectivitiesGet(0));
    words[5] = 1;  // channel 0 on the display link
    sif->InputSet(kSensorInterfaceReceiver, 0);
    input[0] = Bank(1, 0xA00 + 4 * 19);
    // The record still says display link, yet 3 is expected in the register unchanged. Asking for
    // the receiver, by contrast, gives 2 or 0 depending on the record.
    sif->InputSet((eImageSensorInterface)3, 0);
    input[1] = Bank(1, 0xA00 + 4 * 19);
    words[5] = 0;
    sif->InputSet(kSensorInterfaceReceiver, 0);
    input[2] = Bank(1, 0xA00 + 4 * 19);
    delete sif;
  }));
  // Bits 0 and 4 are the two arguments of Enable; the rest is the seed.
  EXPECT_EQ(w[18], 0xC000C011u);  // on, flag
  EXPECT_EQ(w[0], 0xC000C100u);   // "disable" clear, bit 8 set; binning left bit 0 as "on"
  EXPECT_EQ(w[1], 0xC000C000u | 4032u | 3024u << 16);
  EXPECT_EQ(w[27], w[1]);
  EXPECT_EQ(w[26], 0xC000C000u | 2u << 8);
  EXPECT_EQ(w[2], 0xC000C000u | 16u | 8u << 16);
  EXPECT_EQ(w[3], 0xC000C000u | 4000u | 3000u << 16);
  // Bits 14 and 15 of the seed are gone here, unlike in the other words: the offset owns the whole
  // low half, and the scale starts at bit 16.
  EXPECT_EQ(w[8], 0xC0000000u | 3u << 16 | 0x1234u);
  EXPECT_EQ(w[4], 0xC000C007u);
  EXPECT_EQ(w[11], 2016u | 1512u << 16);
  // Both ratios carry 16 fraction bits. Going from 4032 to 2016 gives 0.5, which is 0x8000, and
  // the inverse 2.0 is 0x20000. The 4000 wide crop would not give these round values.
  EXPECT_EQ(w[12] & 0x3FFFFu, 0x8000u);
  EXPECT_EQ(w[13] & 0x7FFFFu, 0x20000u);
  EXPECT_EQ(bank1Crop, 1u | 2u << 16);
  EXPECT_EQ(input[0], 2u);
  EXPECT_EQ(input[1], 3u);
  EXPECT_EQ(input[2], 0u);
}

// Each SIF's input DMA is the raw input block of its index, in the bank the
// SIF's own block was given for it (channels other than 0 and 3 swap them).
TEST_F(DirectDrivers, SensorInterfaceInputDmaIsTheRawInputOfItsIndex) {
  static u32 size[4][2];
  ASSERT_TRUE(RunInTask([] {
    for (u32 i = 0; i < 4; ++i) {
      u32 const off = CSensorInterfaceVuno::kBlockOffset[i];
      unsigned const first = i & 1;  // SIFs 1 and 3 with their banks swapped
      auto* sif = new CSensorInterfaceVuno("SensorCtrl", CEnvironment::instance, Reg(first, off), Reg(1 - first, off));
      // Width and height differ for each index, so a DMA attached to the wrong interface shows up
      // as a wrong size: SIF 2, for example, must read back 322 by 202.
      sif->InputDMAGet()->Config(320 + i, 200 + i, kDMAFormatRAW8, 0, 0);
      size[i][0] = Bank(first, isp::RawInputDma::kBlock[i] + 28);
      size[i][1] = Bank(1 - first, isp::RawInputDma::kBlock[i] + 28);
      delete sif;
    }
  }));
  for (u32 i = 0; i < 4; ++i) {
    EXPECT_EQ(size[i][0], (320 + i) | (200 + i) << 16) << "SIF " << i;
    EXPECT_EQ(size[i][1], 0u) << "SIF " << i << ": the other bank untouched";
  }
}

// One call of ConfigFormat and the format word it must leave, starting from a word in which bits
// 18 and 19 are both set.
struct FormatCase {
  u32 format, packing, compand, word;
};

TEST_F(DirectDrivers, DmaFormatWordsAddressesAndCompression) {
  static FormatCase const cases[] = {
      {1, 0, 1, 1u << 8 | 3u << 18},  // RAW10 companded: both bits
      {2, 0, 1, 2u << 8 | 1u << 18},  // RAW12: bit 18 only
      {2, 1, 2, 2u << 8 | 1u << 16 | 1u << 18},
      {0, 0, 0, 1u << 19},  // 0 clears bit 18 only
      {3, 0, 7, 3u << 8 | 3u << 18},  // an unknown value keeps bits 18-19
  };
  static u32 words[5], address, stride, offsets, cmp[4], src[2];
  ASSERT_TRUE(RunInTask([] {
    // The output DMA block of sensor interface 0 (destination layout).
    auto* dst = new CDMADrvVunoDst("Out", CEnvironment::instance, Reg(0, 0x7D8), Reg(1, 0x7D8));
    for (unsigned i = 0; i < 5; ++i) {
      // Seeded again before each case. Since both bits start at 1, the expected word tells which
      // of them the compand value clears: for {2, 1, 2} bit 19 goes and bit 18 stays, next to
      // format 2 at bit 8 and packing at bit 16.
      lumoRegWrite32(kIspBlockBase + 0x7D8 + 16, 3u << 18);
      dst->ConfigFormat(cases[i].format, cases[i].packing, cases[i].compand);
      words[i] = Bank(0, 0x7D8 + 16);
    }
    // The odd offset is deliberate input for the address checks: its low bits have to disappear in
    // the registers.
    u64 buffer = board_shared_window().base + 0x1234567;
    dst->DMAConfig(buffer, 0x1FC0, 5, 7);
    address = Bank(0, 0x7D8 + 20);
    stride = Bank(0, 0x7D8 + 24);
    offsets = Bank(0, 0x7D8 + 28);
    // All ones, so that the bits cleared by the two compression calls become visible. Only the top
    // four are expected to remain.
    lumoRegWrite32(kIspBlockBase + 0x7D8 + 19 * 4, 0xFFFFFFFFu);
    dst->DMACmpConfig(buffer, 0x100, 0x200);
    dst->CmpEnable(true);
    for (u32 i = 0; i < 3; ++i) cmp[i] = Bank(0, 0x7D8 + 4 * (13 + i));
    cmp[3] = Bank(0, 0x7D8 + 4 * 19);
    // A source DMA (input of interface 0): its size word is word 7.
    auto* s = new CDMADrvVunoSrc("In", CEnvironment::instance, Reg(0, 0x878), Reg(1, 0x878));
    s->Config(640, 480, kDMAFormatRAW8, 0, 0);
    // Byte 28 is the size word in the source layout, while the destination layout above keeps its
    // two offsets at that same position. The two DMA classes therefore cannot share word numbers.
    src[0] = Bank(0, 0x878 + 28);
    src[1] = Bank(0, 0x878 + 12);
    delete dst;
    delete s;
  }));
  for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(words[i], cases[i].word) << i;
  // The registers hold the address as the hardware sees it, 0x80000000 above the address the
  // driver was given, cut to 32 bits.
  u64 phys = 0x80000000ull + board_shared_window().base + 0x1234567;
  EXPECT_EQ(address, u32(phys & ~63ull));
  EXPECT_EQ(stride, 0x1FC0u);
  EXPECT_EQ(offsets, 5u | 7u << 16);
  // Compression addresses are aligned to 128 bytes, the plain buffer address to 64. The second one
  // adds both arguments, 0x100 + 0x200 = 0x300, so the last argument counts from the end of the
  // first region and not from the buffer.
  EXPECT_EQ(cmp[0], u32((phys + 0x100) & ~127ull));
  EXPECT_EQ(cmp[1], u32((phys + 0x300) & ~127ull));
  EXPECT_EQ(cmp[2], cmp[0]);
  EXPECT_EQ(cmp[3], 0xF0000000u);
  EXPECT_EQ(src[0], 640u | 480u << 16);
  EXPECT_EQ(src[1], 0u);
}

TEST_F(DirectDrivers, SideBandChannelsAndAChannelThatDoesNotExist) {
  static u32 select[2], go[3], control0, control1, outControl[2], dma[3], unmasked[2];
  static size_t writesOfChannel4;
  ASSERT_TRUE(RunInTask([] {
    auto* in = new CSideBandInDrvVuno("SideBandIn", CEnvironment::instance, 2);
    auto* out = new CSideBandOutDrvVuno("SideBandOut", CEnvironment::instance, 3);
    in->Reset();
    control1 = Bank(0, 0x0EE0 + 4);
    // Ones everywhere, so the expected value also shows what StreamIDSelect leaves alone: bit 1
    // and bits 13 to 31.
    lumoRegWrite32(kIspBlockBase + 0x0EE0 + 8, 0xFFFFFFFFu);
    in->StreamIDSelect(true, 0, 0x5A, (eSBDataDestination)3);
    select[0] = Bank(0, 0x0EE0 + 8);
    in->StreamIDSelect(true, 1, 0x11, kSBDestinationNone);  // no destination: not on
    select[1] = Bank(0, 0x0EE0 + 12);
    // Bits outside the destination field are seeded to show they survive. Destination 1 turns
    // 0xF0F into 0xF2E: bits 4 to 7 become 2 and the go bit 0 drops. Go then gives 0xF2F, and
    // having no destination clears both the field and the go bit, leaving 0xF0E.
    lumoRegWrite32(kIspBlockBase + 0x0134, 0xF0F);
    in->Destination((eSBDataDestination)1);
    go[0] = Bank(0, 0x0134);
    in->Go();
    go[1] = Bank(0, 0x0134);
    in->Destination(kSBDestinationNone);
    go[2] = Bank(0, 0x0134);
    in->Enable(true);
    unmasked[0] = CConfigDrv::Instance(nullptr)->UnmaskCount(69);
    in->Enable(false);  // still sets the enable bit, and masks
    control0 = Bank(0, 0x0EE0);
    unmasked[1] = CConfigDrv::Instance(nullptr)->UnmaskCount(69);
    out->Reset();
    out->StreamSize(4096);
    outControl[0] = Bank(0, 0x1178);
    outControl[1] = Bank(0, 0x1178 + 28);
    // The low six bits of the address word do not belong to the address. 0x2A fits within them and
    // must still be there once the 64 byte aligned address has been merged in.
    lumoRegWrite32(kIspBlockBase + 0x1160 + 16, 0x2A);
    out->OutputDMAConfig(board_shared_window().base + 0x100, 1024);
    out->OutputDMAEnable(true);
    for (u32 i = 0; i < 2; ++i) dma[i] = Bank(0, 0x1160 + 16 + 4 * i);
    dma[2] = Bank(0, 0x1160);
    // Index 4 has no registers: nothing is written.
    isp::Model().TraceEnable(true);
    // Tracing is already on, so writes made by the constructors count as well. The trace is read
    // before the deletes, which keeps the destructors out of the count.
    auto* in4 = new CSideBandInDrvVuno("SideBandIn", CEnvironment::instance, 4);
    auto* out4 = new CSideBandOutDrvVuno("SideBandOut", CEnvironment::instance, 4);
    in4->Reset();
    in4->StreamIDSelect(true, 0, 1, (eSBDataDestination)0);
    in4->Destination((eSBDataDestination)0);
    in4->Go();
    in4->Enable(true);
    out4->Reset();
    out4->StreamSize(64);
    out4->OutputDMAConfig(board_shared_window().base, 64);
    out4->OutputDMAEnable(true);
    out4->Enable(true);
    writesOfChannel4 = isp::Model().Trace().size();
    isp::Model().TraceEnable(false);
    delete in;
    delete out;
    delete in4;
    delete out4;
  }));
  EXPECT_EQ(control1 & 0x3000u, 0x3000u);
  // The value works out as 0xFFFFEB5F: on in bit 0, destination 3 in bits 3 and 4, stream ID 0x5A
  // from bit 5.
  EXPECT_EQ(select[0], 0xFFFFE002u | 1u | 4u | 3u << 3 | 0x5Au << 5);
  EXPECT_EQ(select[1], 4u | 3u << 3 | 0x11u << 5);  // the destination field as given, not on
  EXPECT_EQ(go[0], 0xF2Eu);
  EXPECT_EQ(go[1], go[0] | 1u);
  EXPECT_EQ(go[2], go[1] & ~0xF1u);
  EXPECT_EQ(unmasked[0], 1u);
  EXPECT_EQ(control0 & 1u, 1u);
  EXPECT_EQ(unmasked[1], 0u);
  EXPECT_EQ(outControl[0] & 0xF0u, 0x10u);
  // Sizes are programmed in units of 8 bytes: 4096 becomes 512 here, and the 1024 bytes of the
  // output DMA become 128 below.
  EXPECT_EQ(outControl[1], 512u);
  u32 phys = u32(0x80000000ull + board_shared_window().base + 0x100);
  EXPECT_EQ(dma[0], (phys & ~63u) | 0x2Au);
  EXPECT_EQ(dma[1], 128u);
  EXPECT_EQ(dma[2] & 1u, 1u);
  EXPECT_EQ(writesOfChannel4, 0u);
}

TEST_F(DirectDrivers, VisionStatisticsAndResizerFields) {
  constexpr u32 kBlock = 0x1A000;  // where this test puts the block in both banks
  static u32 res[9], word0, word1, select[2], dmaFormat[2], lut[3], pre[3], decimation[2], enables[3];
  static u8 readBack[4];
  static bool getters[3];
  ASSERT_TRUE(RunInTask([] {
    auto* v = new CVisionStatsDrvVuno("VisionStats", CEnvironment::instance, Reg(0, kBlock), Reg(1, kBlock));
    getters[0] = v->DMAGet(0) != nullptr;
    getters[1] = v->DMAGet(1) != nullptr && v->DMAGet(1) != v->DMAGet(0);
    // Only indices 0 and 1 have a DMA. The largest u32 is tried too, so that an index check done
    // in signed arithmetic would not pass.
    getters[2] = v->DMAGet(2) == nullptr && v->DMAGet(0xFFFFFFFFu) == nullptr;
    CVisionResDrvVuno* r = v->Pipe0Resizer();
    r->SetupRes(0.5f, 0.25f, 1920.0f, 1080.0f, 640, 360);
    for (u32 i = 0; i < 9; ++i) res[i] = Bank(0, kBlock + 840 + 4 * i);
    sVisionDrvIOConfig io = {1920, 1080, 3, 7, 1};
    lumoRegWrite32(kIspBlockBase + 0x198, 0xFFFFFFC0u);
    v->InputConfig(&io, 0x25, 1);
    word0 = Bank(0, kBlock);
    word1 = Bank(0, kBlock + 4);
    select[0] = Bank(0, 0x198);
    select[1] = Bank(0, 0x194);
    // Bits 8 to 15 of word 3 in the DMA block at +40 hold the format. The second reading, after a
    // pixel format with no DMA counterpart, must be 0xFF instead of the previous 18.
    dmaFormat[0] = (Bank(0, kBlock + 40 + 12) >> 8) & 0xFF;
    io.pixelFormat = 5;  // no DMA format
    v->InputConfig(&io, 1, 0);
    dmaFormat[1] = (Bank(0, kBlock + 40 + 12) >> 8) & 0xFF;
    // With a count of 0 the data port must not be touched, which the surviving 0x77 proves; it is
    // also why a null data pointer is acceptable in that call.
    lumoRegWrite32(kIspBlockBase + kBlock + 4 * 106, 0x77);
    v->GlobalLutMemAccess(nullptr, 0x85, 0, true);  // count 0: the start address only
    lut[0] = Bank(0, kBlock + 4 * 105);
    lut[1] = Bank(0, kBlock + 4 * 106);
    // All four bytes go through the same port register, so only the last one, 0xEE, can still be
    // seen there afterwards.
    u8 data[4] = {1, 2, 3, 0xEE};
    v->GlobalLutMemAccess(data, 3, 4, true);
    lut[2] = Bank(0, kBlock + 4 * 106);
    v->GlobalLutMemAccess(readBack, 3, 4, false);
    v->PreProcessingConfig(2, 1);
    // This call shares the word at +400 with the one before it and has to keep that call's fields.
    // Together they make 0xB19.
    v->PreProcessingSubsampleFactorSet(3, 2, true);
    pre[0] = Bank(0, kBlock + 400);
    v->PreProcessingOffsetSet(5, 6);
    pre[1] = Bank(0, kBlock + 404);
    v->PreProcessingLumaCoeffSet(0x4C, 0x96, 0x1D);
    pre[2] = Bank(0, kBlock + 408);
    v->DecimationConfig(2, false);
    decimation[0] = Bank(0, kBlock + 4 * 1266);
    // The same factor with the flag set must give 0, so the flag overrides the factor and also
    // wipes the one just written.
    v->DecimationConfig(2, true);
    decimation[1] = Bank(0, kBlock + 4 * 1266);
    v->GlobalLutConfig(true);
    v->VNFEnable(false);
    v->MMSEnable(true);
    enables[0] = Bank(0, kBlock + 4 * 104);
    enables[1] = Bank(0, kBlock + 4 * 108);
    enables[2] = Bank(0, kBlock + 4 * 220);
    v->PDPSetBlackLevel(64);
    // Bank 1: every sub-driver but the phase-detection block follows.
    v->RegisterBankSelect(kRegisterBank1);
    v->KeyResizer()->SetSrcSize(100, 50);
    v->PDPEnable(true);
    delete v;
  }));
  EXPECT_TRUE(getters[0] && getters[1] && getters[2]);
  EXPECT_EQ(res[2], 640u | 360u << 16);
  // 0.5 and 0.25 are stored in eighths, giving 4 and 2. The steps that follow have 16 fraction
  // bits: 1920 / 640 = 3 is 196608, and its inverse 65536 / 3 is cut to 21845.
  EXPECT_EQ(res[3], 4u);
  EXPECT_EQ(res[4], 2u);
  EXPECT_EQ(res[5], 196608u);
  EXPECT_EQ(res[6], 196608u);
  EXPECT_EQ(res[7], 21845u);
  EXPECT_EQ(res[8], 21845u);
  EXPECT_EQ(word0, 1920u | 1080u << 16);
  EXPECT_EQ(word1 & 3u, 3u);
  EXPECT_EQ(select[0], 0xFFFFFFC0u | 0x25u);
  EXPECT_EQ(select[1] & 0x3Fu, 0u);
  EXPECT_EQ(dmaFormat[0], 18u);
  EXPECT_EQ(dmaFormat[1], 0xFFu);
  EXPECT_EQ(lut[0], 5u | 1u << 16);
  EXPECT_EQ(lut[1], 0x77u);
  EXPECT_EQ(lut[2], 0xEEu);
  EXPECT_EQ(readBack[0], 0xEE);  // the data port as the latching model answers
  EXPECT_EQ(pre[0], 1u | 2u << 2 | 3u << 8 | 2u << 10 | 1u << 4);
  EXPECT_EQ(pre[1], 5u | 6u << 4);
  EXPECT_EQ(pre[2], 0x4Cu | 0x96u << 8 | 0x1Du << 16);
  EXPECT_EQ(decimation[0], 2u << 12);
  EXPECT_EQ(decimation[1], 0u);
  // Bit 0 does not mean "on" in every word: it is expected clear after GlobalLutConfig(true) but
  // set after VNFEnable(false), while for MMSEnable(true) it is set.
  EXPECT_EQ(enables[0] & 1u, 0u);
  EXPECT_EQ(enables[1] & 1u, 1u);
  EXPECT_EQ(enables[2] & 1u, 1u);
  // The black level is stored twice, once negated: in 17 bits, -64 is 0x20000 - 0x40 = 0x1FFC0.
  // These words are read after the driver has been deleted, since the model keeps them.
  EXPECT_EQ(Bank(0, kBlock + 128 + 36) & 0x1FFFFu, 0x1FFC0u);
  EXPECT_EQ(Bank(0, kBlock + 128 + 40) & 0x1FFFFu, 0x40u);
  EXPECT_EQ(Bank(1, kBlock + 5328 + 4), 100u | 50u << 16);
  EXPECT_EQ(Bank(0, kBlock + 128) & 1u, 0u);  // the phase-detection block stayed on bank 0
}

TEST_F(DirectDrivers, IspGpioLinesAndTheActiveLowFour) {
  static int set[3], reads[10], beyond[2];
  static u32 shared[2], line4[2];
  ASSERT_TRUE(RunInTask([] {
    auto* g = new CGPIODriverISP("GPIODrvISP", CEnvironment::instance);
    set[0] = g->GpioSet(2, true);
    shared[0] = lumoRegRead32(CGPIODriverISP::kBase + 0x254);
    g->GpioSet(3, false);  // the same register as line 2
    shared[1] = lumoRegRead32(CGPIODriverISP::kBase + 0x254);
    set[1] = g->GpioSet(4, true);
    line4[0] = lumoRegRead32(CGPIODriverISP::kBase + 0x204);
    g->GpioSet(4, false);
    line4[1] = lumoRegRead32(CGPIODriverISP::kBase + 0x204);
    for (u32 l = 0; l < 10; ++l) lumoRegWrite32(CGPIODriverISP::kBase + CGPIODriverISP::kLineOffset[l], 0);
    for (u32 l = 0; l < 10; ++l) reads[l] = g->GpioRead(l);
    // Ten lines exist, so 10 is the first invalid index. Both calls report it with -1, which a
    // caller can tell apart from the levels 0 and 1.
    beyond[0] = g->GpioSet(10, true);
    beyond[1] = g->GpioRead(10);
    set[2] = CGPIODriverISP::Instance() == g;
    delete g;
  }));
  EXPECT_EQ(set[0], 1);
  EXPECT_EQ(shared[0], 0u);
  EXPECT_EQ(shared[1], 1u);
  EXPECT_EQ(set[1], 1);
  EXPECT_EQ(line4[0], 1u);
  EXPECT_EQ(line4[1], 0u);
  for (u32 l = 0; l < 10; ++l) EXPECT_EQ(reads[l], l < 4 ? 1 : 0) << "line " << l;
  EXPECT_EQ(beyond[0], -1);
  EXPECT_EQ(beyond[1], -1);
  EXPECT_EQ(set[2], 1);
  EXPECT_EQ(CGPIODriverISP::Instance(), nullptr);
}

}  // namespace

namespace {

// The four-camera board as the firmware's table has it and as the board's
// sensors are wired: every channel on its own sensor interface, whose input
// word (written by InputSet from the record) selects the receiver the
// channel's sensor streams into, on the virtual channel the interface takes.
TEST_F(DirectDrivers, TheFourCameraBoardsTableMatchesHowItsSensorsAreWired) {
  static u32 sif[4], mipi[4], input[4];
  ASSERT_TRUE(RunInTask([] {
    u32 const saved = CEnvironment::instance->platformID;
    CEnvironment::instance->platformID = chips::CameraBoard::kFourCameraBoard;
    // The table is built for the platform ID in force at that moment, so an existing one has to be
    // freed after the ID changes and before Init runs again.
    CSystemConfigurator::ChannelMappingFree();
    CSystemConfigurator::ChannelMappingInit();
    for (u32 c = 0; c < 4; ++c) {
      sConnectivity const* k = CSystemConfigurator::ConnectivitiesGet((i32)c);
      sif[c] = k->sif;
      mipi[c] = k->mipi;
      u32 const off = sif[c] < 4 ? CSensorInterfaceVuno::kBlockOffset[sif[c]] : 0x700;
      auto* s = new CSensorInterfaceVuno("SensorCtrl", CEnvironment::instance, Reg(0, off), Reg(1, off));
      s->InputSet(kSensorInterfaceReceiver, c);
      input[c] = Bank(0, off + 4 * 19);
      delete s;
    }
    // The table of this board must not outlive the test: other code builds one only when none
    // exists and would otherwise go on using it with the restored platform ID.
    CSystemConfigurator::ChannelMappingFree();
    CEnvironment::instance->platformID = saved;
  }));
  uint32_t const p = chips::CameraBoard::kFourCameraBoard;
  for (u32 c = 0; c < 4; ++c) {
    SCOPED_TRACE(testing::Message() << "channel " << c);
    EXPECT_EQ(sif[c], c);
    EXPECT_EQ(mipi[c], chips::CameraBoard::MipiReceiver(p, int(c)));
    EXPECT_EQ(input[c], mipi[c] == 0 ? u32(isp::SensorInterface::kFromMipi) : u32(isp::SensorInterface::kFromMipi1));
    EXPECT_EQ(isp::SensorInterface::VirtualChannelOf(sif[c]), chips::CameraBoard::VirtualChannel(p, int(c)));
  }
}

}  // namespace
