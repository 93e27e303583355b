// The VD56 infrared sensor drivers as image capture drives them, on the
// booted board against the sensor model behind the I2C master: the probe's
// choice of revision class, the boot through every state of the sensor's
// firmware load, the key exchange and secure streaming checked against the
// keys the host holds, the uploaded boot sequence, module memory, the
// temperature, and the debug commands through the host model's debug
// channel; stalls, refused keys and bad uploads leave the sensor unbooted.
#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "SensorBus.h"
#include "drivers/I2C/CSMBusController.h"
#include "drivers/SENSOR/IMX303/CImageSensorIMX303.h"
#include "drivers/SENSOR/VD56G0/CImageSensorVD56G0.h"
#include "drivers/SENSOR/VD56G2/CImageSensorVD56G2.h"
#include "fwtest/board_test.h"
#include "i2c.h"
#include "lumo/CDebugAgent.h"
#include "lumo/rtxc/CEnvironment.h"
#include "vd56.h"

namespace {

using Vd56 = fwtest::BoardTest;
using G0 = CImageSensorVD56G0;
using G2 = CImageSensorVD56G2;

// Keeps a copy of each frame the sensor model reports, starts and ends in two separate lists. A
// frame in flight is in `starts` but not yet in `ends`, so the tests pair the two by the frame's
// sequence number and not by its index.
struct Recorder : chips::SensorLink {
  std::vector<chips::SensorFrame> starts, ends;
  void FrameStart(chips::SensorFrame const& f) override { starts.push_back(f); }
  void FrameEnd(chips::SensorFrame const& f) override { ends.push_back(f); }
};

// One sensor on I2C bus 0 for the length of a test or of one table row. The link is connected
// before the chip is attached, so no frame can start without a recorder. The destructor halts the
// sensor and detaches it while both members still exist; without the detach the bus would keep a
// pointer to a dead object for the next row. The tests call Shutdown() first and read the model
// afterwards, which works because the World outlives the board.
struct World {
  chips::Vd56 sensor;
  Recorder link;
  explicit World(chips::Vd56::Options const& o) : sensor(o) {
    sensor.Connect(&link);
    chips::Bus(0).Attach(&sensor);
  }
  ~World() {
    sensor.Halt();
    chips::Bus(0).Detach(&sensor);
  }
};

// Sets just the identity and the provisioning; whatever else Options holds keeps its default.
// Tests that need a stall, a silent chip or other key-check bytes change the returned copy before
// they build a World from it.
chips::Vd56::Options Chip(uint16_t device, uint8_t major, uint8_t minor, bool provisioned = false) {
  chips::Vd56::Options o;
  o.deviceId = device;
  o.major = major;
  o.minor = minor;
  o.provisioned = provisioned;
  return o;
}

using sensortest::NewBus;

// Through the entry of the infrared channel's probe list.
CImageSensor* Probe(CSMBusController* bus, sSensorModuleDeviceData const* module = nullptr) {
  // The list ends at the entry whose probe is null. This one entry serves both generations: a chip
  // of device 0x5062 comes back from G0::IsAttached as a second generation driver, so a caller
  // must know which chip it set up before it casts the result.
  for (sImageSensorProbeEntry const* e = _sensorArrayZorvu_CH3; e->probe != nullptr; ++e)
    if (e->probe == &G0::IsAttached) return e->probe(bus, "VD56", CEnvironment::instance, module, 0, 3);
  return nullptr;
}

// The host's key pair (P-224) and boot value.
std::array<uint8_t, 28> const kHostPrivate = {0x1e, 0xfc, 0x8b, 0x36, 0xe1, 0x46, 0xd1, 0x76, 0x46, 0xc4,
                                              0x48, 0x26, 0xae, 0xbc, 0x63, 0x79, 0x63, 0xf1, 0x87, 0xcd,
                                              0xe8, 0xbe, 0x97, 0xf4, 0xef, 0x92, 0x2d, 0x32};

// An uploaded boot sequence: header, then the three sections of records.
using Records = std::vector<std::array<uint8_t, 3>>;
// Lays out a 32-byte header of zeros with the section lengths at offsets 4, 8 and 12, then the
// records without any separator. For GoodBlob the lengths are 60, 120 and 0, and the whole is 32 +
// 180 = 212 bytes.
std::vector<uint8_t> Blob(Records const& cert, Records const& patch, Records const& fin) {
  std::vector<uint8_t> b(32, 0);
  // Stores the value with its low byte first whatever the host's byte order: a length of 60
  // becomes 3C 00 00 00.
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
  };
  // The lengths count bytes, not records, and a record is three bytes: register address high,
  // address low, value.
  put(4, uint32_t(cert.size() * 3));
  put(8, uint32_t(patch.size() * 3));
  put(12, uint32_t(fin.size() * 3));
  // The order has to match the header's: the lengths alone tell where one section stops and the
  // next begins.
  for (auto const* s : {&cert, &patch, &fin})
    for (auto const& r : *s) b.insert(b.end(), r.begin(), r.end());
  return b;
}
// Makes n records for consecutive registers from `first`, the address high byte first, unlike the
// header's lengths. The values are 7 times the index cut to a byte, so they differ from neighbour
// to neighbour: record 36 holds 252 and record 37 holds 259 - 256 = 3.
Records Upload(uint16_t first, unsigned n) {
  Records r;
  for (unsigned i = 0; i < n; ++i) r.push_back({uint8_t((first + i) >> 8), uint8_t(first + i), uint8_t(i * 7)});
  return r;
}

// Built once and kept for the whole run, so lambdas without captures can use it and its data
// pointer stays valid. Its 20 certificate and 40 patch records leave out the closing command,
// which the driver appends, and its final section is empty.
std::vector<uint8_t> const& GoodBlob() {
  static std::vector<uint8_t> const b = Blob(Upload(0x0900, 20), Upload(0x0C00, 40), {});
  return b;
}

// Sorts the driver that the probe returns into a Kind by what its methods answer, without asking
// for its type, and compares that with the table. A refused chip gives kNone, and each kNone row
// also names the line the refusal prints, so a probe that fails for another reason does not pass.
TEST_F(Vd56, ProbeChoosesTheRevisionClassAndRefusesUnknownChips) {
  enum Kind { kNone, kA0, kA4, kB0, kB2, kBA, kG2 };
  struct Case {
    uint16_t device;
    uint8_t major, minor;
    Kind kind;
    char const* message;  // what the refusal or the class prints
  };
  static Case const cases[] = {
      {0x5060, 0x0B, 0x05, kB0, nullptr},
      {0x5060, 0x0B, 0x25, kB2, nullptr},
      {0x5061, 0x0B, 0xA3, kBA, "Bruvik 0ba3"},
      {0x5061, 0x0B, 0x03, kNone, "UNRECOGNIZED BRUVIK VERSION! 0b03"},
      {0x5062, 0x0B, 0x01, kG2, "Fendril 0b01"},
      {0x5062, 0x0B, 0x11, kNone, "UNRECOGNIZED FENDRIL VERSION! 0b11"},
      {0x5061, 0x0A, 0x12, kA4, "VD56G0 chip status: a000"},
      {0x5060, 0x0A, 0x02, kA0, "VD56G0 chip status: a000"},
      {0x5063, 0x0B, 0x05, kNone, "VD56G0: UNRECOGNIZED DID 5063"},
      {0x5060, 0x0C, 0x00, kNone, "UNRECOGNIZED SENSOR VERSION! 0c00"},
  };
  for (auto const& c : cases) {
    World w(Chip(c.device, c.major, c.minor));
    // Static because the lambda that runs on the board captures nothing. A static also keeps its
    // value from one table row to the next, which is why the lambda sets it to kNone before it can
    // return early.
    static Kind found;
    ASSERT_TRUE(RunInTask(
        [] {
          CImageSensor* s = Probe(NewBus());
          found = kNone;
          if (s == nullptr) return;
          EXPECT_EQ(s->IDGet(), 0xD56);
          EXPECT_EQ(s->IsMonochromeSensor(), 1);
          // This question is put before the cast to G0, since only the second generation answers 0
          // here and its driver is used as a G2 elsewhere.
          if (s->IsBootRequired() == 0) {
            found = kG2;
          } else {
            auto* g = static_cast<G0*>(s);
            // A bus clock of 400000 marks the early silicon. The two further values must then both
            // fit, the shortest exposure being 3 x 162000000 / 10000 = 48600; if either is off,
            // `found` becomes kNone and the row fails.
            if (g->BusClockGet() == 400000)
              found = g->ChipStatusGet() == 0xA000 && g->MinEITGet(0) == 3 * 162000000u / 10000 ? kA0 : kNone;
            else
              found = g->PDPPresetGet() == 0 ? kB0 : kB2;  // B2 and BA own a preset
          }
        },
        {}, 2 * board::kSecond));
    std::string text = TerminalText();
    Shutdown();
    // A4 shares its class with A0, and BA with B2, so the table's finer kinds are folded to what
    // the driver's answers can tell apart.
    Kind want = c.kind == kA4 ? kA0 : c.kind == kBA ? kB2 : c.kind;
    EXPECT_EQ(found, want) << std::hex << c.device << " " << int(c.major) << int(c.minor);
    if (c.message != nullptr) {
      EXPECT_NE(text.find(c.message), std::string::npos) << c.message;
    }
  }
}

TEST_F(Vd56, HostModuleDataOfAnotherSensorRefuseTheProbeWithoutBusTraffic) {
  World w(Chip(0x5060, 0x0B, 0x05));
  ASSERT_TRUE(RunInTask(
      [&] {
        // The first four bytes are the payload length, low byte first, here 4; the other four
        // bytes are the payload.
        static uint8_t raw[8] = {4, 0, 0, 0, 0x29, 0x02, 0, 0};
        EXPECT_EQ(Probe(NewBus(), reinterpret_cast<sSensorModuleDeviceData const*>(raw)), nullptr);
      },
      {}, board::kSecond));
  // Not one transfer may be recorded, so the probe has to decide from the host's data before it
  // first addresses the chip. Starting the bus controller in NewBus must not show up here either.
  EXPECT_TRUE(chips::Bus(0).transfers.empty());
  Shutdown();
}

// Each driver boots, programs a mode and streams at the rate its registers
// give; the virtual time of the boot and of the first frame is printed.
TEST_F(Vd56, EachSensorBootsThroughEveryStateAndStreamsAtItsFrameRate) {
  // The frame period is linesPerFrame times lineSeconds. For the first three rows that is 1972 x
  // 1368 / 162e6 = 16.652 ms, about 60.05 frames a second; for the last it is 2280 x 1228 / 168e6
  // = 16.666 ms, just over 60.
  struct Case {
    char const* name;
    chips::Vd56::Options chip;
    u32 config;
    double linesPerFrame, lineSeconds;
  };
  static Case const cases[] = {
      {"VD56G0B0 configuration 0", Chip(0x5060, 0x0B, 0x05), 0, 1972, 1368 / 162e6},
      {"VD56G0B2", Chip(0x5060, 0x0B, 0x25), 0, 1972, 1368 / 162e6},
      {"VD56G0BA", Chip(0x5061, 0x0B, 0xA3), 0, 1972, 1368 / 162e6},
      {"VD56G2MI", Chip(0x5062, 0x0B, 0x01), 0, 2280, 1228 / 168e6},
  };
  for (auto const& c : cases) {
    World w(c.chip);
    static board::Time probed, booted, started;
    static int rc;
    static Case const* cc;
    // The lambda has no captures and reaches its table row through this static pointer, so it has
    // to be set before RunInTask.
    cc = &c;
    ASSERT_TRUE(RunInTask(
        [] {
          CImageSensor* s = Probe(NewBus());
          // A failed ASSERT in here leaves the lambda, not the test: the lines after RunInTask may
          // still run, with the statics as the last row left them.
          ASSERT_NE(s, nullptr);
          probed = board::Now();
          // Nothing calls Boot first, so ConfigSet carries the sensor through its whole boot as
          // well. The boot time printed below therefore includes the writing of the configuration.
          rc = s->ConfigSet(cc->config);
          booted = board::Now();
          s->StreamingStart();
          started = board::Now();
          KS_delay(0, 400);
          s->StreamingStop();
        },
        {}, 3 * board::kSecond))
        << c.name;
    Shutdown();
    EXPECT_EQ(rc, 0) << c.name;
    using S = chips::Vd56;
    // The lists are compared whole, so a state that is skipped, repeated or out of order fails.
    // The second kReady comes from StreamingStop.
    std::vector<uint8_t> walk = {S::kSystemUp,      S::kClockConfigured, S::kCertificateAccepted,
                                 S::kPatchAccepted, S::kReady,           S::kStreaming,
                                 S::kReady};
    EXPECT_EQ(w.sensor.states, walk) << c.name;
    auto const& st = w.link.starts;
    // At least four starts give three periods to measure, and they make the reads of st[0] below
    // valid.
    ASSERT_GE(st.size(), 4u) << c.name;
    double period = c.linesPerFrame * c.lineSeconds;
    // Neighbouring starts may differ from the period by no more than 2 ns, so a register value
    // that is one line off, over 7000 ns, cannot pass. The bound `i + 1 < size` keeps st[i + 1]
    // inside the list.
    for (size_t i = 0; i + 1 < st.size(); ++i)
      EXPECT_NEAR(double(st[i + 1].start - st[i].start), period * 1e9, 2.0) << c.name << " frame " << i;
    EXPECT_EQ(st[0].frameLength, c.linesPerFrame) << c.name;
    EXPECT_EQ(st[0].width, 1104) << c.name;
    // 1312 lines is the picture alone. Configuration 2 adds three embedded lines and gives 1315,
    // which SlaveStartAndTheNonceFallback checks.
    EXPECT_EQ(st[0].height, 1312) << c.name;
    // The times are printed as figures and not checked, so a slower boot shows here without
    // failing the test.
    std::printf("[ figure ] %s: boot %.3f ms, first frame %.3f ms after the start (%.3f fps)\n", c.name,
                double(booted - probed) / 1e6, double(st[0].start - started) / 1e6, 1.0 / period);
  }
}

// The stream pause: standby entered just after a frame start lets that
// frame end whole (capture waits for its data) and starts no frame until the
// standby is left, when the sensor streams again.
TEST_F(Vd56, StandbyEndsTheFrameInFlightAndStartsNoOther) {
  World w(Chip(0x5060, 0x0B, 0x05));
  static Recorder* link;
  static size_t startsAtStandby, endsAtStandby, startsInStandby;
  static board::Time standbyAt;
  link = &w.link;
  ASSERT_TRUE(RunInTask(
      [] {
        CImageSensor* s = Probe(NewBus());
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(s->ConfigSet(0), 0);
        s->StreamingStart();
        KS_delay(0, 100);
        // Waits for the count to change, so that Standby(true) falls just after a frame start,
        // with nearly the whole frame still to come. The loop has no limit of its own; a sensor
        // that starts no further frame is caught by the time given to RunInTask.
        size_t const n = link->starts.size();
        while (link->starts.size() == n) KS_delay(0, 1);
        s->Standby(true);
        // Taken after Standby has returned. A frame end later than this time therefore lies after
        // the standby was in force, not during the call.
        standbyAt = board::Now();
        startsAtStandby = link->starts.size();
        endsAtStandby = link->ends.size();
        // Long enough for several frames at the 16.652 ms period, so an unchanged start count
        // means that the sensor has really paused.
        KS_delay(0, 150);
        startsInStandby = link->starts.size();
        s->Standby(false);
        KS_delay(0, 150);
        s->StreamingStop();
      },
      {}, 3 * board::kSecond));
  Shutdown();
  auto const& starts = w.link.starts;
  auto const& ends = w.link.ends;
  // One start would do for the index startsAtStandby - 1; asking for two also shows that frames
  // were flowing before the pause.
  ASSERT_GE(startsAtStandby, 2u);
  // The frame begun before the standby ends after it, once.
  chips::SensorFrame const& cut = starts[startsAtStandby - 1];
  // One end fewer than starts means that exactly one frame was in flight when the standby was
  // entered.
  EXPECT_EQ(endsAtStandby, startsAtStandby - 1);
  auto it = std::find_if(ends.begin(), ends.end(), [&](auto const& f) { return f.sequence == cut.sequence; });
  ASSERT_NE(it, ends.end());
  EXPECT_GT(it->end, standbyAt);
  EXPECT_EQ(startsInStandby, startsAtStandby);
  // Three more starts after the standby is left, without another StreamingStart, show that the
  // sensor takes up streaming by itself.
  EXPECT_GE(starts.size(), startsAtStandby + 3);
}

TEST_F(Vd56, EarlyBootLeavesTheFinalCommandToTheFirstConfiguration) {
  World w(Chip(0x5060, 0x0B, 0x05));
  static unsigned certAfterBoot, patchAfterBoot;
  static u8 bootedAfterBoot;
  ASSERT_TRUE(RunInTask(
      [&] {
        auto* s = static_cast<G0*>(Probe(NewBus()));
        ASSERT_NE(s, nullptr);
        // Boot returns 1 although all went well, while a 1 from ConfigSet or SecureBootSeqSet is a
        // refusal. What was reached has to be read from BootedGet and from the sensor's state.
        EXPECT_EQ(s->Boot(), 1);
        // The flag and the byte counts are copied before ConfigSet runs. The same counters are
        // read again after Shutdown, and equal numbers show that the second run uploaded nothing.
        bootedAfterBoot = s->BootedGet();
        certAfterBoot = w.sensor.certificateBytes;
        patchAfterBoot = w.sensor.patchBytes;
        EXPECT_EQ(w.sensor.StateValue(), chips::Vd56::kPatchAccepted);
        EXPECT_EQ(s->ConfigSet(0), 0);
        EXPECT_EQ(s->BootedGet(), 1);
        // Two boot runs are expected: the early one, which stops at kPatchAccepted, and the one
        // inside ConfigSet, which sends the final command and brings the sensor to kReady.
        EXPECT_EQ(s->BootCountGet(), 2u);
      },
      {}, 2 * board::kSecond));
  Shutdown();
  EXPECT_EQ(bootedAfterBoot, 0);
  EXPECT_EQ(certAfterBoot, 406u);
  EXPECT_EQ(patchAfterBoot, 1666u);
  // The second run found both uploads confirmed and sent neither again.
  EXPECT_EQ(w.sensor.certificateBytes, 406u);
  EXPECT_EQ(w.sensor.patchBytes, 1666u);
  EXPECT_EQ(w.sensor.StateValue(), chips::Vd56::kReady);
}

// A provisioned sensor boots only from the host's sequence, takes the host
// key, derives the session key the host derives too, and tags each secure
// frame with it and the host's nonce.
TEST_F(Vd56, SecureStreamingRunsOnTheKeysTheHostHolds) {
  World w(Chip(0x5060, 0x0B, 0x05, true));
  static std::array<uint8_t, 56> hostPublic;
  hostPublic = chips::Vd56::PublicKeyOf(kHostPrivate);
  static std::vector<uint8_t> bootValue(32);
  // The boot value is the bytes 0xA0 to 0xBF. Its content is free, but the driver and the host's
  // calculation below must use the same 32 bytes, since the session key depends on them.
  for (unsigned i = 0; i < 32; ++i) bootValue[i] = uint8_t(0xA0 + i);
  static u64 const kNonce = 0x0123456789ABCDEFull;
  static u8 sensorKey[56], status[8];
  static int keyLength;
  ASSERT_TRUE(RunInTask(
      [] {
        auto* s = static_cast<G0*>(Probe(NewBus()));
        ASSERT_NE(s, nullptr);
        // The sequence goes in before Boot: this sensor takes no other, and Boot would otherwise
        // have nothing it accepts.
        ASSERT_EQ(s->SecureBootSeqSet(GoodBlob().data(), u32(GoodBlob().size())), 0);
        // Image capture's order: the early boot, the host's keys, the
        // sensor's key (which completes the boot, with the exchange).
        EXPECT_EQ(s->Boot(), 1);
        s->PublicKeySet(hostPublic.data(), 56, kNonce, bootValue.data(), 32);
        keyLength = s->PublicKeyGet(sensorKey, 56, status, 8);
        ASSERT_EQ(s->ConfigSet(2), 0);
        EXPECT_EQ(s->SecureStreamingGet(), 1);
        ASSERT_EQ(s->StreamingStart(), 0);
        KS_delay(0, 100);
        s->StreamingStop();
      },
      {}, 3 * board::kSecond));
  std::string text = TerminalText();
  Shutdown();
  EXPECT_NE(text.find("VD56G0 S streaming on"), std::string::npos);
  // The host's half of the key agreement: its own private key, the sensor's public key and the
  // boot value. The sensor made its key from its private key and hostPublic, so the two match only
  // if the driver passed on the public key and the boot value unchanged.
  std::vector<uint8_t> session = chips::Vd56::SessionKeyOf(kHostPrivate, w.sensor.PublicKey(), bootValue);
  // Two empty keys would compare equal, so an exchange that never took place must fail here first.
  ASSERT_FALSE(session.empty());
  EXPECT_EQ(w.sensor.SessionKey(), session);
  EXPECT_EQ(w.sensor.Nonce(), kNonce);
  // The loop below would pass on an empty list; at least two tags also show that the tag is made
  // anew for each frame.
  ASSERT_GE(w.sensor.secureTags.size(), 2u);
  for (auto const& t : w.sensor.secureTags) EXPECT_EQ(t.second, chips::Vd56::Tag(session, kNonce, t.first));
  // The sensor's key read back through the boot's key request.
  EXPECT_EQ(keyLength, 56);
  EXPECT_EQ(0, std::memcmp(sensorKey, w.sensor.PublicKey().data(), 56));
  // Module-memory revision 0, key-check bytes 0x5A 0xC3 0x01 reversed.
  u8 const wantStatus[8] = {0, 0, 0, 0, 0, 0x01, 0xC3, 0x5A};
  EXPECT_EQ(0, std::memcmp(status, wantStatus, 8));
}

// Without a host key the default key of the product settings goes to the
// sensor (which then streams plainly); the settings can replace it.
TEST_F(Vd56, TheDefaultHostKeyComesFromTheProductSettings) {
  static std::array<uint8_t, 28> other = kHostPrivate;
  // Changes the last byte from 0x32 to 0x67, which gives a second private key and so a public key
  // that differs from the test's usual one.
  other[27] ^= 0x55;
  static std::array<uint8_t, 56> otherPublic;
  otherPublic = chips::Vd56::PublicKeyOf(other);
  // The round with untouched settings comes first, so that its comparison is with the built-in
  // default and not with a key that the other round has stored.
  for (bool replaced : {false, true}) {
    World w(Chip(0x5060, 0x0B, 0x05, true));
    static bool swap;
    swap = replaced;
    ASSERT_TRUE(RunInTask(
        [] {
          if (swap) {
            // The settings are fetched, changed in one field and stored again as a whole, so the
            // other fields keep their values. This is done before the probe, so the driver is
            // created with the new key already in place.
            sVD56ProductSettings s = VD56ProductSettingsGet();
            std::memcpy(s.defaultHostPublicKey, otherPublic.data(), 56);
            VD56ProductSettingsSet(s);
          }
          auto* s = static_cast<G0*>(Probe(NewBus()));
          ASSERT_NE(s, nullptr);
          ASSERT_EQ(s->SecureBootSeqSet(GoodBlob().data(), u32(GoodBlob().size())), 0);
          ASSERT_EQ(s->ConfigSet(2), 0);
          EXPECT_EQ(s->SecureStreamingGet(), 0);
          EXPECT_EQ(s->StreamingStart(), 0);
          KS_delay(0, 50);
        },
        {}, 3 * board::kSecond));
    Shutdown();
    std::array<uint8_t, 56> sent{};
    // Reads back the 56 registers from 0x072A to 0x0761 to see which host key the driver wrote.
    // Looking at the sensor's side catches a key that was selected but not sent.
    for (unsigned i = 0; i < 56; ++i) sent[i] = w.sensor.Value(uint16_t(0x072A + i));
    if (replaced)
      EXPECT_EQ(sent, otherPublic);
    else
      EXPECT_EQ(0, std::memcmp(sent.data(), VD56ProductSettingsGet().defaultHostPublicKey, 56));
    // The exchange has run even though the stream is plain: having a session key is not enough for
    // secure frames. The lambda never stops the stream, so Streaming() can still be asked after
    // Shutdown.
    EXPECT_FALSE(w.sensor.SessionKey().empty());
    EXPECT_TRUE(w.sensor.Streaming());
    EXPECT_FALSE(w.sensor.SecureStreaming());
  }
}

// A boot that stalls in any state, a sensor that never comes up, a key the
// sensor refuses and a provisioned sensor without the host's sequence: the
// sensor stays unbooted, the configuration and the start are refused and
// the status registers are dumped.
TEST_F(Vd56, BootStallsAndRefusedKeysLeaveTheSensorUnbooted) {
  struct Case {
    char const* name;
    uint8_t stallIn;
    bool neverUp, provisioned, badKey, upload;
    char const* error;
  };
  static Case const cases[] = {
      {"clock step", chips::Vd56::kSystemUp, false, false, false, false, nullptr},
      {"certificate", chips::Vd56::kClockConfigured, false, false, false, false, nullptr},
      {"patch", chips::Vd56::kCertificateAccepted, false, false, false, false, nullptr},
      {"leaving boot", chips::Vd56::kPatchAccepted, false, false, false, false, nullptr},
      {"never up", 0, true, false, false, false, "sensor not up!"},
      {"host key refused", 0, false, true, true, true, nullptr},
      {"provisioned, no upload", 0, false, true, false, false, nullptr},
  };
  for (auto const& c : cases) {
    chips::Vd56::Options o = Chip(0x5060, 0x0B, 0x05, c.provisioned);
    // Every other row passes 0 here, which sets no stall; the states with a name make the model
    // stay where it is when it gets there.
    o.stallIn = c.stallIn;
    o.neverUp = c.neverUp;
    World w(o);
    static Case const* cc;
    cc = &c;
    static int config, start;
    static u8 booted;
    ASSERT_TRUE(RunInTask(
        [] {
          auto* s = static_cast<G0*>(Probe(NewBus()));
          ASSERT_NE(s, nullptr);
          // Of the two provisioned rows only the one with the bad key gets a sequence. Without it
          // the boot would fail before the key is looked at, and the row would test the same thing
          // as the last one.
          if (cc->upload) {
            ASSERT_EQ(s->SecureBootSeqSet(GoodBlob().data(), u32(GoodBlob().size())), 0);
          }
          if (cc->badKey) {
            // 56 bytes of 0x11 have the length of a P-224 public key, two coordinates of 28 bytes,
            // but are not a point on the curve. The driver takes them, and it is the sensor that
            // refuses.
            u8 notAPoint[56];
            std::memset(notAPoint, 0x11, sizeof notAPoint);
            s->PublicKeySet(notAPoint, 56, 0, nullptr, 0);
          }
          config = s->ConfigSet(2);
          booted = s->BootedGet();
          // The start is tried although the configuration was refused: it must return 1 as well
          // and leave the sensor not streaming, rather than start one that is half set up.
          start = s->StreamingStart();
        },
        {}, 5 * board::kSecond))
        << c.name;
    std::string text = TerminalText();
    Shutdown();
    EXPECT_EQ(config, 1) << c.name;
    EXPECT_EQ(booted, 0) << c.name;
    EXPECT_EQ(start, 1) << c.name;
    EXPECT_FALSE(w.sensor.Streaming()) << c.name;
    EXPECT_NE(text.find("VD56G0 boot up(1) failed. 0"), std::string::npos) << c.name;
    EXPECT_NE(text.find("0790 : "), std::string::npos) << c.name << ": the dump";
    if (c.badKey) {
      // Exactly one refusal: the key did reach the sensor, and the driver did not offer it again.
      EXPECT_EQ(w.sensor.hostKeysRefused, 1u);
    }
  }
}

// The section lengths of an uploaded sequence are checked against its size
// (in 64 bits); each class appends its own section commands.
TEST_F(Vd56, UploadedBootSequencesAreCheckedAndTerminated) {
  // `counts` are the list lengths after the driver has added its commands. `ends` holds the last
  // register of each section and may be shorter than three, because an empty list has no last
  // entry.
  struct Case {
    char const* name;
    std::vector<uint8_t> blob;
    bool g2, ok;
    std::vector<u16> counts;  // certificate, patch, final
    std::vector<sCImageSensorRegister> ends;
  };
  // Starts from a blob that is accepted, so that the changed lengths are the one thing that can
  // make the driver refuse it.
  std::vector<uint8_t> wrap = GoodBlob();
  // 0xFFFFFFF4 + 0x0C + 0x3C wraps to 0x3C in 32 bits, which would "fit".
  uint32_t const w1 = 0xFFFFFFF4u, w2 = 0x0C;
  for (int i = 0; i < 4; ++i) {
    // The two lengths replace GoodBlob's 60 and 120 at the same offsets and with the low byte
    // first, as Blob writes them.
    wrap[4 + i] = uint8_t(w1 >> (8 * i));
    wrap[8 + i] = uint8_t(w2 >> (8 * i));
  }
  std::vector<uint8_t> longer = GoodBlob();
  // The header now asks for 60 + 120 + 3 = 183 bytes of records where 180 follow, one record too
  // many.
  longer[12] = 3;  // a final section past the end
  Records endsWithCmd = Upload(0x0900, 3);
  // This record writes 4 to register 0x0100, the very command the first generation puts at the end
  // of a certificate section. The driver must recognise it: the row expects 4 records, not 5. The
  // same row shows that an empty patch section still gets its command, count 1, and that two final
  // records become three.
  endsWithCmd.push_back({0x01, 0x00, 0x04});
  static std::vector<Case> cases;
  cases = {
      {"first generation", GoodBlob(), false, true, {21, 41, 0}, {{0x0100, 4}, {0x0100, 8}}},
      {"second generation", GoodBlob(), true, true, {21, 41, 0}, {{0x0200, 2}, {0x0200, 4}}},
      {"own command kept",
       Blob(endsWithCmd, {}, Upload(0x0C00, 2)),
       false,
       true,
       {4, 1, 3},
       {{0x0100, 4}, {0x0100, 8}, {0x0100, 0x10}}},
      {"lengths wrap", wrap, false, false, {}, {}},
      {"final past the end", longer, false, false, {}, {}},
      {"short header", std::vector<uint8_t>(31, 0), true, false, {}, {}},
  };
  World w0(Chip(0x5060, 0x0B, 0x05));
  ASSERT_TRUE(RunInTask(
      [] {
        CSMBusController* bus = NewBus();
        for (auto const& c : cases) {
          // The drivers are made directly, without a probe, as the lists can be checked before any
          // boot. New ones are needed for each row because a driver takes just one sequence.
          auto* b0 = new CImageSensorVD56G0B0("b0", CEnvironment::instance, bus, nullptr, 0x0B05);
          auto* g2 = new CImageSensorVD56G2MI("g2", CEnvironment::instance, bus, nullptr, 0x0B01);
          int rc = c.g2 ? g2->SecureBootSeqSet(c.blob.data(), u32(c.blob.size()))
                        : b0->SecureBootSeqSet(c.blob.data(), u32(c.blob.size()));
          EXPECT_EQ(rc, c.ok ? 0 : 1) << c.name;
          sVD56BootLists const& l = c.g2 ? g2->BootListsGet() : b0->BootListsGet();
          if (c.ok) {
            EXPECT_EQ(l.certificate.count, c.counts[0]) << c.name;
            EXPECT_EQ(l.patch.count, c.counts[1]) << c.name;
            EXPECT_EQ(l.final.count, c.counts[2]) << c.name;
            sVD56RegList const* lists[3] = {&l.certificate, &l.patch, &l.final};
            // Runs over `ends`, not over all three lists. In the GoodBlob rows the final list has
            // count 0, and list[count - 1] would read in front of it.
            for (size_t i = 0; i < c.ends.size(); ++i) {
              sCImageSensorRegister last = lists[i]->list[lists[i]->count - 1];
              EXPECT_EQ(last.address, c.ends[i].address) << c.name << " section " << i;
              EXPECT_EQ(last.value, c.ends[i].value) << c.name << " section " << i;
            }
            // A second upload is refused.
            EXPECT_EQ(c.g2 ? g2->SecureBootSeqSet(c.blob.data(), u32(c.blob.size()))
                           : b0->SecureBootSeqSet(c.blob.data(), u32(c.blob.size())),
                      1);
          } else {
            EXPECT_EQ(l.certificate.count, 0) << c.name << ": nothing taken";
          }
          // `l` is bound to what BootListsGet returned, so both drivers stay alive until the last
          // look at the lists.
          delete b0;
          delete g2;
        }
      },
      {}, 2 * board::kSecond));
  Shutdown();
}

// The second generation boots from the host's sequence on its own boot
// register, and counts as booted after its final command only when the
// sensor reached ready; the early boot without it is taken as booted.
TEST_F(Vd56, SecondGenerationIsBootedOnlyWhenItsStateSaysReady) {
  // The early boot is expected to report booted in all four rows, the two stalled ones included.
  // What tells them apart is `config`, the result of the later ConfigSet, which is 1 when the
  // sensor did not reach ready.
  struct Case {
    char const* name;
    uint8_t stallIn;
    bool upload;
    int config;
    u8 bootedAfterEarlyBoot;
  };
  static Case const cases[] = {
      {"uploaded sequence", 0, true, 0, 1},
      {"built-in sequence", 0, false, 0, 1},
      {"lists not taken", chips::Vd56::kSystemUp, false, 1, 1},
      {"patch not taken", chips::Vd56::kCertificateAccepted, true, 1, 1},
  };
  for (auto const& c : cases) {
    chips::Vd56::Options o = Chip(0x5062, 0x0B, 0x01);
    o.stallIn = c.stallIn;
    World w(o);
    static Case const* cc;
    cc = &c;
    static int config;
    static u8 early;
    ASSERT_TRUE(RunInTask(
        [] {
          // The cast holds because Chip(0x5062, 0x0B, 0x01) makes the shared probe return the
          // second generation's driver.
          auto* s = static_cast<G2*>(Probe(NewBus()));
          ASSERT_NE(s, nullptr);
          // The second generation's patch window starts at 0x0F00.
          static std::vector<uint8_t> const blob = Blob(Upload(0x0900, 20), Upload(0x0F00, 40), {});
          if (cc->upload) {
            ASSERT_EQ(s->SecureBootSeqSet(blob.data(), u32(blob.size())), 0);
          }
          EXPECT_EQ(s->Boot(), 1);
          early = s->BootedGet();
          config = s->ConfigSet(0);
          // The stream is started only on a configuration that was taken, so after Shutdown the
          // sensor must be streaming in exactly the rows where `config` is 0.
          if (config == 0) {
            EXPECT_EQ(s->StreamingStart(), 0);
            KS_delay(0, 50);
          }
        },
        {}, 3 * board::kSecond))
        << c.name;
    Shutdown();
    EXPECT_EQ(early, c.bootedAfterEarlyBoot) << c.name;
    EXPECT_EQ(config, c.config) << c.name;
    EXPECT_EQ(w.sensor.Streaming(), c.config == 0) << c.name;
    if (c.upload && c.stallIn == 0) {
      // The section's 20 data bytes have been counted twice by the end. The first generation
      // behaves differently: there the counts stand still after the early boot.
      EXPECT_EQ(w.sensor.certificateBytes, 2u * 20u) << c.name;
    }
  }
}

// A module memory of 1024 bytes with a distinct value in each field the tests read, so that a
// field taken from the wrong offset shows. Tests needing another layout or a fault edit the copy
// they get.
std::vector<uint8_t> ModuleImage() {
  std::vector<uint8_t> m(1024, 0);
  static uint8_t const serial[11] = {0x01, 0x23, 0x45, 0x67, 0x0A, 0xBC, 0xDE, 0x00, 0x12, 0x34, 0x56};
  std::memcpy(&m[0x1AF], serial, 11);
  // These eight bytes come back as moduleIdBytes, the last one 0xD7, and as the text
  // "d0d1d2d3d4d5d6d7" in the module printout.
  for (int i = 0; i < 8; ++i) m[0x0D4 + i] = uint8_t(0xD0 + i);
  m[0x19C] = 0x0C;  // revision at 0x1C0
  // Several fields sit above bit 0 of their byte: 0x14 is 5 << 2, 0x60 is 3 << 5, 0x0C is 3 << 2
  // and 0xA0 is 5 << 5. A parser that forgets the shift returns the whole byte.
  m[0x19F] = 0x14;  // integrator 5
  m[0x1A0] = 0x42;  // build
  m[0x1A2] = 0x60;  // IR filter 3
  m[0x1A4] = 0x0C;  // sensor version 3
  m[0x1A6] = 0xA0;  // lens 5
  m[0x1C0] = 2;
  // The 9 x 9 lens shading grid fills 0x1E5 to 0x235, with its check byte right behind it at
  // 0x236.
  for (int i = 0; i < 81; ++i) m[0x1E5 + i] = 0x40;
  m[0x1E5] = 0x50;  // a brighter corner, so the extrapolation shows
  uint32_t sum = 0;
  for (int i = 0; i < 81; ++i) sum += m[0x1E5 + i];
  // Makes the grid and its check byte add up to 0 in the low eight bits. The sum is 80 x 0x40 +
  // 0x50 = 0x1450, so the check byte is 0xB0, and 0x50 + 0xB0 = 0x100. It must be computed after
  // the last change to the grid.
  m[0x236] = uint8_t(-sum);
  // Four phase-detection markers at 0x3F7 to 0x3FA. Clearing just one of them makes the driver
  // report the section as invalid, as HostModuleDataAreUsedWithoutReadingTheSensor does.
  for (int i = 0; i < 4; ++i) m[0x3F7 + i] = 1;
  m[0x1C4] = 0x12, m[0x1C5] = 0x34, m[0x1C6] = 0x56, m[0x1C7] = 0x78;
  return m;
}

TEST_F(Vd56, ModuleMemoryIsReadThroughTheWindowAndParsed) {
  chips::Vd56::Options o = Chip(0x5060, 0x0B, 0x25);
  World w(o);
  w.sensor.nvm = ModuleImage();
  static u8 part[16];
  static u32 got;
  static u8 loadedAfterPart, loadedAfterAll;
  static sCImageSensorModuleInfo info;
  ASSERT_TRUE(RunInTask(
      [] {
        auto* s = static_cast<G0*>(Probe(NewBus()));
        ASSERT_NE(s, nullptr);
        // Nothing has booted or configured the sensor yet, so the read must work on a driver fresh
        // from the probe. A part of 16 bytes must not set the loaded flag, or later calls would
        // take the rest of the memory as read; ModuleInfoGet below does set it.
        got = s->NVMDataGet(0x100, part, 16, false);
        loadedAfterPart = s->NvmLoadedGet();
        s->ModuleInfoGet(&info);
        loadedAfterAll = s->NvmLoadedGet();
      },
      {}, 3 * board::kSecond));
  Shutdown();
  EXPECT_EQ(got, 16u);
  EXPECT_EQ(0, std::memcmp(part, &w.sensor.nvm[0x100], 16));
  EXPECT_EQ(loadedAfterPart, 0);
  EXPECT_EQ(loadedAfterAll, 1);
  char serial[18];
  // The expected text comes from the IMX303 driver's formatter on the same 11 bytes, so the two
  // drivers have to write serial numbers alike.
  CImageSensorIMX303::getSensorSerialNumStringUT(serial, 18, &w.sensor.nvm[0x1AF]);
  EXPECT_STREQ(info.moduleSerialNumString, serial);
  // serial[3] is a character, so its code is added and not the digit's value: '0' is 48 and gives
  // 2010, '5' gives 2015.
  EXPECT_EQ(info.moduleYear, serial[3] + 1962);
  EXPECT_EQ(info.moduleIntegrator, 5);
  EXPECT_EQ(info.irFilterId, 3);
  EXPECT_EQ(info.irFilterPresent, 1);
  EXPECT_EQ(info.lensId, 5);
  EXPECT_EQ(info.sensorVersion, 3);
  EXPECT_EQ(info.moduleBuild, 0x42);
  EXPECT_EQ(info.ledId, 1);
  EXPECT_EQ(info.moduleIdBytes[7], 0xD7);
}

// After a boot that failed nothing of the module memory is reported read.
TEST_F(Vd56, ModuleMemoryAfterAFailedBootReportsNothingRead) {
  World w(Chip(0x5060, 0x0B, 0x05, true));  // provisioned, no sequence
  w.sensor.nvm = ModuleImage();
  static u8 out[32];
  static u32 got;
  ASSERT_TRUE(RunInTask(
      [] {
        auto* s = static_cast<G0*>(Probe(NewBus()));
        ASSERT_NE(s, nullptr);
        // The fill makes a stray write visible: out[0] must still be 0xEE when the call reports 0
        // bytes.
        std::memset(out, 0xEE, sizeof out);
        got = s->NVMDataGet(0, out, 32, true);
        EXPECT_EQ(s->NvmLoadedGet(), 0);
      },
      {}, 3 * board::kSecond));
  Shutdown();
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(out[0], 0xEE);
}

// A plain TEST without a board, since the grid functions work on a memory image alone. Each row
// edits a fresh image and gives the grid it should yield. `bytes` is four tables of columns x
// rows, 4 x 81 = 324 or 4 x 99 = 396; corner0 is looked at only for the 9 x 9 grids.
TEST(Vd56Module, LensShadingGridsAndTheirCheck) {
  struct Case {
    char const* name;
    void (*edit)(std::vector<uint8_t>&);
    u32 columns, rows, bytes;
    bool valid;
    u8 corner0;
  };
  static Case const cases[] = {
      {"9 x 9", [](std::vector<uint8_t>&) {}, 9, 9, 324, true, 0x53},
      {"wrong check byte", [](std::vector<uint8_t>& m) { m[0x236] ^= 1; }, 9, 9, 324, false, 0x53},
      {"uniform 0x40 with check 0xC0",
       [](std::vector<uint8_t>& m) {
         for (int i = 0; i < 81; ++i) m[0x1E5 + i] = 0x40;
         // 81 x 0x40 = 0x1440, and 0x40 + 0xC0 = 0x100, so the check holds. With no brighter
         // corner there is nothing to extrapolate and the first value stays 0x40.
         m[0x236] = 0xC0;
       },
       9, 9, 324, true, 0x40},
      {"revision 1 at 0x1C3, build 0x42",
       [](std::vector<uint8_t>& m) {
         // With 0x02 here the revision is read from 0x1C3 instead of 0x1C0, so both bytes have to
         // be changed to get a revision 1 image.
         m[0x19C] = 0x02;
         m[0x1C3] = 1;
         uint32_t s = 0;
         // The 9 x 11 grid starts 18 bytes earlier, at 0x1D3, and ends at 0x235 as well, so both
         // layouts share the check byte at 0x236.
         for (int i = 0; i < 99; ++i) s += m[0x1D3 + i];
         m[0x236] = uint8_t(-s);
       },
       9, 11, 396, true, 0},
      {"revision 1, build 0x50",
       [](std::vector<uint8_t>& m) {
         m[0x19C] = 0x02;
         m[0x1C3] = 1;
         m[0x1A0] = 0x50;
       },
       0, 0, 0, false, 0},
  };
  for (auto const& c : cases) {
    std::vector<uint8_t> m = ModuleImage();
    c.edit(m);
    sVD56LscGrid g = VD56LscGridGet(m.data());
    EXPECT_EQ(g.columns, c.columns) << c.name;
    EXPECT_EQ(g.rows, c.rows) << c.name;
    EXPECT_EQ(g.bytes, c.bytes) << c.name;
    // Sized for the largest grid, 4 x 99 bytes, and filled with 0xEE so that the row without a
    // grid can show that nothing was written.
    std::vector<u8> t(396, 0xEE);
    float x[11] = {}, y[11] = {};
    // The result speaks only for the check byte. In the "wrong check byte" row the table is filled
    // all the same, with t[0] at 0x53, so a caller must look at the result before using the table.
    EXPECT_EQ(VD56LscGet(m.data(), t.data(), x, y), c.valid) << c.name;
    if (c.columns == 9 && c.rows == 9) {
      // (0x50 - 0x40) x 0.1238 / 0.104 + 0x40 + 0.5 = 83.5 -> 83.
      EXPECT_EQ(t[0], c.corner0) << c.name;
      // The channels' tables lie one after another, 81 bytes each for this grid, so t[81] is the
      // second channel's first value.
      EXPECT_EQ(t[81], t[0]) << c.name << ": copied to every channel";
      EXPECT_FLOAT_EQ(x[1], 0.12875f) << c.name;
      EXPECT_FLOAT_EQ(y[8], 0.995f) << c.name;
    }
    if (c.rows == 11) {
      EXPECT_FLOAT_EQ(y[1], 0.104f) << c.name;
    }
    if (c.columns == 0) {
      EXPECT_EQ(t[0], 0xEE) << c.name << ": nothing written";
    }
  }
}

TEST_F(Vd56, TemperatureReadingsOfEachGeneration) {
  struct Case {
    chips::Vd56::Options chip;
    double model;
    float reads;
  };
  // The bytes are a signed count, high byte first. The first generation counts half degrees in 10
  // bits: 0x03FE is 1022 - 1024 = -2, or -1.0, and 0x0050 is 80, or 40.0. The second counts
  // quarter degrees in 16 bits: 0x0065 is 101, or 25.25, and 0xFFFB is -5, or -1.25.
  static Case const cases[] = {
      {Chip(0x5060, 0x0B, 0x05), -1.0, -1.0f},  // 0x03, 0xFE
      {Chip(0x5060, 0x0B, 0x05), 40.0, 40.0f},  // 0x00, 0x50
      // The early silicon sign-extends the same way: 0x03, 0xFE is -1.
      {Chip(0x5060, 0x0A, 0x02), -1.0, -1.0f},
      {Chip(0x5062, 0x0B, 0x01), 25.25, 25.25f},  // 0x00, 0x65
      {Chip(0x5062, 0x0B, 0x01), -0.25, -0.25f},  // 0xFF, 0xFF
      {Chip(0x5062, 0x0B, 0x01), -1.25, -1.25f},  // 0xFF, 0xFB
  };
  for (auto const& c : cases) {
    World w(c.chip);
    w.sensor.temperatureC = c.model;
    static float t;
    ASSERT_TRUE(RunInTask(
        [] {
          CImageSensor* s = Probe(NewBus());
          ASSERT_NE(s, nullptr);
          t = s->SensorTemperatureReadGet();
        },
        {}, 2 * board::kSecond));
    Shutdown();
    EXPECT_FLOAT_EQ(t, c.reads) << c.model;
  }
}

TEST_F(Vd56, ExposureGainAndFrameRateArithmetic) {
  World w(Chip(0x5060, 0x0B, 0x05));
  ASSERT_TRUE(RunInTask(
      [] {
        auto* s = static_cast<G0*>(Probe(NewBus()));
        ASSERT_NE(s, nullptr);
        // ConfigUpdate selects the mode for the calculations but leaves the sensor unbooted, as
        // the refused start at the end shows.
        s->ConfigUpdate(0);
        s->ExposureUpdate(0);
        // An exposure of 0 still gives one line, while a very long one is held to 1772 lines, 200
        // short of the frame's 1972.
        EXPECT_EQ(s->ExposureLinesGet(), 1);
        s->ExposureUpdate(10000000);
        EXPECT_EQ(s->ExposureLinesGet(), 1772);
        // Arguments and results are in pixel clocks, 1368 to a line. Three lines and one line both
        // come back as two.
        EXPECT_EQ(s->SensorShutterValueQuery(3 * 1368), 2u * 1368);
        EXPECT_EQ(s->SensorShutterValueQuery(1368), 2u * 1368);
        // The gain is in 1/256 steps, and the codes expected here and in the early silicon test
        // fit 32 - 32 / gain: 512 is 2.0 and gives 16, 256 is 1.0 and gives 0, 1024 is 4.0 and
        // gives 24.
        EXPECT_EQ(s->SensorAnalogGainQuery(512), 16);
        EXPECT_EQ(s->SensorAnalogGainQuery(256), 0);
        // Rates are in 1/256 frames a second. 0x1E00 is 30, and 162e6 / 1368 / 30 gives 3947
        // lines. 0x5000 asks for 80, more than the mode can do, and 0x3C0C comes back, about
        // 60.05, the rate of the shortest frame of 1972 lines.
        EXPECT_EQ(s->FrameRateSet(0x1E00), 0x1E00);
        EXPECT_EQ(s->TotalVSizeGet(), 3947u);
        EXPECT_EQ(s->FrameRateSet(0x5000), 0x3C0C);
        EXPECT_EQ(s->MipiFreqConfigSet(13), 1);
        EXPECT_EQ(s->ChargePumpFreqConfigSet(3), 1);
        // A slave is armed but not started.
        s->MultiCameraSyncModeSet(2);
        EXPECT_EQ(s->StreamingStart(), 1);  // not booted yet
      },
      {}, 2 * board::kSecond));
  Shutdown();
}

// The debug commands arrive through the host model's debug channel as the
// debug agent's special-function request on the driver's handle.
TEST_F(Vd56, DebugCommandsThroughTheHostModel) {
  World w(Chip(0x5060, 0x0B, 0x05, true));
  w.sensor.nvm = ModuleImage();
  // The driver outlives the task that creates it: the requests below carry its address as their
  // handle, and the checks between them read it directly.
  static G0* s;
  ASSERT_TRUE(RunInTask(
      [] {
        s = static_cast<G0*>(Probe(NewBus()));
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(s->SecureBootSeqSet(GoodBlob().data(), u32(GoodBlob().size())), 0);
        EXPECT_EQ(s->Boot(), 1);
        // No buffer is given and the length still comes back. The call is made for its effect: the
        // boot completes with the key request, and the driver then has a key for the print command
        // below.
        EXPECT_EQ(s->PublicKeyGet(nullptr, 56, nullptr, 0), 56);
        ASSERT_EQ(s->ConfigSet(0), 0);
        // Called without a destination just to have the module memory read before the command that
        // prints it.
        s->ModuleInfoGet(nullptr);
      },
      {}, 3 * board::kSecond));
  // Builds a request, runs the board until an answer arrives and returns the 16-bit status that
  // the agent writes into bytes 6 and 7 of the request itself. The function id is at byte 4, the
  // handle at 12, and the three 64-bit arguments at 16, 24 and 32. A size below 48 sends the
  // header without arguments.
  auto special = [&](uint64_t cmd, uint64_t sub, uint64_t value, uint32_t size = 48) {
    std::vector<uint8_t> r(size, 0);
    uint16_t id = kDbgSpecialFn;
    std::memcpy(&r[4], &id, 2);
    // The handle is a 32-bit field, so the driver object has to lie in the low 4 GB of the address
    // space. The same holds for the request's address `at`, which is turned back into a pointer
    // below.
    host::Store32(&r[12], uint32_t(uintptr_t(s)));
    if (size >= 48) {
      std::memcpy(&r[16], &cmd, 8);
      std::memcpy(&r[24], &sub, 8);
      std::memcpy(&r[32], &value, 8);
    }
    // Counted before the request is sent, so that the wait ends on a new answer and not on that of
    // an earlier command.
    size_t before = host->debugAnswers.size();
    uint32_t at = host->SendDebug(r.data(), size);
    EXPECT_TRUE(RunUntil([&] { return host->debugAnswers.size() > before; }));
    auto const* p = reinterpret_cast<uint8_t const*>(uintptr_t(at));
    return uint16_t(p[6] | p[7] << 8);
  };
  // Only text printed after this point is searched. The probe and the boot print too, and their
  // lines must not stand in for a command's output.
  size_t mark = TerminalText().size();
  EXPECT_EQ(special(0, 0x10, 6), 0);
  EXPECT_EQ(s->StreamStartValueGet(), 2);
  EXPECT_EQ(special(0, 3, 0), 0);
  EXPECT_EQ(s->SyncValueGet(), 0x10);
  EXPECT_EQ(special(2, 0xFF, 0x4000), 0);
  EXPECT_EQ(s->DebugFlagsGet(), 0x4000);
  // Too short a request carries no arguments: refused, the driver untouched.
  EXPECT_NE(special(0, 0x10, 1, 40), 0);
  // The short request asked for value 1; the 2 left by the first command shows that it changed
  // nothing.
  EXPECT_EQ(s->StreamStartValueGet(), 2);
  EXPECT_EQ(special(1, 0, 0), 0);
  EXPECT_EQ(special(2, VD56ProductSettingsGet().keyPrintSelector, 0), 0);
  EXPECT_EQ(special(0xEAA0A, 0, 0), 0);
  std::string text = TerminalText().substr(mark);
  EXPECT_NE(text.find("moduleIntegrator: 0x0005"), std::string::npos);
  EXPECT_NE(text.find("sensor SN: d0d1d2d3d4d5d6d7"), std::string::npos);
  EXPECT_NE(text.find("bar code: 12345678"), std::string::npos);
  char keyLine[96];
  auto const k = w.sensor.PublicKey();
  // The print shows eight bytes to a line after their offset, so this is the first line of the
  // sensor's 56-byte key, taken from the model and not from the driver.
  std::snprintf(keyLine, sizeof keyLine, "    0x0000: %02x %02x %02x %02x %02x %02x %02x %02x", k[0], k[1], k[2], k[3],
                k[4], k[5], k[6], k[7]);
  EXPECT_NE(text.find("VD56G0: EC Public Keys:"), std::string::npos);
  EXPECT_NE(text.find(keyLine), std::string::npos);
  // The dump: the identification line and the last block.
  EXPECT_NE(text.find("0000 : 50 60 0b 05"), std::string::npos);
  EXPECT_NE(text.find("07e8 : "), std::string::npos);
  Shutdown();
}

}  // namespace

namespace {

// The early silicon has no boot: on a real bus its configuration is refused
// without a setting written; its gain also switches the analogue bias.
TEST_F(Vd56, EarlySiliconIsNeverBootedOnARealBus) {
  World w(Chip(0x5060, 0x0A, 0x02));
  static size_t writesBefore, writesAfter;
  static int config, start;
  ASSERT_TRUE(RunInTask(
      [&] {
        auto* s = static_cast<G0*>(Probe(NewBus()));
        ASSERT_NE(s, nullptr);
        writesBefore = w.sensor.writes.size();
        config = s->ConfigSet(0);
        start = s->StreamingStart();
        // Taken before the gain is changed, because the gain updates below do write to the sensor
        // and would spoil the comparison with writesBefore.
        writesAfter = w.sensor.writes.size();
        // Code 23 (911 / 256) keeps the high bias, code 24 (4.0) drops it.
        EXPECT_EQ(s->SensorAnalogGainQuery(911), 23);
        s->AnalogGainUpdate(911);
        KS_delay(0, 5);
        // Register 0x3514 carries the bias: 0x3C up to code 23 and 0x1C from code 24. The two
        // gains lie on either side of that step, so a limit that is off by one fails.
        EXPECT_EQ(w.sensor.Value(0x3514), 0x3C);
        s->AnalogGainUpdate(1024);
        KS_delay(0, 5);
        EXPECT_EQ(w.sensor.Value(0x3514), 0x1C);
        EXPECT_EQ(w.sensor.Value(0x014A), 24);
      },
      {}, 2 * board::kSecond));
  Shutdown();
  EXPECT_EQ(config, 1);
  EXPECT_EQ(start, 1);
  // The refusal has to come before the first register write, so the count must not have moved at
  // all between the two calls.
  EXPECT_EQ(writesAfter, writesBefore);
}

// Module data from the host: no sensor traffic for the module memory, and
// the phase-detection markers are still checked.
TEST_F(Vd56, HostModuleDataAreUsedWithoutReadingTheSensor) {
  // The model gets no module memory of its own here, so the values checked below can only have
  // come from the host's data.
  World w(Chip(0x5060, 0x0B, 0x25));
  static std::vector<uint8_t> raw;
  std::vector<uint8_t> image = ModuleImage();
  image[0x3F9] = 0;  // one marker missing
  raw.assign(4, 0);
  // The length is stored low byte first: 0x00, 0x04 is 0x0400, the 1024 bytes of the image that
  // follow the four-byte header.
  raw[0] = 0x00, raw[1] = 0x04;  // 1024 payload bytes
  raw.insert(raw.end(), image.begin(), image.end());
  static u32 got;
  static u8 first[4];
  static sCImageSensorModuleInfo info;
  static size_t readsBefore, readsAfter;
  ASSERT_TRUE(RunInTask(
      [&] {
        CImageSensor* s = Probe(NewBus(), reinterpret_cast<sSensorModuleDeviceData const*>(raw.data()));
        ASSERT_NE(s, nullptr);
        // Counted after the probe, which does talk to the chip even when the host supplies module
        // data; only the calls that follow must stay off the bus.
        readsBefore = chips::Bus(0).transfers.size();
        // Offsets count from the payload and not from the header: 0x1C4 must give the bar code's
        // 0x12, which lies at 0x1C8 in `raw`.
        got = s->NVMDataGet(0x1C4, first, 4, true);
        s->ModuleInfoGet(&info);
        readsAfter = chips::Bus(0).transfers.size();
      },
      {}, 2 * board::kSecond));
  std::string text = TerminalText();
  Shutdown();
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(first[0], 0x12);
  EXPECT_EQ(first[3], 0x78);
  EXPECT_EQ(info.moduleBuild, 0x42);
  EXPECT_EQ(readsAfter, readsBefore);
  EXPECT_NE(text.find("VD56G0 invalid PDP section in NVM."), std::string::npos);
}

// A slave is armed but not started; a nonce the sensor never takes falls
// back to plain streaming.
TEST_F(Vd56, SlaveStartAndTheNonceFallback) {
  struct Case {
    char const* name;
    bool slave, nonceNeverTaken;
    bool streams, secure;
    char const* line;
  };
  static Case const cases[] = {
      {"slave", true, false, false, false, nullptr},
      {"nonce taken", false, false, true, true, "VD56G0 S streaming on"},
      {"nonce never taken", false, true, true, false, "VD56G0 N streaming on"},
  };
  for (auto const& c : cases) {
    chips::Vd56::Options o = Chip(0x5060, 0x0B, 0x05, true);
    o.nonceNeverTaken = c.nonceNeverTaken;
    World w(o);
    static Case const* cc;
    cc = &c;
    static u8 flag;
    ASSERT_TRUE(RunInTask(
        [] {
          auto* s = static_cast<G0*>(Probe(NewBus()));
          ASSERT_NE(s, nullptr);
          ASSERT_EQ(s->SecureBootSeqSet(GoodBlob().data(), u32(GoodBlob().size())), 0);
          auto key = chips::Vd56::PublicKeyOf(kHostPrivate);
          // No boot value is passed, so the exchange has to work without one. The nonce is what
          // the last row's sensor never takes.
          s->PublicKeySet(key.data(), 56, 0x1122334455667788ull, nullptr, 0);
          ASSERT_EQ(s->ConfigSet(2), 0);
          // Through the debug entry this makes the sensor a slave. It comes after ConfigSet and
          // before the start, whose result is not checked here; the flag and the model tell
          // whether a stream runs.
          if (cc->slave) s->SpecialFn(0, 0, 0, 0);
          s->StreamingStart();
          flag = s->IsStreaming();
          KS_delay(0, 60);
        },
        {}, 3 * board::kSecond))
        << c.name;
    std::string text = TerminalText();
    Shutdown();
    EXPECT_EQ(w.sensor.Streaming(), c.streams) << c.name;
    EXPECT_EQ(w.sensor.SecureStreaming(), c.secure) << c.name;
    // The driver's own flag must agree with the model: an armed slave does not count as streaming,
    // while the fallback to plain frames does.
    EXPECT_EQ(flag, c.slave ? 0 : 1) << c.name;
    EXPECT_EQ(w.sensor.Value(0x0122), 3) << c.name;
    if (c.line != nullptr) {
      EXPECT_NE(text.find(c.line), std::string::npos) << c.name;
    }
    if (c.streams) {
      ASSERT_FALSE(w.link.starts.empty()) << c.name;
      // Configuration 2 outputs its embedded lines.
      EXPECT_EQ(w.link.starts[0].height, 1315) << c.name;
    }
  }
}

}  // namespace

namespace {

TEST_F(Vd56, PublicKeyGetRefusesWhatItCannotVouchFor) {
  struct Case {
    char const* name;
    bool provisioned;
    std::array<uint8_t, 3> keyCheck;
    u32 buffer;
    int result;
    std::array<uint8_t, 4> status;  // bytes 3, 5, 6, 7
    // Has a default so that the rows that do not need it can leave it out; just the last row sets
    // it.
    bool configuredFirst = false;   // fully booted without the key request
  };
  // The key-check bytes come back in reverse order in status bytes 5 to 7: {1, 0, 0} in the chip
  // reads 0, 0, 1, and byte 3 is the module memory's revision, 0. One byte that is not zero is
  // enough for the key to be handed out; with all three zero it is withheld.
  static Case const cases[] = {
      {"key-check 0 0 1", true, {1, 0, 0}, 56, 56, {0, 0, 0, 1}},
      {"buffer of 55 bytes", true, {1, 0, 0}, 55, 0, {}},
      {"not provisioned", false, {1, 0, 0}, 56, 0, {}},
      {"revision 0, key-check all 0", true, {0, 0, 0}, 56, 0, {}},
      // The boot finds the sensor ready and reads no key: nothing to hand out.
      {"booted without the key request", true, {1, 0, 0}, 56, 0, {}, true},
  };
  for (auto const& c : cases) {
    chips::Vd56::Options o = Chip(0x5060, 0x0B, 0x05, c.provisioned);
    o.keyCheck = c.keyCheck;
    World w(o);
    static Case const* cc;
    cc = &c;
    static int got;
    static u8 key[56], status[8];
    ASSERT_TRUE(RunInTask(
        [] {
          auto* s = static_cast<G0*>(Probe(NewBus()));
          ASSERT_NE(s, nullptr);
          // The sequence goes to the sensor that is not provisioned too, so the refusal in that
          // row comes from the provisioning and not from a boot that lacked its lists.
          ASSERT_EQ(s->SecureBootSeqSet(GoodBlob().data(), u32(GoodBlob().size())), 0);
          EXPECT_EQ(s->Boot(), 1);
          if (cc->configuredFirst) {
            ASSERT_EQ(s->ConfigSet(0), 0);
          }
          // The fill keeps a status left by the row before, or one that was never written, from
          // passing for the expected bytes.
          std::memset(status, 0xEE, sizeof status);
          got = s->PublicKeyGet(key, cc->buffer, status, 8);
        },
        {}, 3 * board::kSecond))
        << c.name;
    Shutdown();
    EXPECT_EQ(got, c.result) << c.name;
    // Key and status are compared only where a key was handed out; the other rows are judged by
    // the result 0 alone.
    if (c.result == 56) {
      EXPECT_EQ(0, std::memcmp(key, w.sensor.PublicKey().data(), 56)) << c.name;
      u8 const got4[4] = {status[3], status[5], status[6], status[7]};
      EXPECT_EQ(0, std::memcmp(got4, c.status.data(), 4)) << c.name;
    }
  }
}

}  // namespace
