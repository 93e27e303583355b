// Lookups over the host command table. Both name lookups walk the table from
// its first entry to its last and take the first entry with the full id.
#include "controller/target/CDualStreamControllerStrings.h"

#include <string.h>

// Gives a writable entry because CIspCmdHandlerSet stores through it; the read-only lookups take
// it as const. The cost is linear in the table, and a duplicate id further on is never reached.
static sCIspCmdEntry* EntryFind(unsigned int id) {
  for (uint32_t i = 0; i < CISP_CMD_COUNT; i++) {
    if (g_CIspCmdTable[i].id == id) return &g_CIspCmdTable[i];
  }
  return nullptr;
}

const char* GetString_eCIspCmdID(unsigned int id) {
  const sCIspCmdEntry* e = EntryFind(id);
  return e ? e->name : nullptr;
}

const char* CIspCmdNameOr(unsigned int id, const char* fallback) {
  const sCIspCmdEntry* e = EntryFind(id);
  return e ? e->name : fallback;
}

const sCIspCmdEntry* CIspCmdEntryGet(unsigned int id) { return EntryFind(id); }

const sCIspCmdEntry* CIspCmdEntryByName(const char* name) {
  if (!name) return nullptr;
  for (uint32_t i = 0; i < CISP_CMD_COUNT; i++) {
    // Exact, case-sensitive match, so each entry needs a non-null name.
    if (strcmp(g_CIspCmdTable[i].name, name) == 0) return &g_CIspCmdTable[i];
  }
  return nullptr;
}

// Works from the high byte alone and not from the table, so an id without an entry can still have
// a group: 0x0118 >> 8 is 0x01, which is looked for in the spans, both ends included.
eCIspCmdGroup CIspCmdGroupGet(unsigned int id) {
  if (id > 0xFFFF) return CISP_CMD_GROUP_NONE;
  uint32_t hb = id >> 8;
  for (const sCIspCmdGroupSpan& g : g_CIspCmdGroupSpans) {
    if (hb >= g.first && hb <= g.last) return g.group;
  }
  return CISP_CMD_GROUP_NONE;
}

eCIspCmdRoute CIspCmdRouteGet(unsigned int id) {
  const sCIspCmdEntry* e = EntryFind(id);
  return e ? e->route : CISP_CMD_ROUTE_CHANNEL;
}

uint32_t CIspCmdFlagsGet(unsigned int id) {
  const sCIspCmdEntry* e = EntryFind(id);
  return e ? e->flags : 0;
}

int CIspCmdHandlerSet(unsigned int id, tCIspCmdHandler handler) {
  sCIspCmdEntry* e = EntryFind(id);
  if (!e) return -1;
  e->handler = handler;
  return 0;
}

tCIspCmdHandler CIspCmdHandlerGet(unsigned int id) {
  const sCIspCmdEntry* e = EntryFind(id);
  // Null means either an unknown id or an entry with no handler installed.
  return e ? e->handler : nullptr;
}

void CIspCmdHandlersClear() {
  for (uint32_t i = 0; i < CISP_CMD_COUNT; i++) g_CIspCmdTable[i].handler = nullptr;
}
