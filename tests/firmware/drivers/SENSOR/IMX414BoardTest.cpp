// The IMX414 driver (second engineering sample) against the secure sensor
// model: the probe, the host's boot sequence converted into the four boot
// lists, the boot of a provisioned sensor whose certificate is signed with
// its provisioning key (key read, frames flow), the boot that a bad
// signature makes fail (about a second of polls, the status dumped, no key,
// no frame), and the uploads the driver refuses.
#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "SensorBus.h"
#include "drivers/SENSOR/IMX414/CImageSensorIMX414.h"
#include "drivers/SENSOR/IMX405/CImageSensorIMX405.h"
#include "fwtest/board_test.h"
#include "i2c.h"
#include "imx405.h"
#include "imx414.h"
#include "nvmimage.h"

namespace {

using Imx414 = fwtest::BoardTest;

// Runs the IMX414 driver against a model that checks signatures, and follows an upload from the
// host's bytes to frames on the link. Upload packs a certificate, a patch and a second patch; the
// driver splits them into register lists and writes them, and the model starts when the
// certificate matches the key it was provisioned with. Recorder keeps the frame starts, which show
// whether the sensor really streams and how fast. The second half loads generated module memories,
// intact and damaged, and compares what ReadModule414 copied into mr. Tasks are lambdas without
// captures or plain functions, so data passes through statics and file-scope variables; log
// searches come before Shutdown.
struct Recorder : chips::SensorLink {
  std::vector<chips::SensorFrame> starts;
  void FrameStart(chips::SensorFrame const& f) override { starts.push_back(f); }
  void FrameEnd(chips::SensorFrame const&) override {}
};

// The signing seed. World gives the model the public key derived from it, so a certificate made
// from another seed does not verify.
std::array<uint8_t, 32> const kSeed = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                       17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
// Having this identifier is what makes a model provisioned. It also enters the key the sensor is
// expected to report after a boot.
std::array<uint8_t, 16> const kUid = {0xA5, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};

struct World {
  chips::Imx414 sensor;
  Recorder link;
  explicit World(bool provisioned) : sensor(Settings(provisioned)) {
    sensor.Connect(&link);
    // Stands for the link partner's registers. In DisplayPort, address 0x202 is the status of
    // lanes 0 and 1, and 0x77 reports both as trained; other addresses read 0.
    sensor.dpcd = [](uint32_t a) { return a == 0x202 ? uint8_t(0x77) : uint8_t(0); };
    chips::Bus(0).Attach(&sensor);
  }
  ~World() {
    sensor.Halt();
    chips::Bus(0).Detach(&sensor);
  }
  // Static because the constructor calls it to initialise the sensor, before there is a complete
  // World. The provisioning key is set in both cases; an unprovisioned sensor differs by its
  // missing identifier.
  static chips::Imx414::Settings Settings(bool provisioned) {
    chips::Imx414::Settings s;
    if (provisioned) s.uniqueId = kUid;
    s.provisioningKey = chips::Imx414::PublicKeyOf(kSeed);
    return s;
  }
};
World* world = nullptr;
// Lets the capture-free task lambda reach the model, which is a local of the test.
World* world414 = nullptr;

// The host's upload: a 32-byte header with the three part lengths, then
// the certificate, patch and second patch as 3-byte register writes.
std::vector<uint8_t> Upload(std::array<uint8_t, 32> const& signer, bool trailingCommit = true, size_t patchBytes = 48) {
  std::vector<uint8_t> patch(patchBytes);
  for (size_t i = 0; i < patch.size(); ++i) patch[i] = uint8_t(i * 7 + 3);
  // The certificate covers the raw patch bytes, so it is made before they are turned into register
  // writes and before the commit is appended.
  std::vector<uint8_t> const cert = chips::Imx414::Certificate(signer, patch);
  auto entries = [](uint16_t base, std::vector<uint8_t> const& bytes) {
    std::vector<uint8_t> e;
    for (size_t i = 0; i < bytes.size(); ++i) {
      // An entry is the address, high byte first, and the value. Patch byte 1 is 1 * 7 + 3 = 10
      // and becomes 80 01 0A.
      uint16_t const r = uint16_t(base + i);
      e.insert(e.end(), {uint8_t(r >> 8), uint8_t(r), bytes[i]});
    }
    return e;
  };
  std::vector<uint8_t> c = entries(0x2000, cert), p = entries(0x8000, patch), v = entries(0x9000, {9, 8, 7});
  // Two more entries, writes of 1 to 0x1103 and 0x1113. With the default 48 patch bytes the part
  // then has 50 entries, or 150 bytes.
  if (trailingCommit) p.insert(p.end(), {0x11, 0x03, 1, 0x11, 0x13, 1});
  std::vector<uint8_t> u(32, 0);
  // Lengths count bytes, not entries, and sit at offsets 4, 8 and 12; the rest of the header is
  // zero. The parts must follow in the same order: certificate, patch, second patch.
  uint32_t const lengths[3] = {uint32_t(c.size()), uint32_t(p.size()), uint32_t(v.size())};
  std::memcpy(u.data() + 4, lengths, 12);
  u.insert(u.end(), c.begin(), c.end());
  u.insert(u.end(), p.begin(), p.end());
  u.insert(u.end(), v.begin(), v.end());
  return u;
}

// Filled by the test before RunInTask and read inside the task.
std::vector<uint8_t> upload;

CImageSensorIMX414* Probe() {
  return sensortest::ProbeEntry<CImageSensorIMX414>(_sensorArrayDisplayLink, sensortest::NewBus(), "IMX414");
}

struct BootCase {
  char const* name;
  bool goodSignature;
};

TEST_F(Imx414, APatchSignedWithTheProvisioningKeyBootsTheSensor) {
  static BootCase const cases[] = {{"good signature", true}, {"bad signature", false}};
  for (auto const& c : cases) {
    World w(true);
    world = &w;
    std::array<uint8_t, 32> other = kSeed;
    // One changed byte in the seed gives a different key pair; the certificate keeps its form and
    // fails on the signature.
    other[0] ^= 0xFF;
    upload = Upload(c.goodSignature ? kSeed : other);
    static int seqRc, bootRc, keyRc;
    static bool es2, provisioned;
    static u8 key[128];
    static board::Time bootTime;
    static u16 patchCount;
    ASSERT_TRUE(RunInTask(
        [] {
          CImageSensorIMX414* s = Probe();
          ASSERT_NE(s, nullptr);
          es2 = s->IDGet() == 0x414;
          provisioned = s->ProvisionedGet();
          seqRc = s->SecureBootSeqSet(upload.data(), u32(upload.size()));
          patchCount = s->ListCountGet(2);
          board::Time const t0 = board::Now();
          bootRc = s->Boot();
          bootTime = board::Now() - t0;
          // Filled with a non-zero pattern so that the zeros expected after a failed boot prove
          // that the driver cleared the buffer.
          std::memset(key, 0xEE, sizeof key);
          keyRc = s->PublicKeyGet(key, 128);
          s->ConfigSet(0);
          s->LpdpLinkTraining();
          s->StreamingStart();
          // Mode 0 takes about 33.3 ms per frame, so 400 ms leaves room for about twelve frames;
          // the checks below need six.
          KS_delay(0, 400);
          s->StreamingStop();
          delete s;
        },
        {}, 5 * board::kSecond))
        << c.name;
    bool const dumped = Has("status dump:");
    bool const timeout = Has("IMX414 timeout!");
    Shutdown();
    EXPECT_TRUE(es2) << c.name;
    EXPECT_TRUE(provisioned) << c.name;
    EXPECT_EQ(seqRc, 0) << c.name;
    // The commit's 2 entries go, and 64 key bytes with a new 2-entry commit come: 114 in total.
    EXPECT_EQ(patchCount, 50 - 2 + 66) << c.name << ": the trailing commit replaced by the key and a commit";
    std::printf("%s: boot %.3f s virtual\n", c.name, double(bootTime) / 1e9);
    if (c.goodSignature) {
      EXPECT_EQ(bootRc, 1);
      EXPECT_EQ(keyRc, 128);
      std::array<uint8_t, 64> def;
      // No key was set by the host here, so the driver uploads its default one, and the sensor's
      // key follows from that and the unique identifier.
      std::memcpy(def.data(), IMX414SecureSettingsGet().defaultPublicKey, 64);
      auto const expected = chips::Imx414::SensorKeyOf(kUid, def);
      EXPECT_EQ(0, std::memcmp(key, expected.data(), 128));
      EXPECT_FALSE(dumped);
      ASSERT_GE(w.link.starts.size(), 6u);
      // Measured between the fifth and sixth starts, past the beginning of the stream.
      double const period = double(w.link.starts[5].start - w.link.starts[4].start) / 1e9;
      // Lines per frame times clocks per line over the clock rate: 27354464 / 820.8 MHz is 33.33
      // ms, about 30 frames a second.
      double const expectedPeriod = 7094.0 * 3856 / 820.8e6;
      EXPECT_NEAR(period / expectedPeriod, 1.0, 0.001);
      std::printf("frames at %.4f fps (mode 0: %.4f)\n", 1 / period, 1 / expectedPeriod);
    } else {
      EXPECT_EQ(bootRc, 0);
      EXPECT_GE(double(bootTime) / 1e9, 1.01) << "101 polls of 10 ms, each with its state read";
      EXPECT_LE(double(bootTime) / 1e9, 1.3);
      EXPECT_TRUE(timeout);
      EXPECT_TRUE(dumped);
      EXPECT_EQ(keyRc, 0);
      for (u8 b : key) ASSERT_EQ(b, 0) << "the key reads cleared";
      EXPECT_TRUE(w.sensor.Refused());
      EXPECT_EQ(w.link.starts.size(), 0u) << "an unbooted sensor streams nothing";
      // The stream was requested all the same; the model counted refused frames instead of sending
      // them.
      EXPECT_GE(w.sensor.FramesRefused(), 1u);
    }
  }
}

// Uploads the driver refuses or takes as they are: a second upload, parts
// longer than the bytes given, a sensor that is not provisioned (its patch
// keeps its length), a key not of 64 bytes; the host's key goes into the
// patch; BootSequence(2) leaves the key unread.
TEST_F(Imx414, UploadsAndKeys) {
  {
    World w(true);
    // Built without the trailing commit, so the driver has nothing to replace and must append.
    upload = Upload(kSeed, false);
    static int first, second, longer, keyRc, booted;
    static u16 count;
    static u16 firstKeyValue, lastReg;
    static u8 hostKey[64];
    for (int i = 0; i < 64; ++i) hostKey[i] = u8(0x40 + i);
    ASSERT_TRUE(RunInTask(
        [] {
          CImageSensorIMX414* s = Probe();
          ASSERT_NE(s, nullptr);
          s->PublicKeySet(hostKey, 63);  // refused: not 64 bytes
          s->PublicKeySet(hostKey, 64);
          std::vector<uint8_t> bad = upload;
          uint32_t huge = 0x7FFFFFF0;
          // Offset 8 is the patch length, here far more than the bytes given. This upload is tried
          // before the good one: the success of the first proper upload then shows that a refused
          // one does not count as uploaded.
          std::memcpy(bad.data() + 8, &huge, 4);
          longer = s->SecureBootSeqSet(bad.data(), u32(bad.size()));
          first = s->SecureBootSeqSet(upload.data(), u32(upload.size()));
          second = s->SecureBootSeqSet(upload.data(), u32(upload.size()));
          count = s->ListCountGet(2);
          sCImageSensorRegister const* p = s->ListGet(2);
          // Entries 0 to 47 are the patch itself, so entry 48 carries the first byte of the key,
          // 0x40 for the host's key and not the driver's default.
          firstKeyValue = p[48].value;
          // The last of the 114 entries is the second write of the commit.
          lastReg = p[count - 1].address;
          booted = s->BootSequence(2);
          u8 key[64];
          keyRc = s->PublicKeyGet(key, 64);
          delete s;
        },
        {}, 5 * board::kSecond));
    bool const refusedKey = Has("a public key of 63 bytes is not taken");
    bool const refusedParts = Has("exceed the");
    bool const again = Has("boot sequence already uploaded.");
    Shutdown();
    EXPECT_TRUE(refusedKey);
    EXPECT_EQ(longer, 1);
    EXPECT_TRUE(refusedParts);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_TRUE(again);
    EXPECT_EQ(count, 48 + 66) << "without trailing commit the patch grows by 66";
    EXPECT_EQ(firstKeyValue, 0x40) << "the host's key";
    EXPECT_EQ(lastReg, 0x1113);
    EXPECT_EQ(booted, 1);
    EXPECT_EQ(keyRc, 0) << "flag 2: the key is not read";
  }
  {
    // Without provisioning there is no key to insert, so the patch keeps its 48 entries and the 2
    // of the commit. The driver logs a warning, and the sensor still boots.
    World w(false);
    upload = Upload(kSeed);
    static int rc, booted;
    static u16 count;
    static bool provisioned;
    ASSERT_TRUE(RunInTask(
        [] {
          CImageSensorIMX414* s = Probe();
          ASSERT_NE(s, nullptr);
          provisioned = s->ProvisionedGet();
          rc = s->SecureBootSeqSet(upload.data(), u32(upload.size()));
          count = s->ListCountGet(2);
          booted = s->Boot();
          delete s;
        },
        {}, 5 * board::kSecond));
    bool const warned = Has("attempt to secure boot a non-provisioned sensor!");
    Shutdown();
    EXPECT_FALSE(provisioned);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(warned);
    EXPECT_EQ(count, 48 + 2) << "not extended";
    EXPECT_EQ(booted, 1);
    EXPECT_TRUE(w.sensor.Running());
  }
}

// Link-rate and charge-pump requests, an AUX read longer than the data
// registers and a standby while not streaming, as tables of requests.
TEST_F(Imx414, LinkRateChargePumpAuxAndStandbyRequests) {
  World w(false);
  world414 = &w;
  // Collects results inside the task and compares them after Shutdown, so one wrong answer does
  // not stop the requests that follow.
  struct Rc {
    int got;
    int want;
    char const* what;
  };
  static std::vector<Rc> rcs;
  static u64 overridden, cleared;
  static u32 pumpHz, pumpBad;
  static size_t standbyWrites;
  static u8 untouched;
  ASSERT_TRUE(RunInTask(
      [] {
        CImageSensorIMX414* s = Probe();
        ASSERT_NE(s, nullptr);
        s->ConfigSet(2);
        rcs.push_back({s->MipiFreqConfigSetWide(5), 1, "index 5 while not streaming"});
        rcs.push_back({s->MipiFreqConfigSetWide(3), 0, "index 3"});
        // Larger values than a table index are taken as the rate itself in units of 200 kHz: 27100
        // gives 5.42 GHz. That exceeds 32 bits, hence the 64-bit variables and the ull constants
        // below.
        rcs.push_back({s->MipiFreqConfigSetWide(27100), 0, "a raw code"});
        // Read between the two requests, since the next one removes the override and the rate
        // falls back to table entry 3.
        overridden = s->LpdpFreqGet();
        rcs.push_back({s->MipiFreqConfigSetWide(0xFFFF), 0, "0xFFFF clears the override"});
        cleared = s->LpdpFreqGet();
        rcs.push_back({s->ChargePumpFreqConfigSet(3), 1, "charge pump 3"});
        rcs.push_back({s->ChargePumpFreqConfigSet(1), 0, "charge pump 1"});
        pumpHz = s->ChargePumpFreqGet(1);
        // An index outside the table yields 0 and not a frequency.
        pumpBad = s->ChargePumpFreqGet(7);
        // The initialiser sets out[0] alone, which serves as the mark that must survive an AUX
        // read too long to carry out.
        u8 out[16] = {0xAB};
        s->LpdpLinkTraining();
        rcs.push_back({s->LPDPAuxRead(0x202, 16, out), 0, "a 16-byte AUX read"});
        untouched = out[0];
        // The write count before and after shows that the refused standby did not touch the
        // sensor.
        size_t const n = world414->sensor.writes.size();
        rcs.push_back({s->Standby(true), 1, "standby while not streaming"});
        standbyWrites = world414->sensor.writes.size() - n;
        delete s;
      },
      {}, 5 * board::kSecond));
  Shutdown();
  for (auto const& r : rcs) EXPECT_EQ(r.got, r.want) << r.what;
  EXPECT_EQ(overridden, 27100ull * 200000u);
  EXPECT_EQ(cleared, 26450ull * 200000u) << "entry 3 again";
  EXPECT_EQ(pumpHz, 25650000u);
  EXPECT_EQ(pumpBad, 0u);
  EXPECT_EQ(untouched, 0xAB) << "nothing read for 16 bytes";
  EXPECT_EQ(standbyWrites, 0u);
}

// Neither probe takes the other's sensor.
TEST_F(Imx414, AnImx405IsNeverTakenForAnImx414) {
  static bool as414, as405;
  {
    // Attached and detached by hand because World holds an IMX414. The bus has to be free again
    // before the second half attaches its own model.
    chips::Imx405 imx405;
    chips::Bus(0).Attach(&imx405);
    ASSERT_TRUE(RunInTask([] { as414 = Probe() != nullptr; }, {}, board::kSecond));
    Shutdown();
    chips::Bus(0).Detach(&imx405);
  }
  {
    World w(true);
    ASSERT_TRUE(RunInTask(
        [] {
          as405 = sensortest::ProbeEntry<CImageSensorIMX405>(_sensorArrayDisplayLink, sensortest::NewBus(), "IMX405") !=
                  nullptr;
        },
        {}, board::kSecond));
    Shutdown();
  }
  EXPECT_FALSE(as414);
  EXPECT_FALSE(as405);
}

}  // namespace

namespace {

// The serial and colours match those of the IMX405 description. Group 1 with extra 3 describes a
// pair of pixels, and the pixel at row 3000 is listed twice so that it must be counted once.
nvmgen::Json Module414() {
  return nvmgen::Json::parse(R"({
    "layout": "imx414", "moduleType": 18, "integrator": 72, "buildHigh": 65, "buildLow": 7, "lens": 5,
    "irFilter": 2, "actuator": 3, "serial": "C0H5140XAB12CDE0", "colour": [1100, 900, 1200, 800],
    "defects": [{"group": 0, "col": 100, "row": 200}, {"group": 1, "col": 300, "row": 400, "extra": 3},
                {"group": 4, "col": 500, "row": 3000}, {"group": 4, "col": 500, "row": 3000},
                {"group": 11, "col": 50, "row": 60}]
  })");
}

// Holds copies, as the driver is gone when they are checked. The pairs array has room for 20
// defects, with the row ahead of the column.
struct ModuleResult {
  int rc;
  sCImageSensorModuleInfo info;
  char serial[18];
  int serialBad;
  u32 defects;
  u16 pairs[40];
  u32 words, descriptor[3], packed[16];
  u8 lscValid;
  u8 lsc[660];
};
ModuleResult mr;

// Probes, loads the memory and copies the results out before deleting the driver. ModuleInfoGet
// comes first because the later getters depend on what it loaded; mr is cleared before it so that
// a failed load leaves zeros.
void ReadModule414() {
  CImageSensorIMX414* s = Probe();
  ASSERT_NE(s, nullptr);
  std::memset(&mr, 0, sizeof mr);
  mr.rc = s->ModuleInfoGet(&mr.info);
  std::memcpy(mr.serial, s->getSensorSerialNumString(), 18);
  mr.serialBad = s->SerialNumberBuild();
  mr.defects = s->DefectCountGet();
  // Four bytes per defect, capped at the 20 that mr.pairs can hold. With 500 defects the uncapped
  // copy would run far past the array.
  if (s->DefectsGet() != nullptr) std::memcpy(mr.pairs, s->DefectsGet(), std::min<u32>(mr.defects, 20) * 4);
  s->StaticDefectTableGet(4, mr.descriptor, &mr.words, nullptr);
  s->PerModuleLSCGet(&mr.lscValid, mr.lsc, nullptr, nullptr);
  // descriptor[0] is the address of the packed words, read while the driver still exists; at most
  // 16 are kept.
  u32 const* w = reinterpret_cast<u32 const*>(uintptr_t(mr.descriptor[0]));
  for (u32 i = 0; i < mr.words && i < 16 && w != nullptr; ++i) mr.packed[i] = w[i];
  delete s;
}

TEST_F(Imx414, TheModuleMemoryGivesModuleInformationSerialAndDefects) {
  World w(false);
  // The image is built in a lambda called on the spot, so that the generator's error text is
  // checked before the image is used.
  w.sensor.memory = [] {
    std::string e;
    auto im = nvmgen::Build(Module414(), &e);
    EXPECT_EQ(e, "");
    return im;
  }();
  ASSERT_TRUE(RunInTask(ReadModule414, {}, 5 * board::kSecond));
  Shutdown();
  ASSERT_EQ(mr.rc, 0);
  EXPECT_EQ(w.sensor.PageLoads(), 3u) << "probe, header, reload; then pages by selection";
  EXPECT_EQ(mr.info.moduleIntegrator, 72 >> 3);
  EXPECT_EQ(mr.info.lensId, 5);
  EXPECT_EQ(mr.info.actuatorId, 3);
  EXPECT_EQ(mr.info.focusId, 0x57AF);
  // High byte 65 is 0x41 and low byte 7, joined to 0x4107.
  EXPECT_EQ(mr.info.moduleBuild, 0x4107);
  EXPECT_EQ(mr.info.colorCal0[0], 1100 << 3);
  EXPECT_EQ(mr.info.colorCal0[3], 800 << 3);
  EXPECT_EQ(std::string(mr.serial, 16), "C0H5140XAB12CDE0");
  EXPECT_EQ(mr.serialBad, 0);
  EXPECT_EQ(mr.lscValid, 1);
  EXPECT_EQ(mr.lsc[0], 64);
  // 8 of the block, 2 of the pair, one (listed twice), one of type 11.
  EXPECT_EQ(mr.defects, 12u);
  // Searched for anywhere in the list, so the test does not depend on the position at which the
  // driver puts them.
  bool pairSecond = false, late = false;
  for (u32 i = 0; i < mr.defects && i < 20; ++i) {
    // The pair starts at row 400, column 300; its second pixel lies two rows down and two columns
    // to the left, at 402 and 298.
    pairSecond |= mr.pairs[2 * i] == 402 && mr.pairs[2 * i + 1] == 298;
    late |= mr.pairs[2 * i] == 60 && mr.pairs[2 * i + 1] == 50;
  }
  EXPECT_TRUE(pairSecond) << "type 1, extra 3: (X0 - 2, Y0 + 2)";
  EXPECT_TRUE(late) << "type 11 from 0x07E1";
  // Mode 4 keeps the coordinates: row 3000 after the marker, as 3000 - 2048.
  ASSERT_EQ(mr.words, 13u);
  // Eleven of the twelve pixels have rows below 2048 and fill words 0 to 10; the marker follows,
  // and then the pixel at row 3000.
  EXPECT_EQ(mr.packed[11], 0xFFFFFFu);
  EXPECT_EQ(mr.packed[12], ((3000u & 0x1FFF) << 13 | 500u) & 0xFFFFFFu);
  EXPECT_EQ(mr.packed[12] >> 13, 3000u - 2048u);
}

struct DamageCase {
  // A null logged text means that no message is required. The defect count is compared for the
  // variants other than pastend and map.
  char const* variant;
  char const* logged;
  u32 defects;
};

TEST_F(Imx414, ADamagedModuleMemoryIsReadWithoutReadingOutsideIt) {
  static DamageCase const cases[] = {
      {"pastend", "defect type 5 past the memory end", 0},
      {"toomany", "more than 500 defect pixels", 500},
      {"map", "IMX414 NVM: 0x00", 0},
      {"checkchar", nullptr, 12},
      {"shading", nullptr, 12},
  };
  for (auto const& c : cases) {
    // A new model for each variant, so that no state of the previous damage carries over.
    World w(false);
    std::string e;
    w.sensor.memory = nvmgen::Damage(Module414(), c.variant, &e);
    ASSERT_EQ(e, "") << c.variant;
    ASSERT_TRUE(RunInTask(ReadModule414, {}, 5 * board::kSecond)) << c.variant;
    bool const logged = c.logged == nullptr || Has(c.logged);
    Shutdown();
    EXPECT_EQ(mr.rc, 0) << c.variant;
    EXPECT_TRUE(logged) << c.variant;
    if (std::string(c.variant) == "checkchar") {
      EXPECT_EQ(mr.serialBad, 1);
    }
    // The shading grid is refused when its own bytes are damaged or when the memory map is; the
    // remaining variants leave it valid.
    EXPECT_EQ(mr.lscValid, std::string(c.variant) == "shading" || std::string(c.variant) == "map" ? 0 : 1)
        << c.variant << ": one flipped gain fails the check";
    if (std::string(c.variant) != "pastend" && std::string(c.variant) != "map") {
      EXPECT_EQ(mr.defects, c.defects) << c.variant;
    }
  }
  World w(false);
  // Set before the probe, unlike in the IMX405 test: this probe still finds the sensor, and the
  // failure appears in ModuleInfoGet as 1.
  w.sensor.memoryNotReady = true;
  ASSERT_TRUE(RunInTask(ReadModule414, {}, 5 * board::kSecond));
  bool const logged = Has("IMX414 Error NVM Read: StatByte: 0x0, i=19");
  Shutdown();
  EXPECT_EQ(mr.rc, 1);
  EXPECT_TRUE(logged);
}

}  // namespace
