// The capture object's numbered properties: settings it stores for the
// parts that read them, reached by the host's property commands.
#include "filters/IC/CImageCaptureVano.h"

#include "bases/CAutoFocusDevice.h"
#include "bases/CImageSensor.h"
#include "bases/CStrobeDriver.h"
#include "filters/IC/CICProjectorControl.h"
#include "filters/IC/sMetaData.h"
#include "lumo/CBufferPool.h"
#include "lumo/CLogger.h"

namespace {
// Serves reads and writes of numbered settings through one entry, PropertyAccess, which tries its
// handlers in a fixed order. First comes a switch for ids that have side effects or are refused,
// then the range 0x5D0 to 0x5D8, then DevicePropertyAccess for ids that go straight to a driver,
// and last the kStored table. The kinds below decide how a table value is normalised when written
// and converted when read. Settings that touch hardware go through cmdState.strobe, projector,
// sensor or focus, each of which may be null. BufferPool stands apart and only guards the size of
// the metadata pool.
enum eStoredKind : u8 {
  kStoredU32,
  kStoredBool,
  kStoredBoolWriteOnly,  // read answers 0
  kStoredU8,
  kStoredNonZero,  // a written 0 is stored as 1
  kStoredOffset,   // stored as value + 1020, read back as stored - 1020
};
struct sStoredProperty {
  u16 id;
  eStoredKind kind;
};
// The offset lets a written 0 be told from a slot never written: 0 is stored as 1020 and reads
// back as 0 through the subtraction. Small negative values survive too: -5 is stored as 1015 and
// reads back as 0xFFFFFFFB.
constexpr u32 kOffset = 1020;
constexpr u32 kTorchBit = 1u << 19;
// A row's position here is also its index in propertyValues, so inserting or reordering rows moves
// the slots of the rows after it.
constexpr sStoredProperty kStored[] = {
    {0x500, kStoredU32},  {0x503, kStoredU32},           {0x507, kStoredBool},    {0x50C, kStoredBoolWriteOnly},
    {0x521, kStoredU32},  {0x528, kStoredBoolWriteOnly}, {0x530, kStoredNonZero}, {0x53A, kStoredU32},
    {0x53B, kStoredU32},  {0x53C, kStoredBool},          {0x53F, kStoredBool},    {0x542, kStoredU32},
    {0x543, kStoredBool}, {0x551, kStoredU32},           {0x571, kStoredU32},     {0x572, kStoredBool},
    {0x573, kStoredU32},  {0x574, kStoredU32},           {0x5A0, kStoredU32},     {0x5A3, kStoredOffset},
    {0x5A4, kStoredU8},   {0x5C0, kStoredBool},          {0x5C1, kStoredBool},    {0x5C2, kStoredBool},
};
}  // namespace

// The value is ignored when write is false. An answer of 0 is also what a refused or unknown id
// gives, so the caller cannot tell these from a stored 0.
u32 CImageCaptureVano::PropertyAccess(u32 id, u32 value, bool write) {
  // The search below runs to kStoredProperties, not to the table's own size: a shorter table would
  // be read past its end, and surplus rows would never be found.
  static_assert(sizeof kStored / sizeof kStored[0] == kStoredProperties, "one slot a property");
  switch (id) {
    case 0x533:
    case 0x534:
    case 0x535:
    case 0x536:
    case 0x538:
    case 0x544:
    case 0x545: LUMO_ERROR(DbgLevelGet(), "Property not supported: 0x%x\n", id); return 0;
    case 0x580:
      if (!write) return switchState;
      // Writing 0 moves any state but 0 to 1, and writing non-zero moves any state but 2 to 3.
      // From 2, a write of 5 changes nothing, a write of 0 gives 1, and a further 5 gives 3. No
      // write here stores 2.
      if (value == 0 && switchState != 0)
        switchState = 1;
      else if (value != 0 && switchState != 2)
        switchState = 3;
      return 0;
    case 0x5A1:
      if (!write) return optionWord;
      optionWord = value;
      return 0;
    case 0x509: {
      // The projector level: with a structured-light projector, level n
      // puts n - 1 flood frames before every projector frame and rebuilds
      // the control table; otherwise the level is only kept.
      if (!write) return projectorLevel;
      CStrobeDriver* s = cmdState.strobe;
      u32 const type = s != nullptr ? s->GetLEDType() : 0;
      // Level 0 does not reach the projector: its flood count stays as it was and only the stored
      // level changes.
      if (value != 0 && (type == 4 || type == 5) && projector != nullptr) {
        // The count must fit a u8: level 256 gives 255 and passes, while 257 gives 256 and is
        // refused with the old level kept. Zero was excluded above, so the subtraction cannot
        // wrap.
        if (value - 1 > 0xFF) {
          LUMO_ERR("%s: projector level %u refused: at most 256\n", name, value);
          return 0;
        }
        projector->FloodCountSet(u8(value - 1));  // a new count rebuilds the table under the lock
      }
      projectorLevel = value;
      return 0;
    }
    // Acts only on a non-zero write; writing 0 does not undo it, and a read answers 0.
    case 0x731:
      if (write && value != 0 && projector != nullptr) projector->ProjectorScriptEnable();
      return 0;
    case 0x5A2: {
      if (!write) return projectorOptionWord;
      CStrobeDriver* s = cmdState.strobe;
      u32 type = s != nullptr ? s->GetLEDType() : 0;
      // Other driver types get the torch bit cleared before the word is stored, so 0x80001 reads
      // back as 0x1. A missing strobe counts as type 0, which also keeps the null pointer out of
      // the call.
      if (type == 4 || type == 5)
        s->LEDTorchControl((value & kTorchBit) != 0);
      else
        value &= ~kTorchBit;
      projectorOptionWord = value;
      return 0;
    }
    default: break;
  }
  if (id >= 0x5D0 && id <= 0x5D8) return TofPropertyAccess(id, value, write);
  u32 answer = 0;
  // An id claimed there ends the search even when its device is absent; the answer is then 0.
  if (DevicePropertyAccess(id, value, write, &answer)) return answer;
  for (u32 i = 0; i < kStoredProperties; ++i) {
    if (kStored[i].id != id) continue;
    u32& slot = propertyValues[i];
    switch (kStored[i].kind) {
      case kStoredU32:
        if (!write) return slot;
        slot = value;
        return 0;
      case kStoredBool:
        if (!write) return slot;
        slot = value != 0 ? 1 : 0;
        return 0;
      case kStoredBoolWriteOnly:
        // The slot still takes the value for code that uses it, although a read through this
        // property gives 0.
        if (write) slot = value != 0 ? 1 : 0;
        return 0;
      case kStoredU8:
        if (!write) return slot;
        slot = value & 0xFF;
        return 0;
      case kStoredNonZero:
        if (!write) return slot;
        slot = value != 0 ? value : 1;
        return 0;
      case kStoredOffset:
        if (!write) return slot != 0 ? slot - kOffset : 0;  // never written: 0
        slot = value + kOffset;
        return 0;
    }
  }
  return 0;
}

namespace {
// The flash driver's write-only settings and the line each one logs.
struct sFlashProperty {
  u16 id;
  char const* text;
};
// Each row needs a matching case in the switch of DevicePropertyAccess, or a write is logged and
// has no effect. The text is used as a print format with one 32-bit argument.
constexpr sFlashProperty kFlashProperties[] = {
    {0x3101, "ISP_PROPERTY_IC_STROBE_NTC_ENABLE: value: 0x%x\n"},
    {0x3102, "ISP_PROPERTY_IC_STROBE_NTC_OVERRIDE: value: 0x%x\n"},
    {0x3103, "ISP_PROPERTY_IC_STROBE_IVFM_OVERRIDE: value: 0x%x\n"},
    {0x3104, "ISP_PROPERTY_IC_STROBE_STROBE_CURRENT_OVERRIDE: value: 0x%x\n"},
    {0x3105, "ISP_PROPERTY_IC_STROBE_PREFLASH_CURRENT_OVERRIDE: value: 0x%x\n"},
    {0x3106, "ISP_PROPERTY_IC_STROBE_MOVIETORCH_CURRENT_OVERRIDE: value: 0x%x\n"},
    {0x3107, "ISP_PROPERTY_IC_STROBE_FLASHLIGHT_CURRENT_OVERRIDE: value: 0x%x\n"},
    {0x3108, "ISP_PROPERTY_IC_STROBE_TX_PIN_FORCE_DISABLE: value: 0x%x\n"},
};
}  // namespace

// The properties that pass through to the sensor, the focus actuator or the
// flash driver. True when `id` is one of them; `result` is the answer.
bool CImageCaptureVano::DevicePropertyAccess(u32 id, u32 value, bool write, u32* result) {
  *result = 0;
  CStrobeDriver* flash = cmdState.strobe;
  switch (id) {
    case 0x504:  // the sensor's exposure ratio (read)
      if (!write && sensor != nullptr) *result = sensor->HdrRatioGet();
      return true;
    // The sensor's multi-camera synchronisation settings, written through
    // (the synchronisation commands end with 0x540): 0x537 the sync mode,
    // 0x539 the sync flag, 0x540 the sync parameter. Reads answer 0.
    case 0x537:
      if (write && sensor != nullptr) sensor->MultiCameraSyncModeSet(value);
      return true;
    case 0x539:
      if (write && sensor != nullptr) sensor->SensorSyncFlagSet(value != 0 ? 1 : 0);
      return true;
    case 0x540:
      if (write && sensor != nullptr) sensor->SensorSyncParamSet(value);
      return true;
    case 0x570:
      // Without a sensor the id is still claimed: a write is dropped and a read answers 0. A write
      // keeps the low 16 bits, so 0x10002 sets 2.
      if (sensor == nullptr) return true;
      if (write)
        sensor->SifrSkipRatioSet((u16)value);
      else
        *result = sensor->SifrSkipRatioGet();
      return true;
    case 0x71A:
      if (write && focus != nullptr) focus->FocusARCControlSet(value);
      return true;
    case 0x71B:
      if (write && focus != nullptr) focus->FocusDACLimitingEnable(value != 0 ? 1 : 0);
      return true;
    case 0x71C:
      if (write && focus != nullptr) focus->FocusISRCEnableSet(value != 0);
      return true;
    case 0x71D:
      // Only the low 16 bits decide: 0x10000 disables the focus although it is not zero.
      if (write && focus != nullptr) focus->FocusEnable((value & 0xFFFF) != 0);
      return true;
    case 0x735:
      if (write && focus != nullptr) focus->FocusMacroLimitingMode(value);
      return true;
    case 0x3000:
      if (flash == nullptr) return true;
      if (write)
        flash->SetDebugEntry(value);
      else
        *result = flash->DebugEntryGet();
      return true;
    default: break;
  }
  for (auto const& f : kFlashProperties) {
    if (f.id != id) continue;
    // A read is claimed with the answer 0 and is not logged.
    if (!write) return true;
    // Logged before the driver check, so the line appears even when no flash driver takes the
    // value.
    CLogger::Print(f.text, value);
    if (flash == nullptr) return true;
    switch (id) {
      case 0x3101: flash->NTCEnableSet(value); break;
      case 0x3102: flash->NTCOverrideSet(value); break;
      case 0x3103: flash->IVFMOverrideSet(value); break;
      case 0x3104: flash->LEDMainFlashCurrentLimitSet(0, value); break;
      case 0x3105: flash->LEDPreFlashCurrentLimitSet(value); break;
      case 0x3106: flash->LEDTorchCurrentLimitSet(value); break;
      case 0x3107: flash->LEDFlashlightCurrentLimitSet(value); break;
      case 0x3108: flash->TxPinForceDisableSet(value); break;
      default: break;
    }
    return true;
  }
  // Tells PropertyAccess to go on to the stored table.
  return false;
}

int CImageCaptureVano::BufferPool(unsigned long pin, CBufferPool* pool) {
  // A metadata buffer must hold a whole sMetaData in its first plane, so a smaller pool is turned
  // away before the base class attaches it. Other pins and a null pool go to the base class
  // unchecked.
  if (pin == PoolIndexCompose(0, 0, kICPoolMeta) && pool != nullptr && pool->PlaneSize(0) < sizeof(sMetaData)) {
    LUMO_ERR("%s: metadata pool %s of %lu-byte buffers refused, a record takes %zu", name, pool->Name(),
             (unsigned long)pool->PlaneSize(0), sizeof(sMetaData));
    return -1;
  }
  return CIOObject::BufferPool(pin, pool);
}
