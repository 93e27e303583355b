/*
 * Computes a tone curve from a frame's RGB histogram and hands it to the controller under an id
 * handshake. BufferProcessor checks the lent buffers, Process drives the tone and exposure-ratio
 * drivers, and PostGamma and PostHdr send the results. `expectedId` ties the two sides together: a
 * frame yields a curve only when its request carries that id, and a new curve advances it.
 * Settings arrive as commands: a proxy packs arguments at fixed offsets, CmdHandle checks their
 * size and the table picks the handler. The constructor suspends updates, and while they are
 * suspended no new curve goes out.
 */
#include "filters/ToneCurve/CToneCurve.h"

#include <string.h>

#include "common/imageflow/ImageFlowTrace.h"
#include "drivers/Algorithm/3A/ToneFrameMeta.h"
#include "filters/ToneCurve/ToneHostSections.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPool.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "lumo/lumoMsg.h"

namespace {
char const kSource[] = "CToneCurve";

// The host record version from which its tone section carries parameters.
constexpr u16 kHostToneParamsVersion = 26;

// Copies the value out bytewise, so `off` needs no alignment. There is no bounds check here;
// CmdHandle's size test has to cover every offset a handler uses.
template <class T>
T ArgGet(u8 const* a, unsigned off) {
  T v;
  memcpy(&v, a + off, sizeof v);
  return v;
}
template <class T>
void ArgSet(u8* a, unsigned off, T v) {
  memcpy(a + off, &v, sizeof v);
}
}  // namespace

// In SetCurveParam's order, which the host-section call in Process shows: black level 4, white
// weight 80, white linearity 128, maximum adjustment 260, black linearity 64.
i16 const CToneCurve::reprocessParams[TONE_CURVE_PARAM_COUNT] = {4, 80, 128, 260, 64};

// The position in this table is the command id. The proxies post literal ids (6, 7, 9, 13) and
// commandSize uses the same index, so inserting or moving an entry means changing all three
// together.
CToneCurve::Handler const CToneCurve::commandTable[kCommands] = {
    &CToneCurve::CmdReset,
    &CToneCurve::CmdUpdateSuspend,
    &CToneCurve::CmdUpdateResume,
    &CToneCurve::CmdPropertyWrite,
    &CToneCurve::CmdPropertyRead,
    &CToneCurve::CmdProcessFreqSet,
    &CToneCurve::CmdCurveParamSet,
    &CToneCurve::CmdCurveParamGet,
    &CToneCurve::CmdManualControlSet,
    &CToneCurve::CmdLuxAdaptationTableSet,
    &CToneCurve::CmdLuxAdaptationTableGet,
    &CToneCurve::CmdLuxAdaptationTableLuxScaleSet,
    &CToneCurve::CmdLuxAdaptationTableLuxScaleGet,
    &CToneCurve::CmdHistOutputEnable,
};

// The argument bytes each handler reads (run-now byte included).
unsigned long const CToneCurve::commandSize[kCommands] = {1, 1, 1, 12, 12, 4, 12, 12, 2, 24, 24, 8, 16, 2};

CToneCurve::CToneCurve(char const* name, CObject* parent, int priority)
    : CAFilterBase(name, parent, priority, 1, 2, 1),
      drv(nullptr),
      hdr(nullptr),
      expectedId(0),
      current(nullptr),
      payload(nullptr),
      idSync(1),
      prevReinit(0),
      histOutput(0),
      hostParams(0),
      freeRunning(1),
      heldFlashLux(100),
      outSequence(0) {
  char n[kNameSize];
  drv = new CToneCurveDrv(NameAppend(n, "Dev"), this);
  hdr = new CAEHdrExposureRatio(NameAppend(n, "HDRRatioDrv"), this);
  // Nothing is posted as a new curve until CmdUpdateResume clears this.
  bUpdateSuspended = 1;
  processInterval = 1;
  if (drv == nullptr || !drv->InTree() || hdr == nullptr || !hdr->InTree()) {
    // Short of memory (logged): no task; its maker deletes it.
    LUMO_ERR("%s: no memory for its drivers", name);
    shortOfMemory = true;
    return;
  }
  // The task may start only now that both drivers exist, because the command handlers use them
  // without a null check.
  Spawn(kStackArgument, 0, nullptr, true);
  Reset(true);
  ImageFlowTracePoint(kEventCreated);
}

CToneCurve::~CToneCurve() {
  delete hdr;
  delete drv;
}

int CToneCurve::DbgLevelSet(int level) {
  int const old = CAFilterBase::DbgLevelSet(level);
  if (drv) drv->DbgLevelSet(level);
  return old;
}

int CToneCurve::Info() const {
  int n = CAFilterBase::Info();
  n += infoOutputter("  driver = %p [%s]\n", (void*)drv, drv ? drv->Name() : "");
  return n;
}

int CToneCurve::Started() {
  if (drv) drv->Initialize(0);
  if (hdr) hdr->Initialize();
  // The next frame's request supplies the id to expect, so a restart does not depend on the id
  // reached before it.
  idSync = 1;
  freeRunning = 1;
  return CAFilterBase::Started();
}

// ---- commands ----

int CToneCurve::CmdProcessor(unsigned long id, unsigned long size, unsigned long room, void* args) {
  // The id is unsigned; the cast keeps ids with the top bit set out of this refusal and leaves
  // them to the base class. Refused commands are also marked in the first argument byte when there
  // is one.
  if ((long)id >= 0 && id >= kCommands) {
    CLogger::Error("ERR: ", kSource, __LINE__, "%s: command %lu unknown", Name(), id);
    if (args) static_cast<u8*>(args)[0] = C3ACmdQueues::kRefused;
    return -1;
  }
  return CAFilterBase::CmdProcessor(id, size, room, args);
}

int CToneCurve::CmdHandle(unsigned long id, unsigned long size, u8* a) {
  if (id >= kCommands || a == nullptr) return -1;
  // Sizes are minimums: longer arguments pass, and handlers may then read up to commandSize bytes
  // without checking again.
  if (size < commandSize[id]) {
    CLogger::Error("ERR: ", kSource, __LINE__, "%s: command %lu with %lu argument bytes, %lu needed", Name(), id,
                   size, commandSize[id]);
    return -1;
  }
  return (this->*commandTable[id])(a, size);
}

int CToneCurve::CmdReset(u8*, unsigned long) {
  drv->Reset();
  return 0;
}
int CToneCurve::CmdUpdateSuspend(u8*, unsigned long) {
  bUpdateSuspended = 1;
  return 0;
}
int CToneCurve::CmdUpdateResume(u8*, unsigned long) {
  // Initialised before the flag is cleared, so the first curve after a suspension starts from a
  // fresh driver state.
  drv->Initialize(0);
  bUpdateSuspended = 0;
  return 0;
}
int CToneCurve::CmdPropertyWrite(u8* a, unsigned long) {
  hdr->PropertyWrite(ArgGet<u32>(a, 4), ArgGet<u32>(a, 8));
  return 0;
}
int CToneCurve::CmdPropertyRead(u8* a, unsigned long) {
  // Seeded with the caller's own value, which is what goes back if the driver stores nothing.
  u32 v = ArgGet<u32>(a, 8);
  hdr->PropertyRead(ArgGet<u32>(a, 4), &v);
  ArgSet<u32>(a, 8, v);
  return 0;
}
int CToneCurve::CmdProcessFreqSet(u8* a, unsigned long) {
  u16 const f = ArgGet<u16>(a, 2);
  processInterval = f != 0 ? f : 1;
  return 0;
}
int CToneCurve::CmdCurveParamSet(u8* a, unsigned long) {
  i16 p[TONE_CURVE_PARAM_COUNT];
  memcpy(p, a + 2, sizeof p);
  // From now on Process leaves the curve parameters alone in capture modes 5 and 6; nothing in
  // this class clears the flag again.
  hostParams = 1;
  drv->SetCurveParam(p[0], p[1], p[2], p[3], p[4]);
  return 0;
}
int CToneCurve::CmdCurveParamGet(u8* a, unsigned long) {
  i16 p[TONE_CURVE_PARAM_COUNT];
  drv->GetCurveParam(&p[0], &p[1], &p[2], &p[3], &p[4]);
  memcpy(a + 2, p, sizeof p);
  return 0;
}
int CToneCurve::CmdManualControlSet(u8* a, unsigned long) {
  drv->SetManualControl(a[1] != 0);
  return 0;
}
int CToneCurve::CmdLuxAdaptationTableSet(u8* a, unsigned long) {
  // Only the addresses travel in the arguments, at offsets 8 and 16, so both tables must stay
  // valid until the command has run.
  auto const* t = reinterpret_cast<sToneCurveLuxAdapationTable const*>(ArgGet<u64>(a, 8));
  auto const* b = reinterpret_cast<sToneCurveLuxAdapationTableBias const*>(ArgGet<u64>(a, 16));
  return drv->SetLuxAdaptationTable(eToneCurveParam(ArgGet<u32>(a, 4)), t, b);
}
int CToneCurve::CmdLuxAdaptationTableGet(u8* a, unsigned long) {
  auto* t = reinterpret_cast<sToneCurveLuxAdapationTable*>(ArgGet<u64>(a, 8));
  auto* b = reinterpret_cast<sToneCurveLuxAdapationTableBias*>(ArgGet<u64>(a, 16));
  return drv->GetLuxAdaptationTable(eToneCurveParam(ArgGet<u32>(a, 4)), t, b);
}
int CToneCurve::CmdLuxAdaptationTableLuxScaleSet(u8* a, unsigned long) {
  drv->SetLuxAdaptationTableLuxScale(eLuxScale(ArgGet<u32>(a, 4)));
  return 0;
}
int CToneCurve::CmdLuxAdaptationTableLuxScaleGet(u8* a, unsigned long) {
  auto* out = reinterpret_cast<eLuxScale*>(ArgGet<u64>(a, 8));
  if (out == nullptr) return -1;
  drv->GetLuxAdaptationTableLuxScale(out);
  return 0;
}
int CToneCurve::CmdHistOutputEnable(u8* a, unsigned long) {
  histOutput = a[1];
  return 0;
}

int CToneCurve::CurveParamSet(i16 const p[TONE_CURVE_PARAM_COUNT]) {
  return Post(6, 1, p, 2, TONE_CURVE_PARAM_COUNT * sizeof(i16));
}
int CToneCurve::CurveParamGet(i16 p[TONE_CURVE_PARAM_COUNT]) {
  unsigned const n = TONE_CURVE_PARAM_COUNT * sizeof(i16);
  // The parameters come back from argument offset 2, where CmdCurveParamGet puts them.
  return Post(7, 1, nullptr, 2, n, p, 2, n);
}
int CToneCurve::LuxAdaptationTableSet(eToneCurveParam param, sToneCurveLuxAdapationTable const* table,
                                      sToneCurveLuxAdapationTableBias const* bias) {
  // Packed without padding and placed at argument offset 4: the parameter lands at 4, the table
  // address at 8 and the bias address at 16, which makes the 24 bytes that command 9 requires.
  u8 d[20];
  u32 const p = param;
  u64 const t = reinterpret_cast<u64>(table), b = reinterpret_cast<u64>(bias);
  memcpy(d, &p, 4), memcpy(d + 4, &t, 8), memcpy(d + 12, &b, 8);
  return Post(9, 1, d, 4, sizeof d);
}
int CToneCurve::HistogramOutputEnable(bool on) {
  u8 const v = on ? 1 : 0;
  return Post(13, 1, &v, 1, 1);
}

// ---- frames ----

bool CToneCurve::OutputBufferTake() {
  // On success `current` and `payload` refer to the same buffer until BufferProcessor releases it.
  // On failure neither is set and nothing is held.
  CBufferPool* pool = Pool(0);
  if (OutputPipe(kOutputGamma) == nullptr || pool == nullptr) return false;
  CBuffer* b = pool->Get(0);
  if (b == nullptr) return false;
  if (b->size[0] < sizeof(sToneCurveMetaData)) {
    CLogger::Error("ERR: ", kSource, __LINE__, "%s: result buffer of %u bytes", Name(), b->size[0]);
    b->Release();
    return false;
  }
  b->PayloadSet(kToneCurvePayloadSize);
  current = b;
  payload = static_cast<sToneCurveMetaData*>(b->address[0]);
  // Zeroed so that fields this frame does not fill cannot show values from the buffer's previous
  // use.
  memset(payload, 0, sizeof *payload);
  return true;
}

bool CToneCurve::PostGamma(CBuffer* buffer, u32 frameNumber) {
  CPipe* p = OutputPipe(kOutputGamma);
  if (p == nullptr) return false;
  lumoMsgBuffRef m{};
  m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, outSequence++, LUMO_MSG_BUFFREF_BASE + kToneCurveMessageExtra);
  m.count = 1;
  m.buffers[0] = buffer;
  // Process advances `expectedId` before calling, so a new curve's message already carries the id
  // the controller must answer with. With no new curve the id goes out unchanged.
  u32 const words[4] = {expectedId, 1, kToneCurvePoints, frameNumber};
  memcpy(m.extra, words, sizeof words);
  if (p->Post(reinterpret_cast<lumoMsg const*>(&m), 0) != 0) {
    CLogger::Error("ERR: ", kSource, __LINE__, "%s: gammaOut full, curve of frame %u dropped", Name(), frameNumber);
    return false;
  }
  return true;
}

void CToneCurve::PostHdr(sAEHDRExposureOutputMeta const& record) {
  CPipe* p = OutputPipe(kOutputHdr);
  if (p == nullptr) return;
  lumoMsgBuffRef m{};
  m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, outSequence++, LUMO_MSG_BUFFREF_BASE + kToneCurveMessageExtra);
  m.count = 1;
  // The recommendation travels wholly in the extra bytes; the single buffer slot stays null.
  m.buffers[0] = nullptr;
  memcpy(m.extra, &record, sizeof record);
  if (p->Post(reinterpret_cast<lumoMsg const*>(&m), 0) != 0)
    CLogger::Error("ERR: ", kSource, __LINE__, "%s: hdrOut full, recommendation dropped", Name());
}

int CToneCurve::BufferProcessor(unsigned long, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                                void* extra) {
  CBuffer* const histBuffer = count > 0 ? buffers[0] : nullptr;
  CBuffer* const hostBuffer = count > 1 ? buffers[1] : nullptr;
  CBuffer* const metaBuffer = count > 2 ? buffers[2] : nullptr;
  // A metadata buffer that is too short counts as missing, so the frame is refused below.
  sMetaData const* meta = metaBuffer != nullptr && metaBuffer->size[0] >= sizeof(sMetaData)
                              ? static_cast<sMetaData const*>(metaBuffer->address[0])
                              : nullptr;
  if (extra == nullptr || extraSize < sizeof(sToneCurveRequest) || meta == nullptr) {
    // Without its request or its frame metadata the frame cannot be placed.
    CLogger::Error("ERR: ", kSource, __LINE__, "%s: frame without %s refused", Name(),
                   meta == nullptr ? "frame metadata" : "tone request");
  } else {
    sToneCurveRequest r;
    memcpy(&r, extra, sizeof r);
    sRGBHistStats const* hist = nullptr;
    // A missing or short histogram does not refuse the frame: Process still updates the flash lux
    // and the host record, but computes no curve.
    if (histBuffer != nullptr && histBuffer->size[0] >= sizeof(sRGBHistStats)) {
      // Must come before the first read of the histogram through `address`.
      histBuffer->Invalidate();
      hist = static_cast<sRGBHistStats const*>(histBuffer->address[0]);
    }
    Process(r, hist, hostBuffer, meta);
  }
  ImageFlowTracePoint(kEventEnd);
  if (current != nullptr) {
    // The filter drops its hold whether or not the record was posted. Clearing both pointers keeps
    // a later frame that gets no buffer from releasing this one again.
    current->Release();
    current = nullptr;
    payload = nullptr;
  }
  for (unsigned long i = 0; i < count; i++)
    if (buffers[i]) buffers[i]->Release();
  return 0;
}

void CToneCurve::Process(sToneCurveRequest const& r, sRGBHistStats const* hist, CBuffer* hostBuffer,
                         sMetaData const* meta) {
  sToneFrameMeta const* tm = ToneFrameMeta(meta);
  sAWBFrameMeta const* sm = ToneSharedFrameMeta(meta);

  // The lowest scene lux since the flash sequence started.
  if (sm->flashMode == 2 || sm->flashMode == 4) {
    // Mode 1 reloads the value, modes 2 and 4 can only lower it, and other modes keep it. Lux 80
    // in mode 1, then 60 and 90 in mode 2, leaves 60.
    if (sm->lux[0] < heldFlashLux) heldFlashLux = sm->lux[0];
  } else if (sm->flashMode == 1) {
    heldFlashLux = sm->lux[0];
  }

  // Comes after the flash tracking, so a frame without a result buffer still counts there; the
  // rest of its work is skipped.
  if (!OutputBufferTake()) return;
  // Read once, so the host's hold flag, the id step and the host metadata agree within one frame.
  bool const suspended = bUpdateSuspended != 0;

  sCIspMetaDataSharedToneCurve* st = nullptr;
  u8* sh = nullptr;
  u16 hostVersion = 0;
  if (hostBuffer != nullptr) {
    // Sections are reached through the record's own offsets, checked
    // against the record the host lent.
    void* record = hostBuffer->address[0];
    u32 const size = hostBuffer->size[0];
    st = reinterpret_cast<sCIspMetaDataSharedToneCurve*>(
        ToneHostSectionGet(record, size, kToneHostSectionCurve, sizeof(sCIspMetaDataSharedToneCurve)));
    sh = ToneHostSectionGet(record, size, kToneHostSectionHist, kToneHostHistHeader + sizeof(sCIspHistMetaData));
    hostVersion = ToneHostVersionGet(record, size);
    if (st != nullptr) st->hold = (suspended || r.hold) ? 1 : 0;
  }

  ImageFlowTracePoint(kEventBegin);
  payload->frameFlags = ToneFrameFlags(meta);

  // Value 1 initialises on each such frame, and the first 0 after any non-zero value initialises
  // once more. Requests 1, 1, 0, 0 initialise on the first three frames; 2, 0 only on the second.
  if (r.reinitialise == 1 || (r.reinitialise == 0 && prevReinit)) drv->Initialize(0);
  if (tm->flashToneFlag) drv->Initialize(1);
  prevReinit = r.reinitialise != 0;

  if (hist != nullptr) drv->BuildHistogram(hist, eHistSelSrc(r.histSource), r.histogramOnly != 0);
  // The first frame after a start matches by definition, since its id becomes the expected one.
  if (idSync) {
    expectedId = r.curveId;
    idSync = 0;
  }

  bool force;
  if (r.captureMode == 5 || r.captureMode == 6) {
    // After construction only Started sets this again, so later frames in other modes need a
    // settled or second AE frame to get a curve.
    freeRunning = 0;
    // Parameters set by command win, then the host section from version 26 on, then the fixed
    // defaults. A version 25 record therefore gets the defaults even when its section is present.
    if (!hostParams) {
      if (st != nullptr && hostVersion >= kHostToneParamsVersion)
        drv->SetCurveParam(i16(st->blackLevelParam), i16(st->whiteWeight), i16(st->linearityWhite),
                           i16(st->maxAdjustment), i16(st->linearityBlack));
      else
        drv->SetCurveParam(reprocessParams[0], reprocessParams[1], reprocessParams[2], reprocessParams[3],
                           reprocessParams[4]);
    }
    drv->SetManualControl(true);
    force = true;
  } else {
    force = r.aeSettled || r.aeSecond;
  }

  bool fetched = false, newCurve = false;
  // The id test keeps one curve outstanding. After a curve answering id 7 is posted with id 8,
  // frames still tagged 7 are passed over until the controller sends 8.
  if (hist != nullptr && r.curveId == expectedId && !r.histogramOnly && (force || freeRunning)) {
    u16 const lux = tm->flashToneFlag ? heldFlashLux : r.sceneLux;
    // This also runs while suspended, so the driver keeps following the scene; only the id step
    // and the posting are held back.
    if (drv->Process(lux, r.gain) == 1) {
      drv->GetMetaData(payload);
      fetched = true;
      if (!suspended) {
        expectedId++;
        newCurve = true;
        if (force) freeRunning = 0;
      }
    }
  }

  payload->hostSectionValid = 0;
  // A zero header marks the record as carrying no histogram, and it stays zero when the histogram
  // goes to the host's section instead.
  payload->hist.header = 0;
  if (!suspended) {
    drv->GetHostMetaData(&payload->host);
    payload->hostSectionValid = 1;
  }
  if (hist != nullptr && histOutput) {
    drv->MakeRGBYHistogram(hist, sh != nullptr ? reinterpret_cast<sCIspHistMetaData*>(sh + kToneHostHistHeader)
                                               : &payload->hist);
  } else if (sh != nullptr) {
    // Clears the first byte of the host's histogram record, so that old contents do not pass for
    // this frame's.
    sh[kToneHostHistHeader] = 0;
  }
  // The curve goes out once its record is complete: the controller's task is
  // more urgent and takes the buffer as soon as it is posted.
  if (newCurve) {
    // A curve nobody received does not advance the id the controller
    // answers with; else no later frame would match again.
    if (!PostGamma(current, meta->frameNumber)) expectedId--;
  } else if (((tm->outputKind >> 12) & 0xF) == 2) {
    // Bits 12 to 15 of `outputKind` equal to 2, as in 0x2000, ask for a message even without a new
    // curve; it carries a null buffer.
    PostGamma(nullptr, meta->frameNumber);
  }

  // The request and the metadata must name the same exposure ratio, otherwise the histogram is not
  // used for a recommendation.
  if (hist != nullptr && (meta->hdr || hdr->Mode() == CAEHdrExposureRatio::kModeAEBias) &&
      OutputPipe(kOutputHdr) != nullptr && r.exposureRatio == tm->exposureRatio) {
    // A new curve implies `fetched`, so this call never refills a record that has already been
    // posted.
    if (!fetched) drv->GetMetaData(payload);
    hdr->BuildEndHist(hist, payload);
    sAEHDRExposureOutputMeta rec;
    hdr->Process(meta, &rec);
    if (rec.changed && !rec.held) PostHdr(rec);
  }
}
