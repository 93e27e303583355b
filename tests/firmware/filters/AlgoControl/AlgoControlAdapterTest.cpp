// The block adapters between the host-command side and the processing
// controllers: the camera channel mapped to a controller and its channel,
// every call fanned out to the bound controllers with their results ORed,
// getters of the main controller only, and the component numbers
// translated, on real controllers with their command tasks.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "AlgoControlSetupServices.h"
#include "AlgoControlStandIn.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "fwtest/framework.h"

namespace {

// A controller that records the component switches it is given.
class Ctl : public algotest::Rig {
 public:
  using Rig::Rig;
  int EnableComponent(unsigned long c, int comp, bool on) override {
    calls.push_back(std::to_string(c) + ":" + std::to_string(comp) + "=" + std::to_string(on));
    return 0;
  }
  std::vector<std::string> calls;
};

void OnFramework(std::function<void(Ctl*, Ctl*)> body) {
  fwtest::FrameworkStart start;
  start.stateMachines = true;
  ASSERT_TRUE(fwtest::RunFramework(start, [&] {
    Ctl* four = new Ctl(4, 4, 2);
    Ctl* two = new Ctl(4, 2, 2);
    body(four, two);
    delete four;
    delete two;
    algotest::ServicesEnd();
  }));
}

// Mapping 1: camera channel 3 is channel 3 of the slot-0 controller;
// mapping 0: it is channel 0 of the slot-3 controller. With nothing bound a
// setter does nothing (0), a main getter leaves its output (0) and a
// property read answers -1.
TEST(AlgoControlAdapters, CameraChannelsMapToAControllerAndItsChannel) {
  OnFramework([](Ctl* four, Ctl* two) {
    CAlgoControlBayerProc shared("AlgoCtrlBayerProc", nullptr, 4, 1), perCamera("PerCamera", nullptr, 4, 0);
    u8 knob = 0xEE;
    EXPECT_EQ(shared.RNFKnobSet(3, 5), 0);
    EXPECT_EQ(shared.RNFKnobGet(3, &knob), 0);
    EXPECT_EQ(knob, 0xEE);
    u32 value = 0xEE;
    EXPECT_EQ(shared.PropertyRead(3, 5121, &value), -1);
    EXPECT_EQ(value, 0xEEu);

    ASSERT_EQ(shared.InitHandle(0, four, nullptr), 0);
    EXPECT_EQ(shared.RNFKnobSet(3, 5), 0);
    EXPECT_EQ(four->Descriptor(3)->rnfKnobApplied, 5);
    EXPECT_EQ(shared.RNFKnobGet(3, &knob), 0);
    EXPECT_EQ(knob, 5);

    ASSERT_EQ(perCamera.InitHandle(3, two, nullptr), 0);
    EXPECT_EQ(perCamera.RNFKnobSet(3, 7), 0);
    EXPECT_EQ(two->Descriptor(0)->rnfKnobApplied, 7);
    EXPECT_EQ(four->Descriptor(3)->rnfKnobApplied, 5);
    EXPECT_EQ(perCamera.RNFKnobSet(2, 9), 0);  // slot 2: nothing bound
    EXPECT_EQ(two->Descriptor(0)->rnfKnobApplied, 7);
    // A camera channel the adapter does not have.
    EXPECT_EQ(shared.RNFKnobSet(4, 1), -1);
    EXPECT_EQ(perCamera.RNFKnobSet(9, 1), -1);
  });
}

// Main and second bound: each call reaches both, a failure of either shows
// in the ORed result, and a main getter asks the main controller only.
TEST(AlgoControlAdapters, CallsFanOutAndTheirResultsAreORed) {
  OnFramework([](Ctl* four, Ctl* two) {
    CAlgoControlNoiClrProc a("AlgoCtrlNoiClrProc", nullptr, 4, 1);
    ASSERT_EQ(a.InitHandle(0, four, two), 0);
    EXPECT_EQ(a.NFKnobSet(1, 3), 0);
    u8 k = 0;
    EXPECT_EQ(a.NFKnobGet(1, &k), 0);
    EXPECT_EQ(k, 3);
    // Channel 3 exists on the main controller only: the second refuses it.
    EXPECT_NE(a.NFKnobSet(3, 4), 0);
    EXPECT_EQ(a.NFKnobGet(3, &k), 0);
    EXPECT_EQ(k, 4);  // the main controller took it
  });
}

// Component numbers in each adapter's own numbering reach the controller
// translated; the scaler adapter has no components and calls nothing.
TEST(AlgoControlAdapters, ComponentNumbersAreTranslated) {
  OnFramework([](Ctl* four, Ctl*) {
    CAlgoControlBayerProc bayer("AlgoCtrlBayerProc", nullptr, 4, 1);
    CAlgoControlNoiClrProc noi("AlgoCtrlNoiClrProc", nullptr, 4, 1);
    CAlgoControlBESProc bes("AlgoCtrlBESProc", nullptr, 4, 1);
    for (CAlgoControlProc* p : std::vector<CAlgoControlProc*>{&bayer, &noi, &bes}) p->InitHandle(0, four, nullptr);
    for (int c : {1, 2, 7, 10, 0, 20, 9}) EXPECT_EQ(bayer.ComponentEnable(0, c, true, false), 0) << c;
    for (int c : {1, 16, 17, 18, 23, 24}) EXPECT_EQ(noi.ComponentEnable(0, c, false, false), 0) << c;
    EXPECT_EQ(bes.ComponentEnable(0, 5, true, false), 0);
    EXPECT_EQ(four->calls, (std::vector<std::string>{"0:1=1", "0:4=1", "0:4=1", "0:4=1", "0:4=1", "0:4=1", "0:2=1",
                                                     "0:21=0", "0:36=0", "0:43=0", "0:37=0", "0:42=0", "0:20=0"}));
  });
}

}  // namespace
