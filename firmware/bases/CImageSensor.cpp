#include "bases/CImageSensor.h"

CImageSensor::CImageSensor(char const* name, CObject* parent) : CObject(name, parent) {}
CImageSensor::~CImageSensor() {}

sCImageSensorConfig const* CImageSensor::ConfigGet(u32) { return nullptr; }
int CImageSensor::ConfigSet(u32) { return -1; }
int CImageSensor::ImageDataRegionGet(u32, sBTRect*) { return -1; }
bool CImageSensor::IsSifrOnGet(u32) { return false; }
u32 CImageSensor::PDPPresetGet(u32) { return 0; }
u32 CImageSensor::MainClockGet() { return 0; }
u32 CImageSensor::TotalVSizeGet() { return 0; }
float CImageSensor::LineTimeGet() { return 0.0f; }
u32 CImageSensor::FrameTimeGet() { return 0; }
u16 CImageSensor::FrameRateSet(u16) { return 0; }
int CImageSensor::ExposureUpdate(u32) { return -1; }
int CImageSensor::AnalogGainUpdate(u16) { return -1; }
int CImageSensor::OutputSizeSet(u16, u16) { return -1; }
int CImageSensor::StreamingStart() { return -1; }
int CImageSensor::StreamingStop() { return -1; }
u32 CImageSensor::IsStreaming() { return 0; }
bool CImageSensor::IsStreamingSimulated() { return false; }
u32 CImageSensor::GetFrameCount() { return 0; }
u32 CImageSensor::IDGet() { return 0xFFFFFFFFu; }
u32 CImageSensor::InterfaceType() { return 0xFFFFFFFFu; }
int CImageSensor::AttachSema(long, long, long) { return -1; }
bool CImageSensor::IsBootRequired() { return false; }
int CImageSensor::Boot() { return -1; }
u32 CImageSensor::PendingFramesGet() { return 0; }
u16 CImageSensor::PixelMaxValueGet() { return 0; }
int CImageSensor::SpecialFn(unsigned long long, unsigned long long, unsigned long long, unsigned long long) { return -1; }
