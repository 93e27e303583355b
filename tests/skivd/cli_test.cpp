// The daemon's program as a user runs it: where its output goes, and what it
// says about the regions a stream names.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {
namespace fs = std::filesystem;

// Runs skivd in `dir`; its standard output.
std::string runIn(const fs::path& dir, const std::string& args, int* status) {
  std::string cmd = "cd '" + dir.string() + "' && " SKIVD_PATH " --no-sockets " + args + " 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = ::pclose(p);
  return out;
}

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/skivd-cli-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::string stream(const char* name) { return std::string(SKIVD_STREAMS) + "/" + name + ".stream"; }
}  // namespace

TEST(Program, WritesUnderOutAndFramesNoneStillWritesTheFrameLines) {
  TempDir d;
  int status = 0;
  std::string out = runIn(d.path, "--stream " + stream("mouse-glide-stop") + " --frames none", &status);
  ASSERT_EQ(status, 0) << out;
  // Nothing lands in the current folder but out/.
  std::vector<std::string> top;
  for (auto& e : fs::directory_iterator(d.path)) top.push_back(e.path().filename().string());
  EXPECT_EQ(top, std::vector<std::string>{"out"});
  fs::path folder = d.path / "out" / "mouse-glide-stop";
  std::ifstream jsonl(folder / "frames.jsonl");
  ASSERT_TRUE(jsonl);
  std::stringstream lines;
  lines << jsonl.rdbuf();
  EXPECT_EQ(lines.str(), out);  // the printed lines are the file's
  EXPECT_GT(std::count(out.begin(), out.end(), '\n'), 60);
  for (auto& e : fs::directory_iterator(folder)) EXPECT_EQ(e.path().filename(), "frames.jsonl");
}

TEST(Program, RegionsOfTheStreamNeedTheDemoClientOrAreSaidSkippedFirst) {
  TempDir d;
  int status = 0;
  std::string without = runIn(d.path, "--stream " + stream("hover-client-region") + " --frames none", &status);
  ASSERT_EQ(status, 0);
  std::string first = without.substr(0, without.find('\n'));
  EXPECT_NE(first.find("1 region line of the stream skipped: without --demo-client"), std::string::npos) << first;
  EXPECT_EQ(without.find("com.example.demo-client"), std::string::npos);
  // Told that client processes set the regions: nothing to say.
  std::string told =
      runIn(d.path, "--stream " + stream("hover-client-region") + " --frames none --no-demo-client", &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(told.rfind("{\"frame\":0,", 0), 0u) << told.substr(0, 200);
  std::string with =
      runIn(d.path, "--stream " + stream("hover-client-region") + " --frames none --demo-client", &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(with.rfind("{\"frame\":0,", 0), 0u) << with.substr(0, 200);
  EXPECT_NE(with.find("\"owner\":\"com.example.demo-client\""), std::string::npos);
}
