// Logvista: the enhanced-logging enrolment. TgvManager::sharedManager()->snapshot()
// reads the "logvista" section: status, consent, startDate, endDate, queue
// (entries {type, executeAfterDuration}; absent means no queue), metadata,
// and the allow list ("whitelist": [{bundleIdentifier, parameterName}]).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Plinthlib/Plinthlib.h"

inline constexpr const char* TgvDefaultStatus = "EnhancedLoggingStatus";
inline constexpr const char* TgvDefaultConsent = "EnhancedLoggingConsent";
inline constexpr const char* TgvSubDefaultDatesStart = "EnhancedLoggingStartDate";
inline constexpr const char* TgvSubDefaultDatesEnd = "EnhancedLoggingEndDate";
inline constexpr const char* TgvDefaultQueue = "EnhancedLoggingQueue";
inline constexpr const char* TgvSubDefaultQueueEntryType = "EnhancedLoggingQueueEntryType";
inline constexpr const char* TgvSubDefaultQueueEntryExecuteAfterDuration = "EnhancedLoggingQueueEntryExecuteAfter";
inline constexpr const char* TgvMetadataEnrollmentTicketNumber = "EnrollmentTicketNumber";
inline constexpr const char* TgvMetadataUploadServiceToken = "UploadServiceToken";

struct TgvQueueEntry {
  std::string type;
  double executeAfterDuration;
};

class TgvSnapshot final : public BqObject {
 public:
  uint64_t status = 0;
  uint64_t consent = 0;
  Id startDate, endDate;  // BqDate or nil
  std::optional<std::vector<TgvQueueEntry>> queue;
  Id metadata;  // dictionary or nil
};

class TgvWhitelistEntry final : public BqObject {
 public:
  explicit TgvWhitelistEntry(std::string p) : parameterName(std::move(p)) {}
  std::string parameterName;
};

class TgvWhitelist {
 public:
  static std::shared_ptr<TgvWhitelistEntry> findEntryForBundleIdentifier(const std::string& bundleIdentifier);
};

class TgvManager final : public BqObject {
 public:
  static std::shared_ptr<TgvManager> sharedManager();
  std::shared_ptr<TgvSnapshot> snapshot() const;
};
