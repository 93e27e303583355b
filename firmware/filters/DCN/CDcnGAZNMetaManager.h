// The network faces and the attention result in the host metadata record:
// the sections the face and attention network filters write (face 35, face
// debug 38, attention 40, attention debug 41), the check values they
// refresh, and the region-of-interest node of the frame's face. Every
// section is reached through the record's offset table and used only when
// it lies whole inside the caller's buffer.
#pragma once

#include "common/misc/CIspMetaDataCrc.h"
#include "filters/DCN/modules/fd/FwDetectorAdPostProc.h"
#include "filters/DCN/modules/fd/FwDetectorFdDecoder.h"
#include "lumo/CObject.h"

struct sMetaData;
class CROIService;

enum : u32 {
  kDcnMetaCommonSection = 0,
  kDcnMetaSection28 = 28,
  kDcnMetaFaceSection = 35,
  kDcnMetaFaceDebugSection = 38,
  kDcnMetaAttnSection = 40,
  kDcnMetaAttnDebugSection = 41,

  kDcnMetaCommonBytes = 760,
  kDcnMetaSection28Bytes = 116,
  kDcnMetaFaceBytes = 10032,
  kDcnMetaFaceDebugBytes = 148024,
  kDcnMetaAttnBytes = 1788,
  kDcnMetaAttnDebugBytes = 246036,

  kDcnMetaFaceVersion = 16,
  kDcnMetaFaceDebugVersion = 8,
  kDcnMetaAttnVersion = 20,
  kDcnMetaAttnDebugVersion = 10,
  kDcnMetaWrittenBit = 1u << 16,
  kDcnMetaSkippedBit = 1u << 17,  // face section: frame not run through the network
  kDcnMetaPassBit = 1u << 17,     // attention section: the face passed

  // Result flags of the face section (word 9264).
  kDcnFaceDecoded = 1u << 0,
  kDcnFaceSkipped = 1u << 1,
  kDcnFaceRegressed = 1u << 2,

  kDcnMetaFacesMax = 16,
  kDcnMetaFaceEntries = 8,
  kDcnMetaFaceEntryBytes = 44,
  kDcnMetaFaceRecords = 712,
  kDcnMetaFaceRecordBytes = 516,
  kDcnMetaFaceConfigVersion = 8968,
  kDcnMetaFaceModuleVersion = 8988,
  kDcnMetaFaceTail = 9008,
  kDcnMetaFaceTailBytes = 116,
  kDcnMetaFaceCount = 9260,
  kDcnMetaFaceFlags = 9264,

  // The face debug section.
  kDcnMetaFaceDebugInput = 56,
  kDcnMetaFaceDebugInputBytes = 114688,
  kDcnMetaFaceDebugOutput = 114744,
  kDcnMetaFaceDebugOutputBytes = 14336,

  // The attention debug section: replace bytes and recorded data.
  kDcnMetaAttnCrop = 20,
  kDcnMetaAttnInput = 114708,
  kDcnMetaAttnOutput = 229396,

  kDcnRoiFaceHistory = 2,  // region-of-interest history of the network faces
  kDcnMetaDbgLevel = 10,
};

// The sections of one host metadata record used here; a member is null when
// its section is absent or does not lie whole inside the record's buffer.
struct sDcnFaceMetaRecord {
  u8* base;
  u32 size;
  u8* common;
  u8* section28;
  u8* face;
  u8* faceDebug;
  u8* attn;
  u8* attnDebug;
  u8* checks;  // sCIspMetaDataSharedCRC, reached bytewise (host offsets need not be aligned)
};

// Finds the sections of a record of `size` bytes. A section whose offset
// lies in the header, or that runs past the buffer, is refused with an error
// and left null. False (all null) when the record cannot hold its header.
bool dcnFaceMetaResolve(void* record, u32 size, sDcnFaceMetaRecord* out, int dbgLevel);

// Refreshes the check node of a resolved section over its first min(length,
// 512) bytes; an absent section or check table changes nothing.
void dcnFaceMetaCheck(sDcnFaceMetaRecord const& m, u32 section, u8 const* data, u32 length);

// Writes the decoder results into the face section with the result flags
// (kDcnFaceDecoded after decoding, kDcnFaceSkipped with empty results for a
// frame the network did not see) and refreshes the checks of sections 28, 0
// and 35, each only when present. No face section: an error, false.
bool fdWriteResult(sDcnFaceMetaRecord const& m, sCIspFwDetectorFDResults const& results, u32 flags, int dbgLevel);

// Readies the face sections of a frame as it arrives: outside replay the
// face and face debug sections are cleared and given their layout versions;
// a record played back keeps both (the recorded faces, a host-injected
// network input and time stamp) with only their written bits cleared.
void fdPrepareSections(sDcnFaceMetaRecord const& m, bool replay);

// The time fields of the face section, by offset.
enum eDcnFaceTime : u32 {
  kDcnFaceTimeStamp = 9252,     // given to the decoder
  kDcnFaceTimeSystem = 9272,    // system time of the frame, us
  kDcnFaceTimeStart = 9280,     // system time of the channel start, us
  kDcnFaceTimeArrival = 9300,   // time code
  kDcnFaceTimeDone = 9308,      // time code
  kDcnFaceTimeDuration = 9316,  // network duration, time-code ticks
};
// Writes one time field; false when the record has no face section.
bool fdWriteTime(sDcnFaceMetaRecord const& m, eDcnFaceTime field, u64 value);
// The recorded time field, or 0 without a face section.
u64 fdReadTime(sDcnFaceMetaRecord const& m, eDcnFaceTime field);
// Writes the field of view used (centre x, centre y, radius).
bool fdWriteFov(sDcnFaceMetaRecord const& m, f32 cx, f32 cy, f32 radius);
// The decoder state a face section recorded from before its frame (the
// checkpoint of its results tail), when the section holds decoded results
// (result flag kDcnFaceDecoded); false otherwise.
bool fdRecordedCheckpoint(sDcnFaceMetaRecord const& m, sCIspFwDetectorFdPostProcCheckpoint* out);

// What the face filter records of one network call in the face debug section.
struct sDcnFaceDebugInput {
  u32 descriptorWord;  // the frame descriptor's u32 at offset 4
  u16 inputStride;     // bytes per line of the network input
  u8 const* input;     // the network-input image, null when host-injected
  u32 inputBytes;
  u8 const* output;  // the network output
  u32 outputBytes;
};
// Writes the face debug section: header, section 0's words at 0x18, 0x1EC
// and 0x1F0, the descriptor word and stride, the input image (unless the
// host injected it) and the network output. Images larger than their place
// are refused with an error and nothing is written; no section: false.
bool fdWriteDebug(sDcnFaceMetaRecord const& m, sDcnFaceDebugInput const& in, int dbgLevel);
// The host-injected network input: copied into `image` (which holds
// `size` bytes, at least the section's image) when the section's
// input-present byte is set; false otherwise.
bool fdInjectedInput(sDcnFaceMetaRecord const& m, u8* image, u32 size);
// The host's decoder time-stamp override, when the section carries one.
bool fdTimestampOverride(sDcnFaceMetaRecord const& m, u64* stamp);

// What the attention filter needs of a frame's records.
class CDcnGAZNMetaManager : public CObject {
 public:
  CDcnGAZNMetaManager(CObject* parent);
  ~CDcnGAZNMetaManager() override;

  void reset();
  // From the first planes of the internal metadata buffer and the host
  // metadata buffer, with their sizes.
  void initialize(void* internal, u32 internalSize, void* host, u32 hostSize);

  // The first primary face of the face section and its entry number.
  bool getOneFace(sCIspFwDetectorFace* face, u32* index) const;
  // The host record's frame number, or -1.
  u32 frameId() const;
  sMetaData* sharedMeta() const { return internal; }
  u8* attn() const { return record.attn; }
  sDcnFaceMetaRecord const& sections() const { return record; }

  // Writes the regressed box of face entry `index` back; 1, or 0 when there
  // is no such entry.
  int updateFDWithLandmarkRegressor(sCIspFwDetectorFace const& face, u32 index);
  // Record `rowLength` x `rows` bytes into the attention debug section, or
  // replace them from it when `read` or the section's replace byte is set.
  // False with no debug section or when the data does not fit its place.
  bool attnResOutputIO(void* data, u32 rowLength, u32 rows, bool read);
  bool attnGocOutputIO(void* data, u32 rowLength, u32 rows, bool read);
  bool attnNetOutputIO(void* data, u32 rowLength, u32 rows, bool read);
  // Writes the attention section; false when there is none.
  bool attnWriteResult(sCIspFwDetectorADResults const& results, u64 flags);
  // Adds the frame's face to region-of-interest history 2; 0, or -1 when the
  // frame has no finished face section.
  int roiAdd(u32 channel, CROIService* roi);

  // One face as two log lines: mode 0 logged, 1 printed, others nothing.
  static void LogFDResult(sCIspFwDetectorFace const& face, u32 mode);
  static void LogADResult(sCIspFwDetectorADResults const&, u32) {}

 private:
  bool OutputIO(u32 replaceByte, u32 at, u32 capacity, void* data, u32 rowLength, u32 rows, bool read);

  sMetaData* internal;
  sDcnFaceMetaRecord record;
};
