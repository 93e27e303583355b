// The face-detection back-end adapter between the host-command side, the
// processing controllers and the real back end: a request for the output
// image, the crop or the back-end interface format reaches the main
// controller, the second and then the back end, in that order, under the
// channel the mapping gives; results are ORed, a party not bound skipped;
// the map sizes come from the main controller (commands 181 and 182) or,
// without one, from the back end; the rest goes to the back end alone.
// Real controllers with their command tasks; the back end records.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "AlgoControlSetupServices.h"
#include "AlgoControlStandIn.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "filters/BE/CBEFDProcVuno.h"
#include "fwtest/framework.h"

namespace {

std::vector<std::string> calls;

// A controller that notes each command it runs ("main 179:2" for command
// 179 on its channel 2), then runs it.
class Ctl : public algotest::Rig {
 public:
  Ctl(char const* label, unsigned long channels) : Rig(4, channels, 2), label(label) {}
  int CmdProcessor(unsigned long id, unsigned long size, unsigned long capacity, void* args) override {
    u64 ch = 0;
    if (args != nullptr) std::memcpy(&ch, args, sizeof ch);
    calls.push_back(label + " " + std::to_string(id) + ":" + std::to_string(ch));
    return CAlgoControl::CmdProcessor(id, size, capacity, args);
  }
  std::string label;
};

// The real back end's part, recorded: each operation answers `answer`, the
// map sizes are 11 to 14.
class BackEnd : public CBEFDProcVuno {
 public:
  BackEnd() : CBEFDProcVuno("BackEnd", nullptr, 30, 4, 4, 1, 1, 6, 1, 1) {}
  int answer = 0;
  int Note(std::string what, unsigned long ch) {
    calls.push_back("be " + what + ":" + std::to_string(ch));
    return answer;
  }
  int ModeSet(u32 mode, bool) override { return Note("mode", mode); }
  int Reset(unsigned long c, bool) override { return Note("reset", c); }
  int SetOutputImage(unsigned long c, u16 w, u16 h, bool) override {
    return Note("out" + std::to_string(w) + "x" + std::to_string(h), c);
  }
  int SetCropRegion(unsigned long c, u16, u16, sBTRect r, u16, bool half, bool) override {
    return Note("crop" + std::to_string(r.x) + (half ? "h" : ""), c);
  }
  int GetMapSize(unsigned long c, u16* a, u16* b, u16* d, u16* e) override {
    *a = 11, *b = 12, *d = 13, *e = 14;
    return Note("maps", c);
  }
  int QueryMapSize(unsigned long c, u16, u16, sBTRect, u16, u16, u16* a, u16* b, u16* d, u16* e) override {
    *a = 11, *b = 12, *d = 13, *e = 14;
    return Note("query", c);
  }
  int RegisterBankOpModeSet(unsigned long c, u32) override { return Note("bank", c); }
  int FlushQueues(unsigned long c) override { return Note("flush", c); }
  int SetBEIFPixelFormat(unsigned long c, u32 f, u32) override { return Note("fmt" + std::to_string(f), c); }
  int SetProcessFreq(unsigned long c, u32 f) override { return Note("freq" + std::to_string(f), c); }
  int PREControlEnable(bool on) override { return Note("pre", on); }
};

using Strings = std::vector<std::string>;

void OnFramework(std::function<void(Ctl*, Ctl*)> body) {
  fwtest::FrameworkStart start;
  start.stateMachines = true;
  ASSERT_TRUE(fwtest::RunFramework(start, [&] {
    Ctl* main = new Ctl("main", 4);
    Ctl* second = new Ctl("second", 4);
    calls.clear();
    body(main, second);
    delete main;
    delete second;
    algotest::ServicesEnd();
  }));
}

sBTRect const kCrop{101, 61, 401, 901};

// The three fanned-out requests, as the generation controller makes them.
struct Request {
  char const* what;
  u32 id;  // the controller's command
  std::function<int(CAlgoControlBEFDProc&, unsigned long)> call;
  char const* backEnd;  // what the back end notes
};
std::vector<Request> const kRequests = {
    {"output image", CAlgoControl::kCmdSetFDOutputImage,
     [](CAlgoControlBEFDProc& a, unsigned long c) { return a.SetOutputImage(c, 320, 240, true); }, "out320x240"},
    {"crop", CAlgoControl::kCmdSetFDCropRegion,
     [](CAlgoControlBEFDProc& a, unsigned long c) { return a.SetCropRegion(c, 1920, 1080, kCrop, 1920, true, true); },
     "crop101h"},
    {"pixel format", CAlgoControl::kCmdSetBEIFPixelFormat,
     [](CAlgoControlBEFDProc& a, unsigned long c) { return a.SetBEIFPixelFormat(c, 0, 1); }, "fmt0"},
};

// Mapping 1: every camera channel is its own channel of the slot-0
// controllers; mapping 0: channel c is channel 0 of slot c's controllers.
// The back end always gets the camera channel. A slot not bound is skipped.
TEST(BEFDAdapter, RequestsReachMainThenSecondThenTheBackEnd) {
  OnFramework([](Ctl* main, Ctl* second) {
    CAlgoControlBEFDProc shared("AlgoCtrlBEFDProc", nullptr, 255, 10, 4, 1);
    CAlgoControlBEFDProc perCamera("PerCamera", nullptr, 255, 10, 4, 0);
    ASSERT_TRUE(shared.Ready());
    BackEnd be;
    ASSERT_EQ(shared.InitHandle(0, main, second, &be), 0);
    ASSERT_EQ(perCamera.InitHandle(2, main, second, &be), 0);
    struct Case {
      CAlgoControlBEFDProc* adapter;
      unsigned long channel;
      char const* controllerChannel;  // null: no controller bound
    };
    Case const cases[] = {{&shared, 2, "2"}, {&shared, 0, "0"}, {&perCamera, 2, "0"}, {&perCamera, 1, nullptr}};
    for (Request const& r : kRequests)
      for (Case const& c : cases) {
        calls.clear();
        r.call(*c.adapter, c.channel);
        Strings want;
        std::string const id = std::to_string(r.id);
        if (c.controllerChannel != nullptr)
          for (char const* who : {"main ", "second "}) want.push_back(who + id + ":" + c.controllerChannel);
        want.push_back(std::string("be ") + r.backEnd + ":" + std::to_string(c.channel));
        EXPECT_EQ(calls, want) << r.what << ", " << c.adapter->Name() << " channel " << c.channel;
      }
    // The crop reached the descriptors as sent (the front end's halving is
    // the handler's): shared channel 2 and slot 2's channel 0.
    for (sAlgoControlChDescr const* d : {main->Descriptor(2), main->Descriptor(0)}) {
      EXPECT_EQ(
          (std::vector<u32>{d->fdCropRect.x, d->fdCropRect.width, d->fdSrcWidth, d->fdTargetCount, d->fdHalfScale}),
          (std::vector<u32>{101, 401, 1920, 1920, 1}));
      EXPECT_EQ(d->fdInputSelect, 1u);
    }
  });
}

// The OR of the parties' results; a party not bound adds nothing. The test
// controllers have no face-detection front end, so they refuse an output
// image; the second controller has only channels 0 and 1.
TEST(BEFDAdapter, TheResultIsTheOROfTheBoundParties) {
  OnFramework([](Ctl* main, Ctl*) {
    Ctl second("second", 2);
    BackEnd be;
    struct Case {
      char const* what;
      bool bindMain, bindSecond, bindBackEnd;
      int backEndAnswer;
      size_t request;
      unsigned long channel;
      bool fails;
    };
    Case const cases[] = {
        {"crop, every party takes it", true, true, true, 0, 1, 1, false},
        {"crop, the back end refuses", true, true, true, -1, 1, 1, true},
        {"crop, the second lacks channel 3", true, true, true, 0, 1, 3, true},
        {"crop, the back end alone refuses", false, false, true, -1, 1, 1, true},
        {"output image, the controllers refuse", true, false, true, 0, 0, 1, true},
        {"output image, the back end alone", false, false, true, 0, 0, 1, false},
        {"pixel format, nothing bound", false, false, false, -1, 2, 1, false},
        {"pixel format, controllers only", true, true, false, -1, 2, 0, false},
    };
    for (Case const& c : cases) {
      CAlgoControlBEFDProc a("AlgoCtrlBEFDProc", nullptr, 255, 10, 4, 1);
      ASSERT_EQ(
          a.InitHandle(0, c.bindMain ? main : nullptr, c.bindSecond ? &second : nullptr, c.bindBackEnd ? &be : nullptr),
          0);
      be.answer = c.backEndAnswer;
      EXPECT_EQ(kRequests[c.request].call(a, c.channel) != 0, c.fails) << c.what;
    }
  });
}

// GetMapSize and QueryMapSize ask the main controller (its stored sizes,
// its query) and not the back end; without a main controller the back end
// answers; with neither, -1 and the outputs untouched.
TEST(BEFDAdapter, MapSizesComeFromTheMainControllerElseTheBackEnd) {
  OnFramework([](Ctl* main, Ctl* second) {
    sAlgoControlChDescr* d = main->Descriptor(2);
    d->fdPreWidth = 320, d->fdPreHeight = 240, d->fdTmeWidth = 640, d->fdTmeHeight = 480;
    BackEnd be;
    struct Case {
      char const* what;
      CAlgoControl* main;
      CBEFDProcVuno* backEnd;
      int rc;
      std::vector<u16> sizes;
      Strings calls;
    };
    u16 const u = 0xEEEE;
    std::vector<Case> const get = {
        {"main bound", main, &be, 0, {320, 240, 640, 480}, {"main 181:2"}},
        {"second only", nullptr, &be, 0, {11, 12, 13, 14}, {"be maps:2"}},
        {"nothing", nullptr, nullptr, -1, {u, u, u, u}, {}},
    };
    for (Case const& c : get) {
      CAlgoControlBEFDProc a("AlgoCtrlBEFDProc", nullptr, 255, 10, 4, 1);
      a.InitHandle(0, c.main, second, c.backEnd);
      calls.clear();
      u16 m[4] = {u, u, u, u};
      EXPECT_EQ(a.GetMapSize(2, &m[0], &m[1], &m[2], &m[3]), c.rc) << c.what;
      EXPECT_EQ(std::vector<u16>(m, m + 4), c.sizes) << c.what;
      EXPECT_EQ(calls, c.calls) << c.what;
    }
    // The query: the main controller's own (refused here, it has no front
    // end to size the maps with) or the back end's.
    std::vector<Case> const query = {
        {"main bound", main, &be, -1, {u, u, u, u}, {"main 182:2"}},
        {"second only", nullptr, &be, 0, {11, 12, 13, 14}, {"be query:2"}},
        {"nothing", nullptr, nullptr, -1, {u, u, u, u}, {}},
    };
    for (Case const& c : query) {
      CAlgoControlBEFDProc a("AlgoCtrlBEFDProc", nullptr, 255, 10, 4, 1);
      a.InitHandle(0, c.main, second, c.backEnd);
      calls.clear();
      u16 m[4] = {u, u, u, u};
      EXPECT_EQ(a.QueryMapSize(2, 1920, 1080, kCrop, 320, 240, &m[0], &m[1], &m[2], &m[3]), c.rc) << c.what;
      EXPECT_EQ(std::vector<u16>(m, m + 4), c.sizes) << c.what;
      EXPECT_EQ(calls, c.calls) << c.what;
    }
  });
}

// The back end's own operations reach it alone, with the channel as given;
// the back end is one for all channels (the last binding's); with none
// bound they do nothing. A channel the adapter lacks cannot be bound.
TEST(BEFDAdapter, TheRestGoesToTheBackEndAlone) {
  OnFramework([](Ctl* main, Ctl* second) {
    CAlgoControlBEFDProc a("AlgoCtrlBEFDProc", nullptr, 255, 10, 4, 0);
    struct Case {
      std::function<int()> call;
      char const* note;
    };
    Case const cases[] = {
        {[&] { return a.ModeSet(3, true); }, "be mode:3"},
        {[&] { return a.Reset(2, true); }, "be reset:2"},
        {[&] { return a.RegisterBankOpModeSet(2, 1); }, "be bank:2"},
        {[&] { return a.FlushQueues(2); }, "be flush:2"},
        {[&] { return a.SetProcessFreq(2, 3); }, "be freq3:2"},
        {[&] { return a.PREControlEnable(true); }, "be pre:1"},
    };
    for (Case const& c : cases) {
      calls.clear();
      EXPECT_EQ(c.call(), 0) << c.note;
      EXPECT_EQ(calls, Strings{}) << c.note;
    }
    BackEnd first, last;
    last.answer = 7;
    ASSERT_EQ(a.InitHandle(2, main, second, &first), 0);
    ASSERT_EQ(a.InitHandle(0, main, second, &last), 0);
    EXPECT_EQ(a.InitHandle(4, main, second, &first), -1);
    for (Case const& c : cases) {
      calls.clear();
      EXPECT_EQ(c.call(), 7) << c.note;
      EXPECT_EQ(calls, Strings{c.note});
    }
  });
}

}  // namespace
