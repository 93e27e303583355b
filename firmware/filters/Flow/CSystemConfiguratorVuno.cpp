/*
 * Answers the engine, statistics, clock and power calls with -1 or null and changes no state,
 * while the derived class creates and deletes the debug utility.
 */
#include "filters/Flow/CSystemConfiguratorVuno.h"

#include "common/Debug/CDebugUtility.h"

// The empty braces zero the clear-register words, so they read as 0 until someone writes them.
CSystemConfigurator::CSystemConfigurator(char const* name, CObject* parent, bool flag)
    : CObject(name, parent), dsidClearReg{}, flag(flag) {}
CSystemConfigurator::~CSystemConfigurator() {}

int CSystemConfigurator::CreateISPEngine(int) { return -1; }
int CSystemConfigurator::DeleteISPEngine() { return -1; }
int CSystemConfigurator::StatsMasterModeSet(unsigned int) { return -1; }
int CSystemConfigurator::StatsMasterSet(unsigned int) { return -1; }
// Callers of the getters must take -1 as no answer, not as a mode or channel number.
long CSystemConfigurator::StatsMasterModeGet() const { return -1; }
long CSystemConfigurator::StatsMasterGet() const { return -1; }
long CSystemConfigurator::MasterChannelGet(unsigned long) const { return -1; }
int CSystemConfigurator::StereoDepthEnable(unsigned int) { return -1; }
int CSystemConfigurator::DefaultISPClkControlSet(unsigned char, int) { return -1; }
int CSystemConfigurator::PMPControlSetup(void const*, void const*) { return -1; }
int CSystemConfigurator::PMPBandWidthRequest(int) { return -1; }
int CSystemConfigurator::IsPortraitModeSet(bool) { return -1; }
void* CSystemConfigurator::SPMIInstanceGet(unsigned int) { return nullptr; }

// The configurator owns the one debug utility.
CSystemConfiguratorVuno::CSystemConfiguratorVuno(char const* name, CObject* parent, bool flag)
    : CSystemConfigurator(name, parent, flag), debugUtility(new CDebugUtility("DebugUtil", this)) {}
// This runs before the base destructors, so the utility is gone before the CObject part of its
// parent is.
CSystemConfiguratorVuno::~CSystemConfiguratorVuno() { delete debugUtility; }
