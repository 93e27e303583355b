// Plinthlib files, bundles, preferences and the typed-JSON property-list form.
//
// File system root: every absolute path the platform opens goes through
//   BqResolvePath(path), which prefixes the root set by BqSetFileSystemRoot()
//   (default: none, the host's own root). So a described device's files live
//   under a directory of the host.
// BqFileManager: fileExistsAtPath, creationDateOfItemAtPath (the item's
//   modification time, which the device's file setup sets to its creation
//   date), contentsAtPath.
// BqBundle: a bundle is a directory holding "Info.json" (a property list);
//   BqBundle::mainBundle() is the one named by BqBundle::setMainBundlePath().
//   objectForInfoDictionaryKey(key) answers nil when absent.
// BqPreferences: domains are "<root>/var/mobile/Library/Preferences/<domain>.json";
//   copyAppValue(key, domain), setValue(key, value, domain), synchronize(domain);
//   BqUserDefaults(suite).objectForKey(key) reads the same store.
// Property-list JSON: BqPropertyListFromJSON / BqPropertyListToJSON convert
//   between values and JSON text. Strings that begin with "$" carry a type:
//   "$hex:0a0b" and "$b64:CgsK" are data, "$date:2024-05-01T10:00:00Z" (or
//   "$date:<seconds since 1970>") a date, "$str:..." a string that itself
//   begins with "$", "$null" the null placeholder. JSON integers are integer
//   numbers, JSON reals floating-point numbers, true/false booleans.
#pragma once

#include <optional>
#include <string>

#include "Plinthlib/Plinthlib.h"

void BqSetFileSystemRoot(const std::string& root);
const std::string& BqFileSystemRoot();
std::string BqResolvePath(const std::string& path);

namespace BqFileManager {
bool fileExistsAtPath(const std::string& path);
Id creationDateOfItemAtPath(const std::string& path);  // BqDate or nil
std::optional<std::string> contentsAtPath(const std::string& path);
}  // namespace BqFileManager

class BqBundle final : public BqObject {
 public:
  static std::shared_ptr<BqBundle> bundleWithPath(const std::string& path);  // nil when not a bundle
  static std::shared_ptr<BqBundle> mainBundle();
  static void setMainBundlePath(const std::string& path);
  Id objectForInfoDictionaryKey(const std::string& key) const;
  const std::string& bundlePath() const { return path_; }

 private:
  std::string path_;
  Id info_;
};

namespace BqPreferences {
Id copyAppValue(const std::string& key, const std::string& domain);
void setValue(const std::string& key, const Id& value, const std::string& domain);
bool synchronize(const std::string& domain);
}  // namespace BqPreferences

class BqUserDefaults final {
 public:
  explicit BqUserDefaults(std::string suite) : suite_(std::move(suite)) {}
  Id objectForKey(const std::string& key) const { return BqPreferences::copyAppValue(key, suite_); }
  bool boolForKey(const std::string& key) const;

 private:
  std::string suite_;
};

// Parses typed JSON; on failure answers nil and describes the place in `error`.
Id BqPropertyListFromJSON(const std::string& text, std::string* error);
std::string BqPropertyListToJSON(const Id& value, bool pretty = false);
// Dates as the typed form writes them: "2024-05-01T10:00:00Z".
std::string BqISODate(double secondsSince1970);
std::optional<double> BqParseISODate(const std::string& text);
