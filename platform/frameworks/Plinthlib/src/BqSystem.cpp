#include "Plinthlib/BqSystem.h"

#include "Plinthlib/BqFiles.h"

Id BqLocalTimeZoneName() {
  auto text = BqFileManager::contentsAtPath("/etc/timezone");
  if (!text) return nullptr;
  std::string name = text->substr(0, text->find('\n'));
  if (name.empty()) return nullptr;
  return BqStr(name);
}

Id BqCopySystemVersionDictionary() {
  auto text = BqFileManager::contentsAtPath("/System/Library/CoreServices/SystemVersion.json");
  if (!text) return nullptr;
  std::string err;
  Id d = BqPropertyListFromJSON(*text, &err);
  return AsDictionary(d) ? d : nullptr;
}
