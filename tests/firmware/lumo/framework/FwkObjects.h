// Small IO objects and message helpers shared by the framework tests.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "fwtest/framework.h"
#include "lumo/CBuffer.h"
#include "lumo/CFilter.h"
#include "lumo/CPipe.h"

namespace fwk {

// A data message with the value as its whole 4-byte payload. Clearing it first leaves no stray
// stack bytes in the unused rest.
inline lumoMsg DataMsg(uint32_t value, uint32_t seq = 0) {
  lumoMsg m;
  std::memset(&m, 0, sizeof m);
  m.header = lumoMsgHeader(LUMO_MSG_DATA, seq, 4);
  std::memcpy(m.payload, &value, 4);
  return m;
}

// The default count stands for the number of buffers given; another value lets a test claim a
// different count. Only pointers are copied and no reference is taken, so the caller still has to
// release its own.
inline lumoMsg BuffMsg(std::vector<CBuffer*> const& buffers, unsigned long count = ~0ul) {
  lumoMsg m;
  std::memset(&m, 0, sizeof m);
  auto* r = reinterpret_cast<lumoMsgBuffRef*>(&m);
  r->count = count == ~0ul ? buffers.size() : count;
  for (size_t i = 0; i < buffers.size() && i < 14; i++) r->buffers[i] = buffers[i];
  m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, 0, LUMO_MSG_BUFFREF_BASE);
  return m;
}

// The payload is the id in bytes 0 to 3 and the argument in bytes 4 to 11, hence the size of 12.
inline lumoMsg InlineCmd(int32_t id, uint64_t arg) {
  lumoMsg m;
  std::memset(&m, 0, sizeof m);
  m.header = lumoMsgHeader(LUMO_MSG_CMD, 0, 4 + 8);
  std::memcpy(m.payload, &id, 4);
  std::memcpy(m.payload + 4, &arg, 8);
  return m;
}

// The header size counts the 4 bytes of the id too: Command(5, 16) carries 20 and reaches the
// handler as size 16. Arguments start as zero.
inline sCIOObjectCmd Command(int32_t id, uint32_t argBytes = 0) {
  sCIOObjectCmd c;
  std::memset(&c, 0, sizeof c);
  c.header = lumoMsgHeader(LUMO_MSG_CMD, 0, 4 + argBytes);
  c.id = id;
  return c;
}

// A filter that writes every event it serves into a trace.
class TraceFilter : public CFilter {
 public:
  TraceFilter(char const* name, int priority, unsigned long inputs, unsigned long outputs = 0, unsigned long pools = 0)
      : CFilter(name, nullptr, priority, inputs, outputs, pools) {}
  ~TraceFilter() override {}

  int Started() override { return Note("started"); }
  int Stopped() override { return Note("stopped"); }
  int DataProcessor(unsigned long pin, unsigned long /*size*/, void* data) override {
    uint32_t v;
    std::memcpy(&v, data, 4);
    return Note("data pin" + std::to_string(pin) + " " + std::to_string(v));
  }
  int BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                      void* extra) override {
    Note("buffers pin" + std::to_string(pin) + " n" + std::to_string(count));
    // The base handler releases the buffers; without this call they would not return to their
    // pool.
    return CFilter::BufferProcessor(pin, count, buffers, extraSize, extra);
  }
  int CmdProcessor(unsigned long id, unsigned long size, unsigned long reply, void* args) override {
    // The cast to a signed type makes a negative id readable in the trace, so -4 appears as "cmd
    // -4".
    Note("cmd " + std::to_string((long)id) + " size" + std::to_string(size) + " reply" + std::to_string(reply));
    // Runs after the trace entry and may overwrite args, which is how a test writes a reply for a
    // waiting sender.
    if (onCmd) onCmd(this, (long)id, args);
    return 0;
  }
  int SignalProcessor(long s) override { return Note("signal " + std::to_string(s)); }

  int Note(std::string const& what) {
    trace.push_back(what);
    return 0;
  }
  void Ack() { CmdAcknowledge(); }
  void Defer() { CmdDeferringRequest(); }
  int SpawnWith(std::vector<long> const& extras = {}) {
    // An empty list is passed as a null pointer with count 0.
    return Spawn(1024, extras.size(), extras.empty() ? nullptr : extras.data(), false);
  }

  std::vector<std::string> trace;
  void (*onCmd)(TraceFilter*, long id, void* args) = nullptr;
};

}  // namespace fwk
