#include "common/imageflow/ImageFlowPipeTable.h"

#include "lumo/lumoFormat.h"
#include <string.h>

#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "lumo/lumoHeap.h"

namespace {

sImageFlowPipeEntry const kPipes[] = {
    {"FramevaultSink", 2, FILTER_FRAMEVAULT, 1, "", {kEndFramevault, 0, 1, false}, {kEndSink, 0, 3, false}, false},
    {"FramevaultGDE", 2, FILTER_FRAMEVAULT, 5, "", {kEndFramevault, 0, 5, false}, {kEndNone, 0, 0, false}, false},
    {"FramevaultOut",
     16,
     FILTER_FRAMEVAULT,
     0,
     "",
     {kEndFramevault, 0, 0, false},
     {kEndAlgoControl, 1, 6, false},
     false},
    {"ICOut", 0, FILTER_IC, 0, "", {kEndIC, 0, 0, false}, {kEndFramevault, 0, 0, false}, false},
    {"ICLSCOut", 1, FILTER_IC, 4, "", {kEndIC, 0, 4, false}, {kEndLSC, 0, 0, false}, false},
    {"ICDHPOut", 1, FILTER_IC, 10, "", {kEndIC, 0, 10, false}, {kEndDHP, 0, 0, true}, false},
    {"ICFESOut", 1, FILTER_IC, 6, "", {kEndIC, 0, 6, false}, {kEndNone, 0, 0, false}, false},
    {"ICPDAFFPCAFE", 2, FILTER_IC, 7, "", {kEndIC, 0, 7, false}, {kEndNone, 0, 0, false}, false},
    {"AE2IC", 0, FILTER_AE, 0, "", {kEndAE, 0, 0, false}, {kEndIC, 0, 0, false}, false},
    {"AF2IC", 0, FILTER_AF, 0, "", {kEndAF, 0, 0, false}, {kEndIC, 0, 1, false}, false},
    {"AF2LC", 0, FILTER_AF, 1, "", {kEndNone, 0, 0, false}, {kEndNone, 0, 0, false}, false},
    {"AWB2IC", 0, FILTER_AWB, 0, "", {kEndAWB, 0, 0, false}, {kEndIC, 0, 2, false}, false},
    {"AWB2Algo", 0, FILTER_AWB, 1, "", {kEndAWB, 0, 1, false}, {kEndAlgoControl, 1, 1, false}, false},
    {"ltmOut", 0, FILTER_LTM, 0, "", {kEndLTM, 0, 0, false}, {kEndFramevault, 0, 2, false}, false},
    {"dpcSettingsOut", 0, FILTER_DPC, 0, "", {kEndDPC, 0, 0, false}, {kEndAlgoControl, 1, 2, false}, false},
    {"gammaOut", 0, FILTER_TONECURVE, 0, "", {kEndToneCurve, 0, 0, false}, {kEndAlgoControl, 1, 3, false}, false},
    {"hdrOut", 0, FILTER_TONECURVE, 1, "", {kEndToneCurve, 0, 1, false}, {kEndAE, 0, 1, false}, false},
    {"LSCOut", 1, FILTER_LSC, 0, "", {kEndLSC, 0, 0, false}, {kEndIC, 0, 4, false}, false},
    {"DHPOut", 1, FILTER_DHP, 0, "", {kEndDHP, 0, 0, false}, {kEndIC, 0, 11, false}, false},
    {"ICPDAFToCAF", 0, FILTER_PDAF, 0, "", {kEndPDAF, 0, 0, false}, {kEndAF, 0, 2, false}, false},
    {"FramevaultLTM",
     0,
     FILTER_FRAMEVAULT,
     2,
     "CFRAMEVAULT_OUTPUT_LTM",
     {kEndFramevault, 0, 2, false},
     {kEndAlgoControl, 1, 0, false},
     false},
    {"FramevaultToneCurve",
     0,
     FILTER_FRAMEVAULT,
     3,
     "CFRAMEVAULT_OUTPUT_TONECURVE",
     {kEndNone, 0, 0, false},
     {kEndNone, 0, 0, false},
     false},
    {"FramevaultStripProcess",
     8,
     FILTER_FRAMEVAULT,
     4,
     "CFRAMEVAULT_OUTPUT_BES_STRIP_PROCESS",
     {kEndFramevault, 0, 4, false},
     {kEndUserAgent, 0, 0, false},
     false},
    {"Framevault2FDDcn",
     3,
     FILTER_FRAMEVAULT,
     6,
     "CFRAMEVAULT_OUTPUT_VISION_RESIZE",
     {kEndFramevault, 0, 6, false},
     {kEndFDDcn, 0, 0, true},
     false},
    {"GDE2Sink",
     0,
     FILTER_GDEPROC,
     0,
     "CGDEPROC_OUTPUT_FRAME",
     {kEndGDEProc, 0, 0, false},
     {kEndSink, 0, 2, false},
     false},
    {"GDE2IC", 0, FILTER_GDEPROC, 1, "CGDEPROC_OUTPUT_IC", {kEndGDEProc, 0, 1, false}, {kEndIC, 0, 9, false}, false},
    {"GDEDepth",
     5,
     FILTER_GDEPROC,
     2,
     "CGDEPROC_OUTPUT_DEPTH",
     {kEndGDEProc, 0, 2, true},
     {kEndFDDcn, 0, 1, false},
     false},
    {"GDENormalizedDepth",
     5,
     FILTER_GDEPROC,
     3,
     "CGDEPROC_OUTPUT_DEPTH_NORMALIZED",
     {kEndGDEProc, 0, 3, true},
     {kEndGAZNDcn, 0, 2, true},
     false},
    {"GDE2AEIR", 1, FILTER_GDEPROC, 4, "CGDEPROC_OUTPUT_AEIR", {kEndGDEProc, 0, 4, false}, {kEndAE, 0, 2, true}, false},
    {"ICStatOut0", 0, FILTER_IC, 1, "CIC_OUTPUT_STAT0", {kEndIC, 0, 1, false}, {kEndFEStat, 0, 0, false}, false},
    {"ICStatOut1", 0, FILTER_IC, 2, "CIC_OUTPUT_STAT1", {kEndIC, 0, 2, true}, {kEndFEStat, 0, 0, true}, false},
    {"ICVisionRes",
     0,
     FILTER_IC,
     8,
     "CIC_OUTPUT_VISIONRES",
     {kEndIC, 0, 8, false},
     {kEndVisionRes, 0, 0, false},
     false},
    {"ICLTMOut", 0, FILTER_IC, 5, "CIC_OUTPUT_LTM", {kEndIC, 0, 5, false}, {kEndNone, 0, 0, false}, false},
    {"IC2LC", 3, FILTER_IC, 9, "CIC_OUTPUT_LC", {kEndIC, 0, 9, false}, {kEndLensController, 0, 0, true}, false},
    {"AlgoOutLTM",
     2,
     FILTER_ALGOCONTROL,
     0,
     "CALGOCONTROL_OUTPUT_LTM",
     {kEndAlgoControl, 0, 0, false},
     {kEndLTM, 0, 1, false},
     false},
    {"AlgoOutVFlow",
     0,
     FILTER_ALGOCONTROL,
     1,
     "CALGOCONTROL_OUTPUT_FLOW",
     {kEndAlgoControl, 0, 1, false},
     {kEndVideoFlow, 0, 0, false},
     false},
    {"AlgoOutDPCStat",
     1,
     FILTER_ALGOCONTROL,
     2,
     "CALGOCONTROL_OUTPUT_DPC_STAT",
     {kEndAlgoControl, 0, 2, false},
     {kEndDPC, 0, 0, false},
     false},
    {"AlgoOutFPCAFE",
     1,
     FILTER_ALGOCONTROL,
     3,
     "CALGOCONTROL_OUTPUT_FPCAFE",
     {kEndAlgoControl, 0, 3, false},
     {kEndPDAF, 0, 0, false},
     false},
    {"AlgoOutRGBHist",
     1,
     FILTER_ALGOCONTROL,
     4,
     "CALGOCONTROL_OUTPUT_RGBHIST",
     {kEndAlgoControl, 0, 4, false},
     {kEndToneCurve, 0, 0, false},
     false},
    {"AlgoOutSFlow",
     0,
     FILTER_ALGOCONTROL,
     5,
     "CALGOCONTROL_OUTPUT_FLOW_STILL",
     {kEndAlgoControl, 0, 5, false},
     {kEndStillFlow, 0, 0, true},
     false},
    {"Algo2AE",
     1,
     FILTER_ALGOCONTROL,
     6,
     "CALGOCONTROL_OUTPUT_AE",
     {kEndAlgoControl, 0, 6, false},
     {kEndAE, 0, 0, true},
     false},
    {"Algo2AF",
     1,
     FILTER_ALGOCONTROL,
     7,
     "CALGOCONTROL_OUTPUT_AF_STAT0",
     {kEndAlgoControl, 0, 7, false},
     {kEndAF, 0, 0, true},
     false},
    {"Algo2AWB",
     1,
     FILTER_ALGOCONTROL,
     9,
     "CALGOCONTROL_OUTPUT_AWB",
     {kEndAlgoControl, 0, 9, false},
     {kEndAWB, 0, 0, true},
     false},
    {"Algo2LSC",
     1,
     FILTER_ALGOCONTROL,
     10,
     "CALGOCONTROL_OUTPUT_LSC",
     {kEndAlgoControl, 0, 10, false},
     {kEndLSC, 0, 1, true},
     false},
    {"Algo2TME",
     1,
     FILTER_ALGOCONTROL,
     11,
     "CALGOCONTROL_OUTPUT_TME",
     {kEndAlgoControl, 0, 11, false},
     {kEndFDMap, 0, 4, false},
     false},
    {"Algo2GDE",
     0,
     FILTER_ALGOCONTROL,
     12,
     "CALGOCONTROL_OUTPUT_GDE",
     {kEndAlgoControl, 0, 12, false},
     {kEndNone, 0, 0, false},
     false},
    {"Algo2DPM",
     1,
     FILTER_ALGOCONTROL,
     13,
     "CALGOCONTROL_OUTPUT_DPM",
     {kEndAlgoControl, 0, 13, false},
     {kEndPartModel, 0, 0, true},
     false},
    {"Algo2KEY",
     1,
     FILTER_ALGOCONTROL,
     17,
     "CALGOCONTROL_OUTPUT_KEY",
     {kEndAlgoControl, 0, 17, false},
     {kEndKey, 0, 0, true},
     false},
    {"Algo2FDSink",
     0,
     FILTER_ALGOCONTROL,
     14,
     "CALGOCONTROL_OUTPUT_FD_SINK",
     {kEndAlgoControl, 0, 14, false},
     {kEndSink, 0, 1, false},
     false},
    {"Algo2FOD",
     1,
     FILTER_ALGOCONTROL,
     15,
     "CALGOCONTROL_OUTPUT_FOD",
     {kEndAlgoControl, 0, 15, false},
     {kEndFOD, 0, 0, false},
     false},
    {"Algo2FDDCN",
     1,
     FILTER_ALGOCONTROL,
     16,
     "CALGOCONTROL_OUTPUT_VISION_RESIZE",
     {kEndAlgoControl, 0, 16, false},
     {kEndFDDcn, 0, 0, true},
     false},
    {"ISPEngeVFlowACK",
     kImageFlowAckPipeDepth,
     FILTER_ISPENGINE,
     0,
     "",
     {kEndVideoFlowCallback, 0, 0, false},
     {kEndVideoFlow, 0, 1, false},
     false},
    {"ISPEngeSFlowACK",
     kImageFlowAckPipeDepth,
     FILTER_ISPENGINE,
     1,
     "",
     {kEndStillFlowCallback, 0, 0, false},
     {kEndStillFlow, 0, 1, false},
     true},
    {"VFlowFrameOut",
     0,
     FILTER_VIDEOFLOW,
     0,
     "FLOWBASE_OUTPUT_FRAME",
     {kEndVideoFlow, 0, 0, false},
     {kEndSink, 0, 0, false},
     false},
    {"VFlowAlgDataOut",
     8,
     FILTER_VIDEOFLOW,
     1,
     "FLOWBASE_OUTPUT_ALG_DATA",
     {kEndVideoFlow, 0, 1, false},
     {kEndAlgoControl, 0, 4, false},
     false},
    {"VFlowSyncBufOut",
     3,
     FILTER_VIDEOFLOW,
     2,
     "FLOWBASE_OUTPUT_SYNC_BUF",
     {kEndVideoFlow, 0, 2, false},
     {kEndGDEProc, 0, 1, false},
     false},
    {"VFlowFVRscl",
     8,
     FILTER_VIDEOFLOW,
     3,
     "FLOWBASE_OUTPUT_RSCL_PRESCALE",
     {kEndVideoFlow, 0, 3, false},
     {kEndGDEProc, 0, 0, false},
     false},
    {"SFlowFrameOut",
     0,
     FILTER_STILLFLOW,
     0,
     "FLOWBASE_OUTPUT_FRAME",
     {kEndStillFlow, 0, 0, false},
     {kEndSink, 0, 4, false},
     true},
    {"SFlowAlgDataOut",
     8,
     FILTER_STILLFLOW,
     1,
     "FLOWBASE_OUTPUT_ALG_DATA",
     {kEndStillFlow, 0, 1, false},
     {kEndAlgoControl, 0, 5, false},
     true},
    {"SFlowSyncBufOut",
     3,
     FILTER_STILLFLOW,
     2,
     "FLOWBASE_OUTPUT_SYNC_BUF",
     {kEndStillFlow, 0, 2, false},
     {kEndVideoFlow, 0, 2, false},
     true},
    {"SFlowFVRscl",
     0,
     FILTER_STILLFLOW,
     3,
     "FLOWBASE_OUTPUT_RSCL_PRESCALE",
     {kEndStillFlow, 0, 3, false},
     {kEndGDEProc, 0, 3, false},
     true},
    {"UserAgent2Sink",
     0,
     FILTER_USERAGENT,
     0,
     "CISPENGINEAGENT_OUTPUT_FRAME",
     {kEndUserAgent, 0, 0, false},
     {kEndSink, 0, 5, false},
     false},
    {"FDMap2FDProc",
     1,
     FILTER_BEFDPROC_MAP,
     0,
     "CBEFDPROC_OUTPUT_MAP",
     {kEndFDMap, 0, 0, false},
     {kEndFDProc, 0, 0, false},
     false},
    {"FDFeedback2Algo",
     0,
     FILTER_BEFDPROC_MAP,
     1,
     "CBEFDPROCVuno_OUTPUT_FEEDBACK",
     {kEndFDMap, 0, 1, false},
     {kEndAlgoControl, 1, 8, false},
     false},
    {"FDProc2Algo",
     0,
     FILTER_BEFDPROC,
     0,
     "CBEFDPROCESSORVuno_OUTPUT_0",
     {kEndFDProc, 0, 0, false},
     {kEndAlgoControl, 1, 7, false},
     false},
    {"FDProc2Map",
     0,
     FILTER_BEFDPROC,
     1,
     "CBEFDPROCESSORVuno_OUTPUT_FEEDBACK",
     {kEndFDProc, 0, 1, false},
     {kEndFDMap, 0, 1, false},
     false},
    {"FDProcNorm",
     72,
     FILTER_BEFDPROC,
     2,
     "CBEFDPROCESSORVuno_OUTPUT_NORM_REQ",
     {kEndFDProc, 0, 2, false},
     {kEndFDMap, 0, 5, false},
     false},
    {"Stat2AE", 0, FILTER_FESTAT, 0, "CFESTAT_OUTPUT_AE", {kEndFEStat, 0, 0, false}, {kEndAE, 0, 0, true}, false},
    {"Stat2AF", 0, FILTER_FESTAT, 1, "CFESTAT_OUTPUT_AF", {kEndFEStat, 0, 1, false}, {kEndAF, 0, 0, true}, false},
    {"Stat2AWB", 1, FILTER_FESTAT, 2, "CFESTAT_OUTPUT_AWB", {kEndFEStat, 0, 2, false}, {kEndAWB, 0, 0, true}, false},
    {"Stat2LSC", 1, FILTER_FESTAT, 5, "CFESTAT_OUTPUT_LSC", {kEndFEStat, 0, 5, false}, {kEndLSC, 0, 1, true}, false},
    {"Stat2HDR", 0, FILTER_FESTAT, 3, "CFESTAT_OUTPUT_HDR", {kEndFEStat, 0, 3, true}, {kEndNone, 0, 0, false}, false},
    {"Stat2FOD", 1, FILTER_FESTAT, 6, "CFESTAT_OUTPUT_FOD", {kEndFEStat, 0, 6, false}, {kEndNone, 0, 0, false}, false},
    {"FOD2Algo",
     1,
     FILTER_FOD,
     0,
     "FOD_OUTPUT_RESULT",
     {kEndFOD, 0, 0, false},
     {kEndAlgoControl, 1, 11, false},
     false},
    {"VISRES",
     3,
     FILTER_VISRESIZE,
     0,
     "CVISIONRESIZE_OUTPUT_0",
     {kEndVisionRes, 0, 0, false},
     {kEndFramevault, 0, 4, false},
     false},
    {"FDDCN", 3, FILTER_FDDCN, 0, "CFDDCNPROC_OUTPUT_FRAME", {kEndFDDcn, 0, 0, true}, {kEndADDcn, 0, 0, false}, false},
    {"FDDCN_D",
     3,
     FILTER_FDDCN,
     1,
     "CFDDCNPROC_OUTPUT_FRAME_D",
     {kEndFDDcn, 0, 1, true},
     {kEndADDcn, 0, 1, false},
     false},
    {"ADDCN", 1, FILTER_ADDCN, 0, "CDCNPROC_OUTPUT_0", {kEndADDcn, 0, 0, true}, {kEndGAZNDcn, 0, 0, false}, false},
    {"ADDCN-AE", 1, FILTER_ADDCN, 1, "CDCNPROC_OUTPUT_1", {kEndADDcn, 0, 1, false}, {kEndAE, 0, 3, false}, false},
    {"GAZNDCN",
     1,
     FILTER_GAZNDCN,
     0,
     "CGAZNDCNPROC_OUTPUT_FRAME",
     {kEndGAZNDcn, 0, 0, true},
     {kEndGDEProc, 0, 2, false},
     false},
    {"VISRES1",
     1,
     FILTER_VISRESIZE,
     1,
     "CVISIONRESIZE_OUTPUT_1",
     {kEndVisionRes, 0, 1, false},
     {kEndFramevault, 0, 5, false},
     false},
    {"Key2Algo", 0, FILTER_KEY, 0, "CKEYPOINT_OUTPUT", {kEndKey, 0, 0, false}, {kEndAlgoControl, 1, 12, false}, false},
};
static_assert(sizeof kPipes / sizeof kPipes[0] == kImageFlowPipesPerChannel, "82 pipes per channel");

struct sArrayLengths {
  u32 pipes;
  u32 pools;
  bool stillOnly;
};
sArrayLengths const kArrays[FILTER_COUNT] = {
    {14, 11, false}, {1, 1, false},  {2, 1, false}, {2, 2, false}, {1, 1, false},  {8, 3, false},  {2, 1, false},
    {1, 1, false},   {1, 1, false},  {2, 1, false}, {1, 1, false}, {7, 2, false},  {7, 12, false}, {2, 1, false},
    {3, 3, false},   {4, 24, false}, {0, 0, false}, {4, 24, true}, {18, 5, false}, {2, 0, false},  {3, 0, false},
    {1, 0, false},   {2, 3, false},  {2, 0, false}, {2, 0, false}, {1, 0, false},  {1, 1, false},
};

char const* const kFilterNames[FILTER_COUNT] = {
    "FILTER_IC",
    "FILTER_AE",
    "FILTER_AF",
    "FILTER_AWB",
    "FILTER_LSC",
    "FILTER_FRAMEVAULT",
    "FILTER_TONECURVE",
    "FILTER_DPC",
    "FILTER_LTM",
    "FILTER_PDAF",
    "FILTER_DHP",
    "FILTER_FESTAT",
    "FILTER_GDEPROC",
    "FILTER_BEFDPROC_MAP",
    "FILTER_BEFDPROC",
    "FILTER_VIDEOFLOW",
    "",
    "FILTER_STILLFLOW",
    "FILTER_ALGOCONTROL",
    "FILTER_ISPENGINE",
    "FILTER_USERAGENT",
    "FILTER_FOD",
    "FILTER_VISRESIZE",
    "FILTER_FDDCN",
    "FILTER_ADDCN",
    "FILTER_GAZNDCN",
    "FILTER_KEY",
};

void SlotMissing(sImageFlowPipeEntry const& e) {
  char index[48];
  if (e.indexName[0] != 0)
    lumo_snprintf(index, sizeof index, "%s", e.indexName);
  else
    lumo_snprintf(index, sizeof index, "%u", (unsigned)e.slot);
  CLogger::Error("ERR: ", LUMO_FILE, __LINE__, "no memory for pipe %s[%s]\n", kFilterNames[e.filter], index);
}

}  // namespace

sImageFlowPipeEntry const* ImageFlowPipeTable(u32* count) {
  if (count != nullptr) *count = kImageFlowPipesPerChannel;
  return kPipes;
}

u32 ImageFlowPipeArrayLength(u32 f, bool stillFlow) {
  if (f >= FILTER_COUNT || (kArrays[f].stillOnly && !stillFlow)) return 0;
  return kArrays[f].pipes;
}

u32 ImageFlowPoolArrayLength(u32 f, bool stillFlow) {
  if (f >= FILTER_COUNT || (kArrays[f].stillOnly && !stillFlow)) return 0;
  return kArrays[f].pools;
}

char const* ImageFlowFilterName(u32 f) { return f < FILTER_COUNT ? kFilterNames[f] : ""; }

void ImageFlowPipeName(char* out, u32 capacity, char const* flowName, char const* suffix, u32 channel) {
  if (out == nullptr || capacity == 0) return;
  char name[32];
  lumo_snprintf(name, sizeof name, "%s%s%02u", flowName, suffix, (unsigned)channel);
  lumo_snprintf(out, capacity, "%s", name);
}

u32 ImageFlowChannelPipesCreate(tImageFlowPipeTable& table, char const* flowName, CObject* parent, u32 ch, u32 depth,
                                bool stillFlow) {
  for (u32 f = 0; f < FILTER_COUNT; f++) {
    table[f] = nullptr;
    u32 n = ImageFlowPipeArrayLength(f, stillFlow);
    if (n == 0) continue;
    table[f] = static_cast<CPipe**>(_lumoCalloc(n, sizeof(CPipe*)));
    if (table[f] == nullptr) {
      CLogger::Error("ERR: ", LUMO_FILE, __LINE__, "no memory for the pipes of %s\n", kFilterNames[f]);
      return 0;
    }
  }
  u32 created = 0;
  for (auto const& e : kPipes) {
    if (e.stillFlow && !stillFlow) continue;
    char name[32];
    ImageFlowPipeName(name, sizeof name, flowName, e.suffix, ch);
    CPipe* p = lumoReadyOrNull(new CPipe(name, parent, (int)(e.depth != 0 ? e.depth : depth)));
    if (p == nullptr) {
      SlotMissing(e);
      return 0;
    }
    table[e.filter][e.slot] = p;
    created++;
  }
  return created;
}

void ImageFlowChannelPipesDelete(tImageFlowPipeTable& table) {
  for (u32 f = 0; f < FILTER_COUNT; f++) {
    if (table[f] == nullptr) continue;
    for (u32 i = 0; i < kArrays[f].pipes; i++) {
      delete table[f][i];
      table[f][i] = nullptr;
    }
    _lumoFree(table[f]);
    table[f] = nullptr;
  }
}

CPipe* ImageFlowPipeGet(tImageFlowPipeTable const& table, u32 f, u32 index) {
  if (f >= FILTER_COUNT || table[f] == nullptr || index >= kArrays[f].pipes) return nullptr;
  return table[f][index];
}

u32 ImageFlowMotionPipesCreate(sImageFlowMotionPipes& pipes, char const* flowName, CObject* parent) {
  char name[32];
  lumo_snprintf(name, sizeof name, "%sMotionIn", flowName);
  pipes.in = lumoReadyOrNull(new CPipe(name, parent, kImageFlowMotionPipeDepth));
  if (pipes.in == nullptr) {
    CLogger::Error("ERR: ", LUMO_FILE, __LINE__, "no memory for the motion input pipe\n");
    return 0;
  }
  for (u32 k = 0; k < kImageFlowMotionOutputs; k++) {
    if (k < 4)
      lumo_snprintf(name, sizeof name, "%sMotionOut%u", flowName, (unsigned)k);
    else
      lumo_snprintf(name, sizeof name, "%sMotion2LensController%u", flowName, (unsigned)(k - 4));
    pipes.out[k] = lumoReadyOrNull(new CPipe(name, parent, kImageFlowMotionPipeDepth));
    if (pipes.out[k] == nullptr) {
      CLogger::Error("ERR: ", LUMO_FILE, __LINE__, "no memory for motion output pipe %s%u\n", k < 4 ? "" : "LC",
                     (unsigned)(k % 4));
      ImageFlowMotionPipesDelete(pipes);
      return 0;
    }
  }
  return 1 + kImageFlowMotionOutputs;
}

void ImageFlowMotionPipesDelete(sImageFlowMotionPipes& pipes) {
  delete pipes.in;
  pipes.in = nullptr;
  for (auto& p : pipes.out) {
    delete p;
    p = nullptr;
  }
}
