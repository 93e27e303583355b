/*
 * Answers -1 to rail, device-power and board-info requests without touching hardware or outputs;
 * the static instance pointer is null until assigned.
 */
#include "bases/CPowerSupply.h"

CPowerSupply* CPowerSupply::instance;

CPowerSupply::CPowerSupply(char const* name, CObject* parent) : CObject(name, parent) {}
CPowerSupply::~CPowerSupply() {}

int CPowerSupply::TurnOffSelRail(unsigned int, unsigned long) { return -1; }
int CPowerSupply::TurnOnDevicePower(unsigned int) { return -1; }
int CPowerSupply::TurnOffDevicePower(unsigned int) { return -1; }
int CPowerSupply::GetBoardInfo(unsigned int*, unsigned int*) { return -1; }
