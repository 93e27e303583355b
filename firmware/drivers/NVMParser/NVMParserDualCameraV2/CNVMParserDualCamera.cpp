/*
 * Turns a camera module's NVM image into one reader object per block kind and answers calibration
 * queries through those readers. IsSupported builds the parser for known sensors and runs the
 * first parse; later copies of the data arrive through ParseSyscfgData and ParseFdrData. All of
 * them end in ParseData, which picks a directory walk by the header revision in byte 2. Each walk
 * handles build info first, because later steps compare it with particular module builds before
 * correcting offsets or revisions. The parser keeps pointers into the images, so the buffers must
 * outlive it, and some corrections are written back, so they must be writable.
 */
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserDualCamera.h"

#include <string.h>

#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserLists.h"
#include "lumo/CLogger.h"
#include "lumo/lumoFormat.h"
#include "lumo/rtxc/CEnvironment.h"

namespace {

// Member names as the "already created" lines print them.
char const* const kMemberName[kNVMKindCount] = {
    "pNVMParserBuildInfo",  "pNVMParserColorAFCal",      "pNVMParserOverrideCal",   "pNVMParserColorShading",
    "pNVMParserColorReCal", "pNVMParserAPSComCal",       "pNVMParserSphereCal",     "pNVMParserSphereReCal",
    "pNVMParserExtCal",     "pNVMParserDistCal",         "pNVMParserDualBuildInfo", "pNVMParserMultiBuildInfo",
    "pNVMParserFPDC",       "pNVMParserMultiDPCTagging", "pNVMParserOisZCal",
};

// Kind of each header-revision-4 error line.
char const* const kErrorKind[kNVMKindCount] = {
    "BuildInfo",     "ColorAFCal",     "OverrideCal", "ColorShading",    "ColorReCal",
    "AFCal",         "SphereCal",      "SphereReCal", "ExtCal",          "DistCal",
    "DualBuildInfo", "MultiBuildInfo", "FPDC",        "MultiDPCTagging", "OisZCal",
};

// Build setting that adds the raw byte maps to the debug dumps.
constexpr unsigned long long kRawDumpCode = 0x4E564D44554D5021ull;

// Without an environment this returns 0, which matches none of the platform ids listed in
// IsSupported, so the sensors that depend on the platform are refused.
u32 PlatformId() { return CEnvironment::instance != nullptr ? CEnvironment::instance->platformID : 0; }

// Stores v low byte first, so 0x0CC0 becomes C0 0C. Writing single bytes avoids an unaligned
// 16-bit store, which matters because header revision 4 keeps a patched field at odd offset 49.
void PutU16(u8* p, u16 v) {
  p[0] = (u8)v;
  p[1] = (u8)(v >> 8);
}

}  // namespace

// ---------------------------------------------------------------------------
// Number formats and the block checksum

float CNVMParserDualCamera::Float16ToFloat32(tagRCAM_FLOAT_16 value) {
  // Splits a half float into 1 sign, 5 exponent and 10 mantissa bits. The exponent bias moves from
  // 15 to 127, hence the 112, and the mantissa shifts up by 13. For 0x3C00 the exponent is 15,
  // which becomes 127 and gives 1.0.
  u32 s = (u32)(value >> 15) & 1u;
  u32 e = (u32)(value >> 10) & 0x1Fu;
  u32 bits;
  // Exponent 0 yields a signed zero whatever the mantissa, so 0x0001 returns 0 rather than a tiny
  // value. Exponent 31 yields a signed infinity, also when mantissa bits are set.
  if (e == 0)
    bits = s << 31;
  else if (e == 31)
    bits = (s << 31) | 0x7F800000u;
  else
    bits = (s << 31) | ((e + 112u) << 23) | ((u32)(value & 0x3FFu) << 13);
  float f;
  // Copying the bytes reinterprets the pattern without breaking the aliasing rules, as a pointer
  // cast would.
  memcpy(&f, &bits, sizeof f);
  return f;
}

// Same scheme for 1 sign, 7 exponent and 16 mantissa bits; bits above the low 24 are ignored. The
// bias goes from 63 to 127, hence the 64. For 0x3F8000 the exponent 63 becomes 127 and the
// mantissa 0x8000 becomes 0x400000, which gives 1.5.
float CNVMParserDualCamera::Float24ToFloat32(tagRCAM_FLOAT_24 value) {
  u32 s = (value >> 23) & 1u;
  u32 e = (value >> 16) & 0x7Fu;
  u32 bits;
  // The end cases match the 16-bit version: exponent 0 becomes a signed zero and exponent 127 a
  // signed infinity, with the mantissa dropped in both.
  if (e == 0)
    bits = s << 31;
  else if (e == 127)
    bits = (s << 31) | 0x7F800000u;
  else
    bits = (s << 31) | ((e + 64u) << 23) | ((value & 0xFFFFu) << 7);
  float f;
  memcpy(&f, &bits, sizeof f);
  return f;
}

// Bitwise CRC, high bit first, starting at 0 with no final inversion. Empty input therefore
// returns 0, and leading zero bytes do not change the result.
u8 CNVMParserDualCamera::ComputeCRC8(u8 const* data, size_t length, u8 polynomial) {
  // The polynomial is given without its constant term, which is added here while the top term
  // falls off in the cast. For 0x83 the generator becomes 0x07, and the single data byte 0x01 then
  // returns 0x07.
  u8 generator = (u8)((polynomial << 1) | 1);
  u8 crc = 0;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 0x80) != 0 ? (u8)((crc << 1) ^ generator) : (u8)(crc << 1);
  }
  return crc;
}

// Length of the directory for each header revision, large enough for the highest field the walks
// read: revision 3 reads two bytes at 44, so it needs 46, and revision 4 reads at 49, so it needs
// 51. Raise the value when a walk gains a field beyond it. Zero marks an unknown revision and
// makes ParseData stop.
size_t CNVMParserDualCamera::HeaderSize(u8 revision) {
  switch (revision) {
    case 1: return 30;
    case 2: return 42;
    case 3: return 46;
    case 4: return 51;
    default: return 0;
  }
}

// ---------------------------------------------------------------------------
// Construction

CNVMParserDualCamera* CNVMParserDualCamera::IsSupported(char const* name, CObject* parent, u8* nvm, size_t size,
                                                        u16 sensorID) {
  CLogger::Print("\n");
  CLogger::Print("CNVMParserDualCamera::IsSupported()\n");
  CLogger::Print("IsSupported() sensorID = %04x\n", sensorID);
  // The name is copied because it gets edited below. It is cut to fit the buffer, and a null name
  // becomes an empty one.
  char ownName[CObject::kNameSize];
  size_t n = 0;
  if (name != nullptr)
    while (n < sizeof ownName - 1 && name[n] != '\0') {
      ownName[n] = name[n];
      ++n;
    }
  ownName[n] = '\0';
  static char const kSensor[] = "SensorNVM";
  // The bound is written as a sum because n is unsigned: with a name shorter than nine characters,
  // n minus the pattern length would wrap to a huge value.
  for (size_t at = 0; at + sizeof kSensor - 1 <= n; ++at)
    if (memcmp(ownName + at, kSensor, sizeof kSensor - 1) == 0) {
      // The four bytes include the terminator, so the name ends right after the replacement:
      // "WideSensorNVM0" becomes "WideNVM", and anything behind the match is dropped.
      memcpy(ownName + at, "NVM", 4);
      break;
    }

  bool supported = false;
  // Four sensors are accepted everywhere, three more only on the listed platform ids. Any other
  // sensor gives a null parser.
  switch (sensorID) {
    case 0x0337:
    case 0x0403:
    case 0x0503:
    case 0x0505: supported = true; break;
    case 0x0353:
    case 0x0356:
    case 0x0372: {
      u32 id = PlatformId();
      supported = id == 0xA4 || id == 0xAC || id == 0xAD || id == 0xAF || id == 0xC2 || id == 0xC3;
      break;
    }
    default: break;
  }
  CNVMParserDualCamera* parser = nullptr;
  // A non-null result means that the sensor is known and an image was given, not that blocks were
  // found. The parse result is ignored; an image too short for its directory still yields a
  // parser, whose readers are all null.
  if (supported && nvm != nullptr) {
    parser = new CNVMParserDualCamera(ownName, parent, nvm, size);
    if (parser != nullptr) parser->ParseNVMData(nvm, size);
  }
  CLogger::Print("supported = %d pNVMParserV2 = %p\n", parser != nullptr ? 1 : 0, (void*)parser);
  CLogger::Print("\n");
  return parser;
}

CNVMParserDualCamera::CNVMParserDualCamera(char const* name, CObject* parent, u8* nvm, size_t size)
    : CNVMParserBase(name, parent, nvm),
      pHeadr_V1(nullptr),
      pHeadr_V2(nullptr),
      pHeadr_V3(nullptr),
      pHeadr_V4(nullptr),
      pBuildInfo(nullptr),
      pColorAFCal(nullptr),
      pOverrideCal(nullptr),
      pColorShading(nullptr),
      pFPCGainTable(nullptr),
      pFPCXTalkMap(nullptr),
      pSphereCal(nullptr),
      pAPSCommonCal(nullptr),
      pOisZCal(nullptr),
      pDualBuildInfo(nullptr),
      pMultiBuildInfo(nullptr),
      pSphereReCal(nullptr),
      pDualHeader(nullptr),
      pDualColorReCal(nullptr),
      pDistCal(nullptr),
      pExtCal(nullptr),
      pFPDC(nullptr),
      pMultiDPCTagging(nullptr),
      pNVMParserBuildInfo(nullptr),
      pNVMParserColorAFCal(nullptr),
      pNVMParserColorShading(nullptr),
      pNVMParserColorReCal(nullptr),
      pNVMParserAPSComCal(nullptr),
      pNVMParserAPSSingleCal(nullptr),
      pNVMParserOisZCal(nullptr),
      pNVMParserSphereCal(nullptr),
      pNVMParserDualBuildInfo(nullptr),
      pNVMParserMultiBuildInfo(nullptr),
      pNVMParserSphereReCal(nullptr),
      pNVMParserDistCal(nullptr),
      pNVMParserExtCal(nullptr),
      pNVMParserOverrideCal(nullptr),
      pNVMParserFPDC(nullptr),
      pNVMParserMultiDPCTagging(nullptr),
      nvmSize(size),
      distRecorded(false),
      extRecorded(false) {
  // The records must start as zeros. SpecialFn tests their version fields without asking whether a
  // block was read, and the getters may hand out a record that no reader has filled.
  memset(&distortionCalData, 0, sizeof distortionCalData);
  memset(&extBaseCalData, 0, sizeof extBaseCalData);
  // A null image counts as length 0 whatever size was passed in.
  nvmLength = nvm != nullptr ? size : 0;
}

// The parser owns its readers, and each lives in one slot, so each is deleted once; empty slots
// are harmless to delete. The block pointers are not freed because they point into the caller's
// images.
CNVMParserDualCamera::~CNVMParserDualCamera() {
  delete pNVMParserBuildInfo;
  delete pNVMParserColorAFCal;
  delete pNVMParserColorShading;
  delete pNVMParserColorReCal;
  delete pNVMParserAPSComCal;
  delete pNVMParserAPSSingleCal;
  delete pNVMParserOisZCal;
  delete pNVMParserSphereCal;
  delete pNVMParserDualBuildInfo;
  delete pNVMParserMultiBuildInfo;
  delete pNVMParserSphereReCal;
  delete pNVMParserDistCal;
  delete pNVMParserExtCal;
  delete pNVMParserOverrideCal;
  delete pNVMParserFPDC;
  delete pNVMParserMultiDPCTagging;
}

// ---------------------------------------------------------------------------
// Kind slots

struct CNVMParserDualCamera::sKind {
  // Get, Set and Block translate a kind number into the matching members, which lets the generic
  // steps work on any kind. A new kind needs a case in all three: the defaults do nothing, so a
  // missing case in Set would drop a freshly created reader without a trace.
  static CObject* Get(CNVMParserDualCamera* p, int kind) {
    switch (kind) {
      case kNVMKindBuildInfo: return p->pNVMParserBuildInfo;
      case kNVMKindColorAFCal: return p->pNVMParserColorAFCal;
      case kNVMKindOverrideCal: return p->pNVMParserOverrideCal;
      case kNVMKindColorShading: return p->pNVMParserColorShading;
      case kNVMKindColorReCal: return p->pNVMParserColorReCal;
      case kNVMKindAPSComCal: return p->pNVMParserAPSComCal;
      case kNVMKindSphereCal: return p->pNVMParserSphereCal;
      case kNVMKindSphereReCal: return p->pNVMParserSphereReCal;
      case kNVMKindExtCal: return p->pNVMParserExtCal;
      case kNVMKindDistCal: return p->pNVMParserDistCal;
      case kNVMKindDualBuildInfo: return p->pNVMParserDualBuildInfo;
      case kNVMKindMultiBuildInfo: return p->pNVMParserMultiBuildInfo;
      case kNVMKindFPDC: return p->pNVMParserFPDC;
      case kNVMKindMultiDPCTagging: return p->pNVMParserMultiDPCTagging;
      case kNVMKindOisZCal: return p->pNVMParserOisZCal;
      default: return nullptr;
    }
  }
  // The list guarantees the class of what a kind's entries create.
  static void Set(CNVMParserDualCamera* p, int kind, CObject* o) {
    // These casts are not checked at run time. A list entry that creates an object of another
    // class would corrupt later calls through the typed member.
    switch (kind) {
      case kNVMKindBuildInfo: p->pNVMParserBuildInfo = static_cast<CNVMParserBuildInfoBase*>(o); break;
      case kNVMKindColorAFCal: p->pNVMParserColorAFCal = static_cast<CNVMParserColorAFCalBase*>(o); break;
      case kNVMKindOverrideCal: p->pNVMParserOverrideCal = static_cast<CNVMParserOverrideCalBase*>(o); break;
      case kNVMKindColorShading: p->pNVMParserColorShading = static_cast<CNVMParserColorShadingBase*>(o); break;
      case kNVMKindColorReCal: p->pNVMParserColorReCal = static_cast<CNVMParserColorReCalBase*>(o); break;
      case kNVMKindAPSComCal: p->pNVMParserAPSComCal = static_cast<CNVMParserAPSComCalBase*>(o); break;
      case kNVMKindSphereCal: p->pNVMParserSphereCal = static_cast<CNVMParserSphereCalBase*>(o); break;
      case kNVMKindSphereReCal: p->pNVMParserSphereReCal = static_cast<CNVMParserSphereReCalBase*>(o); break;
      case kNVMKindExtCal: p->pNVMParserExtCal = static_cast<CNVMParserExtCalBase*>(o); break;
      case kNVMKindDistCal: p->pNVMParserDistCal = static_cast<CNVMParserDistCalBase*>(o); break;
      case kNVMKindDualBuildInfo: p->pNVMParserDualBuildInfo = static_cast<CNVMParserDualBuildInfoBase*>(o); break;
      // Multi build info uses the same reader class as dual build info but has its own slot, and
      // DistortionCompletion consults only the dual one.
      case kNVMKindMultiBuildInfo: p->pNVMParserMultiBuildInfo = static_cast<CNVMParserDualBuildInfoBase*>(o); break;
      case kNVMKindFPDC: p->pNVMParserFPDC = static_cast<CNVMParserFPDCBase*>(o); break;
      case kNVMKindMultiDPCTagging:
        p->pNVMParserMultiDPCTagging = static_cast<CNVMParserMultiDPCTaggingBase*>(o);
        break;
      // Held as a plain CObject, since nothing here calls a method specific to this kind.
      case kNVMKindOisZCal: p->pNVMParserOisZCal = o; break;
      default: break;
    }
  }
  // Records where the block starts, independently of its reader. BlockStep calls this before
  // creating the reader, so the address can be set while the slot is still null.
  static void Block(CNVMParserDualCamera* p, int kind, u8 const* block) {
    switch (kind) {
      case kNVMKindBuildInfo: p->pBuildInfo = block; break;
      case kNVMKindColorAFCal: p->pColorAFCal = block; break;
      case kNVMKindOverrideCal: p->pOverrideCal = block; break;
      case kNVMKindColorShading: p->pColorShading = block; break;
      case kNVMKindColorReCal: p->pDualColorReCal = block; break;
      case kNVMKindAPSComCal: p->pAPSCommonCal = block; break;
      case kNVMKindSphereCal: p->pSphereCal = block; break;
      case kNVMKindSphereReCal: p->pSphereReCal = block; break;
      case kNVMKindExtCal: p->pExtCal = block; break;
      case kNVMKindDistCal: p->pDistCal = block; break;
      case kNVMKindDualBuildInfo: p->pDualBuildInfo = block; break;
      case kNVMKindMultiBuildInfo: p->pMultiBuildInfo = block; break;
      case kNVMKindFPDC: p->pFPDC = block; break;
      case kNVMKindMultiDPCTagging: p->pMultiDPCTagging = block; break;
      case kNVMKindOisZCal: p->pOisZCal = block; break;
      default: break;
    }
  }
  // The object must not be null and must have the class that belongs to the kind. The cases cover
  // the eight kinds that the walks pass to ReplaceStep; a kind added there without a case here
  // would count as valid.
  static int Valid(int kind, CObject* o) {
    switch (kind) {
      case kNVMKindBuildInfo: return static_cast<CNVMParserBuildInfoBase*>(o)->Valid();
      case kNVMKindAPSComCal: return static_cast<CNVMParserAPSComCalBase*>(o)->Valid();
      case kNVMKindExtCal: return static_cast<CNVMParserExtCalBase*>(o)->Valid();
      case kNVMKindDistCal: return static_cast<CNVMParserDistCalBase*>(o)->Valid();
      case kNVMKindSphereReCal: return static_cast<CNVMParserSphereReCalBase*>(o)->Valid();
      case kNVMKindColorReCal: return static_cast<CNVMParserColorReCalBase*>(o)->Valid();
      case kNVMKindMultiBuildInfo: return static_cast<CNVMParserDualBuildInfoBase*>(o)->Valid();
      case kNVMKindMultiDPCTagging: return static_cast<CNVMParserMultiDPCTaggingBase*>(o)->Valid();
      default: return 1;
    }
  }
  static void ExistsLine(int kind, int headerRevision) {
    if (kind == kNVMKindMultiDPCTagging)
      CLogger::Print("%s class is lready created\n", kMemberName[kind]);
    else
      CLogger::Print(headerRevision == 2 && kind != kNVMKindMultiBuildInfo ? "%s calss already created\n"
                                                                           : "%s class already created\n",
                     kMemberName[kind]);
  }
};

// ---------------------------------------------------------------------------
// Selection

// The image carries 16-bit offsets that nothing else bounds: a block whose
// first byte lies outside the image is refused here, and one whose reader
// would read past the end when its list entry is found.
bool CNVMParserDualCamera::Inside(int kind, size_t size, u16 offset, int headerRevision) {
  // Passing this test lets callers read the block's revision byte and compute size - offset
  // without wrapping. With 0x1000 bytes, offset 0x0FFF passes and leaves 1 byte, while 0x1000 is
  // refused.
  if ((size_t)offset < size) return true;
  LUMO_ERR("%s: %s block at %#x lies past the image end (%zu bytes)", name, NVMKindShortName(kind, headerRevision),
           offset, size);
  return false;
}

// Header revisions 1-3: the first list entry of the block's revision.
CObject* CNVMParserDualCamera::Create(int kind, u8 const* image, size_t size, u16 offset, int headerRevision,
                                      int revision) {
  char const* shortName = NVMKindShortName(kind, headerRevision);
  CLogger::Print("%s Revision 0x%02x\n", shortName, revision);
  // Lists are indexed by kind and then by header revision less one, so headerRevision must be at
  // least 1. Within a list the first entry with the wanted revision decides, so the order of
  // duplicate entries matters.
  sNVMParserList const& list = gNVMParserLists[kind][headerRevision - 1];
  for (int i = 0; i < list.count; ++i) {
    sNVMParserListEntry const& e = list.entries[i];
    if (e.revision != revision) continue;
    // Relies on Inside having accepted the offset. In an image of 0x1000 bytes a block at 0x0FF0
    // has 16 bytes left, so an entry of 32 bytes is refused and no later entry is tried.
    if (e.blockLength > size - offset) {
      LUMO_ERR("%s: %s block at %#x of %u bytes runs past the image end (%zu bytes)", name, shortName, offset,
               (unsigned)e.blockLength, size);
      return nullptr;
    }
    char suffix[CObject::kNameSize];
    // Picks the name style: under header 1, revision 4 ends the name in V4, under headers 2 and 3
    // in _H2V4. FPDC under header 3 keeps the short form.
    bool plain = headerRevision == 1 || (headerRevision == 3 && kind == kNVMKindFPDC);
    lumo_snprintf(suffix, sizeof suffix, plain ? "%sV%u" : "%s_H2V%u", shortName, (unsigned)revision);
    char objectName[CObject::kNameSize];
    NameAppend(objectName, suffix);
    CObject* made = e.Create(objectName, this, image + offset);
    // The entry's length check covers a fixed size only; the shading reader is also told how many
    // bytes remain up to the end of the image.
    if (made != nullptr && kind == kNVMKindColorShading)
      static_cast<CNVMParserColorShadingBase*>(made)->BlockLimitSet(size - offset);
    return made;
  }
  // No entry knows this revision. Nothing is logged beyond the revision line above, and the caller
  // has to cope with null.
  return nullptr;
}

// Header revision 4 selects a reader by module as well as by block revision: the 16-bit value at
// byte 4 and byte 6 of the header go into the match. Callers must run Inside first, because the
// block's first byte is read here.
CObject* CNVMParserDualCamera::CreateByModule(int kind, u8 const* image, size_t size, u16 offset) {
  sNVMParserList const& list = gNVMParserLists[kind][3];
  u8 revision = NVMKindRevision(kind, image[offset], 4);
  CObject* made = CreateParserByModule(this, NVMKindShortName(kind, 4), NVMReadU16(image + 4), image[6], revision,
                                       list.entries, list.count, image + offset, size - offset);
  if (made != nullptr && kind == kNVMKindColorShading)
    static_cast<CNVMParserColorShadingBase*>(made)->BlockLimitSet(size - offset);
  return made;
}

// A plain step: a kind that has its reader keeps it.
void CNVMParserDualCamera::BlockStep(int kind, u8* image, size_t size, u16 offset, int headerRevision) {
  // Offset 0 means the directory has no such block, which is normal and not logged.
  if (offset == 0) return;
  // The first reader wins, so a later copy only fills kinds that are still empty. A kind whose
  // creation failed earlier is still empty and gets another chance here.
  if (sKind::Get(this, kind) != nullptr) {
    sKind::ExistsLine(kind, headerRevision);
    return;
  }
  if (!Inside(kind, size, offset, headerRevision)) return;
  // Set before creation, so the address stays recorded even when no reader matches the block.
  // ShowExtBaseData depends on that address rather than on the reader.
  sKind::Block(this, kind, image + offset);
  CObject* made;
  if (headerRevision == 4) {
    made = CreateByModule(kind, image, size, offset);
    if (made == nullptr)
      LUMO_ERROR_AT(DbgLevelGet(), "CNVMParserDualCamera", __LINE__, "%s: %s: No matching %s parser", name, "ParseData",
                    kErrorKind[kind]);
  } else {
    made = Create(kind, image, size, offset, headerRevision, NVMKindRevision(kind, image[offset], headerRevision));
  }
  // The slot was null on entry, so storing the result cannot leak a reader, and a failed creation
  // simply leaves it null.
  sKind::Set(this, kind, made);
}

// A valid block of a later copy replaces the kind's reader. True when a
// reader was installed.
bool CNVMParserDualCamera::ReplaceStep(int kind, u8* image, size_t size, u16 offset, int headerRevision) {
  if (offset == 0) return false;
  if (!Inside(kind, size, offset, headerRevision)) return false;
  // The candidate is built completely before the current reader is touched, so an unknown or
  // truncated block in a later copy leaves the working reader in place.
  CObject* candidate;
  if (headerRevision == 4) {
    candidate = CreateByModule(kind, image, size, offset);
    if (candidate == nullptr) {
      LUMO_ERROR_AT(DbgLevelGet(), "CNVMParserDualCamera", __LINE__, "%s: %s: No matching %s parser", name, "ParseData",
                    kErrorKind[kind]);
      return false;
    }
  } else {
    candidate = Create(kind, image, size, offset, headerRevision, NVMKindRevision(kind, image[offset], headerRevision));
    if (candidate == nullptr) return false;
  }
  CObject* old = sKind::Get(this, kind);
  // Validity is asked only when there is a reader to lose. The first candidate for an empty slot
  // is installed even if it would report itself invalid.
  if (old != nullptr) {
    if (sKind::Valid(kind, candidate) == 0) {
      // The two messages differ, but the effect is the same: the candidate is dropped and the old
      // reader stays. For build info the walk also carries on, using the old build data.
      CLogger::Print(
          kind == kNVMKindBuildInfo ? "%s: %s override inval ABORT!\n" : "%s: %s override inval keep original\n", name,
          kMemberName[kind]);
      delete candidate;
      return false;
    }
    CLogger::Print("%s: %s override existing instance\n", name, kMemberName[kind]);
    if (kind == kNVMKindExtCal && headerRevision == 2) static_cast<CNVMParserExtCalBase*>(old)->PrintData();
    delete old;
  }
  // Address and reader change together, so both refer to the same copy of the image. After a true
  // result callers use the slot without a null test.
  sKind::Block(this, kind, image + offset);
  sKind::Set(this, kind, candidate);
  return true;
}

// Finishes a distortion block by filling distortionCalData. With created true the distortion slot
// must be non-null. A missing block is logged for header revision 2 and passed over silently for
// the others.
void CNVMParserDualCamera::DistortionCompletion(int headerRevision, bool created) {
  if (!created) {
    if (headerRevision == 2)
      LUMO_ERROR_AT(DbgLevelGet(), "CNVMParserDualCamera", __LINE__, "%s: %s: Unknown ExtCal model number", name,
                    "ParseData");
    return;
  }
  // The model number has to reach the distortion reader before it parses, which is why the walks
  // handle the extrinsic block ahead of the distortion block. Without an extrinsic reader an error
  // is logged and parsing goes on with no number set.
  if (pNVMParserExtCal != nullptr)
    pNVMParserDistCal->ModelNumberSet(pNVMParserExtCal->GetModelNumber());
  else
    LUMO_ERROR_AT(DbgLevelGet(), "CNVMParserDualCamera", __LINE__, "%s: %s: Unknown ExtCal model number", name,
                  "ParseData");
  pNVMParserDistCal->ParseDistCalData(&distortionCalData);
  // The posture byte goes in after the distortion reader has filled the record. Only the header 1
  // walk creates this reader, so under the other headers the byte is not added here.
  if (pNVMParserDualBuildInfo != nullptr) pNVMParserDualBuildInfo->ParseDistCalData(&distortionCalData);
}

// Records the two table addresses, and the first copy that supplies one keeps it. The skip moves
// past leading bytes of the block: header 1 passes 0 and the others 2, so offset 0x0100 under
// header 2 gives a pointer to 0x0102. Each table is handled separately, so one can be refused
// while the other is kept.
void CNVMParserDualCamera::FocusPixelTables(u8 const* image, size_t size, u16 gainOffset, u16 xtalkOffset, int skip) {
  if (gainOffset != 0) {
    if (pFPCGainTable != nullptr)
      CLogger::Print("pFPCGainTable address already assigned\n");
    else if ((size_t)gainOffset + skip < size)
      pFPCGainTable = image + gainOffset + skip;
    else
      LUMO_ERR("%s: focus-pixel gain table at %#x lies past the image end (%zu bytes)", name, gainOffset, size);
  }
  if (xtalkOffset != 0) {
    if (pFPCXTalkMap != nullptr)
      CLogger::Print("pFPCXTalkMap address already assigned\n");
    else if ((size_t)xtalkOffset + skip < size)
      pFPCXTalkMap = image + xtalkOffset + skip;
    else
      LUMO_ERR("%s: focus-pixel crosstalk map at %#x lies past the image end (%zu bytes)", name, xtalkOffset, size);
  }
}

// Patches the address field inside the image itself for one exact module build. Build info must
// already be parsed: without it the getters return 0, nothing matches and the image stays
// unchanged.
void CNVMParserDualCamera::SensorCalCorrection(u8* image, size_t field) {
  u16 address = NVMReadU16(image + field);
  if (address == 0) return;
  u32 config = GetBuildInfoConfigNumber();
  if (GetBuildInfoCameraProject() == 0x2C && GetBuildInfoProjectVersion() == 0x10 &&
      GetBuildInfoCameraBuild() == 0x30 && (config == 0x61 || config == 0x72) &&
      GetBuildInfoIntegratorPlantCode() == 0x0B && address == 0x0C10) {
    // A second pass over the same image does nothing, since the field no longer holds 0x0C10.
    PutU16(image + field, 0x0CC0);
    CLogger::Print("Overwrite SENSOR CAL address from 0x0C10 to 0x0CC0\n");
  }
}

// ---------------------------------------------------------------------------
// Directory walks

void CNVMParserDualCamera::ParseHeader1(u8* image, size_t size) {
  BlockStep(kNVMKindBuildInfo, image, size, NVMReadU16(image + 6), 1);

  // Colour and focus, with the revision fix-up of one module build.
  u16 colour = NVMReadU16(image + 8);
  // Follows the same pattern as BlockStep, spelled out here because the revision may have to
  // change between reading the block and choosing its reader.
  if (colour != 0) {
    if (pNVMParserColorAFCal != nullptr) {
      sKind::ExistsLine(kNVMKindColorAFCal, 1);
    } else if (Inside(kNVMKindColorAFCal, size, colour, 1)) {
      pColorAFCal = image + colour;
      int revision = image[colour];
      // The next byte is tested for being inside the image before it is read. Revision 1 followed
      // by 0x23 becomes revision 4, but only if all five build fields match; otherwise the block
      // is still read as revision 1.
      if (revision == 1 && (size_t)colour + 1 < size && image[colour + 1] == 0x23) {
        CLogger::Print("%s hack for Q4417 TX-R\n", "ParseData");
        if (GetBuildInfoCameraProject() == 0x23 && GetBuildInfoProjectVersion() == 0x1B &&
            GetBuildInfoIntegratorPlantCode() == 2 && GetBuildInfoCameraBuild() == 0x50 &&
            GetBuildInfoConfigNumber() == 0x52) {
          CLogger::Print("%s Forcing V4 version of ColorAFCal parser\n", "ParseData");
          revision = 4;
        } else {
          CLogger::Print("Unexpected build info for ColorAFCal\n");
        }
      }
      sKind::Set(this, kNVMKindColorAFCal, Create(kNVMKindColorAFCal, image, size, colour, 1, revision));
    }
  }
  BlockStep(kNVMKindColorShading, image, size, NVMReadU16(image + 12), 1);
  BlockStep(kNVMKindFPDC, image, size, NVMReadU16(image + 28), 1);
  BlockStep(kNVMKindAPSComCal, image, size, NVMReadU16(image + 24), 1);
  BlockStep(kNVMKindSphereCal, image, size, NVMReadU16(image + 22), 1);
  FocusPixelTables(image, size, NVMReadU16(image + 18), NVMReadU16(image + 20), 0);

  u16 dual = NVMReadU16(image + 26);
  if (dual == 0) return;
  // Only the first directory found is used. A later header 1 copy stops here, so its dual-camera
  // blocks are not looked at.
  if (pDualHeader != nullptr) {
    CLogger::Print("pDualHeader address already assigned\n");
    return;
  }
  // The dual directory is 16 bytes of offsets.
  if ((size_t)dual + 16 > size) {
    LUMO_ERR("%s: dual-camera directory at %#x runs past the image end (%zu bytes)", name, dual, size);
    return;
  }
  // Kept only after the length check, so Info may read its fields up to byte 15 without testing
  // again.
  pDualHeader = image + dual;
  CLogger::Print("pDualHeader->Revision 0x%02x\n", pDualHeader[0]);

  // These steps fill their kinds whatever an earlier copy left; a reader
  // already there is replaced rather than lost.
  struct {
    int kind;
    // Byte position of the block's offset within the dual directory, not within the image header.
    int field;
    // Logged before the zero test, so an absent block shows up as 0000; null means no line.
    char const* line;
  } const steps[] = {
      {kNVMKindDualBuildInfo, 2, nullptr},
      {kNVMKindColorReCal, 6, "pDualHeader->dual_header_Address_ColorReCal %04x\n"},
      {kNVMKindOverrideCal, 8, "pDualHeader->dual_header_Address_OverrideCal %04x\n"},
      {kNVMKindSphereReCal, 10, "pDualHeader->dual_header_Address_SphereReCal %04x\n"},
      {kNVMKindExtCal, 12, nullptr},
      {kNVMKindDistCal, 14, nullptr},
  };
  // The order of the table matters. Dual build info and the extrinsic block come before
  // distortion, because DistortionCompletion uses both readers.
  for (auto const& step : steps) {
    u16 offset = NVMReadU16(pDualHeader + step.field);
    if (step.line != nullptr) CLogger::Print(step.line, offset);
    if (offset == 0) continue;
    // The flags record that the directory names a block, and they are set before its offset is
    // checked. If the block is then refused, GetDistortionCalData still succeeds and returns the
    // record as it stands, which is all zeros if nothing has filled it.
    if (step.kind == kNVMKindDistCal) distRecorded = true;
    if (step.kind == kNVMKindExtCal) extRecorded = true;
    if (!Inside(step.kind, size, offset, 1)) continue;
    sKind::Block(this, step.kind, image + offset);
    CObject* made = Create(step.kind, image, size, offset, 1, NVMKindRevision(step.kind, image[offset], 1));
    // Unlike ReplaceStep, this drops the old reader even when creation failed, which leaves the
    // slot null.
    delete sKind::Get(this, step.kind);
    sKind::Set(this, step.kind, made);
    if (step.kind == kNVMKindExtCal && made != nullptr) pNVMParserExtCal->ParseExtBaseCalData(&extBaseCalData);
    // Runs for a failed creation too, with created false, which does nothing under header 1.
    if (step.kind == kNVMKindDistCal) DistortionCompletion(1, made != nullptr);
  }
}

// Headers 2 and 3 share the field positions read here, so one walk serves both; the flag two marks
// where their handling differs.
void CNVMParserDualCamera::ParseHeader23(u8* image, size_t size, int revision) {
  bool two = revision == 2;
  BlockStep(kNVMKindBuildInfo, image, size, NVMReadU16(image + 6), revision);
  // BlockStep may have refused this offset, so it is tested again before the revision byte is read
  // for the log.
  if (two && NVMReadU16(image + 6) != 0 && (size_t)NVMReadU16(image + 6) < size)
    CLogger::Print("received build info revision %d project id %d\n", image[NVMReadU16(image + 6)],
                   GetBuildInfoCameraProject());
  BlockStep(kNVMKindColorAFCal, image, size, NVMReadU16(image + 8), revision);
  BlockStep(kNVMKindOverrideCal, image, size, NVMReadU16(image + 38), revision);
  BlockStep(kNVMKindColorShading, image, size, NVMReadU16(image + 10), revision);
  BlockStep(kNVMKindAPSComCal, image, size, NVMReadU16(image + 24), revision);
  BlockStep(kNVMKindSphereCal, image, size, NVMReadU16(image + 14), revision);

  u16 ext = NVMReadU16(image + 22);
  if (ext != 0) {
    extRecorded = true;
    // With an extrinsic reader already present, header 2 lets a valid block from a later copy
    // replace it, while header 3 keeps the first one. The record is parsed again only after a real
    // replacement.
    if (two && pNVMParserExtCal != nullptr) {
      if (ReplaceStep(kNVMKindExtCal, image, size, ext, 2)) pNVMParserExtCal->ParseExtBaseCalData(&extBaseCalData);
    } else if (pNVMParserExtCal != nullptr) {
      sKind::ExistsLine(kNVMKindExtCal, revision);
    } else {
      BlockStep(kNVMKindExtCal, image, size, ext, revision);
      if (pNVMParserExtCal != nullptr) {
        pNVMParserExtCal->ParseExtBaseCalData(&extBaseCalData);
        if (two) CLogger::Print("create header_Address_MULTI_EXTRINSIC_CAL for revision %d\n", image[ext]);
      }
    }
  }

  // One module family gets a distortion address when its field is empty. The mask accepts a range
  // of builds: 0x43 and 0x4F both reduce to 0x40, while 0x50 does not match.
  if (two && GetBuildInfoCameraProject() == 0x28 && GetBuildInfoProjectVersion() == 0x10 &&
      (GetBuildInfoCameraBuild() & 0xF0) == 0x40 && GetBuildInfoIntegratorPlantCode() == 2 &&
      NVMReadU16(image + 26) == 0) {
    // Written into the image so that the read just below picks it up as an ordinary offset. This
    // has to stay between the build info step and that read.
    PutU16(image + 26, 0x0826);
    CLogger::Print("Overriding header_Address_DISTORTION to 0x%04x\n", 0x0826);
  }
  u16 dist = NVMReadU16(image + 26);
  if (dist != 0) {
    distRecorded = true;
    // Remembered before the step, because afterwards a kept reader and a new one look alike. For a
    // kept reader the completion is skipped, so distortionCalData retains what the earlier copy
    // gave.
    bool existed = pNVMParserDistCal != nullptr;
    BlockStep(kNVMKindDistCal, image, size, dist, revision);
    if (!existed) DistortionCompletion(revision, pNVMParserDistCal != nullptr);
  } else if (two) {
    // Only header 2 reports a directory without a distortion block; header 3 lets it pass
    // silently.
    DistortionCompletion(2, false);
  }

  u16 recal = NVMReadU16(image + 16);
  if (recal != 0) {
    if (pNVMParserSphereReCal != nullptr) {
      sKind::ExistsLine(kNVMKindSphereReCal, revision);
    } else if (Inside(kNVMKindSphereReCal, size, recal, revision)) {
      pSphereReCal = image + recal;
      int r = NVMKindRevision(kNVMKindSphereReCal, image[recal], revision);
      // Revision 0 under header 2 is read as revision 4 for one project and build. On other builds
      // it stays 0, and a reader exists only if the list has an entry for 0.
      if (two && r == 0) {
        CLogger::Print("%s: %s: hack for C5.0 ON module\n", name, "ParseData");
        if (GetBuildInfoCameraProject() == 0x2C && GetBuildInfoCameraBuild() == 0x50) {
          CLogger::Print("%s Forcing V4 version of SphereReCal parser\n", "ParseData");
          r = 4;
        } else {
          CLogger::Print("Unexpected build info for SphereReCal on project %#x\n", GetBuildInfoCameraProject());
        }
      }
      // Under header 2, project 0x28 gets no reader for this kind, although the block's address
      // has already been recorded. GetOISCalData then works from the remaining readers.
      if (!(two && GetBuildInfoCameraProject() == 0x28))
        sKind::Set(this, kNVMKindSphereReCal, Create(kNVMKindSphereReCal, image, size, recal, revision, r));
    }
  }
  BlockStep(kNVMKindColorReCal, image, size, NVMReadU16(image + 18), revision);
  FocusPixelTables(image, size, NVMReadU16(image + 30), NVMReadU16(image + 32), 2);
  // The header 2 directory ends at byte 42, so a field at 44 would lie outside what ParseData has
  // checked.
  if (!two) BlockStep(kNVMKindFPDC, image, size, NVMReadU16(image + 44), revision);
  BlockStep(kNVMKindMultiBuildInfo, image, size, NVMReadU16(image + 20), revision);
  BlockStep(kNVMKindMultiDPCTagging, image, size, NVMReadU16(image + 34), revision);
  if (!two) SensorCalCorrection(image, 40);
}

void CNVMParserDualCamera::ParseHeader4(u8* image, size_t size) {
  // For kinds handled by ReplaceStep a later copy takes over if its block is valid; kinds handled
  // by BlockStep keep their first reader. Build info comes first so that SensorCalCorrection at
  // the end sees the build data in force.
  ReplaceStep(kNVMKindBuildInfo, image, size, NVMReadU16(image + 9), 4);
  BlockStep(kNVMKindColorAFCal, image, size, NVMReadU16(image + 11), 4);
  BlockStep(kNVMKindOverrideCal, image, size, NVMReadU16(image + 39), 4);
  BlockStep(kNVMKindColorShading, image, size, NVMReadU16(image + 13), 4);
  BlockStep(kNVMKindOisZCal, image, size, NVMReadU16(image + 37), 4);
  BlockStep(kNVMKindSphereCal, image, size, NVMReadU16(image + 17), 4);
  ReplaceStep(kNVMKindAPSComCal, image, size, NVMReadU16(image + 29), 4);
  // The flags are raised only once a reader is installed, which is stricter than under headers 1
  // to 3, where a non-zero offset is enough.
  if (ReplaceStep(kNVMKindExtCal, image, size, NVMReadU16(image + 25), 4)) {
    extRecorded = true;
    pNVMParserExtCal->ParseExtBaseCalData(&extBaseCalData);
  }
  // Comes after the extrinsic step so that the model number is available. A true result guarantees
  // the distortion reader that DistortionCompletion dereferences.
  if (ReplaceStep(kNVMKindDistCal, image, size, NVMReadU16(image + 31), 4)) {
    distRecorded = true;
    DistortionCompletion(4, true);
  }
  ReplaceStep(kNVMKindSphereReCal, image, size, NVMReadU16(image + 19), 4);
  ReplaceStep(kNVMKindColorReCal, image, size, NVMReadU16(image + 21), 4);
  FocusPixelTables(image, size, NVMReadU16(image + 43), NVMReadU16(image + 45), 2);
  BlockStep(kNVMKindFPDC, image, size, NVMReadU16(image + 41), 4);
  ReplaceStep(kNVMKindMultiBuildInfo, image, size, NVMReadU16(image + 23), 4);
  ReplaceStep(kNVMKindMultiDPCTagging, image, size, NVMReadU16(image + 35), 4);
  SensorCalCorrection(image, 49);
}

// ---------------------------------------------------------------------------
// Parsing

int CNVMParserDualCamera::ParseNVMData(u8* nvm, size_t size) {
  // The header pointer is taken from the image given to the constructor, while ParseData walks the
  // arguments; IsSupported passes the same buffer for both. At most one header pointer is set
  // here, and an image too short to hold byte 2 counts as revision 0.
  u8 revision = pNVM != nullptr && nvmSize > 2 ? pNVM[2] : 0;
  switch (revision) {
    case 1: pHeadr_V1 = pNVM; break;
    case 2: pHeadr_V2 = pNVM; break;
    case 3: pHeadr_V3 = pNVM; break;
    case 4: pHeadr_V4 = pNVM; break;
    default: CLogger::Print("NVM header revision invalid\n"); break;
  }
  return ParseData(nvm, size);
}

// Merges another copy into the existing readers. Its header revision is compared with the
// module's: a copy of revision 3 expects pHeadr_V3 to be set. A mismatch is only logged, and the
// copy is still parsed by its own revision.
int CNVMParserDualCamera::ParseSyscfgData(u8* copy, size_t size) {
  u8 revision = copy != nullptr && size > 2 ? copy[2] : 0;
  u8* const recorded[] = {pHeadr_V1, pHeadr_V2, pHeadr_V3, pHeadr_V4};
  if (revision >= 1 && revision <= 4) {
    if (recorded[revision - 1] == nullptr) CLogger::Print("NVM header and syscfg header V%u miss match\n", revision);
  } else {
    CLogger::Print("syscfg header revision invalid\n");
  }
  return ParseData(copy, size);
}

int CNVMParserDualCamera::ParseFdrData(u8* copy, size_t size) { return ParseSyscfgData(copy, size); }

int CNVMParserDualCamera::ParseData(u8* image, size_t size) {
  // Byte 2 holds the revision, so three bytes are the least that can be examined. The return value
  // is 0 on every path; a refused image leaves the existing readers as they were.
  if (image == nullptr || size < 3) {
    LUMO_ERR("%s: image of %zu bytes has no header", name, image == nullptr ? (size_t)0 : size);
    return 0;
  }
  u8 revision = image[2];
  size_t header = HeaderSize(revision);
  if (header == 0) return 0;
  // This single check lets the walks read their header fields without testing each one. Block
  // offsets found in those fields are still checked separately.
  if (size < header) {
    LUMO_ERR("%s: image of %zu bytes is shorter than its header revision %u directory", name, size, revision);
    return 0;
  }
  switch (revision) {
    case 1: ParseHeader1(image, size); break;
    case 2:
    case 3: ParseHeader23(image, size, revision); break;
    case 4: ParseHeader4(image, size); break;
    default: break;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Getters

#define NVM_BUILD_GETTER(Getter) \
  u32 CNVMParserDualCamera::Getter() { return pNVMParserBuildInfo != nullptr ? pNVMParserBuildInfo->Getter() : 0; }
// Each of these getters forwards to the build info reader and returns 0 without one. The project
// comparisons here look for non-zero numbers, so corrections tied to a module stay off until build
// info has been read.
NVM_BUILD_GETTER(GetBuildInfoCameraProject)
NVM_BUILD_GETTER(GetBuildInfoProjectVersion)
NVM_BUILD_GETTER(GetBuildInfoIntegratorPlantCode)
NVM_BUILD_GETTER(GetBuildInfoCameraBuild)
NVM_BUILD_GETTER(GetBuildInfoConfigNumber)
NVM_BUILD_GETTER(GetBuildInfoIRCF)
NVM_BUILD_GETTER(GetBuildInfoSubstrate)
NVM_BUILD_GETTER(GetBuildInfoSensor)
NVM_BUILD_GETTER(GetBuildInfoActuator)
NVM_BUILD_GETTER(GetBuildInfoLens)
NVM_BUILD_GETTER(GetBuildInfoDriver)
NVM_BUILD_GETTER(GetBuildInfoFlex)
NVM_BUILD_GETTER(GetBuildInfoStiffener)
NVM_BUILD_GETTER(GetBuildInfoPPPYWW)
NVM_BUILD_GETTER(GetBuildInfoDSSSS)
NVM_BUILD_GETTER(GetBuildInfoEEEERX)
NVM_BUILD_GETTER(GetBuildInfoSphereSensor)
NVM_BUILD_GETTER(GetBuildInfoAPS)
#undef NVM_BUILD_GETTER

int CNVMParserDualCamera::UpdateModuleBuildInfo(sCImageSensorModuleInfo* info) {
  // The values are narrowed to 16 bits, so higher bits are lost. The structure must not be null,
  // and without build info the six fields become 0.
  info->moduleIntegrator = (u16)GetBuildInfoIntegratorPlantCode();
  info->moduleActuator = (u16)GetBuildInfoActuator();
  info->moduleLensID = (u16)GetBuildInfoLens();
  info->moduleIRFilterID = (u16)GetBuildInfoIRCF();
  info->moduleDriver = (u16)GetBuildInfoDriver();
  info->moduleBuild = (u16)GetBuildInfoCameraBuild();
  return 0;
}

// For this group of getters 1 means there is no reader, in which case the outputs are left
// untouched; otherwise the reader's own result is passed on.
int CNVMParserDualCamera::GetABSColorCal(u16* a, u16* b, u16* c, u16* d) {
  return pNVMParserColorAFCal != nullptr ? pNVMParserColorAFCal->GetABSColorCal(a, b, c, d) : 1;
}
int CNVMParserDualCamera::GetAFLimits(u16* infinity, u16* macro) {
  return pNVMParserColorAFCal != nullptr ? pNVMParserColorAFCal->GetAFLimits(infinity, macro) : 1;
}
int CNVMParserDualCamera::GetAFPeakLimits(u16* a, u16* b, u16* c) {
  return pNVMParserColorAFCal != nullptr ? pNVMParserColorAFCal->GetAFPeakLimits(a, b, c) : 1;
}
int CNVMParserDualCamera::GetLSC(u8* buffer) {
  return pNVMParserColorShading != nullptr ? pNVMParserColorShading->GetLSC(buffer) : 1;
}
int CNVMParserDualCamera::GetLSCRevision(u8* buffer) {
  return pNVMParserColorShading != nullptr ? pNVMParserColorShading->GetLSCRevision(buffer) : 1;
}
// Null until a directory has supplied a usable offset. The pointer leads into the image and comes
// without a length.
u8 const* CNVMParserDualCamera::GetFocusPixelGainMap() { return pFPCGainTable; }
u8 const* CNVMParserDualCamera::GetFocusPixelXtalk() { return pFPCXTalkMap; }
u16 CNVMParserDualCamera::GetFocusPixelXtalkAddress() {
  // Returns the offset stored in the directory, not the table's pointer, and only for a header 1
  // module image; otherwise it is 0.
  u32 const field = HeaderField(pHeadr_V1, 20);
  return field != kNoField ? (u16)field : 0;
}
int CNVMParserDualCamera::GetColorCalOverride(u16* a, u16* b, u16* c, u16* d) {
  // Returns 0 without a reader, where GetABSColorCal returns 1. The outputs are then unchanged, so
  // callers should initialise them first.
  return pNVMParserOverrideCal != nullptr ? pNVMParserOverrideCal->GetColorCalOverride(a, b, c, d) : 0;
}
int CNVMParserDualCamera::GetDualColorReCalData(sDualColorReCalData* out) {
  if (pNVMParserColorReCal == nullptr || out == nullptr) return 1;
  return pNVMParserColorReCal->GetDualColorReCalData(out);
}

int CNVMParserDualCamera::GetOISCalData(sOisCalData* out) {
  // The sphere reader receives this -1 when there is no recalibration reader to supply a factor.
  float fudge = -1.0f;
  if (pNVMParserSphereReCal != nullptr) fudge = pNVMParserSphereReCal->GetFudgeFactor();
  // All three sources work on the same output, so their order matters: the sphere data goes in
  // first, then the recalibration, then the colour and focus data. The recalibration reader may be
  // handed a null sphere reader. The result is 0 even if no source exists.
  if (pNVMParserSphereCal != nullptr) pNVMParserSphereCal->GetOISCalData(out, fudge);
  if (pNVMParserSphereReCal != nullptr) pNVMParserSphereReCal->GetOISCalData(out, pNVMParserSphereCal);
  if (pNVMParserColorAFCal != nullptr) pNVMParserColorAFCal->GetOISCalFromColorAFCal(out);
  return 0;
}

int CNVMParserDualCamera::GetAPSCalData(sApsCalData* out, eLensApsCalibrationSource source) {
  // Values of 3 and above are refused before the output is touched.
  if ((int)source >= 3) {
    CLogger::Print("%s: %s: Unhandled source: %d\n", name, "GetAPSCalData", (int)source);
    return 1;
  }
  CNVMParserAPSComCalBase* chosen = nullptr;
  if (source == kLensApsCalibrationSourceSingle) {
    chosen = pNVMParserAPSSingleCal;
  } else if (source == kLensApsCalibrationSourceBracket) {
    chosen = pNVMParserAPSComCal;
  } else if (source == kLensApsCalibrationSourceAuto) {
    // Automatic choice prefers the single calibration on project 0x39 and the bracket calibration
    // elsewhere, and falls back to the other one. Project 0x39 with only a bracket reader
    // therefore uses the bracket data.
    if (GetBuildInfoCameraProject() == 0x39)
      chosen = pNVMParserAPSSingleCal != nullptr ? pNVMParserAPSSingleCal : pNVMParserAPSComCal;
    else
      chosen = pNVMParserAPSComCal != nullptr ? pNVMParserAPSComCal : pNVMParserAPSSingleCal;
  }
  int result = 1;
  if (chosen != nullptr) {
    // Only this call decides the result. The additions below neither turn a failure into success
    // nor the reverse.
    if (chosen->GetAPSCalData(out) == 0) {
      CLogger::Print(
          chosen == pNVMParserAPSSingleCal ? "%s: %s: Loading single cal\n" : "%s: %s: Loading bracket cal\n", name,
          "GetAPSCalData");
      result = 0;
    } else {
      LUMO_ERROR_AT(DbgLevelGet(), "CNVMParserDualCamera", __LINE__, "%s: %s: APSComCal load failed", name,
                    "GetAPSCalData");
    }
  }
  // Sphere and distortion data are added even when no calibration was chosen, so the output may
  // change although the function returns 1.
  if (pNVMParserSphereCal != nullptr) pNVMParserSphereCal->GetAPSCalData(out);
  if (pNVMParserDistCal != nullptr)
    pNVMParserDistCal->GetAPSCalData(out);
  else
    infoOutputter("Some APS data not updated due to distortion calibration data not available.\n");
  // Tests that a reader was chosen, not that its load succeeded; these two additions also run
  // after a failed load.
  if (chosen != nullptr) {
    if (pNVMParserColorAFCal != nullptr) pNVMParserColorAFCal->GetAPSCalFromColorAFCal(out);
    if (pNVMParserExtCal != nullptr) pNVMParserExtCal->GetAPSCalData(out);
  }
  return result;
}

int CNVMParserDualCamera::GetDistortionCalData(sDistortionCalData* out) {
  // The flag shows whether a distortion block was recorded, so a zeroed record is not handed out
  // when no directory named one. The whole record is copied out, and the caller's copy does not
  // follow later parses.
  if (out == nullptr || !distRecorded) return 1;
  memcpy(out, &distortionCalData, sizeof distortionCalData);
  return 0;
}

int CNVMParserDualCamera::GetExtBaseCalData(sExtBaseCalData* out) {
  // Same contract as GetDistortionCalData, for the extrinsic record.
  if (out == nullptr || !extRecorded) return 1;
  memcpy(out, &extBaseCalData, sizeof extBaseCalData);
  return 0;
}

int CNVMParserDualCamera::GetFPDCCoeffs(u32* revision, uCIspFPDCCoeff* coeffs, u32* crcValid) {
  // Without a reader the base class answers, so its result and outputs apply.
  if (pNVMParserFPDC == nullptr) return CNVMParserBase::GetFPDCCoeffs(revision, coeffs, crcValid);
  return pNVMParserFPDC->GetCoeffs(revision, coeffs, crcValid);
}

// Without a reader both counts are 0 and both list calls return 0 without touching the buffer, so
// a caller can treat that as an empty list.
u32 CNVMParserDualCamera::GetD50HermitDefectCount() {
  return pNVMParserMultiDPCTagging != nullptr ? pNVMParserMultiDPCTagging->GetD50HermitDefectCount() : 0;
}
u32 CNVMParserDualCamera::GetDarkHermitDefectCount() {
  return pNVMParserMultiDPCTagging != nullptr ? pNVMParserMultiDPCTagging->GetDarkHermitDefectCount() : 0;
}
int CNVMParserDualCamera::GetD50HermitDefecList(u8* buffer) {
  return pNVMParserMultiDPCTagging != nullptr ? pNVMParserMultiDPCTagging->GetD50HermitDefecList(buffer) : 0;
}
int CNVMParserDualCamera::GetDarkHermitDefecList(u8* buffer) {
  return pNVMParserMultiDPCTagging != nullptr ? pNVMParserMultiDPCTagging->GetDarkHermitDefecList(buffer) : 0;
}

// ---------------------------------------------------------------------------
// Debug output

bool CNVMParserDualCamera::IsWide() {
  // Classifies the module by project number. Unknown projects, and a module without build info,
  // count as tele. The result picks the dump labels and whether the posture line is printed.
  switch (GetBuildInfoCameraProject()) {
    case 0x0D:
    case 0x17:
    case 0x19:
    case 0x23:
    case 0x2C:
    case 0x31:
    case 0x39:
    case 0x58: return true;
    default: return false;
  }
}

// The header pointers hold the module image as given, whatever its length:
// a directory field is read only when both its bytes lie inside the image.
u32 CNVMParserDualCamera::HeaderField(u8 const* header, size_t field) const {
  // The size kept here describes pNVM only, so any other header pointer is refused. With 30 bytes,
  // field 28 is readable because 28 + 2 does not exceed 30; with 29 bytes it returns kNoField.
  if (header == nullptr || header != pNVM || field + 2 > nvmSize) return kNoField;
  return NVMReadU16(header + field);
}

int CNVMParserDualCamera::Info() const {
  CNVMParserDualCamera* self = const_cast<CNVMParserDualCamera*>(this);
  infoOutputter("\n");
  infoOutputter("CNVMParserDualCamera\n");
  infoOutputter("\n");
  infoOutputter("pHeadr_V1 = %p \n", (void*)pHeadr_V1);
  if (pHeadr_V1 != nullptr) {
    // A field the image is too short to hold shows as 0xFFFFFFFF, as the
    // dual-camera fields do without a directory.
    u8 const* h = pHeadr_V1;
    infoOutputter("  NVM offsets\n");
    infoOutputter("  BuildInfo           %04x\n", HeaderField(h, 6));
    infoOutputter("  ColorAFCal          %04x\n", HeaderField(h, 8));
    infoOutputter("  ColorCalSpec        %04x\n", HeaderField(h, 10));
    infoOutputter("  ColorShading        %04x\n", HeaderField(h, 12));
    infoOutputter("  DefectMap           %04x\n", HeaderField(h, 16));
    infoOutputter("  FPCGainTable        %04x\n", HeaderField(h, 18));
    infoOutputter("  FPCXTalkMap         %04x\n", HeaderField(h, 20));
    infoOutputter("  SphereCal           %04x\n", HeaderField(h, 22));
    // The wide and tele lines show the same directory field.
    infoOutputter("  APSWideCal          %04x\n", HeaderField(h, 24));
    infoOutputter("  APSTeleCal          %04x\n", HeaderField(h, 24));
    infoOutputter("  DualHeader          %04x\n", HeaderField(h, 26));
    infoOutputter("  FPDC                %04x\n", HeaderField(h, 28));
    // The directory may come from a later copy rather than from the header printed above, since
    // the first header 1 walk that finds one sets it.
    u8 const* d = pDualHeader;
    u32 none = 0xFFFFFFFFu;
    infoOutputter("  DualBuildInfo       %04x\n", d != nullptr ? (u32)NVMReadU16(d + 2) : none);
    infoOutputter("  DualOvrdColor       %04x\n", d != nullptr ? (u32)NVMReadU16(d + 6) : none);
    infoOutputter("  SphereReCal         %04x\n", d != nullptr ? (u32)NVMReadU16(d + 10) : none);
    infoOutputter("  Distortion          %04x\n", d != nullptr ? (u32)NVMReadU16(d + 14) : none);
    infoOutputter("  Extrinsic           %04x\n", d != nullptr ? (u32)NVMReadU16(d + 12) : none);
    infoOutputter("  Override            %04x\n", d != nullptr ? (u32)NVMReadU16(d + 8) : none);
  }
  infoOutputter("\n");
  infoOutputter("  NVM pointer         addresses / Revision\n");
  // A reader appears in the dump only if it is listed here, and the list sets the print order.
  CObject* const parsers[] = {pNVMParserBuildInfo,     pNVMParserColorAFCal,   pNVMParserColorShading,
                              pNVMParserAPSComCal,     pNVMParserAPSSingleCal, pNVMParserSphereCal,
                              pNVMParserDualBuildInfo, pNVMParserSphereReCal,  pNVMParserDistCal,
                              pNVMParserExtCal,        pNVMParserOverrideCal,  pNVMParserFPDC};
  for (CObject* p : parsers)
    if (p != nullptr) p->Info(infoOutputter);
  infoOutputter("\n");
  infoOutputter("  pFPCGainTable       %p\n", (void const*)pFPCGainTable);
  infoOutputter("\n");
  infoOutputter("  pFPCXTalkMap        %p\n", (void const*)pFPCXTalkMap);
  infoOutputter("\n");
  // Prints -1 as the revision when there is no directory.
  infoOutputter("  pDualHeader         %p / %3d\n", (void const*)pDualHeader,
                pDualHeader != nullptr ? pDualHeader[0] : -1);
  (void)self;
  return 0;
}

int CNVMParserDualCamera::SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c,
                                    unsigned long long d) {
  // Only a = 0 is handled. Then b chooses the dump, 0 for extrinsic and 1 for distortion data, and
  // c can add the raw bytes. Other values of b print nothing.
  if (a != 0) return 0;
  bool raw = c == kRawDumpCode;
  bool wide = IsWide();
  if (b == 0) {
    // Version 0x9030 is printed by its own reader, because the local table assumes the v9020
    // layout. The raw dump is not added on that path.
    if (extBaseCalData.version == 0x9030 && pNVMParserExtCal != nullptr) {
      pNVMParserExtCal->SpecialFn(0, 0, 0, 1);
    } else {
      ShowExtBaseData();
      if (raw)
        CStyleByteMapDump(extBaseCalData.raw, 296,
                          wide ? "unsigned char ExtrinsicCalDataWide" : "unsigned char ExtrinsicCalDataTele");
    }
  } else if (b == 1) {
    if (distortionCalData.version == 0xC306 && pNVMParserDistCal != nullptr) {
      pNVMParserDistCal->SpecialFn(0, 0, 0, 1);
    } else {
      // Any version other than these two is labelled V1, including the 0 of a record that was
      // never filled.
      char const* layout = distortionCalData.version == 0xC304   ? "V2"
                           : distortionCalData.version == 0xC305 ? "V3"
                                                                 : "V1";
      infoOutputter("%s - %s Distortion Calibration Data:\n", layout, wide ? "Wide" : "Tele");
      ShowDistortionData(&distortionCalData, 0);
      static int const kDistance[5] = {400, 700, 1000, 1500, 2000};
      // Chart i belongs to distance i, so chart 1 prints as 700. The distance must be non-zero
      // here, because 0 tells ShowDistortionData to expect the full record.
      for (int i = 0; i < 5; ++i) ShowDistortionData(&distortionCalData.c30x.chart[i], kDistance[i]);
      if (raw) {
        CStyleByteMapDump(distortionCalData.raw, 1664,
                          wide ? "unsigned char DistCalDataWide" : "unsigned char DistCalDataTele");
        static char const* const kChart[5] = {"unsigned char Chart400", "unsigned char Chart700",
                                              "unsigned char Chart1000", "unsigned char Chart1500",
                                              "unsigned char Chart2000"};
        for (int i = 0; i < 5; ++i)
          CStyleByteMapDump(reinterpret_cast<u8 const*>(&distortionCalData.c30x.chart[i]), 208, kChart[i]);
      }
    }
  }
  return 0;
}

void CNVMParserDualCamera::ShowExtBaseData() {
  // Tests the block address, not the reader. A block that was recorded but found no reader
  // therefore prints the record's current contents, zeros if nothing was parsed.
  if (pExtCal == nullptr) {
    infoOutputter("No extrinsic calibration data.\n");
    return;
  }
  sExtBaseLayout9020 const& e = extBaseCalData.v9020;
  infoOutputter("Extrinsic calibration data(ver %04x):\n", extBaseCalData.version);
  // Each value is stored as a double so that one loop and one format can print every row.
  struct {
    char const* label;
    double value;
  } const rows[] = {
      {"transX", e.transX},
      {"transY", e.transY},
      {"transZ", e.transZ},
      {"rotX", e.rotX},
      {"rotY", e.rotY},
      {"rotZ", e.rotZ},
      {"disChart400", e.disChart400},
      {"disChart700", e.disChart700},
      {"disChart1000", e.disChart1000},
      {"disChart1500", e.disChart1500},
      {"disChart2000", e.disChart2000},
      {"errEuclideanMean", e.errEuclideanMean},
      {"errParallelMean", e.errParallelMean},
      {"errPerpendicularMean", e.errPerpendicularMean},
      {"errEuclideanMax", e.errEuclideanMax},
      {"errParallelMax", e.errParallelMax},
      {"errPerpendicularMax", e.errPerpendicularMax},
      {"wideThermCoefOrder0", e.wideThermCoefOrder0},
      {"wideThermCoefOrder1", e.wideThermCoefOrder1},
      {"wideThermCoefOrder2", e.wideThermCoefOrder2},
      {"wideThermCoefOrder3", e.wideThermCoefOrder3},
      {"wideThermCoefOrder4", e.wideThermCoefOrder4},
      {"teleThermCoefOrder0", e.teleThermCoefOrder0},
      {"teleThermCoefOrder1", e.teleThermCoefOrder1},
      {"teleThermCoefOrder2", e.teleThermCoefOrder2},
      {"teleThermCoefOrder3", e.teleThermCoefOrder3},
      {"teleDEFLdt", e.teleDEFLdt},
      {"teleTempCorrectedEFL", e.teleTempCorrectedEFL},
      {"teleTempCorrectedTemp", e.teleTempCorrectedTemp},
      {"refTemp", e.refTemp},
      {"wideDEFLdt", e.wideDEFLdt},
      {"wideTempCorrectedEFL", e.wideTempCorrectedEFL},
      {"wideTempCorrectedTemp", e.wideTempCorrectedTemp},
      {"wideAPSEFL", e.wideAPSEFL},
      {"wideAPSOffset", e.wideAPSOffset},
      {"teleAPSEFL", e.teleAPSEFL},
      {"teleAPSOffset", e.teleAPSOffset},
  };
  for (auto const& r : rows) infoOutputter("         %s = %.16f\n", r.label, r.value);
}

// The distance also decides what table points to: 0 means the full sDistortionCalData, anything
// else a single chart. A mismatched pair would read the wrong layout.
void CNVMParserDualCamera::ShowDistortionData(void const* table, int distance) {
  char prefix[32];
  lumo_snprintf(prefix, sizeof prefix, "%s", IsWide() ? "wide_" : "tele_");
  if (distance != 0) {
    // For distance 700 on a wide module the prefix becomes wide_chart700_, which fits easily in 32
    // bytes.
    lumo_snprintf(prefix, sizeof prefix, "%schart%d_", IsWide() ? "wide_" : "tele_", distance);
    sDistortionChartC3 const* c = static_cast<sDistortionChartC3 const*>(table);
    infoOutputter("          %smag_oc_x = %.16f\n", prefix, c->mag_oc_x);
    infoOutputter("          %smag_oc_y = %.16f\n", prefix, c->mag_oc_y);
    // The numbered members are gathered into arrays so that loops can print them; the labels count
    // from 1, so index 0 prints as focus1.
    double const pfl[5] = {c->focus1_pfl, c->focus2_pfl, c->focus3_pfl, c->focus4_pfl, c->focus5_pfl};
    double const dac[5] = {c->focus1DAC, c->focus2DAC, c->focus3DAC, c->focus4DAC, c->focus5DAC};
    for (int i = 0; i < 5; ++i) infoOutputter("          %sfocus%d_pfl = %.16f\n", prefix, i + 1, pfl[i]);
    for (int i = 0; i < 5; ++i) infoOutputter("          %sfocus%d_dac = %.16f\n", prefix, i + 1, dac[i]);
    return;
  }
  sDistortionCalData const* d = static_cast<sDistortionCalData const*>(table);
  sDistortionCalLayoutC30x const& l = d->c30x;
  infoOutputter("          %serror_reprojection_mean = %.16f\n", prefix, l.error_reprojection_mean);
  infoOutputter("          %serror_reprojection_max = %.16f\n", prefix, l.error_reprojection_max);
  infoOutputter("          %sefl = %.16f\n", prefix, l.efl);
  infoOutputter("          %sradius = %.16f\n", prefix, l.radius);
  infoOutputter("          %soc_x = %.16f\n", prefix, l.oc_x);
  infoOutputter("          %soc_y = %.16f\n", prefix, l.oc_y);
  infoOutputter("          %sdis_oc_x = %.16f\n", prefix, l.dis_oc_x);
  infoOutputter("          %sdis_oc_y = %.16f\n", prefix, l.dis_oc_y);
  infoOutputter("          %saps_model_linear_m = %.16f\n", prefix, l.aps_model_linear_m);
  infoOutputter("          %saps_model_linear_b = %.16f\n", prefix, l.aps_model_linear_b);
  infoOutputter("          %sapsOpticalOffset = %.16f\n", prefix, l.apsOpticalOffset);
  // The posture line needs known build info, a tele module and a recorded dual build-info block;
  // otherwise it is left out.
  if (GetBuildInfoCameraProject() != 0 && !IsWide() && pDualBuildInfo != nullptr)
    infoOutputter("       %sdual_info_CalibrationPosture = 0x%02x\n", prefix, d->dual_info_CalibrationPosture);
}
