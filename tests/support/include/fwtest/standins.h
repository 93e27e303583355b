// Stand-ins for what the camera controller reaches at channel set-up and
// start, for tests whose image flow is a stand-in too: an image capture that
// answers every command as done, and a controller whose per-start
// configuration answers as done.
#pragma once

class CObject;

namespace fwtest {

// A new image capture object that answers every command at once with
// status 0 (firmware heap; one per stand-in flow).
CObject* NewAnsweringCapture();

// Every camera controller created from now on has its per-start
// configuration (ChannelConfigurationApply) answering done; false restores
// the firmware's own.
void UseStandInController(bool on = true);

}  // namespace fwtest
