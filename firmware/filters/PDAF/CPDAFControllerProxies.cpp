#include "filters/PDAF/CPDAF.h"

int CPDAF::configure(unsigned long, void const*) { return -1; }
