// The top controller on the framework-level board (framework.h): the kernel,
// heap, logger, pools and state-machine manager, a host command channel
// played in process by the test, and a test body running as a firmware task
// that sends command buffers and reads their answers. For the whole road
// through the host driver model use Board::BootFromReset and Board::Command.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <board/sim.h>

#include "controller/target/CDualStreamController.h"
#include "fwtest/capture.h"

namespace fwtest {

// The host end of the "IO" channel: command buffers go in a queue the
// controller receives from; its sends are recorded as answers.
struct ChannelAnswer {
  uint64_t address;
  uint32_t length;
};

class HostChannel {
 public:
  // Queues the buffer with its length and slot argument and rings.
  void Send(void* buffer, uint32_t length, uint32_t slotArgument);
  // Queues without ringing (several commands waiting at one ring).
  void Queue(void* buffer, uint32_t length, uint32_t slotArgument);
  void Ring();
  std::deque<ChannelAnswer> answers;
  struct Request {
    uint64_t address;
    uint32_t length;
    uint32_t argument;
  };
  std::deque<Request> requests;
  void (*callback)(void*) = nullptr;
  void* argument = nullptr;
  bool registered = false;
};
HostChannel& IOHost();
// The channel manager handle the controller is given for "IO".
CChannelManager* IOManager();

// A command buffer in firmware memory.
struct Cmd {
  explicit Cmd(uint32_t id, uint32_t size = 64);
  ~Cmd();
  Cmd(const Cmd&) = delete;
  Cmd& operator=(const Cmd&) = delete;
  uint8_t* data;
  uint32_t size;
  uint16_t Status() const;
  uint32_t U32(uint32_t offset) const;
  void SetU32(uint32_t offset, uint32_t v);
  uint16_t Id() const;
};

// From the body: sends and returns the answers the host saw for it (normally
// 0 or 1).
std::vector<ChannelAnswer> Exchange(Cmd& cmd, uint32_t length, uint32_t slotArgument);

// Boots, creates "ISP" (4 channels) from a task "MAIN" of priority 64 and runs
// the body there. Returns true when the body finished. LogText() holds what
// the run logged.
bool RunController(std::function<void(CDualStreamController*)> body, uint32_t platformID = 0);

// Boots the same way and runs the body on "MAIN" without creating "ISP".
bool RunBare(std::function<void()> body);

// A recording image flow in place of the pipeline assembly's: each call is
// recorded with its arguments and answers 0; sensors are present on the
// channels of the mask.
void UseRecordingFlow(uint32_t sensorMask);
std::vector<std::string>& FlowCalls();

}  // namespace fwtest
