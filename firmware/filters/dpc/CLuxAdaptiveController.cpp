/*
 * Turns a light level into 8-bit knobs through small tables of points. SetLuxLevel stores the
 * level, in linear or log2 form, and CalculateKnobFromCurrentLux looks it up in the table of the
 * requested id, with that id's bias applied to the level before or to the knob after the lookup.
 * Tables and biases are copied in, and a refused call changes nothing. The level is shared by all
 * ids, so it has to be set before knobs are calculated.
 */
#include "filters/dpc/CLuxAdaptiveController.h"

#include <new>
#include <string.h>

#include "common/misc/CInterpolation.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"

CLuxAdaptiveController::CLuxAdaptiveController(char const* name, CObject* parent) : CObject(name, parent) {
  // Starts in manual mode at the middle level, 128.
  for (sOpMode& m : modes) m = {0, 128};
  memset(tables, 0, sizeof tables);
  memset(biases, 0, sizeof biases);
  // A plain object on the framework heap.
  void* p = _lumoMalloc(sizeof(CInterpolation));
  interpolation = p != nullptr ? new (p) CInterpolation() : nullptr;
}

CLuxAdaptiveController::~CLuxAdaptiveController() {
  // Memory from _lumoMalloc with placement new needs an explicit destructor call and the matching
  // free.
  if (interpolation != nullptr) {
    interpolation->~CInterpolation();
    _lumoFree(interpolation);
  }
}

void CLuxAdaptiveController::SetLuxLevel(u16 level) {
  // Converted when stored, so a later change of LuxScale does not touch the present level. Table
  // light levels must use the same scale.
  m_luxLevel = LuxScale == kLuxScaleLog2 ? EstimateLog2(level) : level;
}

int CLuxAdaptiveController::SetLATable(eLATableID id, sLATable const* table) {
  if (u32(id) >= kTables || table == nullptr) {
    LUMO_ERR("%s: no lux table %u\n", Name(), (unsigned)id);
    return -1;
  }
  // Only the number of points is checked; ascending order is left to the sender.
  if (table->count == 0 || table->count > kPoints) {
    LUMO_ERR("%s: lux table %u with %u points refused\n", Name(), (unsigned)id, (unsigned)table->count);
    return -1;
  }
  memcpy(&tables[id], table, sizeof(sLATable));
  return 0;
}

int CLuxAdaptiveController::GetLATable(eLATableID id, sLATable* table) const {
  if (u32(id) >= kTables || table == nullptr) return -1;
  memcpy(table, &tables[id], sizeof(sLATable));
  return 0;
}

int CLuxAdaptiveController::SetLABias(eLATableID id, sLATableBias const* bias) {
  if (u32(id) >= kTables || bias == nullptr) {
    LUMO_ERR("%s: no lux bias %u\n", Name(), (unsigned)id);
    return -1;
  }
  memcpy(&biases[id], bias, sizeof(sLATableBias));
  return 0;
}

int CLuxAdaptiveController::GetLABias(eLATableID id, sLATableBias* bias) const {
  if (u32(id) >= kTables || bias == nullptr) return -1;
  memcpy(bias, &biases[id], sizeof(sLATableBias));
  return 0;
}

int CLuxAdaptiveController::SetMode(u32 id, u32 mode) {
  if (id >= kModes) {
    LUMO_ERR("%s: table %u has no operating mode\n", Name(), id);
    return -1;
  }
  // Only recorded: the knob calculation does not read the mode or the manual level.
  modes[id].Mode = mode;
  return 0;
}

int CLuxAdaptiveController::SetManualLevel(u32 id, u8 level) {
  if (id >= kModes) {
    LUMO_ERR("%s: table %u has no operating mode\n", Name(), id);
    return -1;
  }
  modes[id].ManualLevel = level;
  return 0;
}

// The integer part n is the position of the top bit; the fraction comes from repeated squaring,
// one binary digit per round. For 6, n = 2 and the digits 10010 round to 9, giving 2 x 16 + 9 =
// 41. x must be at most 65535 for its square to fit.
u8 CLuxAdaptiveController::EstimateLog2(u32 x) {
  if (x <= 1) return 0;
  u32 n = 1;
  for (u32 v = x; v > 3; v >>= 1) ++n;
  u32 a = x * x, b = 1;
  for (u32 i = 0; i < n; ++i) b *= 4;
  u32 digits = 0;
  for (int d = 0; d < 5; ++d) {
    digits <<= 1;
    if (a >= 2 * b) {
      digits |= 1;
      b *= 2;
    }
    if (d == 4) break;
    // Shrinks both by the same shift, which roughly keeps their ratio and lets the next squares
    // fit 32 bits.
    if (b > 0xFFFFFF) {
      a >>= 16;
      b >>= 16;
    } else if (b >= 0x10000) {
      a >>= 12;
      b >>= 12;
    }
    a *= a;
    b *= b;
  }
  u32 f = (digits + 1) >> 1;
  // Rounding up may reach 16, which would spill into the integer part: 511 gives 143, not 144.
  if (f > 15) f = 15;
  return u8((n < 15 ? n : 15) * 16 + f);
}

u8 CLuxAdaptiveController::CalculateKnobFromCurrentLux(u32 id) {
  if (id >= kTables) {
    LUMO_ERR("%s: no lux table %u\n", Name(), id);
    return 0;
  }
  sLATableBias const& bias = biases[id];
  // As unsigned 16-bit, a negative bias still subtracts in the wrapping sum of type 1.
  u16 const value = u16(bias.value);
  if (bias.BiasType == 1)
    m_luxLevel = u16(m_luxLevel + value);
  else if (bias.BiasType == 2)
    m_luxLevel = u16((u32(value) * m_luxLevel) >> 8);
  u32 const L = m_luxLevel;

  sLATable const& t = tables[id];
  u32 const n = t.count;
  u8 knob = 0;
  if (L <= t.lightLevel[0] || n <= 1 || n > kPoints) {
    // An empty or oversized table (never accepted from the host) reads as
    // its first point.
    knob = t.knobLevel[0];
  } else if (L >= t.lightLevel[n - 1]) {
    knob = t.knobLevel[n - 1];
  } else {
    knob = 0;  // not ascending
    for (u32 i = 0; i + 1 < n; ++i) {
      if (t.lightLevel[i + 1] >= L) {
        // L lies above point i and not above point i + 1, so the divisor is positive. Points 100
        // to 20 and 200 to 60 give 30 at L = 125.
        s32 const d0 = s32(L) - t.lightLevel[i], d1 = s32(t.lightLevel[i + 1]) - s32(L);
        knob = u8((d0 * t.knobLevel[i + 1] + d1 * t.knobLevel[i]) / (d0 + d1));
        break;
      }
    }
  }

  if (bias.BiasType == 4) {
    // The scale is Q8 and saturates: 384 (1.5) turns knob 100 into 150.
    u32 const p = u32(value) * knob;
    return p >= 65536 ? 255 : u8(p >> 8);
  }
  if (bias.BiasType == 3) {
    s32 const r = s32(bias.value) + knob;
    return r < 0 ? 0 : u8(r > 255 ? 255 : r);
  }
  return knob;
}

int CLuxAdaptiveController::Info() const {
  lumoPrintFn print = infoOutputter;
  if (print == nullptr) return 0;
  print("  TABLES: ColorSat (%d), Sharpness (%d), DRC (%d)\n", 0, 1, 3);
  print(" m_luxLevel=%d, LuxScale=%s\n", (int)m_luxLevel, LuxScale == kLuxScaleLinear ? "Linear" : "Log2");
  for (u32 id = 0; id < kModes; ++id) {
    print("  TABEL %d: \n", (int)id);
    print("      Mode=%s, ManualLevel=%d\n", modes[id].Mode == 0 ? "MANAUAL" : "AUTO", (int)modes[id].ManualLevel);
    print("      BiasType=%d, value=%d\n", (int)biases[id].BiasType, (int)biases[id].value);
    u32 const n = tables[id].count <= kPoints ? tables[id].count : u32(kPoints);
    for (u32 i = 0; i < n; ++i)
      print("      #%d, lightLevel (%d) => knobLevel (%d)\n", (int)i, (int)tables[id].lightLevel[i],
            (int)tables[id].knobLevel[i]);
  }
  return 0;
}
