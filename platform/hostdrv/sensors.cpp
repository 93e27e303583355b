/*
 * Builds the sensor models of up to four camera channels and wires each to a scene, a receiver and
 * a socket of the board. The constructor picks one kind of model for a channel in a fixed order of
 * preference and files it in an array indexed by channel. Later changes of scene or light are
 * written straight into the render settings of the models that exist. The board holds plain
 * pointers to the models, so the destructor halts them and clears their sockets before they are
 * freed.
 */
#include "hostdrv/sensors.h"

#include "actuators.h"
#include "frame_sync_line.h"
#include "i2c.h"
#include "imx229.h"
#include "imx314.h"
#include "imx405.h"
#include "imx414.h"
#include "imx505.h"
#include "isp_back_end.h"
#include "receivers.h"
#include "vd56.h"

namespace hostdrv {

// Matches the name exactly; an unknown name returns false and leaves *out as it was.
bool SensorModels::DisplayLinkSensorOf(std::string const& name, DisplayLinkSensor* out) {
  static struct {
    char const* name;
    DisplayLinkSensor kind;
  } const kNames[] = {{"imx405", DisplayLinkSensor::kImx405},
                      {"imx414", DisplayLinkSensor::kImx414},
                      {"imx505", DisplayLinkSensor::kImx505},
                      {"imx514", DisplayLinkSensor::kImx514}};
  for (auto const& n : kNames)
    if (name == n.name) return *out = n.kind, true;
  return false;
}

namespace {

// The display-link model of a kind, looking at the scene, its pixels and
// its receiver's configuration space on front end 0.
template <class Chip>
std::unique_ptr<chips::StreamingSensor> LinkModel(std::unique_ptr<Chip> s, world::Scene const& scene,
                                                  world::Illuminant const& light) {
  s->render.scene = scene;
  s->render.light = light;
  s->Connect(&isp::DisplayLink().FrontEnd(0));
  s->dpcd = [](uint32_t address) { return isp::DisplayLink().Dpcd(0, address); };
  return s;
}

}  // namespace

SensorModels::SensorModels(chips::CameraBoard& board, uint32_t platform, uint32_t cameras, world::Scene scene,
                           world::Illuminant light, DisplayLinkSensor displayLink, uint32_t synced,
                           uint32_t syncedInfrared)
    : board_(board) {
  // The line exists when at least one synced channel is also a fitted camera. The Attach calls
  // below are reached under the same two conditions, so the pointer is set there: cameras 0x3 with
  // synced 0x4 makes no line and attaches nothing.
  if (synced & cameras) syncLine_ = std::make_unique<chips::FrameSyncLine>();
  for (int c = 0; c < 4; ++c) {
    if (!(cameras & (1u << c))) continue;
    buses_[c] = chips::CameraBoard::SensorBus(platform, c);
    // A negative bus number leaves the channel without a model.
    if (buses_[c] < 0) continue;
    // A sensor model of this channel: the world it renders, its link to the
    // channel's receiver, and in the channel's socket the module's bus, rail
    // and pins.
    auto wire = [&](auto& m) {
      m.render.scene = scene;
      m.render.light = light;
      m.Connect(&isp::Mipi(chips::CameraBoard::MipiReceiver(platform, c)),
                chips::CameraBoard::VirtualChannel(platform, c));
      // The board gets the model's address. Moving the unique_ptr into its array afterwards moves
      // ownership and not the object, so the address stays good.
      board_.Install(c, &m);
    };
    // A display-link sensor takes channel 0 ahead of the infrared and synced choices below.
    if (c == 0 && displayLink != DisplayLinkSensor::kNone) {
      switch (displayLink) {
        case DisplayLinkSensor::kImx405:
          displayLink_ = LinkModel(std::make_unique<chips::Imx405>(), scene, light);
          break;
        case DisplayLinkSensor::kImx414:
          displayLink_ = LinkModel(std::make_unique<chips::Imx414>(chips::Imx414::Settings{}), scene, light);
          break;
        case DisplayLinkSensor::kImx505:
          displayLink_ = LinkModel(std::make_unique<chips::Imx505>(), scene, light);
          break;
        // kNone was ruled out above, so the kind left for this branch is kImx514.
        default:
          displayLink_ = LinkModel(std::make_unique<chips::Imx514>(), scene, light);
          break;
      }
      board_.Install(c, displayLink_.get());
      continue;
    }
    if (InfraredChannel(platform, uint32_t(c))) {
      infrared_ = std::make_unique<chips::Vd56>();
      wire(*infrared_);
      infraredChannel_ = c;
      // In `synced` it follows the pair's frame-sync line as a slave.
      if (synced & (1u << c)) syncLine_->Attach(infrared_.get());
      continue;
    }
    // A bit in syncedInfrared has an effect here only if the channel is in synced too.
    if (synced & syncedInfrared & (1u << c)) {
      auto m = std::make_unique<chips::Vd56>();
      wire(*m);
      syncLine_->Attach(m.get());
      syncedInfrared_[c] = std::move(m);
      continue;
    }
    if (synced & (1u << c)) {
      auto m = std::make_unique<chips::Imx314>(chips::Imx314::Die::kImx354);
      wire(*m);
      syncLine_->Attach(m.get());
      synced_[c] = std::move(m);
      continue;
    }
    auto s = std::make_unique<chips::Imx229>();
    wire(*s);
    sensors_[c] = std::move(s);
  }
  // The modules of channels 0 and 1 carry a focus actuator.
  AddFocusActuators(cameras & 0x3u);
}

bool SensorModels::InfraredChannel(uint32_t platform, uint32_t camera) {
  return chips::CameraBoard::InfraredChannel(platform, int(camera));
}

// Replaces the whole scene of each model, including a subject distance that SetSubjectDistance put
// there earlier.
void SensorModels::SetScene(world::Scene const& scene) {
  for (auto& s : sensors_)
    if (s) s->render.scene = scene;
  for (auto& s : synced_)
    if (s) s->render.scene = scene;
  for (auto& s : syncedInfrared_)
    if (s) s->render.scene = scene;
  if (infrared_) infrared_->render.scene = scene;
  if (displayLink_) displayLink_->render.scene = scene;
}

void SensorModels::SetLight(world::Illuminant const& light) {
  for (auto& s : sensors_)
    if (s) s->render.light = light;
  for (auto& s : synced_)
    if (s) s->render.light = light;
  for (auto& s : syncedInfrared_)
    if (s) s->render.light = light;
  if (infrared_) infrared_->render.light = light;
  if (displayLink_) displayLink_->render.light = light;
}

// Applies to channels that hold a plain sensor from sensors_; channels with a display-link,
// infrared or synced model are passed over. A channel that already has an actuator is skipped, so
// a repeated call adds no second one.
void SensorModels::AddFocusActuators(uint32_t cameras) {
  for (int c = 0; c < 4; ++c) {
    if (!(cameras & (1u << c)) || !sensors_[c] || actuators_[c] || buses_[c] < 0) continue;
    actuators_[c] = std::make_unique<chips::AD5816Chip>();
    // The module's voice coil: the spring holds the lens on its infinity
    // stop up to the driver's lowest code (96 of 1023), full current takes
    // it 120 um out, where a 3.3 mm lens focuses at 9 cm.
    actuators_[c]->lens.liftOff = 0.09;
    actuators_[c]->lens.strokeUm = 120;
    chips::Bus(buses_[c]).Attach(actuators_[c].get());
    // The sensor renders through the actuator's own lens state, so a lens move shows in the
    // picture. The destructor has to clear this pointer before the actuator goes.
    sensors_[c]->render.focusLens = &actuators_[c]->lens;
    // The module's memory names its actuator: focus code 0x15, the AD5816.
    if (sensors_[c]->otp.size() > 5) sensors_[c]->otp[5] = uint8_t((sensors_[c]->otp[5] & 0x0F) | 0x10);
  }
}

// Reaches the plain sensors alone; the display-link, infrared and synced models keep the distance
// of their scene.
void SensorModels::SetSubjectDistance(double metres) {
  for (auto& s : sensors_)
    if (s) s->render.scene.subjectDistance = metres;
}

SensorModels::~SensorModels() {
  if (displayLink_) {
    displayLink_->Halt();
    board_.Install(0, nullptr);
  }
  if (infrared_) {
    infrared_->Halt();
    board_.Install(infraredChannel_, nullptr);
  }
  for (int c = 0; c < 4; ++c) {
    if (!sensors_[c]) continue;
    sensors_[c]->Halt();
    if (actuators_[c]) {
      // The sensor lets go of the lens first, then the actuator leaves the bus.
      sensors_[c]->render.focusLens = nullptr;
      chips::Bus(buses_[c]).Detach(actuators_[c].get());
    }
    board_.Install(c, nullptr);
  }
  for (int c = 0; c < 4; ++c) {
    // The constructor gives a channel at most one of the two synced kinds, so a single pointer
    // covers both.
    chips::StreamingSensor* m = synced_[c] ? static_cast<chips::StreamingSensor*>(synced_[c].get())
                                           : syncedInfrared_[c].get();
    if (!m) continue;
    m->Halt();
    syncLine_->Detach(m);
    board_.Install(c, nullptr);
  }
}

}  // namespace hostdrv
