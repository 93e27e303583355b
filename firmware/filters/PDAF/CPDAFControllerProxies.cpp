#include <string.h>

#include "filters/PDAF/CPDAF.h"
#include "lumo/CLogger.h"

int CPDAF::configure(unsigned long ch, void const* sensor) {
  if (ch >= kChannels || sensor == nullptr) {
    LUMO_ERR("%s: focus-pixel description for channel %lu refused\n", name, ch);
    return -1;
  }
  Channel& c = channel[ch];
  memcpy(&c.sensor, sensor, sizeof c.sensor);
  c.enabled = c.sensor.descriptor != 0;
  return 0;
}

PDAF::Sensor const* CPDAF::SensorGet(unsigned long ch) const { return ch < kChannels ? &channel[ch].sensor : nullptr; }

bool CPDAF::isEnabled(unsigned long ch) { return ch < kChannels && channel[ch].enabled; }
