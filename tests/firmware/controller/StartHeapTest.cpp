// START of all four channels on the default board: what it builds fits the
// heap the host gives, and on a heap too small for it the set-up fails with a
// logged error and an answer, never a halt. A set-up the heap fails at any
// point of its road leaves nothing behind: the next START sets it up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <board/board_devices.h>
#include <board/sim.h>

#include "common/controller/target/CIspCmd.h"
#include "controller/target/eCIspCmdID.h"
#include "fwtest/board_test.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CTaskPool.h"

namespace {

class StartHeap : public fwtest::BoardTest {};

// Mode 1, channels 0-3: the four channels are set up in pairs.
constexpr uint32_t kStartAll = 0xF1;

TEST_F(StartHeap, AllFourChannelsFitTheHeapTheHostGives) {
  BootToReady();
  auto a = Command(CISP_CMD_START, 12, {kStartAll});
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->Status(), 0);
  RunFor(50 * board::kMillisecond);
  EXPECT_FALSE(board::CoreHalted());
  EXPECT_FALSE(Has("ASSERT")) << TerminalText();
  EXPECT_FALSE(Has("no memory")) << TerminalText();
  EXPECT_FALSE(Has("task not spawned")) << TerminalText();
  // The board still serves the host.
  auto c = Command(CISP_CMD_CONFIG_GET, 64);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->Status(), 0);
}

// Under the sanitizer every task stack is twice as large, so the heap runs
// out at another step of the set-up than in the host build.
TEST_F(StartHeap, ATooSmallHeapFailsTheSetUpWithoutAHalt) {
  host::Config config;
  config.extraHeapSize = 0x1800000;  // far less than four channels take
  BootToReady(config);
  auto a = Command(CISP_CMD_START, 12, {kStartAll});
  ASSERT_TRUE(a.has_value()) << TerminalText();
  EXPECT_EQ(a->Status(), CISP_CMD_STATUS_FAILED) << TerminalText();
  RunFor(50 * board::kMillisecond);
  EXPECT_FALSE(board::CoreHalted());
  EXPECT_FALSE(Has("ASSERT")) << TerminalText();
  EXPECT_TRUE(Has("no memory") || Has("task not spawned")) << TerminalText();
  EXPECT_TRUE(Has("not set up\n")) << TerminalText();
  auto c = Command(CISP_CMD_CONFIG_GET, 64);
  ASSERT_TRUE(c.has_value());
}

// The heap fails at one point of a START (`count` 1), or runs dry there
// (`count` 0): `after` counts the START's allocations before it. Channel 0's
// START (no sensor: the flow-wide set-up only, about 1,700 allocations)
// reaches the back end, the frame flows, processing control, the flow's
// pools and the 3A filters; a START of all four channels (about 8,700) also
// their set-ups, on the two workers. The START answers FAILED or, where the
// set-up can do without what it did not get, DONE; never a halt or an
// assert. With the heap back, a second START sets the channels up.
struct HeapFault {
  char const* name;
  uint32_t start;
  uint64_t after, count;
  // What the refused allocation's owner logs: a case whose point has moved
  // to another allocation fails here instead of testing something else.
  char const* reason;
  bool mustFail = false;  // a point the START cannot do without
};

class StartHeapFault : public fwtest::BoardTest, public ::testing::WithParamInterface<HeapFault> {};

constexpr uint32_t kStartChannel0 = 0x11;

TEST_P(StartHeapFault, FailsWithoutAHaltAndASecondStartSetsTheChannelsUp) {
  HeapFault const f = GetParam();
  BootToReady();
  lumoHeapFailAfter(f.after, f.count);
  auto a = Command(CISP_CMD_START, 12, {f.start});
  lumoHeapFailNone();
  ASSERT_TRUE(a.has_value()) << TerminalText();
  RunFor(20 * board::kMillisecond);
  EXPECT_FALSE(board::CoreHalted());
  EXPECT_FALSE(Has("ASSERT")) << TerminalText();
  EXPECT_TRUE(Has(f.reason)) << "the refused allocation is not the one named\n" << TerminalText();
  if (f.count == 0 || f.mustFail) {
    EXPECT_EQ(a->Status(), CISP_CMD_STATUS_FAILED) << TerminalText();
  }
  if (a->Status() == CISP_CMD_STATUS_FAILED) {
    EXPECT_TRUE(Has("no memory") || Has("task not spawned")) << TerminalText();
    // (a dry heap may also cost the last lines of the log)
    if (f.count != 0) {
      EXPECT_TRUE(Has("not set up\n")) << TerminalText();
    }
  } else {
    EXPECT_EQ(a->Status(), 0) << TerminalText();
  }

  size_t const before = TerminalText().size();
  auto b = Command(CISP_CMD_START, 12, {f.start});
  ASSERT_TRUE(b.has_value()) << TerminalText();
  RunFor(20 * board::kMillisecond);
  std::string const retry = TerminalText().substr(before);
  EXPECT_EQ(b->Status(), 0) << retry;
  EXPECT_EQ(retry.find("not set up"), std::string::npos) << retry;
  EXPECT_EQ(retry.find("already set up"), std::string::npos) << retry;
  EXPECT_EQ(retry.find("no memory"), std::string::npos) << retry;
  EXPECT_FALSE(board::CoreHalted());
}

INSTANTIATE_TEST_SUITE_P(
    Points, StartHeapFault,
    ::testing::Values(
        // The heap dry from there on.
        HeapFault{"DryAtTheBackEnd", kStartChannel0, 10, 0, "Flow: no memory for hFramevault"},
        HeapFault{"DryInTheFrameFlows", kStartChannel0, 194, 0, "no memory for mpVideoFlow"},
        HeapFault{"DryInTheProcessingControl", kStartChannel0, 596, 0, "no memory for mpAlgoControl"},
        HeapFault{"DryAtTheControllersPools", kStartChannel0, 866, 0, "no memory for the controller's processing pools"},
        HeapFault{"DryAtTheFlowPools", kStartChannel0, 1106, 0, "Flow: no memory for buffPools["},
        HeapFault{"DryAtTheStatisticsFilters", kStartChannel0, 1356, 0, "no memory for the statistics filter of a channel"},
        HeapFault{"DryAtThe3AFilters", kStartChannel0, 1618, 0, "FlowAEIR03: no memory"},
        HeapFault{"DryAtTheShiftMapPools", kStartAll, 1809, 0, "CH = 0x0 ChannelSetup: no memory for the shift-map"},
        HeapFault{"DryAtTheChannelFilters", kStartAll, 2158, 0, "FlowLSC202: no memory"},
        HeapFault{"DryAtTheChannelPipesAndPools", kStartAll, 3198, 0, "no memory for pipe "},
        HeapFault{"DryAtTheHostPools", kStartAll, 4500, 0, "ch=0: no memory for MSC"},
        // One allocation refused, the others served.
        HeapFault{"OneAtTheBackEnd", kStartChannel0, 10, 1, "Flow: no memory for hFramevault"},
        HeapFault{"OneInTheFrameFlows", kStartChannel0, 194, 1, "no memory for mpVideoFlow"},
        HeapFault{"OneInTheProcessingControl", kStartChannel0, 596, 1, "no memory for mpAlgoControl"},
        HeapFault{"OneAtTheControllersPools", kStartChannel0, 866, 1, "no memory for the controller's processing pools"},
        HeapFault{"OneAtTheFlowPools", kStartChannel0, 1106, 1, "Flow: no memory for buffPools["},
        HeapFault{"OneAtTheStatisticsFilters", kStartChannel0, 1356, 1, "no memory for the statistics filter of a channel"},
        HeapFault{"OneAtThe3AFilters", kStartChannel0, 1618, 1, "no memory for hAEFCAMIR"},
        HeapFault{"OneAtTheShiftMapPools", kStartAll, 1809, 1, "CH = 0x0 ChannelSetup: no memory for the shift-map"},
        HeapFault{"OneAtTheChannelFilters", kStartAll, 2158, 1, "no memory for chDescr[ch].hLSC"},
        HeapFault{"OneAtTheEngineClient", kStartAll, 2295, 1, "no memory for chDescrVuno[ch].pIspEngClient"},
        HeapFault{"OneAtTheChannelPipesAndPools", kStartAll, 3198, 1, "no memory for pipe "},
        HeapFault{"OneAtTheChannelsOwnPools", kStartAll, 4098, 1, "channel 0: no memory for pool FILTER_"},
        HeapFault{"OneAtTheHostPools", kStartAll, 4500, 1, "ch=0: no memory for MSC"},
        HeapFault{"OneAtTheHostPipes", kStartAll, 4809, 1, "ch=0: no memory for Pipe"},
        // An object's node in the object tree, the host buffer manager's
        // table of held buffers, a stage of a statistics driver: each fails
        // the START now (they were tolerated, the START answered DONE).
        HeapFault{"OneAtAFiltersTreeNode", kStartChannel0, 50, 1, "no memory for hFDProcMap", true},
        HeapFault{"OneAtTheHeldBufferTable", kStartChannel0, 1001, 1, "no memory for the held-buffer table", true},
        HeapFault{"OneAtAStatisticsStageNode", kStartChannel0, 1371, 1, "no memory for its block driver", true},
        // A channel filter's tree node, on a set-up worker: the filter is
        // deleted before it has a task.
        HeapFault{"OneAtAChannelFiltersTreeNode", kStartAll, 2134, 1, "FlowLSC200: no memory for its records", true},
        // Processing control's drivers of a channel: a driver's tree node,
        // a stage of the colour driver.
        HeapFault{"OneAtAProcessingDriversTreeNode", kStartAll, 2533, 1, "no memory for processing control's drivers of channel", true},
        HeapFault{"OneAtAColourDriversStage", kStartAll, 2565, 1, "no memory for processing control's drivers of channel", true},
        // Objects whose makers did not check them: the
        // performance model, a processing-control processor, the AF window
        // area of a statistics filter, the 3A command queues (AF, AE), an
        // AE's flicker detector, face core, state machine and applied-record.
        HeapFault{"OneAtThePerformanceModel", kStartChannel0, 495, 1, "no memory for hDcnPerfEstimator", true},
        HeapFault{"OneAtTheAFsCommandQueues", kStartChannel0, 558, 1, "FlowAFDualPrime: no memory for its command queues", true},
        HeapFault{"OneAtAProcessingControlProcessor", kStartChannel0, 822, 1, "no memory for hBayerProc", true},
        HeapFault{"OneAtAStatisticsFiltersAFWindowArea", kStartChannel0, 1367, 1, "no memory for the AF window area", true},
        HeapFault{"OneAtTheAEsCommandQueues", kStartChannel0, 1600, 1, "FlowAEIR03: no memory for its command queues", true},
        HeapFault{"OneAtAFlickerDetectorsRows", kStartChannel0, 1612, 1, "AntiFlicker3: no memory for", true},
        HeapFault{"OneAtAnAEFaceCore", kStartChannel0, 1654, 1, "FlowAE02: no memory for the detector or core", true},
        HeapFault{"OneAtAnAEStateMachine", kStartChannel0, 1658, 1, "FlowAE02: no memory for the state machine", true},
        HeapFault{"OneAtAnAEsAppliedRecord", kStartChannel0, 1662, 1, "FlowAE02: no memory for the applied exposure record", true},
        HeapFault{"OneAtTheAWBsCommandQueues", kStartChannel0, 1725, 1, "FlowAWB02: no memory for its command queues", true},
        // The frame history's pool and queues for multi-camera sync.
        HeapFault{"OneAtTheFrameHistorysSyncPool", kStartChannel0, 37, 1, "FlowFramevault: no memory for its synchronisation queues", true},
        HeapFault{"OneAtAFrameHistorySyncQueue", kStartChannel0, 40, 1, "FlowFramevault: no memory for its synchronisation queues", true},
        // The copy of the capture's asynchronous start: never posted, so
        // never completed.
        HeapFault{"OneAtTheCaptureStartsCopy", kStartChannel0, 0, 1, "ICWrapperDualPrime: no memory for a command", true},
        // The raw input DMA driver the capture makes at its asynchronous
        // start: waited for by the channel's set-up, and by the START of a
        // channel without a sensor.
        HeapFault{"OneAtTheRawInputDMADriverOfAChannelWithoutASensor", kStartChannel0, 1, 1, "no memory for the raw input DMA driver", true},
        HeapFault{"OneAtTheRawInputDMADriversTreeNode", kStartAll, 3, 1, "no memory for the raw input DMA driver", true},
        // The sink's task: at the flow's start, or at the first channel's
        // binding.
        HeapFault{"OneAtTheSinksTaskAtTheFlowsStart", kStartChannel0, 1795, 1, "Start: no memory for the sink's task", true},
        HeapFault{"OneAtTheSinksTaskAtAChannelsBinding", kStartAll, 5370, 1, "ch=0: no memory for the sink's task", true},
        // A channel's tone-curve driver and HDR exposure-ratio driver (tree
        // nodes), its statistics adapter (the filter base's node, an entry
        // pool), a logical DMA of its back-end scaler driver.
        HeapFault{"OneAtAToneCurveDriversTreeNode", kStartAll, 2189, 1, "FlowToneCurve00: no memory for its drivers", true},
        HeapFault{"OneAtAnHDRExposureRatioDriversTreeNode", kStartAll, 2192, 1, "FlowToneCurve00: no memory for its drivers", true},
        HeapFault{"OneAtAStatisticsAdaptersTreeNode", kStartAll, 2274, 1, "no memory for chDescrVuno[ch].hAlgoCtrlFEStat", true},
        HeapFault{"OneAtAStatisticsAdaptersEntryPool", kStartAll, 2282, 1, "no memory for chDescrVuno[ch].hAlgoCtrlFEStat", true},
        HeapFault{"OneAtABackEndScalersLogicalDMA", kStartAll, 2733, 1, "no memory for logical DMA", true}),
    [](::testing::TestParamInfo<HeapFault> const& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// Two STARTs of channels whose set-ups fail (the host's multi-camera words
// make image capture refuse the field-of-view delta): each attempt releases
// what it built, the controller's general-processing pipe too, which the
// frame history must let go of. It used to keep it, and at the second set-up
// drained that pipe's old queue, which the kernel had given the FD request
// pool by then: the pool's deletion waited for ever and START was never
// answered. The bytes are those of the fuzz input that found it.
std::vector<uint8_t> Hex(char const* text) {
  std::vector<uint8_t> out;
  for (char const* p = text; p[0] != 0 && p[1] != 0; p += 2) out.push_back((uint8_t)std::stoul(std::string(p, 2), nullptr, 16));
  return out;
}

class FailedSetUps : public fwtest::BoardTest {};

TEST_F(FailedSetUps, ASecondStartIsAnsweredAndLeavesNoPipeBehind) {
  BootToReady();
  auto const first = Hex("0000000200006868686868007a7a837a7a7a7a7a7a7a7a7a7a7a7a7a7a000000");
  auto const second = Hex(
      "68686868000000000068686868686868686868686868686868686868686868680068686800100110014100001600723be0040000000003"
      "00000000000300000000000000027a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a0000000000000000000000007a7a7a7a7a");
  for (auto const* cmd : {&first, &second, &second}) {
    auto a = CommandBytes(*cmd, (uint32_t)cmd->size());
    ASSERT_TRUE(a.has_value()) << TerminalText();
    EXPECT_EQ(a->Status(), CISP_CMD_STATUS_FAILED) << TerminalText();
  }
  EXPECT_TRUE(Has("ChannelSetup failed")) << TerminalText();
  EXPECT_FALSE(Has("still takes from it")) << TerminalText();
  EXPECT_FALSE(Has("Active Buffers")) << TerminalText();
  auto c = Command(CISP_CMD_CONFIG_GET, 64);
  ASSERT_TRUE(c.has_value());
}

}  // namespace
namespace {

// Boot with the ISP engine's register images short of memory: the host
// refuses their shared block, or the heap refuses one allocation of their
// set-up once the block is granted (`after` heap calls later). The boot
// fails with the logged reason and no controller: no halt, no "CTRL
// READY", a channel command is refused as sent in the wrong state, and the
// top controller still answers firmware-wide commands.
struct BootFault {
  char const* name;
  bool refuseBlock;
  uint64_t after;
  char const* reason;
};

constexpr uint32_t kConfigTag = 0x434F4E46;  // 'CONF': the register images' shared block

class PowerOnHeap : public fwtest::BoardTest {
 protected:
  // Boots from reset and lets power-on run with the register images' shared
  // block refused (`refuseBlock`) or the heap refusing one allocation
  // `after` heap calls after the block is granted; whether the block was
  // asked for.
  bool PowerOnShortOfMemory(bool refuseBlock, uint64_t after) {
    BootFromReset();
    bool hit = false;
    host->spoilAllocation = [&](uint32_t granted) -> uint32_t {
      if (hit || granted == 0 || host->Memory().TagOf(granted) != kConfigTag) return granted;
      hit = true;
      if (refuseBlock) {
        host->Memory().Free(granted);
        return 0;
      }
      lumoHeapFailAfter(after, 1);
      return granted;
    };
    RunFor(500 * board::kMillisecond);
    lumoHeapFailNone();
    host->spoilAllocation = nullptr;
    return hit;
  }

  // Power-on failed for `reason`: no halt, no assert, no controller.
  void ExpectFailedPowerOn(char const* reason) {
    EXPECT_FALSE(board::CoreHalted());
    EXPECT_FALSE(Has("ASSERT")) << TerminalText();
    EXPECT_TRUE(Has(reason)) << TerminalText();
    EXPECT_TRUE(Has("POWERON failed")) << TerminalText();
    EXPECT_FALSE(Has("CTRL READY")) << TerminalText();
  }
};

class BootHeapFault : public PowerOnHeap, public ::testing::WithParamInterface<BootFault> {};

TEST_P(BootHeapFault, RegisterImagesShortOfMemoryFailTheBootWithoutAHalt) {
  BootFault const f = GetParam();
  ASSERT_TRUE(PowerOnShortOfMemory(f.refuseBlock, f.after)) << TerminalText();
  ExpectFailedPowerOn(f.reason);
  EXPECT_TRUE(Has("ISP engine register images not created")) << TerminalText();
  auto start = Command(CISP_CMD_CH_START, 12, {0});
  ASSERT_TRUE(start.has_value()) << TerminalText();
  EXPECT_EQ(start->Status(), CISP_CMD_STATUS_INVALID_NOW);
  auto c = Command(CISP_CMD_CONFIG_GET, 64);
  ASSERT_TRUE(c.has_value()) << TerminalText();
  EXPECT_FALSE(board::CoreHalted());
}

INSTANTIATE_TEST_SUITE_P(
    Points, BootHeapFault,
    ::testing::Values(BootFault{"SharedBlockRefused", true, 0, "no shared memory for"},
                      BootFault{"FirstTablePool", false, 0, "no memory for a table pool"},
                      BootFault{"LastTablePool", false, 247, "no memory for a table pool"},
                      BootFault{"RegisterImagePool", false, 248, "no memory for the register image pool"}),
    [](::testing::TestParamInfo<BootFault> const& i) { return std::string(i.param.name); });

// A set-up that fails on a set-up worker (the heap refuses one of channel
// 0's host pools while the other worker sets up channel 2 or 3) lets go of
// the channel's filters, those with a task included; the next START makes
// them again. The deletion used to wait for good once the other worker had
// spawned a task with the deleted task's number.
TEST_F(StartHeap, AFailedSetUpLetsGoOfTheChannelsFilters) {
  auto tasksOf = [](char const* channel) {
    std::vector<std::string> found;
    for (int i = 0; i < CTaskPool::instance->Count(); ++i) {
      CTaskPool::sTaskRecord const* r = CTaskPool::instance->Record(i);
      std::string const n = r->name;
      if (r->inUse && n.size() > 2 && n.compare(n.size() - 2, 2, channel) == 0 &&
          (n.find("FDProcVuno") != std::string::npos || n.find("ToneCurve") != std::string::npos ||
           n.find("LSC2") != std::string::npos || n.find("DPC") != std::string::npos))
        found.push_back(n);
    }
    return found;
  };
  BootToReady();
  lumoHeapFailAfter(4424, 1);
  auto a = Command(CISP_CMD_START, 12, {kStartAll});
  lumoHeapFailNone();
  ASSERT_TRUE(a.has_value()) << "START never answered\n" << TerminalText();
  EXPECT_EQ(a->Status(), CISP_CMD_STATUS_FAILED) << TerminalText();
  ASSERT_TRUE(Has("ch=0: no memory for MSC")) << TerminalText();
  ASSERT_TRUE(Has("CH = 0x0 ChannelSetup failed")) << TerminalText();
  RunFor(20 * board::kMillisecond);
  EXPECT_TRUE(tasksOf("00").empty()) << tasksOf("00").front();

  auto b = Command(CISP_CMD_START, 12, {kStartAll});
  ASSERT_TRUE(b.has_value()) << TerminalText();
  EXPECT_EQ(b->Status(), 0) << TerminalText();
  RunFor(20 * board::kMillisecond);
  EXPECT_GE(tasksOf("00").size(), 2u) << "the second set-up makes the filters again";
  EXPECT_FALSE(board::CoreHalted());
}

}  // namespace
namespace {

// Power-on short of memory past the register images: the heap refuses one
// allocation (`after` heap calls after the register images' shared block is
// granted) in the ISP engine server, the image flow, a capture camera or the
// capture's task. Power-on fails with the logged reason and no controller,
// as above: no halt, no assert, no "CTRL READY", channel commands refused.
struct PowerOnFault {
  char const* name;
  uint64_t after;
  char const* reason;
};

class PowerOnHeapFault : public PowerOnHeap, public ::testing::WithParamInterface<PowerOnFault> {};

TEST_P(PowerOnHeapFault, FailsThePowerOnWithoutAHaltOrAHalfMadeController) {
  PowerOnFault const f = GetParam();
  ASSERT_TRUE(PowerOnShortOfMemory(false, f.after)) << TerminalText();
  ExpectFailedPowerOn(f.reason);
  auto start = Command(CISP_CMD_START, 12, {kStartChannel0});
  ASSERT_TRUE(start.has_value()) << TerminalText();
  EXPECT_NE(start->Status(), 0) << TerminalText();
  auto chStart = Command(CISP_CMD_CH_START, 12, {0});
  ASSERT_TRUE(chStart.has_value()) << TerminalText();
  EXPECT_EQ(chStart->Status(), CISP_CMD_STATUS_INVALID_NOW);
  auto c = Command(CISP_CMD_CONFIG_GET, 64);
  ASSERT_TRUE(c.has_value()) << TerminalText();
  EXPECT_FALSE(board::CoreHalted());
}

INSTANTIATE_TEST_SUITE_P(
    Points, PowerOnHeapFault,
    ::testing::Values(PowerOnFault{"EngineServersResourceService", 288, "no memory for the hardware resource service"},
                      PowerOnFault{"ResourceServicesHardwareState", 297, "no memory for its hardware states"},
                      PowerOnFault{"FlowsSink", 591, "no memory for its sink"},
                      PowerOnFault{"FlowsChannelRecords", 608, "no memory for its sink or channel records"},
                      PowerOnFault{"CamerasUpdateQueue", 660, "no memory for its update queues"},
                      PowerOnFault{"CamerasEntryPool", 722, "no memory for camera"},
                      PowerOnFault{"CapturesTask", 863, "no memory for hICDualPrime"},
                      PowerOnFault{"FlowsLensController", 1134, "no memory for hLensController"},
                      PowerOnFault{"SinksChannelQueue", 597, "no memory for its channel queues"},
                      PowerOnFault{"CamerasEntryQueue", 723, "no memory for camera"},
                      PowerOnFault{"FlowsCommonRawPool", 1143, "no memory for commonRawPool"}),
    [](::testing::TestParamInfo<PowerOnFault> const& i) { return std::string(i.param.name); });

}  // namespace
