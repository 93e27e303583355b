// The statistics adapter's forwarding (see CAlgoControlFEStat.h).
#include "filters/AlgoControl/CAlgoControlFEStat.h"

#include <string.h>

// The depth is narrowed to 32 bits for the base class. The object has no receivers yet after
// construction; InitHandle supplies them.
CAlgoControlFEStat::CAlgoControlFEStat(char const* name, CObject* parent, int priority, u64 depth, u64 channel)
    : CFEStatVano(name, parent, priority, u32(depth), static_cast<unsigned long>(channel), 1, 7, 2) {
  // Clearing the handle makes the receiver pointers null, which the forwarding methods test.
  // Before InitHandle, setters therefore do nothing and return 0, and the getters that can fall
  // back to the main controller return -1. The handle must stay plain data for memset to be valid
  // on it.
  memset(&handle, 0, sizeof handle);
}

// The receivers in the handle are borrowed: they are not deleted here, so their owner must keep
// them alive for as long as this adapter may be called.
CAlgoControlFEStat::~CAlgoControlFEStat() {}

// Sets where later calls go. Any of the three receivers may be null and is then skipped. Calling
// it again replaces the whole handle, and nothing is sent to the old or the new receivers, so
// settings made earlier are not replayed.
int CAlgoControlFEStat::InitHandle(CAlgoControl* main, CAlgoControl* second, CObject* statistics, u32 channel,
                                   u32 unit) {
  handle.main = main;
  handle.second = second;
  // The cast is not checked at run time: the object must really be a CFEStat, or null, which stays
  // null through the cast.
  handle.stat = static_cast<CFEStat*>(statistics);
  // This channel is the first argument of the controller calls below; the statistics object gets
  // neither channel nor unit.
  handle.channel = channel;
  // The unit is kept as passed but cut to 8 bits at each controller call, so it must be below 256:
  // 256 would arrive there as 0.
  handle.unit = unit;
  return 0;
}

// The mode concerns the statistics object alone; the controllers are not told. Without that object
// the call counts as done and returns 0.
int CAlgoControlFEStat::ModeSet(u32 mode, bool apply) {
  return handle.stat != nullptr ? handle.stat->ModeSet(mode, apply) : 0;
}
// Without a statistics object this returns 0 and leaves *mode as it was, so a caller should set
// *mode before the call.
int CAlgoControlFEStat::ModeGet(u32* mode) {
  return handle.stat != nullptr ? handle.stat->ModeGet(mode) : 0;
}
// The pattern of the setters below: main controller, second controller, then statistics object,
// each called only if present. A failure does not stop the later calls, and nothing already set is
// undone. The results are ORed, so 0 means that no receiver reported an error.
int CAlgoControlFEStat::AEPixelThresholdSet(u32 a, u32 b) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->AEPixelThresholdSet(handle.channel, u8(handle.unit), a, b);
  // ORing merges the codes: -1 with anything stays -1, but 1 and 2 would give 3, so callers should
  // test for non-zero and not for a certain code.
  if (handle.second != nullptr) rc |= handle.second->AEPixelThresholdSet(handle.channel, u8(handle.unit), a, b);
  if (handle.stat != nullptr) rc |= handle.stat->AEPixelThresholdSet(a, b);
  return rc;
}
// The index, the rectangle pointer and apply reach each receiver unchanged. The index is not
// range-checked here and r is not tested for null; both are left to the receivers.
int CAlgoControlFEStat::AEWindowSet(i32 index, sBTRect const* r, bool apply) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->AEWindowSet(handle.channel, u8(handle.unit), index, r, apply);
  if (handle.second != nullptr) rc |= handle.second->AEWindowSet(handle.channel, u8(handle.unit), index, r, apply);
  if (handle.stat != nullptr) rc |= handle.stat->AEWindowSet(index, r, apply);
  return rc;
}
// The pattern of the getters with a fallback: the statistics object answers if present, otherwise
// the main controller. The second controller is not asked, so a setting that failed only there
// does not show in the read-back.
int CAlgoControlFEStat::AEWindowGet(i32 index, sBTRect* r) {
  if (handle.stat != nullptr) return handle.stat->AEWindowGet(index, r);
  if (handle.main != nullptr) return handle.main->AEWindowGet(handle.channel, u8(handle.unit), index, r);
  // With neither source, *r is left untouched; -1 is what tells the caller so.
  return -1;
}
// The enable value is a full u32 and is passed on as it is, not reduced to 0 or 1.
int CAlgoControlFEStat::AEWindowEnable(i32 index, u32 enable, bool apply) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->AEWindowEnable(handle.channel, u8(handle.unit), index, enable, apply);
  if (handle.second != nullptr) rc |= handle.second->AEWindowEnable(handle.channel, u8(handle.unit), index, enable, apply);
  if (handle.stat != nullptr) rc |= handle.stat->AEWindowEnable(index, enable, apply);
  return rc;
}
// This has no apply argument, unlike the window calls, so the caller cannot state here whether the
// values should take effect at once.
int CAlgoControlFEStat::AFPixelThresholdSet(u32 a, u32 b) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->AFPixelThresholdSet(handle.channel, u8(handle.unit), a, b);
  if (handle.second != nullptr) rc |= handle.second->AFPixelThresholdSet(handle.channel, u8(handle.unit), a, b);
  if (handle.stat != nullptr) rc |= handle.stat->AFPixelThresholdSet(a, b);
  return rc;
}
// For one window by index; AFWindowsSet hands over a whole set in a single structure.
int CAlgoControlFEStat::AFWindowSet(i32 index, sBTRect const* r, bool apply) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->AFWindowSet(handle.channel, u8(handle.unit), index, r, apply);
  if (handle.second != nullptr) rc |= handle.second->AFWindowSet(handle.channel, u8(handle.unit), index, r, apply);
  if (handle.stat != nullptr) rc |= handle.stat->AFWindowSet(index, r, apply);
  return rc;
}
// An error from the statistics object is returned as it is: the main controller is a substitute
// for a missing object, not a second try after a failure.
int CAlgoControlFEStat::AFWindowGet(i32 index, sBTRect* r) {
  if (handle.stat != nullptr) return handle.stat->AFWindowGet(index, r);
  if (handle.main != nullptr) return handle.main->AFWindowGet(handle.channel, u8(handle.unit), index, r);
  return -1;
}
// Enabling is separate from AFWindowSet: no rectangle is sent here, and the adapter does not check
// that one was set before.
int CAlgoControlFEStat::AFWindowEnable(i32 index, u32 enable, bool apply) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->AFWindowEnable(handle.channel, u8(handle.unit), index, enable, apply);
  if (handle.second != nullptr) rc |= handle.second->AFWindowEnable(handle.channel, u8(handle.unit), index, enable, apply);
  if (handle.stat != nullptr) rc |= handle.stat->AFWindowEnable(index, enable, apply);
  return rc;
}
// The receivers get the same pointer one after another and no copy is made, so the structure must
// stay unchanged until the call returns.
int CAlgoControlFEStat::AFWindowsSet(sCFEStatAFWindowsSet const* windows, bool apply) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->AFWindowsSet(handle.channel, u8(handle.unit), windows, apply);
  if (handle.second != nullptr) rc |= handle.second->AFWindowsSet(handle.channel, u8(handle.unit), windows, apply);
  if (handle.stat != nullptr) rc |= handle.stat->AFWindowsSet(windows, apply);
  return rc;
}
// If the main controller returns -1 and the other two return 0, the window has still been sent to
// all three and the caller sees -1. Sending the same window again is the simple way to bring them
// back in step.
int CAlgoControlFEStat::AWBWindowSet(i32 index, sBTRect const* r, bool apply) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->AWBWindowSet(handle.channel, u8(handle.unit), index, r, apply);
  if (handle.second != nullptr) rc |= handle.second->AWBWindowSet(handle.channel, u8(handle.unit), index, r, apply);
  if (handle.stat != nullptr) rc |= handle.stat->AWBWindowSet(index, r, apply);
  return rc;
}
// Reads one source only, so the rectangle returned stands for the statistics object, or for the
// main controller when that object is missing.
int CAlgoControlFEStat::AWBWindowGet(i32 index, sBTRect* r) {
  if (handle.stat != nullptr) return handle.stat->AWBWindowGet(index, r);
  if (handle.main != nullptr) return handle.main->AWBWindowGet(handle.channel, u8(handle.unit), index, r);
  return -1;
}
// The index is signed and goes through unchecked, so a negative value reaches the receivers as it
// is.
int CAlgoControlFEStat::AWBWindowEnable(i32 index, u32 enable, bool apply) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->AWBWindowEnable(handle.channel, u8(handle.unit), index, enable, apply);
  if (handle.second != nullptr) rc |= handle.second->AWBWindowEnable(handle.channel, u8(handle.unit), index, enable, apply);
  if (handle.stat != nullptr) rc |= handle.stat->AWBWindowEnable(index, enable, apply);
  return rc;
}
// Two channels meet here: handle.channel selects the controller's channel, while the channel
// parameter travels on as an ordinary argument. Swapping them would still compile, as both are
// integers.
int CAlgoControlFEStat::DPRConfig(u32 channel, u32 threshold, u32 limit, bool apply) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->StatDPRConfig(handle.channel, u8(handle.unit), channel, threshold, limit, apply);
  if (handle.second != nullptr) rc |= handle.second->StatDPRConfig(handle.channel, u8(handle.unit), channel, threshold, limit, apply);
  if (handle.stat != nullptr) rc |= handle.stat->DPRConfig(channel, threshold, limit, apply);
  return rc;
}
// The controllers' counterpart carries a Stat prefix, as do many below; the statistics object uses
// the plain name. Search for both names when changing the argument list.
int CAlgoControlFEStat::ComponentRegionSet(u32 component, sBTRect const* r, bool apply) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->StatComponentRegionSet(handle.channel, u8(handle.unit), component, r, apply);
  if (handle.second != nullptr) rc |= handle.second->StatComponentRegionSet(handle.channel, u8(handle.unit), component, r, apply);
  if (handle.stat != nullptr) rc |= handle.stat->ComponentRegionSet(component, r, apply);
  return rc;
}
// The rectangle is written by whichever source answers; the adapter neither clears it beforehand
// nor checks it afterwards.
int CAlgoControlFEStat::ComponentRegionGet(u32 component, sBTRect* r) {
  if (handle.stat != nullptr) return handle.stat->ComponentRegionGet(component, r);
  if (handle.main != nullptr) return handle.main->StatComponentRegionGet(handle.channel, u8(handle.unit), component, r);
  return -1;
}
// The component number is not checked here, so a number that just one receiver rejects is still
// set in the others, and the result is non-zero.
int CAlgoControlFEStat::ComponentEnable(u32 component, u32 enable, bool apply) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->StatComponentEnable(handle.channel, u8(handle.unit), component, enable, apply);
  if (handle.second != nullptr) rc |= handle.second->StatComponentEnable(handle.channel, u8(handle.unit), component, enable, apply);
  if (handle.stat != nullptr) rc |= handle.stat->ComponentEnable(component, enable, apply);
  return rc;
}
// The index goes along with the selection structure, so one call changes one entry;
// TilePixelFilterSel below has no index.
int CAlgoControlFEStat::AWBAEPixelFilterSel(u32 index, sCFEStatPixelFilterSelect const* sel, bool apply) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->AWBAEPixelFilterSel(handle.channel, u8(handle.unit), index, sel, apply);
  if (handle.second != nullptr) rc |= handle.second->AWBAEPixelFilterSel(handle.channel, u8(handle.unit), index, sel, apply);
  if (handle.stat != nullptr) rc |= handle.stat->AWBAEPixelFilterSel(index, sel, apply);
  return rc;
}
// The pointer is passed on without a null test, so it must be valid for each receiver present.
int CAlgoControlFEStat::TilePixelFilterSel(sCFEStatPixelFilterSelect const* sel, bool apply) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->StatTilePixelFilterSel(handle.channel, u8(handle.unit), sel, apply);
  if (handle.second != nullptr) rc |= handle.second->StatTilePixelFilterSel(handle.channel, u8(handle.unit), sel, apply);
  if (handle.stat != nullptr) rc |= handle.stat->TilePixelFilterSel(sel, apply);
  return rc;
}
// Horizontal comes before vertical in the calls to all three receivers; both are u16, so a swap
// would go unnoticed by the compiler.
int CAlgoControlFEStat::TileIntervalSet(u16 horizontal, u16 vertical, bool apply) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->StatTileIntervalSet(handle.channel, u8(handle.unit), horizontal, vertical, apply);
  if (handle.second != nullptr) rc |= handle.second->StatTileIntervalSet(handle.channel, u8(handle.unit), horizontal, vertical, apply);
  if (handle.stat != nullptr) rc |= handle.stat->TileIntervalSet(horizontal, vertical, apply);
  return rc;
}
// Fetches the configuration from a single source; results of the two controllers are not merged or
// compared.
int CAlgoControlFEStat::ConfigGet(sCFEStatConfig* config) {
  if (handle.stat != nullptr) return handle.stat->ConfigGet(config);
  if (handle.main != nullptr) return handle.main->StatConfigGet(handle.channel, u8(handle.unit), config);
  return -1;
}
// The configuration is shared by the receivers for the length of the call, and the adapter keeps
// no pointer to it afterwards.
int CAlgoControlFEStat::LSCConfig(sCLSCConfig const* config, bool apply) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->StatLSCConfig(handle.channel, u8(handle.unit), config, apply);
  if (handle.second != nullptr) rc |= handle.second->StatLSCConfig(handle.channel, u8(handle.unit), config, apply);
  if (handle.stat != nullptr) rc |= handle.stat->LSCConfig(config, apply);
  return rc;
}
// Here the controllers use the same method name, without the Stat prefix, and there is no apply
// argument.
int CAlgoControlFEStat::PixelFilterConfig(sCFEStatPixelFilterConfig const* cfg) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->PixelFilterConfig(handle.channel, u8(handle.unit), cfg);
  if (handle.second != nullptr) rc |= handle.second->PixelFilterConfig(handle.channel, u8(handle.unit), cfg);
  if (handle.stat != nullptr) rc |= handle.stat->PixelFilterConfig(cfg);
  return rc;
}
// As in DPRConfig, channel is a separate argument from handle.channel. Eight u32 values follow
// each other, so the order must match in all three calls: the compiler cannot catch two that are
// exchanged.
int CAlgoControlFEStat::BLCConfig(u32 channel, u32 gain, u32 offsetA, u32 offsetB, u32 clipLow, u32 clipHigh, u32 white, u32 bitDepth) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->StatBLCConfig(handle.channel, u8(handle.unit), channel, gain, offsetA, offsetB, clipLow, clipHigh, white, bitDepth);
  if (handle.second != nullptr) rc |= handle.second->StatBLCConfig(handle.channel, u8(handle.unit), channel, gain, offsetA, offsetB, clipLow, clipHigh, white, bitDepth);
  if (handle.stat != nullptr) rc |= handle.stat->BLCConfig(channel, gain, offsetA, offsetB, clipLow, clipHigh, white, bitDepth);
  return rc;
}
// Takes the arguments of BLCConfig without white and bitDepth, and goes to its own method in each
// receiver.
int CAlgoControlFEStat::IBLCConfig(u32 channel, u32 gain, u32 offsetA, u32 offsetB, u32 clipLow, u32 clipHigh) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->StatIBLCConfig(handle.channel, u8(handle.unit), channel, gain, offsetA, offsetB, clipLow, clipHigh);
  if (handle.second != nullptr) rc |= handle.second->StatIBLCConfig(handle.channel, u8(handle.unit), channel, gain, offsetA, offsetB, clipLow, clipHigh);
  if (handle.stat != nullptr) rc |= handle.stat->IBLCConfig(channel, gain, offsetA, offsetB, clipLow, clipHigh);
  return rc;
}
// Has the same argument list as IBLCConfig but other targets, so the two are easily confused when
// one is copied from the other.
int CAlgoControlFEStat::AFIBLCConfig(u32 channel, u32 gain, u32 offsetA, u32 offsetB, u32 clipLow, u32 clipHigh) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->StatAFIBLCConfig(handle.channel, u8(handle.unit), channel, gain, offsetA, offsetB, clipLow, clipHigh);
  if (handle.second != nullptr) rc |= handle.second->StatAFIBLCConfig(handle.channel, u8(handle.unit), channel, gain, offsetA, offsetB, clipLow, clipHigh);
  if (handle.stat != nullptr) rc |= handle.stat->AFIBLCConfig(channel, gain, offsetA, offsetB, clipLow, clipHigh);
  return rc;
}
// Reading back with CSCConfigGet confirms one receiver only; the result returned here is what
// covers all of them.
int CAlgoControlFEStat::CSCConfigSet(sFEStatCSCConfig const* cfg) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->StatCSCConfigSet(handle.channel, u8(handle.unit), cfg);
  if (handle.second != nullptr) rc |= handle.second->StatCSCConfigSet(handle.channel, u8(handle.unit), cfg);
  if (handle.stat != nullptr) rc |= handle.stat->CSCConfigSet(cfg);
  return rc;
}
// The structure must be provided by the caller, and on -1 for want of a source its contents are
// what they were before.
int CAlgoControlFEStat::CSCConfigGet(sFEStatCSCConfig* cfg) {
  if (handle.stat != nullptr) return handle.stat->CSCConfigGet(cfg);
  if (handle.main != nullptr) return handle.main->StatCSCConfigGet(handle.channel, u8(handle.unit), cfg);
  return -1;
}
// Uses its own structure type and its own methods, so setting it does not go through CSCConfigSet.
int CAlgoControlFEStat::CSC2ConfigSet(sFEStatCSC2Config const* cfg) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->StatCSC2ConfigSet(handle.channel, u8(handle.unit), cfg);
  if (handle.second != nullptr) rc |= handle.second->StatCSC2ConfigSet(handle.channel, u8(handle.unit), cfg);
  if (handle.stat != nullptr) rc |= handle.stat->CSC2ConfigSet(cfg);
  return rc;
}
// Falls back in the same order as CSCConfigGet, so with an unchanged handle both answers come from
// the same receiver.
int CAlgoControlFEStat::CSC2ConfigGet(sFEStatCSC2Config* cfg) {
  if (handle.stat != nullptr) return handle.stat->CSC2ConfigGet(cfg);
  if (handle.main != nullptr) return handle.main->StatCSC2ConfigGet(handle.channel, u8(handle.unit), cfg);
  return -1;
}
// This only configures; the memory area for the histogram is passed separately, in
// ColorHistCapture.
int CAlgoControlFEStat::ColorHistConfigSet(sFEStatColorHistConfig const* cfg) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->StatColorHistConfigSet(handle.channel, u8(handle.unit), cfg);
  if (handle.second != nullptr) rc |= handle.second->StatColorHistConfigSet(handle.channel, u8(handle.unit), cfg);
  if (handle.stat != nullptr) rc |= handle.stat->ColorHistConfigSet(cfg);
  return rc;
}
// The fallback depends on the pointer alone, so InitHandle with a different statistics object
// changes where the answer comes from.
int CAlgoControlFEStat::ColorHistConfigGet(sFEStatColorHistConfig* cfg) {
  if (handle.stat != nullptr) return handle.stat->ColorHistConfigGet(cfg);
  if (handle.main != nullptr) return handle.main->StatColorHistConfigGet(handle.channel, u8(handle.unit), cfg);
  return -1;
}
// The table comes as a pointer and an entry count. The adapter does not compare them, so the
// caller must make sure that count entries can be read.
int CAlgoControlFEStat::CSCGammaSet(u16 const* table, u16 count) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->StatCSCGammaSet(handle.channel, u8(handle.unit), table, count);
  if (handle.second != nullptr) rc |= handle.second->StatCSCGammaSet(handle.channel, u8(handle.unit), table, count);
  if (handle.stat != nullptr) rc |= handle.stat->CSCGammaSet(table, count);
  return rc;
}
// The adapter keeps no copy of the configuration: Hist0ConfigGet asks a receiver again rather than
// returning what was passed here.
int CAlgoControlFEStat::Hist0ConfigSet(sCFEStatHist0Config const* cfg) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->StatHist0ConfigSet(handle.channel, u8(handle.unit), cfg);
  if (handle.second != nullptr) rc |= handle.second->StatHist0ConfigSet(handle.channel, u8(handle.unit), cfg);
  if (handle.stat != nullptr) rc |= handle.stat->Hist0ConfigSet(cfg);
  return rc;
}
// For the main controller the stored channel and unit are added; the statistics object is asked
// with cfg alone.
int CAlgoControlFEStat::Hist0ConfigGet(sCFEStatHist0Config* cfg) {
  if (handle.stat != nullptr) return handle.stat->Hist0ConfigGet(cfg);
  if (handle.main != nullptr) return handle.main->StatHist0ConfigGet(handle.channel, u8(handle.unit), cfg);
  return -1;
}
// Independent of Hist0ConfigSet: the structure type differs, and neither call triggers the other.
int CAlgoControlFEStat::Hist1ConfigSet(sCFEStatHist1Config const* cfg) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->StatHist1ConfigSet(handle.channel, u8(handle.unit), cfg);
  if (handle.second != nullptr) rc |= handle.second->StatHist1ConfigSet(handle.channel, u8(handle.unit), cfg);
  if (handle.stat != nullptr) rc |= handle.stat->Hist1ConfigSet(cfg);
  return rc;
}
// Returns the source's own result code, so a -1 may come either from a receiver or from having
// none.
int CAlgoControlFEStat::Hist1ConfigGet(sCFEStatHist1Config* cfg) {
  if (handle.stat != nullptr) return handle.stat->Hist1ConfigGet(cfg);
  if (handle.main != nullptr) return handle.main->StatHist1ConfigGet(handle.channel, u8(handle.unit), cfg);
  return -1;
}
// The destination comes first and the source second, in all three calls; both are u32, so the
// types do not protect the order.
int CAlgoControlFEStat::StatPixelOutputConfig(u32 destination, u32 source) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->StatPixelOutputConfig(handle.channel, u8(handle.unit), destination, source);
  if (handle.second != nullptr) rc |= handle.second->StatPixelOutputConfig(handle.channel, u8(handle.unit), destination, source);
  if (handle.stat != nullptr) rc |= handle.stat->StatPixelOutputConfig(destination, source);
  return rc;
}
// The size is not checked against zero or any limit here, and windows set earlier are not sent
// again or adjusted by the adapter.
int CAlgoControlFEStat::InputSizeConfig(u32 width, u32 height) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->StatInputSizeConfig(handle.channel, u8(handle.unit), width, height);
  if (handle.second != nullptr) rc |= handle.second->StatInputSizeConfig(handle.channel, u8(handle.unit), width, height);
  if (handle.stat != nullptr) rc |= handle.stat->InputSizeConfig(width, height);
  return rc;
}
// The receivers get the same area address in turn; the adapter does not divide the area among
// them, and with no size argument it cannot check its length.
int CAlgoControlFEStat::ColorHistCapture(void* area) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->StatColorHistCapture(handle.channel, u8(handle.unit), area);
  if (handle.second != nullptr) rc |= handle.second->StatColorHistCapture(handle.channel, u8(handle.unit), area);
  if (handle.stat != nullptr) rc |= handle.stat->ColorHistCapture(area);
  return rc;
}
// Index and scale are both u16 and next to each other, so keep their order the same in the three
// calls.
int CAlgoControlFEStat::AF4FDWindowSet(u16 index, u16 scale, bool apply) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->AF4FDWindowSet(handle.channel, u8(handle.unit), index, scale, apply);
  if (handle.second != nullptr) rc |= handle.second->AF4FDWindowSet(handle.channel, u8(handle.unit), index, scale, apply);
  if (handle.stat != nullptr) rc |= handle.stat->AF4FDWindowSet(index, scale, apply);
  return rc;
}
// The on value stays a u8 and is not turned into 0 or 1 on the way.
int CAlgoControlFEStat::AF4FDEnableSet(u8 on, bool apply) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->AF4FDEnableSet(handle.channel, u8(handle.unit), on, apply);
  if (handle.second != nullptr) rc |= handle.second->AF4FDEnableSet(handle.channel, u8(handle.unit), on, apply);
  if (handle.stat != nullptr) rc |= handle.stat->AF4FDEnableSet(on, apply);
  return rc;
}
// Takes a 16-bit mask in place of an index, so a single call can cover several bits: 0x0005
// carries bits 0 and 2.
int CAlgoControlFEStat::AFFloatingWindowSet(u16 mask, bool apply) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->AFFloatingWindowSet(handle.channel, u8(handle.unit), mask, apply);
  if (handle.second != nullptr) rc |= handle.second->AFFloatingWindowSet(handle.channel, u8(handle.unit), mask, apply);
  if (handle.stat != nullptr) rc |= handle.stat->AFFloatingWindowSet(mask, apply);
  return rc;
}
// The two leading numbers and the rectangle are passed on together, so a receiver gets them in one
// call and not in separate steps.
int CAlgoControlFEStat::CropScaleWindowSet(u16 first, u16 second, sBTRect const* r, bool apply) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->StatCropScaleWindowSet(handle.channel, u8(handle.unit), first, second, r, apply);
  if (handle.second != nullptr) rc |= handle.second->StatCropScaleWindowSet(handle.channel, u8(handle.unit), first, second, r, apply);
  if (handle.stat != nullptr) rc |= handle.stat->CropScaleWindowSet(first, second, r, apply);
  return rc;
}
// The array parameter is really a pointer, so the 9 is not enforced by the compiler: the caller
// must supply nine readable coefficients.
int CAlgoControlFEStat::AF2DFilterCoefSet(u32 space, u16 index, i16 const c[9]) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->AF2DFilterCoefSet(handle.channel, u8(handle.unit), space, index, c);
  if (handle.second != nullptr) rc |= handle.second->AF2DFilterCoefSet(handle.channel, u8(handle.unit), space, index, c);
  if (handle.stat != nullptr) rc |= handle.stat->AF2DFilterCoefSet(space, index, c);
  return rc;
}
// The caller's array needs room for nine values; it is left untouched when there is no source and
// -1 is returned.
int CAlgoControlFEStat::AF2DFilterCoefGet(u32 space, u16 index, i16 c[9]) {
  if (handle.stat != nullptr) return handle.stat->AF2DFilterCoefGet(space, index, c);
  if (handle.main != nullptr) return handle.main->AF2DFilterCoefGet(handle.channel, u8(handle.unit), space, index, c);
  return -1;
}
// Goes to the statistics object alone; neither controller is called, and without the object the
// result is 0 although nothing was started.
int CAlgoControlFEStat::StatInDMAGo(bool apply) {
  return handle.stat != nullptr ? handle.stat->StatInDMAGo(apply) : 0;
}
// Takes sixteen coefficients by pointer, against nine in AF2DFilterCoefSet; a shorter array would
// compile just the same.
int CAlgoControlFEStat::AFHorzFiltCoefSet(i16 const c[16]) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->AFHorzFiltCoefSet(handle.channel, u8(handle.unit), c);
  if (handle.second != nullptr) rc |= handle.second->AFHorzFiltCoefSet(handle.channel, u8(handle.unit), c);
  if (handle.stat != nullptr) rc |= handle.stat->AFHorzFiltCoefSet(c);
  return rc;
}
// The four bytes form one array passed by address, so the flags are sent together and cannot be
// changed one at a time through this call.
int CAlgoControlFEStat::AFHorzFiltEnableSet(u8 const on[4]) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->AFHorzFiltEnableSet(handle.channel, u8(handle.unit), on);
  if (handle.second != nullptr) rc |= handle.second->AFHorzFiltEnableSet(handle.channel, u8(handle.unit), on);
  if (handle.stat != nullptr) rc |= handle.stat->AFHorzFiltEnableSet(on);
  return rc;
}
// The mode is a single value next to the four per-entry bytes, and both go out in the same call.
int CAlgoControlFEStat::AFHorzFiltSumModeSet(u16 mode, u8 const on[4]) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->AFHorzFiltSumModeSet(handle.channel, u8(handle.unit), mode, on);
  if (handle.second != nullptr) rc |= handle.second->AFHorzFiltSumModeSet(handle.channel, u8(handle.unit), mode, on);
  if (handle.stat != nullptr) rc |= handle.stat->AFHorzFiltSumModeSet(mode, on);
  return rc;
}
// The thresholds are u16, unlike the u8 arrays of the two calls above, so the four entries take 8
// bytes.
int CAlgoControlFEStat::AFHorzFiltThdSet(u16 const t[4]) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->AFHorzFiltThdSet(handle.channel, u8(handle.unit), t);
  if (handle.second != nullptr) rc |= handle.second->AFHorzFiltThdSet(handle.channel, u8(handle.unit), t);
  if (handle.stat != nullptr) rc |= handle.stat->AFHorzFiltThdSet(t);
  return rc;
}
// The three receivers are handed the same apply value; the adapter does not hold back changes to
// apply them together.
int CAlgoControlFEStat::ThumbnailConfigSet(sCFEStatThumbnailConfig const* cfg, bool apply) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->StatThumbnailConfigSet(handle.channel, u8(handle.unit), cfg, apply);
  if (handle.second != nullptr) rc |= handle.second->StatThumbnailConfigSet(handle.channel, u8(handle.unit), cfg, apply);
  if (handle.stat != nullptr) rc |= handle.stat->ThumbnailConfigSet(cfg, apply);
  return rc;
}
// Factors go out as x, then y, without a test for zero, so rejecting a zero is left to the
// receivers.
int CAlgoControlFEStat::ThumbnailDownsampleSet(u16 x, u16 y, bool apply) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->StatThumbnailDownsampleSet(handle.channel, u8(handle.unit), x, y, apply);
  if (handle.second != nullptr) rc |= handle.second->StatThumbnailDownsampleSet(handle.channel, u8(handle.unit), x, y, apply);
  if (handle.stat != nullptr) rc |= handle.stat->ThumbnailDownsampleSet(x, y, apply);
  return rc;
}
// The Stat prefix is on the controllers' name only; the lower-case h in Localhist is part of the
// name there too.
int CAlgoControlFEStat::LocalhistConfigSet(sCFEStatLocalhistConfig const* cfg, bool apply) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->StatLocalhistConfigSet(handle.channel, u8(handle.unit), cfg, apply);
  if (handle.second != nullptr) rc |= handle.second->StatLocalhistConfigSet(handle.channel, u8(handle.unit), cfg, apply);
  if (handle.stat != nullptr) rc |= handle.stat->LocalhistConfigSet(cfg, apply);
  return rc;
}
// Sends one window per call; AFWindow4BracketCaptureConfigured is a separate call without a
// window, and the adapter does not check the order of the two.
int CAlgoControlFEStat::AFWindow4BracketCaptureSet(i32 index, sBTRect const* r, bool apply) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->AFWindow4BracketCaptureSet(handle.channel, u8(handle.unit), index, r, apply);
  if (handle.second != nullptr) rc |= handle.second->AFWindow4BracketCaptureSet(handle.channel, u8(handle.unit), index, r, apply);
  if (handle.stat != nullptr) rc |= handle.stat->AFWindow4BracketCaptureSet(index, r, apply);
  return rc;
}
// Carries no data but apply. The adapter does not count the windows sent before, so it cannot tell
// whether the set is complete.
int CAlgoControlFEStat::AFWindow4BracketCaptureConfigured(bool apply) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->AFWindow4BracketCaptureConfigured(handle.channel, u8(handle.unit), apply);
  if (handle.second != nullptr) rc |= handle.second->AFWindow4BracketCaptureConfigured(handle.channel, u8(handle.unit), apply);
  if (handle.stat != nullptr) rc |= handle.stat->AFWindow4BracketCaptureConfigured(apply);
  return rc;
}
// The controllers' method has the same name here, with channel and unit in front of the arguments.
int CAlgoControlFEStat::FPNSConfigSet(sCFEStatFPNSConfig const* cfg, bool apply) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->FPNSConfigSet(handle.channel, u8(handle.unit), cfg, apply);
  if (handle.second != nullptr) rc |= handle.second->FPNSConfigSet(handle.channel, u8(handle.unit), cfg, apply);
  if (handle.stat != nullptr) rc |= handle.stat->FPNSConfigSet(cfg, apply);
  return rc;
}
// Two pointers go along, the rectangle and the sizes; both must remain valid until the last
// receiver has been called.
int CAlgoControlFEStat::FPNSSizeSet(sBTRect const* r, sCFEStatFPNSSize const* sizes, bool apply) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->FPNSSizeSet(handle.channel, u8(handle.unit), r, sizes, apply);
  if (handle.second != nullptr) rc |= handle.second->FPNSSizeSet(handle.channel, u8(handle.unit), r, sizes, apply);
  if (handle.stat != nullptr) rc |= handle.stat->FPNSSizeSet(r, sizes, apply);
  return rc;
}
// Bypasses the controllers, like ModeSet: a 0 may mean either that the object accepted the mode or
// that there is no object.
int CAlgoControlFEStat::RegisterBankOpModeSet(u32 mode) {
  return handle.stat != nullptr ? handle.stat->RegisterBankOpModeSet(mode) : 0;
}
// The name has a capital H in Hist, unlike LocalhistConfigSet, so a case-sensitive search for one
// misses the other.
int CAlgoControlFEStat::LocalHistMetaDataEnable(u8 on) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->StatLocalHistMetaDataEnable(handle.channel, u8(handle.unit), on);
  if (handle.second != nullptr) rc |= handle.second->StatLocalHistMetaDataEnable(handle.channel, u8(handle.unit), on);
  if (handle.stat != nullptr) rc |= handle.stat->LocalHistMetaDataEnable(on);
  return rc;
}
// The table is not const, so a receiver is free to change it, and the next one would then see the
// changed entries. Its length is not passed as such, so the adapter cannot check it.
int CAlgoControlFEStat::SlinMemSet(u32* table, u16 first, u16 second) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->StatSlinMemSet(handle.channel, u8(handle.unit), table, first, second);
  if (handle.second != nullptr) rc |= handle.second->StatSlinMemSet(handle.channel, u8(handle.unit), table, first, second);
  if (handle.stat != nullptr) rc |= handle.stat->SlinMemSet(table, first, second);
  return rc;
}
// The result is the OR of up to three calls; to learn which receiver refused, the receivers have
// to be asked one by one.
int CAlgoControlFEStat::OutputStatsConfig(sCFEStatsOutConfig const* cfg) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->OutputStatsConfig(handle.channel, u8(handle.unit), cfg);
  if (handle.second != nullptr) rc |= handle.second->OutputStatsConfig(handle.channel, u8(handle.unit), cfg);
  if (handle.stat != nullptr) rc |= handle.stat->OutputStatsConfig(cfg);
  return rc;
}
// Both factors are u8, so a wider value is already cut when the call is made: 256 would arrive as
// 0.
int CAlgoControlFEStat::DecimationConfig(u8 x, u8 y) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->StatDecimationConfig(handle.channel, u8(handle.unit), x, y);
  if (handle.second != nullptr) rc |= handle.second->StatDecimationConfig(handle.channel, u8(handle.unit), x, y);
  if (handle.stat != nullptr) rc |= handle.stat->DecimationConfig(x, y);
  return rc;
}
// Set separately from DecimationConfig; neither call repeats the other's values to the receivers.
int CAlgoControlFEStat::DecimationClipPreserveSet(u8 on) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->StatDecimationClipPreserveSet(handle.channel, u8(handle.unit), on);
  if (handle.second != nullptr) rc |= handle.second->StatDecimationClipPreserveSet(handle.channel, u8(handle.unit), on);
  if (handle.stat != nullptr) rc |= handle.stat->DecimationClipPreserveSet(on);
  return rc;
}
// The arguments are a u16 mask followed by two u8 values; exchanging mask and mode would silently
// lose the mask's upper 8 bits.
int CAlgoControlFEStat::AFBayerYSumModeSet(u16 mask, u8 mode, u8 second) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->AFBayerYSumModeSet(handle.channel, u8(handle.unit), mask, mode, second);
  if (handle.second != nullptr) rc |= handle.second->AFBayerYSumModeSet(handle.channel, u8(handle.unit), mask, mode, second);
  if (handle.stat != nullptr) rc |= handle.stat->AFBayerYSumModeSet(mask, mode, second);
  return rc;
}
// Each of these enable calls handles one switch; nothing here turns AFSum2EnableSet's switch on or
// off along with it.
int CAlgoControlFEStat::AFSumEnableSet(u8 on) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->AFSumEnableSet(handle.channel, u8(handle.unit), on);
  if (handle.second != nullptr) rc |= handle.second->AFSumEnableSet(handle.channel, u8(handle.unit), on);
  if (handle.stat != nullptr) rc |= handle.stat->AFSumEnableSet(on);
  return rc;
}
// Has the same signature as AFSumEnableSet, so check that all three calls name the Sum2 method
// when editing.
int CAlgoControlFEStat::AFSum2EnableSet(u8 on) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->AFSum2EnableSet(handle.channel, u8(handle.unit), on);
  if (handle.second != nullptr) rc |= handle.second->AFSum2EnableSet(handle.channel, u8(handle.unit), on);
  if (handle.stat != nullptr) rc |= handle.stat->AFSum2EnableSet(on);
  return rc;
}
// With no receivers set this returns 0, so a 0 alone does not show that the switch reached
// anything.
int CAlgoControlFEStat::AFCountValidPixEnableSet(u8 on) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->AFCountValidPixEnableSet(handle.channel, u8(handle.unit), on);
  if (handle.second != nullptr) rc |= handle.second->AFCountValidPixEnableSet(handle.channel, u8(handle.unit), on);
  if (handle.stat != nullptr) rc |= handle.stat->AFCountValidPixEnableSet(on);
  return rc;
}
// Takes the same argument types as AFBayerYSumModeSet but goes to separate methods, so the two
// settings are sent independently.
int CAlgoControlFEStat::AFCamYSumModeSet(u16 mask, u8 mode, u8 second) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->AFCamYSumModeSet(handle.channel, u8(handle.unit), mask, mode, second);
  if (handle.second != nullptr) rc |= handle.second->AFCamYSumModeSet(handle.channel, u8(handle.unit), mask, mode, second);
  if (handle.stat != nullptr) rc |= handle.stat->AFCamYSumModeSet(mask, mode, second);
  return rc;
}
// Four entries here, six in AFBayerYOutputFunctionSet; passing this array to that method would let
// a receiver read past its end.
int CAlgoControlFEStat::AFCamYOutputFunctionSet(u8 const f[4]) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->AFCamYOutputFunctionSet(handle.channel, u8(handle.unit), f);
  if (handle.second != nullptr) rc |= handle.second->AFCamYOutputFunctionSet(handle.channel, u8(handle.unit), f);
  if (handle.stat != nullptr) rc |= handle.stat->AFCamYOutputFunctionSet(f);
  return rc;
}
// The array size in the signature is a note for the reader only: the parameter is a plain u8
// pointer, and six entries must be there.
int CAlgoControlFEStat::AFBayerYOutputFunctionSet(u8 const f[6]) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->AFBayerYOutputFunctionSet(handle.channel, u8(handle.unit), f);
  if (handle.second != nullptr) rc |= handle.second->AFBayerYOutputFunctionSet(handle.channel, u8(handle.unit), f);
  if (handle.stat != nullptr) rc |= handle.stat->AFBayerYOutputFunctionSet(f);
  return rc;
}
// Only the sensor's address is forwarded, without a copy or a null test, so the receivers present
// all look at the same object.
int CAlgoControlFEStat::PDPInfoSet(PDAF::Sensor const* sensor) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->StatPDPInfoSet(handle.channel, u8(handle.unit), sensor);
  if (handle.second != nullptr) rc |= handle.second->StatPDPInfoSet(handle.channel, u8(handle.unit), sensor);
  if (handle.stat != nullptr) rc |= handle.stat->PDPInfoSet(sensor);
  return rc;
}
// Passes a whole zoom step in one call, so a receiver gets the pairs and rectangles together. Only
// the inner size of rects is part of its type: rows of four are enforced, the five rows are not.
int CAlgoControlFEStat::StatZoomUpdate(u16 const ab[2], u16 const cd[2], u16 const rects[5][4], u16 const ef[2], bool apply) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->StatZoomUpdate(handle.channel, u8(handle.unit), ab, cd, rects, ef, apply);
  if (handle.second != nullptr) rc |= handle.second->StatZoomUpdate(handle.channel, u8(handle.unit), ab, cd, rects, ef, apply);
  if (handle.stat != nullptr) rc |= handle.stat->StatZoomUpdate(ab, cd, rects, ef, apply);
  return rc;
}
// Neither takes an apply argument nor remembers the value, so the current state cannot be read
// from the adapter.
int CAlgoControlFEStat::RawAvgModeEnable(u8 on) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->RawAvgModeEnable(handle.channel, u8(handle.unit), on);
  if (handle.second != nullptr) rc |= handle.second->RawAvgModeEnable(handle.channel, u8(handle.unit), on);
  if (handle.stat != nullptr) rc |= handle.stat->RawAvgModeEnable(on);
  return rc;
}
// The source is a 64-bit number passed by value and not followed here, and it is sent on even when
// use is 0.
int CAlgoControlFEStat::AF4FDSourceSet(u8 use, u64 source, bool apply) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->AF4FDSourceSet(handle.channel, u8(handle.unit), use, source, apply);
  if (handle.second != nullptr) rc |= handle.second->AF4FDSourceSet(handle.channel, u8(handle.unit), use, source, apply);
  if (handle.stat != nullptr) rc |= handle.stat->AF4FDSourceSet(use, source, apply);
  return rc;
}
// Unlike the getters with a fallback, this calls all receivers present with the same pointer. If
// several write to it, the last one's value remains, so the statistics object's answer wins over
// the controllers'. Without receivers it returns 0 and leaves *source as it was.
int CAlgoControlFEStat::AF4FDSourceGet(u64* source) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->AF4FDSourceGet(handle.channel, u8(handle.unit), source);
  if (handle.second != nullptr) rc |= handle.second->AF4FDSourceGet(handle.channel, u8(handle.unit), source);
  if (handle.stat != nullptr) rc |= handle.stat->AF4FDSourceGet(source);
  return rc;
}
// Sent to the statistics object alone. The scales are u32 and the limits u16, so a limit above
// 65535 is cut before it gets here.
int CAlgoControlFEStat::PreScaleSet(u32 x, u32 y, u16 limitX, u16 limitY) {
  return handle.stat != nullptr ? handle.stat->PreScaleSet(x, y, limitX, limitY) : 0;
}
// The controllers' method takes no apply, so that argument steers the statistics object only; with
// just the controllers present, true and false have the same effect.
int CAlgoControlFEStat::TileSetup(u16 horizontal, u16 vertical, sBTRect const* r, bool apply) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->StatTileSetup(handle.channel, u8(handle.unit), horizontal, vertical, r);
  if (handle.second != nullptr) rc |= handle.second->StatTileSetup(handle.channel, u8(handle.unit), horizontal, vertical, r);
  if (handle.stat != nullptr) rc |= handle.stat->TileSetup(horizontal, vertical, r, apply);
  return rc;
}
// As in TileSetup, apply is for the statistics object only. The tile counts are not part of this
// call, just the rectangle.
int CAlgoControlFEStat::AFTileSetup(sBTRect const* r, bool apply) {
  int rc = 0;
  if (handle.main != nullptr) rc = handle.main->StatAFTileSetup(handle.channel, u8(handle.unit), r);
  if (handle.second != nullptr) rc |= handle.second->StatAFTileSetup(handle.channel, u8(handle.unit), r);
  if (handle.stat != nullptr) rc |= handle.stat->AFTileSetup(r, apply);
  return rc;
}
