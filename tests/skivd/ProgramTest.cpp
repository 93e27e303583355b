// The daemon's program as a user runs it: where its output goes, what it says
// about the regions a stream names, how it refuses bad switches, and what an
// interrupted run leaves behind.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "Layerwerk/Render.h"

namespace {
namespace fs = std::filesystem;

// Owns a new folder for one test. The destructor also runs when a fatal assertion returns early,
// so failed tests leave nothing behind.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp writes the final name into this buffer, so it has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/skivd-cli-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    // The overload with an error code does not throw on a failed removal, which in a destructor
    // would end the process.
    fs::remove_all(path, ec);
  }
};

// A file that cannot be opened reads as an empty string, so callers that care about the difference
// must check that it exists.
std::string readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The status is the raw wait status from pclose. Comparing it with 0 is correct, but any other
// exit code has to go through exitCode.
struct Outcome {
  int status = -1;
  std::string out, err;
  double seconds = 0;
};

// Runs skivd (or `program`) in `dir`, ended after 20 s at most; `env` is put before the command.
Outcome runIn(const fs::path& dir, const std::string& args, const std::string& env = "",
              const char* program = SKIVD_PATH) {
  // Errors go to a file because popen carries only standard output. The file sits in the test's
  // folder and is removed again before returning, so that folder listings show only what the
  // program wrote.
  fs::path err = dir / ".stderr";
  std::string cmd =
      "cd '" + dir.string() + "' && " + env + " timeout 20 " + program + " " + args + " 2>'" + err.string() + "'";
  auto start = std::chrono::steady_clock::now();
  Outcome r;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // The output is read to its end first; a program blocked on a full pipe would never finish and
  // the wait would stall.
  r.status = ::pclose(p);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.err = readFile(err);
  fs::remove(err);
  return r;
}

// Gives -1 if a signal ended the command. A run cut off by timeout exits with 124, so it cannot
// pass for 0 or 2 either.
int exitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// A final newline does not produce an empty last line: "a\nb\n" gives two entries.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// True when `text` holds a raw address: "0x" and six hexadecimal digits or more.
bool hasAddress(const std::string& text) {
  for (size_t at = text.find("0x"); at != std::string::npos; at = text.find("0x", at + 2)) {
    size_t digits = 0;
    while (at + 2 + digits < text.size() && std::isxdigit(static_cast<unsigned char>(text[at + 2 + digits]))) digits++;
    // A short value such as 0x7f has two digits and is let through; the search then goes on behind
    // its prefix.
    if (digits >= 6) return true;
  }
  return false;
}

std::string stream(const char* name) { return std::string(SKIVD_STREAMS) + "/" + name + ".stream"; }
}  // namespace

TEST(Program, WritesUnderOutAndFramesNoneStillWritesTheFrameLines) {
  TempDir d;
  Outcome r = runIn(d.path, "--no-sockets --stream " + stream("mouse-glide-stop") + " --frames none");
  ASSERT_EQ(r.status, 0) << r.err;
  // Nothing lands in the current folder but out/.
  std::vector<std::string> top;
  for (auto& e : fs::directory_iterator(d.path)) top.push_back(e.path().filename().string());
  // The folder may hold exactly one entry, so any stray file beside out fails the test.
  EXPECT_EQ(top, std::vector<std::string>{"out"});
  fs::path folder = d.path / "out" / "mouse-glide-stop";
  EXPECT_EQ(readFile(folder / "frames.jsonl"), r.out);  // the printed lines are the file's
  EXPECT_GT(std::count(r.out.begin(), r.out.end(), '\n'), 60);
  // With frames set to none no image is written, and the folder named after the stream holds only
  // the JSON lines.
  for (auto& e : fs::directory_iterator(folder)) EXPECT_EQ(e.path().filename(), "frames.jsonl");
  // What the log says names no object by its address.
  EXPECT_FALSE(hasAddress(r.err)) << r.err;
  // Objects appear in the log by class and state, which keeps the text the same from run to run.
  EXPECT_NE(r.err.find("<SKVDServiceClientController: 0 clients>: Client interaction state changing"),
            std::string::npos)
      << r.err;
}

TEST(Program, RegionsOfTheStreamNeedTheDemoClientOrAreSaidSkippedFirst) {
  TempDir d;
  std::string base = "--no-sockets --stream " + stream("hover-client-region") + " --frames none";
  Outcome without = runIn(d.path, base);
  ASSERT_EQ(without.status, 0);
  // The notice has to be the first line of all, so that it is not buried under the log of the run.
  std::string first = without.err.substr(0, without.err.find('\n'));
  EXPECT_NE(first.find("1 region line of the stream skipped: without --demo-client"), std::string::npos) << first;
  EXPECT_EQ(without.out.find("com.example.demo-client"), std::string::npos);
  // Standard output starts straight with frame 0: the notice goes to standard error and the JSON
  // lines stay clean for a parser.
  EXPECT_EQ(without.out.rfind("{\"frame\":0,", 0), 0u) << without.out.substr(0, 200);
  // Told that client processes set the regions: nothing to say.
  Outcome told = runIn(d.path, base + " --no-demo-client");
  ASSERT_EQ(told.status, 0);
  EXPECT_EQ(told.err.find("region line"), std::string::npos) << told.err;
  Outcome with = runIn(d.path, base + " --demo-client");
  ASSERT_EQ(with.status, 0);
  EXPECT_EQ(with.err.find("region line"), std::string::npos) << with.err;
  // The positive case shows that the earlier search for the client's name failed because the
  // region was skipped, not because the name is never printed.
  EXPECT_NE(with.out.find("\"owner\":\"com.example.demo-client\""), std::string::npos);
}

// Every bad switch or value ends the program at once with status 2 and a message
// naming it; nothing is run and nothing written.
TEST(Program, BadSwitchesAndValuesAreRefusedWithStatus2) {
  TempDir d;
  std::ofstream(d.path / "bad.settings") << "systemPointerSize = 25\nsize 30\nnoSuchKey = 1\n";
  std::ofstream(d.path / "not-a-folder") << "x";
  std::ofstream(d.path / "not.png") << "x";
  // Some rows fix the order of the checks or the reading of a value. In "30,10" the range is
  // reported before the order, "1," has an empty second time, and "0x240" is a width of 0, not a
  // hexadecimal number.
  struct Case {
    std::string args, says, env = "";
  } cases[] = {
      {"--frames abc", "--frames abc: 'abc' is not a time"},
      {"--frames -1",
       "--frames -1: -1 is outside the run; must be all, none or ascending times in seconds from 0 to 9"},
      {"--frames 5,abc", "--frames 5,abc: 'abc' is not a time"},
      {"--frames 30,10", "--frames 30,10: 30 is outside the run"},
      {"--frames 2,1", "--frames 2,1: 1 does not come after 2"},
      {"--frames 1,", "--frames 1,: '' is not a time"},
      {"--fps abc", "--fps abc: must be a number more than 0 and at most 240"},
      {"--fps 0", "--fps 0: must be a number more than 0"},
      {"--fps 241", "--fps 241: must be a number more than 0 and at most 240"},
      {"--scale 5", "--scale 5: must be a number more than 0 and at most 4"},
      {"--size 320x", "--size 320x: must be WxH, each a whole number from 1 to 4096"},
      {"--size 0x240", "--size 0x240: must be WxH"},
      {"--size 320.5x240", "--size 320.5x240: must be WxH"},
      {"--delay -1", "--delay -1: must be a number of at least 0 and at most 3600"},
      {"--linger 1e9", "--linger 1e9: must be a number of at least 0 and at most 3600"},
      {"--linger", "--linger needs a value"},
      {"--settings missing.settings", "--settings missing.settings: No such file or directory"},
      {"--settings bad.settings", "--settings bad.settings:2: not a \"key = number\" line"},
      {"--settings bad.settings", "--settings bad.settings:3: unknown key noSuchKey"},
      {"--rights missing.conf", "--rights missing.conf: cannot be read"},
      {"--background not.png", "--background not.png: not a PNG image"},
      {"--stream missing.stream", "--stream missing.stream: cannot be read"},
      {"--no-such-switch", "unknown switch --no-such-switch"},
      {"mouse-glide-stop", "mouse-glide-stop: not a switch"},
      {"--quiet --verbose", "--verbose and --quiet exclude each other"},
      {"--demo-client --no-demo-client", "--demo-client and --no-demo-client exclude each other"},
  };
  for (auto& c : cases) {
    // The case comes after a complete and valid command line, so its switch is the only thing that
    // can be refused. A second --stream replaces the first.
    Outcome r = runIn(d.path, "--no-sockets --out o --stream " + stream("mouse-glide-stop") + " " + c.args);
    EXPECT_EQ(exitCode(r.status), 2) << c.args << "\n" << r.err;
    // The limit lies below the 20 s after which the run is cut off, so a hanging program fails
    // here as well.
    EXPECT_LT(r.seconds, 10) << c.args;
    EXPECT_NE(r.err.find("skivd: " + c.says), std::string::npos) << c.args << "\n" << r.err;
    EXPECT_EQ(r.out, "") << c.args;
    // Refusal must come before any output is opened; an empty frames file would already be a
    // failure.
    EXPECT_FALSE(fs::exists(d.path / "o" / "frames.jsonl")) << c.args;
  }
  // The socket folder is checked only when sockets are served.
  std::string notAFolder = "SKIV_SERVICE_DIR='" + (d.path / "not-a-folder").string() + "'";
  Outcome r = runIn(d.path, "--stream " + stream("mouse-glide-stop") + " --out o", notAFolder);
  EXPECT_EQ(exitCode(r.status), 2) << r.err;
  EXPECT_NE(r.err.find("skivd: SKIV_SERVICE_DIR " + (d.path / "not-a-folder").string() + ": not a folder"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "");
  // The same unusable folder does not matter once sockets are switched off, and the run ends
  // normally.
  Outcome off =
      runIn(d.path, "--no-sockets --stream " + stream("mouse-glide-stop") + " --frames none --out o", notAFolder);
  EXPECT_EQ(off.status, 0) << off.err;
}

// The client program follows the same rules, before it tries to connect.
TEST(Program, ClientRefusesBadSwitchesWithStatus2) {
  TempDir d;
  // 4294967296 is one more than 32 bits can hold. If it wrapped around it would become 0 and be
  // accepted, so the range has to be checked before narrowing.
  struct Case {
    std::string args, says;
  } cases[] = {
      {"--rect 1,2,3", "--rect 1,2,3: must be x,y,w,h: four numbers, width and height more than 0"},
      {"--rect 1,2,3,4,5", "--rect 1,2,3,4,5: must be x,y,w,h"},
      {"--rect 1,2,0,4", "--rect 1,2,0,4: must be x,y,w,h"},
      {"--radius -1", "--radius -1: must be a number from 0 to 4096"},
      {"--shape star", "--shape star: must be rect, circle or system"},
      {"--context 4294967296", "--context 4294967296: must be a whole number from 0 to 4294967295"},
      {"--context -1", "--context -1: must be a whole number"},
      {"--seconds abc", "--seconds abc: must be a number from 0 to 3600"},
      {"--seconds", "--seconds needs a value"},
      {"--colour", "unknown switch --colour"},
  };
  for (auto& c : cases) {
    // The leading value is valid, so a later --seconds with a bad value must still be judged on
    // its own.
    Outcome r = runIn(d.path, "--seconds 0 " + c.args, "", SKIV_CLIENT_PATH);
    EXPECT_EQ(exitCode(r.status), 2) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find("skiv-client: " + c.says), std::string::npos) << c.args << "\n" << r.err;
    EXPECT_EQ(r.out, "") << c.args;
  }
}

TEST(Program, HelpGoesToStandardOutput) {
  TempDir d;
  for (const char* program : {SKIVD_PATH, SKIV_CLIENT_PATH})
    for (const char* k : {"--help", "-h"}) {
      Outcome r = runIn(d.path, k, "", program);
      EXPECT_EQ(r.status, 0) << program << " " << k;
      // The usage line names the program by its file name alone, without the folder it was started
      // from.
      EXPECT_EQ(r.out.rfind("usage: " + fs::path(program).filename().string() + " ", 0), 0u) << k << r.out;
      EXPECT_EQ(r.err, "") << program << " " << k;
    }
}

TEST(Program, QuietPrintsNothingAndStillWritesEveryFrame) {
  TempDir d;
  std::string args = "--stream " + stream("trackpad-lift-recentre") + " --demo-client --frames none";
  // The test only names this folder and does not create it. Both runs use it in turn.
  std::string env = "SKIV_SERVICE_DIR='" + (d.path / "sockets").string() + "'";
  Outcome loud = runIn(d.path, args + " --out loud", env);
  Outcome quiet = runIn(d.path, args + " --out quiet --quiet", env);
  ASSERT_EQ(loud.status, 0) << loud.err;
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  // Proves that there is something to silence: without this line the empty error text of the quiet
  // run would mean little.
  EXPECT_NE(loud.err.find("skivd: serving on"), std::string::npos);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");
  // The file of one run is compared with the output of another, so this also requires two runs of
  // the same stream to give identical frames.
  EXPECT_EQ(readFile(d.path / "quiet" / "frames.jsonl"), loud.out);
  // The sockets are gone once the daemon ended.
  EXPECT_TRUE(fs::is_empty(d.path / "sockets"));
}

TEST(Program, FrameTimesTakeTheFirstFrameAtOrAfterEach) {
  TempDir d;
  // 0.505 and 0.51 both fall before the frame at 31/60 s: that one frame serves both.
  // The stream lasts 9 s: its last frame, at 9 s, is there at any rate.
  for (const char* fps : {"60", "7"}) {
    // At 60 frames per second 0.505 and 0.51 fall at 30.3 and 30.6 and both round up to frame 31.
    // At 7 they fall at about 3.5 and 3.6 and round up to frame 4. Five times therefore give four
    // frames.
    Outcome r = runIn(d.path, "--no-sockets --stream " + stream("mouse-glide-stop") + " --fps " + fps +
                                  " --frames 0,0.505,0.51,1,9 --out o" + fps);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<double> times;
    for (auto& l : lines(r.out)) times.push_back(nlohmann::json::parse(l)["time"].get<double>());
    std::vector<double> expect =
        std::string(fps) == "60" ? std::vector<double>{0, 31.0 / 60, 1, 9} : std::vector<double>{0, 4.0 / 7, 1, 9};
    ASSERT_EQ(times.size(), expect.size()) << fps << "\n" << r.out;
    for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], expect[i], 1e-6) << fps << " " << i;
    // Goes one past the expected four, so that a second image for the shared frame would be
    // noticed. Images are numbered in the order written, not by their frame in the run.
    for (size_t i = 0; i < 5; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "frame_%05zu.png", i);
      EXPECT_EQ(fs::exists(d.path / (std::string("o") + fps) / name), i < expect.size()) << name;
    }
    Outcome all = runIn(d.path, "--no-sockets --stream " + stream("mouse-glide-stop") + " --fps " + fps +
                                    " --frames none --out all" + fps);
    // 9 * 60 + 1 = 541 and 9 * 7 + 1 = 64; the extra one is the frame at time 0.
    EXPECT_EQ(lines(all.out).size(), std::string(fps) == "60" ? 541u : 64u);  // 0 to 9 s, both ends
  }
}

// Interrupted after its first line, while it writes frames, the daemon ends as
// the signal asks but leaves whole files: whole JSON lines, printed and in
// frames.jsonl, and whole images, none half-written under any name.
TEST(Program, InterruptedRunLeavesWholeFiles) {
  for (int sig : {SIGINT, SIGTERM}) {
    TempDir d;
    fs::path out = d.path / "o", sockets = d.path / "sockets";
    // putenv keeps a pointer to this string instead of copying it, so it must live until the
    // program is replaced. It is prepared before the fork, as is the stream path.
    std::string sockVar = "SKIV_SERVICE_DIR=" + sockets.string(), s = stream("mouse-glide-stop");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    if (child == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      ::close(fds[1]);
      // From here on a failure leaves through _exit, so that the child does not run the test
      // process's exit handlers or flush its copied buffers.
      if (::freopen("/dev/null", "w", stderr) == nullptr) ::_exit(126);
      ::putenv(sockVar.data());
      ::execl(SKIVD_PATH, SKIVD_PATH, "--stream", s.c_str(), "--realtime", "--out", out.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string printed;
    bool signalled = false;
    char buf[4096];
    pollfd p{fds[0], POLLIN, 0};
    // The run lasts 9 s; each read waits 10 s at most, so a hung daemon fails the test.
    while (::poll(&p, 1, 10000) > 0) {
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      // Zero means that the daemon has closed its output. That can be seen only because the parent
      // closed its own copy of the write end.
      if (n <= 0) break;
      printed.append(buf, static_cast<size_t>(n));
      // Waiting for a whole line ensures that the run is under way. Reading then continues, so
      // that everything printed up to the end is collected.
      if (!signalled && printed.find('\n') != std::string::npos) {
        ::kill(child, sig);
        signalled = true;
      }
    }
    ::close(fds[0]);
    // If no line ever came the child may still be running, and the wait below would block without
    // this.
    if (!signalled) ::kill(child, SIGKILL);
    int status = 0;
    // The child is collected before the other checks, so a failure there does not leave a process
    // behind.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(signalled) << "no line within 10 s";
    // The signal itself has to be the cause of death. Catching it and exiting with a code would
    // not satisfy this.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << " " << status;
    auto printedLines = lines(printed);
    EXPECT_GE(printedLines.size(), 1u);
    EXPECT_LT(printedLines.size(), 400u) << "the run was not interrupted";
    for (size_t i = 0; i < printedLines.size(); ++i) {
      // With exceptions switched off a broken line comes back as discarded, and the message can
      // show its text.
      auto j = nlohmann::json::parse(printedLines[i], nullptr, false);
      ASSERT_FALSE(j.is_discarded()) << printedLines[i];
      // The frames count up from 0 without a gap, so no line was lost on the way out.
      EXPECT_EQ(j["frame"], i);
    }
    EXPECT_EQ(printed.back(), '\n');
    // The printed text and the file must stop at the same line, even when the signal arrives
    // between two frames.
    EXPECT_EQ(readFile(out / "frames.jsonl"), printed);
    size_t images = 0;
    for (auto& e : fs::directory_iterator(out)) {
      std::string name = e.path().filename().string();
      if (name == "frames.jsonl") continue;
      // A temporary file left under another extension fails here, and a truncated image fails when
      // it is decoded below.
      ASSERT_EQ(e.path().extension(), ".png") << name;
      EXPECT_TRUE(LmReadPNG(e.path().string())) << name;
      images++;
    }
    // No --frames switch is given, so each printed line must have its image and no image may lack
    // its line.
    EXPECT_EQ(images, printedLines.size());
    // The sockets must be removed on this way out too, not just at a normal end.
    EXPECT_TRUE(fs::is_empty(sockets));
  }
}
