// The interrupt manager against the board's interrupt controller model:
// callback tables, delivery at defined points, masking, host doorbells and
// events that name no line.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include <board/board_devices.h>
#include "fwtest/board_test.h"
#include "fwtest/capture.h"
#include "lumo/CGPIOManager.h"
#include "lumo/CIPSynchro.h"
#include "lumo/CISRManager.h"
#include "lumo/rtxc/lumoMain.h"
#include "lumo/lumoArm.h"
#include "lumo/lumoRegs.h"

namespace {

struct Recorder {
  std::vector<int> calls;  // tag * 1000 + line
  int tag = 0;
};
std::vector<int> gOrder;  // tags of the callbacks, in call order

// The one-argument form never learns its line, so it records the tag alone: tag 5 gives 5000. It
// returns non-zero, which makes the manager count the call for this callback.
int OneArg(void* argument) {
  auto* r = static_cast<Recorder*>(argument);
  r->calls.push_back(r->tag * 1000);
  gOrder.push_back(r->tag);
  return 1;
}

// Returns zero, so the call is recorded here but does not raise the manager's count for this
// callback.
int TwoArgs(void* argument, int line) {
  auto* r = static_cast<Recorder*>(argument);
  r->calls.push_back(r->tag * 1000 + line);
  gOrder.push_back(r->tag);
  return 0;
}

// The owner of a status-word source clears its word once served.
int StatusServed(void* argument, int line) {
  TwoArgs(argument, line);
  static const uint64_t offsets[4] = {0x014, 0x034, 0x054, 0x074};
  // The ISP timers' interrupt status: written back to clear.
  uint64_t status = 0x2122A8000ull + offsets[line - 8];
  lumoRegWrite32(status, lumoRegRead32(status));
  return 1;
}

class ISRManagerTest : public fwtest::BoardTest {};

TEST_F(ISRManagerTest, CallbackTableLimitsHandlesAndOrder) {
  BootCore([] {
    CPlatformISRManager isr("ISRManager", nullptr);
    EXPECT_EQ(CISRManager::instance, &isr);
    Recorder r[6];
    u32 handles[6];
    for (int i = 0; i < 6; ++i) {
      r[i].tag = i + 1;
      handles[i] = isr.Register(40, OneArg, &r[i]);
    }
    // Entries are handed out 5 first; the sixth finds none.
    EXPECT_EQ(handles[0], (1u << 16) | (8u << 8) | 5u);
    EXPECT_EQ(handles[4], (1u << 16) | (8u << 8) | 1u);
    // A line has five entries, numbered 5 down to 1. As entry numbers do not reach 0, a handle of
    // 0 is free to mean that the registration failed.
    EXPECT_EQ(handles[5], 0u);

    isr.Unregister(handles[2]);
    isr.Unregister(handles[2]);                   // no longer in the list: nothing changes
    isr.Unregister(0x00031F05);                   // a group this board does not have
    isr.Unregister((1u << 16) | (9u << 8) | 1u);  // never registered
    u32 again = isr.Register(40, TwoArgs, &r[5]);
    EXPECT_EQ(again, handles[2]);  // the freed entry is reused

    EXPECT_EQ(isr.Register(-1, OneArg, &r[0]), 0u);
    EXPECT_EQ(isr.Register(128, OneArg, &r[0]), 0u);
    // The cast selects the overload, since a bare nullptr would fit both the one-argument and the
    // two-argument form.
    EXPECT_EQ(isr.Register(40, static_cast<lumoISRFunction>(nullptr), &r[0]), 0u);

    // Raise line 40 and deliver: newest first, the two-argument form gets the line.
    gOrder.clear();
    // The line is raised while it is masked and interrupts are off. It stays pending through the
    // unmask and is delivered when interrupts are enabled.
    board::Ic().RaiseLine(40);
    isr.Unmask(40);
    ArmEnableInterrupts();
    // Call order follows the time of registration, not the entry number: tag 6 sits in the reused
    // entry 3 and still runs first. Tag 3 is missing because it was unregistered.
    EXPECT_EQ(gOrder, (std::vector<int>{6, 5, 4, 2, 1}));
    EXPECT_EQ(r[5].calls, std::vector<int>{6040});
    EXPECT_EQ(r[0].calls.size(), 1u);
    // Line and group count one delivery, however many callbacks ran for it; here there were five.
    EXPECT_EQ(isr.LineCount(40), 1u);
    EXPECT_EQ(isr.GroupCount(1), 1u);
    EXPECT_EQ(isr.CallbackCount(handles[0]), 1u);  // returned non-zero
    EXPECT_EQ(isr.CallbackCount(again), 0u);       // returned zero
  });
  // A halted core shows that the body ran to its end. Without this check, a body stuck halfway
  // would leave its remaining expectations untested and unnoticed.
  EXPECT_TRUE(board::CoreHalted());
}

int Counter(void* argument) {
  ++*static_cast<int*>(argument);
  return 1;
}

TEST_F(ISRManagerTest, DeliveredOnlyWhileUnmaskedAndNestedMaskingRestores) {
  BootCore([] {
    CPlatformISRManager isr("ISRManager", nullptr);
    int count = 0;
    isr.Register(20, Counter, &count);
    ArmEnableInterrupts();
    board::Ic().RaiseLine(20);
    lumoRegRead32(0x2122A8100);  // a defined point: the controller still masks line 20
    EXPECT_EQ(count, 0);

    // Each call returns the state it found, so the outer one gives 1 and the inner one 0. Only the
    // level that found interrupts enabled may enable them again, otherwise the inner section would
    // open the outer one too early.
    int outer = ArmDisableInterrupts();
    int inner = ArmDisableInterrupts();
    EXPECT_EQ(outer, 1);
    EXPECT_EQ(inner, 0);
    isr.Unmask(20);
    lumoRegRead32(0x2122A8100);
    EXPECT_EQ(count, 0);
    if (inner) ArmEnableInterrupts();  // restoring the inner state keeps IRQs masked
    EXPECT_EQ(ArmGetInterruptState(), 0);
    EXPECT_EQ(count, 0);
    if (outer) ArmEnableInterrupts();  // taken here, once
    EXPECT_EQ(count, 1);
    EXPECT_FALSE(board::Ic().LineMasked(20));  // unmasked again by the handler

    isr.Mask(20);
    board::Ic().RaiseLine(20);
    lumoRegRead32(0x2122A8100);
    EXPECT_EQ(count, 1);
    // Interrupts are on, so the pending line is delivered within this call, with no further
    // register access needed.
    isr.Unmask(20);
    EXPECT_EQ(count, 2);
  });
  EXPECT_TRUE(board::CoreHalted());
}

struct DoorbellState {
  CPlatformISRManager* isr = nullptr;
  CPlatformIPIManager* ipi = nullptr;
  std::vector<int> lines;
  bool maskedInCallback[4] = {};
  bool waiting = false;
};

int Doorbell(void* argument, int line) {
  auto* s = static_cast<DoorbellState*>(argument);
  s->lines.push_back(line);
  s->maskedInCallback[line - 4] = board::Ic().LineMasked(4);
  s->ipi->Clear(u32(line - 4));  // the channel manager clears its doorbell
  return 1;
}

TEST_F(ISRManagerTest, HostDoorbellsReachTheirLinesAndFirmwareDoorbellsReachTheHost) {
  // Static so that the body can reach it without a capture. It is reset by assignment because a
  // repeated run in the same process would find the old contents.
  static DoorbellState state;
  state = DoorbellState{};
  std::vector<uint32_t> rung;
  BootCore([] {
    // Made with new and not as a local, because the checks after the core has halted still read
    // its counts.
    state.isr = new CPlatformISRManager("ISRManager", nullptr);
    state.ipi = new CPlatformIPIManager("IPIManager", nullptr, false);
    for (int line = 4; line <= 7; ++line) {
      state.isr->Register(line, Doorbell, &state);
      state.isr->Unmask(line);
    }
    ArmEnableInterrupts();
    state.waiting = true;
    while (state.lines.size() < 2) ArmWaitForInterrupt();
    state.ipi->Set(3);
    // Doorbell 33 becomes bit 1. The host therefore sees 0x8 and then 0x2, and as it clears
    // neither, 0xA stays pending.
    state.ipi->Set(33);  // bit numbers wrap at 32
  });
  // Not too late at this point: the firmware rings only after it has received two host doorbells,
  // and those are sent further down.
  board::Mailbox().onHostDoorbell = [&](uint32_t bits) { rung.push_back(bits); };
  ASSERT_TRUE(state.waiting);
  EXPECT_FALSE(board::CoreHalted());
  board::Mailbox().HostRing(0);
  board::Mailbox().HostRing(2);
  EXPECT_TRUE(board::RunUntil([] { return board::CoreHalted(); }, board::kSecond));
  EXPECT_EQ(state.lines, (std::vector<int>{4, 6}));
  EXPECT_TRUE(state.maskedInCallback[0]);  // the delivered line was masked while its callbacks ran
  for (int line = 4; line <= 7; ++line) EXPECT_FALSE(board::Ic().LineMasked(unsigned(line))) << line;
  EXPECT_EQ(board::Mailbox().FirmwarePending(), 0u);
  EXPECT_EQ(state.isr->LineCount(4), 1u);
  EXPECT_EQ(state.isr->LineCount(6), 1u);
  EXPECT_EQ(state.isr->GroupCount(0), 2u);
  EXPECT_EQ(rung, (std::vector<uint32_t>{0x8, 0x2}));
  EXPECT_EQ(board::Mailbox().HostPending(), 0xAu);
}

TEST_F(ISRManagerTest, MailboxAndStatusWordSources) {
  BootCore([] {
    CPlatformISRManager isr("ISRManager", nullptr);
    Recorder r;
    // One recorder with tag 0 serves all lines, so its entries are plain line numbers.
    for (int line : {107, 108, 109, 110}) isr.Register(line, TwoArgs, &r);
    for (int line : {8, 9, 10, 11}) isr.Register(line, StatusServed, &r);
    for (int line : {107, 110, 9, 11}) isr.Unmask(line);
    EXPECT_EQ(board::Ic().MailboxMask(), 0x1111u & ~(0x10u | 0x100u));
    board::Ic().RaiseMailbox(0);  // line 107
    board::Ic().RaiseMailbox(3);  // line 110
    board::Ic().RaiseMailbox(1);  // line 108: masked, stays pending
    board::Mailbox().SetStatusWord(1, 2);
    board::Mailbox().SetStatusWord(3, 5);
    board::Mailbox().SetStatusWord(2, 1);  // below 2: not fired
    uint64_t before9 = timercounts[1];
    ArmEnableInterrupts();
    // Opens a short window for delivery. Everything that can be delivered is taken at the enable,
    // and the disable keeps the checks below undisturbed.
    ArmDisableInterrupts();
    ASSERT_EQ(r.calls.size(), 4u);
    EXPECT_EQ(r.calls[0], 107);
    EXPECT_EQ(r.calls[1], 110);
    EXPECT_EQ(r.calls[2], 9);
    EXPECT_EQ(r.calls[3], 11);
    EXPECT_EQ(timercounts[1], before9 + 1);
    EXPECT_EQ(isr.LineCount(108), 0u);
    EXPECT_EQ(board::Ic().MailboxMask(), 0x1111u & ~(0x10u | 0x100u));  // unmasked again after delivery
  });
}

TEST_F(ISRManagerTest, EventsThatNameNoLineAreDropped) {
  BootCore([] {
    CPlatformISRManager isr("ISRManager", nullptr);
    Recorder r;
    for (int line : {0, 1, 127}) isr.Register(line, TwoArgs, &r);
    isr.Unmask(0);
    // An event word carries the type from bit 16 upwards and the number below it.
    board::Ic().InjectEvent((4u << 16) | 5);      // mailbox event 5: no line
    board::Ic().InjectEvent((4u << 16) | 0x3FF);  // mailbox event 1023
    board::Ic().InjectEvent((1u << 16) | 1000);   // external event beyond the 128-line table
    board::Ic().InjectEvent((1u << 16) | 128);
    board::Ic().InjectEvent((7u << 16) | 3);    // timer number of no timer
    board::Ic().InjectEvent((2u << 16) | 1);    // unknown type
    board::Ic().InjectEvent((1u << 16) | 127);  // last line of the table: served
    ArmEnableInterrupts();
    ArmDisableInterrupts();
    EXPECT_EQ(r.calls, std::vector<int>{127});
    EXPECT_EQ(isr.DroppedEvents(), 5u);
    EXPECT_EQ(isr.LineCount(0), 0u);
  });
  EXPECT_TRUE(board::CoreHalted());
}

TEST_F(ISRManagerTest, PlatformRegisterSetUp) {
  BootCore([] {
    {
      CPlatformISRManager isr("ISRManager", nullptr);
      EXPECT_EQ(board::Ic().MailboxMask(), 0x1111u);
      EXPECT_EQ(lumoRegRead32(0x211000A00), 0xFFFFFFFFu);
      EXPECT_EQ(lumoRegRead32(0x211000A0C), 0xFFFFFFFFu);
      EXPECT_EQ(board::Ic().Latched(0x80C) & 0x60000001u, 0x60000001u);
      EXPECT_EQ(board::Ic().Latched(0x808) & 1u, 0u);

      uint32_t masks[4];
      for (int g = 0; g < 4; ++g) masks[g] = lumoRegRead32(0x211000A00 + 4 * g);
      isr.Mask(104);
      isr.Mask(111);
      isr.Unmask(104);
      isr.Unmask(-3);
      for (int g = 0; g < 4; ++g) EXPECT_EQ(lumoRegRead32(0x211000A00 + 4 * g), masks[g]);

      isr.ExtIntMask(12);
      board::Ic().ExtWrite(0x300, 0xAA);
      isr.SetExtIntMode(5, kExtIntLevelHigh);  // not the external input: nothing written
      EXPECT_EQ(board::Ic().ExtLatched(0x300), 0xAAu);
      struct {
        eExternalInterruptTriggerMode mode;
        uint32_t code;
      } table[] = {{kExtIntLevelHigh, 2},
                   {kExtIntLevelLow, 0},
                   {kExtIntEdgeRising, 3},
                   {kExtIntEdgeFalling, 1},
                   {static_cast<eExternalInterruptTriggerMode>(7), 0}};
      // The mode codes do not follow the order of the modes, and the unknown mode 7 gets the same
      // code 0 as the low level.
      for (auto const& row : table) {
        isr.SetExtIntMode(12, row.mode);
        EXPECT_EQ(board::Ic().ExtLatched(0x300), row.code) << int(row.mode);
      }

      // Lines unmasked at suspend are exactly those unmasked after Init(restore).
      isr.Unmask(5);
      isr.Unmask(70);
      isr.SaveIntMask();
      isr.Init(false);
      EXPECT_TRUE(board::Ic().LineMasked(5));
      isr.Init(true);
      EXPECT_FALSE(board::Ic().LineMasked(5));
      EXPECT_FALSE(board::Ic().LineMasked(70));
      EXPECT_TRUE(board::Ic().LineMasked(6));
      // Gives the destructor an open mailbox source to close; otherwise the check for 0x1111 would
      // hold without it doing anything.
      isr.Unmask(107);
    }
    // The destructor masks everything again.
    EXPECT_EQ(board::Ic().MailboxMask(), 0x1111u);
    EXPECT_TRUE(board::Ic().LineMasked(5));
    EXPECT_EQ(CISRManager::instance, nullptr);
  });
  EXPECT_TRUE(board::CoreHalted());
}

TEST_F(ISRManagerTest, ExternalInputPassesOnlyWhileItsBlockIsUnmasked) {
  BootCore([] {
    CPlatformISRManager isr("ISRManager", nullptr);
    int count = 0;
    isr.Register(12, Counter, &count);
    // The external input has to pass two gates, the line's mask and the mask of its own block. The
    // line is opened here so that only the block holds the input back.
    isr.Unmask(12);
    ArmEnableInterrupts();
    isr.ExtIntMask(12);
    board::Ic().RaiseExternalInput();
    lumoRegRead32(0x2122A8100);
    EXPECT_EQ(count, 0);
    isr.ExtIntUnmask(12);
    EXPECT_EQ(board::Ic().ExtLatched(0x400), 1u);
    EXPECT_EQ(board::Ic().ExtLatched(0x404), 1u);
    // The input is raised a second time, yet the count ends at 1: the raise made while the block
    // was masked adds no call of its own.
    board::Ic().RaiseExternalInput();
    lumoRegRead32(0x2122A8100);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(isr.LineCount(12), 1u);
  });
  EXPECT_TRUE(board::CoreHalted());
}

TEST_F(ISRManagerTest, MailboxRegisters) {
  BootCore([] {
    CPlatformGPIOManager gpio("GPIO", nullptr);
    EXPECT_EQ(CGPIOManager::instance, &gpio);
    EXPECT_EQ(gpio.Count(), 8u);
    gpio.Write(7, 0x1234);
    gpio.Write(8, 0x5555);  // no register 8
    // Register 7 still holds its value, so the write to number 8 did not land in the last
    // register.
    EXPECT_EQ(board::Mailbox().HostReadMailbox(7), 0x1234u);
    board::Mailbox().HostWriteMailbox(0, 0xCAFE);
    EXPECT_EQ(gpio.Read(0), 0xCAFEu);
    EXPECT_EQ(gpio.Read(8), 0u);
  });
  EXPECT_TRUE(board::CoreHalted());
}

TEST_F(ISRManagerTest, InfoListsGroupsAndBusyLines) {
  fwtest::Printed().clear();
  BootCore([] {
    CPlatformISRManager isr("ISRManager", nullptr);
    Recorder r;
    isr.Register(4, TwoArgs, &r);
    isr.Register(40, TwoArgs, &r);
    isr.Unmask(40);
    board::Ic().RaiseLine(40);
    ArmEnableInterrupts();
    ArmDisableInterrupts();
    isr.Info(fwtest::CapturePrint);
  });
  // Only the first line and the text from here on are compared; whatever the object header prints
  // in between is left open.
  size_t body = fwtest::Printed().find("  Interrupts enabled");
  ASSERT_NE(body, std::string::npos) << fwtest::Printed();
  EXPECT_EQ(fwtest::Printed().substr(0, fwtest::Printed().find('\n') + 1), "OBJECT: ISRManager\n");
  EXPECT_EQ(fwtest::Printed().substr(body),
            "  Interrupts enabled: NO\n"
            "  IRQs lines = 4\n"
            "  Line 0 IRQs = 0\n"
            "    [00][04] count = 0 - registered callbacks = 1\n"
            "  Line 1 IRQs = 1\n"
            "    [01][08] count = 1 - registered callbacks = 1\n"
            "  Line 2 IRQs = 0\n"
            "  Line 3 IRQs = 0\n"
            "  IRQs base address = 0x11000000\n");
}

// Shared between the body on the core and the host side of the test, which watches the flags to
// see how far the body has come.
struct TokenRun {
  bool given = false;
  bool taken = false;
} gToken;

TEST_F(ISRManagerTest, TokenPassesThroughMailboxRegisterZero) {
  gToken = TokenRun{};
  // A non-zero value put there before the boot, so that the clearing at creation can be seen.
  board::Mailbox().HostWriteMailbox(0, 0x77);
  BootCore(
      [] {
        ASSERT_EQ(lumoBringUpKernelAndPools(nullptr), 0);
        // Sets CGPIOManager::instance, through which the rest of the body reaches register zero.
        new CPlatformGPIOManager("GPIO", nullptr);
        CIPSynchroReal* token = new CIPSynchroReal("IPSynchro", nullptr, true);
        EXPECT_EQ(CIPSynchro::instance, token);
        EXPECT_EQ(CGPIOManager::instance->Read(0), 0u);  // cleared at creation
        CGPIOManager::instance->Write(0, 0x55);          // the host holds the register
        EXPECT_EQ(token->TokenGive(), 0);                // waits until the host clears it
        gToken.given = true;
        // Without this wait TokenGet could find the token that was just given and take it straight
        // back, before the host had seen it.
        while (CGPIOManager::instance->Read(0) == CIPSynchroReal::kToken) {
        }                                 // the host takes it
        EXPECT_EQ(token->TokenGet(), 0);  // waits until the host gives it back
        gToken.taken = true;
      },
      10 * board::kMillisecond);
  // BootCore returned at its 10 ms limit with the body still inside TokenGive, since the register
  // holds 0x55. Clearing it lets the body go on.
  EXPECT_FALSE(gToken.given);
  board::Mailbox().HostWriteMailbox(0, 0);
  ASSERT_TRUE(board::RunUntil([] { return gToken.given; }, board::kSecond));
  EXPECT_EQ(board::Mailbox().HostReadMailbox(0), CIPSynchroReal::kToken);
  board::Mailbox().HostWriteMailbox(0, 0);
  // An empty register is not enough for TokenGet: it goes on waiting until the token value itself
  // appears.
  EXPECT_FALSE(board::RunUntil([] { return gToken.taken; }, 10 * board::kMillisecond));
  board::Mailbox().HostWriteMailbox(0, CIPSynchroReal::kToken);
  EXPECT_TRUE(board::RunUntil([] { return gToken.taken; }, board::kSecond));
  EXPECT_EQ(board::Mailbox().HostReadMailbox(0), 0u);
}

}  // namespace
