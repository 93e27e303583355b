// Base of every reporter, the report value helpers and the plug-in's logging.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Plinthlib/Plinthlib.h"
#include "Probeaid/Probeaid.h"
#include "Probeframe/Probeframe.h"
#include "plinthc/plinthc.h"

// Logging on the diagnostics log handle of a category.
template <typename... A>
void TSLogCat(int category, pc_log_level level, const char* fmt, const A&... a) {
  pc_log_write(DgLogHandle(category), level, BqFormat(fmt, a...));
}
#define TSLog(fmt, ...) TSLogCat(6, PC_LOG_DEFAULT, fmt __VA_OPT__(, ) __VA_ARGS__)
#define TSDebug(fmt, ...) TSLogCat(6, PC_LOG_DEBUG, fmt __VA_OPT__(, ) __VA_ARGS__)
#define TSError(fmt, ...) TSLogCat(6, PC_LOG_ERROR, fmt __VA_OPT__(, ) __VA_ARGS__)
#define TSFault(fmt, ...) TSLogCat(6, PC_LOG_FAULT, fmt __VA_OPT__(, ) __VA_ARGS__)

using Report = std::shared_ptr<BqMutableDictionary>;

class ComponentBase : public HbReporterController, public HbReporter {
 public:
  void setupWithContext(const std::shared_ptr<HbReporterContext>&) override {}
  bool isPresent() override { return false; }
  void populateAttributes(const Report&) override {}
  std::shared_ptr<HbComponentIdentity> componentIdentity() const override {
    return HbReporterController::componentIdentity();
  }
  static const BqClass* classObject();
};

// Registers a reporter class under its own name with its base class; the
// registration runs when the plug-in is loaded.
#define TS_REPORTER_CLASS(Name, Base)                                                                               \
  const BqClass* Name::classObject() {                                                                              \
    static const BqClass* c = BqRegisterClass(#Name, Base::classObject(), [] { return std::make_shared<Name>(); }); \
    return c;                                                                                                       \
  }                                                                                                                 \
  static const BqClass* const kRegistered##Name = Name::classObject();

// A reporter class with only presence (and maybe attributes) of its own.
#define TS_DECLARE_REPORTER(Name, Base)  \
  class Name : public Base {             \
   public:                               \
    bool isPresent() override;           \
    static const BqClass* classObject(); \
  };

// Value helpers.
Id stringOrNull(const Id& o);
Id numberOrNull(const Id& o);
Id dictionaryOrNull(const Id& o);
Id numberOrNullForDouble(double v);
void removeNullFromDictionary(const std::shared_ptr<BqMutableDictionary>& d);
bool isValidSerialNumber(const Id& o);
// Packs files into a temporary .tar.gz in the host's temporary directory; nil on failure.
Id archiveFiles(const std::vector<std::string>& urls, const std::string& nameTemplate, Id initialError);

// Shared conversions used by several reporters.
Id DataAsUTF8String(const Id& data);    // BqString, or nil when not data or not UTF-8
Id DataAsBase64String(const Id& data);  // BqString, or nil when not data
// Date text from the shared formatter, type 0.
Id DateText(const Id& date);
// The platform's legacy 8-bit Roman encoding: UTF-8 text to one byte per
// character (false when a character has no byte), and one byte to its character.
bool EncodeLegacyRoman(const std::string& utf8, std::vector<uint8_t>* out);
std::string LegacyRomanCharacter(uint8_t byte);
