#include "ComponentBase.h"

#include <cmath>

const BqClass* ComponentBase::classObject() {
  static const BqClass* c = BqRegisterClass("ComponentBase", HbReporterController::classObject(),
                                            [] { return std::make_shared<ComponentBase>(); }, {kHbReporterProtocol});
  return c;
}
static const BqClass* const kRegisteredComponentBase = ComponentBase::classObject();

Id stringOrNull(const Id& o) { return o ? o : BqNull::null(); }
Id numberOrNull(const Id& o) { return o ? o : BqNull::null(); }
Id dictionaryOrNull(const Id& o) { return o ? o : BqNull::null(); }
Id numberOrNullForDouble(double v) { return std::isnan(v) ? BqNull::null() : BqNumD(v); }

void removeNullFromDictionary(const std::shared_ptr<BqMutableDictionary>& d) {
  if (!d) return;
  for (auto& k : d->allKeys())
    if (IsNull(d->objectForKey(k))) d->removeObjectForKey(k);
}

bool isValidSerialNumber(const Id& o) {
  auto* s = AsString(o);
  return s && s->length() > 3;
}

Id archiveFiles(const std::vector<std::string>& urls, const std::string& nameTemplate, Id initialError) {
  Id error = initialError;
  auto archive = std::make_shared<DgMutableArchive>();
  for (auto& url : urls) {
    if (!archive->addURL(url, &error)) {
      TSLogCat(0, PC_LOG_ERROR, "ERROR finding log(s): %@", error);
      return nullptr;
    }
  }
  auto path = archive->archiveAsTempFileWithTemplate(nameTemplate, HbTemporaryDirectoryURL(), ".tar.gz", &error);
  if (!path) {
    TSLogCat(0, PC_LOG_ERROR, "ERROR archiving logs: %@", error);
    return nullptr;
  }
  return BqStr(*path);
}

Id DataAsUTF8String(const Id& data) {
  auto* d = AsData(data);
  if (!d) return nullptr;
  auto s = BqString::validUTF8(d->bytes().data(), d->length());
  return s ? BqStr(*s) : nullptr;
}

Id DataAsBase64String(const Id& data) {
  auto* d = AsData(data);
  return d ? BqStr(d->base64()) : nullptr;
}

Id DateText(const Id& date) {
  return DgDateFormatter::sharedFormatter()->formatterWithType(0)->stringFromDate(date);
}
