// The back-end set-ups: the scaler calls for a table of frame sizes, crops
// and outputs, refusals of sizes the scaler cannot reach, the host record
// they write and replay, the warp table's buffer, the vision feed, and the
// destination mask for a table of channel modes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "AlgoSetupBench.h"
#include "AlgoSetupStandIn.h"
#include "IspEngine/CIspHWRegConfigVuno.h"
#include "IspEngine/driver/Vuno/CISPProcDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPVisionStatsDrvVuno.h"
#include "filters/AlgoControl/AlgoBESSetup.h"
#include "drivers/VIS/CVisCtrlDrv.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "filters/IC/sCIspMetaDataShared.h"
#include "fwtest/board_test.h"
#include "fwtest/capture.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolStatic.h"
#include "service/CMotionService.h"

namespace {

using setuptest::Call;
using setuptest::Log;
using setuptest::Only;

constexpr unsigned long kCh = 0;

// Takes the place of the scaler driver: the overridden calls go into the rig's log as text, so a
// test can compare call names, arguments and order in one step.
class RecBES : public CISPBESScalerDrvVuno {
 public:
  explicit RecBES(Log* log) : CISPBESScalerDrvVuno("bes", nullptr), log(log) {}
  void EnableScaler(bool on, u32 s) override { log->push_back(Call("Enable", {on, s})); }
  void SetScalerCropStart(u32 x, u32 y, u32 s) override { log->push_back(Call("Crop", {x, y, s})); }
  void SetOutputPictureSizeFormat(u32 cw, u32 ch, u32 ow, u32 oh, u16 line, u32 fmt, u8 a, u8 b, u32 s, bool dda,
                                  u8 c, u32 pix, bool flag) override {
    // The ninth value is the scaler number and the tenth tells whether the step changed. In
    // Size(1920,1080,1280,720,7,0,1,2,0,1,3,16,0) a 1920x1080 crop goes to 1280x720 on scaler 0
    // with a new step.
    log->push_back(Call("Size", {cw, ch, ow, oh, line, fmt, a, b, s, dda, c, pix, flag}));
  }
  void SetupWarpConfig(u32 a, u32 b, u32 c, u32 d, u32 m, u32 f, u32 g, u32 sel, u32 i, u32 j, u32 k,
                       u32 l) override {
    // Ten of the twelve arguments are expected to be the same on every call, so they are checked
    // here and kept out of the log. A set-up that changes one fails in whichever test made the
    // call.
    EXPECT_EQ((std::vector<u32>{a, b, c, d, f, g, i, j, k, l}), (std::vector<u32>{0, 0, 0, 7, 0, 0, 1, 0, 0, 0}));
    log->push_back(Call("Warp", {m, sel}));
  }
  Log* log;
};

// Writes to the same log as the other recorders, so the order of calls across drivers is tested
// too, for example that the pre-scale is set before the resizer is enabled.
class RecVis : public CISPVisionStatsDrvVuno {
 public:
  explicit RecVis(Log* log) : CISPVisionStatsDrvVuno("vis", nullptr, nullptr), log(log) {}
  void InputConfig(sISPVisionIOConfig const* c) override {
    log->push_back(Call("InputConfig", {c->width, c->height, c->field0, c->field1, c->field2, c->mode, c->flag}));
  }
  void PDPEnable(bool on) override { log->push_back(Call("PDPEnable", {on})); }
  void GlobalLutConfig(bool on) override { log->push_back(Call("GlobalLutConfig", {on})); }
  void VNFEnable(bool on) override { log->push_back(Call("VNFEnable", {on})); }
  void MMSEnable(bool on) override { log->push_back(Call("MMSEnable", {on})); }
  void PreProcessingConfig(u32 t, u32 p, bool w) override { log->push_back(Call("PreConfig", {t, p, w})); }
  void PreProcessingLumaCoeffSet(u8 r, u8 g, u8 b) override { log->push_back(Call("Luma", {r, g, b})); }
  void PreProcessingScaleFactorSet(u32 x, u32 y) override { log->push_back(Call("PreScale", {x, y})); }
  void SetPipe0SrcFrame(u32 w, u32 h) override { log->push_back(Call("Pipe0Src", {w, h})); }
  Log* log;
};

// A rig holds two of these on one log, so the tag goes in front of the call name to tell them
// apart: Res.Src from one, KeyRes.Src from the other.
class RecRes : public CISPVisionResDrvVuno {
 public:
  explicit RecRes(Log* log, std::string tag = "Res") : CISPVisionResDrvVuno("res", nullptr), log(log), tag(tag) {}
  void Enable(bool on) override { log->push_back(Call((tag + ".Enable").c_str(), {on})); }
  void SetResMode(bool h, bool v) override { log->push_back(Call((tag + ".Mode").c_str(), {h, v})); }
  void SetSrcSize(u32 w, u32 h) override { log->push_back(Call((tag + ".Src").c_str(), {w, h})); }
  void SetupRes(float x, float y, float w, float h, u32 ow, u32 oh) override {
    // The coordinates are cut to whole numbers for the log, so a difference below one pixel does
    // not show in a comparison.
    log->push_back(Call((tag + ".Setup").c_str(), {(long long)x, (long long)y, (long long)w, (long long)h, ow, oh}));
  }
  void SetupRes(u32 a, u32 b, u32 c, u32 d, u32 e, u32 f, u32 g, u32 h) override {
    // The integer overload gets a name of its own, because the expected logs must show which of
    // the two overloads the set-up chose.
    log->push_back(Call((tag + ".SetupFixed").c_str(), {a, b, c, d, e, f, g, h}));
  }
  Log* log;
  std::string tag;
};

// The key-point detector's calls that carry the input's geometry.
class RecKey : public CISPVisionDetKeyDrvVuno {
 public:
  explicit RecKey(Log* log) : CISPVisionDetKeyDrvVuno("key", nullptr), log(log) {}
  void Enable(bool on) override { log->push_back(Call("Key.Enable", {on})); }
  void SrcFrameSet(u32 w, u32 h) override { log->push_back(Call("Key.Src", {w, h})); }
  void SetSubSample(u32 k) override { log->push_back(Call("Key.Sub", {k})); }
  void DetectRegionSet(u32 x, u32 y, u32 a, u32 b) override { log->push_back(Call("Key.Region", {x, y, a, b})); }
  // The detection settings, kept (not logged).
  void KeyDetectionConfig(u32, u32, int p) override { parameter = p; }
  // The size is taken from the member array, 25 entries of two bytes. The parameter t is a pointer
  // in spite of its brackets, so its own sizeof would give the size of a pointer.
  void DetectThresholdSet(u16 const t[5][5]) override { std::memcpy(thresholds, t, sizeof thresholds); }
  void KeyOutShiftSet(u32 k) override { keyOutShift = k; }
  Log* log;
  // The starting values here and in keyOutShift differ from the 11 and 4 that the configuration
  // test expects, so a call that was never made is noticed.
  int parameter = -1;
  u16 thresholds[5][5] = {};
  u32 keyOutShift = 99;
};

// A warp object answering a fixed byte count and recording its request.
class RecWarp : public CAlgoWarpEngine {
 public:
  // The byte count the next BuildTable call reports. A test changes it between frames to play a
  // table that fits, no table (0) and one larger than the buffer.
  u32 answer = 0;
  std::vector<sAlgoWarpRequest> requests;
  u32 BuildTable(void*, sMetaData*, CISPBESScalerDrvVuno*, sAlgoWarpRequest const* r, void* buf, u32 n) override {
    // The request is copied, so a test can still look at it after the set-up has returned.
    requests.push_back(*r);
    // The fill stops at the smaller of the buffer size and the answer, so an answer of 1 << 20
    // does not write past the end of the buffer.
    if (buf != nullptr && n > 0) std::memset(buf, 0xA5, n < answer ? n : answer);
    // The answer is returned uncut even when it is larger than n; it is the set-up that has to
    // notice this and drop the table.
    return answer;
  }
};

// One frame: metadata, a host record with its input and back-end sections,
// and the extra info.
struct Frame {
  // The input section takes 0x300 bytes from 268, so the back-end section starts at 1036 and the
  // record ends at 5228. The last rectangle the tests read, at 0x104C of the back-end section,
  // ends at 0x105C and so lies inside its 0x1060 bytes.
  enum : u32 { kInputAt = 268, kBackAt = 268 + 0x300, kHostBytes = kBackAt + 0x1060 };
  // The bytes start at zero, so a field that neither the constructor nor the test sets reads as
  // zero.
  std::vector<u8> meta = std::vector<u8>(sizeof(sMetaData));
  std::vector<u8> host = std::vector<u8>(kHostBytes);
  // These are attached to the storage of the two vectors above. Resizing a vector can move its
  // storage, so a test that does so has to call Attach again before the frame runs.
  CBuffer mb{nullptr, false}, hb{nullptr, false};
  sFrameExtraInfo x{};

  // Writes the record's header with the two section offsets, then the sensor window and the extra
  // info. Kind 0 is a video frame and kind 2 a still step in the tests below.
  Frame(u32 w, u32 h, u8 kind = 0, u16 version = 0x0A00) {
    Attach(&mb, meta);
    Attach(&hb, host);
    sCIspMetaDataSharedHeader hd{};
    hd.version = version;
    hd.offsets[0] = kInputAt;
    hd.offsets[1] = kBackAt;
    std::memcpy(host.data(), &hd, sizeof hd);
    // The sensor window covers the whole frame by default. On a still step this selects the use
    // case's crop; a test that wants the window itself to be used overwrites it with a smaller
    // one.
    u32 sw[4] = {0, 0, w, h};
    std::memcpy(F()->sensorWindow, sw, sizeof sw);
    // The extra info holds sizes in 16 bits, so a frame size given here has to stay below 65536.
    x.width = u16(w), x.height = u16(h), x.kind = kind;
  }
  static void Attach(CBuffer* b, std::vector<u8>& bytes) { setupbench::AttachBytes(b, bytes); }
  sMetaData* Meta() { return reinterpret_cast<sMetaData*>(meta.data()); }
  sAlgoSetupFrameMeta* F() { return AlgoSetupFrameMeta(Meta()); }
  sAlgoBESFrameMeta* B() { return AlgoBESFrameMeta(Meta()); }
  u8* In() { return host.data() + kInputAt; }
  u8* Back() { return host.data() + kBackAt; }
  // The sections are plain bytes, so fields are copied out rather than read through a cast
  // pointer, which would break the aliasing rules and could be misaligned. The result is widened
  // to compare directly with unsigned numbers.
  u32 R16(u8* s, u32 o) {
    u16 v;
    std::memcpy(&v, s + o, 2);
    return v;
  }
  void W16(u8* s, u32 o, u16 v) { std::memcpy(s + o, &v, 2); }
  // Four 16-bit values, eight bytes in all: x, y, width and height.
  std::vector<u32> Rect16(u8* s, u32 o) { return {R16(s, o), R16(s, o + 2), R16(s, o + 4), R16(s, o + 6)}; }
  // The same four values at 32 bits each, sixteen bytes in all. The record uses both forms, so the
  // reader has to match the field.
  std::vector<u32> Rect32(u8* s, u32 o) {
    u32 r[4];
    std::memcpy(r, s + o, sizeof r);
    return {r[0], r[1], r[2], r[3]};
  }
};

// Holds the controller under test, its channel state and the recorders that replace five of the
// channel's drivers. Build has to run before a member is used, and Release takes the recorders out
// again.
struct Rig {
  CAlgoControlVuno* a = nullptr;
  sAlgoSetupChannel* s = nullptr;
  Log log;
  RecBES* bes = nullptr;
  RecVis* vis = nullptr;
  RecRes* res = nullptr;
  RecRes* keyRes = nullptr;
  RecKey* key = nullptr;
  void Build() {
    a = new CAlgoControlVuno("AlgoCtrl", nullptr, 25, 16, 4);
    s = a->SetupState(kCh);
    bes = new RecBES(&log);
    vis = new RecVis(&log);
    res = new RecRes(&log);
    keyRes = new RecRes(&log, "KeyRes");
    key = new RecKey(&log);
    // From here on the set-ups reach the recorders through the channel state. Drivers not named
    // here, such as the stabilisation driver, remain the controller's own.
    s->besProc = bes, s->visStats = vis, s->visPipe0Res = res, s->visKeyRes = keyRes, s->visDetKey = key;
  }
  // The drivers stay the test's.
  void Release() {
    // The pointers are cleared before the recorders are deleted, because the controller is deleted
    // last and would otherwise still hold pointers to freed objects.
    s->besProc = nullptr, s->visStats = nullptr, s->visPipe0Res = nullptr, s->visKeyRes = nullptr;
    s->visDetKey = nullptr;
    delete bes, delete vis, delete res, delete keyRes, delete key;
    delete a;
  }
  // The fixed values 7, 1, 2 and 3 all differ, so two swapped settings would show in the logged
  // Size call: 7 is its line value, 1 and 2 follow the format, and 3 comes after the step flag.
  void Out(u32 o, u16 w, u16 h, u8 fmt = 0) { s->bes.out[o] = {w, h, 7, fmt, 1, 2, 3}; }
  void Run(Frame& f) { a->BESSetupFrame(kCh, &f.mb, &f.hb, &f.x); }
};

using AlgoBESOnBoard = fwtest::BoardTest;

// The board tests below hand their body to this function, and the body receives the Rig it works
// on.
auto const OnBoard = &setupbench::OnBoard<Rig>;

// ---- scaler programming ----

TEST_F(AlgoBESOnBoard, ScalerCallsForFrameSizesCropsAndOutputs) {
  // A row gives the frame, the channel's settings and the complete log expected for one set-up, so
  // an extra call fails the case just as a missing one does.
  struct Case {
    char const* what;
    u32 w, h;
    // Kind 2 makes the still step, which takes its crop from use case 1 and its size from output
    // 2. The other kinds here use use case 0.
    u8 kind;
    sAlgoBESRect sensor;  // width 0: the frame size
    // Enables for the main, secondary and still outputs. The still rows leave all three at 0 and
    // still expect output 2 to be programmed, so on that step the enable does not decide.
    u8 streams[3];
    // In the clipped still row the window runs from 16 to 4016 and the still rectangle ends at
    // 3000, which leaves 2984 columns. Its 3000 rows from 12 end at 3012, inside the rectangle's
    // 3024, and stay whole.
    sAlgoBESRect crop, crop1, stillRect;
    // The expected warp mode follows the output width: 1024 gives 2, 1280 and 2048 give 1, 2984
    // gives 0. The last row has stream 0 off, and its width of 2049 still decides the mode.
    u16 out[3][2];
    Log want;
  } const cases[] = {
      {"video main only",
       1920, 1080, 0, {}, {1, 0, 0}, {0, 0, 1920, 1080}, {}, {}, {{1280, 720}, {0, 0}, {0, 0}},
       {"Enable(1,0)", "Enable(1,1)", "Crop(0,0,0)", "Size(1920,1080,1280,720,7,0,1,2,0,1,3,16,0)", "Warp(1,0)",
        "Warp(1,1)"}},
      {"video main and secondary, a zoomed crop",
       4032, 3024, 0, {}, {1, 1, 0}, {1008, 756, 2016, 1512}, {0, 0, 4032, 3024}, {},
       {{1024, 768}, {1008, 756}, {0, 0}},
       {"Enable(1,0)", "Enable(1,1)", "Crop(1008,756,0)", "Size(2016,1512,1024,768,7,0,1,2,0,1,3,16,0)",
        "Crop(0,0,1)", "Size(4032,3024,1008,756,7,0,1,2,1,1,3,16,0)", "Warp(2,0)", "Warp(2,1)"}},
      {"still step, sensor window inside the frame: the window clipped to the still rectangle",
       4032, 3024, 2, {16, 12, 4000, 3000}, {0, 0, 0}, {}, {}, {0, 0, 3000, 3024},
       {{0, 0}, {0, 0}, {2984, 2400}},
       {"Enable(1,0)", "Enable(1,1)", "Crop(0,0,0)", "Size(2984,3000,2984,2400,7,0,1,2,0,1,3,16,0)", "Warp(0,0)",
        "Warp(0,1)"}},
      {"still step, sensor window equal to the frame: the use case's crop",
       2048, 1536, 2, {}, {0, 0, 0}, {}, {}, {},
       {{0, 0}, {0, 0}, {2048, 1536}},
       {"Enable(1,0)", "Enable(1,1)", "Crop(0,0,0)", "Size(2048,1536,2048,1536,7,0,1,2,0,1,3,16,0)", "Warp(1,0)",
        "Warp(1,1)"}},
      {"re-processing step: no output programmed",
       1920, 1080, 3, {}, {1, 0, 0}, {0, 0, 1920, 1080}, {}, {}, {{1025, 576}, {0, 0}, {0, 0}},
       {"Enable(1,0)", "Enable(1,1)", "Warp(1,0)", "Warp(1,1)"}},
      {"video with stream 0 off",
       1920, 1080, 0, {}, {0, 0, 0}, {0, 0, 1920, 1080}, {}, {}, {{2049, 1080}, {0, 0}, {0, 0}},
       {"Enable(1,0)", "Enable(1,1)", "Warp(0,0)", "Warp(0,1)"}},
  };
  OnBoard(this, [&](Rig& r) {
    for (auto const& c : cases) {
      // The state is renewed for each row. The channel remembers its last steps, and a step left
      // by the row before could turn the expected step flag of 1 into 0.
      r.s->bes = sAlgoBESChannel{};
      sAlgoBESChannel& b = r.s->bes;
      std::memcpy(b.outputStreamEnable, c.streams, 3);
      u32 uc = c.kind == 2 ? 1 : 0;
      // A row with no crop width means the whole frame; an empty crop itself would be refused.
      b.besCrop[uc] = c.crop.width ? c.crop : sAlgoBESRect{0, 0, c.w, c.h};
      b.besCrop1 = c.crop1;
      b.besStillRect[uc] = c.stillRect;
      for (u32 o = 0; o < 3; ++o) r.Out(o, c.out[o][0], c.out[o][1]);
      Frame f(c.w, c.h, c.kind);
      // Without a sensor rectangle in the row, the window stays the full frame that the Frame
      // constructor wrote.
      if (c.sensor.width) {
        u32 sw[4] = {c.sensor.x, c.sensor.y, c.sensor.width, c.sensor.height};
        std::memcpy(f.F()->sensorWindow, sw, sizeof sw);
      }
      r.log.clear();
      r.Run(f);
      EXPECT_EQ(r.log, c.want) << c.what;
      EXPECT_EQ(b.refusedOutputs, 0u) << c.what;
      // The same frame again: the steps are unchanged.
      r.log.clear();
      r.Run(f);
      // The text looked for begins with the step flag, now 0, followed by the fixed 3, 16 and 0.
      // Rows that program no output have no Size call and pass through this loop unchecked.
      for (auto const& call : Only(r.log, "Size")) EXPECT_NE(call.find(",0,3,16,0)"), std::string::npos) << call;
    }
  });
}

// A refused output must leave no trace in the driver: the message and the counter appear, while no
// crop or size call is made and the remembered step stays.
TEST_F(AlgoBESOnBoard, SizesTheScalerCannotReachAreRefused) {
  struct Case {
    char const* what;
    // In the overflow row, 0xFFFFFFF0 + 1920 wraps in 32 bits to 1904, which is less than the
    // frame's 1920. A plain comparison of that sum would accept the crop.
    sAlgoBESRect crop;
    // 1920 / 479 is 4.008, just above the largest step of 4, while 1080 / 270 is exactly 4: one
    // axis out of reach is enough to refuse the output.
    u16 w, h;
  } const cases[] = {
      {"downscale past its reach", {0, 0, 1920, 1080}, 64, 36},
      {"just past the driver's largest step", {0, 0, 1920, 1080}, 479, 270},
      {"upscale past its reach", {0, 0, 160, 120}, 1920, 1080},
      {"empty output", {0, 0, 1920, 1080}, 0, 720},
      {"empty crop", {0, 0, 0, 1080}, 1280, 720},
      {"crop beyond the frame", {1000, 0, 1920, 1080}, 1280, 720},
      {"crop whose end overflows", {0xFFFFFFF0u, 0, 1920, 1080}, 1280, 720},
  };
  OnBoard(this, [&](Rig& r) {
    for (auto const& c : cases) {
      r.s->bes = sAlgoBESChannel{};
      sAlgoBESChannel& b = r.s->bes;
      b.outputStreamEnable[0] = 1;
      // A marker that none of these sizes would give as a step, so the check below can tell an
      // untouched value from one worked out again.
      b.ddaStepX[0] = 1234;
      b.besCrop[0] = c.crop;
      r.Out(0, c.w, c.h);
      Frame f(1920, 1080);
      r.log.clear();
      // The log text keeps growing through the loop, so the search below starts here. Otherwise
      // the message of an earlier row would satisfy it.
      size_t mark = fwtest::LogText().size();
      r.Run(f);
      EXPECT_NE(fwtest::LogText().find("cannot take crop", mark), std::string::npos) << c.what;
      EXPECT_TRUE(Only(r.log, "Crop").empty()) << c.what;
      EXPECT_TRUE(Only(r.log, "Size").empty()) << c.what;
      EXPECT_EQ(b.refusedOutputs, 1u) << c.what;
      EXPECT_EQ(b.ddaStepX[0], 1234u) << c.what << ": the previous programming stands";
    }
  });
}

// The set-up's calls on the real scaler driver: the outputs' sizes, crops
// and steps land in the shadow registers of their scaler.
TEST_F(AlgoBESOnBoard, OutputsReachTheScalerRegisters) {
  OnBoard(this, [&](Rig& r) {
    // The register configuration is initialised before the objects that use it are made. A failure
    // here leaves the test body at once, before the recorder has been replaced.
    ASSERT_EQ(CIspHWRegConfigVuno::Init(4, 6), 0);
    CIspHWRegConfigVuno cfg("S", nullptr, 0, 0);
    CISPBESScalerDrvVuno drv("BESProcDrv00", nullptr, &cfg);
    // The real driver replaces the recorder for this test, so the log stays without scaler calls
    // and the results are read from the registers instead.
    r.s->besProc = &drv;
    sAlgoBESChannel& b = r.s->bes;
    b = sAlgoBESChannel{};
    b.outputStreamEnable[0] = b.outputStreamEnable[1] = 1;
    b.besCrop[0] = {1008, 756, 2016, 1512};
    // 2560 / 640 and 1920 / 480 are both exactly 4, so output 1 runs at the largest step that is
    // still accepted.
    b.besCrop1 = {0, 0, 2560, 1920};
    r.Out(0, 1024, 768, 4);
    r.Out(1, 640, 480, 5);
    Frame f(4032, 3024);
    r.Run(f);
    // Reads a register back through the same configuration object the driver writes to.
    auto word = [&](u32 o) {
      u32 v = 0;
      cfg.ReadRegValue(o, &v);
      return v;
    };
    // Width is in the low half of the word and lines in the high half: 768 + 7 = 775 lines.
    EXPECT_EQ(word(0x10008), 1024u | (768u + 7) << 16);  // the output's line value adds lines
    EXPECT_EQ(word(0x105A4), 1008u << 16);
    EXPECT_EQ(word(0x105AC), 756u << 16);
    // The step has 16 fraction bits: 2016 / 1024 = 1.96875, times 65536 is 129024, or 0x1F800.
    EXPECT_EQ(word(0x105A8), 0x1F800u);  // 2016 / 1024
    EXPECT_EQ(word(0xF008), 640u | (480u + 7) << 16);
    EXPECT_EQ(word(0xF010), 0x40000u);  // 2560 / 640, the largest step
    // Bit 0 reads 0 for a scaler that is enabled, so the bit works the other way round from the
    // argument of EnableScaler.
    EXPECT_EQ(word(0x10000) & 1, 0u);   // both enabled
    EXPECT_EQ(word(0xF000) & 1, 0u);
    EXPECT_EQ(b.refusedOutputs, 0u);
    // The recorder goes back in before drv, a local object, is destroyed; otherwise the channel
    // would keep a pointer to it.
    r.s->besProc = r.bes;
  });
}

TEST_F(AlgoBESOnBoard, SetUpsTakeTheirFrameFromTheEntry) {
  OnBoard(this, [](Rig& r) {
    sAlgoBESChannel& b = r.s->bes;
    b.outputStreamEnable[0] = 1;
    b.besCrop[0] = {0, 0, 1280, 720};
    r.Out(0, 640, 360);
    Frame f(1280, 720);
    // The frame now arrives as a queue entry with its buffers and extra info, so this test covers
    // the step of unpacking them, which Run goes around.
    sEntry e = setupbench::FrameEntry(3, &f.mb, &f.hb, f.x);
    EXPECT_EQ(r.a->BESSetup(kCh, &e), 0);
    EXPECT_EQ(Only(r.log, "Size"), (Log{"Size(1280,720,640,360,7,0,1,2,0,1,3,16,0)"}));
    EXPECT_EQ(f.R16(f.In(), 0x2C4), 640u);
    EXPECT_EQ(r.a->MainProcessingDestSetup(kCh, &e), 0);
    EXPECT_EQ(r.a->Vuno(kCh)->mainDestMask, 0x80FDu);
    // The mask was 0x80FD a moment ago, so the 0 below shows that it is written anew and not just
    // left alone.
    r.a->Descriptor(kCh)->camProcMode = 2;  // nothing for this channel
    EXPECT_EQ(r.a->MainProcessingDestSetup(kCh, &e), 0);
    EXPECT_EQ(r.a->Vuno(kCh)->mainDestMask, 0u);
    // Without its extra info or metadata the frame programs nothing.
    e.buffRef.extraSize = 0;
    r.log.clear();
    // The result is 0 for a frame that is skipped as well, so the empty log is what proves that
    // nothing was programmed.
    EXPECT_EQ(r.a->BESSetup(kCh, &e), 0);
    EXPECT_EQ(r.a->VisionSetup(kCh, &e), 0);
    EXPECT_TRUE(r.log.empty());
    // The extra info is put back first, so that the missing metadata is the one reason left for
    // skipping the frame.
    e.buffRef.extraSize = sizeof f.x;
    e.buffRef.buffers[1] = nullptr;
    EXPECT_EQ(r.a->BESSetup(kCh, &e), 0);
    EXPECT_TRUE(r.log.empty());
    EXPECT_EQ(r.a->BESSetup(7, &e), 0);
  });
}

TEST_F(AlgoBESOnBoard, DecimatedSecondaryOutputAndTheControllersInfo) {
  OnBoard(this, [](Rig& r) {
    sAlgoBESChannel& b = r.s->bes;
    // The secondary stream's enable is not set here: the set-up has to turn it on by itself when
    // the decimated output is due, and to clear the interleave request.
    b.secondaryDecimated = 1, b.interleaveRequest = 1;
    b.besCrop1 = {0, 0, 1920, 1080};
    r.Out(1, 640, 360);
    Frame f(1920, 1080);
    f.B()->visionMode = 4;
    r.Run(f);  // no decimation service: the slot is due
    EXPECT_EQ(b.outputStreamEnable[1], 1);
    EXPECT_EQ(b.interleaveRequest, 0);
    EXPECT_EQ(Only(r.log, "Size"), (Log{"Size(1920,1080,640,360,7,0,1,2,1,1,3,16,0)"}));
    size_t mark = fwtest::LogText().size();
    r.a->Info();
    // The text main=0x0 is a width and a height of zero, since output 0 was never set in this
    // test; it is not a hexadecimal number.
    EXPECT_NE(fwtest::LogText().find("CH 0 back end: streams=0,1,0 main=0x0 sec=640x360", mark), std::string::npos)
        << fwtest::LogText().substr(mark);
  });
}

// ---- host record ----

TEST_F(AlgoBESOnBoard, HostRecordOfAVideoFrame) {
  // One video frame with both outputs on fills the record, and the fields are then read back at
  // their byte offsets. The offsets are written out as numbers, so a moved field fails here.
  OnBoard(this, [](Rig& r) {
    sAlgoBESChannel& b = r.s->bes;
    b.outputStreamEnable[0] = b.outputStreamEnable[1] = 1;
    b.besCrop[0] = {480, 270, 960, 540};
    b.besCrop1 = {0, 0, 1920, 1080};
    r.Out(0, 1280, 720, 5);
    r.Out(1, 640, 360);
    // The ratios are recorded in units of 1/1024: 960 / 1920 gives 512 and 810 / 1080 gives 768.
    b.fsclCropValid = 1, b.cropWidth = 960, b.cropHeight = 810, b.sourceWidth = 1920, b.sourceHeight = 1080;
    b.mainWidth = 1280, b.mainHeight = 720, b.mainRefWidth = 1920, b.mainRefHeight = 1080;
    // The region is larger than the outputs, so it is cut to each. From 100 on, a 1200x680 output
    // leaves 1100x580, and a 640x360 one leaves 540x260.
    r.a->Descriptor(kCh)->ltmRegion = {100, 100, 4000, 4000};  // from the image-size set-up
    // The warp output size differs from the main output's 1280x720 on purpose: the rectangles
    // below must use 1200x680, while the recorded main size stays 1280.
    b.warpFlags = 2, b.warpOutputSize[0] = 1200, b.warpOutputSize[1] = 680;
    r.a->Descriptor(kCh)->msEnabled = 1;
    Frame f(1920, 1080);
    f.B()->msOffset[0] = 11, f.B()->msOffset[1] = 22;
    r.Run(f);
    u8* in = f.In();
    u8* be = f.Back();
    EXPECT_EQ(f.Rect16(in, 0x034), (std::vector<u32>{480, 270, 960, 540}));
    EXPECT_EQ(f.Rect16(in, 0x1B4), (std::vector<u32>{0, 0, 1920, 1080}));
    EXPECT_EQ(f.R16(in, 0x1BC), 512u);
    EXPECT_EQ(f.R16(in, 0x1BE), 768u);
    EXPECT_EQ(f.R16(in, 0x2F2), 512u);
    EXPECT_EQ(f.R16(in, 0x220), 11u);
    EXPECT_EQ(f.R16(in, 0x222), 22u);
    EXPECT_EQ(f.R16(in, 0x2C4), 1280u);
    EXPECT_EQ(f.R16(in, 0x2C8), 640u);
    // Zoom: main ratios 682 and 682 of 1024, times 0.5 and 0.75.
    EXPECT_EQ(b.zoomMain, 341u);
    // The record holds the output format less one: 5 is stored as 4, and the replay test below
    // gets 5 back from a stored 4.
    EXPECT_EQ(f.R16(be, 0x02), 4u);
    EXPECT_EQ(f.R16(be, 0x00), 0u) << "format 5 is of the class 0";
    EXPECT_EQ(f.R16(be, 0x04), 1280u);
    EXPECT_EQ(f.R16(be, 0x1020), 7u);
    EXPECT_EQ(f.Rect16(be, 0x1022), (std::vector<u32>{0, 0, 1200, 680})) << "the warp output size";
    EXPECT_EQ(f.Rect32(be, 0x102C), (std::vector<u32>{100, 100, 1100, 580}));
    EXPECT_EQ(f.Rect32(be, 0x103C), (std::vector<u32>{100, 100, 540, 260}));
    // The third output has no size in this test, so its region is empty.
    EXPECT_EQ(f.Rect32(be, 0x104C), (std::vector<u32>{0, 0, 0, 0}));
  });
}

TEST_F(AlgoBESOnBoard, HostRecordOfAStillStep) {
  OnBoard(this, [](Rig& r) {
    sAlgoBESChannel& b = r.s->bes;
    r.Out(2, 2000, 1500);
    // Index 1 is the still use case. Both rectangles cover the whole frame, so in the first round
    // neither of them cuts anything.
    b.besStillRect[1] = b.besCrop[1] = {0, 0, 4000, 3000};
    b.ltmRegion = {0, 0, 8000, 8000};
    for (bool inside : {false, true}) {
      Frame f(4000, 3000, 2);
      if (inside) {
        // The window is recorded in the output's pixels: the output is half the frame in both
        // directions, so 400, 300, 2000 and 1500 become 200, 150, 1000 and 750.
        u32 sw[4] = {400, 300, 2000, 1500};
        std::memcpy(f.F()->sensorWindow, sw, sizeof sw);
      }
      r.Run(f);
      // 0x400 is 1024, a ratio of one: no front-scaler crop is set in this test.
      EXPECT_EQ(f.R16(f.In(), 0x1BC), 0x400u);
      EXPECT_EQ(f.R16(f.In(), 0x2F2), 0x400u);
      EXPECT_EQ(f.Rect16(f.Back(), 0x1022),
                inside ? (std::vector<u32>{200, 150, 1000, 750}) : (std::vector<u32>{0, 0, 2000, 1500}));
      // The 8000x8000 region is cut to the 4000x3000 still rectangle, not to the 2000x1500 output,
      // and the sensor window makes no difference to it.
      EXPECT_EQ(f.Rect32(f.Back(), 0x104C), (std::vector<u32>{0, 0, 4000, 3000}));
    }
  });
}

TEST_F(AlgoBESOnBoard, ReplayedFrameTakesItsCropsAndSizesFromItsRecord) {
  OnBoard(this, [](Rig& r) {
    sAlgoBESChannel& b = r.s->bes;
    // Both streams are on and output 0 has no size of its own, so the expected 1280x720 can come
    // from the record alone.
    b.outputStreamEnable[0] = b.outputStreamEnable[1] = 1;
    r.Out(1, 640, 360);
    for (u8 selector : {0, 1}) {
      Frame f(1920, 1080);
      // This source value marks the frame as a replayed one, which makes the set-up read the host
      // record instead of the channel's crops.
      f.F()->frameSource = 5;
      u8* in = f.In();
      u8* be = f.Back();
      f.W16(be, 0x02, 4), f.W16(be, 0x00, 0x12);
      f.W16(be, 0x04, 1280), f.W16(be, 0x06, 720), f.W16(be, 0x1020, 3840);
      be[0x102A] = 9, be[0x102B] = 8;
      // The two crops differ in all four values, so the logged size shows which of them was taken.
      u16 crop0[4] = {10, 20, 1900, 1060}, crop1[4] = {40, 30, 1800, 1000};
      std::memcpy(in + 0x034, crop0, 8), std::memcpy(in + 0x1B4, crop1, 8);
      // This byte picks the crop for the main output: 0 takes the one at 0x034 and 1 the one at
      // 0x1B4.
      in[0x295] = selector;
      r.log.clear();
      r.Run(f);
      // The text stops after the scaler number, because the step flag that follows depends on what
      // the previous round programmed.
      std::string want = selector ? "Size(1800,1000,1280,720,3840,5,9,8,0," : "Size(1900,1060,1280,720,3840,5,9,8,0,";
      Log sizes = Only(r.log, "Size");
      ASSERT_EQ(sizes.size(), 1u) << "the secondary output is not programmed on a replayed frame";
      EXPECT_EQ(sizes[0].rfind(want, 0), 0u) << sizes[0];
      // The secondary scaler is switched off rather than left as it was.
      EXPECT_EQ(Only(r.log, "Enable(0,1)").size(), 1u);
      EXPECT_EQ(f.R16(be, 0x00), 0x12u) << "a replayed record keeps its own class";
    }
  });
}

// ---- warp table ----

TEST_F(AlgoBESOnBoard, WarpTableBufferIsHeldForOneFrameAndReturned) {
  OnBoard(this, [](Rig& r) {
    sAlgoBESChannel& b = r.s->bes;
    RecWarp warp;
    b.warpEngine = &warp;
    b.warpFlags = 1;
    b.outputStreamEnable[0] = 1;
    b.besCrop[0] = {0, 0, 1920, 1080};
    r.Out(0, 1920, 1080);
    CBufferPoolStatic* pool = r.a->WarperPool();
    ASSERT_NE(pool, nullptr);
    // The pool's free count is the measure in this test: one less than this while a table is in
    // use, and back to this when there is none.
    long const free0 = pool->BufferInPoolGet();
    Frame f(1920, 1080);
    warp.answer = 600;
    r.Run(f);
    EXPECT_EQ(b.warpApplied, 1);
    EXPECT_EQ(b.warpBytes, 600u);
    EXPECT_EQ(pool->BufferInPoolGet(), free0 - 1);
    ASSERT_EQ(warp.requests.size(), 1u);
    EXPECT_EQ(warp.requests[0].outWidth, 1920);
    r.Run(f);  // the last frame's buffer went back before a new one was taken
    EXPECT_EQ(pool->BufferInPoolGet(), free0 - 1);
    warp.answer = 0;
    // Without a table, both the last frame's buffer and the one taken for this frame have to be
    // back in the pool.
    r.Run(f);
    EXPECT_EQ(b.warpApplied, 0);
    EXPECT_EQ(pool->BufferInPoolGet(), free0);
    warp.answer = 1u << 20;  // more than the buffer holds
    r.Run(f);
    EXPECT_EQ(b.warpApplied, 0);
    EXPECT_EQ(pool->BufferInPoolGet(), free0);
    // No buffer left: no table.
    std::vector<CBuffer*> taken;
    while (CBuffer* x = pool->Get(0)) taken.push_back(x);
    warp.answer = 600;
    r.Run(f);
    EXPECT_EQ(b.warpApplied, 0);
    // The buffers go back, so the still frame below finds a full pool and a missing table cannot
    // be put down to a lack of buffers.
    for (CBuffer* x : taken) pool->Return(x);
    // A still frame builds none.
    size_t n = warp.requests.size();
    Frame still(1920, 1080, 2);
    r.Run(still);
    EXPECT_EQ(warp.requests.size(), n);
    EXPECT_EQ(b.warpApplied, 0);
  });
}

// The stabilisation driver writes its debug and band-transform sections
// only into a record that holds them whole: a record one byte short of the
// debug section gets neither (the band section keeps what it held).
TEST_F(AlgoBESOnBoard, StabilisationSectionsOnlyIntoARecordThatHoldsThem) {
  OnBoard(this, [](Rig& r) {
    CVisCtrlDrv* vis = r.a->Descriptor(kCh)->visCtrl;
    ASSERT_NE(vis, nullptr);
    vis->EnableSet(1);
    sAlgoBESChannel& b = r.s->bes;
    b.outputStreamEnable[0] = 1;
    b.besCrop[0] = {0, 0, 640, 480};
    r.Out(0, 320, 240, 4);
    for (u32 shortBy : {0u, 1u}) {
      SCOPED_TRACE(shortBy);
      Frame f(640, 480);
      // The two sections are placed behind the normal record, the bands first and the debug
      // section last, so cutting the record's end shortens the debug section alone.
      u32 const bands = Frame::kHostBytes, debug = bands + CVisCtrlDrv::kBandSectionBytes;
      // The fill value goes into the added bytes and leaves the header and the earlier sections as
      // they were. Bytes that the driver does not write still read 0xCC afterwards.
      f.host.resize(debug + CVisCtrlDrv::kDebugBytes - shortBy, 0xCC);
      Frame::Attach(&f.hb, f.host);
      // The table of section offsets starts at byte 20 of the record, with four bytes for each
      // section.
      std::memcpy(f.host.data() + 20 + 4 * CVisCtrlDrv::kSectionDebug, &debug, 4);
      std::memcpy(f.host.data() + 20 + 4 * CVisCtrlDrv::kSectionBands, &bands, 4);
      sCIspMetaDataSharedHeader hd;
      // The header is read back after the two offsets were written. Writing back an older copy of
      // it would wipe them out.
      std::memcpy(&hd, f.host.data(), sizeof hd);
      // The count must be above the section's index for the section to be part of the record.
      hd.sectionCount = CVisCtrlDrv::kSectionBands + 1;
      std::memcpy(f.host.data(), &hd, sizeof hd);
      r.Run(f);
      u32 version = 0, count = 0;
      std::memcpy(&version, f.host.data() + bands, 4);
      std::memcpy(&count, f.host.data() + bands + 4, 4);
      // Four untouched fill bytes read as 0xCCCCCCCC, which shows that the band section was left
      // alone even though it fits whole.
      EXPECT_EQ(version, shortBy == 0 ? 4u : 0xCCCCCCCCu);
      EXPECT_EQ(count, shortBy == 0 ? 0u : 0xCCCCCCCCu);
    }
    vis->EnableSet(0);
  });
}

// The lens-shift scale of a video frame whose demosaic group is off (kinds
// 24 and 27 run the back end with no front-scaler set-up of their own):
// the back end alone runs, with the scaler never programmed, as on such a
// frame at the head of a stabilisation cycle. The scale is the colour
// output's lines over the sensor lines the host's front-scaler sizes cover
// (the step stops at 4:1), as on the frames whose scaler set-up runs, not
// over all 2456.
TEST_F(AlgoBESOnBoard, LensShiftScaleOfAFrameWithoutItsOwnScalerSetUp) {
  OnBoard(this, [](Rig& r) {
    CVisCtrlDrv* vis = r.a->Descriptor(kCh)->visCtrl;
    ASSERT_NE(vis, nullptr);
    // The driver sets its library up only with a motion service to read.
    auto* motion = new CMotionService("Servicesmotion", nullptr, 1024, 20);
    vis->EnableSet(1);
    sAlgoBESChannel& b = r.s->bes;
    b.outputStreamEnable[0] = 1;
    b.besCrop[0] = {0, 0, 640, 480};
    r.Out(0, 320, 240, 4);
    sAlgoControlChDescr* d = r.a->Descriptor(kCh);
    d->clrW = 640, d->clrH = 480;
    d->fscl = 1;
    // The front scaler's output size is packed with the width in the low half and the height in
    // the high half. The shift binds tighter than the or, so no brackets are needed.
    d->fsclOutSize = 640u | 480u << 16;
    struct {
      u32 cropLines;
      float scale;
    } const cases[] = {{2456, 480.0f / 1920}, {1200, 480.0f / 1200}, {480, 1.0f}};
    for (auto const& c : cases) {
      SCOPED_TRACE(c.cropLines);
      d->fsclCrop = {0, 0, 3264, c.cropLines};
      vis->ChannelStart();
      Frame f(640, 480);
      // The full line count is set on each frame: a scale taken from it would be 480 / 2456, about
      // 0.195, and match none of the cases.
      f.Meta()->imageLineCount = 2456;
      f.Meta()->imageRegion[2] = 3264, f.Meta()->imageRegion[3] = 2456;
      r.Run(f);
      ASSERT_TRUE(vis->Initialised());
      EXPECT_FLOAT_EQ(vis->Options().pixelScale, c.scale);
    }
    // The driver is switched off before the motion service it reads is deleted.
    vis->EnableSet(0);
    delete motion;
  });
}

// ---- vision ----

TEST_F(AlgoBESOnBoard, VisionResizeOfTheRawFrame) {
  struct Case {
    u32 W, H, Wo, Ho;
    u8 force;
    // In the 8192-wide row the resizer gets 4096x2304. A 4:3 window of 2304 rows is 3072 columns
    // wide, and the 1024 left over put 512 on either side. An empty list means that no driver is
    // called.
    Log want;
  } const cases[] = {
      {4032, 3024, 256, 192, 0,
       {"InputConfig(4032,3024,1,2,3,5,1)", "PDPEnable(0)", "GlobalLutConfig(0)", "VNFEnable(0)", "MMSEnable(0)",
        "PreConfig(0,1,0)", "Luma(10,20,30)", "PreScale(0,0)", "Res.Enable(1)", "Res.Mode(1,1)", "Res.Src(2016,1512)",
        "Res.Setup(0,0,2016,1512,256,192)"}},
      // Wider than 4096: halved horizontally; a centred crop of the 4:3 output.
      {8192, 4608, 512, 384, 0,
       {"InputConfig(8192,4608,1,2,3,5,1)", "PDPEnable(0)", "GlobalLutConfig(0)", "VNFEnable(0)", "MMSEnable(0)",
        "PreConfig(0,1,1)", "Luma(10,20,30)", "PreScale(0,0)", "Res.Enable(1)", "Res.Mode(1,1)", "Res.Src(4096,2304)",
        "Res.Setup(512,0,3072,2304,512,384)"}},
      // A small factor pre-scales only when forced.
      {1920, 1080, 640, 360, 1,
       {"InputConfig(1920,1080,1,2,3,5,1)", "PDPEnable(0)", "GlobalLutConfig(0)", "VNFEnable(0)", "MMSEnable(0)",
        "PreConfig(0,1,0)", "Luma(10,20,30)", "PreScale(0,0)", "Res.Enable(1)", "Res.Mode(1,1)", "Res.Src(960,540)",
        "Res.Setup(0,0,960,540,640,360)"}},
      {1920, 1080, 0, 360, 0, {}},
  };
  OnBoard(this, [&](Rig& r) {
    for (auto const& c : cases) {
      sAlgoBESChannel& b = r.s->bes;
      b = sAlgoBESChannel{};
      b.visionRawMode = 1;
      b.visionOutWidth = c.Wo, b.visionOutHeight = c.Ho, b.visionForcePreScale = c.force;
      b.visionLumaCoeff[0] = 10, b.visionLumaCoeff[1] = 20, b.visionLumaCoeff[2] = 30;
      // Set beforehand, so the checks below can tell a flag that the set-up cleared from one it
      // did not touch.
      b.destFlagC = 1;
      Frame f(c.W, c.H);
      // Read from the right, the groups hold 1, then 2, 3, 5 and 1, which are the last five
      // arguments of the expected InputConfig call.
      f.B()->visionIoConfig = 0x1'05'03'02'00'01ull;
      r.log.clear();
      r.a->VisionSetupFrame(kCh, &f.mb, &f.hb, &f.x);
      EXPECT_EQ(r.log, c.want) << c.W << "x" << c.H << " to " << c.Wo << "x" << c.Ho;
      // A row that expects no calls also expects the vision path to be off and nothing recorded.
      bool on = !c.want.empty();
      EXPECT_EQ(b.visionActive, on);
      EXPECT_EQ(b.visionRecWidth, on ? c.Wo : 0);
      EXPECT_EQ(b.destFlagB, on);
      EXPECT_EQ(b.destFlagC, !on);
    }
  });
}

TEST_F(AlgoBESOnBoard, FixedVisionConfigurationForItsSensorSize) {
  OnBoard(this, [](Rig& r) {
    sAlgoBESChannel& b = r.s->bes;
    // No vision output size is set for the first frame: the fixed configuration brings its own
    // 216x256.
    b.visionRawMode = 1, b.visionFixedMode = 1;
    Frame f(1104, 1312);
    r.a->VisionSetupFrame(kCh, &f.mb, &f.hb, &f.x);
    // The pre-scale takes a quarter in both directions, so the resizer's source is 1104 / 4 = 276
    // by 1312 / 4 = 328.
    EXPECT_EQ(r.log, (Log{"InputConfig(1104,1312,0,0,0,0,0)", "PDPEnable(0)", "GlobalLutConfig(0)", "VNFEnable(0)",
                          "MMSEnable(0)", "PreConfig(2,2,0)", "Luma(0,0,0)", "PreScale(2,2)", "Res.Enable(1)",
                          "Res.Mode(0,0)", "Res.Src(276,328)",
                          "Res.SetupFixed(0,0,83968,83968,51150,51150,216,256)"}));
    EXPECT_EQ(b.visionRecWidth, 216u);
    // Another sensor size resizes the raw frame instead.
    b.visionOutWidth = 256, b.visionOutHeight = 192;
    Frame g(1104, 1300);
    r.log.clear();
    r.a->VisionSetupFrame(kCh, &g.mb, &g.hb, &g.x);
    // The bracket in the search text matters: it keeps out Res.SetupFixed, which would mean that
    // the fixed configuration had run again.
    EXPECT_EQ(Only(r.log, "Res.Setup(").size(), 1u);
  });
}

TEST_F(AlgoBESOnBoard, VisionFedThroughTheDepthPath) {
  struct Case {
    unsigned long ch;
    u32 visionMode;
    u8 stream0, gde;
    u16 w, h;
    bool mainSize, depth;
    // The part-model rows follow the picture's shape: 288 for 16:9 and 384 for 4:3. 1400x1000 has
    // a ratio of 1.4 and takes 384 as well.
    u32 dpm;
  } const cases[] = {
      {0, 0, 0, 1, 1920, 1080, false, true, 288},
      {0, 0, 1, 1, 1440, 1080, true, false, 384},
      {0, 2, 0, 1, 1920, 1080, true, false, 288},
      {0, 0, 0, 0, 1400, 1000, true, false, 384},
  };
  OnBoard(this, [&](Rig& r) {
    for (auto const& c : cases) {
      sAlgoBESChannel& b = r.s->bes;
      b = sAlgoBESChannel{};
      // The depth path is used in the one row with stream 0 off, the depth output on and vision
      // mode 0; changing any of the three turns it off.
      b.outputStreamEnable[0] = c.stream0, b.gdeEnable[0] = c.gde;
      b.clrOutWidth = 1920, b.clrOutHeight = 1080;
      b.gdeOutWidth = 256, b.gdeOutHeight43 = b.gdeOutHeightWide = 192;
      r.Out(0, c.w, c.h);
      Frame f(1920, 1080);
      f.B()->visionMode = c.visionMode;
      r.log.clear();
      r.a->VisionSetupFrame(c.ch, &f.mb, &f.hb, &f.x);
      EXPECT_EQ(b.visionUseMainSize, c.mainSize) << c.w << " mode " << c.visionMode;
      EXPECT_EQ(b.visionDepthPath, c.depth);
      EXPECT_EQ(b.dpmSize, c.dpm);
      EXPECT_TRUE(Only(r.log, "InputConfig").empty()) << "the raw resize is not used";
    }
  });
}

// The depth engine's input: a 4032-wide colour output pre-scaled by 4 into
// the vision pipe, the main output's window through the back end's scaler
// (a window past the frame's corner clipped into it), and an input smaller
// than the depth output turning the depth output off.
TEST_F(AlgoBESOnBoard, DepthInputThroughTheVisionPipeOrTheScaler) {
  struct Case {
    char const* what;
    u8 stream0;
    u16 clrW, clrH, outW, outH;
    sAlgoBESRect fixed;
    // The region starts at -50, -20 and is cut at the frame's corner: 800 - 50 leaves 750 columns
    // and 600 - 20 leaves 580 rows.
    i32 roi[4];
    Log want;
    bool vision, on;
    // The window in full-size pixels. The resizer gets it after the pre-scale: 1008, 756, 2016 and
    // 1512 divided by 4 are 252, 189, 504 and 378.
    std::vector<u32> window;
  } const cases[] = {
      {"vision pipe, shifted by 2 both ways", 1, 4032, 3024, 1440, 1080, {1008, 756, 2016, 1512}, {0, 0, 0, 0},
       {"Pipe0Src(4032,3024)", "PDPEnable(0)", "PreScale(2,2)", "PreConfig(2,1,0)", "GlobalLutConfig(0)",
        "Res.Enable(1)", "Res.Mode(1,1)", "Res.Src(1008,756)", "Res.Setup(252,189,504,378,256,192)"},
       true, true, {1008, 756, 2016, 1512}},
      {"scaler 0, the window from the frame's region of interest", 0, 1920, 1080, 1920, 1080, {}, {-50, -20, 800, 600},
       {"Pipe0Src(1920,1080)", "Enable(1,0)", "Crop(0,0,0)", "Size(750,580,256,144,0,4,0,0,0,1,0,16,0)"},
       false, true, {0, 0, 750, 580}},
      {"an input smaller than the output", 1, 200, 150, 1440, 1080, {}, {0, 0, 0, 0}, {"Pipe0Src(200,150)"}, false,
       false, {0, 0, 0, 0}},
  };
  OnBoard(this, [&](Rig& r) {
    for (auto const& c : cases) {
      SCOPED_TRACE(c.what);
      sAlgoBESChannel& b = r.s->bes;
      b = sAlgoBESChannel{};
      b.outputStreamEnable[0] = c.stream0, b.gdeEnable[0] = 1;
      b.clrOutWidth = c.clrW, b.clrOutHeight = c.clrH;
      // The two heights differ so that the choice shows: the 1440x1080 main output leads to 192
      // rows and the 1920x1080 one to 144.
      b.gdeOutWidth = 256, b.gdeOutHeight43 = 192, b.gdeOutHeightWide = 144;
      b.gdeFixedRect = c.fixed;
      r.Out(0, c.outW, c.outH);
      Frame f(c.clrW, c.clrH);
      std::memcpy(f.B()->depthRoi, c.roi, sizeof c.roi);
      // Host section 30 after the back-end section.
      f.host.resize(Frame::kHostBytes + 32);
      Frame::Attach(&f.hb, f.host);
      u32 const at = Frame::kHostBytes;
      std::memcpy(f.host.data() + 20 + 4 * 30, &at, 4);
      r.log.clear();
      r.a->VisionSetupFrame(kCh, &f.mb, &f.hb, &f.x);
      EXPECT_EQ(r.log, c.want);
      EXPECT_EQ(b.visionActive, c.vision);
      EXPECT_EQ(b.gdeEnable[0], c.on);
      // The depth path counts as used when the depth output is on and stream 0 is off, which
      // leaves scaler 0 free for it.
      EXPECT_EQ(b.visionDepthPath, c.on && !c.stream0);
      // With the depth output turned off there is no window to compare.
      if (!c.on) continue;
      u16 const* w = f.B()->depthWindow;
      EXPECT_EQ((std::vector<u32>{w[0], w[1], w[2], w[3]}), c.window);
      EXPECT_EQ(f.Rect16(f.host.data() + at, 10), c.window);
      EXPECT_EQ(f.Rect16(f.host.data() + at, 18), c.window);
    }
  });
}

// The part-model input: no pre-scale up to four times its size, a quarter
// of a wide input, and an input still too wide after it runs nothing; the
// key detector's sub-sample and region follow the pre-scaled size.
TEST_F(AlgoBESOnBoard, PartModelInputAndKeyDetector) {
  struct Case {
    u32 W, H, Dw, Dh;
    Log want;
  } const cases[] = {
      {1920, 1080, 512, 288,
       {"Pipe0Src(1920,1080)", "PDPEnable(0)", "PreScale(0,0)", "PreConfig(2,0,0)", "GlobalLutConfig(0)",
        "Res.Enable(0)", "Res.Src(1920,1080)", "Res.Setup(0,0,1920,1080,1920,1080)", "KeyRes.Enable(1)",
        "KeyRes.Src(1920,1080)", "KeyRes.Setup(0,0,1920,1080,512,288)", "Key.Enable(1)", "Key.Src(1920,1080)",
        "Key.Sub(2)", "Key.Region(4,4,94,52)"}},
      {4032, 3024, 512, 384,
       {"Pipe0Src(4032,3024)", "PDPEnable(0)", "PreScale(2,2)", "PreConfig(2,1,0)", "GlobalLutConfig(0)",
        "Res.Enable(0)", "Res.Src(1008,756)", "Res.Setup(0,0,1008,756,1008,756)", "KeyRes.Enable(1)",
        "KeyRes.Src(1008,756)", "KeyRes.Setup(0,0,1008,756,512,384)", "Key.Enable(1)", "Key.Src(1008,756)",
        "Key.Sub(1)", "Key.Region(4,4,99,74)"}},
      {12000, 9000, 512, 384,
       {"Pipe0Src(12000,9000)", "PDPEnable(0)", "PreScale(2,2)", "PreConfig(2,1,0)", "GlobalLutConfig(0)",
        "Res.Enable(0)"}},
  };
  OnBoard(this, [&](Rig& r) {
    for (auto const& c : cases) {
      sAlgoBESChannel& b = r.s->bes;
      b = sAlgoBESChannel{};
      // The set-up is called directly here, so the two switches for the part-model input are set
      // by hand.
      b.destFlagA = 1, b.dpmEnable = 1;
      b.dpmWidth = c.Dw, b.dpmSize = c.Dh;
      Frame f(c.W, c.H);
      r.log.clear();
      r.a->DPMSetup(kCh, &f.mb, &f.hb, c.W, c.H, false, nullptr, nullptr);
      EXPECT_EQ(r.log, c.want) << c.W << "x" << c.H;
      EXPECT_EQ(b.keyOutput, c.W != 12000) << "the key output runs whenever the input does";
      // This is expected for the refused 12000-wide input too, so it tells that the set-up was
      // entered, not that the detector runs.
      EXPECT_EQ(b.dpmStarted, 1);
    }
  });
}

// The keypoint filter's configuration (its 108-byte payload as the intake
// keeps it) reaches the detector at the next set-up: thresholds row by row,
// the response shift as the detector's parameter, the key-out shift, and
// its whole 32-bit id for the records; a set-up with no new configuration
// keeps them.
TEST_F(AlgoBESOnBoard, KeypointConfigurationReachesTheDetector) {
  OnBoard(this, [&](Rig& r) {
    sAlgoBESChannel& b = r.s->bes;
    b = sAlgoBESChannel{};
    b.destFlagA = 1, b.dpmEnable = 1, b.dpmWidth = 512, b.dpmSize = 288;
    sAlgoControlChDescr* d = r.a->Descriptor(kCh);
    u32 const id = 0x12345;  // beyond 16 bits
    // The parameter array has 16-bit entries and keeps just 0x2345 of the id, so the whole id must
    // travel in keyConfigId.
    d->keyParams[0] = u16(id);
    // Entries 1 to 25 hold the thresholds and 26 to 50 a second table. The thresholds all differ,
    // so a swap of rows and columns would be noticed.
    for (u32 i = 0; i < 25; ++i) d->keyParams[1 + i] = u16(100 * i + 7), d->keyParams[26 + i] = 1;
    // Entry 51 arrives as the detector's parameter and entry 52 as the key-out shift.
    d->keyParams[51] = 11, d->keyParams[52] = 4, d->keyParams[53] = 10, d->keyParams[54] = 5;
    d->keyConfigId = id, d->keyConfigNew = 1;
    // The first round takes over the new configuration and clears its flag; the second runs with
    // the flag already clear and expects the same values.
    for (int frame = 0; frame < 2; ++frame) {
      Frame f(1920, 1080);
      r.a->DPMSetup(kCh, &f.mb, &f.hb, 1920, 1080, false, nullptr, nullptr);
      EXPECT_EQ(r.key->parameter, 11) << frame;
      EXPECT_EQ(r.key->keyOutShift, 4u) << frame;
      EXPECT_EQ(r.key->thresholds[0][0], 7u) << frame;
      // Region (1, 3) is 1 * 5 + 3 = 8. Read column by column it would be 16 and give 1607.
      EXPECT_EQ(r.key->thresholds[1][3], 100u * 8 + 7) << "region (1, 3) is entry 8, row by row";
      EXPECT_EQ(r.key->thresholds[4][4], 2407u) << frame;
      EXPECT_EQ(r.a->Vuno(kCh)->keyParamWord, id) << frame;
      EXPECT_EQ(d->keyConfigNew, 0) << frame;
    }
  });
}

TEST(AlgoBES, DepthAndPartModelPreScales) {
  struct Shift {
    u32 in, out;
    bool rows;
    // The shift halves the input until it is at most four times the output: 1920 / 256 = 7.5 needs
    // one halving to reach 3.75, and 1920 / 480 is exactly 4 and needs none. An output of 0 gives
    // no shift.
    u32 want;
  } const shifts[] = {
      {4032, 256, true, 2},  // 2016 / 256 = 7.875 after the first halving
      {1920, 256, true, 1},  {1920, 480, true, 0}, {1024, 256, true, 0}, {1080, 192, false, 1},
      {3024, 96, false, 3},  {3024, 94, false, 0},  // past 32: no further shift
      {4096, 0, true, 0},
  };
  for (auto const& c : shifts) EXPECT_EQ(AlgoBES::GdePreShift(c.in, c.out, c.rows), c.want) << c.in << "/" << c.out;
  struct Pre {
    u32 W, H, Dw, Dh;
    bool on;
    // The factor counts halvings. In the 2400x1000 row a quarter would leave 250 rows, fewer than
    // the 288 wanted, so it stays at 1.
    u32 factor;
  } const pres[] = {
      {1920, 1080, 512, 288, false, 0},  // 3.75: none
      {4032, 3024, 512, 384, true, 2},   {2048, 1536, 384, 288, true, 1},  // not wider than 2048
      {2400, 1000, 512, 288, true, 1},   // 4.7 wide, but 288 rows do not fit a quarter of 1000
      {1920, 1080, 0, 288, false, 0},
  };
  for (auto const& c : pres) {
    AlgoBES::sDpmPreScale p = AlgoBES::DpmPreScale(c.W, c.H, c.Dw, c.Dh);
    EXPECT_EQ(p.on, c.on) << c.W << "x" << c.H;
    EXPECT_EQ(p.factor, c.factor) << c.W << "x" << c.H;
  }
  // With the first argument true the result follows the frame rate, so halving 7680 to 3840
  // doubles it and the 3.0 is not used. With false the 3.0 comes back as it is.
  EXPECT_FLOAT_EQ(AlgoBES::DpmRate(true, 7680, 3.0f), 1.0f);
  EXPECT_FLOAT_EQ(AlgoBES::DpmRate(true, 3840, 3.0f), 2.0f);
  EXPECT_FLOAT_EQ(AlgoBES::DpmRate(true, 0, 3.0f), 1.0f);  // no frame rate: every frame
  EXPECT_FLOAT_EQ(AlgoBES::DpmRate(false, 0, 3.0f), 3.0f);
}

// ---- pure arithmetic ----

TEST(AlgoBES, WarpModeDdaStepAndReach) {
  // Both limits belong to the narrower side: 1024 is still mode 2 and 2048 still mode 1.
  EXPECT_EQ(AlgoBES::WarpMode(1024), 2u);
  EXPECT_EQ(AlgoBES::WarpMode(1025), 1u);
  EXPECT_EQ(AlgoBES::WarpMode(2048), 1u);
  EXPECT_EQ(AlgoBES::WarpMode(2049), 0u);
  // 1920 / 1280 is 1.5, and 1.5 * 65536 is 98304.
  EXPECT_EQ(AlgoBES::DdaStep(1920, 1280), 98304u);
  EXPECT_EQ(AlgoBES::DdaStep(1, 3), 21845u);  // 21845.33 rounds down
  EXPECT_EQ(AlgoBES::DdaStep(2, 3), 43691u);  // 43690.67 rounds up
  // The driver's largest step, 4.0, in either direction.
  EXPECT_TRUE(AlgoBES::Reachable(4096, 3072, 1024, 768));
  EXPECT_FALSE(AlgoBES::Reachable(4097, 3072, 1024, 768));
  EXPECT_FALSE(AlgoBES::Reachable(4096, 3073, 1024, 768));
  EXPECT_FALSE(AlgoBES::Reachable(3264, 2456, 640, 480));
  EXPECT_TRUE(AlgoBES::Reachable(1920, 1080, 1920, 1080));
  // One column short of the output is already refused, so the scaler shrinks or copies but does
  // not enlarge.
  EXPECT_FALSE(AlgoBES::Reachable(1919, 1080, 1920, 1080));
}

TEST(AlgoBES, VisionResizeOfTheGivenExample) {
  AlgoBES::sVisionResize r;
  // If the call fails the test ends here, before the result, which starts without values, is read.
  ASSERT_TRUE(AlgoBES::VisionResize(4032, 3024, 256, 192, false, &r));
  // 4032 / 256 and 3024 / 192 are both 15.75, so the shapes agree and the crop is the whole frame.
  EXPECT_FLOAT_EQ(r.fx, 15.75f);
  EXPECT_EQ((std::vector<u32>{r.cropX, r.cropY, r.cropW, r.cropH, r.codeX, r.codeY}),
            (std::vector<u32>{0, 0, 4032, 3024, 1, 1}));
  struct Code {
    float f;
    bool force;
    // The codes change at powers of two, with the limit in the higher code: 8 gives 1 and 16 gives
    // 2. Up to 128 the code stays 4, and above it there is none. Forcing lifts 7.99 to 1.
    u32 want;
  } const codes[] = {{7.99f, false, 0}, {7.99f, true, 1}, {8, false, 1},   {16, false, 2},  {31.9f, false, 2},
                     {32, false, 3},    {64, false, 4},   {128, false, 4}, {128.5f, false, 0}};
  for (auto const& c : codes) EXPECT_EQ(AlgoBES::PreScaleCode(c.f, c.force), c.want) << c.f;
}

// ---- destination mask ----

TEST(AlgoBES, DestinationMaskForChannelModes) {
  using Set = std::function<void(sAlgoBESChannel&, sAlgoDestFrame&)>;
  struct Case {
    char const* what;
    // Changes the common starting state set up in the loop below, so a row names just what differs
    // from a normal video frame.
    Set set;
    // Compared with the normal 0x80FD, value 0x02 is added by the luma output or the second raw
    // scaler, 0x80 goes without the depth path, and 0x100 and 0x200 come with the vision outputs.
    u32 want;
    u32 applied;  // the applied flags after, from all set
  } const cases[] = {
      {"normal video", [](auto&, auto&) {}, 0x80FD, 0xFF},
      {"no depth path", [](auto&, auto& f) { f.visionMode = 2; }, 0x807D, 0xFF},
      {"no video stream on", [](auto& b, auto&) { b.outputStreamEnable[0] = 0; }, 0x807D, 0xFF},
      {"second dual raw scaler", [](auto& b, auto&) { b.dualRsclSecond = 1; }, 0x80FF, 0xFF},
      {"first vision output", [](auto& b, auto&) { b.destFlagB = 1; }, 0x81FD, 0xFF},
      {"both vision outputs", [](auto& b, auto&) { b.destFlagB = b.destFlagC = 1; }, 0x83FD, 0xFF},
      {"output only", [](auto& b, auto&) { b.destState = 1; }, 1, 0},
      {"nothing", [](auto& b, auto&) { b.destState = 2; }, 0, 0},
      {"other state leaves the mask", [](auto& b, auto&) { b.destState = 7; }, 0x1234, 0xFF},
      {"luma forced by bracket type", [](auto& b, auto& f) { b.outputColourMode = 1, f.bracketType = 13; }, 0x80FF,
       0xFF},
      {"luma not forced under the debug hold",
       [](auto& b, auto& f) { b.outputColourMode = 1, b.destDebugHold = 1, f.captureIndex = -1; }, 0x80FD, 0xFF},
      {"multi-step 0", [](auto&, auto& f) { f.multiStepActive = 1, f.useCase = 1; }, 0x0D, 0xFF},
      {"multi-step 3", [](auto&, auto& f) { f.multiStepActive = 1, f.useCase = 1, f.step = 3; }, 0x08, 0xFF},
      {"multi-step 6", [](auto&, auto& f) { f.multiStepActive = 1, f.useCase = 1, f.step = 6; }, 0x70, 0xFF},
      {"multi-step 8, vision C, still on",
       [](auto& b, auto& f) { f.multiStepActive = 1, f.useCase = 1, f.step = 8, b.destFlagC = 1; }, 0x3F0, 0xFF},
      {"multi-step 8, vision C, still off",
       [](auto& b, auto& f) {
         // The same as the row before except for the still stream: turning it off takes 0x80 out
         // of 0x3F0 and leaves 0x370.
         f.multiStepActive = 1, f.useCase = 1, f.step = 8, b.destFlagC = 1, b.outputStreamEnable[2] = 0;
       },
       0x370, 0xFF},
      {"multi-step 9 leaves the mask", [](auto&, auto& f) { f.multiStepActive = 1, f.useCase = 1, f.step = 9; },
       0x1234, 0xFF},
      {"multi-pass frame without output",
       [](auto&, auto& f) { f.multiPass = 1, f.useCase = 1, f.stillPathFlags = 1, f.multiPassMode = 2; }, 5, 0},
      {"multi-pass mode 2, middle pass",
       [](auto& b, auto& f) { f.multiPass = 1, f.useCase = 1, f.multiPassMode = 2, f.passMark = 2, b.applyFlags = 0; },
       0x7D, kApplyLtmStats},
      {"multi-pass mode 2, last pass", [](auto&, auto& f) { f.multiPass = 1, f.multiPassMode = 2, f.passMark = 3; },
       0x80FD, 0xFF},
      {"multi-pass mode 3, pass 2", [](auto&, auto& f) { f.multiPass = 1, f.multiPassMode = 3, f.passMark = 2; }, 0,
       0xFF},
      {"multi-pass mode 3, pass 1: index 1 does not force the luma",
       [](auto& b, auto& f) {
         f.multiPass = 1, f.multiPassMode = 3, f.passMark = 1, b.outputColourMode = 1, f.captureIndex = 1;
       },
       0x80FD, 0xFF},
      {"multi-pass mode 3, pass 1: index -1 does",
       [](auto& b, auto& f) {
         f.multiPass = 1, f.multiPassMode = 3, f.passMark = 1, b.outputColourMode = 1, f.captureIndex = -1;
       },
       0x80FF, 0xFF},
      // The passes without a rule of their own run as one-pass frames, not
      // with the mask the last frame left; they skip the luma rule.
      {"multi-pass mode 2, pass 0 skips the luma rule",
       [](auto& b, auto& f) {
         f.multiPass = 1, f.multiPassMode = 2, f.passMark = 0, b.outputColourMode = 1, f.captureIndex = -1;
       },
       0x80FD, 0xFF},
      {"multi-pass mode 1, pass 0 of a still", [](auto&, auto& f) { f.multiPass = 1, f.useCase = 1, f.multiPassMode = 1; },
       0x80FD, 0xFF},
      {"multi-pass mode 4, pass 2, output only",
       [](auto& b, auto& f) { f.multiPass = 1, f.useCase = 1, f.multiPassMode = 4, f.passMark = 2, b.destState = 1; },
       1, 0},
      {"slave, nothing", [](auto&, auto& f) { f.slaveVideo = 1, f.msSlaveState = 2; }, 0, 0},
      {"slave, raw only", [](auto&, auto& f) { f.slaveVideo = 1, f.msSlaveState = 1; }, 1,
       0xFF & ~(kApplyLensShading | kApplyLtmStats | kApplyLtmGrid | kApplyHPP | kApplyHR | kApplyVision | kApplyWarp)},
      {"slave, raw only with an LTM update",
       [](auto&, auto& f) { f.slaveVideo = 1, f.msSlaveState = 1, f.ltmSlaveUpdate = 1; }, 0x7D,
       0xFF & ~(kApplyVision | kApplyWarp)},
      {"slave, raw only: the debug hold is not consulted",
       [](auto& b, auto& f) {
         // The hold is set here and the luma bit is still expected, 1 + 2 = 3, whereas the
         // one-pass row with the hold keeps it out.
         f.slaveVideo = 1, f.msSlaveState = 1, b.outputColourMode = 1, b.destDebugHold = 1, f.captureIndex = 1;
       },
       3, 0xFF & ~(kApplyLensShading | kApplyLtmStats | kApplyLtmGrid | kApplyHPP | kApplyHR | kApplyVision | kApplyWarp)},
      {"slave, normal with vision", [](auto& b, auto& f) { f.slaveVideo = 1, b.destFlagA = 1; }, 0x83FD, 0xFF},
      {"slave, other state: no extras", [](auto& b, auto& f) { f.slaveVideo = 1, f.msSlaveState = 4, b.destFlagA = 1; },
       0x80FD, 0xFF},
  };
  for (auto const& c : cases) {
    sAlgoBESChannel b{};
    // Both the main and the still stream are on, so the 0x80 bit is present for either use case
    // unless a row turns it off.
    b.outputStreamEnable[0] = b.outputStreamEnable[2] = 1;
    // A value that no rule produces, so the rows that leave the mask alone can be told from those
    // that write it.
    b.destMask[0] = b.destMask[1] = 0x1234;
    // All flags start set, because the set-up is expected to take flags away; one that is missing
    // afterwards was cleared by it.
    b.applyFlags = 0xFF;
    sAlgoDestFrame f{};
    f.hasStillFlow = 1;
    f.captureIndex = 5;
    c.set(b, f);
    u32 m = AlgoBES::DestSetup(b, f);
    EXPECT_EQ(m, c.want) << c.what;
    // Slot 0 belongs to video and slot 1 to stills. The still slot is right here because the loop
    // gives each frame a still flow.
    EXPECT_EQ(b.destMask[f.useCase != 0 ? 1 : 0], c.want) << c.what;
    EXPECT_EQ(b.applyFlags, c.applied) << c.what;
    // The luma bit alone is not enough: the second raw scaler also sets it, with colour mode 0,
    // and the flag has to stay clear then.
    EXPECT_EQ(b.destFlagD, (m & 2) != 0 && b.outputColourMode == 1) << c.what;
  }
  // A still frame without a still flow goes to the video flow's mask.
  sAlgoBESChannel b{};
  b.outputStreamEnable[2] = 1;
  sAlgoDestFrame f{};
  // The still-flow field stays 0 here, unlike in the loop above, so the mask has to land in slot 0
  // and slot 1 has to keep its 0.
  f.useCase = 1;
  AlgoBES::DestSetup(b, f);
  EXPECT_EQ(b.destMask[0], 0x80FDu);
  EXPECT_EQ(b.destMask[1], 0u);
}

}  // namespace
