// The operation of the vision back-end engines: the descriptor engine
// (gradient-histogram cells and blocks over a region) with the resizer in
// front of it, and the convolution engine, built from a host primitive of a
// general-process list. Every stage is turned into PIO register writes once,
// at construction; a run only binds its buffers to logical DMAs.
#pragma once

#include "IspEngine/Vuno/CIspOperationVuno.h"

class CIspOperationVuno_Hog_Res_Conv : public CIspOperationVuno {
 public:
  // Byte offsets of the host primitive of a descriptor/resize/convolution job.
  static constexpr u32 kPrimFlags = 0;
  static constexpr u32 kPrimWidth = 4;
  static constexpr u32 kPrimHeight = 8;
  static constexpr u32 kPrimFormat = 12;
  static constexpr u32 kPrimConv = 16;
  static constexpr u32 kPrimResultsWanted = 756;
  static constexpr u32 kPrimRunTimeCoefficients = 760;
  static constexpr u32 kPrimDesc = 764;
  static constexpr u32 kPrimCoefLine = 1044;
  static constexpr u32 kPrimCoefBytes = 1046;
  static constexpr u32 kPrimCoefficients = 1088;
  static constexpr u32 kPrimBytes = 1088;
  // The vision parameters' form: the same record but for the stage bits
  // (2 descriptor, 4 convolution) and the coefficients' place.
  static constexpr u32 kParamsCoefLine = 1276;
  static constexpr u32 kParamsCoefBytes = 1278;
  static constexpr u32 kParamsCoefficients = 1280;
  // The descriptor and resize stage, from its start.
  static constexpr u32 kDescConfigure = 0;
  static constexpr u32 kDescResizeConfigure = 2;
  static constexpr u32 kDescOutputWanted = 4;
  static constexpr u32 kDescD = 8;
  static constexpr u32 kDescG = 120;
  static constexpr u32 kDescCounts = 124;
  static constexpr u32 kDescE = 140;
  static constexpr u32 kDescF = 184;
  static constexpr u32 kDescComputed = 220;
  static constexpr u32 kDescR3 = 232;
  // The match form (kind 4): flags, input, the descriptor stage and two
  // match records of 2,060 bytes.
  static constexpr u32 kMatchDesc = 20;
  static constexpr u32 kMatch1 = 296;
  static constexpr u32 kMatch2 = 2356;
  static constexpr u32 kMatchRecordBytes = 2060;
  static constexpr u32 kMatchPrimBytes = kMatch2 + kMatchRecordBytes;
  static constexpr u32 kMatchResultsWanted = 1424;
  enum : u32 {
    kPioWords = 4152,
    kPatchWords = 64,
    kSuppliedPioWords = 1038,
    kSuppliedPatchWords = 16,
    kPatchAt = 16608,
    kMaxCoefficientBytes = 0x1FFC0,
    kDescRegisters = 0x14578,
    kResizeRegisters = 0x145D8,
    kConvEngine = 0x18000,
    kConvImageWords = 440,
  };
  // Buffer slots of a run.
  enum : u32 { kSlotInput = 0, kSlotCoefficients = 1, kSlotResize = 2, kSlotDescriptor = 3, kSlotConv = 5, kSlots = 6 };
  // Frame buffers a run from CBuffers takes.
  enum : u32 { kFrameBuffers = 4 };

  // From a host primitive of `bytes` bytes (the coefficients follow the
  // record); the computed counts are written back into it. Ready() tells
  // whether it was built whole.
  CIspOperationVuno_Hog_Res_Conv(char const* name, CObject* parent, u8* primitive, u32 bytes, void* pioMemory);
  // From a host primitive of the match form (kind 4): the descriptor stage
  // and one or two match stages. A stage of invalid geometry leaves the
  // operation unready (it must not be run). The
  // buffer slots of its runs: 0 input, 1 its patch list (as the patch-warp
  // operation's), 2 match 2's input,
  // 4 and 5 the match coefficients, 6 resize and 7 descriptor outputs, 12
  // and 13 the match outputs, 14 the merged output.
  struct sMatchForm {};
  CIspOperationVuno_Hog_Res_Conv(char const* name, CObject* parent, u8* primitive, u32 bytes, void* pioMemory,
                                 sMatchForm);
  // From the vision parameters (kind 0) of `bytes` bytes, the coefficients
  // following the record; a creator's `coefficientMemory` (optional) of
  // `coefficientMemoryBytes` bytes is filled, not owned.
  struct sVisionParams {};
  CIspOperationVuno_Hog_Res_Conv(char const* name, CObject* parent, u8* params, u32 bytes, void* pioMemory,
                                 void* coefficientMemory, u32 coefficientMemoryBytes, sVisionParams);
  ~CIspOperationVuno_Hog_Res_Conv() override;
  bool Ready() const { return built; }

  static u32 GetPIOMemroySize(u32* pioWords, u32* patchWords);

  // A run from up to four frame buffers in the order PrepareDMAInOrder
  // takes: the first is the input (the operation's input format), each
  // other gives its plane 0's size / line size as height and format 4, or
  // formats[i] when given. 0, or -1 as the order's form answers.
  int PrepareDMA(CISPLogicalDMAManagerVuno* dma, CBuffer** buffers, u32 count, bool disableFirst) override;
  int PrepareDMA(CISPLogicalDMAManagerVuno* dma, CBuffer** buffers, u32 count, bool disableFirst,
                 u32 const* formats);
  // Binds the run's slots (kSlot*) to the engine's DMAs: 0, or -1 (logged)
  // for a missing slot the job needs or an address that is not whole pixels.
  int PrepareDMA(CISPLogicalDMAManagerVuno* dma, _sBufferInfo** buffers, u32 count, bool disableFirst) override;
  // The same from the buffers packed in the order of the job's outputs:
  // the input; then with a descriptor and a convolution stage the resize
  // output (when wanted), the convolution output and the descriptor output
  // (when wanted), or without the resize output only the convolution output
  // when results are wanted, else the descriptor output (when wanted) and
  // the convolution output; with a descriptor stage alone the resize and
  // descriptor outputs as wanted; without one the convolution output. The
  // coefficients are always the operation's own. A match job (kind 4) binds
  // by slot only: -1.
  int PrepareDMAInOrder(CISPLogicalDMAManagerVuno* dma, _sBufferInfo** buffers, u32 count, bool disableFirst);
  int RunTimeEstimateGet() override { return estimate; }
  void ReadAllResultFromHW(u32 bank, void* context) override;
  // Reads result table `table` of the bank being read into buffer `index`
  // of the context; a result
  // description that does not fit its buffer is not read (logged).
  int ReadOneResult(_sIspOperationResultContext* context, u32 index, u32 table);

  u32 Kind() const { return kind; }
  bool HasDescriptor() const { return descStage; }
  bool HasConvolution() const { return convStage; }
  u32 ResizeWidth() const { return resizeWidth; }
  u32 ResizeHeight() const { return resizeHeight; }
  u32 ConvLineLength() const { return convLine; }
  u32 ConvHeight() const { return convHeight; }
  u32 CoefficientCount() const { return coefCount; }
  u32 DescWordsPerRow() const { return descWordsPerRow; }
  u32 DescRows() const { return descRows; }
  u32 DescWordsPerCell() const { return descWordsPerCell; }
  // Per match engine (0, 1): its kept output line length and height, and
  // its horizontal output step.
  u32 MatchLine(u32 m) const { return m < 2 ? matchLine[m] : 0; }
  u32 MatchHeight(u32 m) const { return m < 2 ? matchHeight[m] : 0; }
  u32 MatchStep(u32 m) const { return m < 2 ? matchStep[m] : 0; }
  u32 MatchCoefficients(u32 m) const { return m < 2 ? matchCoef[m] : 0; }
  bool GeometryValid() const { return geometryValid; }

 private:
  struct sMembers {};
  CIspOperationVuno_Hog_Res_Conv(char const* name, CObject* parent, u8* primitive, u32 bytes, sMembers);
  // The convolution forms (kind 0) past their record check.
  void InitConvForm(void* pioMemory, bool descriptor, bool convolution, u32 coefLineAt, u32 coefBytesAt, u32 coefAt,
                    u8* coefficientMemory, u32 coefficientMemoryBytes);
  u32 P(u32 offset) const;     // a u32 of the convolution stage
  u32 D(u32 i) const;          // descriptor parameter D[i]
  void GenDescriptor();
  // False (logged) for a resize to a size the resizer cannot take.
  bool GenResize();
  void GenConvolution();
  // A match stage from the record at `at` into the engine of `m` (0 at
  // 0x18000, 1 at 0x19000): false for an invalid geometry.
  bool GenMatch(u32 at, u32 m);
  // The kind-0 slots; the coefficients from slot 1 when asked, else the
  // operation's own.
  int BindSlots(CISPLogicalDMAManagerVuno* m, _sBufferInfo** b, u32 count, bool disableFirst, bool coefficientsFromSlot);
  int PrepareDMA_Hog_Res_Match_Match(CISPLogicalDMAManagerVuno* m, _sBufferInfo** b, u32 count, bool disableFirst);
  bool BindDma(CISPLogicalDMAManagerVuno* m, u32 id, u64 address, u32 width, u32 height, u32 stride, u32 format,
               u32 pixelBytes, _sBufferInfo* info);

  u8* prim;
  u32 primBytes;
  bool built;
  u32 kind;
  bool descStage, convStage, descConfigured, resizeWanted, descOutputWanted, resultsWanted, runTimeCoefficients;
  u8* coefficients;
  bool ownsCoefficients;
  u32 coefBytesOffset;  // where the record keeps its coefficient bytes
  u32 coefficientBytes, coefficientHandle, coefLine;
  u32 inputFormat, inputWidth, inputHeight;
  u32 coefCount, convLine, convHeight;
  u32 descWordsPerCell, descWordsPerRow, descRows;
  u32 resizeWidth, resizeHeight;
  int estimate;
  u32 readBank;  // of the results being read
  u32 descAt;    // the descriptor stage's offset in the primitive
  bool match1, match2, merged, results2, geometryValid;
  u32 matchMode;
  u32 matchLine[2], matchHeight[2], matchStep[2], matchCoef[2];
};
