// The sequence machine of the exposure filter is not built yet: no table,
// so no machine is created and no sequence event runs.
#include "filters/AE/CAENorrow.h"

sCFSMElem const* CAENorrow::SequenceTable() { return nullptr; }
