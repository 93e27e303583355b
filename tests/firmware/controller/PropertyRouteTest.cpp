// Where each channel property number goes, for writes and for reads: range
// edges, ids owned in one direction only, and the catch-all groups.
#include <gtest/gtest.h>

#include "common/controller/target/CDSControllerBaseProperty.h"

namespace {

// The two directions are looked up separately, so a number may have an owner in one and
// kPropUnsupported in the other: 0x566 is only read, 0x119 only written.
struct Route {
  u32 number;
  eDSCPropertyTarget write, read;
};

// Rows sample the number space rather than list it. Pairs such as 0x14FF and 0x1500, or 0x21FF and
// 0x2200, hold both sides of a group's upper edge, so widening a group by one number fails here.
// Rows such as 0x1421 beside 0x1423 check that a number with its own owner is found before its
// group's catch-all. Row order carries no meaning.
const Route kRoutes[] = {
    {0x1, kPropForcedFlowType, kPropFlowType},
    {0x2, kPropConfiguratorMode, kPropUnsupported},
    {0x3, kPropStaticTunables, kPropUnsupported},
    {0x4, kPropForcedStatsDecimation, kPropStatsDecimation},
    {0x5, kPropAccepted, kPropNothing},
    {0x6, kPropAF, kPropNothing},
    {0x7, kPropStatsFlag7, kPropStatsFlag7},
    {0x9, kPropMultiBit, kPropMultiBit},
    {0xB, kPropAccepted, kPropUnsupported},
    {0x11, kPropUnsupported, kPropUnsupported},
    {0x107, kPropUnsupported, kPropUnsupported},
    {0x10D, kPropICThenAE, kPropAE},
    {0x119, kPropAE, kPropUnsupported},
    {0x11A, kPropUnsupported, kPropUnsupported},
    {0x207, kPropLTMToneCurve, kPropUnsupported},
    {0x20D, kPropLTM, kPropUnsupported},
    {0x400, kPropUnsupported, kPropUnsupported},
    {0x501, kPropIC, kPropUnsupported},
    {0x505, kPropI2CClock, kPropUnsupported},
    {0x506, kPropSnapShot, kPropUnsupported},
    {0x508, kPropSifUpdate, kPropIC},
    {0x522, kPropFocusDevice, kPropFocusDevice},
    {0x541, kPropIC, kPropUnsupported},  // the resume's sensor steps
    {0x566, kPropUnsupported, kPropLens},
    {0x598, kPropI2CSpecial, kPropUnsupported},
    {0x5C1, kPropICThenLens, kPropICThenLens},
    {0x700, kPropHighFpsAF, kPropHighFpsAF},
    {0x710, kPropPropertyFlag, kPropPropertyFlag},
    {0x743, kPropAF, kPropUnsupported},  // written, never read
    {0x748, kPropAF, kPropAF},
    {0x781, kPropUnsupported, kPropUnsupported},
    {0x90B, kPropMotionCapture, kPropUnsupported},
    {0xA60, kPropToneCurveEV, kPropUnsupported},
    {0xD01, kPropFramevault, kPropUnsupported},
    {0xFFF, kPropTunableDumpDma, kPropUnsupported},
    {0x1101, kPropCompressionOverride, kPropUnsupported},
    {0x1411, kPropMBNREnable, kPropUnsupported},
    {0x1421, kPropAuxPyramidToggle, kPropUnsupported},
    {0x1423, kPropAlgoControl, kPropUnsupported},
    {0x14FF, kPropAlgoControl, kPropUnsupported},
    {0x1500, kPropUnsupported, kPropUnsupported},
    {0x20AB, kPropVideoFlow, kPropUnsupported},
    {0x21FF, kPropStillFlow, kPropUnsupported},
    {0x2200, kPropUnsupported, kPropUnsupported},
    {0x5000, kPropPowerService, kPropUnsupported},
    {0x6001, kPropUnsupported, kPropMmuLog},
    {0x6090, kPropVioSuspend, kPropUnsupported},
    {0x6101, kPropAccepted, kPropUnsupported},
    {0xFFFFFFFF, kPropUnsupported, kPropUnsupported},
    {0x10001, kPropUnsupported, kPropUnsupported},  // beyond 16 bits: not 0x1
};

TEST(PropertyRoute, EachNumberReachesItsOwnerInEachDirection) {
  // No controller is booted, since both lookups need nothing but the number. EXPECT rather than
  // ASSERT lets one run report every row that differs, and the number is printed in hex to match
  // the table. A change of owner in one direction shows up as a single failure, because write and
  // read are compared separately.
  for (Route const& r : kRoutes) {
    EXPECT_EQ(DSCPropertyWriteTarget(r.number), r.write) << std::hex << r.number;
    EXPECT_EQ(DSCPropertyReadTarget(r.number), r.read) << std::hex << r.number;
  }
}

}  // namespace
