/*
 * Runs a camera streaming session from the host's side: it configures the firmware's channels,
 * lends them buffers, receives frames and takes everything down again. Commands pass through Send,
 * which logs a Step, and a phase reports success by looking at the steps it added. Buffers are
 * kept by tag with a flag for being out with the firmware; OnRecord takes them back, hands the
 * frame to the callback and queues them, and FlushLends lends them again. The phases go in the
 * order PowerOn, SetUp, Configure, Lend and Start, then Stop, TearDown and PowerOff, as Run does.
 * Records can arrive while a command waits for its answer, so state that OnRecord reads must be
 * right before the command is sent.
 */
#include "hostdrv/stream.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <board/board_devices.h>

#include "camera_board.h"
#include "controller/target/CDualStreamControllerStrings.h"
#include "controller/target/eCIspCmdID.h"

namespace hostdrv {

using namespace streamcmd;

namespace {

// A read past the end gives 0, and callers treat a size of 0 as not described.
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v = 0;
  if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
  return v;
}
uint16_t Get16(const std::vector<uint8_t>& b, size_t at) {
  uint16_t v = 0;
  if (at + 2 <= b.size()) std::memcpy(&v, b.data() + at, 2);
  return v;
}
void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void Put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
// Rounds up to a multiple of 64: 640 stays 640 and 641 becomes 704.
uint32_t Round64(uint32_t v) { return (v + 63) & ~63u; }
constexpr uint32_t kPoolConfigLength = 156;  // a pool's layout set by the host
// More than any metadata record needs: a larger size is not lent.
constexpr uint32_t kMaxMetadata = 16u << 20;

const char* StatusText(uint16_t s) {
  switch (s) {
    case 0: return "done";
    case 1: return "failed";
    case 2: return "not valid now";
    default: return "unknown status";
  }
}

}  // namespace

// A command reads like "NAME (0x0b01) ch 2: status 0 (done)"; other steps say just done or failed.
std::string Step::Text() const {
  std::string t = name;
  if (command) {
    char id4[16];
    std::snprintf(id4, sizeof id4, " (0x%04x)", id);
    t += id4;
  }
  if (channel >= 0) t += " ch " + std::to_string(channel);
  t += ": ";
  if (!command)
    t += ok ? "done" : "failed";
  else if (!answered)
    t += "no answer";
  else
    t += "status " + std::to_string(status) + " (" + StatusText(status) + ")";
  if (!note.empty()) t += ", " + note;
  return t;
}

// Host memory for a buffer to lend: the firmware's jobs may write its
// pictures after their completion, as the host reads them through
// PictureBytes.
uint32_t StreamSession::LendMemory(uint32_t bytes) {
  // Host addresses are 32-bit numbers that also serve as pointers, and 0 means there was no room.
  uint32_t const address = board_.host->Memory().Allocate(bytes, kLendTag);
  if (address != 0) isp::DmaWork::AddLateWindow(reinterpret_cast<uint8_t const*>(uintptr_t(address)), bytes);
  return address;
}

void StreamSession::FreeLent(uint32_t address) {
  // The window closes before the memory is freed, so a late job cannot write into memory that has
  // been given to another use.
  isp::DmaWork::RemoveLateWindow(reinterpret_cast<uint8_t const*>(uintptr_t(address)));
  board_.host->Memory().Free(address);
}

host::RgbImage ReceivedFrame::ToRgb() const {
  // Values 1 and 2 mean limited range and anything else full range; 2 also sets the converter's
  // last argument.
  bool const fullRange = colourRange != 1 && colourRange != 2;
  return host::YuvToRgb(luma, lumaStride, lumaSize, chroma, chromaStride, chromaSize, width, height, fullRange,
                        colourRange == 2);
}

StreamSession::StreamSession(HostLink& board, StreamOptions options)
    : board_(board), opt_(options), live_(std::make_shared<bool>(true)) {
  if (board_.host) {
    // The session tracks returned buffers itself through the callback. The callback captures this,
    // so the destructor has to remove it.
    board_.host->keepReturned = false;
    board_.host->onBufferRecord = [this](const host::BufferRecord& r) { OnRecord(r); };
  }
}

// Clearing the shared flag comes first: a flush that is still scheduled holds a copy of it and
// returns without touching the destroyed session.
StreamSession::~StreamSession() {
  *live_ = false;
  if (board_.host) {
    board_.host->onBufferRecord = nullptr;
    board_.host->keepReturned = true;
    // Buffers back with the host are freed; those still lent stay allocated
    // (the firmware may still write them), its jobs' pictures into them no
    // longer written late.
    for (auto& [tag, b] : buffers_) {
      if (!b.out) FreeLent(b.address);
      else isp::DmaWork::RemoveLateWindow(reinterpret_cast<uint8_t const*>(uintptr_t(b.address)));
    }
  }
}

// Channel numbers in ascending order: a mask of 0x5 gives 0 and 2. Bits above 11 are ignored.
std::vector<uint32_t> StreamSession::CameraList() const {
  std::vector<uint32_t> out;
  for (uint32_t c = 0; c < 12; ++c)
    if (opt_.cameras & (1u << c)) out.push_back(c);
  return out;
}

// Judges the steps from the given index on, so a phase is not blamed for failures before it.
// Tolerated failures do not count.
bool StreamSession::Ok(size_t from) const {
  for (size_t i = from; i < steps_.size(); ++i)
    if (!steps_[i].ok && !steps_[i].tolerated) return false;
  return true;
}

std::string StreamSession::FirstFailure() const {
  for (const Step& s : steps_)
    if (!s.ok && !s.tolerated) return s.Text();
  return {};
}

// A tolerated step still prints as FAIL here, although Ok passes over it.
std::string StreamSession::StepsText() const {
  std::string t;
  for (const Step& s : steps_) t += (s.ok ? "  ok   " : "  FAIL ") + s.Text() + "\n";
  return t;
}

// Builds a zeroed command, lets fill write its fields, waits for the answer and logs the result as
// a step. The check runs only on status 0 and returns an empty string for success or the reason
// for failure. The answer's bytes come back on success and an empty vector otherwise; callers that
// need the status look at the last step.
std::vector<uint8_t> StreamSession::Send(uint32_t id, int channel, uint32_t length, std::function<void(uint8_t*)> fill,
                                         std::function<std::string(const std::vector<uint8_t>&)> check) {
  Step step;
  step.name = CIspCmdNameOr(id, "UNKNOWN ID");
  step.command = true;
  step.id = id;
  step.channel = channel;
  std::vector<uint8_t> cmd(std::max<uint32_t>(length, kHeader), 0);
  cmd[4] = uint8_t(id);
  cmd[5] = uint8_t(id >> 8);
  // With a channel of -1 the word at +8 stays free, and the device-wide commands put their camera
  // mask there.
  if (channel >= 0) Put32(&cmd[8], uint32_t(channel));
  if (fill) fill(cmd.data());
  std::vector<uint8_t> bytes;
  // Remembers how many terminal lines there were, so the log and the search for an error see just
  // those printed during this command.
  size_t const logged = board_.host ? board_.host->Terminal().size() : 0;
  // Stopping a channel gets the longer of the two limits.
  board::Time const limit = id == CISP_CMD_CH_STOP ? std::max(opt_.commandLimit, opt_.stopLimit) : opt_.commandLimit;
  // The preview layout a 0x0b01 sets holds from its sending (buffers that
  // come back while the firmware serves it are re-laid); a refusal puts the
  // one before back.
  std::optional<Output> layoutBefore;
  if (id == CISP_CMD_CH_OUTPUT_CONFIG_SET && channel >= 0) {
    layoutBefore = outputs_[uint32_t(channel)];
    LearnOutputConfig(channel, cmd);
  }
  // The board runs inside this call, so buffers may come back and be lent again before it returns.
  std::optional<Answer> a = board_.host ? board_.CommandBytes(cmd, length, 0, limit) : std::nullopt;
  // No answer counts as a refusal here.
  if (layoutBefore && !(a && a->Status() == 0)) {
    Output& o = outputs_[uint32_t(channel)];  // (its counts may have moved meanwhile)
    o.width = layoutBefore->width, o.height = layoutBefore->height;
    std::copy(layoutBefore->rows, layoutBefore->rows + 2, o.rows);
    std::copy(layoutBefore->planeSize, layoutBefore->planeSize + 2, o.planeSize);
  }
  if (a) {
    // The command's memory can go back to the host now because the answer's bytes were copied out
    // of it.
    board_.host->Memory().Free(a->address);
    step.answered = true;
    step.status = a->Status();
    bytes = a->bytes;
    step.ok = step.status == 0;
    if (step.ok && check) {
      step.note = check(bytes);
      step.ok = step.note.empty();
    }
  }
  if (board_.host && getenv("STREAM_LOG") != nullptr) {
    auto const& lines = board_.host->Terminal();
    for (size_t i = logged; i < lines.size(); ++i) fprintf(stderr, "fw| %s", lines[i].text.c_str());
  }
  if (!step.ok && board_.host && step.note.empty()) {
    // The firmware's last error line while the command ran says why.
    auto const& lines = board_.host->Terminal();
    // Searches backwards to find the latest matching line, and stops at those that were there
    // before the command.
    for (size_t i = lines.size(); i > logged; --i) {
      std::string const& t = lines[i - 1].text;
      if (t.find("ERR") == std::string::npos && t.find("FAILED") == std::string::npos) continue;
      // Cuts the line ending off; a long line is then shortened to 160 characters.
      std::string line = t.substr(0, t.find_last_not_of("\r\n") + 1);
      step.note = "firmware: \"" + (line.size() > 160 ? line.substr(0, 160) + "..." : line) + "\"";
      break;
    }
  }
  steps_.push_back(step);
  return step.ok ? bytes : std::vector<uint8_t>{};
}

bool StreamSession::PowerOn() {
  size_t from = steps_.size();
  Send(CISP_CMD_POWER_DEVICE_ON, -1, 12, [&](uint8_t* p) { Put32(p + 8, opt_.cameras); });
  // Set whatever the answer was, so that Run also powers off after a power-on that failed or timed
  // out.
  powered_ = true;
  return Ok(from);
}

bool StreamSession::SetUp() {
  size_t from = steps_.size();
  // Mode 1: the channels of the mask (bits 4-15), set up through their state machines.
  Send(CISP_CMD_START, -1, 12, [&](uint8_t* p) { Put32(p + 8, (opt_.cameras & 0xFFF) << 4 | 1); });
  setUp_ = true;
  return Ok(from);
}

// Sets up each camera completely before the next one. A refused command does not end the sequence:
// the failure stays in the steps and decides the result at the end.
bool StreamSession::Configure() {
  size_t from = steps_.size();
  for (uint32_t c : CameraList()) {
    // A reference to the stored entry, so the changes made by the helpers called below show
    // through it.
    Output& o = outputs_[c];
    // Creates the camera's counters, so a camera that never delivers still has an entry.
    counts_[c];
    // An entry for the camera replaces configuration, black level and tuning together. An entry
    // without tuning means none is sent, even if the session has a general one.
    auto const own = opt_.perCamera.find(c);
    uint32_t const configuration = own != opt_.perCamera.end() ? own->second.configuration : opt_.configuration;
    uint32_t const blackLevel = own != opt_.perCamera.end() ? own->second.sensorBlackLevel : opt_.sensorBlackLevel;
    ModuleTuning const* tuning = own != opt_.perCamera.end() ? own->second.tuning : opt_.tuning;
    // The infrared module has no colour: nothing of the colour tuning is sent to it.
    if (board_.host && chips::CameraBoard::InfraredChannel(board_.host->Configuration().platformId, int(c))) tuning = nullptr;
    std::vector<uint8_t> cfg = Send(CISP_CMD_CH_CAMERA_CONFIG_GET, int(c), kConfigGetLength,
                                    [&](uint8_t* p) { Put32(p + 12, configuration); });
    if (tuning != nullptr) SendColourCalibration(*this, c, *tuning);
    Send(CISP_CMD_CH_CAMERA_CONFIG_SELECT, int(c), 16, [&](uint8_t* p) { Put32(p + 12, configuration); });
    if (opt_.frameRate != 0) {
      // A channel whose AE has no exposure core refuses both: its exposure
      // stays at the capture's start value and the capture still takes the
      // maximum as its rate, so the refusal is a failure the session goes on
      // after.
      for (uint32_t id : {CISP_CMD_CH_AE_FRAME_RATE_MAX_SET, CISP_CMD_CH_AE_FRAME_RATE_MIN_SET}) {
        Send(id, int(c), 16, [&](uint8_t* p) { Put32(p + 12, opt_.frameRate); });
        Step& last = steps_.back();
        // Only an answered refusal with status 1 is tolerated; silence or another status remains a
        // failure.
        if (last.answered && last.status == 1) {
          last.tolerated = true;
          last.note = "refused by the channel's AE (no exposure loop on this channel): the exposure stays fixed, the "
                      "capture's rate stands";
        }
      }
    }
    // The configuration's size: two u16 (width, height) or two u32.
    uint32_t w = Get32(cfg, 16), h = Get32(cfg, 20);
    // A first word above 0xFFFF must be two packed halves: 0x01E00280 gives a width of 0x280 = 640
    // and a height of 0x1E0 = 480.
    if (w > 0xFFFF) h = w >> 16, w &= 0xFFFF;
    // Also catches a failed query, whose empty answer reads as 0 x 0.
    if (w == 0 || h == 0 || w > 8192 || h > 8192) w = 640, h = 480;
    // Kept apart from the output width, because the raw pools are laid out by the configuration's
    // width.
    o.configWidth = w;
    o.width = opt_.width ? opt_.width : w;
    o.height = opt_.height ? opt_.height : h;
    // Even sizes let the chroma plane have exactly half the rows; 641 becomes 640.
    o.width &= ~1u, o.height &= ~1u;
    if (blackLevel != 0)
      Send(CISP_CMD_CH_PROPERTY_WRITE, int(c), 20, [&](uint8_t* p) {
        Put32(p + 12, 0xC03);
        Put32(p + 16, blackLevel);
      });
    if (tuning != nullptr) SendWhiteBalanceTuning(*this, c, *tuning);
    if (opt_.fesScale != 0) {
      Send(CISP_CMD_CH_FES_CROP_SET, int(c), 28, [&](uint8_t* p) {
        Put32(p + 12, 0);
        Put32(p + 16, 0);
        Put32(p + 20, w);
        Put32(p + 24, h);
      });
      // A multiple of the preview size, capped at the configuration's: with both widths known as
      // 640 and 320, a scale of 2 gives 640, and a scale of 4 would give 1280 and is held at 640.
      uint32_t const fw = std::min(w, o.width * opt_.fesScale) & ~1u, fh = std::min(h, o.height * opt_.fesScale) & ~1u;
      Send(CISP_CMD_CH_FES_OUTPUT_SIZE_SET, int(c), 20, [&](uint8_t* p) {
        Put32(p + 12, fw);
        Put32(p + 16, fh);
      });
    }
    PreviewOutput(c, o.width, o.height);
    Send(CISP_CMD_CH_BUFFER_POOL_CONFIG_GET, int(c), kPoolInfoLength, [](uint8_t* p) { Put32(p + 12, kPoolEntries); },
         [&](const std::vector<uint8_t>& a) -> std::string {
           bool meta = false, preview = false;
           // The entries are 16 bytes each from offset 16, with the pool's index at +2 and its
           // size at +8. The index is the channel times the pools per channel plus the slot.
           for (uint32_t i = 0; i < kPoolEntries; ++i) {
             size_t at = 16 + 16 * i;
             uint16_t index = Get16(a, at + 2);
             uint32_t size = Get32(a, at + 8);
             if (index == c * kPoolsPerChannel + kMetaSlot && size != 0) meta = true, o.metaSize = size;
             if (index == c * kPoolsPerChannel + kPreviewSlot) preview = true;
             if (index == c * kPoolsPerChannel + kSensorRawSlot) o.rawSize = size;
           }
           // Set before the errors are returned, because Lend uses it to leave out a camera that
           // lacks either pool.
           o.described = meta && preview;
           if (!meta) return "no metadata pool described";
           if (!preview) return "no preview pool described";
           return {};
         });
    if (!opt_.metadataSections.empty() && o.described) MetadataSectionsOn(c);
    // The sensor raw pool's layout, as the host's raw buffers have it: the
    // described size, rows of two bytes a pixel of the configuration's width.
    if (opt_.rawBuffers != 0 && o.rawSize != 0 && !RawPoolLayout(c, kSensorRawSlot, o.rawSize, w)) o.rawSize = 0;
    if (opt_.yccStride != 0) {
      Send(CISP_CMD_CH_YCC_DMAOUT_CONFIG_SET, int(c), opt_.yccConfigLength, [&](uint8_t* p) {
        Put32(p + 12, opt_.yccStride);
        Put32(p + 16, opt_.colourRange);
        Put32(p + 20, opt_.yccHeight);
        Put32(p + 24, opt_.yccFormat);
        if (opt_.yccConfigLength > 28) p[28] = opt_.yccCompression;
      });
      // The plane sizes are filled in only after an accepted configuration, and Lend makes these
      // buffers only when they are not zero. A stride of 640 and a height of 480 give 307200 and
      // 153600 bytes.
      if (steps_.back().ok)
        o.yccPlane[0] = opt_.yccStride * opt_.yccHeight, o.yccPlane[1] = opt_.yccStride * (opt_.yccHeight / 2);
    }
    if (opt_.stillWidth != 0 && opt_.stillHeight != 0) StillOutput(c);
  }
  return Ok(from);
}

// Configures the still picture's output, with an optional crop, and learns the sizes of its
// buffers. A refusal on the way returns before stillPlane is set, which is what Lend tests before
// making still buffers.
void StreamSession::StillOutput(uint32_t c) {
  Output& o = outputs_[c];
  auto configure = [&](uint32_t width, uint32_t height) {
    uint32_t const rows = Round64(width);
    Send(CISP_CMD_CH_CAPTURE_OUTPUT_CONFIG_SET, int(c), kOutputConfigLength, [&](uint8_t* p) {
      Put32(p + 12, width);
      Put32(p + 16, height);
      Put32(p + 20, opt_.colourRange);
      Put32(p + 24, opt_.pixelFormat);
      Put32(p + 28, rows);
      Put32(p + 32, rows);
      Put32(p + 36, 0);
      Put32(p + 40, 0);  // padding rows
      Put32(p + 44, height);
      p[48] = 0;  // no compression
      Put32(p + 52, width);
    });
    return steps_.back().ok;
  };
  auto const crop = opt_.stillCrops.find(c);
  // With a crop the output is first configured at the crop's own size, then the crop is set, and
  // the final size follows below.
  if (crop != opt_.stillCrops.end()) {
    StreamOptions::Crop const& k = crop->second;
    if (!configure(k.width, k.height)) return;
    Send(CISP_CMD_CH_CAPTURE_OUTPUT_CROP_SET, int(c), 28, [&](uint8_t* p) {
      Put32(p + 12, k.x);
      Put32(p + 16, k.y);
      Put32(p + 20, k.width);
      Put32(p + 24, k.height);
    });
    if (!steps_.back().ok) return;
  }
  uint32_t const rows = Round64(opt_.stillWidth);
  if (!configure(opt_.stillWidth, opt_.stillHeight)) return;
  // The pools' description now gives the still pool's layout and the size
  // of a full-size metadata record.
  Send(CISP_CMD_CH_BUFFER_POOL_CONFIG_GET, int(c), kPoolInfoLength, [](uint8_t* p) { Put32(p + 12, kPoolEntries); },
       [&](const std::vector<uint8_t>& a) -> std::string {
         uint32_t still = 0, meta = 0;
         for (uint32_t i = 0; i < kPoolEntries; ++i) {
           size_t at = 16 + 16 * i;
           uint16_t index = Get16(a, at + 2);
           if (index == c * kPoolsPerChannel + kStillSlot) still = Get32(a, at + 8);
           if (index == c * kPoolsPerChannel + kFullResMetaSlot) meta = Get32(a, at + 8);
           if (index == c * kPoolsPerChannel + kRenderedRawSlot) o.renderedRawSize = Get32(a, at + 8);
         }
         // The needed size uses rounded rows: a still of 1280 x 720 takes 921600 bytes of luma and
         // 460800 of chroma.
         uint32_t const luma = rows * opt_.stillHeight, chroma = rows * (opt_.stillHeight / 2);
         if (meta == 0 || meta > kMaxMetadata) return "no full-size metadata pool described";
         // A still pool described with 0 bytes is accepted; a size that is given must hold both
         // planes.
         if (still != 0 && still < luma + chroma)
           return "the still pool is described with " + std::to_string(still) + " bytes, the output needs " +
                  std::to_string(luma + chroma);
         // Stored together once the checks have passed, so Lend does not see a half-filled layout.
         o.stillRows = rows, o.stillPlane[0] = luma, o.stillPlane[1] = chroma, o.fullResMetaSize = meta;
         return {};
       });
  if (!steps_.back().ok) return;
  // A multi-pass still keeps its first pass's raw image in a rendered-raw
  // buffer: the host lays that pool out and lends to it only when it asks
  // for such stills.
  bool const multiPass = opt_.captureMode == 1 && opt_.renderedRawBuffers != 0;
  // The layout command comes last in the condition, so it is sent only when such buffers are
  // wanted and described. A size of 0 makes Lend leave the pool out.
  if (!multiPass || o.renderedRawSize == 0 || !RawPoolLayout(c, kRenderedRawSlot, o.renderedRawSize, o.configWidth))
    o.renderedRawSize = 0;
  if (opt_.captureMode != 0)
    Send(CISP_CMD_CH_CAPTURE_CONFIG, int(c), 20, [&](uint8_t* p) { Put32(p + 12, opt_.captureMode); });
}

// Describes a raw pool as one plane with two bytes a pixel, so a width of 640 gives rows of 1280
// bytes. Returns whether the firmware accepted it.
bool StreamSession::RawPoolLayout(uint32_t c, uint32_t slot, uint32_t size, uint32_t width) {
  Send(CISP_CMD_CH_BUFFER_POOL_CONFIG_SET, int(c), kPoolConfigLength, [&](uint8_t* p) {
    // This command takes the slot within the channel, unlike the pool descriptions and lending
    // descriptors, which use an index across channels.
    Put16(p + 12, uint16_t(slot));
    Put32(p + 16, size);
    Put32(p + 20, Round64(2 * width));
    Put32(p + 144, 64);  // alignment
    Put16(p + 148, 1);   // one plane
  });
  return steps_.back().ok;
}

void StreamSession::MetadataSectionsOn(uint32_t c) {
  Output& o = outputs_[c];
  // Each answer gives the metadata size after that section was added, so the last accepted one
  // stands and is compared with the pool's description afterwards.
  for (uint16_t section : opt_.metadataSections)
    Send(CISP_CMD_CH_META_DATA_ENABLE, int(c), 20,
         [&](uint8_t* p) {
           std::memcpy(p + 12, &section, 2);
           p[14] = 1;
         },
         [&](const std::vector<uint8_t>& a) -> std::string {
           uint32_t size = Get32(a, 16);
           if (size == 0) return "no metadata size answered";
           o.metaSize = size;
           return {};
         });
  // The pools' description after the change must tell the same size.
  Send(CISP_CMD_CH_BUFFER_POOL_CONFIG_GET, int(c), kPoolInfoLength, [](uint8_t* p) { Put32(p + 12, kPoolEntries); },
       [&](const std::vector<uint8_t>& a) -> std::string {
         for (uint32_t i = 0; i < kPoolEntries; ++i) {
           size_t at = 16 + 16 * i;
           if (Get16(a, at + 2) != c * kPoolsPerChannel + kMetaSlot) continue;
           uint32_t size = Get32(a, at + 8);
           if (size == o.metaSize) return {};
           return "the metadata pool is described with " + std::to_string(size) + " bytes, the sections' answer gave " +
                  std::to_string(o.metaSize);
         }
         return "no metadata pool described";
       });
}

// Turns tags into descriptors and sends them in records of up to 9: 20 tags go as 9, 9 and 2. Each
// tag must already be in buffers_, since the lookup would otherwise create an empty entry. Returns
// false if any record could not be sent.
bool StreamSession::LendBuffers(std::vector<uint64_t> const& tags) {
  if (!board_.host) return false;
  std::vector<host::BufferDescriptor> record;
  bool ok = true;
  auto flush = [&] {
    // The final flush finds nothing left when the count is a multiple of 9, and no empty record
    // goes out.
    if (record.empty()) return;
    if (board_.host->LendRecord(record) == 0) ok = false;
    record.clear();
  };
  for (uint64_t tag : tags) {
    Buffer& b = buffers_[tag];
    host::BufferDescriptor d;
    d.planes = b.planes;
    d.pool = b.pool;
    d.tag = tag;
    d.plane[0] = b.address;
    d.size[0] = b.size[0];
    // Both planes share one allocation, the second starting right behind the first.
    if (b.planes > 1) d.plane[1] = b.address + b.size[0], d.size[1] = b.size[1];
    b.out = true;
    ++lends_;
    record.push_back(d);
    if (record.size() == 9) flush();
  }
  flush();
  return ok;
}

// Allocates the buffers of all pools for each camera and lends them together at the end. If memory
// runs out the camera's step fails, but the buffers that did get memory are still lent.
bool StreamSession::Lend() {
  size_t from = steps_.size();
  std::vector<uint64_t> tags;
  for (uint32_t c : CameraList()) {
    Output& o = outputs_[c];
    Step step;
    step.name = "lend buffers";
    step.channel = int(c);
    step.answered = true;
    if (!o.described) {
      step.note = "the pools were not described";
      steps_.push_back(step);
      continue;
    }
    // Checked before allocating, so that an absurd size from the firmware does not drain the
    // host's memory.
    if (o.metaSize > kMaxMetadata) {
      step.note = "the metadata pool asks for " + std::to_string(o.metaSize) + " bytes a buffer";
      steps_.push_back(step);
      continue;
    }
    uint32_t previewBytes = o.planeSize[0] + o.planeSize[1];
    // Limited to the chroma plane's size so the subtraction below cannot wrap. The shortening
    // affects the size told to the firmware; the allocation keeps the full layout.
    uint32_t shortBy = std::min(opt_.previewShortBy, o.planeSize[1]);
    bool room = true;
    for (uint32_t slot : {kMetaSlot, kPreviewSlot})
      for (uint32_t i = 0; i < opt_.buffersPerPool; ++i) {
        Buffer b;
        b.camera = c;
        b.slot = slot;
        b.pool = c * kPoolsPerChannel + slot;
        uint32_t bytes = slot == kMetaSlot ? Round64(o.metaSize) : previewBytes;
        b.address = LendMemory(bytes);
        if (b.address == 0) {
          room = false;
          continue;
        }
        if (slot == kMetaSlot) {
          b.planes = 1, b.size[0] = o.metaSize;
        } else {
          b.planes = 2, b.size[0] = o.planeSize[0], b.size[1] = o.planeSize[1] - shortBy;
          b.width = o.width, b.height = o.height, b.rows = o.rows[0];
        }
        // One counter serves all cameras and pools, so a tag alone identifies a buffer when it
        // comes back.
        uint64_t tag = nextTag_++;
        buffers_[tag] = b;
        tags.push_back(tag);
      }
    for (uint32_t i = 0; o.yccPlane[0] != 0 && i < opt_.buffersPerPool; ++i) {
      Buffer b;
      b.camera = c;
      b.slot = kYccSlot;
      b.pool = c * kPoolsPerChannel + kYccSlot;
      b.address = LendMemory(o.yccPlane[0] + o.yccPlane[1]);
      if (b.address == 0) {
        room = false;
        continue;
      }
      // Filled before lending, so bytes the firmware leaves unwritten still hold this value.
      std::memset(reinterpret_cast<uint8_t*>(uintptr_t(b.address)), kYccFill, o.yccPlane[0] + o.yccPlane[1]);
      b.planes = 2, b.size[0] = o.yccPlane[0], b.size[1] = o.yccPlane[1];
      uint64_t tag = nextTag_++;
      buffers_[tag] = b;
      tags.push_back(tag);
    }
    // rawSize is 0 when the pool was not described or its layout was refused, and then no raw
    // buffer is made.
    for (uint32_t i = 0; o.rawSize != 0 && i < opt_.rawBuffers; ++i) {
      Buffer b;
      b.camera = c;
      b.slot = kSensorRawSlot;
      b.pool = c * kPoolsPerChannel + kSensorRawSlot;
      b.address = LendMemory(o.rawSize);
      if (b.address == 0) {
        room = false;
        continue;
      }
      b.planes = 1, b.size[0] = o.rawSize;
      uint64_t tag = nextTag_++;
      buffers_[tag] = b;
      tags.push_back(tag);
    }
    // One-plane buffers of a pool outside the picture outputs, delivered as extras.
    auto lendExtras = [&](uint32_t slot, uint32_t bytes, uint32_t count) {
      for (uint32_t i = 0; bytes != 0 && i < count; ++i) {
        Buffer b;
        b.camera = c;
        b.slot = slot;
        b.pool = c * kPoolsPerChannel + slot;
        b.address = LendMemory(Round64(bytes));
        if (b.address == 0) {
          room = false;
          continue;
        }
        b.planes = 1, b.size[0] = bytes;
        // Makes OnRecord deliver the buffer in the frame's list of extras, whatever its slot is.
        b.extra = true;
        uint64_t tag = nextTag_++;
        buffers_[tag] = b;
        tags.push_back(tag);
      }
    };
    for (StreamOptions::ExtraPool const& x : opt_.extraPools)
      if (x.camera == c) lendExtras(x.slot, x.bytes, x.buffers);
    lendExtras(kRenderedRawSlot, o.renderedRawSize, opt_.renderedRawBuffers);
    // Stills need a picture buffer and a full-size metadata buffer, so both are allocated in each
    // round.
    for (uint32_t i = 0; o.stillPlane[0] != 0 && i < opt_.stillBuffers; ++i)
      for (uint32_t slot : {kStillSlot, kFullResMetaSlot}) {
        Buffer b;
        b.camera = c;
        b.slot = slot;
        b.pool = c * kPoolsPerChannel + slot;
        uint32_t const bytes = slot == kStillSlot ? o.stillPlane[0] + o.stillPlane[1] : Round64(o.fullResMetaSize);
        b.address = LendMemory(bytes);
        if (b.address == 0) {
          room = false;
          continue;
        }
        if (slot == kStillSlot)
          b.planes = 2, b.size[0] = o.stillPlane[0], b.size[1] = o.stillPlane[1];
        else
          b.planes = 1, b.size[0] = o.fullResMetaSize;
        uint64_t tag = nextTag_++;
        buffers_[tag] = b;
        tags.push_back(tag);
      }
    step.ok = room;
    step.note = std::to_string(opt_.buffersPerPool) + " metadata buffers of " + std::to_string(o.metaSize) +
                " bytes, " + std::to_string(opt_.buffersPerPool) + " preview buffers of " +
                std::to_string(previewBytes - shortBy) + " bytes" + (room ? "" : "; host memory ran out");
    steps_.push_back(step);
  }
  if (!tags.empty()) {
    Step step;
    step.name = "BUF_H2T";
    step.answered = true;
    step.ok = LendBuffers(tags);
    if (!step.ok) step.note = "the host could not send a lending record";
    steps_.push_back(step);
    // Gives the firmware a millisecond of board time with the lending records before the next
    // command.
    board_.RunFor(board::kMillisecond);
  }
  return Ok(from);
}

bool StreamSession::Start() {
  size_t from = steps_.size();
  // Set before the commands are sent: the first camera may deliver while a later one is still
  // being started, and OnRecord queues buffers for lending only while this is set.
  streaming_ = true;
  for (uint32_t c : CameraList()) Send(CISP_CMD_CH_START, int(c), 12);
  return Ok(from);
}

void StreamSession::Stream(board::Time span) {
  size_t const logged = board_.host ? board_.host->Terminal().size() : 0;
  board_.RunFor(span);
  if (board_.host && getenv("STREAM_LOG") != nullptr) {
    auto const& lines = board_.host->Terminal();
    for (size_t i = logged; i < lines.size(); ++i) fprintf(stderr, "fw| %s", lines[i].text.c_str());
  }
}

bool StreamSession::Stop() {
  size_t from = steps_.size();
  // Cleared first, so that buffers coming back during the stop stay with the host.
  streaming_ = false;
  for (uint32_t c : CameraList()) Send(CISP_CMD_CH_STOP, int(c), 12);
  return Ok(from);
}

bool StreamSession::TearDown() {
  size_t from = steps_.size();
  streaming_ = false;
  // The same word that SetUp sent: a camera mask of 0x5 gives 0x51.
  Send(CISP_CMD_STOP, -1, 12, [&](uint8_t* p) { Put32(p + 8, (opt_.cameras & 0xFFF) << 4 | 1); });
  setUp_ = false;
  // Runs the board until the firmware has given up all lent buffers or the limit passes. Those
  // still missing make the step below fail.
  board_.RunUntil([this] { return Outstanding() == 0; }, opt_.returnLimit);
  Step step;
  step.name = "collect lent buffers";
  step.answered = true;
  step.ok = Outstanding() == 0;
  step.note = std::to_string(lends_) + " lent, " + std::to_string(Outstanding()) + " not back";
  steps_.push_back(step);
  return Ok(from);
}

bool StreamSession::PowerOff() {
  size_t from = steps_.size();
  Send(CISP_CMD_POWER_DEVICE_OFF, -1, 12, [&](uint8_t* p) { Put32(p + 8, opt_.cameras); });
  powered_ = false;
  return Ok(from);
}

bool StreamSession::Suspend(board::Time limit) {
  size_t from = steps_.size();
  Send(CISP_CMD_SUSPEND, -1, 12);
  Step step;
  step.name = "core parked";
  step.answered = true;
  // Both conditions must hold: the core has halted and mailbox 0 shows the ready code.
  step.ok = board_.RunUntil(
      [] { return board::CoreHalted() && board::Mailbox().HostReadMailbox(0) == host::kReadyCode; }, limit);
  char note[64];
  std::snprintf(note, sizeof note, "mailbox 0 = 0x%08x, progress 0x%08x", board::Mailbox().HostReadMailbox(0),
                Progress());
  step.note = note;
  steps_.push_back(step);
  return Ok(from);
}

bool StreamSession::Resume(board::Time limit) {
  Step step;
  step.name = "resume";
  step.answered = true;
  // Writes the complement of the ready code before the reset, so a code left from an earlier start
  // cannot end the wait at once.
  board::Mailbox().HostWriteMailbox(7, ~host::kReadyCode);
  board::CoreReset();
  step.ok = board_.RunUntil([] { return board::Mailbox().HostReadMailbox(7) == host::kReadyCode; }, limit);
  char note[64];
  std::snprintf(note, sizeof note, "mailbox 7 = 0x%08x, progress 0x%08x", board::Mailbox().HostReadMailbox(7),
                Progress());
  step.note = note;
  steps_.push_back(step);
  return step.ok;
}

uint32_t StreamSession::Progress() { return board::Mailbox().HostReadMailbox(6); }

// Runs a whole session. The first phase that fails skips the ones after it, and the take-down
// happens in either case.
bool StreamSession::Run(board::Time span, uint32_t frames) {
  bool ok = PowerOn() && SetUp() && Configure() && Lend() && Start();
  if (ok) {
    if (frames == 0) {
      Stream(span);
    } else {
      // With a frame count the span is just an upper limit. Running into it with too few frames is
      // not reported as a failure, so callers have to check the counts.
      board_.RunUntil(
          [&] {
            for (uint32_t c : CameraList())
              if (counts_[c].frames < frames) return false;
            return true;
          },
          span);
    }
  }
  // Take down whatever came up, even after a failure.
  bool down = true;
  // The flags tell how far the start got: if Lend fails, streaming_ is still false, so the stop is
  // skipped while tear-down and power-off run. Each call is made even if the one before it failed.
  if (streaming_) down &= Stop();
  if (setUp_) down &= TearDown();
  if (powered_) down &= PowerOff();
  return ok && down;
}

// While held, returned buffers gather in toLend_ and their contents stay readable; releasing lends
// them all at once.
void StreamSession::HoldBuffers(bool hold) {
  hold_ = hold;
  if (!hold) FlushLends();
}

size_t StreamSession::Outstanding() const {
  size_t n = 0;
  for (auto& [tag, b] : buffers_) n += b.out;
  return n;
}

std::vector<uint32_t> StreamSession::FrameNumbers(uint32_t camera) const {
  auto it = numbers_.find(camera);
  return it == numbers_.end() ? std::vector<uint32_t>{} : it->second;
}

// Uses find rather than the index operator, so asking about an unknown camera returns 0 and
// creates no entry.
uint32_t StreamSession::Width(uint32_t camera) const {
  auto it = outputs_.find(camera);
  return it == outputs_.end() ? 0 : it->second.width;
}
uint32_t StreamSession::Height(uint32_t camera) const {
  auto it = outputs_.find(camera);
  return it == outputs_.end() ? 0 : it->second.height;
}

uint32_t StreamSession::Stills(uint32_t camera) const {
  auto it = outputs_.find(camera);
  return it == outputs_.end() ? 0 : it->second.stills;
}

uint32_t StreamSession::MetadataSize(uint32_t camera) const {
  auto it = outputs_.find(camera);
  return it == outputs_.end() ? 0 : it->second.metaSize;
}

// Handles a record of buffers from the firmware: checks each against what was lent, gathers the
// delivered ones into one frame, updates the counters, calls onFrame and queues the buffers for
// lending again.
void StreamSession::OnRecord(const host::BufferRecord& r) {
  ReceivedFrame f;
  bool any = false;
  std::vector<uint64_t> back;
  for (const host::BufferDescriptor& d : r.descriptors) {
    auto it = buffers_.find(d.tag);
    if (d.planes == 0) continue;
    // The tag, pool and address must all match and the buffer must be out. A second return of the
    // same buffer therefore counts as unknown and cannot be lent twice.
    if (it == buffers_.end() || !it->second.out || d.pool != it->second.pool || d.plane[0] != it->second.address) {
      ++unknown_;  // not a buffer this host lent, or not lent now
      if (onOtherBuffer) onOtherBuffer(d, r.type);
      continue;
    }
    Buffer& b = it->second;
    b.out = false;
    back.push_back(d.tag);
    // A buffer that comes back in another type of record carries no picture. It is counted, and it
    // is still queued for lending.
    if (r.type != host::kRecordDelivery) {
      ++counts_[b.camera].returnedUnused;
      continue;
    }
    any = true;
    f.camera = b.camera;
    const uint8_t* base = reinterpret_cast<const uint8_t*>(uintptr_t(b.address));
    if (b.extra) {
      // The top four bits are not part of the size: 0x10000400 reads as 0x400. The result is also
      // capped at what was lent, so a reader stays inside the buffer.
      f.extra.push_back({b.slot, base, std::min<uint32_t>(d.size[0] & 0x0FFFFFFFu, b.size[0])});
    } else if (b.slot == kMetaSlot || b.slot == kFullResMetaSlot) {
      f.hasMetadata = true;
      f.metadata = base;
      f.metadataSize = std::min<uint32_t>(d.size[0] & 0x0FFFFFFFu, b.size[0]);
    } else if (b.slot == kPreviewSlot) {
      f.hasImage = true;
      // The size comes from the buffer and not from the current output, since a buffer lent before
      // a change of size still has the old layout.
      f.width = b.width, f.height = b.height;
      f.luma = base, f.lumaSize = b.size[0], f.lumaStride = b.rows;
      f.chroma = base + b.size[0], f.chromaSize = b.size[1], f.chromaStride = b.rows;
      f.colourRange = opt_.colourRange;
    } else if (b.slot == kStillSlot) {
      const Output& o = outputs_[b.camera];
      f.still = f.hasImage = true;
      f.width = opt_.stillWidth, f.height = opt_.stillHeight;
      f.luma = base, f.lumaSize = b.size[0], f.lumaStride = o.stillRows;
      f.chroma = base + b.size[0], f.chromaSize = b.size[1], f.chromaStride = o.stillRows;
      f.colourRange = opt_.colourRange;
    } else if (b.slot == kSensorRawSlot) {
      f.hasRaw = true;
      f.raw = base, f.rawSize = b.size[0];
    } else if (b.slot == kYccSlot) {
      f.hasYcc = true;
      f.yccLuma = base, f.yccLumaSize = b.size[0];
      f.yccChroma = base + b.size[0], f.yccChromaSize = b.size[1];
      f.yccStride = opt_.yccStride;
    }
  }
  // Number, time, exposure and checks all come from the metadata; a picture without it keeps the
  // defaults.
  if (any && f.hasMetadata) {
    host::HostMetadata m(f.metadata, f.metadataSize);
    f.frame = m.FrameNumber();
    f.timestamp = m.Timestamp();
    m.Exposure(&f.exposureUs, &f.gain);
    f.checks = m.CheckValues();
  }
  // Stills are counted by themselves and stay out of the frame order, so they do not show up there
  // as repeats or gaps.
  if (any && f.still) {
    ++outputs_[f.camera].stills;
  } else if (any && f.hasMetadata) {
    CameraCounts& n = counts_[f.camera];
    ++n.frames;
    if (!f.checks.table)
      ++n.noChecks;
    else if (f.checks.bad)
      ++n.badChecks;
    // The order object keeps running totals, which is why they are assigned here and not added.
    host::FrameOrder& order = order_[f.camera];
    order.Add(f.frame);
    n.repeated = order.repeated, n.outOfOrder = order.outOfOrder, n.gaps = order.skipped;
    n.lastFrame = order.Last();
    numbers_[f.camera].push_back(f.frame);
  }
  // The frame points into the lent memory and copies no pixels. Unless HoldBuffers is on, the
  // buffers can go back to the firmware soon after the callback returns, so data needed longer
  // must be copied.
  if (any && onFrame) onFrame(f);
  if (streaming_) {
    toLend_.insert(toLend_.end(), back.begin(), back.end());
    // One scheduled flush serves all records that arrive before it runs. It is put off with a
    // delay of 0, so lending happens outside this callback.
    if (!hold_ && !flushArmed_) {
      flushArmed_ = true;
      std::shared_ptr<bool> live = live_;
      board::ScheduleIn(0, [this, live] {
        // The captured copy of the flag outlives the session, so it can be tested before anything
        // of the session is touched.
        if (!*live) return;
        flushArmed_ = false;
        FlushLends();
      });
    }
  }
}

void StreamSession::FlushLends() {
  // Holding keeps the queue for later, whereas a stopped stream drops it, as those buffers are not
  // to be lent again.
  if (hold_ || toLend_.empty() || !streaming_) {
    if (!streaming_) toLend_.clear();
    return;
  }
  std::vector<uint64_t> tags;
  // Emptying the queue first leaves tags that arrive from here on for the next flush.
  tags.swap(toLend_);
  // Both resizes must come before the lending, because LendBuffers copies addresses and sizes into
  // the descriptors. ResizePreview may also take tags off the list.
  ResizeMetadata(tags);
  ResizePreview(&tags);
  LendBuffers(tags);
}

// The preview output's configuration (0x0b01) at width x height and the
// plane layout of its buffers: rows of the width rounded to 64 bytes, the
// options' buffer height (at least the height) with the extra rows split
// between the planes. A step; the layout is taken whatever the answer.
bool StreamSession::PreviewOutput(uint32_t c, uint32_t width, uint32_t height) {
  size_t from = steps_.size();
  Output& o = outputs_[c];
  uint32_t const bufferHeight = std::max(opt_.bufferHeight, height);
  // Set before Send, which saves the layout it finds and restores it on a refusal; what it
  // restores is then already this new one.
  OutputLayout(&o, width, height, Round64(width), Round64(width), bufferHeight);
  Send(CISP_CMD_CH_OUTPUT_CONFIG_SET, int(c), kOutputConfigLength, [&](uint8_t* p) {
    Put32(p + 12, o.width);
    Put32(p + 16, o.height);
    Put32(p + 20, opt_.colourRange);
    Put32(p + 24, opt_.pixelFormat);
    Put32(p + 28, o.rows[0]);
    Put32(p + 32, o.rows[1]);
    Put32(p + 36, 0);
    Put32(p + 40, 0);  // padding rows
    Put32(p + 44, bufferHeight);
    p[48] = 0;  // no compression
    Put32(p + 52, o.width);
  });
  return Ok(from);
}

// Bytes a row of each plane (0: the width rounded to 64), the extra rows
// of the buffer height split between the two planes.
void StreamSession::OutputLayout(Output* o, uint32_t width, uint32_t height, uint32_t rows0, uint32_t rows1,
                                 uint32_t bufferHeight) {
  o->width = width, o->height = height;
  bufferHeight = std::max(bufferHeight, height);
  // For a height of 480 and a buffer height of 544 this is 32: luma gets 512 rows and chroma 240 +
  // 16 = 256. At 640 bytes a row that makes 327680 and 163840 bytes.
  uint32_t const e = (bufferHeight - height) / 2;
  if (rows0 == 0) rows0 = Round64(width);
  o->rows[0] = rows0, o->rows[1] = rows1 != 0 ? rows1 : rows0;
  o->planeSize[0] = (height + e) * o->rows[0];
  o->planeSize[1] = (height / 2 + e / 2) * o->rows[1];
}

// A preview output configuration, however it was sent: the preview
// buffers follow its layout (those lent before are re-laid when
// they come back), so a buffer the firmware refuses as too small is not
// lent back unchanged.
void StreamSession::LearnOutputConfig(int channel, const std::vector<uint8_t>& cmd) {
  // A command may lack the last 8 bytes and still be read. A shorter one, or a size of zero,
  // leaves the known layout unchanged.
  if (channel < 0 || cmd.size() < kOutputConfigLength - 8) return;
  uint32_t const width = Get32(cmd, 12), height = Get32(cmd, 16);
  if (width == 0 || height == 0) return;
  OutputLayout(&outputs_[uint32_t(channel)], width, height, Get32(cmd, 28), Get32(cmd, 32), Get32(cmd, 44));
}

// Changes the preview size of a running channel. Odd sizes are rounded down, and buffers already
// lent take the new layout when they come back.
bool StreamSession::PreviewOutputNow(uint32_t camera, uint32_t width, uint32_t height) {
  return PreviewOutput(camera, width & ~1u, height & ~1u);
}

bool StreamSession::MetadataSectionOnNow(uint32_t camera, uint16_t section) {
  size_t from = steps_.size();
  Output& o = outputs_[camera];
  Send(CISP_CMD_CH_META_DATA_ENABLE, int(camera), 20,
       [&](uint8_t* p) {
         std::memcpy(p + 12, &section, 2);
         p[14] = 1;
       },
       [&](const std::vector<uint8_t>& a) -> std::string {
         uint32_t size = Get32(a, 16);
         if (size == 0) return "no metadata size answered";
         // Refused before it is stored, since ResizeMetadata would otherwise try to allocate that
         // much for each returning buffer.
         if (size > kMaxMetadata) return "the metadata pool asks for " + std::to_string(size) + " bytes a buffer";
         o.metaSize = size;
         return {};
       });
  return Ok(from);
}

void StreamSession::ResizeMetadata(std::vector<uint64_t> const& tags) {
  if (!board_.host) return;
  for (uint64_t tag : tags) {
    auto it = buffers_.find(tag);
    if (it == buffers_.end() || it->second.slot != kMetaSlot) continue;
    Buffer& b = it->second;
    uint32_t const want = outputs_[b.camera].metaSize;
    // Buffers grow and never shrink here, and one still out with the firmware is left alone.
    if (b.out || b.size[0] >= want) continue;
    // The new memory is taken before the old is freed, so a failed allocation leaves the buffer
    // intact.
    uint32_t const address = LendMemory(Round64(want));
    if (address == 0) continue;  // no room: lent as it is (and refused)
    FreeLent(b.address);
    b.address = address;
    b.size[0] = want;
    ++resized_;
  }
}

// A preview buffer lent before a new output size goes on as it was until it
// comes back; one shorter than the layout now gets new host memory of the
// layout before it is lent again. One that gets none stays with the host:
// lent as it is, the firmware would refuse it back at once, again and again
// at the same instant.
void StreamSession::ResizePreview(std::vector<uint64_t>* tags) {
  if (!board_.host) return;
  std::vector<uint64_t> kept;
  for (uint64_t tag : *tags) {
    auto it = buffers_.find(tag);
    // Tags of other pools pass through unchanged.
    if (it == buffers_.end() || it->second.slot != kPreviewSlot || it->second.out) {
      kept.push_back(tag);
      continue;
    }
    Buffer& b = it->second;
    Output const& o = outputs_[b.camera];
    uint32_t const shortBy = std::min(opt_.previewShortBy, o.planeSize[1]);
    uint32_t const want[2] = {o.planeSize[0], o.planeSize[1] - shortBy};
    // Being large enough is not sufficient: the width and height must match too, because OnRecord
    // describes the picture by the values stored with the buffer.
    if (b.width == o.width && b.height == o.height && b.size[0] >= want[0] && b.size[1] >= want[1]) {
      kept.push_back(tag);
      continue;
    }
    uint32_t const address = LendMemory(o.planeSize[0] + o.planeSize[1]);
    // The tag is left out of the list, so the buffer is not lent; its old memory remains with the
    // session until the destructor frees it.
    if (address == 0) continue;
    FreeLent(b.address);
    b.address = address;
    b.size[0] = want[0], b.size[1] = want[1];
    b.width = o.width, b.height = o.height, b.rows = o.rows[0];
    ++resized_;
    kept.push_back(tag);
  }
  tags->swap(kept);
}

}  // namespace hostdrv
