#include "drivers/LensCtrlDrv/CApsController.h"

// The fixed state-space laws. Each is the scheduled family's observer-based
// law (the estimated position and speed, the last drive, the integrated
// error) at its design resonance, followed by filters on its drive; the
// observer takes the filtered drive. Every one closes the loop on the
// modelled actuator (80 Hz, damping 0.35) and on resonances from 58 to 92 Hz
// with damping 0.25 to 0.6 without sustained ringing. A line of A or B is one
// of its columns. tools/gen/gen_aps_fixed_laws.py designs versions 0, 3, 6
// and 7 and checks them.
//
// Versions 4 and 5 keep their identified output rows C (D = 0) on that state,
// the plant and observer rows taken at 70 Hz (version 4) and 85 Hz (version
// 5, the high-frequency actuator) with plant Q 0.9 and no filter.
namespace {

// clang-format off
float const kFixedA4[16] = {
    0.886234681f, -142.495023f, -2.374748f, 0.0f,
    0.00076587528f, 0.544285996f, -0.008386f, 0.0f,
    0.0814370525f, 148.153916f, -1.628271f, 0.0f,
    0.0f, 0.0f, 634.464661f, 1.0f};
float const kFixedB4[8] = {
    0.0f, 0.0f, 0.0f, 0.001f,
    0.0323282667f, -5.65889333f, 0.0f, -0.001f};
float const kFixedA5[16] = {
    0.846760109f, -196.180736f, -2.143652f, 0.0f,
    0.000719074265f, 0.457821144f, -0.006779f, 0.0f,
    0.115471957f, 205.102333f, -1.685157f, 0.0f,
    0.0f, 0.0f, 810.848999f, 1.0f};
float const kFixedB5[8] = {
    0.0f, 0.0f, 0.0f, 0.001f,
    0.0377679333f, -8.92159667f, 0.0f, -0.001f};

// Version 0: the 80 Hz law with a notch at 180 Hz and a first-order low-pass
// at 400 Hz (7 states), its states scaled and reordered so that C is the
// law's identified row; D passes 0.0299683 of the reference straight to the
// drive. Version 3: the 80 Hz law with a notch at 200 Hz (6 states), D its
// identified direct terms of the reference and the position. Version 6: the
// 75 Hz law (plant Q 0.6) with notches at 145 and 160 Hz; version 7: the
// 85 Hz law with notches at 150 and 190 Hz (8 states each), its speed gain
// 0.8 of the 85 Hz row's, so that the notches' lag does not leave the
// modelled lens creeping into +-1 um (23 ms for a 100 um step, was 31).
float const kFixedA0[49] = {
    0.729977325f, 12083.7556f, 0.729612873f, 0.226972099f, -0.0204961042f, 0.0f, -215.300657f,
    -9.25346154e-06f, 0.486128931f, -0.000554311314f, -0.000172438298f, 1.55715762e-05f, 0.0f, 0.163571113f,
    -0.00793195306f, 1127.47077f, -0.809213596f, -0.251734742f, 0.0227322281f, 0.0f, 238.789947f,
    0.0f, 0.0f, 0.0f, 0.0f, 0.201482772f, 0.0f, 0.0f,
    0.0f, 0.0f, 3.03134731f, -4.02019484f, 0.766402725f, 0.0f, -894.516931f,
    0.0f, 0.0f, 28.8904297f, 8.98739827f, -0.811582801f, 1.0f, -8525.24501f,
    0.0f, 0.0f, -0.00166212473f, 0.0f, 0.0f, 0.0f, -0.509525449f};
float const kFixedB0[14] = {
    0.0f, 0.0f, 0.0242507558f, 0.00754406228f, -0.00068124623f, 0.00461020134f, -7.15612876f,
    -0.0103048059f, -163.975358f, 0.0f, 0.0f, 0.0f, -0.00461020134f, 0.0f};
float const kFixedA3[36] = {
    0.729977325f, -152.230659f, -0.0738653462f, 0.0f, 0.00456512945f, -0.0140344158f,
    0.000734520687f, 0.486128931f, -0.00445452909f, 0.0f, 0.000275305038f, -0.000846360528f,
    0.103637675f, 185.585059f, -1.07040701f, 0.0f, 0.0661547915f, -0.203377332f,
    0.0f, 0.0f, 217.719083f, 1.0f, -13.4557793f, 41.3666258f,
    0.0f, 0.0f, 1.0f, 0.0f, 0.55623059f, -0.81f,
    0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f};
float const kFixedB3[12] = {
    0.0f, 0.0f, 0.936972f, 0.001f, -0.0579080543f, 0.17802468f,
    0.166385f, -33.3544f, -0.190154f, -0.001f, 0.0117521635f, -0.03612926f};
float const kFixedA6[64] = {
    0.75630724f, -120.202932f, -0.249827869f, 0.0f, 0.0160724671f, -0.0255677519f, 0.0133864466f, -0.0243582172f,
    0.000667621861f, 0.390278699f, -0.00508555458f, 0.0f, 0.000327174904f, -0.000520463142f, 0.000272497641f, -0.000495841572f,
    0.0853727603f, 148.255932f, -1.10059574f, 0.0f, 0.0708059073f, -0.112636589f, 0.058972869f, -0.107308085f,
    0.0f, 0.0f, 239.587188f, 1.0f, -15.4136415f, 24.5197055f, -12.8377235f, 23.3597508f,
    0.0f, 0.0f, 0.95269296f, 0.0f, 1.1645234f, -0.9025f, -0.0510478416f, 0.0928875636f,
    0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f,
    0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.01807091f, -0.9025f,
    0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f};
float const kFixedB6[16] = {
    0.0f, 0.0f, 0.0f, 0.001f, 0.0f, 0.0f, 0.0f, 0.0f,
    0.15832f, -28.053f, 0.0f, -0.001f, 0.0f, 0.0f, 0.0f, 0.0f};
float const kFixedA7[64] = {
    0.710078043f, -166.446633f, 0.0854692849f, 0.0f, -0.0173671395f, 0.0273307368f, -0.00943900268f, 0.0237177266f,
    0.000719074265f, 0.457821144f, -0.00257020715f, 0.0f, 0.0005222595f, -0.000821881863f, 0.000283846907f, -0.000713232484f,
    0.115471957f, 205.102333f, -0.873824752f, 0.0f, 0.177558948f, -0.279425226f, 0.0965029038f, -0.242486369f,
    0.0f, 0.0f, 164.549496f, 1.0f, -33.4360355f, 52.6184227f, -18.1724129f, 45.6624852f,
    0.0f, 0.0f, 0.867804142f, 0.0f, 0.999234929f, -0.7225f, -0.0958380034f, 0.240815649f,
    0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f,
    0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.62581174f, -0.7225f,
    0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f};
float const kFixedB7[16] = {
    0.0f, 0.0f, 0.0f, 0.001f, 0.0f, 0.0f, 0.0f, 0.0f,
    0.17445f, -38.6557f, 0.0f, -0.001f, 0.0f, 0.0f, 0.0f, 0.0f};

// Version 7's bumpless start: the state that holds still with the lens at
// position 1 under a drive of 1 (scaled by the start position).
float const kRest7[8] = {
    1.0f, 0.0f, 1.0f, 0.00941766938f, 0.1227084f, 0.1547916f, 0.132195858f, 0.145304142f};
// clang-format on

}  // namespace

using Fixed = CApsControllerPositionStabilizationFixed;
Fixed::sMatrices const Fixed::kVersion0 = {7,
                                           kFixedA0,
                                           kFixedB0,
                                           {0.901632f, -0.000685f, -1.0f, 0.0f, 3.746041f, 35.701859f, -0.002054f},
                                           {0.0299683f, 0.0f},
                                           nullptr};
Fixed::sMatrices const Fixed::kVersion3 = {6,
                                           kFixedA3,
                                           kFixedB3,
                                           {-0.0738653462f, -0.00445452909f, -1.07040701f, 217.719083f, 1.0f, 0.0f},
                                           {0.936972f, -0.190154f},
                                           nullptr};
Fixed::sMatrices const Fixed::kVersion4 = {
    4, kFixedA4, kFixedB4, {-2.374748f, -0.008386f, -1.628271f, 634.464661f}, {0.0f, 0.0f}, nullptr};
Fixed::sMatrices const Fixed::kVersion5 = {
    4, kFixedA5, kFixedB5, {-2.143652f, -0.006779f, -1.685157f, 810.848999f}, {0.0f, 0.0f}, nullptr};
Fixed::sMatrices const Fixed::kVersion6 = {
    8,
    kFixedA6,
    kFixedB6,
    {-0.249827869f, -0.00508555458f, -1.10059574f, 239.587188f, 0.95269296f, 0.0f, 1.0f, 0.0f},
    {0.0f, 0.0f},
    nullptr};
Fixed::sMatrices const Fixed::kVersion7 = {
    8,
    kFixedA7,
    kFixedB7,
    {0.0854692849f, -0.00257020715f, -0.873824752f, 164.549496f, 0.867804142f, 0.0f, 1.0f, 0.0f},
    {0.0f, 0.0f},
    kRest7};

void CApsControllerPositionStabilizationFixed::reset() {
  for (float& v : x_) v = 0.0f;
  offset_ = 0.0f;
}

// Only a law with a rest state starts bumplessly: its state becomes the rest
// state at y0, and the output offset takes away the drive that state gives,
// so the first output continues from zero.
void CApsControllerPositionStabilizationFixed::init(float y0) {
  if (m_->rest == nullptr) return;
  offset_ = 0.0f;
  for (int i = 0; i < m_->n; ++i) {
    x_[i] = y0 * m_->rest[i];
    offset_ += m_->C[i] * x_[i];
  }
}

float CApsControllerPositionStabilizationFixed::run(float r, float y) {
  int const n = m_->n;
  float u = m_->D[0] * r + m_->D[1] * y;
  for (int i = 0; i < n; ++i) u += m_->C[i] * x_[i];
  float nx[kMaxStates];
  for (int i = 0; i < n; ++i) {
    float v = m_->B[i] * r + m_->B[i + n] * y;
    for (int j = 0; j < n; ++j) v += m_->A[i + n * j] * x_[j];
    nx[i] = v;
  }
  for (int i = 0; i < n; ++i) x_[i] = nx[i];
  return u - offset_;
}
