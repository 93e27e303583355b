// Recording stand-ins for the hardware controller's neighbours: the block
// drivers (each call logged as "drv.Op(args)"), a controller whose block
// set-ups log their names, and a video flow that records every command
// instead of running it.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "IspEngine/driver/Vuno/CISPProcDrvVuno.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "filters/Flow/CFlowBase.h"

namespace standin {

// One function-local static in an inline function, so every source file that includes this header
// shares the same vector. Driver calls and the controller's set-up names land here in call order;
// flow commands do not, they go to Flow::calls. Nothing here empties it, so entries from an
// earlier test stay until the caller clears them.
inline std::vector<std::string>& Log() {
  static std::vector<std::string> log;
  return log;
}
inline void Rec(std::string s) { Log().push_back(std::move(s)); }
// Flags arrive as long and print as 1 or 0: Args({true, 7}) gives "(1,7)", and an empty list gives
// "()".
inline std::string Args(std::initializer_list<long> a) {
  std::string s = "(";
  bool first = true;
  for (long v : a) s += (first ? "" : ",") + std::to_string(v), first = false;
  return s + ")";
}

// The name is built by joining adjacent literals, so drv must be a string literal, not a variable.
// SI_B("raw", HRBypass) called with true logs "raw.HRBypass(1)".
#define SI_B(drv, op) \
  void op(bool b) override { Rec(std::string(drv "." #op) + Args({b})); }
#define SI_CB(drv, op) \
  void op(u32 c, bool b) override { Rec(std::string(drv "." #op) + Args({long(c), b})); }
// Makes a Set and Get pair. Set logs its four values; Get logs the bare name without parentheses,
// accepts a null pointer, and otherwise reports the fixed rectangle {1, 2, 3, 4}, whatever was set
// before.
#define SI_R(drv, op)                                                                             \
  void op##Set(u16 a, u16 b, u16 c, u16 d) override {                                             \
    Rec(std::string(drv "." #op "Set") + Args({a, b, c, d}));                                     \
  }                                                                                               \
  void op##Get(sBTRect* r) override {                                                             \
    Rec(std::string(drv "." #op "Get"));                                                          \
    if (r) *r = {1, 2, 3, 4};                                                                     \
  }

// Takes its log prefix at run time because several blocks share this driver type: Raw holds one
// tagged "wbg", and Controller::Drivers takes another for the kDrvBLC0 slot. This is why its
// methods are written out rather than made with the macros.
class GOC : public CISPGOCDrv {
 public:
  explicit GOC(char const* n) : CISPGOCDrv(n, nullptr), tag(n) {}
  void Enable(bool b) override { Rec(tag + ".Enable" + Args({b})); }
  void RegionSet(u32 a, u32 b, u32 c, u32 d) override { Rec(tag + ".RegionSet" + Args({a, b, c, d})); }
  void RegionGet(sBTRect* r) override {
    Rec(tag + ".RegionGet");
    if (r) *r = {1, 2, 3, 4};
  }
  std::string tag;
};

class LSC : public CISPLSCDrv {
 public:
  LSC() : CISPLSCDrv("lsc", nullptr) {}
  void Enable(bool b) override { Rec("lsc.Enable" + Args({b})); }
  void RegionSet(u32 a, u32 b, u32 c, u32 d) override { Rec("lsc.RegionSet" + Args({a, b, c, d})); }
};

class Rscl : public CISPRawScaleDrvVuno {
 public:
  Rscl() : CISPRawScaleDrvVuno("rscl0", nullptr) {}
  SI_B("rscl0", PDCBypass)
};

class Raw : public CISPRawProcDrvVuno {
 public:
  Raw() : CISPRawProcDrvVuno("raw", nullptr) {}
  SI_B("raw", SLINBypass) SI_B("raw", FPNRBypass) SI_B("raw", RNFBypass) SI_B("raw", RVFBypass)
  SI_B("raw", HRDBypass) SI_B("raw", HRBypass) SI_B("raw", CSCBypass) SI_B("raw", DemosaicBypass)
  SI_B("raw", GammaBypass) SI_B("raw", CSC2Bypass) SI_B("raw", FSCLBypass) SI_B("raw", MBNRBypass)
  SI_B("raw", FSCLDotFixEnable)
  SI_R("raw", DPCRegion) SI_R("raw", RNFRegion)
  int HRBlockInit() override {
    // Logged without parentheses, so an expected string must be exactly "raw.HRBlockInit".
    Rec("raw.HRBlockInit");
    return 0;
  }
  // The lookup itself is not logged, only later calls on the result, as "wbg.Enable(1)". The
  // pointer is to a member, so it is valid only as long as this Raw.
  CISPGOCDrv* WBGGet() override { return &wbg; }
  GOC wbg{"wbg"};
};

class Noi : public CISPNOIProcDrvVuno {
 public:
  Noi() : CISPNOIProcDrvVuno("noi", nullptr) {}
  // These two take a u32 before the flag, so their entries carry two numbers, as in
  // "noi.CSCBypass(2,1)", where the raw driver's CSCBypass logs one.
  SI_CB("noi", CSCBypass) SI_CB("noi", GammaBypass) SI_B("noi", CTFBypass) SI_B("noi", NFBypass)
  SI_R("noi", CTFRegion) SI_R("noi", NFRegion)
};

class Clr : public CISPCLRProcDrvVuno {
 public:
  Clr() : CISPCLRProcDrvVuno("clr", nullptr) {}
  SI_B("clr", LTMBypass) SI_B("clr", GOC1Bypass) SI_B("clr", CCMBypass) SI_B("clr", CLUTBypass)
  SI_B("clr", HistBypass) SI_B("clr", GOC2Bypass) SI_B("clr", GammaBypass) SI_B("clr", CSCBypass)
  SI_B("clr", CPPBypass) SI_B("clr", BHistBypass) SI_B("clr", HDECBypass) SI_B("clr", HPPBypass)
  SI_B("clr", LocalHistogramEnable) SI_B("clr", GlobalHistogramEnable) SI_B("clr", CPPHueSatLutEnable)
  SI_R("clr", LTMRegion) SI_R("clr", HistRegion) SI_R("clr", BHistRegion) SI_R("clr", ThumbnailRegion)
  SI_R("clr", LocalHistRegion) SI_R("clr", GlobalHistRegion)
};

class BES : public CISPBESScalerDrvVuno {
 public:
  BES() : CISPBESScalerDrvVuno("bes", nullptr) {}
  // The flag comes first here, the reverse of SI_CB: EnableScaler(true, 3) logs
  // "bes.EnableScaler(1,3)".
  void EnableScaler(bool b, u32 s) override { Rec("bes.EnableScaler" + Args({b, long(s)})); }
  void EnableScalerOutput(bool b, u32 s) override { Rec("bes.EnableScalerOutput" + Args({b, long(s)})); }
};

// The controller with its block set-ups logging their names.
class Controller : public CAlgoControlVuno {
 public:
  using CAlgoControlVuno::CAlgoControlVuno;
// Replaces a set-up's body with an entry holding its bare name, with no driver prefix, and returns
// 0. The real set-up does not run, so it makes no driver calls.
#define SI_SETUP(n)                         \
  int n(unsigned long, sEntry*) override { \
    Rec(#n);                                \
    return 0;                               \
  }
  ALGO_VUNO_SETUPS(SI_SETUP)
  SI_SETUP(ImageSizeSetup) SI_SETUP(MiscSetup) SI_SETUP(UpdateHostMetaData)
#undef SI_SETUP
  // Binds the recording drivers to a channel (they stay the test's).
  void Drivers(unsigned long c, Raw* raw, Noi* noi, Clr* clr, GOC* blc0, LSC* lsc, Rscl* rscl, BES* bes) {
    // Stores plain pointers and leaves the table's other slots as they were. The drivers must
    // outlive their use by this channel, or be unbound first.
    CObject** d = Descriptor(c)->drivers;
    d[kDrvRawProc] = raw, d[kDrvNoiProc] = noi, d[kDrvClrProc] = clr, d[kDrvBLC0] = blc0, d[kDrvLSC] = lsc;
    d[kDrvRscl0] = rscl, d[kDrvBESProc] = bes;
  }
  // Clears the whole table, not only the slots that Drivers fills. The loop variable is a
  // reference so that the slots themselves are changed.
  void Unbind(unsigned long c) {
    for (CObject*& p : Descriptor(c)->drivers) p = nullptr;
  }
};

// A video flow that records its commands.
class Flow : public CFlowBase {
 public:
  Flow() : CFlowBase("RecFlow", nullptr, 60, 2, 2, 4, 4, 0, 0) {}
  struct Call {
    u32 id;
    unsigned long channel;
    // Argument bytes from offset 16 on, so fields[0] is args[16].
    u8 fields[LUMO_MSG_CMD_ARGS_MAX - 16];
  };
  std::vector<Call> calls;
  sFlowBaseSetupInfo lastSetup{};
  std::vector<u64> statsStreams;
  // Records the command and returns 0 without dispatching, so the Cmd handlers below are not
  // reached from here. The channel is read from the start of args; memcpy avoids any alignment
  // demand on that buffer.
  int Cmd(sCIOObjectCmd* c, int) override {
    Call k{u32(c->id), 0, {}};
    std::memcpy(&k.channel, c->args, sizeof k.channel);
    std::memcpy(k.fields, c->args + 16, sizeof k.fields);
    calls.push_back(k);
    return 0;
  }
  // Direct method calls join the same list as commands sent through Cmd, under the matching id, so
  // their relative order is kept. Their fields are all zero.
  void Add(u32 id, unsigned long ch) { calls.push_back(Call{id, ch, {}}); }
  // Copies the info, so it must not be null; only the latest set-up is kept.
  int SetupFlow(sFlowBaseSetupInfo* i, unsigned long ch) override {
    lastSetup = *i;
    Add(FLOWBASE_CMD_SETUP_FLOW, ch);
    return 0;
  }
  int StartFlow(sFlowBaseStartInfo*, unsigned long ch) override {
    Add(FLOWBASE_CMD_START_FLOW, ch);
    return 0;
  }
  // Leaves the u32 output untouched, so the caller keeps whatever value it had there.
  int UpdateAlgData(sFlowBaseAlgDataInfo*, u32, u32*, unsigned long ch) override {
    Add(FLOWBASE_CMD_UPDATE_ALG_DATA, ch);
    return 0;
  }
  int StatsBufferConfig(sFlowBaseStatsBufferInfo* info, u64 which, unsigned long ch) override {
    // The bound matches the two entries of lastStats. A null info or a larger index stores nothing
    // here, but the call is still recorded below.
    if (info != nullptr && which < 2) lastStats[which] = *info;
    statsStreams.push_back(which);
    Add(FLOWBASE_CMD_STATS_BUFFER_CONFIG, ch);
    return 0;
  }
  sFlowBaseStatsBufferInfo lastStats[2] = {};
  size_t Count(u32 id) const {
    size_t n = 0;
    for (auto const& c : calls) n += c.id == id;
    return n;
  }
  std::vector<u32> Ids() const {
    std::vector<u32> v;
    for (auto const& c : calls) v.push_back(c.id);
    return v;
  }
  // (group, DMA, enable) of every EnableDma.
  std::vector<std::vector<u32>> Dmas() const {
    std::vector<std::vector<u32>> v;
    for (auto const& c : calls) {
      if (c.id != FLOWBASE_CMD_ENABLE_DMA) continue;
      u32 g, d;
      // Group is the first four bytes of fields, DMA the next four, and enable the single byte at
      // index 8. On a little-endian machine, bytes 1,0,0,0,5,0,0,0,1 yield {1, 5, 1}.
      std::memcpy(&g, c.fields, 4), std::memcpy(&d, c.fields + 4, 4);
      v.push_back({g, d, c.fields[8]});
    }
    return v;
  }
  // From here down the overrides do nothing and record nothing, so a call to one leaves no trace
  // in calls.
  int PrepareIspEngJob(unsigned long) override { return 0; }
  int ProcessIspEngJobDone(u32) override { return 0; }
  void DropFrame(sBuff*) override {}
  int DumpHWRegisters(unsigned long, u32, u32, u32, bool) override { return 0; }
  int DumpHWLutTables(unsigned long, u32, u32, u32) override { return 0; }
  void* GetPplInfo(sFrameExtraInfo const*, unsigned long) override { return nullptr; }
  int CmdSetupFlow(void*) override { return 0; }
  int CmdExitFlow(void*) override { return 0; }
  int CmdStartFlow(void*) override { return 0; }
  int CmdStopFlow(void*) override { return 0; }
  int CmdUpdateAlgData(void*) override { return 0; }
  int CmdEnableDma(void*) override { return 0; }
  int CmdStatsBufferConfig(void*) override { return 0; }
  int CmdConfigOutStrm(void*) override { return 0; }
  int CmdConfigOutStreamSelect(void*) override { return 0; }
  int CmdStartCTF(void*) override { return 0; }
  int CmdStopCTF(void*) override { return 0; }
};

}  // namespace standin
