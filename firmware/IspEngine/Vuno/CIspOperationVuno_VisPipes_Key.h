// The operation that runs an image from memory through one or both vision
// pipes (pre-processing, down-scaling and a resizer each) and the key-point
// stage, writing the scaled images back to memory. Its PIO list programs
// each enabled pipe's size registers and its 200-word register image.
#pragma once

#include "IspEngine/Vuno/CIspOperationVuno.h"

// A vision pipe's configuration: u32 words C[i] at byte 4 i; the raw
// override's 68 image words from byte 76 and its table from byte 588.
struct sCIspGeneralProcessParamVisPipeCfg {
  enum : u32 { kBytes = 5708, kRawWords = 68, kRawAt = 76, kTableAt = 588, kTableWords = (kBytes - kTableAt) / 4 };
  u8 bytes[kBytes];
  u32 C(u32 i) const;
  void SetC(u32 i, u32 v);
};
static_assert(sizeof(sCIspGeneralProcessParamVisPipeCfg) == 5708);

struct sCIspGeneralProcessGCPrimConf_VisPipesKey {
  u32 flags;  // bit 0 pipe 0, bit 1 pipe 1, bit 2 key points
  u32 inputWidth, inputHeight;
  sCIspGeneralProcessParamVisPipeCfg pipes[2];
  u8 reserved[11648 - 12 - 2 * 5708];
};
static_assert(sizeof(sCIspGeneralProcessGCPrimConf_VisPipesKey) == 11648);

struct _sResizeParam {
  u16 inputWidth, inputHeight;
  float x, y, width, height;
  u16 outputWidth, outputHeight;
};
static_assert(sizeof(_sResizeParam) == 24);

struct ResizeConfig {
  u16 inputWidth, inputHeight, outputWidth, outputHeight;
  u32 coefficients[6];
  u8 options[2];
};

struct sCIspGeneralProcessParamVisPipeMMS {
  u32 words[3];
};

// The key-point results of a run, as ReadAllResultFromHW leaves them.
struct sVisPipeKeyResult {
  u32 count;     // pipe base + 0x384
  u16 half[2];   // the halves of + 0x388
  u64 first;     // + 0x38C (low), + 0x390 (high)
  u64 second;    // + 0x394 (low), + 0x398 (high)
};

class CIspOperationVuno_VisPipes_Key : public CIspOperationVuno {
 public:
  enum : u32 {
    kKind = 6,
    kImageWords = 200,
    kPipe0 = 0x13000,
    kPipe1 = 0x14000,
    kImageAt = 0x80,
    kResultAt = 0x384,
    kPatchWords = 64,
    kSuppliedPatchWords = 16,
  };
  CIspOperationVuno_VisPipes_Key(char const* name, CObject* parent, _sResizeParam const& resize,
                                 void* pioMemory = nullptr, u32 bytes = 0);
  ~CIspOperationVuno_VisPipes_Key() override;
  bool Ready() const { return built; }

  // Regenerates the operation from `config` (its memory kept).
  int setConfig(sCIspGeneralProcessGCPrimConf_VisPipesKey const* config);
  static void configReset(sCIspGeneralProcessGCPrimConf_VisPipesKey* config);
  static void configRes(sCIspGeneralProcessGCPrimConf_VisPipesKey* config, ResizeConfig const& res, u32 pipe);
  static void configMms(sCIspGeneralProcessGCPrimConf_VisPipesKey* config,
                        sCIspGeneralProcessParamVisPipeMMS const& mms, u32 pipe);
  // The PIO words this operation takes with `config`.
  static u32 PioWords();

  // Not built for frame buffers: -1.
  int PrepareDMA(CISPLogicalDMAManagerVuno*, CBuffer**, u32, bool) override { return -1; }
  // Slots: 0 input, 1 pipe 0's output, 2 pipe 1's output. 0, or -1 (logged)
  // for a slot the run needs that is missing or not whole pixels.
  int PrepareDMA(CISPLogicalDMAManagerVuno* dma, _sBufferInfo** buffers, u32 count, bool disableFirst) override;
  int RunTimeEstimateGet() override { return -1; }
  // Reads the key-point results of the last pipe used from the bank's live
  // registers into a sVisPipeKeyResult.
  void ReadAllResultFromHW(u32 bank, void* results) override;
  static int ISRVisProcDone(void* context, u32 status, u32 source, u32 argument, u32 semaphore);

  // Appends a table upload: the table's address register, then its words
  // to its data port in packets of at most 4,096: count + ceil(count /
  // 4096) + 2 words, 0 when `room` cannot hold them.
  static u32 GenPIOTableWrite(u32* destination, u32 room, u32 const* words, u32 count, u32 start, u32 table);

  sCIspGeneralProcessGCPrimConf_VisPipesKey const& Config() const { return *config; }
  u32 const* Image(u32 pipe) const { return pipe < 2 ? image + 4 + kImageWords * pipe : nullptr; }
  u32 ScaledWidth(u32 p) const { return p < 2 ? scaledW[p] : 0; }
  u32 ScaledHeight(u32 p) const { return p < 2 ? scaledH[p] : 0; }

 private:
  bool CommonInit(sCIspGeneralProcessGCPrimConf_VisPipesKey const* cfg, void* memory, u32 bytes, u32 mode);
  bool GenerateOneVisPipe(sCIspGeneralProcessParamVisPipeCfg const& pc, u32 pipe);
  bool BindDma(CISPLogicalDMAManagerVuno* m, u32 id, _sBufferInfo* b, u32 width, u32 height, u32 format,
               u32 pixelBytes);

  u32* image;  // 480 words: a 4-word size area, then the two pipes' images
  sCIspGeneralProcessGCPrimConf_VisPipesKey* config;
  u16 inW[2], inH[2], scaledW[2], scaledH[2], resW[2], resH[2];
  bool pipe0, pipe1, keys, second;
  bool built;
};
