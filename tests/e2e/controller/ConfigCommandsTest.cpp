// The configuration, information, sensor-clock and property channel commands
// through the host driver model: channel 0's image capture is a stand-in that
// answers the queries with known records and records what the controller
// sent; each command's answer, commands in the wrong state, short buffers and
// bad indexes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <board/sim.h>

#include "HostCommandFixture.h"
#include "common/controller/target/CIspRecordImage.h"
#include "controller/target/Vuno/CDSControllerVuno.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/AlgoControl/CAlgoControl.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "filters/dpc/CLuxAdaptiveController.h"
#include "filters/FD/CFaceDetection.h"
#include "filters/GDE/CGDEProc.h"
#include "filters/IC/CICBase.h"
#include "filters/IC/CImageCaptureVuno.h"
#include "filters/LSC/CLSC2.h"
#include "fwtest/flows.h"
#include "lumo/CBufferPool.h"
#include "lumo/CSharedMemory.h"
#include "lumo/rtxc/CEnvironment.h"
#include "service/CCameraServices.h"

namespace {

// What the stand-in capture saw (plain storage: the capture lives on the
// framework heap beyond the test).
struct sSeen {
  u32 ids[512];
  u32 firstWords[512];
  u32 count;
  u32 isoIndex, isoA, isoB;
  u32 sifFormat, sifPack;
  u8 sifCompress;
  u32 lastPropertyWrite[2];
  u32 metaFieldOn;  // the on state property 0x502 reports
  // Property 0x5A2 (kept whole when keepTorch, else without bit 19), the
  // words the projector, sensor and power-supply checks answer, and the
  // virtual time of the projector check.
  u32 option5a2;
  bool keepTorch;
  u32 projectorWord, sensorWord, supplyWord;
  board::Time projectorCheckAt;
} gSeen;

template <class T>
T Arg(u8 const* a, u32 off) {
  T v;
  memcpy(&v, a + off, sizeof v);
  return v;
}
template <class T>
T* ArgPtr(u8 const* a, u32 off) {
  return (T*)(uintptr_t)Arg<u64>(a, off);
}
template <class T>
void Out(u8 const* a, u32 off, T v) {
  if (T* p = ArgPtr<T>(a, off)) memcpy(p, &v, sizeof v);
}

sCICConfigurationGet KnownEntry() {
  sCICConfigurationGet e;
  memset(&e, 0, sizeof e);
  e.lineLength = 2000;
  e.width = 1632;
  e.height = 924;
  e.skipBinning[0] = 1;
  e.skipBinning[1] = 2;
  e.nativeFrameRate = 30 << 8;
  e.contextConfiguration = 7;
  e.descriptorWord1 = 0x11223344;
  e.pixelFormat = 5;
  e.hdr = 1;
  e.nonQuad = 1;
  e.minExposure = 500;
  e.maxExposure = 33000;
  e.pixelClock2 = 100000000;
  e.imageRegion2 = {1, 2, 3, 4};
  e.sifrOn = 1;
  e.sifrBinned = 1;
  e.streamPresent = 1;
  for (u32 i = 0; i < 5; ++i) e.stream[i] = 10 + i;
  return e;
}

sCICHwInfo KnownHwInfo() {
  sCICHwInfo h;
  memset(&h, 0, sizeof h);
  h.sensorPresent = 1;
  h.sensorWords[0] = 0x1234;
  h.sensorIdentity = 0x229;
  h.focusCapabilities = 0xF;
  h.focusType = 3;
  h.strobeType = 2;
  h.sensorDesc4 = 1;
  memcpy(h.strobeSerial, "STROBE-SERIAL-0001", 18);
  memcpy(h.moduleSerial, "MODULE-SERIAL-0002", 18);
  for (u32 i = 0; i < 8; ++i) h.moduleIdBytes[i] = (u8)(0xA0 + i);
  h.moduleClass = 0xC1A55;
  return h;
}

class StandInCapture : public CImageCaptureVuno {
 public:
  using CImageCaptureVuno::CImageCaptureVuno;
  int CmdProcessor(unsigned long id, unsigned long size, unsigned long capacity, void* args) override {
    u8* a = (u8*)args + kCICArgs;
    if (gSeen.count < 512) {
      gSeen.ids[gSeen.count] = (u32)id;
      gSeen.firstWords[gSeen.count] = Arg<u32>(a, 0);
      gSeen.count++;
    }
    u32 status = 0;
    switch (id) {
      case 2:  // configuration: four of them
        if (Arg<u32>(a, 0) < 4) {
          sCICConfigurationGet e = KnownEntry();
          if (auto* r = ArgPtr<sCICConfigurationGet>(a, 8)) memcpy(r, &e, sizeof e);
        } else {
          status = 1;
        }
        break;
      case 26: {
        sCICHwInfo h = KnownHwInfo();
        if (auto* r = ArgPtr<sCICHwInfo>(a, 0)) memcpy(r, &h, sizeof h);
        break;
      }
      case 199: {
        sCICSensorInfo s;
        memset(&s, 0, sizeof s);
        s.present = 1;
        s.identity = 0x229;
        if (auto* r = ArgPtr<sCICSensorInfo>(a, 0)) memcpy(r, &s, sizeof s);
        break;
      }
      case 47: Out<u32>(a, 0, 1500); break;
      case 48: Out<u32>(a, 8, 100 + Arg<u32>(a, 0)); break;
      case 49: status = Arg<u32>(a, 0) < 3 ? 0 : 1; break;
      case 50: Out<u32>(a, 0, 3); break;
      case 56: break;  // agile frequency pairs taken
      case 67: status = Arg<u32>(a, 0) < 2 ? 0 : 1; break;  // two pixel clocks
      case 211:
        if (u32* p = ArgPtr<u32>(a, 8)) {
          p[0] = 7;
          p[1] = 8;
        }
        break;
      case 42:
        gSeen.sifFormat = Arg<u32>(a, 0);
        gSeen.sifPack = Arg<u32>(a, 4);
        gSeen.sifCompress = Arg<u8>(a, 12);
        break;
      case 60:
        gSeen.isoIndex = Arg<u8>(a, 0);
        gSeen.isoA = Arg<u32>(a, 4);
        gSeen.isoB = Arg<u32>(a, 8);
        break;
      case 61: memcpy(a + 4, "\x32\0\0\0", 4); break;  // ISO base 50
      case 68:
        if (Arg<u32>(a, 0) == 3)
          Out<u32>(a, 8, 9);
        else
          status = 1;
        break;
      case 85: Out<u32>(a, 8, 0xFF); break;
      case 87: Out<u64>(a, 0, 1000); break;
      case 89:
        gSeen.lastPropertyWrite[0] = Arg<u32>(a, 0);
        gSeen.lastPropertyWrite[1] = Arg<u32>(a, 4);
        if (Arg<u32>(a, 0) == 0x502) gSeen.metaFieldOn = !gSeen.metaFieldOn;
        if (Arg<u32>(a, 0) == 0x5A2) gSeen.option5a2 = Arg<u32>(a, 4) & (gSeen.keepTorch ? ~0u : ~(1u << 19));
        break;
      case 90:
        if (Arg<u32>(a, 0) == 0x502) memcpy(a + 4, &gSeen.metaFieldOn, 4);
        if (Arg<u32>(a, 0) == 0x5A2) memcpy(a + 4, &gSeen.option5a2, 4);
        break;
      case 187:
        gSeen.projectorCheckAt = board::Now();
        memcpy(a + 4, &gSeen.projectorWord, 4);
        break;
      case 188: memcpy(a, &gSeen.sensorWord, 4); break;
      case 189: memcpy(a, &gSeen.supplyWord, 4); break;
      default: return CImageCaptureVuno::CmdProcessor(id, size, capacity, args);
    }
    memcpy((u8*)args + kCICArgStatus, &status, 4);
    return status == 0 ? 0 : -1;
  }
};

StandInCapture* gCapture = nullptr;

// What the network processors, the detectors and the lens-shading filter
// were sent: the filter ('F' face-detection network, 'A' attention, 'D'/'d'
// part model write/read, 'K' keypoints, 'L' lens shading, 'f'/'a' an online
// customisation), channel, property and value (or the block's first word).
struct sNetCall {
  char who;
  u32 channel, property, value;
};
sNetCall gNet[64];
u32 gNetCount;
void NetRec(char who, unsigned long ch, u32 property, u32 value) {
  if (gNetCount < 64) gNet[gNetCount++] = {who, (u32)ch, property, value};
}
u32 First(u8 const* block) {
  u32 v;
  memcpy(&v, block, 4);
  return v;
}
class RecFDDcn : public CFDDcnProcVuno {
 public:
  RecFDDcn(CObject* parent) : CFDDcnProcVuno("TESTFDDcn", parent, 60, 0, 4) {}
  int PropertyWrite(unsigned long ch, u32 p, u32 v) override { return NetRec('F', ch, p, v), -1; }
  int SendCmdOnlineCustomizationSet(unsigned long ch, u8 const* b) override { return NetRec('f', ch, 0, First(b)), -1; }
};
class RecAttn : public CDcnAttnVuno {
 public:
  RecAttn(CObject* parent) : CDcnAttnVuno("TESTAttn", parent, 2, 60, 0, 4) {}
  int PropertyWrite(unsigned long ch, u32 p, u32 v) override { return NetRec('A', ch, p, v), -1; }
  int SendCmdOnlineCustomizationSet(unsigned long ch, u8 const* b) override { return NetRec('a', ch, 0, First(b)), -1; }
};
class RecDpm : public CDpmProcVuno {
 public:
  RecDpm(CObject* parent) : CDpmProcVuno("TESTDpm", parent, 60, 0, 4) {}
  int PropertyWrite(unsigned long ch, u32 p, u32 v) override { return NetRec('D', ch, p, v), -1; }
  int PropertyRead(unsigned long ch, u32 p, u32* v) override { return NetRec('d', ch, p, 0), *v = 0x77, 0; }
};
class RecLSC : public CLSC2 {
 public:
  RecLSC(CObject* parent) : CLSC2("TESTLSC", parent, 60) {}
  int PropertyWrite(u32 p, u32 v, int) override { return NetRec('L', 0, p, v), -1; }
};
class RecKey : public CKeypointVuno {
 public:
  RecKey(CObject* parent) : CKeypointVuno("TESTKey", parent, 60, 0, 4) {}
  int PropertyWrite(unsigned long ch, u32 p, u32 v) override { return NetRec('K', ch, p, v), -1; }
};

CDSControllerVuno* CDSControllerVunoGet() { return static_cast<CDSControllerVuno*>(CObject::GetByName("MSC")); }

// Every step succeeds; channels 0 and 2 have sensors, channel 0 the stand-in
// capture.
class StandInFlow : public fwtest::WorkingFlow {
 public:
  StandInFlow(char const* name, CObject* parent, int priority, CBufferPoolDynamicManager* pools, unsigned long n)
      : WorkingFlow(name, parent, priority, pools, n, 0x5, false) {
    gCapture = new StandInCapture(CEnvironment::instance, "StandInIC", 60, 0, false);
    gCapture->Run();
    capture = (CObject*)static_cast<CICBase*>(gCapture);
    // Recording network processors and part-model detector, in place before
    // the back end would make its own.
    hFDDcnProc = new RecFDDcn(this);
    hADDcnProc = new RecAttn(this);
    hDpmProc = new RecDpm(this);
    hKeypoint = new RecKey(this);
    chDescr[0].hLSC = new RecLSC(this);
  }
  CObject* ICGet(unsigned long ch) override { return ch == 0 ? capture : CImageFlowVuno::ICGet(ch); }
};

class ConfigCommands : public HostCommand {
 protected:
  void SetUp() override {
    memset(&gSeen, 0, sizeof gSeen);
    gNetCount = 0;
    saved = CDSControllerVuno::imageFlowCreate;
    CDSControllerVuno::imageFlowCreate = fwtest::NewFlow<StandInFlow>;
    HostCommand::SetUp();
  }
  void TearDown() override {
    EXPECT_LT(gSeen.count, 512u) << "capture commands beyond the record";
    HostCommand::TearDown();
    CDSControllerVuno::imageFlowCreate = saved;
  }
  // The channel command on channel 0: `length` bytes, words from +12.
  Answer Ch(uint32_t id, uint32_t length, std::vector<uint32_t> words = {}) {
    words.insert(words.begin(), 0u);
    std::optional<Answer> a = Command(id, length, words);
    EXPECT_TRUE(a) << std::hex << id;
    return a ? *a : Answer{};
  }
  // The first argument word of the last capture command `id`.
  u32 LastFirstWord(u32 id) const {
    for (u32 i = gSeen.count; i-- > 0;)
      if (gSeen.ids[i] == id) return gSeen.firstWords[i];
    return ~0u;
  }
  bool Sent(u32 id) const {
    for (u32 i = 0; i < gSeen.count; ++i)
      if (gSeen.ids[i] == id) return true;
    return false;
  }
  CDSControllerVuno::tImageFlowCreate saved = nullptr;
};

uint16_t U16(Answer const& a, uint32_t at) { return uint16_t(a.bytes[at] | a.bytes[at + 1] << 8); }
uint64_t U64(Answer const& a, uint32_t at) {
  uint64_t v;
  memcpy(&v, a.bytes.data() + at, 8);
  return v;
}

TEST_F(ConfigCommands, ConfigurationQueryAnswersTheEntryAndThePoolNumbers) {
  // Configuration queries are served while powered, before any start.
  Answer a = Ch(CISP_CMD_CH_CAMERA_CONFIG_GET, 172, {2});
  ASSERT_EQ(a.Status(), 0);
  EXPECT_EQ(a.U32(12), 2u);
  EXPECT_EQ(a.U32(16), 1632u);
  EXPECT_EQ(a.U32(20), 924u);
  EXPECT_EQ(U16(a, 24), 1);
  EXPECT_EQ(U16(a, 26), 2);
  EXPECT_EQ(a.U32(28), 30u << 8);
  EXPECT_EQ(a.U32(76), 7u);
  EXPECT_EQ(a.U32(80), 0x11223344u);
  EXPECT_EQ(a.U32(84), 5u);
  EXPECT_EQ(a.U32(88), 7u);  // binning modes: the low three bits
  EXPECT_EQ(a.U32(92), 100000000u);
  EXPECT_EQ(a.bytes[104], 1);
  EXPECT_EQ(U16(a, 106) & 1, 1);
  EXPECT_EQ(a.U32(112), 33000u);
  EXPECT_EQ(a.U32(116), 5u);  // 500 x 1e6 / 100 MHz
  EXPECT_EQ(a.U32(120), 50u);
  EXPECT_EQ(a.U32(140), 1u);
  EXPECT_EQ(a.U32(152), 4u);
  EXPECT_EQ(U16(a, 156), 1);
  EXPECT_EQ(U16(a, 158), 1);
  EXPECT_EQ(U16(a, 160), 1);
  EXPECT_EQ(U16(a, 162), 10);
  EXPECT_EQ(U16(a, 166), 12);
  EXPECT_EQ(a.U32(168), 13u);
  // Pool numbers 31 x channel + slot, alignments and stride dividers.
  struct {
    uint32_t at, value;
  } pools[] = {{32, 1}, {36, 64}, {44, 64}, {48, 64}, {56, 64}, {60, 3}, {64, 64}, {68, 64},
               {72, 5}, {96, 6}, {100, 7}, {108, 9}, {128, 20}, {132, 21}};
  for (auto const& p : pools) EXPECT_EQ(a.U32(p.at), p.value) << p.at;
}

TEST_F(ConfigCommands, FailedConfigurationQueryStillGivesThePoolFields) {
  Answer a = Ch(CISP_CMD_CH_CAMERA_CONFIG_GET, 172, {9});
  // The capture's failure (1) is the handler's result: "not valid now".
  EXPECT_EQ(a.Status(), CISP_CMD_STATUS_INVALID_NOW);
  EXPECT_EQ(a.U32(32), 1u);
  EXPECT_EQ(a.U32(16), 0u);  // entry fields untouched
  EXPECT_FALSE(Sent(85));    // no binning query after a failed one
}

TEST_F(ConfigCommands, CurrentConfigurationWithoutASelectFails) {
  StartCameras();
  Answer a = Ch(CISP_CMD_CH_CAMERA_CONFIG_CURRENT_GET, 160);
  EXPECT_EQ(a.Status(), CISP_CMD_STATUS_INVALID_NOW);  // configuration 0xFFFF is none: the capture's 1
  EXPECT_EQ(LastFirstWord(2), 0xFFFFu);
}

TEST_F(ConfigCommands, InformationAnswersTheHardwareDescription) {
  Answer a = Ch(CISP_CMD_CH_INFO_GET, 248);
  ASSERT_EQ(a.Status(), 0);
  EXPECT_EQ(U16(a, 12), 1);
  EXPECT_EQ(U16(a, 14), 0x1234);
  EXPECT_EQ(a.U32(32), 0x229u);
  EXPECT_EQ(a.U32(48) & 7, 7u);
  EXPECT_EQ(a.U32(144), 3u);  // focus type
  EXPECT_EQ(a.U32(148), 2u);  // strobe type
  EXPECT_EQ(a.U32(88), 4u);
  EXPECT_EQ(a.U32(92), 16u);
  EXPECT_EQ(a.U32(100), 0u);    // pool slot 0 of channel 0
  EXPECT_EQ(a.U32(104), 1024u);  // metadata size rounded up to 64
  EXPECT_EQ(a.U32(120), 4096u);
  EXPECT_EQ(0, memcmp(a.bytes.data() + 132, "\xA0\xA1\xA2\xA3\xA4\xA5\xA6\xA7", 8));
  EXPECT_EQ(0, memcmp(a.bytes.data() + 158, "MODULE-SERIAL-0002", 18));
  EXPECT_EQ(0, memcmp(a.bytes.data() + 202, "STROBE-SERIAL-0001", 18));
  EXPECT_EQ(U16(a, 186), 1);
  EXPECT_EQ(a.U32(196), 0xC1A55u);
  EXPECT_EQ(a.U32(224), 2304u);
  EXPECT_EQ(a.U32(232), 28u);
  EXPECT_EQ(a.U32(240), 2u);
  EXPECT_EQ(a.U32(244), 2u);

  Answer s = Ch(CISP_CMD_CH_HW_INFO_GET, 20);
  ASSERT_EQ(s.Status(), 0);
  EXPECT_EQ(s.bytes[12], 1);
  EXPECT_EQ(s.U32(13), 0x229u);
}

// Queries and selections of the sensor clocks, ISO values, error counts and
// channel fields, each with its answer.
TEST_F(ConfigCommands, ClockIsoAndFieldCommandsAnswerAsTheCaptureSays) {
  StartCameras();
  struct Case {
    uint32_t id, length;
    std::vector<uint32_t> words;
    uint16_t status;
    uint32_t at, value;  // answer word checked (at 0: none)
  } cases[] = {
      {CISP_CMD_CH_CAMERA_MIPI_FREQ_CURRENT_GET, 16, {}, 0, 12, 1500},
      {CISP_CMD_CH_CAMERA_MIPI_FREQUENCY_GET, 20, {2}, 0, 16, 102},
      {CISP_CMD_CH_CAMERA_MIPI_FREQUENCY_TOTAL_GET, 16, {}, 0, 12, 3},
      {CISP_CMD_CH_CAMERA_MIPI_FREQ_SELECT, 16, {1}, 0, 0, 0},
      // The capture's own failure (1) reaches the host as "not valid now".
      {CISP_CMD_CH_CAMERA_MIPI_FREQ_SELECT, 16, {5}, CISP_CMD_STATUS_INVALID_NOW, 0, 0},
      {CISP_CMD_CH_CAMERA_LPDP_FREQUENCY_GET, 24, {0}, 0, 20, 8},
      {CISP_CMD_CH_ISO_PARAMS_SET, 24, {13, 0x100, 0x200}, 0, 0, 0},
      {CISP_CMD_CH_ISO_PARAMS_GET, 24, {13}, 0, 20, 0x200},
      {CISP_CMD_CH_ISO_PARAMS_GET, 24, {14}, CISP_CMD_STATUS_FAILED, 0, 0},
      {CISP_CMD_CH_ISO_PARAMS_SET, 24, {14, 1, 2}, CISP_CMD_STATUS_FAILED, 0, 0},
      {CISP_CMD_CH_CAMERA_ERR_COUNT_GET, 20, {3}, 0, 16, 9},
      {CISP_CMD_CH_CAMERA_ERR_COUNT_GET, 20, {4}, CISP_CMD_STATUS_INVALID_NOW, 0, 0},
      {CISP_CMD_CH_CAMERA_CONTROL, 20, {7, 1}, 0, 0, 0},
      {CISP_CMD_CH_LOCAL_RAW_BUFFER_ENABLE, 16, {1}, 0, 0, 0},
      {CISP_CMD_CH_DSC_STREAMING_MODE_SET, 16, {2}, 0, 0, 0},
      {CISP_CMD_CH_META_DATA_SECTION_RESET, 12, {}, 0, 0, 0},
  };
  for (Case const& c : cases) {
    Answer a = Ch(c.id, c.length, c.words);
    EXPECT_EQ(a.Status(), c.status) << std::hex << c.id << " " << (c.words.empty() ? 0 : c.words[0]);
    if (c.at != 0 && a.bytes.size() >= c.at + 4) {
      EXPECT_EQ(a.U32(c.at), c.value) << std::hex << c.id;
    }
  }
  EXPECT_EQ(gSeen.isoIndex, 13u);
  EXPECT_EQ(gSeen.isoA, 0x100u);
  EXPECT_EQ(gSeen.isoB, 0x200u);
  sDSCChannelInfo* r = CDSControllerVunoGet()->ChannelRecord(0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->localRawOn, 1);
  EXPECT_EQ(r->streamingMode, 2u);
  EXPECT_EQ(r->cameraControlFlag, 0);  // control 7 does nothing
  EXPECT_EQ(gSeen.lastPropertyWrite[0], 0x50Eu);  // the section reset's write
}

TEST_F(ConfigCommands, PixelFormatTurnsCompandingOffAndFollowsTheCompressionOverride) {
  StartCameras();
  // Format 1, pack 2, compression 1, companding 1.
  Answer a = Ch(CISP_CMD_CH_SIF_PIXEL_FORMAT_SET, 20, {0x01010201});
  EXPECT_EQ(a.Status(), 0);
  EXPECT_EQ(a.bytes[15], 0);  // companding cleared in the answer
  EXPECT_EQ(gSeen.sifFormat, 1u);
  EXPECT_EQ(gSeen.sifPack, 2u);
  EXPECT_EQ(gSeen.sifCompress, 1);
  board::RunFor(5 * board::kMillisecond);
  EXPECT_TRUE(Has("SIF companding currently not supported for Vuno/Vilo"));
  sDSCChannelInfo* r = CDSControllerVunoGet()->ChannelRecord(0);
  EXPECT_EQ(r->sensorInterfaceCompanding, 0);
  EXPECT_EQ(r->lastFormat, 1u);
  // The override (property 0x1101's byte) wins over the host's byte; a
  // 16-byte command has no companding byte.
  r->compressionOverride = 0;
  EXPECT_EQ(Ch(CISP_CMD_CH_SIF_PIXEL_FORMAT_SET, 16, {0x01010203}).Status(), 0);
  EXPECT_EQ(gSeen.sifFormat, 3u);
  EXPECT_EQ(gSeen.sifCompress, 0);
}

TEST_F(ConfigCommands, MetadataEnableWritesOnlyAChangeAndAnswersTheSize) {
  StartCameras();
  Answer on = Ch(CISP_CMD_CH_META_DATA_ENABLE, 20, {0x00010020});  // field 0x20 on
  EXPECT_EQ(on.Status(), 0);
  EXPECT_EQ(on.U32(16), 1024u);
  EXPECT_EQ(gSeen.lastPropertyWrite[0], 0x502u);
  EXPECT_EQ(gSeen.lastPropertyWrite[1], 0x20u);
  gSeen.lastPropertyWrite[0] = 0;
  Answer again = Ch(CISP_CMD_CH_META_DATA_ENABLE, 20, {0x00010020});  // already on
  EXPECT_EQ(again.Status(), 0);
  EXPECT_EQ(again.U32(16), 1024u);
  EXPECT_EQ(gSeen.lastPropertyWrite[0], 0u);
}

TEST_F(ConfigCommands, PolynomialCoefficientsAreEightDot56) {
  StartCameras();
  Answer a = Ch(CISP_CMD_CH_LSC_POLYNOMIAL_COEFF_GET, 72, {0});
  EXPECT_EQ(a.Status(), 0);

  // The default tuning's table, each coefficient scaled by 2^56.
  CSensorTuningParam* t = CTuningParamService::instance != nullptr
                              ? CTuningParamService::instance->TuningParamsByChannel(0)
                              : nullptr;
  double const* coeff = t != nullptr ? static_cast<double const*>(t->LSCPolynomialCoeffGet(0)) : nullptr;
  for (uint32_t i = 0; i < 7; ++i)
    EXPECT_EQ((int64_t)U64(a, 16 + 8 * i), coeff != nullptr ? CIspFixed56(coeff[i]) : 0) << i;
}

// Every field a command reads or writes must lie in the buffer the host
// sent: shorter commands are refused and nothing reaches the capture.
TEST_F(ConfigCommands, CommandsTooShortForTheirFieldsAreRefused) {
  StartCameras();
  struct Case {
    uint32_t id, length;
  } cases[] = {
      {CISP_CMD_CH_CAMERA_CONFIG_GET, 168},      {CISP_CMD_CH_INFO_GET, 200},
      {CISP_CMD_CH_CAMERA_MIPI_FREQUENCY_GET, 16}, {CISP_CMD_CH_ISO_PARAMS_SET, 20},
      {CISP_CMD_CH_LSC_POLYNOMIAL_COEFF_GET, 64}, {CISP_CMD_CH_PROPERTY_WRITE, 16},
  };
  u32 before = gSeen.count;
  for (Case const& c : cases) EXPECT_EQ(Ch(c.id, c.length, {0}).Status(), CISP_CMD_STATUS_FAILED) << std::hex << c.id;
  EXPECT_EQ(gSeen.count, before);
  // Agile pairs beyond the command's end.
  EXPECT_EQ(Ch(CISP_CMD_CH_CAMERA_AGILE_FREQ_ARRAY_CURRENT_SET, 28, {0, 2, 1, 2}).Status(), CISP_CMD_STATUS_FAILED);
  EXPECT_FALSE(Sent(56));
  EXPECT_EQ(Ch(CISP_CMD_CH_CAMERA_AGILE_FREQ_ARRAY_CURRENT_SET, 36, {0, 2, 1, 2, 3, 4}).Status(), 0);
  EXPECT_TRUE(Sent(56));
}

// Commands that need a started firmware are refused while it is only powered.
TEST_F(ConfigCommands, CommandsBeforeStartAreInvalidNow) {
  for (uint32_t id : {(uint32_t)CISP_CMD_CH_ISO_PARAMS_GET, (uint32_t)CISP_CMD_CH_CAMERA_MIPI_FREQ_SELECT,
                      (uint32_t)CISP_CMD_CH_SIF_PIXEL_FORMAT_SET, (uint32_t)CISP_CMD_CH_PROPERTY_READ})
    EXPECT_EQ(Ch(id, 24, {0}).Status(), CISP_CMD_STATUS_INVALID_NOW) << std::hex << id;
  EXPECT_EQ(gSeen.count, 0u);
}

// A pixel-clock select refreshes the configuration information, then sets
// the exposure limits; a refused clock changes nothing.
TEST_F(ConfigCommands, PixelClockSelectRefreshesTheConfigurationFirst) {
  StartCameras();
  sDSCChannelInfo* r = CDSControllerVunoGet()->ChannelRecord(0);
  EXPECT_EQ(Ch(CISP_CMD_CH_CAMERA_PIX_FREQ_SELECT, 16, {3}).Status(), CISP_CMD_STATUS_INVALID_NOW);
  r->currentConfiguration = 1;
  r->configurationInformation.width = 0;
  u32 before = gSeen.count;
  Ch(CISP_CMD_CH_CAMERA_PIX_FREQ_SELECT, 16, {1});
  EXPECT_EQ(r->configurationInformation.width, 1632);
  EXPECT_EQ(LastFirstWord(2), 1u);
  EXPECT_GT(gSeen.count, before);
}

// Raw size: the sensor size of the selected configuration, or the raw size
// while the raw goes out locally (or flow type 3), its height halved under
// camera control 3 with value 1.
TEST_F(ConfigCommands, RawBufferCountFollowsTheFlowAndTheCameraControl) {
  StartCameras();
  sDSCChannelInfo* r = CDSControllerVunoGet()->ChannelRecord(0);
  r->configurationInformation.width = 1632;
  r->configurationInformation.height = 924;
  r->rawSize[0] = 4032;
  r->rawSize[1] = 3024;
  r->flowType = 1;
  EXPECT_EQ(Ch(CISP_CMD_CH_LOCAL_RAW_BUFFER_ENABLE, 16, {0}).Status(), 0);
  Answer sensor = Ch(CISP_CMD_CH_RAW_BUFFER_COUNT_GET, 24);
  EXPECT_EQ(sensor.Status(), 0);
  EXPECT_EQ(sensor.U32(16), 1632u);
  EXPECT_EQ(sensor.U32(20), 924u);
  EXPECT_EQ(Ch(CISP_CMD_CH_LOCAL_RAW_BUFFER_ENABLE, 16, {1}).Status(), 0);
  Answer local = Ch(CISP_CMD_CH_RAW_BUFFER_COUNT_GET, 24);
  EXPECT_EQ(local.U32(16), 4032u);
  EXPECT_EQ(local.U32(20), 3024u);
  EXPECT_EQ(Ch(CISP_CMD_CH_CAMERA_CONTROL, 20, {3, 1}).Status(), 0);
  EXPECT_EQ(r->cameraControlValue, 1u);
  EXPECT_EQ(r->cameraControlFlag, 1);
  Answer halved = Ch(CISP_CMD_CH_RAW_BUFFER_COUNT_GET, 24);
  EXPECT_EQ(halved.U32(16), 4032u);
  EXPECT_EQ(halved.U32(20), 1512u);
}

// The generation controller as the top controller creates it, and the
// generation command layers' own ids.
using GenerationController = ConfigCommands;

TEST_F(GenerationController, EveryChannelHasItsExtensionRecordAndImageCapture) {
  CDSControllerVuno* c = CDSControllerVunoGet();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->ChannelCount(), 4u);
  CImageFlow* flow = c->ImageFlow();
  ASSERT_NE(flow, nullptr);
  for (unsigned long ch = 0; ch < 4; ++ch) {
    sDSCChannelInfo* r = c->ChannelRecord(ch);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->channel, ch);
    EXPECT_EQ(r->imageCapture, flow->ICGet(ch)) << ch;
    EXPECT_NE(c->ChannelRecordVico(ch), nullptr);
    EXPECT_EQ(r->forcedFlowType, 0xFFFFFFFFu);
    EXPECT_EQ(r->flowType, 1u);
    EXPECT_EQ(r->sbsRequest, 0xFF);
    EXPECT_EQ(r->compressionOverride, 0xFF);
    EXPECT_EQ(r->localHistogramOn, 1);
    EXPECT_EQ(r->currentConfiguration, 0xFFFFu);
    ASSERT_NE(r->afWindows, nullptr);
    EXPECT_EQ(r->afWindowEnables[15], 0);
  }
  EXPECT_EQ(c->ChannelRecordVico(4), nullptr);
  EXPECT_EQ(c->ImageFlow()->ICGet(0), (CObject*)static_cast<CICBase*>(gCapture));
}

TEST_F(GenerationController, OwnIdsAreAnsweredAndTheRestPassDown) {
  Command(CISP_CMD_START, 12, {0x51});  // channels 0 and 2
  struct Case {
    uint32_t id, length;
    std::vector<uint32_t> words;
    uint16_t status;
  } cases[] = {
      {CISP_CMD_CH_HR_START, 12, {}, 0},
      {CISP_CMD_CH_HR_UPDATE_RESUME, 12, {}, 0},
      {CISP_CMD_CH_HR_PARAMS_SET, 12, {}, CISP_CMD_STATUS_FAILED},
      {CISP_CMD_CH_GAZN_ENABLE, 12, {}, 0},
      {CISP_CMD_CH_GAZN_ALGO_ARGS_SET, 16, {1}, 0},
      // The generation layer's own ids: accepted, refused, or not served
      // here; none of them reaches the base layer.
      {CISP_CMD_CH_CAMERA_CONFIG_FLUSH, 12, {}, 0},
      {CISP_CMD_NORROW_CH_TNR_MODE_SET, 16, {1}, CISP_CMD_STATUS_FAILED},
      {CISP_CMD_CH_CAMERA_CONTROL_ROI_SET, 20, {0, 0}, CISP_CMD_STATUS_INVALID_NOW},  // an empty region
      {0x7fff, 16, {}, CISP_CMD_STATUS_FAILED},  // unknown: the base layer's answer
  };
  for (Case const& c : cases) EXPECT_EQ(Ch(c.id, c.length, c.words).Status(), c.status) << std::hex << c.id;
  board::RunFor(5 * board::kMillisecond);
  EXPECT_TRUE(Has("CMD = 0x7fff: UNKNOWN COMMAND"));
  // Body detection on channel 2 does nothing and succeeds. Through the host
  // the idle channel's machine refuses it first (a set-up command), so the
  // generation layer is asked directly; the handler touches nothing else.
  std::optional<Answer> idle = Command(CISP_CMD_CH_BODY_DETECITON_CONTROL, 16, {2, 1});
  ASSERT_TRUE(idle);
  EXPECT_EQ(idle->Status(), CISP_CMD_STATUS_FAILED);
  alignas(8) uint8_t body[16] = {};
  uint16_t const id = CISP_CMD_CH_BODY_DETECITON_CONTROL;
  uint32_t const words[2] = {2, 1};
  std::memcpy(body + 4, &id, 2);
  std::memcpy(body + 8, words, 8);
  u32 reply = 16, extra = 0;
  EXPECT_EQ(isp->PerChannelController()->ChannelCommand(reinterpret_cast<uCIspCmd*>(body), 16, &reply, &extra, false),
            0u);
}

// The finger-occlusion filter joins with the back end, which this flow does
// not build: the capture still gets the ratio.
TEST_F(GenerationController, MasterSlaveRatioReachesTheCapture) {
  StartCameras();
  Ch(CISP_CMD_CH_AE_MS_RATIO_SET, 16, {384});
  EXPECT_EQ(gSeen.lastPropertyWrite[0], 0x534u);
  EXPECT_EQ(gSeen.lastPropertyWrite[1], 384u);
}

TEST_F(GenerationController, FaceAuthenticationStartChecksItsModeAndFrameRate) {
  StartCameras();
  sDSCChannelInfo* r = CDSControllerVunoGet()->ChannelRecord(0);
  // Mode 5: refused, logged as invalid; frame rate 0 skips the rate step.
  EXPECT_EQ(Ch(CISP_CMD_CH_GAZN_START, 28, {5, 0, 1, 2}).Status(), CISP_CMD_STATUS_FAILED);
  board::RunFor(5 * board::kMillisecond);
  EXPECT_TRUE(Has("GAZN (INVALID), fps 0.000, sessionID 1, reTry 2 --- FAILED!!!"));
  EXPECT_FALSE(Sent(kCICCmdInitFrameRateSet));
  // A rate with a selected configuration sets the capture's initial rate;
  // the frame rate is kept only when every limit was taken.
  r->currentConfiguration = 2;
  Ch(CISP_CMD_CH_GAZN_START, 28, {3, 30 << 8, 1, 0});
  board::RunFor(5 * board::kMillisecond);
  EXPECT_TRUE(Has("GAZN (AUTH_W_COACHING_3DOD), fps 30.000"));
  EXPECT_TRUE(Sent(kCICCmdInitFrameRateSet));
  EXPECT_NE(r->frameRate[0], 30 << 8);
}

// The face-authentication, attention and body-detection commands and the
// network, detector and lens-shading properties reach the filters they name;
// a command answers as its own steps do, a keypoint, part-model or
// lens-shading property as its filter does.
TEST_F(GenerationController, NetworkDetectorAndLensShadingCommandsReachTheirFilters) {
  StartCameras();
  gNetCount = 0;
  std::vector<uint32_t> custom = {1, 7, 3, 0, 0, 0};  // enable, L, block: version 3
  struct Case {
    uint32_t id, length;
    std::vector<uint32_t> words;
    uint16_t status;
  } const cases[] = {
      {CISP_CMD_CH_GAZN_START, 28, {2, 0, 0x55, 1}, CISP_CMD_STATUS_FAILED},  // the AE filter's refusal
      {CISP_CMD_CH_GAZN_STOP, 12, {}, CISP_CMD_STATUS_FAILED},
      {CISP_CMD_CH_ATTN_ENABLE, 16, {1}, 0},
      {CISP_CMD_CH_ATTN_ONLINE_CUSTOM, 148, custom, 0},
      {CISP_CMD_CH_PROPERTY_WRITE, 20, {0x1905, 9}, 0},
      {CISP_CMD_CH_PROPERTY_WRITE, 20, {0x18B2, 4}, 0},
      {CISP_CMD_CH_PROPERTY_WRITE, 20, {0x1312, 6}, 0},
      {CISP_CMD_CH_BODY_DETECITON_CONTROL, 16, {1}, 0},  // processing control's depth-map switch
      // The keypoint filter's and the part-model detector's answers are the
      // property's: the filter refuses, the detector answers.
      {CISP_CMD_CH_PROPERTY_WRITE, 20, {0x1283, 5}, CISP_CMD_STATUS_FAILED},
      {CISP_CMD_CH_PROPERTY_READ, 20, {0x1305}, 0},
      // The lens-shading filter's properties answer as the filter does: the
      // recording stand-in refuses the write; the filter reads its split
      // normalisation (0x304).
      {CISP_CMD_CH_PROPERTY_WRITE, 20, {0x305, 2}, CISP_CMD_STATUS_FAILED},
      {CISP_CMD_CH_PROPERTY_READ, 20, {0x304}, 0},
  };
  for (Case const& c : cases) EXPECT_EQ(Ch(c.id, c.length, c.words).Status(), c.status) << std::hex << c.id;
  std::string calls;
  for (u32 i = 0; i < gNetCount; ++i) {
    char line[48];
    snprintf(line, sizeof line, "%c%u:%x=%u ", gNet[i].who, gNet[i].channel, gNet[i].property, gNet[i].value);
    calls += line;
  }
  EXPECT_EQ(calls,
            "F0:180c=2 A0:190a=85 A0:190c=2 "  // start: mode to both, the session to the attention network
            "F0:180d=0 A0:190d=0 "             // stop
            "A0:1909=1 "                       // attention on
            "f0:0=3 a0:0=3 "                   // the customisation block to both
            "A0:1905=9 F0:18b2=4 A0:18b2=4 D0:1312=6 "
            "D0:1310=1 K0:1283=5 d0:1305=0 L0:305=2 ");
  EXPECT_EQ(Ch(CISP_CMD_CH_PROPERTY_READ, 20, {0x1305}).U32(16), 0x77u);
}

// The host's lens-shading and adaptive lens-shading commands reach the
// channel's lens-shading filter; polynomial tables above 3, counts above 4
// and commands too short for their coefficients are refused (status 1).
// The host's processing-control commands reach the controller's proxies
// and come back: key points set and read back in the host's order, the
// depth output's crop and size, the LTM metadata switch and the required
// metadata sections in the channel's descriptor; a re-processing "go" with
// no frame held is refused at once (status 1), not left waiting.
TEST_F(GenerationController, ProcessingControlCommandsReachTheController) {
  StartCameras();  // builds the back end with its processing control
  auto* pc = static_cast<CAlgoControl*>(CObject::GetByName("AlgoCtrl"));
  ASSERT_NE(pc, nullptr);
  sAlgoControlChDescr const& d = *pc->Descriptor(0);
  EXPECT_EQ(Ch(CISP_CMD_CH_KEYPOINT_CONFIG_SET, 20, {2u << 16 | 1, 4u << 16 | 3}).Status(), 0);
  EXPECT_EQ(d.ctl.keyParams[0], 3);  // kept third, fourth, first, second
  Answer key = Ch(CISP_CMD_CH_KEYPOINT_CONFIG_GET, 20, {0, 0});
  EXPECT_EQ(key.Status(), 0);
  EXPECT_EQ(key.U32(12), 2u << 16 | 1);
  EXPECT_EQ(key.U32(16), 4u << 16 | 3);
  EXPECT_EQ(Ch(CISP_CMD_CH_KEYPOINT_ENABLE_SET, 16, {1}).Status(), 0);
  Answer on = Ch(CISP_CMD_CH_KEYPOINT_ENABLE_GET, 16, {0});
  EXPECT_EQ(on.Status(), 0);
  EXPECT_EQ(on.bytes[12], 1);
  EXPECT_EQ(Ch(CISP_CMD_CH_GDE_CROP_SET, 28, {16, 8, 1280, 720}).Status(), 0);
  EXPECT_EQ(d.ctl.visResCrop[0].width, 1280u);
  EXPECT_EQ(d.ctl.visResCrop[0].y, 8u);
  EXPECT_EQ(Ch(CISP_CMD_CH_GDE_OUTPUT_SIZE_SET, 16, {360u << 16 | 640}).Status(), 0);
  EXPECT_EQ(d.ctl.visResWidth[0], 640u);
  EXPECT_EQ(d.ctl.visResHeight[0], 360u);
  EXPECT_EQ(Ch(CISP_CMD_CH_LTM_META_DATA_CONFIG, 16, {1}).Status(), 0);
  EXPECT_EQ(d.ctl.ltmMetaEn, 1);
  EXPECT_EQ(Ch(CISP_CMD_CH_SET_META_DATA_REQUIRED, 20, {1, 1u << 16 | 7}).Status(), 0);
  EXPECT_EQ(d.ctl.metaRequired[1], u64(1) << 7);
  EXPECT_EQ(Ch(CISP_CMD_CH_RAW_FRAME_PROCESS_GO, 12).Status(), CISP_CMD_STATUS_FAILED);
}

// The processing control's properties (0x14xx) through the host's property
// commands: each write lands in the descriptor of the channel it names and
// reads back through the generation layer; a write-only or an unknown
// property reads 0 and changes nothing; a channel the controller does not
// have is refused.
TEST_F(GenerationController, ProcessingControlPropertiesFromTheHostReachTheDescriptorAndReadBack) {
  StartCameras();
  auto* pc = static_cast<CAlgoControl*>(CObject::GetByName("AlgoCtrl"));
  ASSERT_NE(pc, nullptr);
  auto write = [&](u32 ch, u32 n, u32 v) {
    std::optional<Answer> a = Command(CISP_CMD_CH_PROPERTY_WRITE, 20, {ch, n, v});
    EXPECT_TRUE(a) << std::hex << n;
    return a ? a->Status() : 0xFFFF;
  };
  auto read = [&](u32 ch, u32 n) {
    std::optional<Answer> a = Command(CISP_CMD_CH_PROPERTY_READ, 20, {ch, n, 0xDEADBEEF});
    EXPECT_TRUE(a) << std::hex << n;
    if (!a) return ~0u;
    EXPECT_EQ(a->Status(), 0) << std::hex << n;
    return a->U32(16);
  };
  sAlgoControlChDescr const& d1 = *pc->Descriptor(1);
  sAlgoControlChDescr const& d0 = *pc->Descriptor(0);
  struct Case {
    u32 property, value, readBack;
    std::function<bool()> effect;
  } const cases[] = {
      {0x1400, 3, 1, [&] { return d0.gdeEnPreview == 1 && d0.gdeEnStill == 1; }},  // 5120
      {0x1401, 9, 1, [&] { return d0.dpmEn == 1; }},                                 // 5121
      {0x1402, 7, 1, [&] { return d0.ctl.propSwitch[0] == 1; }},                     // 5122: a switch byte
      {0x140D, 1, 1, [&] { return d0.ctl.ltmMetaEn == 1; }},                         // 5133
      {0x1410, 2, 1, [&] { return d0.ctl.rawResizeEn == 1; }},                       // 5136
      {0x1414, 0x1A5, 0, [&] { return d0.ctl.propSwitch[6] == 0xA5; }},             // 5140: low byte, no read-back
      {0x1418, 0x13, 0, [&] { return (pc->mDebugMask & 8) != 0; }},                  // 5144: debug bit 3 on
      {0x1417, 5, 0, [&] { return pc->mControllerSwitch == 1; }},                    // 5143
      {0x14FF, 5, 0, [&] { return true; }},                                          // nobody's: nothing
  };
  for (Case const& c : cases) {
    EXPECT_EQ(write(0, c.property, c.value), 0) << std::hex << c.property;
    EXPECT_TRUE(c.effect()) << std::hex << c.property;
    EXPECT_EQ(read(0, c.property), c.readBack) << std::hex << c.property;
  }
  // Channel 1 kept its own settings.
  EXPECT_EQ(d1.dpmEn, 0);
  EXPECT_EQ(d1.ctl.propSwitch[0], 0);
  EXPECT_EQ(write(0, 0x1418, 0x03), 0);  // and off again
  EXPECT_EQ(pc->mDebugMask & 8, 0u);
  // A channel the controller does not have is refused before any owner
  // sees the property.
  EXPECT_EQ(write(9, 0x1401, 0), CISP_CMD_STATUS_INVALID_NOW);
  EXPECT_EQ(d0.dpmEn, 1);
}

// The depth filter's calibration commands: it writes the calibration words
// into the command itself, so a command too short for them is refused; with
// no calibration file loaded the answer says "not valid" and a set changes
// nothing.
TEST_F(GenerationController, DepthCalibrationCommandsReachTheDepthFilter) {
  StartCameras();  // the back end makes the depth filter
  Answer get = Ch(CISP_CMD_CH_GDE_CALDATA_GET, 13556, {0xEEEEEEEE});
  EXPECT_EQ(get.Status(), 0);
  EXPECT_EQ(get.bytes[12], 0);
  EXPECT_EQ(Ch(CISP_CMD_CH_GDE_CALDATA_GET, 13555).Status(), CISP_CMD_STATUS_FAILED);
  EXPECT_EQ(Ch(CISP_CMD_CH_GDE_CALDATA_SET, 13140).Status(), 0);
  EXPECT_EQ(Ch(CISP_CMD_CH_GDE_CALDATA_SET, 13139).Status(), CISP_CMD_STATUS_FAILED);
  // Its properties (high byte 0x40) reach it too.
  auto* gde = static_cast<CGDEProc*>(CObject::GetByName("GDE"));
  ASSERT_NE(gde, nullptr);
  EXPECT_EQ(Ch(CISP_CMD_CH_PROPERTY_WRITE, 20, {0x400E, 2}).Status(), 0);
  EXPECT_EQ(gde->PresetVariant(), 2u);
  EXPECT_EQ(Ch(CISP_CMD_CH_OUT_OF_BOUND_DEPTH_ENABLE, 16, {1}).Status(), 0);
  EXPECT_EQ(gde->OutOfBound(0), 1);
}

// The depth output's configuration: the kind picks the channel's pool (1-5
// their own, any other the default, the depth map's), laid out as stride x
// rows; the filter enables the output of the channel's use case and, for
// the kinds that carry one, takes its size. A command too short for its
// words is refused.
TEST_F(GenerationController, DepthOutputConfigurationLaysOutItsPoolAndEnablesTheOutput) {
  StartCameras();
  auto* gde = static_cast<CGDEProc*>(CObject::GetByName("GDE"));
  ASSERT_NE(gde, nullptr);
  auto config = [&](u32 ch, u16 kind, u16 width, u16 rows, u16 stride, u32 flags) {
    std::optional<Answer> a = Command(CISP_CMD_CH_GDE_OUTPUT_CONFIG, 24,
                                      {ch, u32(width) << 16 | kind, u32(stride) << 16 | rows, flags});
    return a ? a->Status() : 0xFFFFu;
  };
  struct Case {
    u16 kind;
    char const* pool;
  } const pools[] = {{1, "GDEShifts0"}, {2, "GDEShifts1"}, {4, "GDEShifts3"}, {5, "GDEShifts4"}, {7, "GDEShifts5"}, {0, "GDEShifts5"}};
  for (auto const& c : pools) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(config(0, c.kind, 560, 656 - c.kind, 1152, 0), 0);
    auto* pool = static_cast<CBufferPool*>(CObject::GetByName(c.pool));
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->PlaneSize(0), 1152ul * (656 - c.kind));
  }
  // Of those only kind 4 carries its size; kind 3 does too.
  EXPECT_EQ(gde->Output(1).enabled, 1);
  EXPECT_EQ(gde->Output(1).height, 652);
  EXPECT_EQ(config(0, 3, 320, 240, 640, 0), 0);
  EXPECT_EQ(gde->Output(1).width, 320);
  EXPECT_EQ(gde->Output(1).height, 240);
  std::optional<Answer> shortOne = Command(CISP_CMD_CH_GDE_OUTPUT_CONFIG, 23, {0u, 3u});
  ASSERT_TRUE(shortOne);
  EXPECT_EQ(shortOne->Status(), CISP_CMD_STATUS_FAILED);
}

TEST_F(GenerationController, LensShadingCommandsReachTheFilter) {
  StartCameras();
  auto* lsc = static_cast<CLSC2*>(CObject::GetByName("TESTLSC"));
  ASSERT_NE(lsc, nullptr);
  EXPECT_EQ(Ch(CISP_CMD_CH_ALS_ENABLE, 16, {2}).Status(), 0);
  EXPECT_TRUE(lsc->Corrector()->IsEnabled());
  EXPECT_EQ(lsc->Corrector()->Method(), kALSMethodThumbnail);
  std::vector<uint32_t> poly = {1, 4, 4100, 11, 0, 22, 0, 33, 0, uint32_t(-44), 0xFFFFFFFFu};
  struct {
    uint32_t length;
    std::vector<uint32_t> words;
    uint16_t status;
  } const cases[] = {
      {56, {4, 4, 5000, 1, 0, 2, 0, 3, 0, 4, 0}, CISP_CMD_STATUS_FAILED},  // table 4
      {152, {0, 16, 5000}, CISP_CMD_STATUS_FAILED},                        // 16 coefficients
      {40, {0, 4, 5000, 1, 0, 2, 0}, CISP_CMD_STATUS_FAILED},              // shorter than its four
      {56, poly, 0},
  };
  for (auto const& c : cases) EXPECT_EQ(Ch(CISP_CMD_CH_ALS_POLYNOMIAL_SET, c.length, c.words).Status(), c.status);
  Answer a = Ch(CISP_CMD_CH_ALS_POLYNOMIAL_GET, 56, {1});
  ASSERT_EQ(a.Status(), 0);
  EXPECT_EQ(a.bytes[16], 4);
  EXPECT_EQ(a.U32(20), 4100u);
  EXPECT_EQ(U64(a, 24), 11u);
  EXPECT_EQ(int64_t(U64(a, 48)), -44);
  EXPECT_EQ(Ch(CISP_CMD_CH_ALS_POLYNOMIAL_GET, 56, {4}).Status(), CISP_CMD_STATUS_FAILED);
  for (uint32_t id : {CISP_CMD_CH_ALS_MODE_SET, CISP_CMD_CH_ALS_TEST_PATTERN_SET,
                      CISP_CMD_CH_LSC_MODULATION_ENABLE_SET, CISP_CMD_CH_LSC_MODULATION_SUSPEND_SET})
    EXPECT_EQ(Ch(id, 16, {1}).Status(), 0) << std::hex << id;
  EXPECT_EQ(Ch(CISP_CMD_CH_ALS_CCT_MANUAL, 20, {1, 5000}).Status(), 0);
  EXPECT_EQ(Ch(CISP_CMD_CH_ALS_CCT_LIMIT_SET, 20, {3000, 6500}).Status(), 0);
  EXPECT_EQ(Ch(CISP_CMD_CH_ALS_SUSPEND, 12).Status(), 0);
  EXPECT_EQ(Ch(CISP_CMD_CH_ALS_RESUME, 12).Status(), 0);
  EXPECT_EQ(Ch(CISP_CMD_CH_ALS_DISABLE, 12).Status(), 0);
  EXPECT_FALSE(lsc->Corrector()->IsEnabled());
}

// The shading rows whose effect lies outside the filter's per-frame work:
// the corrector's fast mode, operation mode and half-image pattern (a mode
// other than 1 or 2 selects 0; a pattern other than 1 turns it off), the
// generator's flash calibration switch and the capture's table source.
TEST_F(GenerationController, ShadingSwitchesReachTheCorrectorGeneratorAndCapture) {
  StartCameras();
  auto* lsc = static_cast<CLSC2*>(CObject::GetByName("TESTLSC"));
  ASSERT_NE(lsc, nullptr);
  CAdaptiveLS const* als = lsc->Corrector();
  EXPECT_EQ(Ch(CISP_CMD_CH_ALS_FASTMODE_ENABLE, 13, {1}).Status(), 0);
  EXPECT_TRUE(als->FastMode());
  EXPECT_EQ(Ch(CISP_CMD_CH_ALS_FASTMODE_ENABLE, 13, {0}).Status(), 0);
  EXPECT_FALSE(als->FastMode());
  struct {
    uint32_t value;
    eALSCOpMode want;
  } const modes[] = {{2, kALSCOpInner}, {1, kALSCOpOuter}, {3, kALSCOpAll}, {0x101, kALSCOpOuter}};
  for (auto const& m : modes) {
    EXPECT_EQ(Ch(CISP_CMD_CH_ALS_MODE_SET, 13, {m.value}).Status(), 0);
    EXPECT_EQ(als->OperationMode(), m.want) << m.value;  // the u8 at +12 only
  }
  EXPECT_EQ(Ch(CISP_CMD_CH_ALS_TEST_PATTERN_SET, 13, {1}).Status(), 0);
  EXPECT_TRUE(als->HalfPattern());
  EXPECT_EQ(Ch(CISP_CMD_CH_ALS_TEST_PATTERN_SET, 13, {2}).Status(), 0);
  EXPECT_FALSE(als->HalfPattern());
  EXPECT_EQ(Ch(CISP_CMD_CH_FLASH_LSC_ENABLE, 13, {0}).Status(), 0);
  EXPECT_FALSE(lsc->Generator()->FlashLSCEnabled());
  EXPECT_EQ(Ch(CISP_CMD_CH_FLASH_LSC_ENABLE, 13, {0x100}).Status(), 0);  // the byte at +12 only
  EXPECT_FALSE(lsc->Generator()->FlashLSCEnabled());
  EXPECT_EQ(Ch(CISP_CMD_CH_FLASH_LSC_ENABLE, 13, {1}).Status(), 0);
  EXPECT_TRUE(lsc->Generator()->FlashLSCEnabled());
  EXPECT_EQ(Ch(CISP_CMD_CH_COLOR_LSC_TABLE_SOURCE_SET, 13, {0x0203}).Status(), 0);
  EXPECT_EQ(LastFirstWord(62) & 0xFF, 3u);  // capture's LSCTableSourceSet
  // Each too short for its byte.
  for (uint32_t id : {CISP_CMD_CH_ALS_FASTMODE_ENABLE, CISP_CMD_CH_FLASH_LSC_ENABLE,
                      CISP_CMD_CH_COLOR_LSC_TABLE_SOURCE_SET})
    EXPECT_EQ(Ch(id, 12).Status(), CISP_CMD_STATUS_FAILED) << std::hex << id;
}

// The host's lens-shading calibration reaches the lens-shading filter and
// processing control as a copy; one whose descriptors reach past the command
// or beyond 64 x 48 points fails.
TEST_F(GenerationController, LensShadingCalibrationIsCopiedAndChecked) {
  StartCameras();
  auto* lsc = static_cast<CLSC2*>(CObject::GetByName("TESTLSC"));
  ASSERT_NE(lsc, nullptr);
  // From +12: u16 unused, width, height, four descriptors, u16, then the gains.
  std::vector<uint8_t> b(92 + 2 * 4 * 221, 0);
  auto put16 = [&](u32 at, u16 v) { std::memcpy(&b[at], &v, 2); };
  put16(14, 1024), put16(16, 768);
  for (u32 p = 0; p < 4; ++p) {
    u16 const d[9] = {9000, 32, 32, u16(p * 221), 34, 0, 0, 17, 13};
    std::memcpy(&b[18 + 18 * p], d, sizeof d);
  }
  for (u32 i = 0; i < 4 * 221; ++i) put16(92 + 2 * i, u16(8192 + i));
  auto words = [&](std::vector<uint8_t> const& bytes) {
    std::vector<uint32_t> w((bytes.size() - 12 + 3) / 4, 0);
    std::memcpy(w.data(), bytes.data() + 12, bytes.size() - 12);
    return w;
  };
  EXPECT_EQ(Ch(CISP_CMD_NORROW_CH_COLOR_LSC_TABLE_SET, uint32_t(b.size()) - 8, words(b)).Status(),
            CISP_CMD_STATUS_FAILED);  // 8 bytes short of its last plane
  EXPECT_EQ(Ch(CISP_CMD_NORROW_CH_COLOR_LSC_TABLE_SET, uint32_t(b.size()), words(b)).Status(), 0);
  EXPECT_EQ(lsc->Generator()->FullGridWidth(), 17);
  std::vector<uint8_t> big = b;
  u16 const wide = 65;
  std::memcpy(&big[18 + 14], &wide, 2);
  EXPECT_EQ(Ch(CISP_CMD_NORROW_CH_COLOR_LSC_TABLE_SET, uint32_t(big.size()), words(big)).Status(),
            CISP_CMD_STATUS_FAILED);
  // A flash calibration of 17 x 13 in 92 + 442 bytes; a library shorter than
  // its fixed size fails.
  std::vector<uint8_t> f(92 + 2 * 221, 0);
  std::memcpy(&f[18], &b[18], 18);
  EXPECT_EQ(Ch(CISP_CMD_NORROW_CH_FLASH_LSC_TABLE_SET, uint32_t(f.size()), words(f)).Status(), 0);
  EXPECT_EQ(Ch(CISP_CMD_CH_ALS2_PROFILE_SET, 1024, {}).Status(), CISP_CMD_STATUS_FAILED);
  // The Bayer processor's lens-shading component on and off.
  EXPECT_EQ(Ch(CISP_CMD_CH_COLOR_LSC_STOP, 12).Status(), 0);
  EXPECT_EQ(Ch(CISP_CMD_CH_COLOR_LSC_START, 12).Status(), 0);
}

}  // namespace

// The generation layer's back-end tuning, lux adaptation, vision, temporal
// averaging, raw-noise and focus-pixel rows, each sent as the host sends it:
// its status and what it set in the processing control (or the capture).
TEST_F(GenerationController, TuningRowsReachTheProcessingControl) {
  StartCameras();
  auto* pc = static_cast<CAlgoControl*>(CObject::GetByName("AlgoCtrl"));
  ASSERT_NE(pc, nullptr);
  sAlgoControlChDescr const& d = *pc->Descriptor(0);
  sAlgoCmdSettings const& s = d.ctl;
  ASSERT_NE(d.luxCtrl, nullptr);
  auto f32 = [](float v) {
    uint32_t w;
    std::memcpy(&w, &v, 4);
    return w;
  };
  constexpr uint16_t kFailed = CISP_CMD_STATUS_FAILED;
  struct Case {
    char const* what;
    uint32_t id, length;
    std::vector<uint32_t> words;  // from +12
    uint16_t status;
    std::function<bool(Answer const&)> effect;
  } const cases[] = {
      {"scaler sharpness above 10 held at 10", CISP_CMD_CH_SCALER_SHARPNESS_SET, 13, {14}, 0,
       [&](Answer const&) { return s.scalerSharpness == 10; }},
      {"scaler sharpness read back", CISP_CMD_CH_SCALER_SHARPNESS_GET, 13, {0}, 0,
       [](Answer const& a) { return a.bytes[12] == 10; }},
      {"lux table 2 manual", CISP_CMD_CH_KNOB_MANUAL_CONTROL_ENABLE, 16, {2}, 0,
       [&](Answer const&) { return d.luxCtrl->modes[2].Mode == 0; }},
      {"lux table 2 automatic", CISP_CMD_CH_KNOB_MANUAL_CONTROL_DISABLE, 16, {2}, 0,
       [&](Answer const&) { return d.luxCtrl->modes[2].Mode == 1; }},
      {"lux table 3 refused", CISP_CMD_CH_KNOB_MANUAL_CONTROL_ENABLE, 16, {3}, kFailed, nullptr},
      {"negative lux table refused", CISP_CMD_CH_KNOB_MANUAL_CONTROL_DISABLE, 16, {0xFFFFFFFFu}, kFailed, nullptr},
      // Table 1: 3 points (100, 200, 400 lux) to knobs 9, 6, 2; bias 3 by -5.
      {"lux table set", CISP_CMD_CH_BE_LASETTING_SET, 44,
       {3u << 16 | 1, 200u << 16 | 100, 400, 0, 0, 0x020609, 0, 0xFFFBu << 16 | 3}, 0,
       [&](Answer const&) {
         sLATable const& t = d.luxCtrl->tables[1];
         return t.count == 3 && t.lightLevel[2] == 400 && t.knobLevel[0] == 9 && t.knobLevel[2] == 2 &&
                d.luxCtrl->biases[1].BiasType == 3 && d.luxCtrl->biases[1].value == -5;
       }},
      {"lux table read back", CISP_CMD_CH_BE_LASETTING_GET, 44, {1}, 0,
       [](Answer const& a) {
         return U16(a, 14) == 3 && U16(a, 18) == 200 && a.bytes[33] == 6 && U16(a, 40) == 3 && U16(a, 42) == 0xFFFB;
       }},
      {"lux table of 0 points refused", CISP_CMD_CH_BE_LASETTING_SET, 44, {0u << 16 | 1}, kFailed,
       [&](Answer const&) { return d.luxCtrl->tables[1].count == 3; }},
      {"lux input linear", CISP_CMD_CH_BE_LA_INPUTMODE_SET, 16, {1u << 16}, 0,
       [&](Answer const&) { return d.luxCtrl->LuxScale == 1; }},
      {"lux input read back", CISP_CMD_CH_BE_LA_INPUTMODE_GET, 16, {0}, 0,
       [](Answer const& a) { return U16(a, 14) == 1; }},
      {"lux table 4 suspended", CISP_CMD_CH_BE_LA_SUSPEND, 14, {4}, 0,
       [&](Answer const&) { return s.laSuspended[4] == 1; }},
      {"lux table 5 above the limit", CISP_CMD_CH_BE_LA_SUSPEND, 14, {5}, kFailed, nullptr},
      {"lux table 4 resumed", CISP_CMD_CH_BE_LA_RESUME, 14, {4}, 0,
       [&](Answer const&) { return s.laSuspended[4] == 0; }},
      {"chroma filter on", CISP_CMD_CH_CNR_START, 12, {}, 0, [&](Answer const&) { return d.cnfEn[0] == 1; }},
      {"chroma filter off", CISP_CMD_CH_CNR_STOP, 12, {}, 0, [&](Answer const&) { return d.cnfEn[0] == 0; }},
      {"chroma filter of stills on", CISP_CMD_CH_CNR_CAPTURE_ENABLE, 13, {1}, 0,
       [&](Answer const&) { return d.cnfEn[1] == 1 && d.cnfEn[0] == 0; }},
      {"chroma knob", CISP_CMD_CH_CNR_SET, 13, {7}, 0,
       [&](Answer const&) { return d.luxCtrl->modes[kLACNF].ManualLevel == 7; }},
      {"gain adaptation on", CISP_CMD_CH_GAIN_ADAPTATION_ENABLE, 16, {1u << 16}, 0,
       [&](Answer const&) { return s.rnfKnobGainAdaptEn == 1; }},
      {"gain adaptation of block 1: nothing", CISP_CMD_CH_GAIN_ADAPTATION_ENABLE, 16, {0u << 16 | 1}, 0,
       [&](Answer const&) { return s.rnfKnobGainAdaptEn == 1; }},
      {"gain adaptation table", CISP_CMD_CH_GAIN_ADAPTATION_TABLE_SET, 40,
       {2u << 16, 512u << 16 | 256, 0, 0, 0, 0x0305}, 0,
       [&](Answer const&) {
         return d.rnfKnobGainAdaptCount == 2 && d.rnfKnobGainAdaptGains[1] == 512 && d.rnfKnobGainAdaptKnobs[1] == 3;
       }},
      {"gain adaptation table read back", CISP_CMD_CH_GAIN_ADAPTATION_TABLE_GET, 40, {0}, 0,
       [](Answer const& a) { return U16(a, 14) == 2 && U16(a, 18) == 512 && a.bytes[32] == 5; }},
      {"local contrast knob of use case 1", CISP_CMD_CH_LCE_KNOB_SET, 17, {1, 6}, 0,
       [&](Answer const&) { return s.lceKnob[1] == 6; }},
      {"local contrast knob read back", CISP_CMD_CH_LCE_KNOB_GET, 17, {1, 0}, 0,
       [](Answer const& a) { return a.bytes[16] == 6; }},
      // The switches go on as (a, d, b, c).
      {"tile GDC, 20 bytes: d at +15", CISP_CMD_CH_TILE_GDC_ENABLE, 20, {0x01000100}, 0,
       [&](Answer const&) { return s.tileGDC[0] == 0 && s.tileGDC[1] == 1 && s.tileGDC[2] == 1 && s.tileGDC[3] == 0; }},
      {"tile GDC, 16 bytes: d from +12", CISP_CMD_CH_TILE_GDC_ENABLE, 16, {0x01000001}, 0,
       [&](Answer const&) { return s.tileGDC[0] == 1 && s.tileGDC[1] == 1; }},
      {"GDC strength", CISP_CMD_CH_GDC_STRENGTH_SET, 20, {f32(0.25f), f32(0.5f)}, 0,
       [&](Answer const&) { return s.gdcStrength[0] == 0.25f && s.gdcStrength[1] == 0.5f; }},
      {"largest GDC strength at +80", CISP_CMD_CH_MAX_GDC_STRENGTH_GET, 84, std::vector<uint32_t>(18, 0), 0,
       [](Answer const& a) {
         float v;
         std::memcpy(&v, a.bytes.data() + 80, 4);
         return v == 0.6f;
       }},
      {"LTM processing mode", CISP_CMD_CH_LTM_PROCESSING_MODE_SET, 16, {2}, 0,
       [&](Answer const&) { return s.ltmProcMode == 2; }},
      {"vision output 7 is output 0", CISP_CMD_CH_VISION_RES_ENABLE, 20, {1, 7}, 0,
       [&](Answer const&) { return s.visResEnable[0] == 1 && s.visResEnable[3] == 0; }},
      {"vision crop of output 2", CISP_CMD_CH_VISION_RES_CROP_SET, 32, {4, 6, 640, 480, 2}, 0,
       [&](Answer const&) { return s.visResCrop[2].x == 4 && s.visResCrop[2].height == 480; }},
      {"vision size of output 3", CISP_CMD_CH_VISION_RES_SIZE_SET, 20, {240u << 16 | 320, 3}, 0,
       [&](Answer const&) { return s.visResWidth[3] == 320 && s.visResHeight[3] == 240; }},
      {"camera-control region reaches the capture", CISP_CMD_CH_CAMERA_CONTROL_ROI_SET, 20,
       {200u << 16 | 125, 500u << 16 | 250}, 0, [](Answer const&) { return gSeen.ids[gSeen.count - 1] == 200; }},
      {"empty camera-control region refused", CISP_CMD_CH_CAMERA_CONTROL_ROI_SET, 20, {0, 0},
       CISP_CMD_STATUS_INVALID_NOW, nullptr},
      {"secondary scaler fed by the first", CISP_CMD_CH_SECONDARY_SCALER_SOURCE_SET, 16, {1}, 0,
       [&](Answer const&) { return s.auxSclCascade == 1; }},
      {"secondary scaler on its own", CISP_CMD_CH_SECONDARY_SCALER_SOURCE_SET, 16, {2}, 0,
       [&](Answer const&) { return s.auxSclCascade == 0; }},
      {"common field of view", CISP_CMD_CH_CFOV_ENABLE, 14, {1}, 0,
       [](Answer const&) { return CDSControllerVunoGet()->ChannelRecord(0)->cfovByte == 1; }},
      {"bracket focus deltas: 20 held to 12", CISP_CMD_CH_AE_BRACKETING_FOCUS_DELTA_SET, 64,
       {20, 0xFFF60005u}, 0, [](Answer const&) {
         u8 const* block = CDSControllerVunoGet()->ChannelRecordVico(0)->focusDelta;
         u32 count;
         std::memcpy(&count, block + 12, 4);
         return count == 12 && block[16] == 5;
       }},
      {"short bracket focus deltas", CISP_CMD_CH_AE_BRACKETING_FOCUS_DELTA_SET, 60, {1}, kFailed, nullptr},
      {"IR select reaches the capture", CISP_CMD_CH_GDE_IR_SELECT, 14, {2}, 0,
       [](Answer const&) { return gSeen.lastPropertyWrite[0] == 0xE00 && gSeen.lastPropertyWrite[1] == 2; }},
      {"temporal averaging of mode 2 refused", CISP_CMD_NORROW_CH_TNR_AVERAGE_START, 16, {2}, kFailed,
       [&](Answer const&) { return s.tnrAvgEn == 0; }},
      {"temporal averaging of mode 1", CISP_CMD_NORROW_CH_TNR_AVERAGE_START, 16, {1}, 0,
       [&](Answer const&) { return s.tnrAvgEn == 1 && s.tnrAvgMode == 1; }},
      {"temporal averaging frames", CISP_CMD_NORROW_CH_TNR_AVERAGE_FRAME_COUNT_SET, 16, {6}, 0,
       [&](Answer const&) { return s.tnrAvgFrames == 6; }},
      {"temporal averaging stopped", CISP_CMD_NORROW_CH_TNR_AVERAGE_STOP, 12, {}, 0,
       [&](Answer const&) { return s.tnrAvgEn == 0; }},
      {"temporal filter on before its start", CISP_CMD_NORROW_CH_TEMPORAL_FILTER_ENABLE, 12, {}, kFailed,
       [&](Answer const&) { return s.bypassTF == 0 || s.bypassTF == 1; }},
      {"temporal filter off", CISP_CMD_NORROW_CH_TEMPORAL_FILTER_DISABLE, 12, {}, 0,
       [&](Answer const&) { return s.bypassTF == 1; }},
      {"contrast transfer parameters in 16.16", CISP_CMD_NORROW_CH_CTF_PARAM_SET, 76,
       {0x8000, 0, 0, 0, 0, 0x30000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x4000}, 0,
       [&](Answer const&) { return s.ctfParams[0] == 0.5f && s.ctfParams[5] == 3.0f && s.ctfParams[15] == 0.25f; }},
      {"defect correction off", CISP_CMD_NORROW_CH_DPC_ENABLE, 13, {0}, 0, [&](Answer const&) { return d.dpcEn == 0; }},
      {"defect correction on", CISP_CMD_NORROW_CH_DPC_ENABLE, 13, {1}, 0, [&](Answer const&) { return d.dpcEn == 1; }},
      {"focus pixels 0x41: the first and the seventh", CISP_CMD_NORROW_CH_FOCUSPIXEL_ENABLE, 20, {0x41, 0}, 0,
       [&](Answer const&) {
         return s.focusPixelEn[0] == 1 && s.focusPixelEn[6] == 1 && s.focusPixelEn[1] == 0 && s.focusPixelEn[5] == 0;
       }},
      {"raw phase detection", CISP_CMD_NORROW_CH_RAW_PDP_ENABLE, 13, {1}, 0,
       [&](Answer const&) { return s.rawPdpEn == 1; }},
      {"side by side", CISP_CMD_CH_SBS_ENABLE, 13, {1}, 0,
       [](Answer const&) { return CDSControllerVunoGet()->ChannelRecord(0)->sbsFlag == 1; }},
      {"multi-bit flag", CISP_CMD_CH_MULTI_BIT_ENABLE_SET, 13, {1}, 0,
       [](Answer const&) { return CDSControllerVunoGet()->MultiBitFlag() == 1; }},
      {"multi-bit flag off", CISP_CMD_CH_MULTI_BIT_ENABLE_SET, 13, {0}, 0,
       [](Answer const&) { return CDSControllerVunoGet()->MultiBitFlag() == 0; }},
      {"slave processing mode 3", CISP_CMD_CH_SLAVE_CAMERA_PROCESSING_CONFIG, 16, {3}, 0,
       [&](Answer const&) { return d.slaveCamProcMode == 3; }},
      {"slave processing mode 7 is none", CISP_CMD_CH_SLAVE_CAMERA_PROCESSING_CONFIG, 16, {7}, 0,
       [&](Answer const&) { return d.slaveCamProcMode == 0; }},
      {"camera processing mode", CISP_CMD_CH_CAMERA_PROCESSING_CONFIG, 16, {2}, 0,
       [&](Answer const&) { return d.camProcMode == 2; }},
      {"manual colour matrix", CISP_CMD_CH_ISP_MANUAL_CONTROL_CONFIG, 34, {1, 0x00020001, 0, 0, 0, 9}, 0,
       [&](Answer const&) { return s.paramManual.ccm[0] == 1 && s.paramManual.ccm[1] == 2 && s.paramManual.ccm[8] == 9; }},
      {"manual tone curve past the command", CISP_CMD_CH_ISP_MANUAL_CONTROL_CONFIG, 100, {2, 0x7777}, kFailed,
       [&](Answer const&) { return s.paramManual.gtc[0] != 0x7777; }},
      {"manual LTM of 10 entries in 40 bytes", CISP_CMD_CH_ISP_MANUAL_CONTROL_CONFIG, 40, {3, 10u << 16 | 1}, kFailed,
       nullptr},
      {"white balance manual", CISP_CMD_CH_ISP_MANUAL_CONTROL_ENABLE, 20, {1, 1}, 0,
       [&](Answer const&) { return s.paramManual.mode[1] == 1; }},
      {"manual mode 5 is 0", CISP_CMD_CH_ISP_MANUAL_CONTROL_ENABLE, 20, {1, 5}, 0,
       [&](Answer const&) { return s.paramManual.mode[1] == 0; }},
      {"manual switch of type 6: nothing", CISP_CMD_CH_ISP_MANUAL_CONTROL_ENABLE, 20, {6, 1}, 0, nullptr},
      {"manual control of type 9: nothing", CISP_CMD_CH_ISP_MANUAL_CONTROL_CONFIG, 16, {9}, 0, nullptr},
      // Too short for their fields: refused before anything is read.
      {"short lux table", CISP_CMD_CH_BE_LASETTING_SET, 40, {3u << 16 | 2}, kFailed,
       [&](Answer const&) { return d.luxCtrl->tables[2].count != 3; }},
      {"short contrast transfer", CISP_CMD_NORROW_CH_CTF_PARAM_SET, 72, std::vector<uint32_t>(15, 0), kFailed,
       [&](Answer const&) { return s.ctfParams[0] == 0.5f; }},
      {"short vision crop", CISP_CMD_CH_VISION_RES_CROP_SET, 28, {1, 1, 2, 2}, kFailed,
       [&](Answer const&) { return s.visResCrop[0].width != 2; }},
  };
  for (Case const& c : cases) {
    Answer const a = Ch(c.id, c.length, c.words);
    EXPECT_EQ(a.Status(), c.status) << c.what;
    if (c.effect) {
      EXPECT_TRUE(c.effect(a)) << c.what;
    }
  }
}

// The raw noise filter's radial gains: the 257 gains after the scale reach
// the block; a command without room for all of them is refused unread. The
// scale is kept as the host's u16 (300, not its low byte 44) in the
// descriptor and in the raw set-up's record the frames read.
TEST_F(GenerationController, RadialGainsAreTakenWholeOrRefused) {
  StartCameras();
  auto* pc = static_cast<CAlgoControl*>(CObject::GetByName("AlgoCtrl"));
  ASSERT_NE(pc, nullptr);
  sAlgoControlChDescr const& d = *pc->Descriptor(0);
  std::vector<uint8_t> body(528 - 12);
  uint16_t const scale = 300;
  std::memcpy(body.data(), &scale, 2);
  for (uint16_t k = 0; k < 257; ++k) {
    uint16_t const g = uint16_t(1000 + k);
    std::memcpy(body.data() + 2 + 2 * k, &g, 2);
  }
  std::vector<uint32_t> words(body.size() / 4 + 1);
  std::memcpy(words.data(), body.data(), body.size());
  EXPECT_EQ(Ch(CISP_CMD_NORROW_CH_SNF_RADIAL_GAIN_SET, 526, words).Status(), CISP_CMD_STATUS_FAILED);
  EXPECT_NE(d.rnfRadialGains[256], 1256);
  EXPECT_EQ(Ch(CISP_CMD_NORROW_CH_SNF_RADIAL_GAIN_SET, 528, words).Status(), 0);
  EXPECT_EQ(d.rnfRadialGains[0], 1000);
  EXPECT_EQ(d.rnfRadialGains[256], 1256);
  EXPECT_EQ(d.rnfRadiusScale, 300);
  sAlgoRawSetupChannel const* raw = static_cast<CAlgoControlVuno*>(pc)->RawSetupState(0);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->rnfRadiusScale, 300);
  Answer knob = Ch(CISP_CMD_NORROW_CH_SNF_GET, 13, {0xFF});
  EXPECT_EQ(knob.Status(), 0);
  EXPECT_EQ(knob.bytes[12], d.rnfKnob);
}

// The manual tone curves: type 2 fills the global curve, type 4 the local
// tone mapping's, each with the 257 u16 from +16 and leaving the other
// curve alone; a command a byte short of the 257th entry is refused with
// neither curve changed.
TEST_F(GenerationController, ManualToneCurvesTakeTheir257EntriesFromTheCommand) {
  StartCameras();
  auto* pc = static_cast<CAlgoControl*>(CObject::GetByName("AlgoCtrl"));
  ASSERT_NE(pc, nullptr);
  auto const& manual = pc->Descriptor(0)->ctl.paramManual;
  struct Case {
    char const* what;
    uint32_t type, length;
    uint16_t base, status;
    uint16_t gtc, ltmGtc;  // entries 0 and 256 of each curve afterwards: base, base + 256
  } const cases[] = {
      {"global curve", 2, 530, 1000, 0, 1000, 0},
      {"local tone-mapping curve", 4, 530, 3000, 0, 1000, 3000},
      {"local tone-mapping curve a byte short", 4, 529, 5000, CISP_CMD_STATUS_FAILED, 1000, 3000},
      {"global curve of 16 bytes", 2, 16, 7000, CISP_CMD_STATUS_FAILED, 1000, 3000},
      {"a longer command: the first 257 entries", 4, 600, 9000, 0, 1000, 9000},
  };
  for (Case const& k : cases) {
    std::vector<uint8_t> body(k.length - 12 + 4, 0xEE);  // from +12, padded to whole words
    std::memcpy(body.data(), &k.type, 4);
    for (uint16_t i = 0; i < 257 && size_t(4 + 2 * i + 2) <= body.size(); ++i) {
      uint16_t const v = uint16_t(k.base + i);
      std::memcpy(body.data() + 4 + 2 * i, &v, 2);
    }
    std::vector<uint32_t> words(body.size() / 4);
    std::memcpy(words.data(), body.data(), words.size() * 4);
    EXPECT_EQ(Ch(CISP_CMD_CH_ISP_MANUAL_CONTROL_CONFIG, k.length, words).Status(), k.status) << k.what;
    if (k.gtc != 0) {
      EXPECT_EQ(manual.gtc[0], k.gtc) << k.what;
      EXPECT_EQ(manual.gtc[256], k.gtc + 256) << k.what;
    }
    if (k.ltmGtc != 0) {
      EXPECT_EQ(manual.ltmGtc[0], k.ltmGtc) << k.what;
      EXPECT_EQ(manual.ltmGtc[256], k.ltmGtc + 256) << k.what;
    }
  }
}

// The hardware-block switch reaches its processor, an unknown block is
// logged and taken, the vision resizer's block is refused without one; the
// master/slave focus switches reach the focus filter.
TEST_F(GenerationController, HardwareBlockAndMasterSlaveFocusRows) {
  StartCameras();
  struct Block {
    uint32_t block;
    uint16_t status;
  } const blocks[] = {{1, 0}, {5, 0}, {103, 0}, {15, 0}, {2, 0}, {300, CISP_CMD_STATUS_FAILED}};
  for (Block const& b : blocks) {
    EXPECT_EQ(Ch(CISP_CMD_NORROW_CH_HARDWARE_BLOCK_DISABLE, 16, {b.block}).Status(), b.status) << b.block;
    EXPECT_EQ(Ch(CISP_CMD_NORROW_CH_HARDWARE_BLOCK_ENABLE, 16, {b.block}).Status(), b.status) << b.block;
  }
  board::RunFor(5 * board::kMillisecond);
  EXPECT_TRUE(Has("Unsupported command request; CMD id = 0x2"));
  EXPECT_FALSE(Has("Unsupported command request; CMD id = 0x1\n"));
  EXPECT_EQ(Ch(CISP_CMD_NORROW_CH_AF_MASTER_SLAVE_CONTRAST_FOCUS_ENABLE, 13, {1}).Status(), 0);
  EXPECT_EQ(Ch(CISP_CMD_NORROW_CH_AF_MASTER_SLAVE_APS_FOCUS_ENABLE, 13, {1}).Status(), 0);
}

// The generation and base rows no other case sends, each with its payload,
// status and what it changed: the record's crops, the preview stream the
// capture was given, the processors' descriptors; the rows with no host
// layout are refused.
TEST_F(GenerationController, RowsOfTheOutputAndTuningGroupsAnswerAndTakeEffect) {
  StartCameras();
  auto* pc = static_cast<CAlgoControl*>(CObject::GetByName("AlgoCtrl"));
  ASSERT_NE(pc, nullptr);
  sAlgoControlChDescr const& d = *pc->Descriptor(0);
  CDSControllerVuno* c = CDSControllerVunoGet();
  sDSCChannelInfo const* r = c->ChannelRecord(0);
  sDSCChannelInfoVico const* x = c->ChannelRecordVico(0);
  auto same = [](sCIspRect const& a, u32 x0, u32 y0, u32 w, u32 h) {
    return a.x == x0 && a.y == y0 && a.width == w && a.height == h;
  };
  constexpr uint16_t kFailed = CISP_CMD_STATUS_FAILED;
  struct Case {
    char const* what;
    uint32_t id, length;
    std::vector<uint32_t> words;  // from +12
    uint16_t status;
    std::function<bool()> effect;
  } const cases[] = {
      {"preview stream 2", CISP_CMD_CH_PREVIEW_STREAM_SET, 16, {2}, 0,
       [&] { return r->previewStreamSelection == 2 && LastFirstWord(152) == 2; }},
      {"preview stream 9 is 1", CISP_CMD_CH_PREVIEW_STREAM_SET, 16, {9}, 0,
       [&] { return r->previewStreamSelection == 1 && LastFirstWord(152) == 1; }},
      {"short preview stream", CISP_CMD_CH_PREVIEW_STREAM_SET, 15, {3}, kFailed,
       [&] { return r->previewStreamSelection == 1; }},
      {"pyramid on, second step, 4 levels", CISP_CMD_CH_AUXSCL_PYR_CONFIG_SET, 15, {0x040101}, 0,
       [&] { return d.auxPyr[0] == 1 && d.auxPyr[1] == 1 && d.auxPyr[2] == 4; }},
      {"pyramid off", CISP_CMD_CH_AUXSCL_PYR_CONFIG_SET, 15, {0x000100}, 0,
       [&] { return d.auxPyr[0] == 0 && d.auxPyr[1] == 1 && d.auxPyr[2] == 0; }},
      {"scaler 0 crop", CISP_CMD_CH_SCALER_CROP_SET, 28, {16, 8, 1280, 720}, 0,
       [&] { return same(r->hostScalerCrop[0], 16, 8, 1280, 720); }},
      {"scaler 1 crop", CISP_CMD_CH_SCALER_CROP_SCL1_SET, 28, {0, 0, 640, 480}, 0,
       [&] { return same(r->hostScalerCrop[1], 0, 0, 640, 480) && same(r->hostScalerCrop[0], 16, 8, 1280, 720); }},
      {"capture DMA crop", CISP_CMD_CH_YCC_CAPTURE_DMAOUT_CROP_SET, 28, {4, 2, 800, 600}, 0,
       [&] { return same(r->yccCaptureCrop, 4, 2, 800, 600) && r->cropSetByHost[3] == 1; }},
      {"vision resizer crop kept, no resizer", CISP_CMD_CH_VISION_RAWRESIZE_CROP_SET, 28, {1, 2, 300, 200},
       kFailed, [&] { return x->visionResizeInputCrop[0] == 1 && x->visionResizeInputCrop[3] == 200; }},
      // Properties 0x804-0x807 are none of processing control's: answered, nothing kept.
      {"vision algorithm words", CISP_CMD_CH_VIS_ALG_PARAMETER, 28, {7, 0xFFFFFFFEu, 9, 10}, 0, nullptr},
      {"raw noise knob", CISP_CMD_NORROW_CH_SNF_SET, 13, {6}, 0, [&] { return d.rnfKnobApplied == 6; }},
      {"short raw noise knob", CISP_CMD_NORROW_CH_SNF_SET, 12, {}, kFailed, [&] { return d.rnfKnobApplied == 6; }},
      {"video HDR off", CISP_CMD_CH_VHDR_ENABLE, 13, {0}, 0, [&] { return x->vhdrOn[0] == 0 && x->vhdrOn[1] == 0; }},
      {"YCC histogram on", CISP_CMD_CH_YCCHISTOGRAM_ENABLE, 13, {1}, 0, nullptr},
      {"LTM updates resumed", CISP_CMD_CH_LTM_UPDATE_RESUME, 12, {}, 0, nullptr},
      {"object detector switch read", CISP_CMD_CH_FOD_ENABLE_GET, 13, {}, 0, nullptr},
      {"row and column sum window, unconfigured", CISP_CMD_NORROW_CH_ROW_COL_SUM_WINDOW_PARAM_SET, 20,
       {100u << 16 | 100, 800u << 16 | 800}, 0, [&] { return r->fpnsWindow.width == 800; }},
      // This flow has no exposure filter, statistics filter or engine agent
      // (a stream's rows: ChannelStartStream, StatisticsCommands).
      {"body detection without the exposure filter", CISP_CMD_CH_AE_CONTROL_BODY_DETECTION, 13, {1}, kFailed, nullptr},
      {"focus sum mode without the statistics filter", CISP_CMD_NORROW_CH_AFHORZFILT_SUMMODE_SET, 18, {1}, kFailed,
       nullptr},
      // This flow has no defect-correction filter (a stream's rows: DefectControlStream).
      {"defect rows without the filter", CISP_CMD_NORROW_CH_DPC_CORRECTION_MODE_SET, 13, {2}, kFailed, nullptr},
      // No host layout gives these rows their entries.
      {"projector repeat sequence", CISP_CMD_CH_AE_PROJECTOR_REPEAT_SEQUENCE_SET, 16, {1}, kFailed, nullptr},
      {"projector bracketing", CISP_CMD_CH_GAZN_PROJECTOR_BRACKETING_MANUAL_SET, 16, {1}, kFailed, nullptr},
      {"doublet bracketing", CISP_CMD_CH_GAZN_DOUBLET_BRACKETING_SET, 16, {1}, kFailed, nullptr},
  };
  for (Case const& k : cases) {
    Answer const a = Ch(k.id, k.length, k.words);
    printf("%-45s %#06x status %u\n", k.what, k.id, a.Status());
    EXPECT_EQ(a.Status(), k.status) << k.what;
    if (k.effect) {
      EXPECT_TRUE(k.effect()) << k.what;
    }
  }
}

// Every channel id the crop and output, general-processing, bracketing,
// statistics, tuning, vision and channel-configuration layers answer is
// served by a handler of one layer (a command of zeros may be refused, but
// never reaches the unknown-command path); the ids those layers leave to it
// do.
TEST_F(GenerationController, EveryIdOfTheGenerationLayersHasAHandler) {
  StartCameras();
  static constexpr uint32_t kServed[] = {
      0x0101, 0x0118, 0x012d, 0x012f, 0x0130, 0x0139, 0x013b, 0x013e, 0x013f, 0x0140,
      0x0148, 0x014b, 0x0153, 0x0158, 0x0159, 0x015c, 0x0200, 0x0222, 0x0233, 0x0235,
      0x023d, 0x0242, 0x0246, 0x0247, 0x0248, 0x0249, 0x024a, 0x024b, 0x024c, 0x024d,
      0x024e, 0x024f, 0x0250, 0x0251, 0x0252, 0x0259, 0x025a, 0x025b, 0x025c, 0x025d,
      0x0800, 0x0801, 0x080a, 0x080b, 0x080c, 0x080d, 0x080e, 0x080f, 0x0810, 0x0811,
      0x0812, 0x0813, 0x0814, 0x0815, 0x0816, 0x0900, 0x0901, 0x0902, 0x0903, 0x0a05,
      0x0a06, 0x0a07, 0x0a08, 0x0a09, 0x0a0a, 0x0a0b, 0x0a0c, 0x0a13, 0x0a14, 0x0a15,
      0x0a16, 0x0a17, 0x0a18, 0x0a1c, 0x0a1d, 0x0a1e, 0x0a20, 0x0a23, 0x0a24, 0x0a25,
      0x0a2d, 0x0a2e, 0x0a2f, 0x0a30, 0x0a33, 0x0a34, 0x0a35, 0x0a36, 0x0a37, 0x0a38,
      0x0a3a, 0x0a3b, 0x0a3c, 0x0a3d, 0x0a3e, 0x0a3f, 0x0a40, 0x0a41, 0x0a42, 0x0a43,
      0x0a44, 0x0a45, 0x0a46, 0x0a47, 0x0b00, 0x0b01, 0x0b06, 0x0b07, 0x0b08, 0x0b09,
      0x0b0a, 0x0b0b, 0x0b0c, 0x0b0d, 0x0b0e, 0x0b0f, 0x0b10, 0x0b11, 0x0b12, 0x0b15,
      0x1000, 0x1006, 0x2002, 0x2003, 0x3002, 0x3003, 0x3004, 0x4700, 0x4701, 0x5000,
      0x5001, 0x5002, 0x5007, 0x5008, 0x5009, 0x6004, 0x6900, 0x6901, 0xc000, 0xc001,
      0xc003, 0xc005, 0xc006, 0xc007, 0xc008, 0xc009, 0xc00a, 0xc00b, 0xc00c, 0xc00e,
      0xc00f, 0xc010, 0xc011, 0xc012, 0xc013, 0xc014, 0xc015, 0xc016, 0xc017, 0xc018,
      0xc019, 0xc01a, 0xc01b, 0xc100, 0xc101, 0xc102, 0xc103, 0xc111, 0xc112, 0xc113,
      0xc114, 0xc115, 0xc11b, 0xc400, 0xc401, 0xc402, 0xc403, 0xc404, 0xc500, 0xc503,
      0xc504, 0xc505, 0xc506, 0xc507, 0xc508, 0xc509, 0xc50a, 0xc50b, 0xc50c, 0xc50d,
      0xc50e, 0xc600, 0xc601,
  };
  static constexpr uint32_t kUnknown[] = {0x0b02, 0x0b03, 0x0b04, 0x0b05, 0x0b13, 0x0b14};
  auto unknown = [&](uint32_t id) {
    char line[64];
    std::snprintf(line, sizeof line, "CMD = %#04x: UNKNOWN COMMAND", id);
    return TerminalText().find(line) != std::string::npos;
  };
  for (uint32_t id : kServed) Ch(id, 128, std::vector<uint32_t>(29, 0));
  for (uint32_t id : kUnknown) Ch(id, 128, std::vector<uint32_t>(29, 0));
  board::RunFor(5 * board::kMillisecond);
  for (uint32_t id : kServed) EXPECT_FALSE(unknown(id)) << std::hex << id;
  for (uint32_t id : kUnknown) EXPECT_TRUE(unknown(id)) << std::hex << id;
}

// Data files, one or several in a command: each reaches the controller's
// handler of its kind (kind 18 is kept in the channel, kind 12 has none);
// the several-file command answers its last file and logs earlier
// failures; entries beyond the command, or an area outside the host's
// window, are refused.
TEST_F(GenerationController, DataFilesReachTheirKindsHandler) {
  StartCameras();
  CDSControllerVuno* c = CDSControllerVunoGet();
  ASSERT_NE(c, nullptr);
  u32 const file = host->Memory().Allocate(0x400, 0x44415441u);
  ASSERT_NE(file, 0u);
  auto kept = [&] { return c->EnrollmentTemplate(0).address; };
  constexpr uint16_t kFailed = CISP_CMD_STATUS_FAILED;
  EXPECT_EQ(Ch(CISP_CMD_CH_DATA_FILE_LOAD, 24, {18, file, 512}).Status(), 0);
  EXPECT_EQ(kept(), file);
  EXPECT_EQ(c->EnrollmentTemplate(0).size, 512u);
  EXPECT_EQ(Ch(CISP_CMD_CH_DATA_FILE_LOAD, 24, {12, file, 64}).Status(), kFailed);
  EXPECT_EQ(Ch(CISP_CMD_CH_DATA_FILE_LOAD, 20, {18, file + 64}).Status(), kFailed);  // no size
  EXPECT_EQ(kept(), file);
  struct Case {
    char const* what;
    uint32_t length;
    std::vector<uint32_t> words;  // count, then the entries
    uint16_t status;
    uint32_t kept;  // the channel's kept file afterwards
  } const cases[] = {
      {"no files", 16, {0}, 0, file},
      {"the last file has no handler", 40, {2, 18, file + 0x100, 64, 12, file, 64}, kFailed, file + 0x100},
      {"an earlier file failed", 40, {2, 12, file, 64, 18, file + 0x200, 64}, 0, file + 0x200},
      {"outside the window", 28, {1, 18, 0x1000, 64}, kFailed, file + 0x200},
      {"three files in room for two", 40, {3, 18, file + 0x300, 64, 18, file + 0x300, 64}, kFailed, file + 0x200},
      {"a count that wraps", 40, {0x15555556, 18, file + 0x300, 64}, kFailed, file + 0x200},
  };
  for (Case const& k : cases) {
    EXPECT_EQ(Ch(CISP_CMD_CH_DATA_FILE_MULTIPLE_LOAD, k.length, k.words).Status(), k.status) << k.what;
    EXPECT_EQ(kept(), k.kept) << k.what;
  }
  board::RunFor(5 * board::kMillisecond);
  EXPECT_TRUE(Has("data file 0 of 2 failed")) << TerminalText();
}

// Kinds 1-4 are taken and left alone: the area is wired and given back,
// nothing reaches the capture or the
// kept enrolment, and the answer is 0. Kinds 8-15 and those past the known
// ones are refused after the same wiring; an area that leaves the host's
// window is refused before it is wired.
TEST_F(GenerationController, DataFileKindsOneToFourAreTakenAndNothingElseMoves) {
  StartCameras();
  CDSControllerVuno* c = CDSControllerVunoGet();
  ASSERT_NE(c, nullptr);
  ASSERT_NE(CMMU::instance, nullptr);
  CMMULogger const* mmu = CMMU::instance->GetLoggerInstance();
  ASSERT_NE(mmu, nullptr);
  u32 const file = host->Memory().Allocate(0x400, 0x44415441u);
  ASSERT_NE(file, 0u);
  ASSERT_EQ(Ch(CISP_CMD_CH_DATA_FILE_LOAD, 24, {18, file + 0x40, 32}).Status(), 0);
  constexpr uint16_t kFailed = CISP_CMD_STATUS_FAILED;
  // The wiring requests of the file area made since `from`: "w" wired, "u" given back.
  auto wiring = [&](u64 from, u32 address, u32 size) {
    std::string ops;
    for (u64 i = from; i < mmu->Total(); ++i)
      if (CMMULogger::sRecord const* r = mmu->At(i); r->virt == address && r->length == size)
        ops += r->operation == 0 ? "w" : "u";
    return ops;
  };
  struct Case {
    char const* what;
    uint32_t kind, address, size;
    uint16_t status;
    char const* wired;
  } const cases[] = {
      {"kind 1", 1, file, 64, 0, "wu"},
      {"kind 2", 2, file + 0x100, 0x300, 0, "wu"},
      {"kind 3", 3, file, 4, 0, "wu"},
      {"kind 4", 4, file + 0x3C0, 0x40, 0, "wu"},
      {"kind 8 unsupported", 8, file, 64, kFailed, "wu"},
      {"kind 15 unsupported", 15, file, 64, kFailed, "wu"},
      {"kind 20 unknown", 20, file, 64, kFailed, "wu"},
      {"kind 0x200 past the depth references", 0x200, file, 64, kFailed, "wu"},
      {"kind 1 outside the window", 1, 0x1000, 64, kFailed, ""},
      {"kind 2 whose size wraps the address", 2, file, 0xFFFFFF00u, kFailed, ""},
  };
  for (Case const& k : cases) {
    u32 const seen = gSeen.count;
    u64 const from = mmu->Total();
    EXPECT_EQ(Ch(CISP_CMD_CH_DATA_FILE_LOAD, 24, {k.kind, k.address, k.size}).Status(), k.status) << k.what;
    EXPECT_EQ(wiring(from, k.address, k.size), k.wired) << k.what;
    EXPECT_EQ(gSeen.count, seen) << k.what << ": the capture was sent a command";
    EXPECT_EQ(c->EnrollmentTemplate(0).address, file + 0x40) << k.what;
    EXPECT_EQ(c->EnrollmentTemplate(0).size, 32u) << k.what;
  }
}

// The configuration check lights the projector (bit 19 of property 0x5A2)
// for four frame times at the configuration's rate when the capture keeps
// the bit, and answers valid only when the projector, sensor and power
// supply all answer 0; the bit is cleared again.
TEST_F(GenerationController, ValidateConfigWaitsForTheLitProjectorAndOrsThePartsWords) {
  StartCameras();
  CDSControllerVuno* c = CDSControllerVunoGet();
  ASSERT_NE(c, nullptr);
  sDSCChannelInfo* r = c->ChannelRecord(0);
  struct Case {
    char const* what;
    bool keepTorch;
    uint16_t rate;  // u8.8
    uint32_t projector, sensor, supply;
    uint32_t valid, word;
    board::Time waited;
  } const cases[] = {
      {"all valid, 30 fps", true, 30 << 8, 0, 0, 0, 1, 0, 133 * board::kMillisecond},
      {"the torch bit not kept: no wait", false, 30 << 8, 0, 0, 0, 1, 0, 0},
      {"no frame rate: no wait", true, 0, 0, 0, 0, 1, 0, 0},
      {"sensor and supply invalid", false, 30 << 8, 0, 4, 0x10, 0, 0x14, 0},
      {"projector invalid", true, 15 << 8, 2, 0, 0, 0, 2, 266 * board::kMillisecond},
  };
  for (Case const& k : cases) {
    gSeen.option5a2 = 0x5;
    gSeen.keepTorch = k.keepTorch;
    gSeen.projectorWord = k.projector;
    gSeen.sensorWord = k.sensor;
    gSeen.supplyWord = k.supply;
    r->configurationInformation.nativeFrameRate = k.rate;
    board::Time const sent = board::Now();
    std::optional<Answer> answered = Command(CISP_CMD_CH_VALIDATE_CONFIG, 20, {0u}, 0, board::kSecond);
    ASSERT_TRUE(answered) << k.what;
    Answer const& a = *answered;
    EXPECT_EQ(a.Status(), 0) << k.what;
    EXPECT_EQ(a.U32(12), k.valid) << k.what;
    EXPECT_EQ(a.U32(16), k.word) << k.what;
    board::Time const waited = gSeen.projectorCheckAt - sent;
    EXPECT_GE(waited + 2 * board::kMillisecond, k.waited) << k.what;
    EXPECT_LT(waited, k.waited + 10 * board::kMillisecond) << k.what;
    EXPECT_EQ(gSeen.option5a2, 0x5u) << k.what;
  }
  EXPECT_EQ(Ch(CISP_CMD_CH_VALIDATE_CONFIG, 16).Status(), CISP_CMD_STATUS_FAILED);  // no room for the answer
}
