// Light base of the firmware's classes: a debug level and two debug hooks.
// Its class-level allocation goes through the framework heap, so every
// firmware object lives there (a null result skips the constructor).
#pragma once

#include "lumo/lumoTypes.h"

// Marker of a live CObject; also the firmware's ready code to the host.
constexpr u32 kLumoReadyCode = 0x4C554D4Fu;

class CDbgBase {
 public:
  CDbgBase() : dbgLevel(0) {}
  virtual ~CDbgBase();
  // Stores the new level and returns the previous one.
  virtual int DbgLevelSet(int level);
  // Object-specific debug hook; the base does nothing and returns 0.
  virtual int SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c, unsigned long long d);

  int DbgLevelGet() const { return dbgLevel; }

  static void* operator new(size_t size) noexcept;
  static void* operator new[](size_t size) noexcept;
  static void operator delete(void* p) noexcept;
  static void operator delete[](void* p) noexcept;
  static void* operator new(size_t, void* where) noexcept { return where; }
  static void* operator new[](size_t, void* where) noexcept { return where; }
  static void operator delete(void*, void*) noexcept {}
  static void operator delete[](void*, void*) noexcept {}

 protected:
  i32 dbgLevel;
};
