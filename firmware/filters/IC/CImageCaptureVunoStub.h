// A camera served by a capture wrapper: a full capture object without a task
// of its own. Its commands and bindings are posted to the wrapper's mailbox
// and run on the wrapper's task; the wrapper hands each command to the
// camera with the camera's own command slot set, so that the capture's
// deferrals and later acknowledgements work on the command as they do on a
// capture with its own task.
#pragma once

#include "filters/IC/CImageCaptureVuno.h"

class CImageCaptureWrapper;

// The framework commands a camera posts to its wrapper; their first argument
// word is the camera's channel.
enum eICWrapperCmd : i32 {
  kICWrapperCmdStatus = -79,       // streaming cameras' status records
  kICWrapperCmdStartWait = -78,    // (channel, 1): wait for the camera's start
  kICWrapperCmdBindOutput = -77,   // (channel, pin, pipe)
  kICWrapperCmdBindPool = -76,     // (channel, pin, pool)
  kICWrapperCmdBindInput = -75,    // (channel, port, index, pipe)
};

// Capture commands without a channel word carry the camera's channel here,
// behind their status word.
enum : u32 { kICWrapperArgChannelNoChannel = kCICArgStatusNoChannel + 8 };

class CImageCaptureVunoStub : public CImageCaptureVuno {
 public:
  enum : u32 { kPendingAEBytes = 2480 };
  CImageCaptureVunoStub(char const* name, CObject* parent, int priority, unsigned long channel,
                        unsigned long sifIndex, CImageCaptureWrapper* wrapper);
  ~CImageCaptureVunoStub() override;

  // The wrapper's task runs the camera: nothing to start or stop here.
  int Start() override { return 0; }
  int Stop() override { return 0; }
  int Run() override { return -1; }
  using CIOObject::Cmd;
  int Cmd(sCIOObjectCmd* cmd, int timeout) override;
  int CmdNoWait(sCIOObjectCmd* cmd) override;
  int BindInput(unsigned long channel, unsigned long port, unsigned long index, CPipe* pipe) override;
  int BindOutput(unsigned long channel, unsigned long port, unsigned long index, CPipe* pipe) override;
  int BindBufferPool(unsigned long channel, unsigned long port, unsigned long index, CBufferPool* pool) override;
  int ChannelStart(unsigned long channel) override;
  int ChannelStop(unsigned long channel, int timeout) override;
  int InstallDevices() override;

  int AEUpdateSplitAndEnque(sAEMetaData const* result, bool enqueueNow, sUpdateUnit const* extraUnit = nullptr,
                            u32 const* extraWord = nullptr, sAEMetaData const* pair = nullptr) override;
  int CaptureDataStartExecute(u32 config, bool restart) override;
  // Starts this camera's sensor as the frame-sync slave of the other camera:
  // frame length in lines, exposure in pixel clocks, gain in 8.8.
  virtual int StartStreamingSlave(u32 frameLines, u32 exposure, u16 gain);
  // The wrapper decides whether this camera skips the frame; frames of a
  // sequence after its first run without capture (mode 0) and, while the
  // cameras run in step, with an 8-line read-out window.
  int NewFrameProcessing(u8 mode) override;
  // A frame between two of the sequence is unarmed but keeps passing the
  // interface (its frame signals drive the sequence on).
  int SensorInterfaceUnArm() override;
  void FrameSequenceSet(u32 length) {
    sequenceLength = length;
    sequenceIndex = 0;
  }
  // A new length keeps the sequence where it is, but for a length of 1.
  void FrameSequenceLengthSet(u32 length) {
    sequenceLength = length;
    if (length <= 1) sequenceIndex = 0;
  }
  u32 FrameSequenceIndex() const { return sequenceIndex; }
  u32 FrameSequencePrevious() const { return sequencePrevious; }
  // Whether the camera's next frame to start begins the sequence (is
  // captured). Once the camera has set that frame up (after its last frame
  // start) the set-up answers; before, the set-up still to come does: the
  // current index, or a skip frame (which restarts the sequence). The pair's
  // frame ends reach the wrapper in either order, so the synchronous update
  // can run before or after a camera sets up the frame the update's status
  // word goes with.
  bool NextFrameStartsSequence() const;
  // The camera's frame start: the frame it had set up is now running.
  void FrameStartSeen() { setUpSinceStart = 0; }
  u8 PassThrough() const { return passThrough; }
  // Copies the exposure fields a synchronised update needs.
  virtual void UpdaetAEParameters(u8* destination, u8 const* source);

  // Called on the wrapper's task: runs one command with this camera's
  // command slot set to `cmd`. True when the camera took the command over
  // (deferred it or already acknowledged it): the wrapper must leave it.
  bool ServeCommand(sCIOObjectCmd* cmd, unsigned long id, unsigned long size, unsigned long reply, void* args);
  // Called on the wrapper's task for the start-wait command: defers it
  // while the sensor boot is running; true when deferred.
  bool StartWaitDefer(sCIOObjectCmd* cmd);
  // The wrapper's task waits on this camera's signals and gives them back.
  void SignalsHandedOver() { signalsHandedOver = 1; }

  unsigned long ChannelGet() const { return channel; }
  CImageCaptureWrapper* WrapperGet() const { return wrapper; }
  u8 const* PendingAE() const { return pendingAE; }
  u16 PendingAEValid() const {
    u16 v;
    memcpy(&v, pendingAE, sizeof v);
    return v;
  }
  void PendingAEClear() { memset(pendingAE, 0, 2); }
  bool Streaming() const { return streaming != 0; }
  // The highest frame rate of the sensor mode in use (1/256 fps; 0: none).
  u32 ModeMaxFrameRate() {
    sCImageSensorConfig const* c = CurrentSensorConfig();
    return c != nullptr ? c->maxFrameRate : 0;
  }
  // The camera's focus distance for the distortion driver, (p / q) of the
  // image distance in 1/65536 mm (q 0: none): cleared when the capture is
  // made and at each capture start, set by the pair from the lens's optical
  // focus position.
  void DistortionFocusSet(u32 p, u32 q) { distortionFocusP = p, distortionFocusQ = q; }
  u32 DistortionFocusP() const { return distortionFocusP; }
  u32 DistortionFocusQ() const { return distortionFocusQ; }
  u8 StartedFlag() const { return cameraStarted; }
  void StartedFlagSet(bool on) { cameraStarted = on ? 1 : 0; }

 protected:
  // Writes this camera's channel into the command.
  void ChannelMark(sCIOObjectCmd* cmd) const;
  // Posts a command carrying this camera's channel to the wrapper and waits.
  int WrapperCmd(i32 id, u64 a1, u64 a2, u64 a3);

  CImageCaptureWrapper* wrapper;
  u8 pendingAE[kPendingAEBytes];
  u8 signalsHandedOver;
  u8 cameraStarted;
  u8 passThrough;  // the wrapper's skip answer for the frame being prepared
  u32 sequenceLength, sequenceIndex, sequencePrevious;
  u8 passUnarmed;    // the frame being set up is a sequence frame without capture
  u8 setUpSinceStart;  // the next frame was set up after the last frame start
  u32 distortionFocusP = 0, distortionFocusQ = 0;
};
