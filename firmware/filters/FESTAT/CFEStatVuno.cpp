#include "filters/FESTAT/CFEStatVuno.h"

#include "drivers/isp/CFEStatsDrvVuno.h"

CFEStatVuno::CFEStatVuno(char const* name, CObject* parent, int priority, u32 depth, unsigned long ch)
    : CFEStatVano(name, parent, priority, depth, ch) {
  char n[kNameSize];
  block = new CFEStatsDrvVuno(NameAppend(n, "Drv", (int)ch), this, (u32)ch, false);
  Initialization(block);
}

CFEStatVuno::~CFEStatVuno() { delete block; }
