#include <archive.h>
#include <archive_entry.h>

#include "ComponentBase.h"
#include "Plinthlib/BqFiles.h"
#include "Tallysheet.h"
#include "harness.h"

using namespace tstest;

TEST(TallysheetDriver, IdentityWithAndWithoutIdentifierPicksTheSameClass) {
  useDevice("tallyphone-pro");
  auto split = ask("Camera:Rear");
  auto joined = ask("CameraRear");
  EXPECT_EQ(split.reporter, "ComponentCameraRear");
  EXPECT_EQ(joined.reporter, "ComponentCameraRear");
  EXPECT_EQ(split.attrs, joined.attrs);
  EXPECT_EQ(logged("Running [ComponentCameraRear]", PC_LOG_DEFAULT), 2);
  auto storage = ask("Storage");
  EXPECT_TRUE(storage.present);
  EXPECT_TRUE(has(storage.attrs, "nandCapacity"));
}

TEST(TallysheetDriver, UnknownOrNonConformingClassIsNotPresentAndSilent) {
  useDevice("tallyphone-pro");
  // A class whose name matches but that does not serve the reporter protocol.
  BqRegisterClass("ComponentHelperOnly", nullptr, [] { return std::make_shared<BqObject>(); });
  for (const char* id : {"Storage:Internal", "HelperOnly", "Nothing"}) {
    pc_log_clear();
    auto r = ask(id);
    EXPECT_FALSE(r.present) << id;
    EXPECT_TRUE(r.attrs.empty()) << id;
    EXPECT_TRUE(pc_log_records().empty()) << id;
  }
}

TEST(TallysheetDriver, FamilyBasesAreReportersOfTheirOwn) {
  useDevice("tallyphone-pro");
  auto cam = ask("CameraBase");
  EXPECT_EQ(cam.reporter, "ComponentCameraBase");
  EXPECT_TRUE(cam.present);
  EXPECT_TRUE(cam.attrs["serialNumber"].is_null());  // the base has no serial number
  EXPECT_FALSE(ask("Base").present);
}

TEST(TallysheetValueHelpers, NullPlaceholderAndSerialValidity) {
  EXPECT_TRUE(IsNull(stringOrNull(nullptr)));
  Id empty = BqStr("");
  EXPECT_EQ(stringOrNull(empty), empty);
  EXPECT_TRUE(IsNull(numberOrNullForDouble(NAN)));
  struct Case {
    Id v;
    bool valid;
  } cases[] = {{BqStr("ABC"), false}, {BqStr("ABCD"), true}, {BqNum(12345), false}, {nullptr, false}};
  for (auto& c : cases) EXPECT_EQ(isValidSerialNumber(c.v), c.valid) << Describe(c.v);
  auto d = BqMutDict({{"a", BqNull::null()}, {"b", BqNum(1)}});
  removeNullFromDictionary(d);
  EXPECT_EQ(d->allKeys(), std::vector<std::string>{"b"});
}

TEST(TallysheetValueHelpers, ArchiveFilesWritesARealTarGz) {
  useDevice("tallyphone-pro",
            R"({"files": {"/var/log/a.log": {"text": "alpha"}, "/var/log/b.log": {"text": "beta!"}}})");
  Id url = archiveFiles({"/var/log/a.log", "/var/log/b.log"}, "logs-", nullptr);
  ASSERT_TRUE(AsString(url));
  std::string path = AsString(url)->str();
  EXPECT_EQ(path.substr(path.size() - 7), ".tar.gz");
  EXPECT_EQ(path.rfind(HbTemporaryDirectoryURL(), 0), 0u);
  struct archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  ASSERT_EQ(archive_read_open_filename(a, path.c_str(), 4096), ARCHIVE_OK);
  std::vector<std::pair<std::string, std::string>> got;
  struct archive_entry* e;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    std::string data(archive_entry_size(e), '\0');
    archive_read_data(a, data.data(), data.size());
    got.emplace_back(archive_entry_pathname(e), data);
  }
  archive_read_free(a);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"a.log", "alpha"}, {"b.log", "beta!"}}));

  EXPECT_EQ(archiveFiles({"/var/log/a.log", "/var/log/missing.log"}, "logs-", nullptr), nullptr);
  bool sawError = false;
  for (auto& r : pc_log_records()) sawError |= r.category == "0" && r.text.rfind("ERROR finding log(s): ", 0) == 0;
  EXPECT_TRUE(sawError);
}
