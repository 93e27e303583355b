// A host driver's streaming session with the cameras of a booted board, in
// the order a host driver sends its commands: power the cameras, set their
// channels up, select a configuration, configure the preview output, read
// the pool descriptions and lend buffers to the metadata and preview pools,
// start streaming, take each frame's buffers off "BUF_T2H" and lend them
// again, stop, tear down (every lent buffer comes back) and power off.
//
// Each command is a step with the firmware's answer; a failing step names
// the command, the channel and the status. The tool, the scenario tests and
// the benchmarks all stream through this class.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <board/sim.h>
#include <dma_work.h>

#include "hostdrv/link.h"
#include "hostdrv/tuning.h"
#include "host_frames.h"
#include "host_image.h"
#include "host_metadata.h"

namespace hostdrv {

// Command lengths and offsets of the streaming commands (the 12-byte header:
// id at 4, status at 6, channel word at 8).
namespace streamcmd {
constexpr uint32_t kHeader = 12;
constexpr uint32_t kConfigGetLength = 176, kInfoGetLength = 248, kOutputConfigLength = 56;
constexpr uint32_t kPoolEntries = 25, kPoolInfoLength = 16 + 16 * kPoolEntries;
constexpr uint32_t kPoolsPerChannel = 31, kMetaSlot = 0, kPreviewSlot = 1;
constexpr uint32_t kLendTag = 0x4C454E44u;  // "LEND": the host memory of lent buffers
constexpr uint32_t kYccSlot = 6, kYccConfigLength = 32;  // the YCC DMA output's pool; its configuration command
constexpr uint8_t kYccFill = 0xEE;  // what the host writes into its YCC buffers before lending them
// The still output's pool and the pool of the still's full-size metadata.
constexpr uint32_t kStillSlot = 7, kFullResMetaSlot = 8;
constexpr uint32_t kRenderedRawSlot = 20;  // a multi-pass still's raw image between its passes
constexpr uint32_t kSensorRawSlot = 3;  // the sensor's raw frames, as the front end wrote them
}  // namespace streamcmd

struct StreamOptions {
  uint32_t cameras = 0x1;  // channel mask
  uint32_t configuration = 0;
  // Preview output; 0 = the selected configuration's size (640 x 480 when
  // the firmware does not say).
  uint32_t width = 640, height = 480;
  uint32_t pixelFormat = 0;  // two planes: luma, then interleaved chroma at half height
  uint32_t colourRange = 0;
  uint32_t bufferHeight = 0;  // 0 = the height
  uint32_t buffersPerPool = 6;
  // The front-end scaler, as a host driver sets it after the configuration
  // select: the whole frame as its crop (CISP_CMD_CH_FES_CROP_SET) and an
  // output this many times the preview (CISP_CMD_CH_FES_OUTPUT_SIZE_SET),
  // no larger than the frame; 0 sends neither.
  uint32_t fesScale = 2;
  // The sensor's black level in raw units (property 0xC03, as a host driver
  // sets it from its sensor's tuning after the configuration select: the
  // default board's sensors render 64 at 10 bits); 0 sends none.
  uint32_t sensorBlackLevel = 64;
  // The module tuning, as a host driver sends its modules' tuning: the
  // colour calibration before the configuration select, the white-balance
  // tables after it. By default the world's sensors' (WorldModuleTuning);
  // none for null.
  ModuleTuning const* tuning = &WorldModuleTuning();
  // Bytes a lent preview buffer falls short of what the output needs (bad input).
  uint32_t previewShortBy = 0;
  board::Time commandLimit = 500 * board::kMillisecond;
  // A channel's stop (CISP_CMD_CH_STOP) waits for capture to end its
  // stream, up to the firmware's 1.5 s stop limit: a sensor that sends
  // nothing ends it only at capture's frame-done time-out (32 frames, about
  // 1.06 s at 30 a second).
  board::Time stopLimit = 2 * board::kSecond;
  board::Time returnLimit = board::kSecond;  // for every lent buffer to come back after tear-down
  // The frame rate asked for after the configuration select, as the AE's
  // maximum and minimum (frames per second x 256): the sensor streams at it
  // (within the mode's range). 0 asks nothing: the mode's own frame length.
  uint32_t frameRate = 30u << 8;
  // Metadata sections the host switches on after the pools were described
  // (CISP_CMD_CH_META_DATA_ENABLE): it lends metadata buffers of the size
  // the last answer gives, and asks for the pool description again, which
  // must give the same size.
  std::vector<uint16_t> metadataSections;
  // Cameras of other sensors on one board: a camera listed here takes its
  // own configuration and black level in place of the two above.
  struct CameraSetting {
    uint32_t configuration = 0;
    uint32_t sensorBlackLevel = 64;
    ModuleTuning const* tuning = &WorldModuleTuning();  // null: a camera without colour (none sent)
  };
  std::map<uint32_t, CameraSetting> perCamera;
  // The YCC DMA output (CISP_CMD_CH_YCC_DMAOUT_CONFIG_SET after the preview
  // output): bytes a row of both planes, rows of the luma plane (the chroma
  // plane has half), the host's format code and compression; 0 asks none.
  // The host lends as many buffers to its pool as to the preview's, each
  // filled with kYccFill.
  uint32_t yccStride = 0, yccHeight = 0, yccFormat = 0;
  uint8_t yccCompression = 0;
  // The command's length: 32 also sets the colour block's output format and
  // switches the output on; 28 only lays the pool out and sets the range.
  uint32_t yccConfigLength = streamcmd::kYccConfigLength;
  // The still output (CISP_CMD_CH_CAPTURE_OUTPUT_CONFIG_SET after the
  // preview output), in the preview's pixel format and colour range; 0
  // asks none. The host lends this many buffers to the still pool and as
  // many full-size metadata buffers, of the sizes the pool description
  // gives after it.
  uint32_t stillWidth = 0, stillHeight = 0;
  uint32_t stillBuffers = 2;
  // The still's capture mode (CISP_CMD_CH_CAPTURE_CONFIG after the still
  // output; 0 sends none). For a multi-pass mode (1) the host lends
  // renderedRawBuffers buffers to the rendered-raw pool, of the size its
  // description gives, laid out as one plane of rows of two bytes a pixel
  // of the configuration's width: the first pass writes the raw image the
  // second one renders.
  uint32_t captureMode = 0;
  uint32_t renderedRawBuffers = 2;
  // A camera listed here has its still cropped
  // (CISP_CMD_CH_CAPTURE_OUTPUT_CROP_SET, in the configuration's frame): the
  // host sets the still output at the crop's own size, then the crop, then
  // the still size, which the scaler may reach from the crop but not from
  // the whole frame.
  struct Crop {
    uint32_t x = 0, y = 0, width = 0, height = 0;
  };
  std::map<uint32_t, Crop> stillCrops;
  // Buffers lent to the sensor raw pool, of the size its description gives
  // (0: none): the firmware's front end writes each frame's raw data into
  // one and delivers it with the frame (ReceivedFrame::raw).
  uint32_t rawBuffers = 0;
  // Further pools the host lends to, laid out by commands of the caller's
  // own (the depth engine's maps): a camera, a slot of its
  // kPoolsPerChannel, the bytes of a buffer and how many. Their buffers
  // come with the frame they were written for (ReceivedFrame::extra).
  struct ExtraPool {
    uint32_t camera = 0, slot = 0, bytes = 0, buffers = 2;
  };
  std::vector<ExtraPool> extraPools;
};

// One command and the firmware's answer.
struct Step {
  std::string name;
  bool command = false;  // a command on "IO" (else a host-side step)
  uint32_t id = 0;
  int channel = -1;  // -1: a firmware-wide command
  bool answered = false;
  uint16_t status = 0;
  std::string note;  // what the host made of the answer, or why the step failed
  bool ok = false;
  // A failed step the session goes on after (a refusal it expects, the note
  // says why): printed as a failure, but not the session's first failure.
  bool tolerated = false;
  std::string Text() const;
};

// A frame as the host received it: one delivery record.
// A picture's bytes in a buffer the firmware handed over. The ISP model
// writes a completed job's pictures beside the board's next work
// (isp::DmaWork::StartLate): taking the pointer waits for those writes, so
// a host that never looks at a frame's picture never waits for it.
class PictureBytes {
 public:
  PictureBytes() = default;
  PictureBytes(const uint8_t* p) : p_(p) {}  // NOLINT: a pointer stands for it
  PictureBytes(std::nullptr_t) {}
  operator const uint8_t*() const {
    if (p_ != nullptr) isp::DmaWork::WaitLate();
    return p_;
  }
  const uint8_t* get() const { return *this; }

 private:
  const uint8_t* p_ = nullptr;
};

struct ReceivedFrame {
  uint32_t camera = 0;
  uint32_t frame = ~0u;  // from the metadata; ~0u without it
  uint64_t timestamp = 0;
  uint32_t exposureUs = 0;
  uint16_t gain = 0;  // 8.8
  uint32_t width = 0, height = 0;
  bool hasMetadata = false, hasImage = false;
  host::HostMetadata::Checks checks;
  // Valid during the frame callback only: the buffers go back to the firmware after it.
  const uint8_t* metadata = nullptr;
  uint32_t metadataSize = 0;
  PictureBytes luma;
  PictureBytes chroma;
  uint32_t lumaSize = 0, chromaSize = 0, lumaStride = 0, chromaStride = 0;
  // The colour range the host asked for the output (0 full-range BT.601,
  // 1 video-range BT.601, 2 video-range BT.709): what ToRgb decodes.
  uint32_t colourRange = 0;
  host::RgbImage ToRgb() const;
  // The YCC DMA output's buffer (StreamOptions::yccStride): both planes
  // with the host's stride, valid during the callback only.
  bool hasYcc = false;
  PictureBytes yccLuma;
  PictureBytes yccChroma;
  uint32_t yccLumaSize = 0, yccChromaSize = 0, yccStride = 0;
  // A still (StreamOptions::stillWidth): the image is the still output's
  // buffer (width, height, luma and chroma are its), the metadata the
  // full-size record that came with it. Stills stay out of Counts().
  bool still = false;
  // The frame's raw data (StreamOptions::rawBuffers), valid during the
  // callback only.
  bool hasRaw = false;
  const uint8_t* raw = nullptr;
  uint32_t rawSize = 0;
  // Buffers of the options' extra pools in the delivery (slot, bytes as
  // delivered), valid during the callback only.
  struct Extra {
    uint32_t slot = 0;
    const uint8_t* data = nullptr;
    uint32_t size = 0;
  };
  std::vector<Extra> extra;
};

// While it lives the session hears every "BUF_T2H" record (the host's
// `returned` list stays empty); it keeps the buffers it lent until they come
// back and frees them when it ends.
class StreamSession {
 public:
  StreamSession(HostLink& board, StreamOptions options);
  ~StreamSession();
  StreamSession(const StreamSession&) = delete;
  StreamSession& operator=(const StreamSession&) = delete;

  // The driver's sequence, one call per stage; each returns false at its
  // first failing step (Steps(), FirstFailure()).
  bool PowerOn();
  bool SetUp();
  bool Configure();
  bool Lend();
  bool Start();
  void Stream(board::Time span);
  bool Stop();
  bool TearDown();
  bool PowerOff();
  // All of them, streaming `span` of virtual time (or until `frames` frames
  // per camera arrived, when not 0); stops at the first failing stage but
  // still stops, tears down and powers off what it brought up.
  bool Run(board::Time span, uint32_t frames = 0);

  // One command on "IO" as a step: `fill` writes the parameters into the
  // buffer (the channel word is already at 8), `check` looks at the answer
  // and may fail the step with a note. The answer's bytes, empty when none.
  std::vector<uint8_t> Send(uint32_t id, int channel, uint32_t length, std::function<void(uint8_t*)> fill = {},
                            std::function<std::string(const std::vector<uint8_t>&)> check = {});

  // Suspend: the command, then the core parked with the ready code in
  // mailbox register 0. Resume: the host asks for it (mailbox register 7 the
  // ready code's complement) and resets the core; the firmware is back when
  // register 7 holds the ready code again. Each is a step.
  bool Suspend(board::Time limit = 100 * board::kMillisecond);
  bool Resume(board::Time limit = 100 * board::kMillisecond);
  // Mailbox register 6: the suspend and resume progress marks.
  static uint32_t Progress();

  // The host stops lending (buffers that come back stay with the host) and
  // starts again (everything it holds is lent at once).
  void HoldBuffers(bool hold);

  std::function<void(const ReceivedFrame&)> onFrame;
  // A buffer on "BUF_T2H" that this session did not lend (one the host
  // handed over by a command of its own), with its record's type.
  std::function<void(const host::BufferDescriptor&, uint32_t type)> onOtherBuffer;

  const std::vector<Step>& Steps() const { return steps_; }
  // The first failing step's text (tolerated ones aside), empty when every
  // step went through.
  std::string FirstFailure() const;
  // Every step, one line each, marked "ok" or "FAIL".
  std::string StepsText() const;

  struct CameraCounts {
    uint32_t frames = 0;         // deliveries with metadata
    uint32_t outOfOrder = 0;     // frame numbers not above the one before
    uint32_t repeated = 0;       // frame numbers seen before
    uint32_t badChecks = 0;      // metadata records with a failing check value
    uint32_t noChecks = 0;       // metadata records without a check table
    uint32_t gaps = 0;           // frame numbers skipped
    uint32_t lastFrame = ~0u;
    uint32_t returnedUnused = 0; // buffers back in return records
  };
  const std::map<uint32_t, CameraCounts>& Counts() const { return counts_; }
  std::vector<uint32_t> FrameNumbers(uint32_t camera) const;
  // Buffers lent and not yet back, and every buffer ever lent.
  size_t Outstanding() const;
  uint64_t Lent() const { return lends_; }
  uint32_t Width(uint32_t camera) const;
  uint32_t Height(uint32_t camera) const;
  // Bytes of each metadata buffer the host lends camera c (0 before the pools were described).
  uint32_t MetadataSize(uint32_t camera) const;
  uint64_t UnknownDescriptors() const { return unknown_; }
  // While streaming: switches a metadata section on for camera c (a step);
  // from the answer on, the metadata buffers that come back shorter than
  // the size it gives are re-sized (new host memory) before they are lent
  // again. Those lent before go on as they were until they come back.
  bool MetadataSectionOnNow(uint32_t camera, uint16_t section);
  // While streaming: configures camera c's preview output (0x0b01) at a
  // new size (a step). The preview buffers lent before go on as they were
  // until they come back; from then on they are lent with new host memory
  // of the new layout, and their frames give the size they were lent for.
  bool PreviewOutputNow(uint32_t camera, uint32_t width, uint32_t height);
  // Metadata buffers re-sized that way.
  uint32_t MetadataResized() const { return resized_; }
  // Stills delivered to camera c.
  uint32_t Stills(uint32_t camera) const;

 private:
  uint32_t LendMemory(uint32_t bytes);
  void FreeLent(uint32_t address);
  struct Buffer {
    uint32_t address = 0, pool = 0, camera = 0, slot = 0;
    uint32_t planes = 0, size[2] = {};
    uint32_t width = 0, height = 0, rows = 0;  // a preview buffer's layout
    bool out = false;  // with the firmware
    bool extra = false;  // of an extra pool
  };
  struct Output {
    uint32_t width = 0, height = 0, rows[2] = {}, planeSize[2] = {};
    uint32_t metaSize = 0;
    bool described = false;
    uint32_t yccPlane[2] = {};  // the YCC output's planes (0: none asked)
    uint32_t stillRows = 0, stillPlane[2] = {}, fullResMetaSize = 0;  // the still output (0: none asked)
    uint32_t stills = 0;
    uint32_t rawSize = 0;  // the sensor raw pool's buffers, as described
    uint32_t configWidth = 0;  // the selected configuration's width
    uint32_t renderedRawSize = 0;  // the rendered-raw pool's buffers as laid out (0: none lent)
  };
  bool Ok(size_t from) const;
  std::vector<uint32_t> CameraList() const;
  bool LendBuffers(std::vector<uint64_t> const& tags);
  // Switches on the options' metadata sections of camera c (Configure).
  void MetadataSectionsOn(uint32_t c);
  // Configures camera c's still output and reads its pools' sizes (Configure).
  void StillOutput(uint32_t c);
  // Lays out camera c's one-plane pool `slot` as raw buffers of `size`
  // bytes with rows of two bytes a pixel of `width`; false when refused.
  bool RawPoolLayout(uint32_t c, uint32_t slot, uint32_t size, uint32_t width);
  void OnRecord(const host::BufferRecord& r);
  void FlushLends();
  // The metadata buffers among `tags` shorter than their camera's metadata
  // size get new host memory of that size (MetadataSectionOnNow).
  void ResizeMetadata(std::vector<uint64_t> const& tags);
  // The preview buffers among `tags` of another layout than their camera's
  // output get new host memory of it; those that get none are taken out
  // (PreviewOutputNow).
  void ResizePreview(std::vector<uint64_t>* tags);
  // The preview output's configuration and its buffers' layout (a step).
  bool PreviewOutput(uint32_t c, uint32_t width, uint32_t height);
  static void OutputLayout(Output* o, uint32_t width, uint32_t height, uint32_t rows0, uint32_t rows1,
                           uint32_t bufferHeight);
  // Every 0x0b01 Send sends sets the preview layout (put back if refused).
  void LearnOutputConfig(int channel, const std::vector<uint8_t>& cmd);
  uint32_t resized_ = 0;

  HostLink& board_;
  StreamOptions opt_;
  std::vector<Step> steps_;
  std::map<uint64_t, Buffer> buffers_;
  std::map<uint32_t, Output> outputs_;
  std::map<uint32_t, CameraCounts> counts_;
  std::map<uint32_t, std::vector<uint32_t>> numbers_;
  std::map<uint32_t, host::FrameOrder> order_;
  std::vector<uint64_t> toLend_;
  bool flushArmed_ = false, hold_ = false, streaming_ = false;
  bool powered_ = false, setUp_ = false;
  uint64_t nextTag_ = 0x5354524d00000001ull, lends_ = 0, unknown_ = 0;
  std::shared_ptr<bool> live_;
};

}  // namespace hostdrv
