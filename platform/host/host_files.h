// Host file access for the firmware's remote calls: the host driver serves
// the file reads (procedure 5) and writes (procedure 6) that arrive on
// "IO_T2H" from one folder of its own choosing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "host_driver.h"

namespace host {

struct HostFileRequest {
  uint32_t procedure = 0;  // 5 read, 6 write
  std::string name;        // as the firmware gave it
  uint32_t size = 0;       // bytes to read or write
  uint32_t result = 1;     // what went back into the file record: 0 done, 1 refused
};

constexpr uint32_t kRemoteCallId = 0x7000;
constexpr uint32_t kProcedureFileRead = 5;
constexpr uint32_t kProcedureFileWrite = 6;

// Whether the "IO_T2H" record at `call` is a host file read or write.
bool IsHostFileCall(const HostDriver& host, uint32_t call);

// Serves the file read or write of the remote-call record at `call` from
// `folder` and writes the result into the file record. Every address the
// record names is checked against the shared window first, and only a plain
// file name (no folder part, no "..") inside `folder` is opened. Returns
// false, answering nothing, when the records themselves are unusable.
bool ServeHostFile(const HostDriver& host, const std::filesystem::path& folder, uint32_t call,
                   HostFileRequest* request = nullptr);

}  // namespace host
