// The diagnostics host stand-in: loads a described device and the report
// plug-in, and asks the plug-in about component identities as the platform's
// diagnostics host does (one plug-in object per question: setupWithContext,
// isPresent, populateAttributes).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Plinthlib/Plinthlib.h"

namespace tshost {

struct Identity {
  std::string type;
  std::optional<std::string> identifier;
  std::string text() const { return type + (identifier ? ":" + *identifier : ""); }
};

struct Answer {
  Identity identity;
  std::string reporterClass;  // empty when the plug-in chose none
  bool present = false;
  std::shared_ptr<BqMutableDictionary> attributes;
};

enum class OpenFault { None, Unreadable, Malformed, Root };
// Loads the device description and builds its file system under a fresh
// temporary directory; false with a message naming the file (and, for a
// malformed description, the place), and in `fault` why.
bool openDevice(const std::string& path, std::string* error, OpenFault* fault = nullptr);
// The same from the description's text; `sourceName` names it in messages.
bool openDeviceText(const std::string& text, const std::string& sourceName, std::string* error);
// Removes the file systems of the devices opened so far (also done at exit).
void removeDeviceRoots();
// Loads the plug-in (default: the built one); false with the loader's message.
bool loadPlugin(const std::string& path, std::string* error);
std::string defaultPluginPath();
std::string devicesDirectory();

// Every identity the plug-in answers, in report order.
std::vector<Identity> allIdentities();
// "Camera:Rear" -> {Camera, Rear}; "Storage" -> {Storage, none}.
Identity parseIdentity(const std::string& text);

Answer ask(const Identity& identity);
// The report's JSON form: dates as shared-formatter text, data as Base64.
nlohmann::ordered_json toJSON(const Answer& answer);

// Command line: tallysheet --device FILE [--component ID]... [--all] [--real-time] [--plugin PATH]
int runMain(int argc, char** argv);

}  // namespace tshost
