#include "ComponentBase.h"

#include <algorithm>
#include <cmath>
#include <iterator>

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

Id DateText(const Id& date) { return DgDateFormatter::sharedFormatter()->formatterWithType(0)->stringFromDate(date); }

namespace {
// The upper half of the platform's legacy 8-bit Roman encoding: the character
// (a UTF-16 unit) that each byte 0x80..0xFF stands for.
constexpr uint16_t kLegacyRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

}  // namespace

// One byte per character; no substitute for a character the encoding lacks.
bool EncodeLegacyRoman(const std::string& utf8, std::vector<uint8_t>* out) {
  for (size_t i = 0; i < utf8.size();) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out->push_back(c);
      i++;
      continue;
    }
    size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    if (len == 4 || i + len > utf8.size()) return false;  // beyond the 16-bit range, or cut short
    uint32_t cp = c & (len == 2 ? 0x1F : 0x0F);
    for (size_t k = 1; k < len; k++) cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    const uint16_t* hit = std::find(std::begin(kLegacyRomanHigh), std::end(kLegacyRomanHigh), cp);
    if (hit == std::end(kLegacyRomanHigh)) return false;
    out->push_back(static_cast<uint8_t>(0x80 + (hit - kLegacyRomanHigh)));
    i += len;
  }
  return true;
}

std::string LegacyRomanCharacter(uint8_t byte) {
  uint32_t cp = byte < 0x80 ? byte : kLegacyRomanHigh[byte - 0x80];
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}
