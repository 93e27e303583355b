// The visco-elastic plant model of a focus actuator: a resonance plus two
// creep terms, each creep term a Tustin lead filter. The module memory gives
// the creep terms at a low and a high temperature; the model follows the
// lens temperature through a quadratic in the temperature about 30 degrees
// (for the Q and both lead gains) and, for the dual-position model, the
// target position between the two calibrated positions.
#pragma once

#include "drivers/LensCtrlDrv/CApsController.h"

class CApsZEMBAModel {
 public:
  // One temperature coefficient pair about 30 degrees: quadratic, linear.
  struct sTempCoeff {
    float a, b;
  };
  // A coefficient set: the Q, the first and the second lead gain.
  struct sTempSet {
    sTempCoeff q, lead1, lead2;
  };
  // The model at one scheduling position: its reference temperature and
  // reference values, their normalisers and linear terms after re-centring,
  // and the values at the present temperature.
  struct sPosition {
    float position, referenceT;
    float refQ, refLead1, refLead2;
    float pole1, pole2;
    sTempSet c;  // linear terms re-centred on the reference temperature
    float nQ, nLead1, nLead2;
    float maxExcursion;
    float q, lead1, lead2;
  };

  CApsZEMBAModel();
  // The versions' coefficient sets: A for the dual-position model, B for the
  // single-position one.
  void TempCoeffsSet(sTempSet const& dual, sTempSet const& single) { setA = dual, setB = single; }
  void setNVMParameters(CNVMAPSControllerParam const* p);
  // The Q and lead gains of both positions at temperature t.
  void setTemperature(float t);
  // The model evaluated at position z (um) for the present temperature.
  void useTemperature(float z, idraModel_t* model);
  void getUpdatedModelCoeff(idraModel_t* model) const;

  sPosition const& PositionGet(int i) const { return pos[i != 0 ? 1 : 0]; }
  bool DualGet() const { return dual; }

  // One creep term (time constant s, gain) as a lead filter at 1 ms.
  static void TustinLead(float tau, float gain, float* b0, float* a1);

 private:
  void Recentre(sPosition* p, sTempSet const& s);
  static void Evaluate(sPosition* p, float t);
  sTempSet setA, setB;
  bool dual;
  float qPrime;
  idraModel_t model;
  sPosition pos[2];
};
