#include "drivers/LensCtrlDrv/CLensCtrlDrv.h"

CLensCtrlDrv::CLensCtrlDrv(char const* name, CObject* parent, int ch) : CObject(name, parent), channel(ch) {}

CLensCtrlDrv::~CLensCtrlDrv() {}

int CLensCtrlDrv::APSCalibrationDataSet(sApsCalData const*) { return 1; }
int CLensCtrlDrv::OisCalibrationDataSet(sOisCalData const*) { return 1; }
int CLensCtrlDrv::Start() { return 1; }
int CLensCtrlDrv::Stop() { return 1; }
