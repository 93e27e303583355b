#include "AECoreFixture.h"
