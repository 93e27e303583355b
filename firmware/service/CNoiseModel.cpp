#include "service/CNoiseModel.h"

CNoiseModel* CNoiseModel::instance = nullptr;

CNoiseModel::CNoiseModel(char const* name, CObject* parent, u32) : CObject(name, parent) { instance = this; }
CNoiseModel::~CNoiseModel() {
  if (instance == this) instance = nullptr;
}
int CNoiseModel::NoiseModelGet(u32, void*) { return -1; }
