// The top controller's firmware-wide host commands and their table.
#include "common/controller/target/CDualStreamControllerBase.h"
#include "common/controller/target/CDualStreamControllerInternal.h"

#include <string.h>

#include "bases/CPowerSupply.h"
#include "common/controller/target/CDSControllerBase.h"
#include "common/controller/target/CIspCmdRoute.h"
#include "common/controller/target/CIspPlatform.h"
#include "common/controller/target/CIspTraceEvents.h"
#include "controller/target/CDualStreamControllerStrings.h"
#include "common/framework/CRPCClient.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "filters/MotionCapture/CMotionCaptureSNC.h"
#include "service/PowerControlService/CPowerControlService.h"
#include "lumo/CSharedMemory.h"
#include "lumo/CChannelManager.h"
#include "lumo/CLogger.h"
#include "lumo/CTimeProfiler.h"
#include "lumo/lumoBuildInfo.h"
#include "lumo/rtxc/CEnvironment.h"

// Carries out the host commands that concern the whole firmware and registers a handler for each
// command id. DualStreamGlobalCmdsInstall walks the table and sets or clears the handlers. An
// installed handler gets the controller as an untyped owner, the command buffer and its length,
// reads its parameters at fixed byte offsets and writes results into the same buffer, so a
// parameter has to be read before a result replaces it. The handlers share the controller's state:
// the masks, the verbose flag and the pointers to its helpers. The camera controller, msc, can be
// null, and the handlers that need it then skip that work. Start, Stop and Reset pass their work
// on as events of the main state machine.
#define CTRL_SOURCE "common/controller/target/CDualStreamControllerBase"

// A struct of static functions, so that each fits the plain function pointer in the table while
// one friend declaration in the controller opens its protected state to them all.
struct CDualStreamControllerCmds {
  typedef CDualStreamControllerBase Ctl;
  // The cast from void* has no run-time check and adjusts nothing, so the owner given to a handler
  // must have been a CDualStreamControllerBase pointer when it was turned into void*.
  static Ctl* C(void* owner) { return static_cast<Ctl*>(owner); }
  // Byte view of the command. Offsets count from the start of the buffer with the header included,
  // which is why the parameters of these commands begin at byte 8.
  static u8* B(uCIspCmd* cmd) { return reinterpret_cast<u8*>(cmd); }

  // Mode 0 takes the start mask from the platform id and ignores the mask in the command word;
  // other modes use the command's mask. The printed mask is the one from the command, so in mode 0
  // it can differ from startMask.
  static u32 Start(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    Ctl* c = C(owner);
    u32 word = CIspCmdRead32(cmd, 8);
    u32 mode = CIspStartWordMode(word), mask = CIspStartWordChannelMask(word);
    // The mask is stored before the start event is posted, so that whatever the event sets off
    // finds the channels of this command and not those of an earlier one.
    if (mode != 0)
      c->startMask = mask;
    else
      CIspStartMaskByPlatform(CIspPlatformIDGet(), &c->startMask);
    // Both clocks are read here and again after the event is posted, so that the two differences
    // cover the same stretch of time and can be compared.
    u64 t0 = IspTimeCodeGet(), u0 = SystemTimeUsGet();
    c->Print("[%s: %.6f] CMD = %#04x [%s], mode %d (0x%x)\n", c->name, SecondsNow(), c->currentID,
             c->CmdStringGet(c->currentID), (int)mode, mask);
    c->PostMain(kMainStart);
    // The start counts as done when mode 0 is used or when the mask names the highest channel
    // alone. With two channels that is mask 0x2; masks 0x1 and 0x3 leave the profiler running.
    if (mode == 0 || mask == (1u << (c->channelCount - 1))) {
      c->RecordEvent(CISP_TRACE_CISP_CMD_START_DONE, "CISP_CMD_START_Done");
      if (c->profiler != nullptr) {
        c->profiler->Show();
        c->profiler->ProfilingEnd();
      }
    }
    // The ISP time base must not run faster than the generic counter.
    u64 t1 = IspTimeCodeGet(), u1 = SystemTimeUsGet();
    // The limit is 11 ISP ticks for each microsecond of the system clock. Over 100 microseconds,
    // 1100 ticks still pass and 1101 are logged. The check only logs; the start goes on either
    // way.
    if (t1 - t0 > 11 * (u1 - u0))
      CLogger::Log("ERR: FASTER ISP TIMER DETECTED! %llu vs %llu\n", (unsigned long long)((t1 - t0) / 6),
                   (unsigned long long)(u1 - u0));
    return 0;
  }
  // Mode 0 stops every channel by setting all 32 bits of the mask; any other mode takes the mask
  // from the command. As in Start, the mask is in place before the event is posted.
  static u32 Stop(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    Ctl* c = C(owner);
    u32 word = CIspCmdRead32(cmd, 8);
    u32 mode = CIspStartWordMode(word), mask = CIspStartWordChannelMask(word);
    c->startMask = mode != 0 ? mask : 0xFFFFFFFFu;
    c->Print("[%s] CMD = %#04x [%s], mode %d (0x%x)\n", c->name, c->currentID, c->CmdStringGet(c->currentID), (int)mode,
             mask);
    c->PostMain(kMainStop);
    return 0;
  }
  static u32 Reset(void* owner, uCIspCmd*, u32, u32*, u32*) {
    C(owner)->PostMain(kMainReset);
    return 0;
  }
  // Fills five words of the answer, at offsets 8 to 24. The channel count at 12 is the
  // controller's own and not the number of channels now running.
  static u32 ConfigGet(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    CIspCmdWrite32(cmd, 8, IspTimestampFrequency());
    CIspCmdWrite32(cmd, 12, (u32)C(owner)->channelCount);
    CIspCmdWrite32(cmd, 16, 8);
    CIspCmdWrite32(cmd, 20, 0);
    CIspCmdWrite32(cmd, 24, 1);
    return 0;
  }
  // Gives the same five words as ConfigGet by calling it, then adds a sixth at offset 28, so a
  // change to ConfigGet's layout changes both answers.
  static u32 ConfigGetExt(void* owner, uCIspCmd* cmd, u32 length, u32* answer, u32* extra) {
    ConfigGet(owner, cmd, length, answer, extra);
    CIspCmdWrite32(cmd, 28, CMotionCaptureBase::GetSncIspInt());
    return 0;
  }
  static u32 PrintEnable(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    Ctl* c = C(owner);
    // The word at offset 8 is both the new setting and the answer. The old flag is saved first,
    // and the answer is written only after the new setting has been read.
    u8 previous = c->verbose;
    c->verbose = CIspCmdRead32(cmd, 8) != 0;
    CIspCmdWrite32(cmd, 8, previous);
    // The camera controller keeps its own verbose setting, so it is told of the change here if it
    // exists already.
    if (c->msc != nullptr) c->msc->VerboseSet(c->verbose != 0);
    c->Print("[%s] CMD = %#04x [%s]\n", c->name, c->currentID, c->CmdStringGet(c->currentID));
    return 0;
  }
  // Writes a text field of exactly 32 bytes. At most 31 characters are copied over a zeroed field,
  // so it is terminated in every case: a text of 40 characters keeps its first 31 and a null text
  // leaves the field empty.
  static void Text32(uCIspCmd* cmd, u32 offset, char const* text) {
    memset(B(cmd) + offset, 0, 32);
    if (text == nullptr) return;
    size_t n = 0;
    while (n < 31 && text[n] != '\0') ++n;
    memcpy(B(cmd) + offset, text, n);
  }
  // The environment's build texts, each in 32 bytes (cut texts are empty).
  static void EnvText(uCIspCmd* cmd, u32 offset, size_t (*text)(char*, size_t)) {
    // Zeroed beforehand, so that a text function which writes nothing yields an empty field and
    // not stack contents.
    char buffer[32] = {};
    text(buffer, sizeof buffer);
    Text32(cmd, offset, buffer);
  }
  // Five fields of 32 bytes follow one another from offset 8, so each offset is the previous one
  // plus 32 and the last field, at 136, ends at byte 168. The buffer has to hold them all.
  static u32 BuildInfo(void*, uCIspCmd* cmd, u32, u32*, u32*) {
    Text32(cmd, 8, GetApplication());
    EnvText(cmd, 40, CEnvironment::LinkTime);
    EnvText(cmd, 72, CEnvironment::Release);
    EnvText(cmd, 104, CEnvironment::ToolChainName);
    EnvText(cmd, 136, CEnvironment::ToolChainVersion);
    return 0;
  }
  static u32 ProfileStart(void* owner, uCIspCmd*, u32, u32*, u32*) {
    if (C(owner)->profiler != nullptr) C(owner)->profiler->ProfilingBegin();
    return 0;
  }
  static u32 ProfileStop(void* owner, uCIspCmd*, u32, u32*, u32*) {
    if (C(owner)->profiler != nullptr) C(owner)->profiler->ProfilingEnd();
    return 0;
  }
  // Ends the profiling before showing it, so a later ProfileStart is needed to go on measuring.
  static u32 ProfileShow(void* owner, uCIspCmd*, u32, u32*, u32*) {
    if (C(owner)->profiler != nullptr) {
      C(owner)->profiler->ProfilingEnd();
      C(owner)->profiler->Show();
    }
    return 0;
  }
  static u32 DMAInfoShow(void* owner, uCIspCmd*, u32, u32*, u32*) {
    if (C(owner)->msc != nullptr) C(owner)->msc->DMAInfo();
    return 0;
  }
  static u32 ClockSet(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    // The 64-bit value is taken out with memcpy, which works whatever the alignment of the buffer.
    u64 v;
    memcpy(&v, B(cmd) + 8, 8);
    C(owner)->clockWord = v;
    return 0;
  }
  static u32 CompanionClockSet(void*, uCIspCmd* cmd, u32, u32*, u32*) {
    u64 first, second;
    memcpy(&first, B(cmd) + 8, 8);
    memcpy(&second, B(cmd) + 16, 8);
    // Both halves go in with one Store call, since they belong together as a pair. The pairs are
    // static in the environment, so this handler needs no controller.
    CEnvironment::clockPairs.Store(first, second);
    return 0;
  }
  static u32 CoalesceFreqSet(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    Ctl* c = C(owner);
    c->Print("[%s] CMD = %#04x [%s] [%d]\n", c->name, c->currentID, c->CmdStringGet(c->currentID),
             (int)CIspCmdRead32(cmd, 8));
    if (c->t2hBufManager != nullptr) c->t2hBufManager->DoorBellCadenceSet(CIspCmdRead32(cmd, 8));
    return 0;
  }
  // Only mode 1 has an effect beyond the log line: it has the motion capture object print its
  // information, if there is one.
  static u32 RunMode(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    Ctl* c = C(owner);
    if (c->verbose)
      CLogger::Print("[%s]  CMD = %#04x [%s] : MODE = 0x%x\n", c->name, c->currentID, c->CmdStringGet(c->currentID),
                     CIspCmdRead16(cmd, 8));
    if (CIspCmdRead16(cmd, 8) == 1)
      if (CMotionCaptureBase* mc = Motion(owner)) mc->Info();
    return 0;
  }
  static u32 BesPara(void*, uCIspCmd* cmd, u32, u32*, u32*) {
    // The chip id comes from the configuration driver, which is not built:
    // not a chip with fixed parameters.
    CIspCmdWrite16(cmd, 8, 0);
    return 0;
  }
  // Never answered: the environment shuts the core down and does not return.
  static u32 PowerDown(void* owner, uCIspCmd*, u32, u32*, u32*) {
    Ctl* c = C(owner);
    c->Print("[%s] CMD = %#04x [%s]\n", c->name, c->currentID, c->CmdStringGet(c->currentID));
    if (CEnvironment::instance != nullptr) CEnvironment::instance->Shutdown();
    return 0;
  }
  static u32 PMUBase(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    u64 base;
    memcpy(&base, B(cmd) + 8, 8);
    // The print shows only the low 32 bits of the base; the calls below receive the full 64-bit
    // value.
    C(owner)->Print("PMU base is 0x%x\n", (unsigned)base);
    // The memory map checks the host's address before wiring it; the power
    // control service switches its domains through the unit from then on.
    if (CMMU::instance != nullptr) CMMU::instance->WireShared(base, 1, 0, __LINE__, false);
    if (CPowerControlService::instance != nullptr)
      CPowerControlService::instance->SetPMUBaseAddress((void*)(uintptr_t)base);
    return 0;
  }
  static u32 RPCCheck(void* owner, uCIspCmd* cmd, u32, u32* answer, u32*) {
    Ctl* c = C(owner);
    // Copied out before the answer is sent; from then on the handler works from this copy and does
    // not touch the command buffer again.
    u32 procedure = CIspCmdRead32(cmd, 8);
    c->Print("RPC Id is 0x%x\n", procedure);
    // The answer goes out before the remote call is made, so the host is not kept waiting for it.
    // Procedure 1, or a controller without a client, ends here with the answer alone.
    c->Answer(*answer);
    if (procedure == 1 || c->rpcClient == nullptr) return 0;
    void* description = CSharedMemory::MallocSynchronous(196, 0x52504343u);
    void* arguments = CSharedMemory::MallocSynchronous(1024, 0x52504342u);
    // Running out of shared memory is treated as fatal: it is logged and the core halted, since
    // the command has been answered and can no longer report a failure.
    if (description == nullptr || arguments == nullptr) {
      CLogger::Assert("ASSERT: ", CTRL_SOURCE, __LINE__, "%s\n", "host-shared memory for the remote-call check");
      lumoAssertHalt();
    }
    memset(description, 0, 196);
    memset(arguments, 0, 1024);
    CRPCClient::_sRPCUserRequestCmd request;
    memset(&request, 0, sizeof request);
    // Puts the semaphore back to pending, so that a signal left from earlier use does not count
    // once the request carrying this semaphore goes out.
    KS_pend(c->ownSemaphore);
    request.semaphore = (u64)c->ownSemaphore;
    request.procedure = procedure;
    request.argumentCount = 1;
    // The request carries the buffer's address and not its contents, so the buffer has to stay
    // allocated until SendUserRequest has returned.
    request.arguments[0].address = (u32)(uintptr_t)arguments;
    request.arguments[0].size = 1024;
    c->rpcClient->SendUserRequest(&request);
    CSharedMemory::FreeSynchronous(arguments);
    CSharedMemory::FreeSynchronous(description);
    return 0;
  }
  static u32 RPCEnable(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    Ctl* c = C(owner);
    if (c->rpcClient != nullptr) c->rpcClient->EnableSet(CIspCmdRead32(cmd, 8));
    c->Print("[%s] CMD = %#04x [%s] [0x%llx]\n", c->name, c->currentID, c->CmdStringGet(c->currentID),
             (unsigned long long)CIspCmdRead32(cmd, 8));
    return 0;
  }
  // Turns one firmware-wide command into a channel command for each channel that is set up. The
  // result is that of the last channel served, or 0 if there was none: with four channels and
  // setupMask 0x5, channels 0 and 2 are served and channel 2's result is returned.
  static u32 FlickerFreqSet(void* owner, uCIspCmd* cmd, u32 length, u32* answer, u32*) {
    Ctl* c = C(owner);
    u32 result = 0;
    // The loop writes the longer channel header into the buffer, so a command too short to hold
    // that header is dropped.
    if (c->msc == nullptr || length < CISP_CMD_HDR_CH_SIZE) return 0;
    for (unsigned long ch = 0; ch < c->channelCount; ++ch) {
      if (!(c->setupMask & (1u << ch))) continue;
      // The buffer is reused in place, so the id and channel are written anew for each pass, and
      // the buffer no longer carries the original command id afterwards.
      cmd->hdrCh.cmdID = CISP_CMD_NORROW_CH_AE_FLICKER_FREQ_SET;
      cmd->hdrCh.channel = (u32)ch;
      result = c->msc->ChannelCommand(cmd, length, answer, &c->currentAux, false);
    }
    return result;
  }
  static u32 PreviewFrameRate(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    Ctl* c = C(owner);
    u16 rate = CIspCmdRead16(cmd, 8);
    c->Print("[%s]  CMD = %#04x [%s] : previewFrameRate=%#x, buffPoolId=%d\n", c->name, c->currentID,
             c->CmdStringGet(c->currentID), rate, (int)CIspCmdRead32(cmd, 12));
    if (c->msc != nullptr) c->msc->SetPreviewFrameRate(rate);
    return 0;
  }
  static u32 PlatformInfo(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    // Starts from the host's own values. With no power supply object these are what gets printed,
    // and the command's two words stay as they came.
    u32 id = CIspCmdRead32(cmd, 8), rev = CIspCmdRead32(cmd, 12);
    if (CPowerSupply::instance != nullptr) {
      CPowerSupply::instance->GetBoardInfo(&id, &rev);
      CIspCmdWrite32(cmd, 8, id);
      CIspCmdWrite32(cmd, 12, rev);
    }
    C(owner)->Print(" PlatForm ID = %#08x, rev %04x\n", id, rev);
    return 0;
  }
  static u32 DevicePowerOn(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    Ctl* c = C(owner);
    c->Print("[%s]  CMD = %#04x [%s] : Device Power=0x%x, hPSD: %p\n", c->name, c->currentID,
             c->CmdStringGet(c->currentID), CIspCmdRead32(cmd, 8), (void*)CPowerSupply::instance);
    if (CPowerSupply::instance != nullptr) CPowerSupply::instance->TurnOnDevicePower(CIspCmdRead32(cmd, 8));
    return 0;
  }
  static u32 DevicePowerOff(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    Ctl* c = C(owner);
    c->Print("[%s]  CMD = %#04x [%s] : Device Power=0x%x\n", c->name, c->currentID, c->CmdStringGet(c->currentID),
             CIspCmdRead32(cmd, 8));
    if (CPowerSupply::instance != nullptr) CPowerSupply::instance->TurnOffDevicePower(CIspCmdRead32(cmd, 8));
    return 0;
  }
  // Null as long as there is no camera controller, so callers have to test the result each time
  // and not keep it from an earlier command.
  static CSystemConfigurator* Configurator(Ctl* c) { return c->msc != nullptr ? c->msc->Configurator() : nullptr; }
  static void NoConfigurator(Ctl* c) {
    LUMO_ERROR_AT(c->DbgLevelGet(), CTRL_SOURCE, __LINE__, "No CSystemConfigurator is created yet!");
  }
  static u32 PMPCtrlSet(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    // The configurator receives pointers into the command buffer itself: one block from offset 8
    // and a second from offset 28, which leaves 20 bytes for the first.
    if (CSystemConfigurator* s = Configurator(C(owner))) s->PMPControlSetup(B(cmd) + 8, B(cmd) + 28);
    return 0;
  }
  static u32 TraceEnable(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    Ctl* c = C(owner);
    c->Print("[%s] CMD = %#04x [%s] flags 0x%x \n", c->name, c->currentID, c->CmdStringGet(c->currentID),
             CIspCmdRead32(cmd, 8));
    // The trace mask is kept as a property of the remote-call client, so without a client the
    // command is printed and has no other effect.
    if (c->rpcClient != nullptr) c->rpcClient->PropertyWrite(CRPCClient::kPropertyTraceMask, CIspCmdRead32(cmd, 8));
    return 0;
  }
  static u32 StatsMasterSet(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    Ctl* c = C(owner);
    CSystemConfigurator* s = Configurator(c);
    if (s == nullptr) {
      NoConfigurator(c);
      return 0;
    }
    u32 ch = CIspCmdRead32(cmd, 8), mode = CIspCmdRead32(cmd, 12);
    // The configurator is given the mode before the channel, and it gets every channel number the
    // host sends.
    s->StatsMasterModeSet(mode);
    s->StatsMasterSet(ch);
    // The camera controller hears only of channels 0, 1 and 4; channel 2, for instance, changes
    // the configurator alone. Here msc needs no test, because a configurator can only have come
    // from it.
    if (ch == 0 || ch == 1 || ch == 4) c->msc->SetStatsMaster(ch, mode);
    CLogger::Log("[%s]  CMD = %#04x [%s] : statsMasterMode=%d statsMasterCh %d\n", c->name, c->currentID,
                 c->CmdStringGet(c->currentID), (int)mode, (int)ch);
    c->Print("[%s]  CMD = %#04x [%s] : statsMasterMode=%d statsMasterCh %d\n", c->name, c->currentID,
             c->CmdStringGet(c->currentID), (int)mode, (int)ch);
    return 0;
  }
  static u32 StereoDepth(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    CSystemConfigurator* s = Configurator(C(owner));
    if (s == nullptr)
      NoConfigurator(C(owner));
    else
      s->StereoDepthEnable(CIspCmdRead32(cmd, 8));
    return 0;
  }
  static u32 IspClockSet(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    if (CSystemConfigurator* s = Configurator(C(owner))) s->DefaultISPClkControlSet(B(cmd)[8], 0);
    return 0;
  }
  // The order matters: the remote-call client is suspended first, then the command is answered,
  // and the environment is suspended last, so the host has its answer before the core goes down.
  static u32 Suspend(void* owner, uCIspCmd*, u32, u32* answer, u32*) {
    Ctl* c = C(owner);
    c->Print("[%s] CMD = %#04x [%s]\n", c->name, c->currentID, c->CmdStringGet(c->currentID));
    if (c->rpcClient != nullptr) c->rpcClient->Suspend();
    c->Answer(*answer);
    if (CEnvironment::instance != nullptr) CEnvironment::instance->Suspend();
    return 0;
  }
  static u32 Spmi(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    Ctl* c = C(owner);
    u16 bus = CIspCmdRead16(cmd, 8);
    c->Print("[%s]  CMD = %#04x [%s] : BUS = 0x%x\n", c->name, c->currentID, c->CmdStringGet(c->currentID), bus);
    u8 const* b = B(cmd);
    // One handler serves both the read and the write id, so the id of the current command tells
    // which of the two layouts to print.
    if (c->currentID == CISP_CMD_SPMI_READ)
      c->Print("SPMI read slave 0x%x, addr 0x%04x, addrLen %u, dataLen %u\n", b[10], CIspCmdRead16(cmd, 12), b[14],
               b[20]);
    else
      c->Print("SPMI write slave 0x%x, addr 0x%04x, addrLen %u, data 0x%08x dataLen %u\n", b[10],
               CIspCmdRead16(cmd, 12), b[14], CIspCmdRead32(cmd, 16), b[20]);
    CSystemConfigurator* s = Configurator(c);
    if (s == nullptr)
      NoConfigurator(c);
    else if (s->SPMIInstanceGet(bus) == nullptr)
      LUMO_ERROR_AT(c->DbgLevelGet(), CTRL_SOURCE, __LINE__, "SPMI controller %u does not exisit!", bus);
    CIspCmdWrite32(cmd, 24, 1);
    return 0;
  }
  static u32 SpmiBase(void* owner, uCIspCmd* cmd, u32 length, u32*, u32*) {
    Ctl* c = C(owner);
    u64 base;
    memcpy(&base, B(cmd) + 8, 8);
    c->Print("SPMI conf base %p\n", (void*)(uintptr_t)base);
    // The count of buses is a byte at offset 20 and is read only if the command reaches that far;
    // a shorter command counts as having no buses.
    u32 buses = length > 20 ? B(cmd)[20] : 0;
    // Each bus has 8 bytes from offset 24, and the loop stops at the first entry that would pass
    // the end. With length 40 and a count of 4, entries 0 and 1 end at 32 and 40 and are read,
    // while entry 2 would end at 48 and stops the loop.
    for (u32 b = 0; b < buses && 24 + 8 * (b + 1) <= length; ++b) {
      memcpy(&base, B(cmd) + 24 + 8 * b, 8);
      c->Print("SPMI bus %u base %p\n", b, (void*)(uintptr_t)base);
    }
    return 0;
  }
  static u32 DsidClrRegBase(void* owner, uCIspCmd* cmd, u32 length, u32*, u32*) {
    CSystemConfigurator* s = Configurator(C(owner));
    // Only a command of exactly 40 bytes is taken; any other length leaves the four registers as
    // they were. The words come from offsets 8, 12, 16 and 20.
    if (length == 40 && s != nullptr)
      for (u32 i = 0; i < 4; ++i) s->dsidClearReg[i] = CIspCmdRead32(cmd, 8 + 4 * i);
    return 0;
  }
  static u32 SessionCreate(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    Ctl* c = C(owner);
    u16 count = CIspCmdRead16(cmd, 8), mask = CIspCmdRead16(cmd, 10), groups = CIspCmdRead16(cmd, 36);
    c->Print("[%s]  CMD = %#04x [%s]\n", c->name, c->currentID, c->CmdStringGet(c->currentID));
    c->Print("[%s] Create Session numCh %d, chMask %x numGrps %d\n", c->name, count, mask, groups);
    if (c->msc == nullptr) return 0;
    c->msc->MaxDataRateGet(mask, count);
    // A session the tables cannot hold is refused whole.
    if (c->msc->EnableMultiCamSession(true, cmd) != 0) {
      cmd->hdr.status = CISP_CMD_STATUS_FAILED;
      return 0;
    }
    // Mask bits at or above the channel count are ignored, since the loop covers only the channels
    // the controller has.
    for (unsigned long ch = 0; ch < c->channelCount; ++ch)
      if (mask & (1u << ch)) c->msc->SetMultiCamBit(ch, count, true);
    return 0;
  }
  static u32 SessionDestroy(void* owner, uCIspCmd*, u32, u32*, u32*) {
    Ctl* c = C(owner);
    c->Print("[%s]  CMD = %#04x [%s]\n", c->name, c->currentID, c->CmdStringGet(c->currentID));
    c->Print("[%s] Destroy Session\n", c->name);
    if (c->msc == nullptr) return 0;
    // Clears the mark on all channels, not just those of the session's mask, because the command's
    // mask from creation is not kept here. The marks go before the session is disabled, the
    // reverse of the order in SessionCreate.
    for (unsigned long ch = 0; ch < c->channelCount; ++ch) c->msc->SetMultiCamBit(ch, 0, false);
    c->msc->EnableMultiCamSession(false, nullptr);
    return 0;
  }
  static u32 MultiCamZoom(void* owner, uCIspCmd* cmd, u32 length, u32*, u32*) {
    Ctl* c = C(owner);
    c->Print("[%s]  CMD = %#04x [%s]\n", c->name, c->currentID, c->CmdStringGet(c->currentID));
    u16 n = CIspCmdRead16(cmd, 8);
    u8 flags[6] = {};
    // Entries beyond six, or beyond the buffer, are left out: the zoom
    // reads a copy whose count holds only those the buffer has.
    u8 copy[10 + 8 * 6] = {};
    u16 kept = 0;
    // An entry is kept only if it lies wholly inside the buffer. With length 30 and a count of 5,
    // entries 0 and 1 end at 18 and 26 and are kept, entry 2 would end at 34, and the copy's count
    // becomes 2.
    for (u32 e = 0; e < n && e < 6 && 10 + 8 * (e + 1) <= length; ++e, ++kept) {
      u16 ch = CIspCmdRead16(cmd, 10 + 8 * e);
      sDSCChannelInfo* r = c->msc != nullptr ? c->msc->ChannelRecord(ch) : nullptr;
      // The flag is 1 for a channel that has a record but is not started; a channel without a
      // record gets 0, the same as a started one.
      flags[e] = r != nullptr && r->startedFlag == 0 ? 1 : 0;
    }
    memcpy(copy, cmd, 8);
    memcpy(copy + 8, &kept, 2);
    memcpy(copy + 10, reinterpret_cast<u8 const*>(cmd) + 10, 8 * kept);
    if (c->msc != nullptr) c->msc->ProcessMulitCamZoomCommand(copy, flags);
    return 0;
  }
  static u32 SessionStatus(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    if (C(owner)->msc != nullptr) C(owner)->msc->ProcessMultiCamSessionStatusCommand(cmd);
    return 0;
  }
  static u32 SncInfoObsolete(void* owner, uCIspCmd*, u32, u32*, u32*) {
    // The id still has a handler, so its arrival is logged as an error and changes nothing else.
    LUMO_ERROR(C(owner)->DbgLevelGet(), "Obsolete CMD that should not occur: CISP_CMD_CH_MC_SNC_ISP_INFO_SET");
    return 0;
  }
  static u32 SncEndpoint(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    Ctl* c = C(owner);
    CLogger::Log("SNC: Endpoint Config\n");
    c->Print("[%s] CMD = %#04x [%s]\n", c->name, c->currentID, c->CmdStringGet(c->currentID));
    c->Print("[%s] CMD = %#04x endPointId %d\n", c->name, c->currentID, (int)CIspCmdRead32(cmd, 8));
    c->Print("[%s] CMD = %#04x readRingBuffer Addr 0x%x len 0x%x\n", c->name, c->currentID, CIspCmdRead32(cmd, 20),
             CIspCmdRead32(cmd, 24));
    c->Print("[%s] CMD = %#04x writeRingBuffer Addr 0x%x len 0x%x\n", c->name, c->currentID, CIspCmdRead32(cmd, 28),
             CIspCmdRead32(cmd, 32));
    c->Print("[%s] CMD = %#04x mappedWriteNogtifierRegiterAddr 0x%x value %x\n", c->name, c->currentID,
             CIspCmdRead32(cmd, 36), CIspCmdRead32(cmd, 40));
    if (CMMU::instance != nullptr) {
      // Both ring buffers and the notifier register are wired before the motion capture object
      // receives their addresses below, so that it does not use them unmapped. The register is
      // wired with a size of 1, the buffers with the lengths from the command.
      CMMU::instance->WireShared(CIspCmdRead32(cmd, 20), CIspCmdRead32(cmd, 24), 0, __LINE__, false);
      CMMU::instance->WireShared(CIspCmdRead32(cmd, 28), CIspCmdRead32(cmd, 32), 0, __LINE__, false);
      CMMU::instance->WireShared(CIspCmdRead32(cmd, 36), 1, 0, __LINE__, false);
    }
    if (CMotionCaptureBase* mc = Motion(owner))
      mc->SNCRingBufferSet(CIspCmdRead32(cmd, 20), CIspCmdRead32(cmd, 24), CIspCmdRead32(cmd, 28),
                           CIspCmdRead32(cmd, 32), CIspCmdRead32(cmd, 36), CIspCmdRead32(cmd, 40),
                           CIspCmdRead32(cmd, 8));
    return 0;
  }
  // Gives null without a camera controller or a motion capture object, so every caller tests the
  // result. The cast is unchecked: what MotionCaptureObject returns must really be a
  // CMotionCaptureBase.
  static CMotionCaptureBase* Motion(void* owner) {
    Ctl* c = C(owner);
    return c->msc != nullptr ? static_cast<CMotionCaptureBase*>(c->msc->MotionCaptureObject()) : nullptr;
  }
  static u32 AccelerateSet(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    u64 t;
    memcpy(&t, reinterpret_cast<u8*>(cmd) + 8, 8);
    if (CMotionCaptureBase* mc = Motion(owner))
      mc->AccelerateSet(t, (i32)CIspCmdRead32(cmd, 16), (i32)CIspCmdRead32(cmd, 20), (i32)CIspCmdRead32(cmd, 24));
    return 0;
  }
  static u32 DataRateSet(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    u32 rate = CIspCmdRead32(cmd, 8);
    if (CMotionCaptureBase* mc = Motion(owner)) mc->motionDataRateSet(&rate);
    return 0;
  }
  static u32 DataRateGet(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    // Preset with the host's word, so without a motion capture object the answer simply repeats
    // the value that was sent.
    u32 rate = CIspCmdRead32(cmd, 8);
    if (CMotionCaptureBase* mc = Motion(owner)) mc->motionDataRateGet(&rate);
    CIspCmdWrite32(cmd, 8, rate);
    return 0;
  }

  // Pairs a command id with its handler. Several ids may name the same handler, as the two SPMI
  // commands do.
  struct sEntry {
    u16 id;
    tCIspCmdHandler handler;
  };
  static const sEntry table[];
  static const unsigned tableSize;
};

// A handler is reached only through its row here, so a new command needs both the function and a
// row.
const CDualStreamControllerCmds::sEntry CDualStreamControllerCmds::table[] = {
    {CISP_CMD_START, Start},
    {CISP_CMD_STOP, Stop},
    {CISP_CMD_RESET, Reset},
    {CISP_CMD_CONFIG_GET, ConfigGet},
    {CISP_CMD_PRINT_ENABLE, PrintEnable},
    {CISP_CMD_BUILDINFO, BuildInfo},
    {CISP_CMD_TIMEPROFILE_START, ProfileStart},
    {CISP_CMD_TIMEPROFILE_STOP, ProfileStop},
    {CISP_CMD_TIMEPROFILE_SHOW, ProfileShow},
    {CISP_CMD_DMAINFO_SHOW, DMAInfoShow},
    {CISP_CMD_CLOCK_SET, ClockSet},
    {CISP_CMD_HESTLE2_CLOCK_SET, CompanionClockSet},
    {CISP_CMD_FRAME_COALESCE_FREQ_SET, CoalesceFreqSet},
    {CISP_CMD_FW_RUN_MODE, RunMode},
    {CISP_CMD_GET_BES_PARA, BesPara},
    {CISP_CMD_POWER_DOWN, PowerDown},
    {CISP_CMD_SET_ISP_PMU_BASE, PMUBase},
    {CISP_CMD_SET_ISP_RPC_CHECK_CMD, RPCCheck},
    {CISP_CMD_RPC_ENABLE, RPCEnable},
    {CISP_CMD_FLICKER_FREQ_SET, FlickerFreqSet},
    {CISP_CMD_PREVIEW_FRAME_RATE_SET, PreviewFrameRate},
    {CISP_CMD_PLATFORM_INFO, PlatformInfo},
    {CISP_CMD_CONFIG_GET_EXT, ConfigGetExt},
    {CISP_CMD_POWER_DEVICE_ON, DevicePowerOn},
    {CISP_CMD_POWER_DEVICE_OFF, DevicePowerOff},
    {CISP_CMD_PMP_CTRL_SET, PMPCtrlSet},
    {CISP_CMD_TRACE_ENABLE, TraceEnable},
    {CISP_CMD_STATS_MASTER_SET, StatsMasterSet},
    {CISP_CMD_IR_RGB_STEREO_DEPTH_ENABLE, StereoDepth},
    {CISP_CMD_ISP_CLOCK_SET, IspClockSet},
    {CISP_CMD_SUSPEND, Suspend},
    {CISP_CMD_SPMI_READ, Spmi},
    {CISP_CMD_SPMI_WRITE, Spmi},
    {CISP_CMD_SET_ISP_SPMI_BASE, SpmiBase},
    {CISP_CMD_SET_DSID_CLR_REG_BASE, DsidClrRegBase},
    {CISP_CMD_MULTICAM_SESSION_CREATE, SessionCreate},
    {CISP_CMD_MULTICAM_SESSION_DESTROY, SessionDestroy},
    {CISP_CMD_MULTICAM_ZOOM, MultiCamZoom},
    {CISP_CMD_MULTICAM_SESSION_STATUS, SessionStatus},
    {CISP_CMD_CH_MC_ACCELERATE_SET, AccelerateSet},
    {CISP_CMD_CH_MC_SNC_ISP_INFO_SET, SncInfoObsolete},
    {CISP_CMD_CH_MC_SNC_ISP_ENDPOINT_INFO_SET, SncEndpoint},
    {CISP_CMD_CH_MC_DATARATE_SET, DataRateSet},
    {CISP_CMD_CH_MC_DATARATE_GET, DataRateGet},
};
// Derived from the array, so that adding or removing a row needs no second change.
const unsigned CDualStreamControllerCmds::tableSize = sizeof table / sizeof table[0];

// Removing walks the same table as installing and sets null for each id, so exactly the ids
// registered here are cleared. Calling it twice with the same argument just sets the same values
// again.
void DualStreamGlobalCmdsInstall(bool install) {
  for (unsigned i = 0; i < CDualStreamControllerCmds::tableSize; ++i)
    CIspCmdHandlerSet(CDualStreamControllerCmds::table[i].id,
                      install ? CDualStreamControllerCmds::table[i].handler : nullptr);
}
