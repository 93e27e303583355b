// Table writes of the block drivers that skip contents the configuration
// already holds. A write makes the configuration's table private; while
// engine requests still share earlier versions, every rewrite takes one more
// buffer of the table's pool, and a full pool waits for a request to let go.
// Rewriting an unchanged table each frame would only use buffers up.
#pragma once

#include "IspEngine/CIspHWRegConfigVuno.h"
#include "IspEngine/IspRegMap.h"

// Whether entries 0..count-1 of the table (instance 0: every instance,
// n: instance n) already hold data.
template <typename T>
bool IspTableHolds(CIspHWRegConfigVuno const* cfg, u32 table, T const* data, u32 count, u32 instance) {
  if (cfg == nullptr || data == nullptr || table >= kIspTableCount || cfg->IsHardware()) return false;
  sIspTable const& m = gIspTables[table];
  u32 const* d = cfg->Table(table).data;
  if (d == nullptr || count > m.entries || instance > m.components) return false;
  u32 const stride = m.entries + 4;
  for (u32 c = 0; c < m.components; ++c) {
    if (m.components > 1 && instance != 0 && c != instance - 1) continue;
    for (u32 i = 0; i < count; ++i)
      if (d[c * stride + i] != (u32)data[i]) return false;
  }
  return true;
}

// AccessTable, a write of unchanged contents left out.
template <typename T>
int IspTableAccess(CIspHWRegConfigVuno* cfg, u32 table, T* data, u32 count, u32 instance, bool write) {
  if (cfg == nullptr || data == nullptr) return -1;
  if (write && IspTableHolds(cfg, table, data, count, instance)) return 0;
  return cfg->AccessTable(table, data, count, 0, instance, write);
}
