#include "filters/DCN/CDcnGAZNMetaManager.h"

#include <string.h>

#include "common/Unaligned.h"
#include "filters/IC/sMetaData.h"
#include "lumo/CLogger.h"
#include "service/CROIService.h"

#define GAZN_SOURCE "filters/DCN/CDcnGAZNMetaManager"
#define GAZN_ERR(level, format, ...) LUMO_ERROR_AT(level, GAZN_SOURCE, __LINE__, format __VA_OPT__(, ) __VA_ARGS__)
#define GAZN_WRN(level, format, ...) LUMO_WARN_AT(level, GAZN_SOURCE, __LINE__, format __VA_OPT__(, ) __VA_ARGS__)

namespace {

struct sSectionPlace {
  u32 section;
  u32 bytes;
  u8* sDcnFaceMetaRecord::*member;
};
sSectionPlace const kSections[] = {
    {kDcnMetaCommonSection, kDcnMetaCommonBytes, &sDcnFaceMetaRecord::common},
    {kDcnMetaSection28, kDcnMetaSection28Bytes, &sDcnFaceMetaRecord::section28},
    {kDcnMetaFaceSection, kDcnMetaFaceBytes, &sDcnFaceMetaRecord::face},
    {kDcnMetaFaceDebugSection, kDcnMetaFaceDebugBytes, &sDcnFaceMetaRecord::faceDebug},
    {kDcnMetaAttnSection, kDcnMetaAttnBytes, &sDcnFaceMetaRecord::attn},
    {kDcnMetaAttnDebugSection, kDcnMetaAttnDebugBytes, &sDcnFaceMetaRecord::attnDebug},
    {kMetaDataCrcSection, sizeof(sCIspMetaDataSharedCRC), &sDcnFaceMetaRecord::checks},
};

// Bits 5-7 of section 0's u16 at 0x27A hide the user-feedback hint.
constexpr u32 kCommonUxWord = 0x27A;
constexpr u16 kCommonUxHidden = 0xE0;

void CopyString(u8* dst, char const* src, u32 size) { fwDetectorCopyString(reinterpret_cast<char*>(dst), src, size); }

}  // namespace

bool dcnFaceMetaResolve(void* record, u32 size, sDcnFaceMetaRecord* out, int dbgLevel) {
  if (out == nullptr) return false;
  memset(out, 0, sizeof *out);
  if (record == nullptr || size < (u32)kMetaDataFirstSection) {
    GAZN_ERR(dbgLevel, "host meta data record %p of %u bytes has no section table\n", record, size);
    return false;
  }
  u8* const base = static_cast<u8*>(record);
  out->base = base;
  out->size = size;
  u32 const count = UnalignedLoadAt<u32>(base, 16);
  for (sSectionPlace const& s : kSections) {
    u32 const offset = s.section < count ? MetaDataSectionOffset(base, s.section) : 0;
    if (offset == 0) continue;
    if (offset < (u32)kMetaDataFirstSection || offset > size || size - offset < s.bytes) {
      GAZN_ERR(dbgLevel, "section %u at %u (%u bytes) lies outside the record of %u bytes\n", s.section, offset,
               s.bytes, size);
      continue;
    }
    out->*s.member = base + offset;
  }
  return true;
}

void dcnFaceMetaCheck(sDcnFaceMetaRecord const& m, u32 section, u8 const* data, u32 length) {
  if (m.checks == nullptr || data == nullptr || section >= (u32)kMetaDataSectionCount) return;
  u32 const covered = length < (u32)kMetaDataCrcMaxLength ? length : (u32)kMetaDataCrcMaxLength;
  sCIspMetaDataSharedCRCEntry const e = {CRC16Truncated(reinterpret_cast<u32 const*>(data), covered, covered),
                                         (u16)covered};
  memcpy(m.checks + sizeof e * section, &e, sizeof e);
}

bool fdWriteResult(sDcnFaceMetaRecord const& m, sCIspFwDetectorFDResults const& r, u32 flags, int dbgLevel) {
  u8* const f = m.face;
  if (f == nullptr) {
    GAZN_ERR(dbgLevel, "FD: no face meta data, results not written\n");
    return false;
  }
  UnalignedStoreAt<u32>(f, kDcnMetaFaceFlags, flags);
  UnalignedStoreAt<u32>(f, 0,
           kDcnMetaFaceVersion | kDcnMetaWrittenBit | ((flags & kDcnFaceSkipped) != 0 ? (u32)kDcnMetaSkippedBit : 0u));
  UnalignedStoreAt<u32>(f, 9268, 0);
  UnalignedStoreAt<u32>(f, kDcnMetaFaceCount, r.faceCount);
  UnalignedStoreAt<u16>(f, 4, (u16)r.validFaceCount);
  CopyString(f + kDcnMetaFaceModuleVersion, fwDetectorVersion(), 19);
  memset(f + kDcnMetaFaceConfigVersion, 0, 8);
  memcpy(f + kDcnMetaFaceConfigVersion, r.configVersion, 8);

  u32 const n = r.faceCount < (u32)kDcnMetaFacesMax ? r.faceCount : (u32)kDcnMetaFacesMax;
  // Entries past the face count are cleared: a reused buffer keeps no stale faces.
  memset(f + kDcnMetaFaceEntries, 0, kDcnMetaFaceEntryBytes * kDcnMetaFacesMax);
  memset(f + kDcnMetaFaceRecords, 0, kDcnMetaFaceRecordBytes * kDcnMetaFacesMax);
  for (u32 i = 0; i < n; ++i) {
    sCIspFwDetectorFace const& face = r.faces[i];
    u8* const e = f + kDcnMetaFaceEntries + kDcnMetaFaceEntryBytes * i;
    UnalignedStoreAt<u32>(e, 0, (face.primary & 1u) | (face.orientation & 15u) << 1 | (face.trackReset & 1u) << 5);
    for (u32 k = 0; k < 3; ++k) UnalignedStoreAt<f32>(e, 4 + 4 * k, face.pose[k]);
    UnalignedStoreAt<f32>(e, 16, face.z);
    UnalignedStoreAt<f32>(e, 20, face.x);
    UnalignedStoreAt<f32>(e, 24, face.y);
    UnalignedStoreAt<f32>(e, 28, face.w);
    UnalignedStoreAt<f32>(e, 32, face.h);
    UnalignedStoreAt<f32>(e, 36, face.score);
    UnalignedStoreAt<u32>(e, 40, face.reserved1);
    u8* const rec = f + kDcnMetaFaceRecords + kDcnMetaFaceRecordBytes * i;
    UnalignedStoreAt<u32>(rec, 0, face.reserved2);
    UnalignedStoreAt<f32>(rec, 4, face.x);
    UnalignedStoreAt<f32>(rec, 8, face.y);
    UnalignedStoreAt<f32>(rec, 12, face.w);
    UnalignedStoreAt<f32>(rec, 16, face.h);
    rec[26] = 0;
  }
  memcpy(f + kDcnMetaFaceTail, reinterpret_cast<u8 const*>(&r) + offsetof(sCIspFwDetectorFDResults, selectionThreshold),
         kDcnMetaFaceTailBytes);
  static_assert(sizeof(sCIspFwDetectorFDResults) - offsetof(sCIspFwDetectorFDResults, selectionThreshold) ==
                kDcnMetaFaceTailBytes);

  // Checks in the record's order; a section the record lacks keeps none.
  dcnFaceMetaCheck(m, kDcnMetaSection28, m.section28, kDcnMetaSection28Bytes);
  dcnFaceMetaCheck(m, kDcnMetaCommonSection, m.common, kDcnMetaCommonBytes);
  dcnFaceMetaCheck(m, kDcnMetaFaceSection, f, kDcnMetaFaceBytes);
  return true;
}

void fdPrepareSections(sDcnFaceMetaRecord const& m, bool replay) {
  struct Place {
    u8* at;
    u32 bytes, version;
  } const places[] = {{m.face, kDcnMetaFaceBytes, kDcnMetaFaceVersion},
                      {m.faceDebug, kDcnMetaFaceDebugBytes, kDcnMetaFaceDebugVersion}};
  for (Place const& p : places) {
    if (p.at == nullptr) continue;
    if (replay) {
      UnalignedStoreAt<u32>(p.at, 0, (UnalignedLoadAt<u32>(p.at, 0) & ~(u32)kDcnMetaWrittenBit & ~0xFFFFu) | p.version);
    } else {
      memset(p.at, 0, p.bytes);
      UnalignedStoreAt<u32>(p.at, 0, p.version);
    }
  }
}

bool fdWriteTime(sDcnFaceMetaRecord const& m, eDcnFaceTime field, u64 value) {
  if (m.face == nullptr) return false;
  UnalignedStoreAt<u64>(m.face, field, value);
  return true;
}

u64 fdReadTime(sDcnFaceMetaRecord const& m, eDcnFaceTime field) {
  return m.face != nullptr ? UnalignedLoadAt<u64>(m.face, field) : 0;
}

bool fdWriteFov(sDcnFaceMetaRecord const& m, f32 cx, f32 cy, f32 radius) {
  if (m.face == nullptr) return false;
  UnalignedStoreAt<f32>(m.face, 9288, cx);
  UnalignedStoreAt<f32>(m.face, 9292, cy);
  UnalignedStoreAt<f32>(m.face, 9296, radius);
  return true;
}

bool fdWriteDebug(sDcnFaceMetaRecord const& m, sDcnFaceDebugInput const& in, int dbgLevel) {
  u8* const d = m.faceDebug;
  if (d == nullptr) return false;
  if ((in.input != nullptr && in.inputBytes > (u32)kDcnMetaFaceDebugInputBytes) ||
      (in.output != nullptr && in.outputBytes > (u32)kDcnMetaFaceDebugOutputBytes)) {
    GAZN_ERR(dbgLevel, "FD: debug images of %u and %u bytes do not fit\n", in.inputBytes, in.outputBytes);
    return false;
  }
  UnalignedStoreAt<u32>(d, 0, kDcnMetaFaceDebugVersion | kDcnMetaWrittenBit);
  UnalignedStoreAt<u32>(d, 28, 0);
  u32 const words[] = {0x18, 0x1EC, 0x1F0};
  for (u32 k = 0; k < 3; ++k) UnalignedStoreAt<u32>(d, 32 + 4 * k, m.common != nullptr ? UnalignedLoadAt<u32>(m.common, words[k]) : 0u);
  UnalignedStoreAt<u32>(d, 44, in.descriptorWord);
  UnalignedStoreAt<u16>(d, 48, in.inputStride);
  if (in.input != nullptr) memcpy(d + kDcnMetaFaceDebugInput, in.input, in.inputBytes);
  if (in.output != nullptr) memcpy(d + kDcnMetaFaceDebugOutput, in.output, in.outputBytes);
  return true;
}

bool fdInjectedInput(sDcnFaceMetaRecord const& m, u8* image, u32 size) {
  u8 const* const d = m.faceDebug;
  if (d == nullptr || d[4] == 0 || image == nullptr || size < (u32)kDcnMetaFaceDebugInputBytes) return false;
  memcpy(image, d + kDcnMetaFaceDebugInput, kDcnMetaFaceDebugInputBytes);
  return true;
}

bool fdRecordedCheckpoint(sDcnFaceMetaRecord const& m, sCIspFwDetectorFdPostProcCheckpoint* out) {
  if (m.face == nullptr || out == nullptr || (UnalignedLoadAt<u32>(m.face, kDcnMetaFaceFlags) & kDcnFaceDecoded) == 0)
    return false;
  u32 const at = kDcnMetaFaceTail + (u32)(offsetof(sCIspFwDetectorFDResults, checkpoint) -
                                          offsetof(sCIspFwDetectorFDResults, selectionThreshold));
  static_assert(kDcnMetaFaceTail + offsetof(sCIspFwDetectorFDResults, checkpoint) -
                        offsetof(sCIspFwDetectorFDResults, selectionThreshold) ==
                    9028,
                "the checkpoint lies at 9028 of the face section");
  memcpy(out, m.face + at, sizeof *out);
  return true;
}

bool fdTimestampOverride(sDcnFaceMetaRecord const& m, u64* stamp) {
  u8 const* const d = m.faceDebug;
  if (d == nullptr || d[5] == 0 || stamp == nullptr) return false;
  *stamp = UnalignedLoadAt<u64>(d, 8);
  return true;
}

CDcnGAZNMetaManager::CDcnGAZNMetaManager(CObject* parent) : CObject("GAZNMetaManager", parent), internal(nullptr) {
  DbgLevelSet(kDcnMetaDbgLevel);
  reset();
}

CDcnGAZNMetaManager::~CDcnGAZNMetaManager() = default;

void CDcnGAZNMetaManager::reset() {
  internal = nullptr;
  memset(&record, 0, sizeof record);
}

void CDcnGAZNMetaManager::initialize(void* s, u32 internalSize, void* h, u32 hostSize) {
  reset();
  if (s == nullptr || h == nullptr) {
    GAZN_ERR(DbgLevelGet(), "ROI: meta data missing: sMeta %p hMeta %p\n", s, h);
    return;
  }
  if (internalSize < sizeof(sMetaData)) {
    GAZN_ERR(DbgLevelGet(), "FD null meta data\n");
    return;
  }
  internal = static_cast<sMetaData*>(s);
  if (!dcnFaceMetaResolve(h, hostSize, &record, DbgLevelGet())) return;
  if (record.face == nullptr || record.attn == nullptr)
    GAZN_ERR(DbgLevelGet(), "ROI: meta data missing: pFd %p pAttn %p\n", static_cast<void*>(record.face),
             static_cast<void*>(record.attn));
}

bool CDcnGAZNMetaManager::getOneFace(sCIspFwDetectorFace* face, u32* index) const {
  u8 const* const f = record.face;
  if (face == nullptr || f == nullptr || (UnalignedLoadAt<u32>(f, 0) & kDcnMetaWrittenBit) == 0) return false;
  u32 count = UnalignedLoadAt<u32>(f, kDcnMetaFaceCount);
  if (count > (u32)kDcnMetaFacesMax) count = kDcnMetaFacesMax;
  for (u32 i = 0; i < count; ++i) {
    u8 const* const e = f + kDcnMetaFaceEntries + kDcnMetaFaceEntryBytes * i;
    u32 const bits = UnalignedLoadAt<u32>(e, 0);
    if ((bits & 1u) == 0) continue;
    memset(face, 0, sizeof *face);
    face->primary = 1;
    face->orientation = bits >> 1 & 15u;
    face->trackReset = (u8)(bits >> 5 & 1u);
    for (u32 k = 0; k < 3; ++k) face->pose[k] = UnalignedLoadAt<f32>(e, 4 + 4 * k);
    face->z = UnalignedLoadAt<f32>(e, 16);
    face->x = UnalignedLoadAt<f32>(e, 20);
    face->y = UnalignedLoadAt<f32>(e, 24);
    face->w = UnalignedLoadAt<f32>(e, 28);
    face->h = UnalignedLoadAt<f32>(e, 32);
    face->score = UnalignedLoadAt<f32>(e, 36);
    face->reserved1 = UnalignedLoadAt<u32>(e, 40);
    face->reserved2 = UnalignedLoadAt<u32>(f + kDcnMetaFaceRecords + kDcnMetaFaceRecordBytes * i, 0);
    if (index != nullptr) *index = i;
    return true;
  }
  return false;
}

u32 CDcnGAZNMetaManager::frameId() const {
  return record.base != nullptr && record.size >= 16 ? UnalignedLoadAt<u32>(record.base, 12) : 0xFFFFFFFFu;
}

int CDcnGAZNMetaManager::updateFDWithLandmarkRegressor(sCIspFwDetectorFace const& face, u32 i) {
  u8* const f = record.face;
  if (f == nullptr || i >= (u32)kDcnMetaFacesMax) return 0;
  UnalignedStoreAt<u32>(f, kDcnMetaFaceFlags, UnalignedLoadAt<u32>(f, kDcnMetaFaceFlags) | kDcnFaceRegressed);
  u8* const e = f + kDcnMetaFaceEntries + kDcnMetaFaceEntryBytes * i;
  UnalignedStoreAt<f32>(e, 20, face.x);
  UnalignedStoreAt<f32>(e, 24, face.y);
  UnalignedStoreAt<f32>(e, 28, face.w);
  UnalignedStoreAt<f32>(e, 32, face.h);
  f[kDcnMetaFaceRecords + kDcnMetaFaceRecordBytes * i + 26] = 1;
  dcnFaceMetaCheck(record, kDcnMetaFaceSection, f, kMetaDataCrcMaxLength);
  return 1;
}

bool CDcnGAZNMetaManager::OutputIO(u32 replaceByte, u32 at, u32 capacity, void* data, u32 rowLength, u32 rows,
                                   bool read) {
  u8* const d = record.attnDebug;
  if (d == nullptr) return false;
  u64 const bytes = (u64)rowLength * rows;
  if (data == nullptr || bytes > capacity) {
    GAZN_ERR(DbgLevelGet(), "AD: %u x %u bytes do not fit the debug place of %u bytes\n", rowLength, rows, capacity);
    return false;
  }
  if (read || d[replaceByte] != 0)
    memcpy(data, d + at, (size_t)bytes);
  else
    memcpy(d + at, data, (size_t)bytes);
  return true;
}

bool CDcnGAZNMetaManager::attnResOutputIO(void* data, u32 rowLength, u32 rows, bool read) {
  return OutputIO(4, kDcnMetaAttnCrop, kDcnMetaAttnInput - kDcnMetaAttnCrop, data, rowLength, rows, read);
}
bool CDcnGAZNMetaManager::attnGocOutputIO(void* data, u32 rowLength, u32 rows, bool read) {
  return OutputIO(5, kDcnMetaAttnInput, kDcnMetaAttnOutput - kDcnMetaAttnInput, data, rowLength, rows, read);
}
bool CDcnGAZNMetaManager::attnNetOutputIO(void* data, u32 rowLength, u32 rows, bool read) {
  return OutputIO(6, kDcnMetaAttnOutput, kDcnMetaAttnDebugBytes - kDcnMetaAttnOutput, data, rowLength, rows, read);
}

bool CDcnGAZNMetaManager::attnWriteResult(sCIspFwDetectorADResults const& r, u64 flags) {
  u8* const a = record.attn;
  if (a == nullptr) {
    GAZN_WRN(DbgLevelGet(), "AD: meta data not enabled\n");
    return false;
  }
  u8 const* const rb = reinterpret_cast<u8 const*>(&r);
  UnalignedStoreAt<u32>(a, 0, kDcnMetaAttnVersion | kDcnMetaWrittenBit | (r.pass != 0 ? (u32)kDcnMetaPassBit : 0u));
  UnalignedStoreAt<u64>(a, 972, flags);
  memcpy(a + 724, r.configVersion, 8);
  CopyString(a + 744, fwDetectorVersion(), 19);
  UnalignedStoreAt<u32>(a, 4, r.filled);
  UnalignedStoreAt<u32>(a, 8, r.qualityFlags);
  bool const hidden = record.common != nullptr && (UnalignedLoadAt<u16>(record.common, kCommonUxWord) & kCommonUxHidden) != 0;
  UnalignedStoreAt<u32>(a, 1068, hidden ? 0u : r.uxFeedback);
  memcpy(a + 1088, rb + 808, 108);
  static_assert(sizeof(sCIspFwDetectorADResults) == 808 + 108);

  if (r.filled != 0) {
    u32 const faces = record.face != nullptr ? UnalignedLoadAt<u32>(record.face, kDcnMetaFaceCount) : 0;
    if (r.tag >= faces) {
      GAZN_ERR(DbgLevelGet(), "\033[31m\"faceId %d, numOfFace %d frNbr %d %d\"\033[39m\n", (int)r.tag, (int)faces,
               (int)frameId(), internal != nullptr ? (int)internal->frameNumber : -1);
    } else {
      UnalignedStoreAt<u32>(a, 12, (r.attentive & 1u) | (r.occluded & 1u) << 1 | (r.glasses & 1u) << 2);
      UnalignedStoreAt<f32>(a, 16, r.attention);
      memcpy(a + 20, r.occlusionMap, sizeof r.occlusionMap);
      UnalignedStoreAt<u32>(a, 596, r.tag);
      UnalignedStoreAt<f32>(a, 600, r.glassesProbability);
      UnalignedStoreAt<i16>(a, 604, r.cropX);
      UnalignedStoreAt<i16>(a, 606, r.cropY);
      UnalignedStoreAt<u16>(a, 608, r.cropWidth);
      UnalignedStoreAt<u16>(a, 610, r.cropHeight);
      memcpy(a + 612, rb + 44, 16);
      memcpy(a + 628, &r.landmarks, sizeof r.landmarks);
      UnalignedStoreAt<u32>(a, 980, r.occlusionBits);
    }
    memcpy(a + 764, rb + 760, 48);
    if (record.attnDebug != nullptr) UnalignedStoreAt<u16>(record.attnDebug, 0, (u16)kDcnMetaAttnDebugVersion);
  }
  CLogger::Log("fr %d fd %d ad %d ux %d z %.3f od (%d %.3f)\n", (int)frameId(), (int)UnalignedLoadAt<u32>(a, 4),
               (int)UnalignedLoadAt<u32>(a, 8), (int)UnalignedLoadAt<u32>(a, 1068), (double)UnalignedLoadAt<f32>(a, 1096), (int)UnalignedLoadAt<u32>(a, 1200),
               (double)UnalignedLoadAt<f32>(a, 1196));
  dcnFaceMetaCheck(record, kDcnMetaAttnSection, a, kMetaDataCrcMaxLength);
  return true;
}

int CDcnGAZNMetaManager::roiAdd(u32 channel, CROIService* roi) {
  u8 const* const f = record.face;
  if (internal == nullptr || f == nullptr) {
    GAZN_ERR(DbgLevelGet(), "Skip ROI pMetaData %p pFd %p\n", static_cast<void*>(internal),
             static_cast<void const*>(f));
    return -1;
  }
  u32 const header = UnalignedLoadAt<u32>(f, 0);
  if ((header & kDcnMetaSkippedBit) != 0) return -1;
  if ((UnalignedLoadAt<u32>(f, kDcnMetaFaceFlags) & kDcnFaceDecoded) == 0) {
    GAZN_ERR(DbgLevelGet(), "ROI: unfinished FD frames\n");
    return -1;
  }
  _sROIInfoNode node;
  memset(&node, 0, sizeof node);
  u8* const b = node.bytes;
  UnalignedStoreAt<u32>(b, 4, channel);
  UnalignedStoreAt<u32>(b, 32, channel);
  UnalignedStoreAt<u64>(b, 8, internal->frameTimestamp);
  UnalignedStoreAt<u32>(b, 16, internal->frameNumber);
  UnalignedStoreAt<u32>(b, 20, 0);
  UnalignedStoreAt<u64>(b, 24, 0xFFFFFFFFull);
  for (u32 k = 0; k < 4; ++k) UnalignedStoreAt<f32>(b, 36 + 4 * k, 1.0f);
  UnalignedStoreAt<u32>(b, 1720, 15);
  u32 count = UnalignedLoadAt<u32>(f, kDcnMetaFaceCount);
  if (count > (u32)kDcnMetaFacesMax) count = kDcnMetaFacesMax;
  for (u32 i = 0; i < count; ++i) {
    u8 const* const e = f + kDcnMetaFaceEntries + kDcnMetaFaceEntryBytes * i;
    if ((UnalignedLoadAt<u32>(e, 0) & 1u) == 0) continue;
    UnalignedStoreAt<u32>(b, 20, 1);
    f32 const box[4] = {UnalignedLoadAt<f32>(e, 20) / 1104.0f, UnalignedLoadAt<f32>(e, 24) / 1312.0f, UnalignedLoadAt<f32>(e, 28) / 1104.0f,
                        UnalignedLoadAt<f32>(e, 32) / 1312.0f};
    for (u32 k = 0; k < 4; ++k) {
      UnalignedStoreAt<f32>(b, 72 + 4 * k, box[k]);
      UnalignedStoreAt<f32>(b, 56 + 4 * k, box[k]);
    }
    UnalignedStoreAt<f32>(b, 108, UnalignedLoadAt<f32>(e, 36));
    UnalignedStoreAt<f32>(b, 124, UnalignedLoadAt<f32>(e, 12));
    UnalignedStoreAt<f32>(b, 128, UnalignedLoadAt<f32>(e, 4));
    UnalignedStoreAt<f32>(b, 132, UnalignedLoadAt<f32>(e, 8));
    UnalignedStoreAt<f32>(b, 136, UnalignedLoadAt<f32>(e, 16));
    UnalignedStoreAt<u32>(b, 140, 4);
    UnalignedStoreAt<u32>(b, 144, 4);
    u32 const attn = record.attn != nullptr ? UnalignedLoadAt<u32>(record.attn, 0) : 0;
    bool const written = (attn & kDcnMetaWrittenBit) != 0;
    b[104] = written ? (u8)((attn & kDcnMetaPassBit) != 0) : 1;
    b[105] = written ? 1 : 0;
    b[106] = 1;
    break;
  }
  if (roi != nullptr) roi->AddROI(kDcnRoiFaceHistory, &node);
  return 0;
}

void CDcnGAZNMetaManager::LogFDResult(sCIspFwDetectorFace const& face, u32 mode) {
#define GAZN_FACE_LINES(out)                                                                                         \
  do {                                                                                                               \
    out("Face %c(%.1f %.1f %.1f %.1f) Score: %.3f\n", face.primary != 0 ? '*' : ' ', (double)face.x, (double)face.y, \
        (double)face.w, (double)face.h, (double)face.score);                                                         \
    out("\t Pose (%.3f %.3f %.3f) Z %.3f\n", (double)face.pose[0], (double)face.pose[1], (double)face.pose[2],       \
        (double)face.z);                                                                                             \
  } while (0)
  if (mode == 0)
    GAZN_FACE_LINES(CLogger::Log);
  else if (mode == 1)
    GAZN_FACE_LINES(CLogger::Print);
#undef GAZN_FACE_LINES
}
