/*
 * Builds and binds jobs that chain a descriptor stage, a resizer and either one convolution or up
 * to two matches. Each constructor reads a caller's parameter record, picks the data source,
 * destinations and sections, and turns the record into register blocks on the PIO list inherited
 * from the base class. The descriptor is generated first because its output size feeds the later
 * stages. Only when the built flag is set do the PrepareDMA overloads attach buffers to the
 * logical DMAs, using sizes kept from generation. After a run, ReadAllResultFromHW copies the
 * result tables into the caller's buffers.
 */
#include "IspEngine/Vuno/CIspOperationVuno_Hog_Res_Conv.h"

#include <board/board.h>
#include <math.h>
#include <string.h>

#include "IspEngine/Vuno/CIspConvPerfModelVuno.h"
#include "IspEngine/driver/Vuno/CISPLogicalDMAManagerVuno.h"
#include "lumo/CBuffer.h"
#include "lumo/CLogger.h"
#include "lumo/CSharedMemory.h"
#include "lumo/lumoRegs.h"

namespace {
constexpr u32 kTagCoef = 0x436F6566;  // 'Coef'
constexpr u64 kLiveBank0 = 0x212000000ull;
// Indexed by input format, which the constructors limit to 0..7. Formats 4 to 7 are the two-byte
// ones and map to 8 - format.
constexpr u32 kInputDmaFormat[8] = {20, 16, 21, 17, 4, 3, 2, 1};

// Copies the bytes because a record offset need not be aligned for a direct load.
u32 Get32(u8 const* p, u32 at) {
  u32 v;
  memcpy(&v, p + at, 4);
  return v;
}
u16 Get16(u8 const* p, u32 at) {
  u16 v;
  memcpy(&v, p + at, 2);
  return v;
}
void Put32(u8* p, u32 at, u32 v) { memcpy(p + at, &v, 4); }
// A shift by 32 would be undefined, so a full-width request returns the value whole.
u32 Bits(u32 v, u32 n) { return n >= 32 ? v : v & ((1u << n) - 1); }
// ceil(a / b), 0 for a zero divisor.
u32 CeilDiv(u32 a, u32 b) { return b == 0 ? 0 : (a + b - 1) / b; }
u32 Div(u32 a, u32 b) { return b == 0 ? 0 : a / b; }
}  // namespace

// Gives every member its idle value. The other constructors delegate here and may then return
// early, which leaves built false and PrepareDMA refusing to bind anything.
CIspOperationVuno_Hog_Res_Conv::CIspOperationVuno_Hog_Res_Conv(char const* name, CObject* parent, u8* primitive,
                                                               u32 bytes, sMembers)
    : CIspOperationVuno(name, parent),
      prim(primitive),
      primBytes(bytes),
      built(false),
      kind(0),
      descStage(false),
      convStage(false),
      descConfigured(false),
      resizeWanted(false),
      descOutputWanted(false),
      resultsWanted(false),
      runTimeCoefficients(false),
      coefficients(nullptr),
      ownsCoefficients(false),
      coefBytesOffset(kPrimCoefBytes),
      coefficientBytes(0),
      coefficientHandle(0),
      coefLine(0),
      inputFormat(0),
      inputWidth(0),
      inputHeight(0),
      coefCount(0),
      convLine(0),
      convHeight(0),
      descWordsPerCell(0),
      descWordsPerRow(0),
      descRows(0),
      resizeWidth(0),
      resizeHeight(0),
      estimate(-1),
      readBank(0),
      descAt(kPrimDesc),
      match1(false),
      match2(false),
      merged(false),
      results2(false),
      geometryValid(true),
      matchMode(0),
      matchLine{0, 0},
      matchHeight{0, 0},
      matchStep{1, 1},
      matchCoef{0, 0} {}

CIspOperationVuno_Hog_Res_Conv::CIspOperationVuno_Hog_Res_Conv(char const* name, CObject* parent, u8* primitive,
                                                               u32 bytes, void* pioMemory)
    : CIspOperationVuno_Hog_Res_Conv(name, parent, primitive, bytes, sMembers{}) {
  // The length is tested before the flags are read, as the fixed offsets used later rely on it.
  if (prim == nullptr || primBytes < kPrimBytes) {
    LUMO_ERR("%s: primitive of %u bytes is shorter than its record\n", Name(), bytes);
    return;
  }
  u32 flags = Get32(prim, kPrimFlags);
  InitConvForm(pioMemory, flags & 1, (flags >> 1) & 1, kPrimCoefLine, kPrimCoefBytes, kPrimCoefficients, nullptr, 0);
}

// Same job from a different record: the stage flags sit in bits 2 and 4 rather than 0 and 1, the
// coefficient fields have their own offsets, and the coefficients may go into the creator's
// memory.
CIspOperationVuno_Hog_Res_Conv::CIspOperationVuno_Hog_Res_Conv(char const* name, CObject* parent, u8* params, u32 bytes,
                                                               void* pioMemory, void* coefficientMemory,
                                                               u32 coefficientMemoryBytes, sVisionParams)
    : CIspOperationVuno_Hog_Res_Conv(name, parent, params, bytes, sMembers{}) {
  if (prim == nullptr || primBytes < kParamsCoefficients) {
    LUMO_ERR("%s: vision parameters of %u bytes are shorter than their record\n", Name(), bytes);
    return;
  }
  u32 flags = Get32(prim, kPrimFlags);
  InitConvForm(pioMemory, (flags >> 2) & 1, (flags >> 4) & 1, kParamsCoefLine, kParamsCoefBytes, kParamsCoefficients,
               static_cast<u8*>(coefficientMemory), coefficientMemoryBytes);
}

// Does the work shared by the primitive and the vision-parameter constructors. Any early return
// leaves built false. The record must stay valid and writable for the object's life, since later
// steps read from it and GenDescriptor stores results in it.
void CIspOperationVuno_Hog_Res_Conv::InitConvForm(void* pioMemory, bool desc0, bool conv0, u32 coefLineAt,
                                                  u32 coefBytesAt, u32 coefAt, u8* coefficientMemory,
                                                  u32 coefficientMemoryBytes) {
  // A block allocated here gives the PIO list the whole space before the patch list, kPatchAt / 4
  // words; a supplied block uses its own, separate capacities with the same patch offset.
  bool ok = pioMemory != nullptr ? TakeMemory(pioMemory, kSuppliedPioWords, kSuppliedPatchWords, kPatchAt)
                                 : TakeMemory(nullptr, kPatchAt / 4, kPatchWords, kPatchAt);
  if (!ok) return;
  descStage = desc0;
  convStage = conv0;
  inputWidth = Get32(prim, kPrimWidth);
  inputHeight = Get32(prim, kPrimHeight);
  inputFormat = Get32(prim, kPrimFormat);
  // The format later indexes an eight-entry table.
  if (inputFormat > 7) {
    LUMO_ERR("%s: input format %u unknown\n", Name(), inputFormat);
    return;
  }
  resultsWanted = Get32(prim, kPrimResultsWanted) != 0;
  runTimeCoefficients = Get32(prim, kPrimRunTimeCoefficients) != 0;
  u8 const* desc = prim + kPrimDesc;
  // Exactly 1 counts as configured; other non-zero values do not.
  descConfigured = Get16(desc, kDescConfigure) == 1;
  resizeWanted = Get16(desc, kDescResizeConfigure) == 1;
  descOutputWanted = descConfigured && Get16(desc, kDescOutputWanted) != 0;
  coefLine = Get16(prim, coefLineAt);
  coefBytesOffset = coefBytesAt;
  // The coefficients, copied into a buffer of their own (64-byte rounded),
  // or into the creator's (filled, not owned).
  u32 cb = Get16(prim, coefBytesAt);
  if (convStage && cb != 0) {
    // The byte count comes from the record itself, so it is checked against the record's real
    // length before the copy.
    if (coefAt + cb > primBytes) {
      LUMO_ERR("%s: %u coefficient bytes lie beyond the %u-byte primitive\n", Name(), cb, primBytes);
      return;
    }
    // 100 bytes become 128. A creator's block has to hold this rounded size, not just the bytes
    // present.
    coefficientBytes = (cb + 63) & ~63u;
    if (coefficientBytes > kMaxCoefficientBytes) coefficientBytes = kMaxCoefficientBytes;
    if (coefficientMemory != nullptr) {
      if (coefficientMemoryBytes < coefficientBytes) {
        LUMO_ERR("%s: a %u-byte coefficient block cannot hold %u bytes\n", Name(), coefficientMemoryBytes,
                 coefficientBytes);
        return;
      }
      coefficients = coefficientMemory;
      ownsCoefficients = false;
    } else {
      coefficients = static_cast<u8*>(CSharedMemory::Malloc(coefficientBytes, kTagCoef, 0, &coefficientHandle, 0,
                                                             "coefficients", 1));
      ownsCoefficients = true;
    }
    if (coefficients == nullptr) {
      LUMO_ERR("%s: no memory for %u coefficient bytes\n", Name(), coefficientBytes);
      return;
    }
    // Clearing first leaves the padding up to the 64-byte boundary at zero.
    memset(coefficients, 0, coefficientBytes);
    memcpy(coefficients, prim + coefAt, cb < coefficientBytes ? cb : coefficientBytes);
  }
  // The source and the pipe selects depend on which stage comes first. With a descriptor the
  // source is 31 and the convolution's select is 36; without one they are 34 and 37.
  if (descStage) {
    source = 31;
    AddDestination(552);
    AddSection(30);
    SetPipeSelect(20, 32);
  } else {
    source = 34;
  }
  if (convStage) {
    AddDestination(558);
    AddSection(32);
    AddSection(31);
    SetPipeSelect(24, descStage ? 36 : 37);
  }
  bool resizes = true;
  if (descStage) {
    // Must come before GenConvolution, which takes its input size from the descriptor's computed
    // row length and row count.
    GenDescriptor();
    resizes = GenResize();
  }
  if (convStage) GenConvolution();
  // Write's overflow flag gathers a full list from any of the generators, so one test here covers
  // them.
  built = !overflow && resizes;
}

// Builds the form with up to two matches, each with its own engine, destination and section. It
// shares the descriptor and resize generators with the convolution form.
CIspOperationVuno_Hog_Res_Conv::CIspOperationVuno_Hog_Res_Conv(char const* name, CObject* parent, u8* primitive,
                                                               u32 bytes, void* pioMemory, sMatchForm)
    : CIspOperationVuno_Hog_Res_Conv(name, parent, primitive, bytes, sMembers{}) {
  kind = 4;
  // The descriptor record lies elsewhere in a match primitive. D, GenDescriptor and GenResize find
  // it through this offset, so it is set before any of them runs.
  descAt = kMatchDesc;
  if (prim == nullptr || primBytes < kMatchPrimBytes) {
    LUMO_ERR("%s: match primitive of %u bytes is shorter than its record\n", Name(), bytes);
    return;
  }
  bool ok = pioMemory != nullptr ? TakeMemory(pioMemory, kSuppliedPioWords, kSuppliedPatchWords, kPatchAt)
                                 : TakeMemory(nullptr, kPatchAt / 4, kPatchWords, kPatchAt);
  if (!ok) return;
  u32 flags = Get32(prim, 0);
  descStage = flags & 1;
  match1 = (flags >> 1) & 1;
  match2 = (flags >> 2) & 1;
  matchMode = (flags >> 3) & 3;
  merged = (flags >> 5) & 1;
  inputWidth = Get32(prim, 4);
  inputHeight = Get32(prim, 8);
  inputFormat = Get32(prim, 12);
  if (inputFormat > 7) {
    LUMO_ERR("%s: input format %u unknown\n", Name(), inputFormat);
    return;
  }
  u8 const* desc = prim + descAt;
  descConfigured = Get16(desc, kDescConfigure) == 1;
  resizeWanted = Get16(desc, kDescResizeConfigure) == 1;
  descOutputWanted = descConfigured && Get16(desc, kDescOutputWanted) != 0;
  resultsWanted = match1 && Get32(prim, kMatch1 + kMatchResultsWanted) != 0;
  results2 = match2 && Get32(prim, kMatch2 + kMatchResultsWanted) != 0;
  if (descStage) {
    source = 31;
    AddDestination(552);
    AddSection(30);
    SetPipeSelect(20, 32);
  } else {
    source = 34;
  }
  if (match1) {
    AddDestination(558);
    AddSection(32);
    if (!descStage) AddSection(31);
    SetPipeSelect(24, descStage ? 36 : 37);
  }
  if (match2) {
    AddDestination(559);
    AddSection(33);
    if (descStage) {
      SetPipeSelect(25, 36);
    } else {
      // The mode is a two-bit field, so it cannot index past the four entries. The table applies
      // only without a descriptor stage; with one, the select is 36 whatever the mode.
      static constexpr u32 kByMode[4] = {33, 38, 37, 0};
      if (matchMode == 0) AddSection(36);
      SetPipeSelect(25, kByMode[matchMode]);
    }
  }
  if (descStage) {
    GenDescriptor();
    // The combined assignment still calls each generator after an earlier one has failed, so each
    // geometry problem is logged.
    geometryValid &= GenResize();
  }
  if (match1) geometryValid &= GenMatch(kMatch1, 0);
  // Comes after the first match because in mode 1 it sizes its input from the line length that
  // call stored.
  if (match2) geometryValid &= GenMatch(kMatch2, 1);
  built = !overflow && geometryValid;
}

// Translates the match record at offset `at` into the register blocks of engine m, 0x18000 for 0
// and 0x19000 for 1. The blocks are written even for a convolution part that is off, whose image
// is then zero, so nothing from an earlier job stays enabled. Returns false for a geometry that
// cannot start, and the caller then leaves the operation unbuilt.
bool CIspOperationVuno_Hog_Res_Conv::GenMatch(u32 at, u32 m) {
  u8 const* r = prim + at;
  auto M = [&](u32 o) { return Get32(r, o); };
  auto M16 = [&](u32 o) { return (u32)Get16(r, o); };
  auto bit = [](u32 v, u32 b) { return (v >> b) & 1u; };
  auto field = [](u32 v, u32 lo, u32 n) { return (v >> lo) & ((1u << n) - 1u); };
  u32 const engine = m == 0 ? 0x18000u : 0x19000u;
  u32 const c = M(0x2C), k = M(0x30);
  bool const on = c & 1;
  u32 filters = field(c, 14, 7) + 1;
  // The field can ask for up to 128 filters, but the per-filter tables have 66 entries.
  if (filters > 66) filters = 66;
  u32 img[kConvImageWords] = {};
  u32 inW = M(0x7CC), inH = M(0x7D0);
  if (descStage && descConfigured) {
    inW = descWordsPerRow;
    inH = descRows;
  } else if (m == 1 && matchMode == 1) {
    inW = inH = matchLine[0];
  }
  u32 coef = 0, line = 0, height = 0;
  bool valid = true;
  if (on) {
    // Moves packed fields to their register positions. With c = 0x1C001, bit 0 is set and bits 14
    // to 20 hold 7 (eight filters), which gives img[0] = 0x701.
    img[0] = bit(c, 0) | bit(c, 23) << 1 | bit(c, 21) << 2 | bit(c, 22) << 3 | field(c, 14, 7) << 8 |
             field(c, 2, 12) << 16;
    img[1] = Bits(inW, 14) | inH << 15;
    img[2] = Bits(M(0x3C), 5) | Bits(M(0x40), 1) << 5 | Bits(M(0x34), 12) << 16 | Bits(M(0x38), 2) << 28;
    img[3] = field(k, 23, 6) | field(k, 10, 13) << 6 | field(k, 5, 5) << 19 | field(k, 3, 2) << 24 | bit(k, 2) << 26 |
             bit(k, 1) << 27 | bit(k, 0) << 28;
    u32 const q = M(0x5C);
    img[4] = field(q, 13, 9) | bit(q, 0) << 16 | field(q, 1, 12) << 17;
    u32 coefFilters = 0, outFilters = 0;
    // Fills the table words for the 66 filters, but counts only those in use. A filter needs
    // coefficients when its two-bit field is 0, and adds to the output line when bit 0 of g is
    // clear.
    for (u32 i = 0; i < 66; ++i) {
      u32 f = M(0x60 + 4 * i), g = M(0x168 + 4 * i);
      img[5 + i] = field(f, 6, 3) | field(f, 4, 2) << 3 | field(f, 2, 2) << 5 | bit(f, 1) << 7 | bit(f, 0) << 8;
      img[71 + i] = field(g, 1, 2) | bit(g, 0) << 2;
      img[143 + i] = M(0x278 + 4 * i);
      img[209 + i] = Bits(M(0x488 + 4 * i), 12) | Bits(M(0x380 + 4 * i), 4) << 16;
      img[279 + i] = M(0x5B0 + 4 * i);
      img[345 + i] = (M16(0x6B8 + 2 * i) & 0xFF) | (M16(0x73C + 2 * i) & 0xF) << 16;
      if (i < filters) {
        if (field(f, 2, 2) == 0) coefFilters++;
        if (!bit(g, 0)) outFilters++;
      }
    }
    img[137] = Bits(M(0x44), 13) | M(0x48) << 16;
    img[138] = Bits(M(0x4C), 14) | M(0x50) << 15;
    img[139] = Bits(M(0x54), 10);
    img[140] = Bits(M(0x58), 10);
    // With bit 0 of k set this is just the kernel area. Otherwise an 8 x 8 kernel with 4
    // coefficient filters needs 256, and a 1 in the field at bit 5 doubles that to 512.
    coef = bit(k, 0) ? field(k, 23, 6) * field(k, 10, 13)
                     : field(k, 10, 13) * coefFilters * field(k, 23, 6) * (field(k, 5, 5) + 1) * (field(k, 3, 2) + 1);
    img[141] = Bits(coef, 18);
    img[142] = Bits(M(0x274), 9);
    img[275] = Bits(M(0x598), 12) | Bits(M(0x594), 4) << 16;
    img[276] = M16(0x5A0) | M16(0x59C) << 16;
    img[277] = Bits(M(0x5A4), 12) | Bits(M(0x5A8), 5) << 16;
    img[278] = Bits(M(0x5AC), 1);
    img[411] = M(0x7C0);
    img[412] = M16(0x7C4) | (M16(0x7C6) & 0x1F) << 16;
    img[413] = (M16(0x7CA) & 3) | (M16(0x7C8) & 0x7F) << 2;
    img[418] = Bits(field(k, 23, 6) * field(k, 10, 13), 15);
    matchStep[m] = bit(k, 0) ? Div(M(0x50) & 0x1FFFF, M(0x58) & 0x3FF) : 1;
    line = M(0x4C) * outFilters;
    height = M(0x50);
    // The engine cannot start a kernel whose reach covers the whole row.
    u32 A = field(img[3], 0, 6), B = field(img[3], 6, 13), C = field(img[137], 0, 13), W = field(img[1], 0, 14);
    u32 lg = 0;
    while ((1u << lg) < A) ++lg;
    // The kernel height is rounded up to a power of two: heights 5 to 8 give 4 lanes. The cap on
    // the shift keeps one lane for heights above 32.
    u32 sLanes = 32u >> (lg > 5 ? 5 : lg);
    i64 half = B >= 1 ? (B - 1) / 2 : 0;
    // Both must hold to refuse. With W = 4, four lanes and a kernel one column wide, half is 0: C
    // = 3 meets both and is refused, while C = 2 fails the second and is accepted.
    bool cond1 = (i64)(u32)(W - sLanes) <= (i64)C - half, cond2 = half + C >= (i64)W - 1;
    if (cond1 && cond2) {
      LUMO_ERR("cond1 %d cond2 %d\n", 1, 1);
      LUMO_ERR("%d %d\n", (int)A, (int)sLanes);
      LUMO_ERR("%f %d\n", (double)((u32)(W - sLanes)), (int)(C - half));
      LUMO_ERR("%f %d\n", (double)(half + C), (int)(W - 1));
      // Generation carries on, so the remaining blocks are still written, but the result keeps the
      // operation from being built.
      valid = false;
    }
  }
  Write(engine + 0x68, img, kConvImageWords);
  // Post-processing.
  u32 pp[17] = {};
  u32 const PP = M(0x7D4);
  if (PP & 1) {
    pp[0] = PP & 0x7FFFFFF;
    // The input of post-processing is the convolution's output, with the filters side by side, or
    // the job's input when the convolution part is off.
    pp[1] = on ? Bits(M(0x4C) * (field(c, 14, 7) + 1), 14) | Bits(M(0x50), 15) << 16
               : Bits(inputWidth, 14) | Bits(inputHeight, 15) << 16;
    u32 const sv = M16(0x7DA);
    pp[2] = (M16(0x7D8) & 1) | sv << 16;
    pp[3] = (M16(0x7DC) & 0x1FFF) | (M16(0x7DE) & 0x3FFF) << 16;
    pp[4] = Bits(M(0x7E0), 14) | Bits(M(0x7E4), 15) << 16;
    pp[5] = Bits(M(0x7E8), 10);
    pp[6] = Bits(M(0x7EC), 10);
    u32 const o = Bits(M(0x7F0), 17);
    pp[7] = o;
    pp[8] = M(0x7F4);
    pp[9] = M16(0x7F8) | Bits(M(0x7FC), 5) << 16;
    pp[10] = M(0x800);
    pp[11] = M16(0x804) | Bits(M(0x808), 5) << 16;
    // At least 1, so the division for pp[12] has no zero divisor.
    u32 const lanes = field(PP, 9, 6) + 1;
    pp[12] = Bits((pp[1] & 0x3FFF) / lanes, 14);
    // The 17-bit value is signed: 0x1FFFF is extended to -1 before the sum is limited to the range
    // that bit 19 selects.
    i64 a = (i64)sv + (i64)((o & 0x10000) ? (i32)(o | 0xFFFE0000u) : (i32)o);
    i64 const lo = bit(PP, 19) ? -65536 : -256, hi = bit(PP, 19) ? 65535 : 255;
    a = a < lo ? lo : a > hi ? hi : a;
    i64 const f = field(PP, 5, 4);
    pp[13] = (u32)(a * f) & 0x1FFFFF;
    u64 q = (u64)(a * f * a);
    // Rounds q to 16 significant bits: 0x18001 becomes 0x18002. The test for zero is needed
    // because the search for the top bit would otherwise find none.
    if (bit(PP, 19) && bit(PP, 23) && !bit(PP, 21) && !bit(PP, 22) && q != 0) {
      u32 e = 63;
      while (!((q >> e) & 1)) --e;
      double v = (double)q + (e >= 16 ? (double)(1ull << (e - 16)) : 0.0);
      u64 r2 = (u64)v;
      // The top bit is sought again because rounding can carry into the next one: 0x1FFFF becomes
      // 0x20000.
      u32 e2 = 63;
      while (e2 > 0 && !((r2 >> e2) & 1)) --e2;
      if (e2 >= 16) r2 &= ~((1ull << (e2 - 15)) - 1);
      q = r2;
    }
    pp[14] = (u32)(q & 0xFFFF);
    pp[15] = (u32)((q >> 32) & 0xF);
    // Post-processing changes the output, so its size replaces the convolution's.
    line = lanes * (pp[4] & 0x3FFF);
    height = (pp[4] >> 16) & 0x7FFF;
  }
  Write(engine + 0x7B0, pp, 17);
  u32 head[4] = {Bits(M(0x7CC), 14), Bits(M(0x7D0), 15), bit(c, 1), 0};
  Write(engine, head, 4);
  // Kept for the buffer binding, which falls back on these sizes when a buffer states none, and
  // for a second match in mode 1.
  matchLine[m] = line;
  matchHeight[m] = height;
  u32 tail[3] = {5, Bits(line, 20), Bits(height, 17)};
  Write(engine + 0x7F4, tail, 3);
  u32 b22[22] = {};
  u32 const R0 = M(0);
  b22[0] = R0 & 0xF;
  for (u32 i = 0; i < 4; ++i) b22[1 + i] = M16(4 + 2 * i);
  for (u32 kk = 0; kk < 8; ++kk) {
    u32 v = M16(0x0C + 2 * kk);
    // A set bit 5 + kk in the first word negates entry kk, kept as 17-bit two's complement: 3
    // becomes 0x1FFFD.
    b22[5 + kk] = (bit(R0, 5 + kk) ? (u32)(-(i32)v) : v) & 0x1FFFF;
  }
  for (u32 i = 0; i < 8; ++i) b22[13 + i] = M16(0x1C + 2 * i);
  Write(engine + 0x10, b22, 22);
  matchCoef[m] = coef;
  if (on && CIspConvPerfModelVuno::instance != nullptr) {
    int e = CIspConvPerfModelVuno::instance->Estimate(img, M(0x7CC), M(0x7D0));
    CIspConvPerfModelVuno::instance->LastConfig().Info(0);
    // With two matches the estimate is the larger of the two, not their sum. It stays -1 if no
    // model exists or neither convolution part is on.
    if (e > estimate) estimate = e;
  }
  return valid;
}

CIspOperationVuno_Hog_Res_Conv::~CIspOperationVuno_Hog_Res_Conv() {
  // Coefficients in the creator's memory are left alone; the base destructor takes care of the PIO
  // list.
  if (coefficients != nullptr && ownsCoefficients) CSharedMemory::Free(coefficients, coefficientHandle);
}

// Both sizes and their sum are in 32-bit words, and either pointer may be null.
u32 CIspOperationVuno_Hog_Res_Conv::GetPIOMemroySize(u32* pioWords, u32* patchWords) {
  if (pioWords != nullptr) *pioWords = kPioWords;
  if (patchWords != nullptr) *patchWords = kPatchWords;
  return kPioWords + kPatchWords;
}

u32 CIspOperationVuno_Hog_Res_Conv::P(u32 offset) const { return Get32(prim, kPrimConv + offset); }
u32 CIspOperationVuno_Hog_Res_Conv::D(u32 i) const { return Get32(prim, descAt + kDescD + 4 * i); }

// Computes the descriptor's cell grid and output size, stores them in the record and in members,
// and writes the 24 descriptor registers. Later generators and the DMA binding depend on the
// members.
void CIspOperationVuno_Hog_Res_Conv::GenDescriptor() {
  u8* desc = prim + descAt;
  if (!descConfigured) {
    // An unconfigured descriptor is switched off by clearing bit 0 and keeping the other bits.
    // They are read from bank 0 when the operation is built, not when it runs.
    u32 live = lumoRegRead32(kLiveBank0 + kDescRegisters) & ~1u;
    Write(kDescRegisters, &live, 1);
    return;
  }
  u32 cell = D(15) + 4;
  u32 x0 = D(17), y0 = D(18), x1 = D(19), y1 = D(20);
  // A reversed or empty region counts as zero size instead of wrapping around.
  u32 dx = x1 > x0 ? x1 - x0 : 0, dy = y1 > y0 ? y1 - y0 : 0;
  u32 across, down, cols, rows;
  bool tiled = D(0) & 1;
  // For a 640-wide region and cells of 8, the untiled form has ceil(639 / 8) + 1 = 81 columns.
  // Tiled with a width of 64, there are 10 tiles of ceil(63 / 8) + 1 = 9 columns each, 90 in
  // total.
  if (tiled) {
    across = Div(dx, D(26));
    down = Div(dy, D(25));
    cols = (CeilDiv(D(26) ? D(26) - 1 : 0, cell) + 1) * across;
    rows = (CeilDiv(D(25) ? D(25) - 1 : 0, cell) + 1) * down;
  } else {
    across = down = 1;
    cols = CeilDiv(dx ? dx - 1 : 0, cell) + 1;
    rows = CeilDiv(dy ? dy - 1 : 0, cell) + 1;
  }
  Put32(desc, kDescCounts, across);
  Put32(desc, kDescCounts + 4, down);
  Put32(desc, kDescCounts + 8, cols);
  Put32(desc, kDescCounts + 12, rows);
  u32 bins = D(14);
  // Adds the words of each enabled part. With bins = 9, D(7), D(6) and D(5) on, D(1) and D(2) set
  // and the other parts off, a cell takes 18 + 9 + 4 = 31 words.
  u32 perCell = (D(7) ? (D(1) ? 1 : 4) * 2 * bins : 0) + (D(6) ? (D(2) ? 1 : 4) * bins : 0) + (D(5) ? 4 : 0) +
                (D(4) ? 2 * bins : 0) + (D(11) ? 1 : 0) + (D(3) ? 1 : 0);
  u32 blocksAcross = cols, blockRows = rows;
  // Either option makes the output grid smaller than the cell grid: the 81 untiled columns above
  // become 80 - 1 = 79 blocks. The floor at 0 covers very small regions.
  if (D(8) || D(9)) {
    auto less1 = [](u32 v) { return v >= 1 ? v - 1 : 0; };
    if (!tiled) {
      blocksAcross = less1(CeilDiv(dx ? dx - 1 : 0, cell));
      blockRows = less1(CeilDiv(dy ? dy - 1 : 0, cell));
    } else {
      blocksAcross = less1(CeilDiv(D(26) ? D(26) - 1 : 0, cell)) * across;
      blockRows = less1(CeilDiv(D(25) ? D(25) - 1 : 0, cell)) * down;
    }
  }
  descWordsPerCell = perCell;
  descWordsPerRow = blocksAcross * perCell;
  descRows = blockRows;
  Put32(desc, kDescComputed, descWordsPerCell);
  Put32(desc, kDescComputed + 4, descWordsPerRow);
  Put32(desc, kDescComputed + 8, descRows);
  u32 w[24] = {};
  // Pairs of parameter index and bit position in w[0]. Index 15 is three bits wide, 14 is four and
  // the others are one: D(15) = 4 and D(14) = 9 give 0x98.
  static constexpr u8 kBit[17][2] = {{16, 0},  {15, 1},  {14, 4},  {13, 9},  {12, 10}, {11, 11},
                                     {10, 12}, {9, 13},  {8, 14},  {7, 15},  {6, 16},  {5, 17},
                                     {4, 18},  {3, 19},  {1, 20},  {2, 21},  {0, 24}};
  for (auto const& b : kBit) {
    u32 n = b[0] == 15 ? 3 : b[0] == 14 ? 4 : 1;
    w[0] |= Bits(D(b[0]), n) << b[1];
  }
  w[1] = Bits(inputWidth, 13) | Bits(inputHeight, 13) << 16;
  w[2] = Bits(x0, 13) | Bits(y0, 13) << 16;
  w[3] = Bits(x1, 13) | Bits(y1, 13) << 16;
  w[4] = Bits(D(21), 13);
  auto E = [&](u32 i) { return Get32(desc, kDescE + 4 * i); };
  auto F = [&](u32 i) { return (u32)desc[kDescF + 4 * i]; };
  w[5] = Bits(E(0), 13);
  w[6] = Bits(E(1), 24);
  w[7] = Bits(D(22), 4);
  w[8] = D(23);
  w[9] = Bits(D(24), 4);
  for (u32 k = 0; k < 9; ++k) w[10 + k] = F(k) | Bits(E(2 + k), 8) << 16;
  w[19] = Bits(D(26), 9) | Bits(D(25), 9) << 16;
  w[20] = Get16(desc, kDescG) | D(27) << 16;
  w[21] = Bits(across, 9) | Bits(down, 10) << 16;
  w[22] = Bits(cols, 11) | Bits(rows, 12) << 16;
  w[23] = perCell;
  Write(kDescRegisters, w, 24);
}

// Writes the resizer's registers and keeps the output size for the DMA. Returns false, with
// nothing written, for a size the resizer cannot take.
bool CIspOperationVuno_Hog_Res_Conv::GenResize() {
  u8 const* desc = prim + descAt;
  u32 size = Bits(inputWidth, 13) | Bits(inputHeight, 13) << 16;
  if (!resizeWanted) {
    // Without a resize the block is set to pass through, with equal input and output sizes, so
    // that no setting from an earlier job applies.
    u32 one = 1, sizes[2] = {size, size};
    Write(kResizeRegisters, &one, 1);
    Write(kResizeRegisters + 4, sizes, 2);
    resizeWidth = resizeHeight = 0;
    return true;
  }
  // The record holds these words from index 3 on, hence the shift.
  auto R = [&](u32 k) { return Get32(desc, kDescR3 + 4 * (k - 3)); };
  // A resize (not passed through) to nothing, or past the 13-bit size
  // fields, cannot run.
  if (!(R(3) & 1) && (R(6) == 0 || R(7) == 0 || R(6) > 0x1FFF || R(7) > 0x1FFF)) {
    LUMO_ERR("%s: resize to %u x %u is not a size the resizer takes\n", Name(), R(6), R(7));
    return false;
  }
  u32 w[9];
  w[0] = Bits(R(3), 1) | Bits(R(4), 1) << 4 | Bits(R(5), 1) << 5;
  w[1] = size;
  w[2] = Bits(R(6), 13) | Bits(R(7), 13) << 16;
  resizeWidth = Bits(R(6), 13);
  resizeHeight = Bits(R(7), 13);
  w[3] = Bits(R(8), 17);
  w[4] = Bits(R(9), 17);
  for (u32 k = 0; k < 4; ++k) w[5 + k] = Bits(R(10 + k), 19);
  Write(kResizeRegisters, w, 9);
  return true;
}

// Fills the same 440-word image as GenMatch, but from the convolution record, whose tables cover
// 16 filters. The enable bit is fixed at 1, as the method is called only when the stage is
// present.
void CIspOperationVuno_Hog_Res_Conv::GenConvolution() {
  u32 img[kConvImageWords] = {};
  // A configured descriptor feeds the convolution directly, and its row length and row count
  // override the input size in the record.
  bool fed = descStage && descConfigured;
  u32 inW = fed ? descWordsPerRow : P(0x2DC), inH = fed ? descRows : P(0x2E0);
  img[0] = 1u | Bits(P(0x24), 1) << 1 | Bits(P(0x1C), 1) << 2 | Bits(P(0x20), 1) << 3 | Bits(P(0x18), 7) << 8 |
           Bits(P(0x14), 12) << 16;
  img[1] = Bits(inW, 14) | inH << 15;
  img[2] = Bits(P(0x0C), 5) | Bits(P(0x10), 1) << 5 | Bits(P(0x04), 12) << 16 | Bits(P(0x08), 2) << 28;
  img[3] = Bits(P(0x34), 6) | Bits(P(0x30), 13) << 6 | Bits(P(0x28), 5) << 19 | Bits(P(0x2C), 2) << 24 |
           Bits(P(0x2E8), 1) << 28;
  img[4] = Bits(P(0x00), 1) | Bits(P(0x58), 8) << 1;
  for (u32 i = 0; i < 16; ++i) {
    img[5 + i] = Bits(P(0x160 + 4 * i), 3) | Bits(P(0x120 + 4 * i), 2) << 3 | Bits(P(0xE0 + 4 * i), 2) << 5 |
                 Bits(P(0x1A0 + 4 * i), 1) << 7;
    img[71 + i] = Bits(P(0x60 + 4 * i), 1) << 2 | Bits(P(0xA0 + 4 * i), 2);
    img[143 + i] = P(0x1E4 + 4 * i);
    img[209 + i] = Bits(P(0x264 + 4 * i), 12) | Bits(P(0x224 + 4 * i), 4) << 16;
  }
  img[137] = Bits(P(0x38), 13) | P(0x3C) << 16;
  img[138] = Bits(P(0x40), 14) | P(0x44) << 15;
  img[139] = Bits(P(0x4C), 10);
  img[140] = Bits(P(0x54), 10);
  u32 kw = P(0x30), kh = P(0x34);
  img[141] = Bits(P(0x2E8) ? kw * kh : Get16(prim, coefBytesOffset), 18);
  img[275] = Bits(P(0x2AC), 12) | Bits(P(0x2A8), 4) << 16;
  img[277] = 1;
  for (u32 i = 345; i <= 360; ++i) img[i] = 1;
  img[412] = 1;
  img[413] = Bits(P(0x2E4), 2);
  img[418] = Bits(kw * kh, 15);
  // The full coefficient count, which becomes the width of the one-row coefficient DMA.
  coefCount = kw * kh * (P(0x18) + 1) * (P(0x28) + 1) * (P(0x2C) + 1);
  Write(kConvEngine + 0x68, img, kConvImageWords);
  u32 head[4] = {Bits(inW, 14), Bits(inH, 15), 0, 0};
  Write(kConvEngine, head, 4);
  convHeight = P(0x44);
  u32 block[22] = {};
  block[0] = 1;
  block[2] = Bits(convHeight, 17);
  Write(kConvEngine + 0x10, block, 22);
  // Filters lie side by side in an output row: 4 filters of 100 columns make a line of 400.
  convLine = Bits((P(0x18) + 1) * P(0x40), 20);
  u32 tail[3] = {5, convLine, 0};
  Write(kConvEngine + 0x7F4, tail, 3);
}

// Programs one logical DMA for a buffer and enables it last, once its fields are set. When given,
// info receives the aligned address and the DMA number.
bool CIspOperationVuno_Hog_Res_Conv::BindDma(CISPLogicalDMAManagerVuno* m, u32 id, u64 address, u32 width, u32 height,
                                             u32 stride, u32 format, u32 pixelBytes, _sBufferInfo* info) {
  CISPLogicalDMAVuno* d = m->GetDma(id);
  if (d == nullptr) return false;
  u64 aligned = address & ~63ull;
  u32 rest = (u32)(address - aligned);
  // The DMA starts on a 64-byte boundary and skips whole pixels from there. Address 0x1046 gives
  // base 0x1040 and 6 bytes, which is 3 two-byte pixels; 0x1045 would be refused. The zero test
  // must come first, as it guards the remainder.
  if (pixelBytes == 0 || rest % pixelBytes != 0) {
    LUMO_ERR("%s: buffer of DMA %u lies %u bytes past its 64-byte boundary, not whole pixels\n", Name(), id, rest);
    d->Enable(false);
    return false;
  }
  d->buffer = aligned;
  d->startOffset = rest / pixelBytes;
  d->width = (u16)width;
  d->height = (u16)height;
  d->stride = stride;
  d->format = format;
  d->sizeValid = 1;
  d->Enable(true);
  if (info != nullptr) {
    info->alignedAddress = aligned;
    info->dmaId = id;
  }
  return true;
}

int CIspOperationVuno_Hog_Res_Conv::PrepareDMA(CISPLogicalDMAManagerVuno* m, CBuffer** buffers, u32 count,
                                               bool disableFirst) {
  return PrepareDMA(m, buffers, count, disableFirst, nullptr);
}

// Describes each CBuffer in a temporary record and binds them in output order. The records live on
// the stack, so the aligned addresses and DMA numbers noted in them are gone when the call
// returns.
int CIspOperationVuno_Hog_Res_Conv::PrepareDMA(CISPLogicalDMAManagerVuno* m, CBuffer** buffers, u32 count,
                                               bool disableFirst, u32 const* formats) {
  if (m == nullptr || buffers == nullptr || !built) return -1;
  _sBufferInfo info[kFrameBuffers];
  _sBufferInfo* list[kFrameBuffers] = {};
  u32 const n = count < kFrameBuffers ? count : (u32)kFrameBuffers;
  for (u32 i = 0; i < n; ++i) {
    CBuffer const* c = buffers[i];
    // A missing buffer leaves a null entry and the later ones keep their positions, which matter
    // to the ordered binding.
    if (c == nullptr || c->address[0] == nullptr) continue;
    _sBufferInfo& x = info[i];
    memset(&x, 0, sizeof x);
    x.dmaId = kNoDma;
    x.address = reinterpret_cast<uintptr_t>(c->address[0]);
    x.stride = c->stride[0];
    // Widths stay 0: the sizes come from the operation.
    if (i == 0) {
      x.format = inputFormat;
    } else {
      // The height comes from the buffer's size, and is 0 when there is no stride to divide by.
      x.height = x.stride != 0 ? c->size[0] / x.stride : 0;
      x.format = formats != nullptr ? formats[i] : 4;
    }
    list[i] = &x;
  }
  return PrepareDMAInOrder(m, list, n, disableFirst);
}

// Maps a plain list of buffers to slots according to the outputs this job produces. With a
// descriptor, resize, convolution and descriptor output, the order is input, resize, convolution,
// descriptor.
int CIspOperationVuno_Hog_Res_Conv::PrepareDMAInOrder(CISPLogicalDMAManagerVuno* m, _sBufferInfo** b, u32 count,
                                                      bool disableFirst) {
  if (m == nullptr || b == nullptr || !built) return -1;
  if (kind == 4) {
    LUMO_ERR("%s: a match job binds its buffers by slot only: not run\n", Name());
    return -1;
  }
  // The buffers in the order the job's outputs come, as slots.
  u32 order[4], n = 0;
  order[n++] = kSlotInput;
  if (descStage && convStage) {
    if (resizeWanted) {
      order[n++] = kSlotResize;
      order[n++] = kSlotConv;
      if (descOutputWanted) order[n++] = kSlotDescriptor;
    } else if (resultsWanted) {
      order[n++] = kSlotConv;
    } else {
      if (descOutputWanted) order[n++] = kSlotDescriptor;
      order[n++] = kSlotConv;
    }
  } else if (descStage) {
    if (resizeWanted) order[n++] = kSlotResize;
    if (descOutputWanted) order[n++] = kSlotDescriptor;
  } else if (convStage) {
    order[n++] = kSlotConv;
  }
  for (u32 i = 0; i < count; ++i)
    if (b[i] != nullptr) b[i]->alignedAddress = 0, b[i]->dmaId = kNoDma;
  _sBufferInfo* slots[kSlots] = {};
  // Surplus buffers are ignored and missing ones leave null slots, so BindSlots can refuse the run
  // when a required one is absent.
  for (u32 i = 0; i < n && i < count; ++i) slots[order[i]] = b[i];
  // This order always takes the operation's own coefficients.
  return BindSlots(m, slots, kSlots, disableFirst, false);
}

int CIspOperationVuno_Hog_Res_Conv::PrepareDMA(CISPLogicalDMAManagerVuno* m, _sBufferInfo** b, u32 count,
                                               bool disableFirst) {
  if (m == nullptr || b == nullptr || !built) return -1;
  // Match jobs use a different slot layout and read their sizes from the match records.
  if (kind == 4) return PrepareDMA_Hog_Res_Match_Match(m, b, count, disableFirst);
  return BindSlots(m, b, count, disableFirst, runTimeCoefficients);
}

// Binds by slot number and turns off the DMAs this job could use but does not. A return of -1 may
// leave some DMAs already enabled, so the operation must not be started after it.
int CIspOperationVuno_Hog_Res_Conv::BindSlots(CISPLogicalDMAManagerVuno* m, _sBufferInfo** b, u32 count,
                                              bool disableFirst, bool coefficientsFromSlot) {
  if (disableFirst) {
    m->DisableAllDMABySource(source);
    for (u32 i = 0; i < destinationCount; ++i) m->DisableAllDMAByDestination(destinations[i]);
  }
  auto slot = [&](u32 i) -> _sBufferInfo* { return i < count ? b[i] : nullptr; };
  // Clears the output fields first, so a buffer left unbound does not show a DMA from an earlier
  // run.
  for (u32 i = 0; i < count; ++i)
    if (b[i] != nullptr) b[i]->alignedAddress = 0, b[i]->dmaId = kNoDma;
  auto off = [&](u32 id) {
    if (CISPLogicalDMAVuno* d = m->GetDma(id)) d->Enable(false);
  };
  _sBufferInfo* in = slot(kSlotInput);
  if (in == nullptr) {
    LUMO_ERR("%s: run without an input buffer\n", Name());
    return -1;
  }
  u32 inPixel = inputFormat >= 4 ? 2 : 1;
  // The input goes through DMA 102 when the descriptor reads it and 105 otherwise; the other one
  // is switched off below so that it cannot deliver data from an earlier job.
  if (!BindDma(m, descStage ? 102 : 105, in->address, inputWidth, inputHeight, in->stride,
               kInputDmaFormat[inputFormat], inPixel, in))
    return -1;
  off(descStage ? 105 : 102);
  if (descStage) {
    _sBufferInfo* rs = slot(kSlotResize);
    if (resizeWanted && rs != nullptr) {
      if (!BindDma(m, 104, rs->address, resizeWidth, resizeHeight, rs->stride, 0, 1, rs)) return -1;
    } else {
      off(104);
    }
    _sBufferInfo* ds = slot(kSlotDescriptor);
    bool bindDesc = descOutputWanted && !(convStage && resultsWanted && !resizeWanted);
    if (bindDesc && ds != nullptr) {
      if (!BindDma(m, 103, ds->address, descWordsPerRow, descRows, ds->stride, 0, 1, ds)) return -1;
    } else {
      off(103);
    }
  }
  if (convStage) {
    _sBufferInfo* cs = slot(kSlotConv);
    if (cs == nullptr) {
      LUMO_ERR("%s: run without its convolution output\n", Name());
      return -1;
    }
    // The line is rounded up to a multiple of 4: 401 becomes 404. Here the convolution output is
    // required, unlike the resize and descriptor buffers, whose DMAs are just turned off when the
    // buffer is missing.
    if (!BindDma(m, 110, cs->address, (convLine + 3) & ~3u, convHeight, cs->stride, 0, 1, cs)) return -1;
    _sBufferInfo* co = slot(kSlotCoefficients);
    if (coefficientsFromSlot) {
      if (co == nullptr) {
        LUMO_ERR("%s: run-time coefficients without their buffer\n", Name());
        return -1;
      }
      if (!BindDma(m, 106, co->address, co->width, co->height, co->stride, 0, 1, co)) return -1;
    } else if (coefficients != nullptr) {
      // Rounding an already rounded line changes nothing, so repeated runs keep the same stride.
      coefLine = (coefLine + 63) & ~63u;
      if (!BindDma(m, 106, reinterpret_cast<uintptr_t>(coefficients), coefCount, 1, coefLine, 0, 1, nullptr))
        return -1;
    } else {
      off(106);
    }
  } else {
    off(106);
    off(110);
  }
  return 0;
}

// Binds the buffers of a match job. Each DMA that succeeds is marked in `bound`, and the sweep at
// the end disables the rest, so one list covers unused, missing and failed ones.
int CIspOperationVuno_Hog_Res_Conv::PrepareDMA_Hog_Res_Match_Match(CISPLogicalDMAManagerVuno* m, _sBufferInfo** b,
                                                                   u32 count, bool disableFirst) {
  for (u32 i = 0; i < count; ++i)
    if (b[i] != nullptr) b[i]->alignedAddress = 0, b[i]->dmaId = kNoDma;
  if (disableFirst) {
    m->DisableAllDMABySource(source);
    for (u32 i = 0; i < destinationCount; ++i) m->DisableAllDMAByDestination(destinations[i]);
  }
  auto slot = [&](u32 i) -> _sBufferInfo* { return i < count ? b[i] : nullptr; };
  // Buffer format codes: 0 and 8 or more one byte a pixel (DMA format 0),
  // 1 taken as 4, 4-7 two bytes (DMA formats 4, 3, 2, 1); 2 and 3 invalid.
  auto bind = [&](u32 id, _sBufferInfo* x, u32 width, u32 height) -> bool {
    // After this mapping, format 5 for example gives two bytes a pixel and DMA format 8 - 5 = 3.
    u32 f = x->format == 1 ? 4 : x->format;
    if (f == 2 || f == 3) {
      LUMO_ERR("%s: buffer format %u is not valid for DMA %u\n", Name(), x->format, id);
      return false;
    }
    u32 bytes = f >= 4 && f <= 7 ? 2 : 1, dmaFormat = f >= 4 && f <= 7 ? 8 - f : 0;
    return BindDma(m, id, x->address, width, height, x->stride, dmaFormat, bytes, x);
  };
  bool bound[kIspDmaCount] = {};
  auto use = [&](u32 id, _sBufferInfo* x, u32 width, u32 height) -> bool {
    // A missing buffer is not an error here: its DMA stays unmarked and is switched off at the
    // end.
    if (x == nullptr) return true;
    if (!bind(id, x, width, height)) return false;
    bound[id] = true;
    return true;
  };
  bool ok = true;
  if (descStage) {
    ok &= use(102, slot(0), inputWidth, inputHeight);
    if (resizeWanted) ok &= use(104, slot(6), resizeWidth, resizeHeight);
    if (descOutputWanted) ok &= use(103, slot(7), descWordsPerRow, descRows);
  } else {
    if (match1 && slot(0) != nullptr) {
      ok &= use(105, slot(0), inputWidth, inputHeight);
      // The patch list goes with DMA 105 and is attached only once the input is bound. If it is
      // refused, the mark is removed so the sweep also treats that DMA as off.
      if (ok && BindPatchList(m, 105, slot(1), gIspTables[117].entries) != 0) {
        bound[105] = false;
        ok = false;
      }
    }
    if (match2 && matchMode != 2) ok &= use(112, slot(2), inputWidth, inputHeight);
  }
  // Bit 0 of this word tells whether the convolution part is on. The slot is tested before the
  // call because its width and height are read while the arguments are formed.
  if (match1 && (Get32(prim, kMatch1 + 0x2C) & 1) && slot(4) != nullptr)
    ok &= use(106, slot(4), slot(4)->width, slot(4)->height);
  if (match2 && (Get32(prim, kMatch2 + 0x2C) & 1) && slot(5) != nullptr)
    ok &= use(108, slot(5), slot(5)->width, slot(5)->height);
  // A width given by the buffer wins over the one kept from GenMatch, and either is rounded up to
  // a multiple of 4.
  auto outWidth = [](_sBufferInfo const* x, u32 kept) { return ((x->width != 0 ? x->width : kept) + 3) & ~3u; };
  if (!merged) {
    if (match1 && slot(12) != nullptr)
      ok &= use(110, slot(12), outWidth(slot(12), matchLine[0]), slot(12)->height ? slot(12)->height : matchHeight[0]);
    if (match2 && slot(13) != nullptr)
      ok &= use(111, slot(13), outWidth(slot(13), matchLine[1]), slot(13)->height ? slot(13)->height : matchHeight[1]);
  } else if (slot(14) != nullptr) {
    // Merged matches share a single output through DMA 111, with a default line twice that of the
    // first match; DMA 110 stays off.
    ok &= use(111, slot(14), outWidth(slot(14), 2 * matchLine[0]), slot(14)->height ? slot(14)->height : matchHeight[0]);
  }
  static constexpr u32 kUsed[] = {102, 103, 104, 105, 106, 108, 110, 111, 112};
  // Runs after failures too, but DMAs that did bind remain enabled when -1 is returned.
  for (u32 id : kUsed)
    if (!bound[id])
      if (CISPLogicalDMAVuno* d = m->GetDma(id)) d->Enable(false);
  return ok ? 0 : -1;
}

void CIspOperationVuno_Hog_Res_Conv::ReadAllResultFromHW(u32 bank, void* context) {
  auto* c = static_cast<_sIspOperationResultContext*>(context);
  if (c == nullptr) return;
  // Reduced to one bit because the table read refuses banks above 1. Set before the reads below,
  // which use it.
  readBank = bank & 1;
  // The second match's pair follows the first's at indexes 2 and 3, or takes 0 and 1 when the
  // first match wants no results.
  u32 next = 0;
  if (resultsWanted) {
    ReadOneResult(c, 0, 118);
    ReadOneResult(c, 1, 119);
    next = 2;
  }
  if (results2) {
    ReadOneResult(c, next, 120);
    ReadOneResult(c, next + 1, 121);
  }
}

// Copies one result table into buffer `index` of the context, or into the part its action names.
// An index past the caller's count is skipped without a log.
int CIspOperationVuno_Hog_Res_Conv::ReadOneResult(_sIspOperationResultContext* c, u32 index, u32 table) {
  if (c == nullptr || index >= c->count || index >= 4) return -1;
  u8* buffer = reinterpret_cast<u8*>(static_cast<uintptr_t>(c->buffers[index]));
  u32 size = c->sizes[index];
  _sIspOperationResultAction const& a = c->actions[index];
  if (buffer == nullptr) {
    LUMO_ERR("%s: result %u has no buffer: not read\n", Name(), index);
    return -1;
  }
  u32 bytes = size;
  if (a.signedOffset >= 0) {
    // The area and its sum with the offset are 64-bit, so large values cannot wrap past the size
    // test. The offset must be a multiple of 4 because words are stored there.
    u64 area = (u64)a.height * a.width;
    if (a.offset >= size || a.offset + area > size || a.offset % 4 != 0) {
      LUMO_ERR("%s: result %u (offset %u, %u x %u) does not fit its %u-byte buffer: not read\n", Name(), index,
               a.offset, a.width, a.height, size);
      return -1;
    }
    buffer += a.offset;
    bytes = (u32)area;
  }
  // Bytes left over after the last whole word are not filled, and a buffer larger than the table
  // receives only the table's entries.
  u32 words = bytes / 4;
  if (words > gIspTables[table].entries) words = gIspTables[table].entries;
  // The results land in host memory: the part read must lie in the window.
  if (words != 0 && !board_in_shared_window(reinterpret_cast<uintptr_t>(buffer), 4ull * words)) {
    LUMO_ERR("%s: result %u buffer %p is outside the shared window: not read\n", Name(), index, buffer);
    return -1;
  }
  // (the buffer is host memory shared with the engine; it is 4-byte aligned
  // where the offset is)
  return ReadTableRegisterFromPIO(readBank, table, 0, words, reinterpret_cast<u32*>(buffer));
}
