// Handler tables of the base channel command layer whose groups are not
// built yet: empty, so their ids end in the unknown-command path.
#include "common/controller/target/CDSControllerBase.h"

const CDSControllerBase::sChannelCmd CDSControllerBase::channelCmdsBuffers[] = {{0, 0, nullptr}};
const u32 CDSControllerBase::channelCmdsBuffersCount = 0;
