// A camera on the booted board as image capture wires it: the IMX229 model
// on I2C bus 0 streaming into MIPI receiver 0, which feeds sensor interface
// 0; the firmware's sensor, MIPI and sensor-interface drivers set up for
// one mode, and the interrupt sources of the sensor interface recorded.
#pragma once

#include <rtxcapi.h>

#include <initializer_list>
#include <vector>

#include "IspEngine/Vuno/CConfigDrvVuno.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "drivers/I2C/CSMBusController.h"
#include "drivers/MIPI/CMipiCsi2.h"
#include "drivers/SENSOR/IMX229/CImageSensorIMX229.h"
#include "drivers/isp/CDMADrvVuno.h"
#include "drivers/isp/CSensorInterface.h"
#include "fwtest/board_test.h"
#include "i2c.h"
#include "imx229.h"
#include "lumo/rtxc/CEnvironment.h"
#include "receivers.h"

namespace streamtest {

struct Edge {
  u32 source, status;
  board::Time time;
};

// What the interrupt callbacks saw (interrupt context: they only record).
inline std::vector<Edge>& Edges() {
  static std::vector<Edge> edges;
  return edges;
}
inline int RecordEdge(void*, u32 status, u32 source) {
  Edges().push_back({source, status, board::Now()});
  return 1;
}
inline size_t Count(u32 source, u32 bit) {
  size_t n = 0;
  for (auto const& e : Edges())
    if (e.source == source && (e.status & bit)) ++n;
  return n;
}

struct Camera {
  chips::Imx229 sensor;
  Camera() {
    sensor.keepFrames = true;
    sensor.render.light.lux = 20;
    sensor.Connect(&isp::Mipi(0));
    chips::Bus(0).Attach(&sensor);
    Edges().clear();
  }
  ~Camera() {
    sensor.Halt();
    chips::Bus(0).Detach(&sensor);
  }
};

// The firmware's drivers of the camera (created on the test's task).
struct Drivers {
  CSMBusController* bus = nullptr;
  CImageSensorIMX229* sensor = nullptr;
  CMipiCsi2_Vuno* mipi = nullptr;
  CSensorInterfaceVuno* sif = nullptr;
  CConfigDrv* config = nullptr;

  // Mode `config`, exposure in lines, gain 8.8; the receiver and the
  // interface on, their sources unmasked; not yet streaming.
  bool SetUp(u32 mode, u32 exposureLines, u32 gain) {
    bus = new CSMBusController("Smb00", CEnvironment::instance, (void*)(uintptr_t)chips::kI2cBase, 0, 20);
    KS_delay(0, 2);
    for (sImageSensorProbeEntry const* e = _sensorArray; e->probe != nullptr; ++e)
      if (e->probe == &CImageSensorIMX229::IsAttached)
        sensor = static_cast<CImageSensorIMX229*>(e->probe(bus, "IMX229", CEnvironment::instance, nullptr, 0, 0));
    if (sensor == nullptr || sensor->ConfigSet(mode) != 0) return false;
    auto const& m = CImageSensorIMX229::kConfigTable[mode];
    sensor->ExposureUpdate(exposureLines * m.lineLength);
    sensor->AnalogGainUpdate(gain);
    mipi = new CMipiCsi2_Vuno("CamMipi", CEnvironment::instance, CMipiCsi2_Vuno::kHostBase,
                              CMipiCsi2_Vuno::kReceiverBase, CMipiCsi2_Vuno::kLine[0]);
    mipi->Reset();
    mipi->DphyControl(true, kCSI2Lanes4, 0, 1200000000u);
    mipi->DataFormatSet(kFEPixelRAW10);
    mipi->ResolSet(m.width, m.height);
    mipi->InterruptEnable(0);
    mipi->OnOff(true);
    u64 bank0 = kIspBlockBase + CSensorInterfaceVuno::kBlockOffset[0];
    sif = new CSensorInterfaceVuno("SensorCtrl", CEnvironment::instance, (void*)(uintptr_t)bank0,
                                   (void*)(uintptr_t)(bank0 + 0x100000));
    sif->Config(m.width, m.height, kFEPixelRAW10);
    sif->InputSet(kSensorInterfaceReceiver, 0);
    sif->Enable(true, false);
    config = CConfigDrv::Instance(nullptr);
    for (u32 s : {55u, 74u}) {
      config->InterruptRegister(s, RecordEdge, nullptr);
      config->Unmask(s);
    }
    return true;
  }

  // Arms the interface for the next frame with a buffer of width x height
  // 16-bit pixels (none: the DMA disabled). Returns SourceGo's answer.
  int Arm(u64 buffer, u32 width, u32 height) {
    CDMADrv* dma = sif->OutputDMAGet();
    dma->Config(width, height, kDMAFormatRAW10, 1, 0);
    dma->DMAConfig(buffer, width * 2, 0, 0);
    dma->Enable(buffer != 0);
    config->DataDestinationConfig(14, 535, 0);
    sif->Enable(true, false);
    return config->SourceGo(14, 0, 255);
  }
};

// A buffer in the shared window, clear of what the host model uses.
inline u64 Buffer(u64 offset = 0) { return board_shared_window().base + 0x4000000 + offset; }

// Channel `ch`'s connectivity record as a display link: front end f, port
// b, its PHY lanes (logical lanes in order), side-band input and output.
inline void Link(u32 ch, u32 f, u32 b, std::initializer_list<u32> lanes, u32 sideBand = 0, u32 out = 0) {
  constexpr u32 kNone = 0xFFFFFFFFu;
  if (CSystemConfigurator::ConnectivitiesGet(0) == nullptr) CSystemConfigurator::ChannelMappingInit();
  sConnectivity* k = CSystemConfigurator::ConnectivitiesGet((i32)ch);
  ASSERT_NE(k, nullptr);
  auto* w = reinterpret_cast<u32*>(k);
  w[5] = 1;  // a display link
  w[6] = f;
  w[7] = b;
  w[8] = sideBand;
  w[9] = out;
  w[10] = out;
  for (u32 i = 0; i < 6; ++i) w[11 + i] = kNone;
  for (u32 i = 0; i < 4; ++i) w[17 + i] = 0;
  u32 i = 0;
  for (u32 l : lanes) {
    w[11 + i] = l;
    if (i < 4) w[17 + i] = i;
    ++i;
  }
  w[25] = *lanes.begin();
}

}  // namespace streamtest
