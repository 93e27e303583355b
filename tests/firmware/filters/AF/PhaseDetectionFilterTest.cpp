// The phase-detection filter's configuration: each channel keeps the
// focus-pixel description it was configured with, and a description with a
// layout turns the channel's phase detection on.
#include <gtest/gtest.h>

#include "filters/PDAF/CPDAF.h"
#include "fwtest/framework.h"

namespace {

TEST(PhaseDetectionFilter, ConfigureKeepsTheDescriptionAndTurnsTheChannelOnOrOff) {
  ASSERT_TRUE(fwtest::RunFirmware(
      [] {
        auto* f = new CPDAF("TESTPDAF", nullptr, 122, 4);
        PDAF::SensorUnit const unit{PDAF::FocusDistanceModel{3.3f, 0.0f, 1.2f, 0.0f}};
        PDAF::Sensor s{};
        s.descriptor = 0x1000;
        s.unit = u64(uintptr_t(&unit));
        s.originX = 24;
        s.binV = 2;
        s.photo = 1;
        for (unsigned long ch = 0; ch < 4; ++ch) EXPECT_FALSE(f->isEnabled(ch)) << ch;

        EXPECT_EQ(f->configure(2, &s), 0);
        EXPECT_TRUE(f->isEnabled(2));
        EXPECT_FALSE(f->isEnabled(1));
        PDAF::Sensor const* kept = f->SensorGet(2);
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(kept->originX, 24);
        EXPECT_EQ(kept->binV, 2);
        EXPECT_EQ(kept->photo, 1);
        EXPECT_EQ(&kept->FocusDistance(), &unit.focusDistance);
        s.originX = 99;  // the description was copied
        EXPECT_EQ(f->SensorGet(2)->originX, 24);

        // Refused, the channel unchanged: a channel beyond the filter's, no
        // description.
        EXPECT_EQ(f->configure(4, &s), -1);
        EXPECT_EQ(f->configure(2, nullptr), -1);
        EXPECT_TRUE(f->isEnabled(2));
        EXPECT_FALSE(f->isEnabled(4));
        EXPECT_EQ(f->SensorGet(4), nullptr);

        // A configuration without focus pixels turns it off.
        PDAF::Sensor const none{};
        EXPECT_EQ(f->configure(2, &none), 0);
        EXPECT_FALSE(f->isEnabled(2));
        EXPECT_EQ(f->SensorGet(2)->descriptor, 0u);
        delete f;
      },
      50));
}

}  // namespace
