// The core's generic timers on the board's virtual clock.
#include <algorithm>

#include <board/board_devices.h>

namespace board {

namespace {
// Counts of the 24 MHz counter at a time in ns, and the first ns at which
// the counter reaches a count.
uint64_t CountsAt(uint64_t ns) { return uint64_t((unsigned __int128)ns * 3 / 125); }
uint64_t NsForCount(uint64_t count) { return uint64_t(((unsigned __int128)count * 125 + 2) / 3); }
}  // namespace

void GenericTimer::Reset() {
  for (int t = 0; t < 2; ++t) {
    ctl_[t] = kIMask;
    cval_[t] = 0;
    if (event_[t]) Cancel(event_[t]);
    event_[t] = 0;
    fires_[t] = 0;
    expired_[t] = false;
    deferral_[t] = nullptr;
  }
  IrqInputsChanged();
}

uint64_t GenericTimer::Counter() const { return CountsAt(Now()); }

uint32_t GenericTimer::Control(int t) const {
  uint32_t ctl = ctl_[t] & (kEnable | kIMask);
  if ((ctl & kEnable) && Counter() >= cval_[t]) ctl |= kIStatus;
  return ctl;
}

bool GenericTimer::Asserted(int t) const { return expired_[t] && (ctl_[t] & kEnable) && !(ctl_[t] & kIMask); }

// Enabling arms the timer; masking or unmasking alone keeps its expiry.
void GenericTimer::SetControl(int t, uint32_t ctl) {
  bool wasEnabled = ctl_[t] & kEnable;
  ctl_[t] = ctl & (kEnable | kIMask);
  IrqInputsChanged();
  if (!(ctl_[t] & kEnable)) {
    if (event_[t]) Cancel(event_[t]);
    event_[t] = 0;
    expired_[t] = false;
  } else if (!wasEnabled) {
    Arm(t);
  }
}

uint32_t GenericTimer::Value(int t) const { return uint32_t(cval_[t] - Counter()); }

void GenericTimer::SetValue(int t, uint32_t tval) {
  // TVAL is a signed 32-bit distance from the current count.
  cval_[t] = Counter() + uint64_t(int64_t(int32_t(tval)));
  Arm(t);
}

// Schedules the moment the compare value is reached, replacing the event of
// an earlier setting.
void GenericTimer::Arm(int t) {
  IrqInputsChanged();
  if (event_[t]) Cancel(event_[t]);
  event_[t] = 0;
  expired_[t] = false;
  if (!(ctl_[t] & kEnable)) return;
  Time due = NsForCount(cval_[t]);
  if (deferral_[t]) due = std::max(due, deferral_[t](due));
  if (due <= Now()) {
    expired_[t] = true;
    IrqInputsChanged();
    return;
  }
  event_[t] = ScheduleAt(due, [this, t] {
    event_[t] = 0;
    expired_[t] = true;
    ++fires_[t];
    IrqInputsChanged();
  });
}

void GenericTimer::SetDeferral(int t, std::function<Time(Time)> deferral) {
  deferral_[t] = std::move(deferral);
  Rearm(t);
}

// Only a timer that has not expired yet moves.
void GenericTimer::Rearm(int t) {
  if (!expired_[t]) Arm(t);
}

}  // namespace board
