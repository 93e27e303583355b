/*
 * Turns a remote-call record in the shared window into a file read or write on the host.
 * ServeHostFile recognises the call through IsHostFileCall, follows its addresses to the file
 * record and the data, checks both ranges, moves the bytes and stores a result word. Nothing is
 * kept between calls.
 */
#include "host_files.h"

#include <cstring>
#include <fstream>

namespace host {
namespace {

// Remote-call record: id at +4, procedure at +12, the file record's address
// at +68, the data's address at +84 and its size at +92.
constexpr uint32_t kCallSize = 96;
// File record: the name (at most 192 bytes), its length at +192 and the
// host's result at +204.
constexpr uint32_t kNameRoom = 192;
constexpr uint32_t kFileRecordSize = 208;

// Reads the raw address unchecked, so the caller must have passed the range to InWindow first.
uint32_t Word(uint32_t address, uint32_t offset) {
  uint32_t v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(uintptr_t(address)) + offset, 4);
  return v;
}

bool PlainName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name.find('\0') == std::string::npos && name != "." &&
         name != "..";
}

}  // namespace

// The window test has to come first, because the short circuit keeps Word from reading outside the
// window. Only the low 16 bits of the id are compared.
bool IsHostFileCall(const HostDriver& host, uint32_t call) {
  if (!host.InWindow(call, kCallSize) || (Word(call, 4) & 0xFFFF) != kRemoteCallId) return false;
  uint32_t procedure = Word(call, 12);
  return procedure == kProcedureFileRead || procedure == kProcedureFileWrite;
}

bool ServeHostFile(const HostDriver& host, const std::filesystem::path& folder, uint32_t call,
                   HostFileRequest* request) {
  HostFileRequest r;
  if (!IsHostFileCall(host, call)) return false;
  r.procedure = Word(call, 12);
  uint32_t record = Word(call, 68), data = Word(call, 84);
  r.size = Word(call, 92);
  if (!host.InWindow(record, kFileRecordSize)) return false;
  uint32_t length = Word(record, kNameRoom);
  // The length comes from the firmware, so it is capped at the name field: 500 becomes 192.
  r.name.assign(reinterpret_cast<const char*>(uintptr_t(record)), length > kNameRoom ? kNameRoom : length);
  if (!folder.empty() && PlainName(r.name) && (r.size == 0 || host.InWindow(data, r.size))) {
    char* bytes = reinterpret_cast<char*>(uintptr_t(data));
    std::filesystem::path path = folder / r.name;
    if (r.procedure == kProcedureFileRead) {
      std::ifstream in(path, std::ios::binary);
      if (in) {
        in.read(bytes, r.size);
        r.result = 0;
      }
    } else {
      std::ofstream out(path, std::ios::binary);
      out.write(bytes, r.size);
      r.result = out ? 0 : 1;
    }
  }
  // A refused name or a failed open also gets here, with the result still at its default of 1, so
  // the firmware is told and the call counts as served.
  std::memcpy(reinterpret_cast<uint8_t*>(uintptr_t(record)) + 204, &r.result, 4);
  if (request != nullptr) *request = r;
  return true;
}

}  // namespace host
