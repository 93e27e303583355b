// The described device: one JSON file (typed values as in Plinthlib/BqFiles.h)
// with named sections, each read by the stand-in that serves it:
//   registry        array of entries {name, class, classes?, names?, planes?,
//                   properties?, userClient?}
//   capabilities    {key: value}                          (libDevfacts)
//   powerSources    array of internal power sources       (Devwerk DwPS)
//   powerManagement {cycleCount, heatMap: {"0".."2"}}     (Devwerk DwPM)
//   powerLog        {query name: answer}                  (Wattrecord)
//   hid             {clientCreateFails?, services: [...]} (Devwerk HID)
//   multitouch      {...}                                 (Fingerplane)
//   accessories     {hid, powerSource, external, connected, ...}
//   system          {bootTime, systemVersion, currentDate} (libplinthc sysctl,
//                   Virtclock's calendar start)
//   files           {path: {text, dir, bundleInfo, created, fileSystem}}
//   telephony, logvista, activationRecord, audioRoute, metrics, repair,
//   framebuffer, wifi, secureElement, portaccess, notify, preferences,
//   hostBundle, libraries, bootshellActive, ...
// An asynchronous or slow answer is a dictionary that may carry "delayMs"
// (virtual milliseconds before it comes) or "never": true.
// load() checks the whole file, every field of every section against the
// section's shape (src/Schema.cpp), and names the file and the place of the
// first fault; materialize() builds the device's file system under a directory
// (files, preferences, bundles, optional libraries, the mounted file systems
// that pc_statfs answers for) and points Plinthlib's root at it.
#pragma once

#include <string>

#include "Plinthlib/Plinthlib.h"

namespace devdesc {

bool load(const std::string& path, std::string* error);
bool loadText(const std::string& text, const std::string& sourceName, std::string* error);
bool materialize(const std::string& rootDir, std::string* error);
const std::string& sourceName();

// A section, or nil when the description has none.
const Id& section(const char* name);
const BqDictionary* dict(const char* name);
const BqArray* array(const char* name);
// A value inside a section dictionary (nil when missing).
const Id& value(const char* sectionName, const char* key);

struct Timing {
  bool never = false;
  int64_t delayNs = 0;
};
Timing timingOf(const Id& answerDictionary);

bool hasLibrary(const std::string& name);
std::string libraryBuildPath(const std::string& name);

}  // namespace devdesc
