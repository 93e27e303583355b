#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserBase.h"

#include <string.h>

#include "lumo/CLogger.h"
#include "lumo/lumoFormat.h"

float NVMReadF32(u8 const* p) {
  u32 bits = NVMReadU32(p);
  float f;
  memcpy(&f, &bits, sizeof f);
  return f;
}

CNVMParserBase::CNVMParserBase(char const* name, CObject* parent, u8* nvm) : CObject(name, parent), pNVM(nvm) {}

CNVMParserBase::~CNVMParserBase() {}

int CNVMParserBase::Info() const {
  infoOutputter("\n");
  infoOutputter("CNVMParserBase\n");
  infoOutputter("  pNVM    %p\n", (void const*)pNVM);
  return 0;
}

// The answer when the module has no coefficient block: zeros.
int CNVMParserBase::GetFPDCCoeffs(u32* revision, uCIspFPDCCoeff* coeffs, u32* crcValid) {
  if (revision != nullptr) *revision = 0;
  if (coeffs != nullptr) memset(coeffs, 0, sizeof *coeffs);
  if (crcValid != nullptr) *crcValid = 0;
  return revision != nullptr && coeffs != nullptr && crcValid != nullptr ? 0 : 1;
}

void CNVMParserBase::CStyleByteMapDump(u8 const* data, int size, char const* title) const {
  if (title != nullptr) infoOutputter("\n%s[%d] = {\n", title, size);
  char line[80];
  size_t used = 0;
  int entries = 0;
  for (int i = 0; i < size; ++i) {
    if (entries == 16) {
      infoOutputter("%s\n", line);
      used = 0;
      entries = 0;
    }
    used += (size_t)lumo_snprintf(line + used, sizeof line - used, " %02x,", data[i]);
    ++entries;
  }
  if (entries != 0) infoOutputter("%s\n", line);
  if (title != nullptr) infoOutputter("};\n");
}

CObject* CreateParserByModule(CObject* moduleParser, char const* shortName, u16 moduleId, u8 generation, u8 revision,
                              sNVMParserListEntry const* list, int count, u8 const* block, size_t available) {
  char generationChar = '-';
  if (generation >= 1 && generation <= 3)
    generationChar = (char)('0' + generation);
  else if (generation >= 10 && generation <= 35)
    generationChar = (char)('A' + generation - 10);
  CLogger::Print("%s module %#x:%c rev %#02x\n", shortName, moduleId, generationChar, revision);
  if (list == nullptr || count <= 0) {
    CLogger::Print("%s: Parser list empty %u\n", shortName, (unsigned)(count < 0 ? 0 : count));
    return nullptr;
  }
  for (int i = count - 1; i >= 0; --i) {
    sNVMParserListEntry const& e = list[i];
    if (e.moduleId != moduleId || e.generation != generation || e.revision != revision) continue;
    if (e.blockLength > available) {
      LUMO_ERROR(moduleParser->DbgLevelGet(), "%s: %s block of %u bytes runs past the image end (%zu left)",
                 moduleParser->Name(), shortName, (unsigned)e.blockLength, available);
      return nullptr;
    }
    char name[CObject::kNameSize];
    moduleParser->NameAppend(name, shortName);
    CObject* made = e.Create(name, moduleParser, block);
    if (made == nullptr) CLogger::Print("%s: Could not find a matching parser\n", shortName);
    return made;
  }
  CLogger::Print("%s: Could not find a matching parser\n", shortName);
  return nullptr;
}
