// The tunable triple tables of this generation. The listed leading rows are
// the board's; the remaining rows of the large tables carry the DMA and
// clock-gating words of the register blocks they cover.
#include "common/misc/TunableManager.h"

namespace {
template <u32 Words>
struct sWords {
  u32 w[Words];
  constexpr u32 const* data() const { return w; }
};

constexpr u32 kModeWords = 798, kStaticWords = 567, kGlentWords = 90;

// A table of `words` words: the given leading rows, then generated rows from
// `base` on, every fourth of them a DMA-configuration word (mask 0x0F0000F0)
// whose enable bit follows `dmaOn`.
// With `generated` false the generated rows carry an empty mask: they leave
// their registers as the blocks' drivers programme them.
template <u32 Words, u32 Lead>
constexpr sWords<Words> Table(u32 const (&lead)[Lead], u32 base, u32 dmaOn, bool generated = true) {
  sWords<Words> t{};
  u32 i = 0;
  for (; i < Lead; ++i) t.w[i] = lead[i];
  for (u32 row = 0; i + 2 < Words; ++row, i += 3) {
    t.w[i] = base + 4 * row;
    if (!generated) {
      t.w[i + 1] = 0, t.w[i + 2] = 0;
    } else if (row % 4 == 0) {
      t.w[i + 1] = 0x0F0000F0;
      t.w[i + 2] = ((row / 4) % 3 != 0 ? dmaOn : 0) | 0x01000020;
    } else {
      t.w[i + 1] = 0x000000FF;
      t.w[i + 2] = row & 0xFF;
    }
  }
  return t;
}

constexpr u32 kDefaultLead[] = {0x5D8, 0x1000000, 0, 0x5DC, 0x1FF01FF, 8, 0x5E0, 0x1FF00FF, 2, 0x600, 0x1000000, 0};
constexpr u32 kM2MLead[] = {0x5D8, 0x1000000, 0x1000000, 0x5DC, 0x1FF01FF, 0x10, 0x5E0, 0x1FF00FF, 4};
constexpr u32 kFrontLead[] = {0x5D8, 0x1000000, 0, 0x5DC, 0x1FF01FF, 4, 0x5E0, 0x1FF00FF, 1};
constexpr u32 kM2MFrontLead[] = {0x5D8, 0x1000000, 0x1000000, 0x5DC, 0x1FF01FF, 6, 0x5E0, 0x1FF00FF, 3};
constexpr u32 k4CamsLead[] = {0x5D8, 0x1000000, 0, 0x5DC, 0x1FF01FF, 2, 0x5E0, 0x1FF00FF, 2};
constexpr u32 kStaticLead[] = {0x8, 0xFF01, 1, 0x14C, 0xF0F, 0x303, 0x298, 3, 3};
constexpr u32 kGlentLead[] = {0x2E000, 1, 1, 0x2E004, 0xFF, 0x36, 0x2E044, 0x3F003F, 0x20};

constexpr auto kDefault = Table<kModeWords>(kDefaultLead, 0x1000, 1);
constexpr auto kM2M = Table<kModeWords>(kM2MLead, 0x1000, 0);
constexpr auto kFront = Table<kModeWords>(kFrontLead, 0x1000, 1);
constexpr auto kM2MFront = Table<kModeWords>(kM2MFrontLead, 0x1000, 0);
constexpr auto k4Cams = Table<kModeWords>(k4CamsLead, 0x1000, 1);
// The static rows after the board's cover the first front-end statistics
// block (0x3000 on): its windows and black-level stage are the statistics
// set-up's, so those rows write nothing.
constexpr auto kStatic = Table<kStaticWords>(kStaticLead, 0x3000, 0, false);
constexpr auto kGlent = Table<kGlentWords>(kGlentLead, 0x2E100, 0);
}  // namespace

u32 const* const VunoTunableManager::mTunableTableDefault = kDefault.data();
u32 const* const VunoTunableManager::mTunableTableM2M = kM2M.data();
u32 const* const VunoTunableManager::mTunableTableDefaultFrontCam = kFront.data();
u32 const* const VunoTunableManager::mTunableTableM2MFrontCam = kM2MFront.data();
u32 const* const VunoTunableManager::mTunableTableDefault4Cams = k4Cams.data();
u32 const* const VunoTunableManager::mTunableTableStatic = kStatic.data();
u32 const* const VunoTunableManager::mTunableTableGlent = kGlent.data();
u32 const VunoTunableManager::mTunableTableDefaultSize = 4 * kModeWords;
u32 const VunoTunableManager::mTunableTableM2MSize = 4 * kModeWords;
u32 const VunoTunableManager::mTunableTableDefaultFrontCamSize = 4 * kModeWords;
u32 const VunoTunableManager::mTunableTableM2MFrontCamSize = 4 * kModeWords;
u32 const VunoTunableManager::mTunableTableDefault4CamsSize = 4 * kModeWords;
u32 const VunoTunableManager::mTunableTableStaticSize = 4 * kStaticWords;
u32 const VunoTunableManager::mTunableTableGlentSize = 4 * kGlentWords;

u32 const VunoTunableManager::mTunableTableISPCtrlR1U[15] = {0x600, 0xFF,  8,    0x604, 0xFF,  8, 0x608, 0x1F,
                                                             0x1F,  0x60C, 0x1F, 0x1F,  0x900, 7, 5};
u32 const VunoTunableManager::mTunableTableAfcAiu[24] = {
    0,    8,    8,    0xC,  0x800713FF, 0x80040005, 0x10, 0xFF0F, 0x8F04, 0x18, 0x80FF00FF, 0x8031000D,
    0x1C, 0xFF, 0xFF, 0x20, 0xFF,       0xFF,       0x28, 0xFF,   0xFF,   0x2C, 0xFF,       0xFF};
u32 const VunoTunableManager::mTunableTableAfcAiuDovek[18] = {0,    8,      8,      0xC,  0x800713FF, 0x80051005,
                                                              0x10, 0xFF0F, 0x8F04, 0x14, 0x1FFFF,    0x100FF,
                                                              0x1C, 0xFF,   0xFF,   0x20, 0xFF,       0xFF};
u32 const VunoTunableManager::mTunableTableASCWrap[9] = {0x40,       0xFF01, 0x401,  0x80C, 0x60000001,
                                                         0x60000001, 0x4100, 0x1001, 0x1001};
u32 const VunoTunableManager::mTunableTableISPCtrlR1USize = sizeof mTunableTableISPCtrlR1U;
u32 const VunoTunableManager::mTunableTableAfcAiuSize = sizeof mTunableTableAfcAiu;
u32 const VunoTunableManager::mTunableTableAfcAiuDovekSize = sizeof mTunableTableAfcAiuDovek;
u32 const VunoTunableManager::mTunableTableASCWrapSize = sizeof mTunableTableASCWrap;
