// What the two generations of the VD56 infrared sensor drivers share: the
// product settings of the key exchange, the boot-sequence lists and the
// parser of a host-uploaded boot sequence, the boot lock, and the module
// memory: module information, the lens-shading grid and its print.
#pragma once

#include "bases/CImageSensor.h"

// Product data supplied with the sensor. The host may replace them
// (`VD56ProductSettingsSet`) before the sensors are probed; the firmware
// holds no key of its own in code.
struct sVD56ProductSettings {
  u8 defaultHostPublicKey[56];  // sent when the host gave no key
  u8 bootValueTemplate[32];     // registers 0x0762..0x0781
  u8 defaultBootValue[32];      // used when the host gave no boot value
  u32 keyPrintSelector;         // debug command 2: print the public keys
  u32 selfPairSelector;         // debug command 2: pair the sensor with itself
  u64 selfPairEpoch;            // the nonce of the self-pairing
};
sVD56ProductSettings const& VD56ProductSettingsGet();
void VD56ProductSettingsSet(sVD56ProductSettings const& settings);

// A register list and its count.
struct sVD56RegList {
  sCImageSensorRegister const* list;
  u16 count;
};

// The four lists of a boot sequence.
struct sVD56BootLists {
  sVD56RegList clock, certificate, patch, final;
};

// A built-in upload list: `bytes` data bytes into consecutive registers from
// `first`, then the command (commandReg := command). The data are the sensor
// maker's; the lists are built once into the framework heap.
sCImageSensorRegister const* VD56UploadListBuild(u16 first, u32 bytes, u16 seed, u16 commandReg, u8 command,
                                                 u16 first2 = 0, u32 bytes2 = 0);

// The host's uploaded boot sequence: a 32-byte header (words 1 to 3 the
// section lengths), then the certificate, patch and final sections of
// 3-byte records. Fills `lists` (certificate, patch, final) into `buffer`
// (room for size x 4 / 3 + 64 bytes), appending the section commands to
// bootReg where a section does not end with one. 0, or 1 when the header
// or its lengths do not fit the blob.
int VD56BootBlobParse(u8 const* blob, u32 size, u16 bootReg, u8 certificateCommand, u8 patchCommand, u8 finalCommand,
                      sCImageSensorRegister* buffer, sVD56BootLists* lists);

// Module memory (1024 bytes).
struct sVD56LscGrid {
  u32 columns, rows, bytes;  // 0 when the module has no grid the driver hands out
};
sVD56LscGrid VD56LscGridGet(u8 const* m);
// The table (columns x rows, copied to four channels), the positions when
// both arrays are given; returns the validity of the check byte.
bool VD56LscGet(u8 const* m, u8* table, float* x, float* y);
u8 VD56LscRevisionGet(u8 const* m);
void VD56ModuleInfoFill(u8 const* m, sCImageSensorModuleInfo* info);
// Prints the module information; returns the bar code (0 for build 0x50).
u32 VD56ModuleInfoPrint(u8 const* m, sCImageSensorModuleInfo const* info);
// False when any of the four phase-detection markers is zero.
bool VD56PdpMarkersValid(u8 const* m);

// The boot lock: a kernel resource from the framework's pool.
class CVD56BootLock {
 public:
  CVD56BootLock();
  ~CVD56BootLock();
  void Lock();
  void Unlock();

 private:
  long resource;
};

// The trace points of the boot and of the module-memory load.
void VD56TracePoint(u64 event);
