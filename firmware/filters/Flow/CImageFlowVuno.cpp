#include "filters/Flow/CImageFlowVuno.h"

CImageFlow::CImageFlow(char const* name, CObject* parent, int priority, CBufferPoolDynamicManager* poolManager,
                       unsigned long channelCount)
    : CObject(name, parent), priority(priority), poolManager(poolManager), channelCount(channelCount) {}
CImageFlow::~CImageFlow() {}

CObject* CImageFlow::ICGet(unsigned long) { return nullptr; }
CObject* CImageFlow::AEGet(unsigned long) { return nullptr; }
CObject* CImageFlow::AFGet(unsigned long) { return nullptr; }
CObject* CImageFlow::AWBGet(unsigned long) { return nullptr; }
CObject* CImageFlow::MotionCaptureGet() { return nullptr; }
CObject* CImageFlow::LensControllerGet() { return nullptr; }
void const* CImageFlow::GetSensorInfo(unsigned long) { return nullptr; }
bool CImageFlow::SensorAvailable(unsigned long) const { return false; }
int CImageFlow::SetupHardware(unsigned long) { return -1; }
int CImageFlow::Setup() { return -1; }
int CImageFlow::SetupAE() { return -1; }
int CImageFlow::SetupAWB() { return -1; }
int CImageFlow::TearDown() { return -1; }
int CImageFlow::Start() { return -1; }
int CImageFlow::Stop() { return -1; }
int CImageFlow::Reset(unsigned long) { return -1; }
int CImageFlow::ChannelSetup(unsigned long, int) { return -1; }
int CImageFlow::ChannelTearDown(unsigned long) { return -1; }
int CImageFlow::ChannelStart(unsigned long, int) { return -1; }
int CImageFlow::ChannelStop(unsigned long) { return -1; }
int CImageFlow::BindNotificationChannel(unsigned long, CPipe*) { return -1; }
int CImageFlow::CreateProcessBackEnd() { return -1; }
int CImageFlow::DeleteProcessBackEnd() { return -1; }

CImageFlowVuno::CImageFlowVuno(char const* name, CObject* parent, int priority,
                               CBufferPoolDynamicManager* poolManager, unsigned long channelCount)
    : CImageFlow(name, parent, priority, poolManager, channelCount) {}
CImageFlowVuno::~CImageFlowVuno() {}
