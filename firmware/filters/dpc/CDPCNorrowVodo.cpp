/*
 * Constructs the filter and, as its last step, spawns its task.
 */
#include "filters/dpc/CDPCNorrowVodo.h"

CDPCNorrowVodo::CDPCNorrowVodo(char const* name, CObject* parent, int priority, unsigned long)
    : CFilter(name, parent, priority, 1, 1, 1) {
  Spawn(2048, 0, nullptr, false);
}
CDPCNorrowVodo::~CDPCNorrowVodo() {}
