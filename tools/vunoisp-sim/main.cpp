// vunoisp-sim: boots the camera firmware on the simulated board with the
// host driver model and runs it in virtual time.
//
// With no arguments (or only the streaming switches) it streams: it powers
// the cameras, sets up their channels, configures the preview output, lends
// buffers, starts streaming on each through host commands, receives frames
// for a few virtual seconds, then stops, tears down and powers off. One line
// per frame, the metadata as JSON lines (under --out), every Nth frame as PNG.
//
//   vunoisp-sim [--cameras LIST] [--frames N] [--seconds S] [--scene KIND] [--light K[,fluorescent]]
//               [--flicker HZ] [--lux N] [--out DIR] [--keep-every N]
//
// The boot listing (the firmware's terminal, platform, tasks, heap and
// object tree) is the other mode, chosen by any of its switches:
//
//   vunoisp-sim --boot-listing | [--time-ms N] [--platform ID] [--quiet] [--host-files DIR] [--color=auto|always|never]
//     --time-ms N  virtual time to run at most (default 1000 ms)
//     --platform ID  the board's platform id in the boot block (decimal or 0x...;
//                  default the host model's, a MIPI board with four channels)
//     --quiet      print the console output only
//     --host-files DIR  the folder the host serves the firmware's file reads and writes from
//     --color=WHEN  keep the colour codes of the firmware's log lines: when
//                   the output is a terminal (auto, the default), always or never
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <memory>

#include <board/sim.h>

#include <board/board_devices.h>
#include "background.h"
#include "camera_board.h"
#include "drivers/POWER/CPowerSupply.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "hostdrv/processor.h"
#include "host_commands.h"
#include "host_driver.h"
#include "stream_mode.h"
#include "lumo/CObject.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CTaskPool.h"

namespace {

bool gColor = false;

// The firmware's text as shown: without its colour codes (ESC [ ... m)
// unless colour is on.
std::string Shown(std::string const& text) {
  if (gColor) return text;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      size_t end = i + 2;
      while (end < text.size() && (std::isdigit((unsigned char)text[end]) || text[end] == ';')) ++end;
      if (end < text.size() && text[end] == 'm') {
        i = end;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The firmware's listings print through this.
int Print(char const* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n > 0) {
    std::vector<char> text(size_t(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    std::fputs(Shown(text.data()).c_str(), stdout);
  }
  va_end(again);
  return n;
}

// Object tree, pre-order, newest first, as the firmware walks it.
void DumpTree(CObjectTree* node) {
  for (CObjectTree::sListNode* e = node->Children(); e != nullptr; e = e->next) {
    if (e->child->Object() != nullptr) e->child->Object()->Info(Print);
    DumpTree(e->child);
  }
}

// A bad switch or value of the boot listing: named, with what it takes.
int Bad(char const* self, char const* what, char const* value, char const* range) {
  if (value == nullptr)
    std::fprintf(stderr, "%s: %s needs a value (%s)\n", self, what, range);
  else
    std::fprintf(stderr, "%s: bad value \"%s\" for %s (%s)\n", self, value, what, range);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // The models' worker count from the environment, refused before anything starts when bad.
  unsigned workers = 0;
  if (char const* e = std::getenv("WORLD_WORKERS"); e != nullptr && !world::ParseWorkers(e, &workers))
    return Bad(argv[0], "WORLD_WORKERS", e, "1 to 64");
  // Streaming unless a switch of the boot listing is given.
  bool listing = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      PrintStreamHelp(argv[0]);
      return 0;
    }
    // --quiet and --color belong to both modes.
    if (a == "--time-ms" || a == "--platform" || a == "--host-files" || a == "--boot-listing") listing = true;
  }
  if (!listing) return StreamMain(argc, argv);
  unsigned long timeMs = 1000;
  bool quiet = false;
  std::string hostFiles;
  std::string color = "auto";
  host::Config config;
  char const* const timeRange = "virtual milliseconds, 1 to 3600000";
  char const* const platformRange = "a platform id, decimal or 0x..., 0 to 0xFFFFFFFF";
  char const* const colorRange = "auto, always or never";
  // A number without sign, within [low, high].
  auto number = [](char const* text, int base, unsigned long low, unsigned long high, unsigned long* out) {
    if (text == nullptr || *text == '\0' || *text == '-' || *text == '+') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(text, &end, base);
    if (errno != 0 || *end != '\0' || v < low || v > high) return false;
    *out = v;
    return true;
  };
  for (int i = 1; i < argc; ++i) {
    char const* next = i + 1 < argc ? argv[i + 1] : nullptr;
    if (std::strcmp(argv[i], "--time-ms") == 0) {
      if (!number(next, 10, 1, 3600000, &timeMs)) return Bad(argv[0], "--time-ms", next, timeRange);
      ++i;
    } else if (std::strcmp(argv[i], "--platform") == 0) {
      unsigned long id = 0;
      if (!number(next, 0, 0, 0xFFFFFFFFul, &id)) return Bad(argv[0], "--platform", next, platformRange);
      config.platformId = uint32_t(id);
      ++i;
    } else if (std::strcmp(argv[i], "--boot-listing") == 0) {
    } else if (std::strcmp(argv[i], "--quiet") == 0) {
      quiet = true;
    } else if (std::strcmp(argv[i], "--host-files") == 0) {
      if (next == nullptr || *next == '\0') return Bad(argv[0], "--host-files", next, "a folder");
      hostFiles = argv[++i];
    } else if (std::strncmp(argv[i], "--color=", 8) == 0 || std::strcmp(argv[i], "--color") == 0) {
      bool const inlined = argv[i][7] == '=';
      char const* v = inlined ? argv[i] + 8 : next;
      color = v != nullptr ? v : "";
      if (color != "auto" && color != "always" && color != "never") return Bad(argv[0], "--color", v, colorRange);
      if (!inlined) ++i;
    } else {
      std::fprintf(stderr, "%s: unknown switch \"%s\" (--help lists them)\n", argv[0], argv[i]);
      return 2;
    }
  }
  gColor = color == "always" || (color == "auto" && isatty(STDOUT_FILENO));

  std::printf("vunoisp-sim: booting the firmware (at most %lu ms of virtual time)\n", timeMs);
  // The camera side of the board: the power-management chip and a module per channel.
  chips::CameraBoard cameras(config.platformId);
  hostdrv::Processor sim;
  sim.BootFromReset(config);
  if (!sim.host) return 1;
  auto& host = sim.host;
  HostServeRemoteCalls(*host, hostFiles);
  board::RunResult result = sim.RunFor(timeMs * board::kMillisecond);
  std::string terminal = Shown(host->TerminalText());
  std::printf("--- terminal ---\n%s%s--- end of terminal ---\n", terminal.c_str(),
              terminal.empty() || terminal.back() == '\n' ? "" : "\n");
  std::string const uart = Shown(board::Console().Output());
  if (!uart.empty())
    std::printf("--- console ---\n%s%s--- end of console ---\n", uart.c_str(), uart.back() == '\n' ? "" : "\n");
  if (!host->Running()) std::printf("vunoisp-sim: host handshake not complete: %s\n", host->Failure().c_str());
  std::printf("vunoisp-sim: %s at %.3f ms of virtual time\n",
              result == board::RunResult::kIdle ? "firmware idle" : "time limit reached",
              double(board::Now()) / double(board::kMillisecond));
  if (host->Running()) {
    // What the debug agent answers on "DEBUG": the task list and the object trees.
    // The channels with their buses and supplies, as the firmware lists them.
    std::printf("--- platform ---\n");
    if (CSystemConfigurator::instance != nullptr) CSystemConfigurator::instance->Info(Print);
    if (CPowerSupply::instance != nullptr) CPowerSupply::instance->Info(Print);
    std::printf("--- end of platform ---\n");
    std::printf("--- debug agent: task list ---\n%s", Shown(host->DebugText(3)).c_str());
    auto env = host->Debug(27);
    uint32_t vardo = env.empty() ? 0 : host::Load32(&env[12]);
    std::printf("--- debug agent: object tree ---\n%s%s--- end of debug agent ---\n",
                Shown(host->DebugText(8, 0)).c_str(), Shown(host->DebugText(8, vardo)).c_str());
    // The commands a host driver sends at start, and what the controller printed meanwhile.
    size_t printed = host->TerminalText().size();
    HostStartupCommands(sim);
    std::printf("--- terminal (host commands) ---\n%s--- end of terminal ---\n",
                Shown(sim.TerminalSince(printed)).c_str());
  }
  if (quiet) return 0;

  CTaskPool* tasks = CTaskPool::instance;
  if (tasks == nullptr) {
    std::printf("vunoisp-sim: the task pool did not come up\n");
    return 1;
  }
  tasks->List(Print, "TASKS", true);
  heap_stats(Print);
  CObject::StringDelimiter(Print, "OBJECTS");
  if (CObjectTree::base != nullptr) DumpTree(CObjectTree::base);
  return 0;
}
