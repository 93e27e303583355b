#include "lumo/CBufferPoolDynamicManager.h"

CBufferPoolDynamicManager::CBufferPoolDynamicManager(char const* name, CObject* parent)
    : CObject(name, parent)
{
}

CBufferPoolDynamicManager::~CBufferPoolDynamicManager() {}

bool CBufferPoolDynamicManager::Return(CBufferPool const*, unsigned long long, unsigned long,
                                       void const**, bool)
{
    return false;
}

int CBufferPoolDynamicManager::Attach(unsigned long, CBufferPoolDynamic*)
{
    return -1;
}

int CBufferPoolDynamicManager::Detach(unsigned long)
{
    return -1;
}
