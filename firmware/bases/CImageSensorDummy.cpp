#include "bases/CImageSensorDummy.h"

#include <string.h>

#include "lumo/CLogger.h"
#include "lumo/rtxc/CRTOSObjectPool.h"
#include "lumo/rtxc/CTaskPool.h"

namespace {
constexpr u32 kClock = 7663872;
}

sCImageSensorConfig const CImageSensorDummy::configs[4] = {
    {0x3650, 672, 512, 1, 1, 256, 512, 256, 2348, 3264, kClock, 0, 16, 2, 0, 0, 0, 18, 1},
    {0x3650, 1280, 960, 1, 1, 256, 512, 256, 4696, 6528, 15327744, 0, 16, 2, 0, 0, 0, 18, 1},
    {0xBEEF, 4032, 3024, 0, 0, 256, 7672, 256, 4416, 5124, 678857143, 1, 64, 21, 3, 32, 0, 1320, 1},
    {0x3650, 640, 480, 1, 1, 256, 512, 256, 2348, 3264, kClock, 0, 16, 2, 0, 0, 0, 18, 1},
};

sCImageSensorConfig const CImageSensorDummyCore::configs[3] = {
    CImageSensorDummy::configs[3], CImageSensorDummy::configs[1], CImageSensorDummy::configs[2]};

CImageSensorDummyBase::CImageSensorDummyBase(char const* name, CObject* parent, bool sim, sCImageSensorConfig const* t,
                                             u32 n, u32 s)
    : CImageSensor(name, parent, nullptr, nullptr, 0xBEEF, nullptr, sim), table(t), entries(n), settable(s) {
  currentConfig = 0;
  lineLength = 640;
  frameLength = 480;
  mainClock = kClock;
  lineTime = float(640.0 * 1000000.0 / double(kClock));
  nvmDataSize = 0;
  testPatternCount = 0;
  nvmData = nullptr;
  streaming = 0;
  configCount = n;
}

int CImageSensorDummyBase::ConfigSet(u32 index) {
  if (index >= settable) {
    LUMO_ERR("%s: no configuration %u\n", name, index);
    return 1;
  }
  sCImageSensorConfig const& r = table[index];
  currentConfig = i16(index);
  lineLength = r.lineLength;
  frameLength = r.frameLength;
  mainClock = r.mainClock;
  lineTime = float(double(r.lineLength) * 1000000.0 / double(r.mainClock));
  return 0;
}

sCImageSensorConfig const* CImageSensorDummyBase::ConfigGet(u32 index) {
  return index < entries ? &table[index] : nullptr;
}

int CImageSensorDummyBase::InfoGet(sCImageSensorInfo* info) {
  if (info == nullptr) return 1;
  memset(info, 0, sizeof *info);
  info->busAddress = 0xBEEF;
  info->busClock = 400000;
  info->testPatterns = testPatternCount;
  info->bayerPhase = 2;
  info->maxAnalogGain = 2048;
  info->sensorValue0 = 0;
  info->outputSizeRegister = 0xFFFF;
  info->sensorValue1 = 0;
  if (moduleInfo != nullptr) info->module = *moduleInfo;
  return 0;
}

int CImageSensorDummyBase::ModuleInfoGet(sCImageSensorModuleInfo* info) {
  if (info == nullptr || moduleInfo == nullptr) return 1;
  *info = *moduleInfo;
  return 0;
}

CImageSensorDummy::CImageSensorDummy(char const* name, CObject* parent)
    : CImageSensorDummyBase(name, parent, true, configs, 4, 3) {}

// ---- the simulated core ----

CImageSensorDummyCore::CImageSensorDummyCore(char const* name, CObject* parent)
    : CImageSensorDummyBase(name, parent, false, configs, 3, 3),
      timer(nullptr),
      timerSema(0),
      frameStartSema(0),
      frameEndSema{0, 0},
      task(0),
      phase(0),
      signals(0) {
  if (CSemaphorePool::instance != nullptr) timerSema = CSemaphorePool::instance->ObjectAcquire();
  if (CSignalPool::instance != nullptr) signals = u32(CSignalPool::instance->Acquire());
  if (CTimerPool::instance != nullptr) timer = CTimerPool::instance->Acquire();
  if (timerSema == 0 || timer == nullptr || CTaskPool::instance == nullptr) {
    LUMO_ERROR(10, "%s: no kernel objects for the frame timer\n", name);
    return;
  }
  task = CTaskPool::instance->Spawn(this->name, kPriority, kStackSize, &CImageSensorDummyCore::Task, this, false);
}

CImageSensorDummyCore::~CImageSensorDummyCore() {
  streaming = 0;
  if (timer != nullptr) {
    KS_stop_timer(timer);
    if (CTimerPool::instance != nullptr) CTimerPool::instance->Return(timer);
    timer = nullptr;
  }
  if (task != 0 && CTaskPool::instance != nullptr) CTaskPool::instance->Terminate(task);
  task = 0;
  if (timerSema != 0 && CSemaphorePool::instance != nullptr) CSemaphorePool::instance->Return(timerSema);
  if (signals != 0 && CSignalPool::instance != nullptr) CSignalPool::instance->Return();
}

int CImageSensorDummyCore::AttachSema(SEMA start, SEMA end1, SEMA end2) {
  frameStartSema = start;
  frameEndSema[0] = end1;
  frameEndSema[1] = end2;
  return 0;
}

void CImageSensorDummyCore::Arm(u32 ms) {
  if (timer != nullptr) KS_start_timer(timer, TICKS(ms == 0 ? 1 : ms), 0, timerSema);
}

int CImageSensorDummyCore::StreamingStart() {
  phase = 0;
  Arm(kFirstStartMs);
  streaming = 1;
  return 0;
}

int CImageSensorDummyCore::StreamingStop() {
  streaming = 0;
  if (timer != nullptr) KS_stop_timer(timer);
  KS_delay(0, kStopWaitMs);
  if (phase & 1) {
    if (frameEndSema[0] != 0) KS_signal(frameEndSema[0]);
    if (frameEndSema[1] != 0) KS_signal(frameEndSema[1]);
  }
  return 0;
}

void CImageSensorDummyCore::Step() {
  sCImageSensorConfig const* r = currentConfig >= 0 ? ConfigGet(u32(currentConfig)) : nullptr;
  if (r == nullptr || r->maxFrameRate == 0) return;
  if ((phase & 1) == 0) {
    float period = 256000.0f / float(r->maxFrameRate);
    if (frameStartSema != 0) KS_signal(frameStartSema);
    Arm(u32(period - float(kEndToStartMs)));
  } else {
    if (frameEndSema[0] != 0) KS_signal(frameEndSema[0]);
    if (frameEndSema[1] != 0) KS_signal(frameEndSema[1]);
    Arm(kEndToStartMs);
  }
  phase = phase + 1;
}

void CImageSensorDummyCore::Task() {
  CImageSensorDummyCore* self = static_cast<CImageSensorDummyCore*>(KS_inqtask_arg(0));
  for (;;) {
    KS_wait(self->timerSema);
    if (self->streaming) self->Step();
  }
}
