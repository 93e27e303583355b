/*
 * Passes its arguments to the base controller, except the priority and the last flag, which are
 * unnamed here and dropped; the destructor has an empty body.
 */
#include "controller/target/Vico/CDSControllerVico.h"

#include "controller/target/eCIspCmdID.h"
#include "common/imageflow/CImageFlowVuno.h"

CDSControllerVico::CDSControllerVico(char const* name, CObject* parent, int, bool sharedCached,
                                     CBufferPoolDynamicManager* poolManager, unsigned long channelCount, bool verbose,
                                     bool flag3, bool)
    : CDSControllerBase(name, parent, sharedCached, poolManager, channelCount, verbose, flag3), reserved(0) {}

CDSControllerVico::~CDSControllerVico() {}
