// A channel's host pools through the host: the host's start sets the
// channel up and the camera controller creates its pools at the channel's
// host pool indexes and binds them and its pipes into the image flow; the
// host configures an output, reads the pool descriptions, lends buffers,
// and after its stop every lent buffer is back on "BUF_T2H" and the pools
// are gone. The image flow is a stand-in that records what it is given and
// runs the test's firmware-side steps inside the controller's channel start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "HostCommandFixture.h"
#include "common/controller/target/CDSControllerBase.h"
#include "controller/target/Vuno/CDSControllerVuno.h"
#include "controller/target/eCIspCmdID.h"
#include "lumo/CBufferPoolDynamic.h"
#include "lumo/CBufferPoolDynamicManager.h"

namespace {

// What the stand-in flow was given (plain arrays: the flow lives on the
// firmware heap).
struct Seen {
  CBufferPool* pools[DSC_POOL_SLOTS];
  CPipe* inputs[6];
  int binds, unbinds;
};
Seen gSeen;
// Steps run on the controller's task at the next channel start.
std::function<void()> gJob;

class PoolFlow : public SucceedingFlow {
 public:
  using SucceedingFlow::SucceedingFlow;
  int Bind(unsigned long) override { return ++gSeen.binds, 0; }
  // Unbinding the channel also lets go of its general-processing input.
  int Unbind(unsigned long) override {
    gSeen.inputs[IMAGEFLOW_INPUT_GENERAL_PROCESS] = nullptr;
    return ++gSeen.unbinds, 0;
  }
  int BindInput(unsigned long, eCImageFlowInput input, CPipe* pipe) override {
    if (input < 6) gSeen.inputs[input] = pipe;
    return 0;
  }
  int BindDynamicBufferPool(unsigned long ch, CImageFlowDynamicPooID id, CBufferPool* pool) override {
    if (ch == 0 && (u32)id < DSC_POOL_SLOTS) gSeen.pools[id] = pool;
    return 0;
  }
  int ChannelStart(unsigned long, int) override {
    if (gJob) {
      std::function<void()> job = std::move(gJob);
      gJob = nullptr;
      job();
    }
    return 0;
  }
};

class ChannelSetup : public HostCommand {
 protected:
  void SetUp() override {
    gSeen = Seen{};
    gJob = nullptr;
    CDSControllerVuno::imageFlowCreate = fwtest::NewFlow<PoolFlow>;
    fwtest::UseStandInController();
    HostCommand::SetUp();
    if (HasFatalFailure()) return;
    msc = static_cast<CDSControllerBase*>(CObject::GetByName("MSC"));
    ASSERT_NE(msc, nullptr);
  }
  void TearDown() override {
    gJob = nullptr;
    HostCommand::TearDown();
  }
  uint16_t Status(uint32_t id, uint32_t length, std::vector<uint32_t> words) {
    std::optional<Answer> a = Command(id, length, words);
    EXPECT_TRUE(a) << std::hex << id;
    return a ? a->Status() : 0xFFFF;
  }
  // Runs `job` on the controller's task through a channel start (and a
  // stop after it, so that the next start reaches the flow again).
  void OnController(std::function<void()> job) {
    gJob = std::move(job);
    ASSERT_EQ(Status(CISP_CMD_CH_START, 12, {0}), 0);
    ASSERT_FALSE(gJob) << "the channel start did not reach the flow";
    ASSERT_EQ(Status(CISP_CMD_CH_STOP, 12, {0}), 0);
  }
  CBufferPoolDynamicManager* Manager() const { return isp->PoolManager(); }
  // One buffer lent to a host pool: its planes in host memory.
  uint32_t Lend(uint32_t pool, uint64_t tag, std::vector<uint32_t> sizes) {
    host::BufferDescriptor d;
    d.planes = (uint32_t)sizes.size();
    d.pool = pool;
    d.tag = tag;
    for (size_t i = 0; i < sizes.size(); ++i) {
      d.size[i] = sizes[i];
      d.plane[i] = host->Memory().Allocate(sizes[i], 0x4C454E44u);
    }
    size_t before = host->h2tAnswers.size();
    uint32_t at = host->LendRecord({d});
    EXPECT_NE(at, 0u);
    EXPECT_TRUE(RunUntil([&] { return host->h2tAnswers.size() > before; }));
    return d.plane[0];
  }
  std::vector<uint64_t> ReturnedTags(uint32_t pool) const {
    std::vector<uint64_t> tags;
    for (host::BufferRecord const& r : host->returned)
      for (host::BufferDescriptor const& d : r.descriptors)
        if (d.pool == pool) tags.push_back(d.tag);
    std::sort(tags.begin(), tags.end());
    return tags;
  }

  CDSControllerBase* msc = nullptr;
};

sCIspCmdChOutputConfigSet Output(u32 format, u32 w, u32 h, u32 bufferHeight, u32 row) {
  sCIspCmdChOutputConfigSet c{};
  c.width = w;
  c.height = h;
  c.pixelFormat = format;
  c.bytesPerRow[0] = c.bytesPerRow[1] = row;
  c.bufferHeight = bufferHeight;
  c.bufferWidth = w;
  c.colorRange = 1;
  return c;
}

TEST_F(ChannelSetup, PoolsAtTheChannelsIndexesAndEveryLentBufferComesBack) {
  ASSERT_EQ(Status(CISP_CMD_START, 12, {0x11}), 0);
  // The pools of the set-up table, at slot k of channel 0 = host pool k.
  struct Slot {
    u32 slot;
    char const* name;
  };
  const Slot made[] = {{0, "BPMeta"},       {1, "Preview"},      {2, "BPFaceDet"},        {3, "SensorRaw"},
                       {5, "RawProc"},      {6, "YCCProcDMA"},   {7, "CaptureOutput"},    {8, "FullResMeta"},
                       {9, "PreviewScl1"},  {18, "RawProc"},     {19, "CaptureOutputYCC"}, {20, "RenderedRaw"},
                       {21, "VisionResizeRaw"}, {26, "splitPD"}, {28, "DepthMeta"}};
  sDSCChannelInfo* r = msc->ChannelRecord(0);
  ASSERT_NE(r, nullptr);
  ASSERT_NE(r->pools, nullptr);
  u32 count = 0;
  for (Slot const& s : made) {
    CBufferPoolDynamic* p = Manager()->Pool(s.slot);
    ASSERT_NE(p, nullptr) << s.name;
    EXPECT_EQ(std::string(p->Name()), std::string("MSC") + s.name + "00");
    EXPECT_EQ(r->pools[s.slot], p);
    EXPECT_EQ(p->BufferCount(), 16u);
    ++count;
  }
  for (u32 k = 0; k < DSC_POOL_SLOTS; ++k) {
    // The depth engine's outputs: the generation's shift-map pools at host
    // pools 12-15 and 17, bound in the record's empty slots.
    if ((k >= 12 && k <= 15) || k == 17) {
      EXPECT_EQ(r->pools[k], nullptr) << k;
      CBufferPoolDynamic* shifts = Manager()->Pool(k);
      ASSERT_NE(shifts, nullptr) << k;
      EXPECT_EQ(gSeen.pools[k], (CBufferPool*)shifts) << k;
      EXPECT_EQ(std::string(shifts->Name()), "GDEShifts" + std::to_string(k - 12));
      continue;
    }
    EXPECT_EQ(gSeen.pools[k], (CBufferPool*)r->pools[k]) << "slot " << k << " bound as the record holds it";
    if (std::none_of(std::begin(made), std::end(made), [&](Slot const& s) { return s.slot == k; })) {
      EXPECT_EQ(r->pools[k], nullptr) << k;
    }
  }
  // 29 is the controller's dummy pool, 30 the back end's dummy video pool
  // that the start built.
  ASSERT_NE(Manager()->Pool(30), nullptr);
  EXPECT_STREQ(Manager()->Pool(30)->Name(), "MSCBPVideoDummy");
  EXPECT_EQ(Manager()->Pool(31), nullptr);  // channel 1 is not set up
  // The five pipes on their flow inputs, the channel bound once.
  EXPECT_EQ(gSeen.binds, 1);
  EXPECT_EQ(gSeen.inputs[IMAGEFLOW_INPUT_REPROCESS], r->pipes[0]);
  EXPECT_EQ(gSeen.inputs[IMAGEFLOW_INPUT_OFFLINE_FD], r->pipes[1]);
  EXPECT_EQ(gSeen.inputs[IMAGEFLOW_INPUT_GENERAL_PROCESS], r->pipes[2]);
  EXPECT_EQ(gSeen.inputs[IMAGEFLOW_INPUT_USER_AGENT_GPGP], r->pipes[3]);
  EXPECT_EQ(gSeen.inputs[IMAGEFLOW_INPUT_OFFLINE_FD_DCN], r->pipes[4]);
  for (CPipe* p : r->pipes) EXPECT_NE(p, nullptr);
  EXPECT_NE(r->controllerMetadataPool, nullptr);

  // The host configures the preview output (two planes, 4 rows below the
  // image) and reads the pool descriptions.
  int configured = -1, scaler1 = -1, capture = -1;
  u32 described = 0;
  sCIspCmdChBufferPoolInfoGet info{};
  info.count = 30;
  OnController([&] {
    sCIspCmdChOutputConfigSet c = Output(0, 64, 32, 36, 64);
    configured = msc->BufferOutputConfigure(r, &c, BACKEND_OUTPUT_PREVIEW);
    // The second scaler's output never has padding rows.
    c = Output(0, 64, 32, 32, 64);
    c.paddingRows = 8;
    scaler1 = msc->BufferOutputConfigure(r, &c, BACKEND_OUTPUT_SCALER1);
    // The capture output also lays out the rendered raw pool; its colour
    // range is its own.
    c = Output(1, 100, 50, 50, 128);
    c.colorRange = 2;
    capture = msc->BufferOutputConfigure(r, &c, BACKEND_OUTPUT_CAPTURE);
    described = msc->BufferPoolInfoGet(r, &info);
  });
  EXPECT_EQ(configured, 0);
  EXPECT_EQ(scaler1, 0);
  EXPECT_EQ(r->outputTable[1].paddingRows, 0u);
  EXPECT_EQ(Manager()->Pool(DSC_POOL_PREVIEW_SCL1)->PlaneSize(0), 32u * 64u);
  EXPECT_EQ(Manager()->Pool(DSC_POOL_PREVIEW_SCL1)->PlaneSize(1), 16u * 64u);
  EXPECT_EQ(capture, 0);
  EXPECT_EQ(r->outputTable[2].colourRange, 2u);
  CBufferPoolDynamic* rendered = Manager()->Pool(DSC_POOL_RENDERED_RAW);
  ASSERT_EQ(rendered->PlaneCount(), 1u);
  EXPECT_EQ(rendered->PlaneStride(0), 256u);  // 2 x 100 rounded up to 64
  EXPECT_EQ(rendered->PlaneSize(0), 256u * 50u);
  EXPECT_EQ(Manager()->Pool(DSC_POOL_CAPTURE_OUTPUT)->PlaneSize(0), 50u * 128u);
  CBufferPoolDynamic* preview = Manager()->Pool(DSC_POOL_PREVIEW);
  ASSERT_NE(preview, nullptr);
  ASSERT_EQ(preview->PlaneCount(), 2u);
  EXPECT_EQ(preview->PlaneSize(0), (32u + 2u) * 64u);
  EXPECT_EQ(preview->PlaneSize(1), (16u + 1u) * 64u);
  EXPECT_EQ(r->outputTable[0].colourRange, 1u);
  EXPECT_EQ(r->outputTable[1].colourRange, 1u);
  ASSERT_EQ(described, 25u);
  std::vector<u16> indexes, types;
  for (u32 i = 0; i < described; ++i) {
    indexes.push_back(info.entry[i].hostPoolIndex);
    types.push_back(info.entry[i].poolType);
    EXPECT_EQ(info.entry[i].sixtyFour, 64);
    EXPECT_EQ(info.entry[i].word, 0x100000u);
  }
  EXPECT_EQ(indexes, (std::vector<u16>{0, 1, 2, 3, 5, 6, 7, 8, 9, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
                                       25, 26, 28}));
  EXPECT_EQ(types, (std::vector<u16>{0, 1, 2, 3, 5, 6, 7, 8, 9, 14, 15, 16, 17, 21, 18, 12, 13, 19, 20, 22, 23, 24,
                                     25, 26, 28}));
  EXPECT_EQ(info.entry[2].bufferSize, 4096u);   // the face-detection buffer
  EXPECT_EQ(info.entry[22].bufferSize, 512000u);

  // The host lends three preview buffers and two face-detection buffers.
  for (uint64_t t = 0; t < 3; ++t) Lend(DSC_POOL_PREVIEW, 0x100 + t, {(32 + 2) * 64, (16 + 1) * 64});
  for (uint64_t t = 0; t < 2; ++t) Lend(DSC_POOL_FACEDET, 0x200 + t, {4096});
  EXPECT_EQ(Manager()->Received(DSC_POOL_PREVIEW), 3u);
  EXPECT_EQ(Manager()->Received(DSC_POOL_FACEDET), 2u);
  EXPECT_TRUE(ReturnedTags(DSC_POOL_PREVIEW).empty());

  // Stop: the channel is torn down, every lent buffer goes back to the host.
  ASSERT_EQ(Status(CISP_CMD_STOP, 12, {0x11}), 0);
  ASSERT_TRUE(RunUntil([&] { return ReturnedTags(DSC_POOL_PREVIEW).size() + ReturnedTags(DSC_POOL_FACEDET).size() >= 5; }));
  EXPECT_EQ(ReturnedTags(DSC_POOL_PREVIEW), (std::vector<uint64_t>{0x100, 0x101, 0x102}));
  EXPECT_EQ(ReturnedTags(DSC_POOL_FACEDET), (std::vector<uint64_t>{0x200, 0x201}));
  for (u32 k = 0; k < DSC_POOL_SLOTS; ++k) {
    EXPECT_EQ(Manager()->Pool(k), nullptr) << k;
    EXPECT_EQ(r->pools[k], nullptr) << k;
    EXPECT_EQ(gSeen.pools[k], nullptr) << k;
  }
  for (CPipe* p : r->pipes) EXPECT_EQ(p, nullptr);
  for (CPipe* p : gSeen.inputs) EXPECT_EQ(p, nullptr);
  EXPECT_EQ(gSeen.unbinds, 1);
  EXPECT_EQ(r->controllerMetadataPool, nullptr);
}

TEST_F(ChannelSetup, BadRequestsAreRefusedAndChangeNothing) {
  ASSERT_EQ(Status(CISP_CMD_START, 12, {0x11}), 0);
  sDSCChannelInfo* r = msc->ChannelRecord(0);
  ASSERT_NE(r, nullptr);
  CBufferPoolDynamic* const preview = Manager()->Pool(DSC_POOL_PREVIEW);
  ASSERT_NE(preview, nullptr);
  CPipe* const pipe = r->pipes[0];
  int again = 0, shortBuffer = 0, output3 = 0, slot29 = 0, planes5 = 0, described = 0;
  sCIspCmdChBufferPoolInfoGet info{};
  info.count = 3;
  OnController([&] {
    // A second set-up of a set-up channel.
    again = msc->ChannelSetupBase(r);
    // Buffers shorter than the output.
    sCIspCmdChOutputConfigSet c = Output(0, 64, 32, 30, 64);
    shortBuffer = msc->BufferOutputConfigure(r, &c, BACKEND_OUTPUT_PREVIEW);
    c = Output(0, 64, 32, 32, 64);
    output3 = msc->BufferOutputConfigure(r, &c, BACKEND_OUTPUT_NONE);
    // A pool slot out of range and more planes than the command holds.
    sCIspCmdChBufferPoolInfoSet s{};
    s.poolSlot = DSC_POOL_SLOTS;
    s.planeCount = 1;
    slot29 = msc->BufferPoolConfig(r, &s);
    s.poolSlot = DSC_POOL_YCC_PROC_DMA;
    s.planeCount = 5;
    planes5 = msc->BufferPoolConfig(r, &s);
    // Fewer description entries wanted than pools: one more is written, the rest left.
    described = (int)msc->BufferPoolInfoGet(r, &info);
  });
  EXPECT_EQ(again, -1);
  EXPECT_EQ(Manager()->Pool(DSC_POOL_PREVIEW), preview);
  EXPECT_EQ(r->pipes[0], pipe);
  EXPECT_EQ(shortBuffer, -1);
  EXPECT_EQ(preview->PlaneCount(), 0u);
  EXPECT_EQ(output3, -1);
  EXPECT_EQ(slot29, -1);
  EXPECT_EQ(planes5, -1);
  EXPECT_EQ(described, 4);
  EXPECT_EQ(info.entry[3].hostPoolIndex, 3);
  EXPECT_EQ(info.entry[4].hostPoolIndex, 0);
  board::RunFor(10 * board::kMillisecond);
  EXPECT_TRUE(Has("channel already set up")) << TerminalText();
  EXPECT_TRUE(Has("buffer height 30 below the height 32"));
  EXPECT_TRUE(Has("pool slot 29 out of range"));
  EXPECT_TRUE(Has("5 planes (at most 4)"));

  // A lend to a channel's free index (30) and beyond the manager's table.
  host::BufferDescriptor d;
  d.planes = 1;
  d.size[0] = 4096;
  d.plane[0] = host->Memory().Allocate(4096, 1);
  u64 const rejected = Manager()->Rejected();
  for (uint32_t pool : {30u, 31u * 4u + 3u}) {
    d.pool = pool;
    size_t before = host->h2tAnswers.size();
    host->LendRecord({d});
    ASSERT_TRUE(RunUntil([&] { return host->h2tAnswers.size() > before; }));
  }
  EXPECT_EQ(Manager()->Rejected(), rejected + 2);
}

TEST_F(ChannelSetup, UncompressedCompressedAndUnknownPoolLayouts) {
  ASSERT_EQ(Status(CISP_CMD_START, 12, {0x11}), 0);
  sDSCChannelInfo* r = msc->ChannelRecord(0);
  ASSERT_NE(r, nullptr);
  int plain = -1, compressed = -1, unknown = -1, meta = -1;
  u32 unknownAfter = 7;
  OnController([&] {
    sCIspCmdChBufferPoolInfoSet s{};
    s.poolSlot = DSC_POOL_YCC_PROC_DMA;
    s.planeCount = 2;
    s.alignment = 256;
    s.plane[0].plain = {8192, 128};
    s.plane[1].plain = {4096, 128};
    plain = msc->BufferPoolConfig(r, &s);
    s = {};
    s.poolSlot = DSC_POOL_CAPTURE_OUTPUT_YCC;
    s.planeCount = 1;
    s.alignment = 64;
    s.compressionType = CISP_COMPRESS_TYPE_COMP;
    s.plane[0].compressed = {3, 4, 1000, 256, 200, 9, 30, 10};
    compressed = msc->BufferPoolConfig(r, &s);
    s = {};
    s.poolSlot = DSC_POOL_VISION_RESIZE_RAW;
    s.planeCount = 1;
    s.alignment = 64;
    s.compressionType = 7;
    s.plane[0].plain = {2048, 64};
    unknown = msc->BufferPoolConfig(r, &s);
    unknownAfter = s.compressionType;
    // The metadata pool takes the first plane with the raw alignment.
    s = {};
    s.poolSlot = DSC_POOL_META;
    s.planeCount = 3;
    s.alignment = 4096;
    s.plane[0].plain = {12288, 12288};
    meta = msc->BufferPoolConfig(r, &s);
  });
  EXPECT_EQ(plain, 0);
  CBufferPoolDynamic* p = Manager()->Pool(DSC_POOL_YCC_PROC_DMA);
  ASSERT_EQ(p->PlaneCount(), 2u);
  EXPECT_EQ(p->PlaneSize(1), 4096u);
  EXPECT_EQ(p->PlaneStride(0), 128u);
  EXPECT_EQ(compressed, 0);
  p = Manager()->Pool(DSC_POOL_CAPTURE_OUTPUT_YCC);
  EXPECT_EQ(p->PlaneSize(0), 1230u);
  ASSERT_NE(p->CompressConfig(), nullptr);
  EXPECT_EQ(p->CompressConfig()[0].enabled, 1u);
  EXPECT_EQ(p->CompressConfig()[0].param[0], 3u);
  EXPECT_EQ(p->CompressConfig()[0].param[7], 10u);
  EXPECT_EQ(unknown, 0);
  EXPECT_EQ(unknownAfter, 0u);
  EXPECT_EQ(Manager()->Pool(DSC_POOL_VISION_RESIZE_RAW)->PlaneSize(0), 2048u);
  EXPECT_EQ(meta, 0);
  p = Manager()->Pool(DSC_POOL_META);
  EXPECT_EQ(p->PlaneCount(), 1u);
  EXPECT_EQ(p->PlaneSize(0), 12288u);
  board::RunFor(10 * board::kMillisecond);
  std::string const text = TerminalText();
  // (the terminal keeps the start of a long line)
  std::string const message = "Driver didn't initialize info->compressionType";
  size_t first = text.find(message);
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(text.find(message, first + 1), std::string::npos) << "logged once";
}

TEST_F(ChannelSetup, RecyclingModesAndTheRawPoolLayouts) {
  ASSERT_EQ(Status(CISP_CMD_START, 12, {0x11}), 0);
  sDSCChannelInfo* r = msc->ChannelRecord(0);
  ASSERT_NE(r, nullptr);
  auto modes = [&] {
    std::vector<u32> m;
    for (u32 k = 0; k < DSC_POOL_SLOTS; ++k) m.push_back(Manager()->RecycleMode(k));
    return m;
  };
  std::vector<u32> started, afterReturn, stopped, startedAll;
  u8 onAfterReturn = 0, onAfterStop = 1;
  OnController([&] {
    r->recycleEmptyOnly = 1;
    msc->BufferRecycleStart(r);
    started = modes();
    // Giving the buffers back keeps recycling as it was.
    msc->BufferReturn(r);
    afterReturn = modes();
    onAfterReturn = r->recyclingOn;
    msc->BufferRecycleStop(r);
    stopped = modes();
    onAfterStop = r->recyclingOn;
    r->recycleEmptyOnly = 0;
    msc->BufferRecycleStart(r);
    startedAll = modes();
    msc->BufferRecycleStop(r);
  });
  EXPECT_EQ(started, std::vector<u32>(DSC_POOL_SLOTS, 1u));
  EXPECT_EQ(afterReturn, std::vector<u32>(DSC_POOL_SLOTS, 1u));
  EXPECT_EQ(onAfterReturn, 1);
  EXPECT_EQ(stopped, std::vector<u32>(DSC_POOL_SLOTS, 0u));
  EXPECT_EQ(onAfterStop, 0);
  EXPECT_EQ(startedAll, std::vector<u32>(DSC_POOL_SLOTS, 2u));
  EXPECT_EQ(Manager()->RecycleMode(DSC_HOST_POOLS_PER_CHANNEL), 0u) << "channel 1 untouched";

  // The raw pools follow the sensor raw row and the processing size.
  OnController([&] {
    sCIspCmdChBufferPoolInfoSet s{};
    s.poolSlot = DSC_POOL_SENSOR_RAW;
    s.planeCount = 1;
    s.plane[0].plain = {1280 * 480, 1280};
    msc->BufferPoolConfig(r, &s);
    r->rawSize[0] = 640;
    r->rawSize[1] = 480;
    r->processingSize[0] = 330;
    r->processingSize[1] = 240;
    msc->BufferInputConfigure(r);
  });
  CBufferPoolDynamic* raw = Manager()->Pool(DSC_POOL_SENSOR_RAW);
  EXPECT_EQ(raw->PlaneSize(0), 1280u * 480u);
  EXPECT_EQ(raw->PlaneStride(0), 1280u);
  for (u32 slot : {(u32)DSC_POOL_RAW_PROC, (u32)DSC_POOL_RAW_PROC2}) {
    CBufferPoolDynamic* p = Manager()->Pool(slot);
    ASSERT_EQ(p->PlaneCount(), 1u);
    EXPECT_EQ(p->PlaneSize(0), 1280u * 240u) << slot;
    EXPECT_EQ(p->PlaneStride(0), 704u) << slot;  // 2 x 330 rounded up to 64
  }
}

TEST_F(ChannelSetup, FaceDetectionStatesAndTheChannelResetEndDisabled) {
  ASSERT_EQ(Status(CISP_CMD_START, 12, {0x11}), 0);
  sDSCChannelInfo* r = msc->ChannelRecord(0);
  ASSERT_NE(r, nullptr);
  std::vector<int> results;
  std::vector<u32> states;
  auto step = [&](int rc) {
    results.push_back(rc);
    states.push_back(r->faceDetectionState);
  };
  OnController([&] {
    r->faceDetectionMask = 1;
    step(msc->FDStart(r));    // disabled: nothing
    step(msc->FDStop(r));     // disabled: nothing
    msc->FDEnable(r);         // the flow enables it
    states.push_back(r->faceDetectionState);
    step(msc->FDEnable(r));   // enabled already: 0 at once
    step(msc->FDStart(r));    // the start built the flow: face detection starts
    step(msc->FDStop(r));     // and stops again, back to enabled
    r->faceDetectionState = 2;
    step(msc->FDDisable(r));  // started: refused
    r->faceDetectionState = 3;
    step(msc->FDStop(r));     // beyond started: refused
    r->faceDetectionState = 2;
    r->sensorCrop = {0, 0, 640, 480};
    msc->CDSControllerBase::ChannelReset(0, 0);  // stops and disables
    states.push_back(r->faceDetectionState);
  });
  EXPECT_EQ(results, (std::vector<int>{0, 0, 0, 0, 0, -1, -1}));
  EXPECT_EQ(states, (std::vector<u32>{0, 0, 1, 1, 2, 1, 2, 3, 0}));
  // The reset's default outputs at the sensor crop.
  for (u32 o = 0; o < 3; ++o) {
    EXPECT_EQ(r->outputTable[o].width, 640u);
    EXPECT_EQ(r->outputTable[o].height, 480u);
    EXPECT_EQ(r->outputTable[o].bytesPerRow[0], 640u);
    EXPECT_EQ(r->outputTable[o].bytesPerRow[1], 320u);
    EXPECT_EQ(r->outputTable[o].bufferHeight, 480u);
    EXPECT_EQ(r->outputTable[o].pixelFormat, o == 1 ? 1u : 0u);
  }
  // The crop from the normalised region in the preview window, and mapped
  // to the scaler-1 output when that is the source.
  sBTRect crop0{}, crop1{};
  // With the sensor crop set the start would make the local raw copy, for
  // which this flow builds no channel pools.
  ASSERT_EQ(Status(CISP_CMD_CH_LOCAL_RAW_BUFFER_ENABLE, 14, {0, 0}), 0);
  OnController([&] {
    r->windowRectangles[0] = {100, 50, 1000, 800};
    r->windowRectangles[1] = {0, 0, 2000, 1600};
    r->previewWindow = &r->windowRectangles[0];
    r->faceDetectionRegion = {252, 500, 500, 250};
    r->outputTable[1].width = 500;
    r->outputTable[1].height = 400;
    r->faceDetectionSource = 0;
    msc->UpdateFDCrop(r);
    crop0 = r->regionOfInterest;
    r->faceDetectionSource = 1;
    msc->UpdateFDCrop(r);
    crop1 = r->regionOfInterest;
    r->faceDetectionSource = 0;
  });
  EXPECT_EQ(crop0.x, 352u);
  EXPECT_EQ(crop0.y, 450u);
  EXPECT_EQ(crop0.width, 500u);
  EXPECT_EQ(crop0.height, 200u);
  EXPECT_EQ(crop1.x, 88u);
  EXPECT_EQ(crop1.y, 112u);
  EXPECT_EQ(crop1.width, 124u);
  EXPECT_EQ(crop1.height, 50u);
}

}  // namespace

// The host's pool and output commands sent shorter than their full layout:
// each is answered inside the bytes the host sent (the host's memory after
// the command keeps its bytes), or refused when what it must carry is not
// there.
TEST_F(ChannelSetup, ShortPoolAndOutputCommandsStayInsideTheHostsBuffer) {
  ASSERT_EQ(Status(CISP_CMD_START, 12, {0x11}), 0);
  sDSCChannelInfo* r = msc->ChannelRecord(0);
  ASSERT_NE(r, nullptr);
  constexpr uint32_t kGuard = 512;
  // Sends `words` from byte 12 in a command of `length` bytes with guard
  // bytes after it; the answer's status, the guard checked.
  auto Send = [&](uint32_t id, uint32_t length, std::vector<uint32_t> const& words) -> std::vector<uint8_t> {
    std::vector<uint8_t> cmd(std::max<uint32_t>(length, 12 + 4 * (uint32_t)words.size()), 0);
    std::memcpy(cmd.data() + 4, &id, 4);
    for (size_t i = 0; i < words.size(); ++i) std::memcpy(cmd.data() + 12 + 4 * i, &words[i], 4);
    size_t const before = host->ioAnswers.size();
    uint32_t const at = host->SendCommand(cmd.data(), length, length);
    EXPECT_NE(at, 0u);
    if (at == 0) return {};
    uint8_t* p = reinterpret_cast<uint8_t*>(uintptr_t(at));
    std::memset(p + length, 0x5A, kGuard);
    EXPECT_TRUE(RunUntil([&] { return host->ioAnswers.size() > before; })) << std::hex << id;
    for (uint32_t i = length; i < length + kGuard; ++i) {
      EXPECT_EQ(p[i], 0x5A) << std::hex << id << std::dec << " wrote byte " << i << " of a " << length
                            << "-byte command";
      if (p[i] != 0x5A) break;
    }
    return std::vector<uint8_t>(p, p + length);
  };
  auto StatusOf = [](std::vector<uint8_t> const& a) { return a.size() >= 8 ? (uint16_t)(a[6] | a[7] << 8) : 0xFFFF; };
  auto HostIndex = [](std::vector<uint8_t> const& a, uint32_t entry) {
    uint32_t const at = 16 + 16 * entry + 2;
    return at + 2 <= a.size() ? (int)(a[at] | a[at + 1] << 8) : -1;
  };

  // Pool descriptions: as many entries as the buffer holds, whatever count
  // the host names; no count at all is refused.
  std::vector<uint8_t> a = Send(CISP_CMD_CH_BUFFER_POOL_CONFIG_GET, 16, {25});
  EXPECT_EQ(StatusOf(a), 0);
  a = Send(CISP_CMD_CH_BUFFER_POOL_CONFIG_GET, 48, {25});
  EXPECT_EQ(StatusOf(a), 0);
  EXPECT_EQ(HostIndex(a, 0), 0);
  EXPECT_EQ(HostIndex(a, 1), 1);
  a = Send(CISP_CMD_CH_BUFFER_POOL_CONFIG_GET, 40, {1});  // two entries wanted (one more), one fits
  EXPECT_EQ(StatusOf(a), 0);
  EXPECT_EQ(HostIndex(a, 0), 0);
  EXPECT_NE(StatusOf(Send(CISP_CMD_CH_BUFFER_POOL_CONFIG_GET, 12, {})), 0);

  // A pool layout without its plane count and compression type is refused
  // and the pool keeps its layout.
  CBufferPoolDynamic* const yccDma = Manager()->Pool(DSC_POOL_YCC_PROC_DMA);
  ASSERT_NE(yccDma, nullptr);
  unsigned long const planesBefore = yccDma->PlaneCount();
  EXPECT_NE(StatusOf(Send(CISP_CMD_CH_BUFFER_POOL_CONFIG_SET, 100, {DSC_POOL_YCC_PROC_DMA, 0, 4096, 64})), 0);
  EXPECT_EQ(yccDma->PlaneCount(), planesBefore);

  // An output configuration without the buffer width takes the width.
  a = Send(CISP_CMD_CH_OUTPUT_CONFIG_SET, 52, {64, 32, 0, 0, 64, 64, 0, 0, 32, 0});
  EXPECT_EQ(StatusOf(a), 0);
  EXPECT_EQ(r->outputTable[0].width, 64u);
  EXPECT_EQ(r->outputTable[0].bufferWidth, 64u);

  // Its read-back (two-plane format 0): the buffer width only into a
  // 56-byte command, one byte short of the buffer height refused.
  auto Word = [](std::vector<uint8_t> const& b, size_t at) {
    uint32_t v = ~0u;
    if (b.size() >= at + 4) std::memcpy(&v, b.data() + at, 4);
    return v;
  };
  for (uint32_t length : {48u, 56u}) {
    a = Send(CISP_CMD_CH_OUTPUT_CONFIG_GET, length, {});
    EXPECT_EQ(StatusOf(a), 0) << length;
    std::vector<uint32_t> got;
    for (size_t at : {12, 16, 20, 28, 32, 36, 40, 44}) got.push_back(Word(a, at));
    EXPECT_EQ(got, (std::vector<uint32_t>{64, 32, 0, 64, 64, 0, 0, 32})) << length;
    if (length == 56) {
      EXPECT_EQ(Word(a, 52), 64u);
    }
  }
  EXPECT_NE(StatusOf(Send(CISP_CMD_CH_OUTPUT_CONFIG_GET, 47, {})), 0);
}

// The host's own layout for a configured output's pool is taken only when
// its planes hold the output's: with a smaller one, lent buffers of that
// layout would have frames written past their end.
TEST_F(ChannelSetup, AnOutputPoolLayoutSmallerThanTheOutputIsRefused) {
  ASSERT_EQ(Status(CISP_CMD_START, 12, {0x11}), 0);
  // 64 x 32 two-plane 4:2:0, rows of 64: planes of 2048 and 1024 bytes.
  ASSERT_EQ(Status(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, {0, 64, 32, 0, 0, 64, 64, 0, 0, 32, 0, 64}), 0);
  CBufferPoolDynamic* const preview = Manager()->Pool(DSC_POOL_PREVIEW);
  ASSERT_NE(preview, nullptr);
  ASSERT_EQ(preview->PlaneSize(1), 1024u);
  auto Layout = [&](u32 size0, u32 size1, u32 row) {
    std::vector<uint32_t> w(36, 0);  // from byte 8: the channel word, then the record
    w[1] = DSC_POOL_PREVIEW;
    w[2] = size0, w[3] = row;
    w[10] = size1, w[11] = row;
    w[34] = 64;  // alignment at +144
    w[35] = 2;   // plane count at +148
    return Status(CISP_CMD_CH_BUFFER_POOL_CONFIG_SET, 156, w);
  };
  EXPECT_EQ(Layout(2048, 64, 64), 0);  // answered, refused with a logged line
  EXPECT_EQ(preview->PlaneSize(1), 1024u);
  // So buffers of that layout are not taken.
  u64 const rejected = Manager()->Rejected();
  Lend(DSC_POOL_PREVIEW, 0x77, {2048, 64});
  EXPECT_EQ(Manager()->Rejected(), rejected + 1);
  // A layout with room to spare is the host's.
  EXPECT_EQ(Layout(4096, 2048, 128), 0);
  EXPECT_EQ(preview->PlaneSize(1), 2048u);
  EXPECT_EQ(preview->PlaneStride(0), 128u);
  board::RunFor(10 * board::kMillisecond);
  EXPECT_TRUE(Has("pool 1 plane 1: 64 bytes < 1024 of output 0")) << TerminalText();
}

// Buffers lent for an output's earlier, smaller layout would take frames of
// the new size: a larger output configuration hands them back to the host,
// which lends again at the new size; a smaller one keeps them.
TEST_F(ChannelSetup, ALargerOutputHandsBackTheBuffersLentForTheSmallerOne) {
  ASSERT_EQ(Status(CISP_CMD_START, 12, {0x11}), 0);
  auto Configure = [&](u32 w, u32 h) {
    return Status(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, {0, w, h, 0, 0, w, w, 0, 0, h, 0, w});
  };
  ASSERT_EQ(Configure(64, 32), 0);
  CBufferPoolDynamic* const preview = Manager()->Pool(DSC_POOL_PREVIEW);
  ASSERT_NE(preview, nullptr);
  for (uint64_t tag : {0x10u, 0x11u}) Lend(DSC_POOL_PREVIEW, tag, {64 * 32, 64 * 16});
  ASSERT_EQ(preview->BufferInPoolGet(), 2);
  ASSERT_EQ(Configure(64, 16), 0);  // smaller: the buffers hold it
  EXPECT_EQ(preview->BufferInPoolGet(), 2);
  EXPECT_TRUE(ReturnedTags(DSC_POOL_PREVIEW).empty());
  ASSERT_EQ(Configure(128, 64), 0);
  EXPECT_TRUE(RunUntil([&] { return ReturnedTags(DSC_POOL_PREVIEW).size() == 2; }));
  EXPECT_EQ(ReturnedTags(DSC_POOL_PREVIEW), (std::vector<uint64_t>{0x10, 0x11}));
  EXPECT_EQ(preview->BufferInPoolGet(), 0);
  // Buffers of the new size are taken.
  Lend(DSC_POOL_PREVIEW, 0x12, {128 * 64, 128 * 32});
  EXPECT_EQ(preview->BufferInPoolGet(), 1);

  // The sensor raw pool likewise when a configuration with more raw lines
  // lays it out again.
  sDSCChannelInfo* r = msc->ChannelRecord(0);
  ASSERT_NE(r, nullptr);
  CBufferPoolDynamic* const raw = Manager()->Pool(DSC_POOL_SENSOR_RAW);
  OnController([&] {
    sCIspCmdChBufferPoolInfoSet s{};
    s.poolSlot = DSC_POOL_SENSOR_RAW;
    s.planeCount = 1;
    s.plane[0].plain = {1280 * 480, 1280};
    msc->BufferPoolConfig(r, &s);
  });
  Lend(DSC_POOL_SENSOR_RAW, 0x20, {1280 * 480});
  ASSERT_EQ(raw->BufferInPoolGet(), 1);
  OnController([&] {
    r->rawSize[1] = 960;
    msc->BufferInputConfigure(r);
  });
  EXPECT_EQ(raw->PlaneSize(0), 1280u * 960u);
  EXPECT_TRUE(RunUntil([&] { return ReturnedTags(DSC_POOL_SENSOR_RAW).size() == 1; }));
  EXPECT_EQ(raw->BufferInPoolGet(), 0);
}
