/*
 * Turns recorded input text into a checked list of items, and an item into an HID event. load()
 * reads a file and hands its text to parse(), which checks each item against the tables of kinds
 * and fields and stops at the first problem. Field values stay text in the items; SKVDMakeEvent
 * converts them again and relies on parse() having refused numeric fields that do not hold a
 * number.
 */
#include "SKVDEventStreamFile.h"

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

namespace {
// Accepts the text only if strtod consumes all of it and the result is finite: "1e3" gives 1000,
// while "12px" and "inf" are refused. *v is written on success only.
bool number(const std::string& s, double* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  if (!end || *end || !std::isfinite(d)) return false;
  *v = d;
  return true;
}
// An empty set means the kind exists but takes no fields, so "key x=1" is refused.
const std::map<std::string, std::set<std::string>>& allowed() {
  static const std::map<std::string, std::set<std::string>> a = {
      {"pointer", {"x", "y", "dx", "dy", "buttons", "fingers", "source", "ctx", "options", "token"}},
      {"key", {}},
      {"digitizer", {}},
      {"button", {"x", "y", "buttons", "fingers", "source", "ctx", "token"}},
      {"region",
       {"x", "y", "w", "h", "radius", "underlay", "context", "shape", "slipx", "slipy", "intensity", "axes",
        "contentslipx", "contentslipy", "overlay", "scale"}},
      {"clear-region", {}}};
  return a;
}
// Fields whose value must pass number(); source and ctx have checks of their own in parse().
const std::set<std::string> kNumeric = {
    "x",     "y",         "dx",   "dy",           "buttons",      "fingers", "options",
    "token", "w",         "h",    "radius",       "underlay",     "context", "slipx",
    "slipy", "intensity", "axes", "contentslipx", "contentslipy", "overlay", "scale"};
}  // namespace

bool SKVDEventStream::parse(const std::string& text, const std::string& name, SKVDEventStream* out,
                            std::string* error) {
  // Filled locally and moved to *out at the end, so a failed parse leaves *out as it was.
  SKVDEventStream s;
  std::istringstream in(text);
  std::string line;
  int n = 0;
  // Below every valid time, so a first item at 0 passes. Equal times pass too.
  double last = -1;
  auto fail = [&](const std::string& why) {
    if (error) *error = name + ":" + std::to_string(n) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    // Counted before blank lines and comments are skipped, so messages give the real position in
    // the text.
    ++n;
    auto hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream ls(line);
    std::string t, kind;
    if (!(ls >> t)) continue;
    SKVDStreamItem item;
    item.line = n;
    if (!number(t, &item.time) || item.time < 0) return fail("bad time \"" + t + "\"");
    if (item.time < last) return fail("time goes backwards (" + t + ")");
    last = item.time;
    if (!(ls >> kind) || !allowed().count(kind)) return fail("unknown event kind \"" + kind + "\"");
    item.kind = kind;
    std::string kv;
    while (ls >> kv) {
      auto eq = kv.find('=');
      if (eq == std::string::npos) return fail("expected key=value, got \"" + kv + "\"");
      std::string k = kv.substr(0, eq), v = kv.substr(eq + 1);
      if (!allowed().at(kind).count(k)) return fail("unknown field \"" + k + "\" for " + kind);
      double d;
      if (kNumeric.count(k) && !number(v, &d)) return fail("field " + k + " is not a finite number: \"" + v + "\"");
      if (k == "source" && v != "mouse" && v != "trackpad") return fail("source must be mouse or trackpad");
      if (k == "ctx") {
        std::istringstream cs(v);
        std::string one;
        // Each piece needs a number or '*' before its colon and a number after it: "*:7,120:9"
        // passes, "120:" does not.
        while (std::getline(cs, one, ',')) {
          auto colon = one.find(':');
          double a, b;
          if (colon == std::string::npos || (one.substr(0, colon) != "*" && !number(one.substr(0, colon), &a)) ||
              !number(one.substr(colon + 1), &b))
            return fail("bad hit-test context \"" + one + "\" (pid:context)");
        }
      }
      // A field given twice keeps its last value.
      item.fields[k] = v;
    }
    if (kind == "pointer" && (!item.fields.count("x") || !item.fields.count("y")))
      return fail("pointer needs x= and y=");
    if (kind == "region" && (!item.fields.count("w") || !item.fields.count("h"))) return fail("region needs w= and h=");
    s.items.push_back(item);
  }
  *out = std::move(s);
  return true;
}

bool SKVDEventStream::load(const std::string& path, SKVDEventStream* out, std::string* error) {
  std::ifstream f(path);
  if (!f) {
    if (error) *error = path + ": cannot be read";
    return false;
  }
  std::stringstream ss;
  ss << f.rdbuf();
  // The path doubles as the name in messages. An empty file succeeds with no items.
  return parse(ss.str(), path, out, error);
}

// Only key and digitizer items return early; every other kind is built as a pointer event, so
// region and clear-region items must be handled before this call.
HvwHIDEventRef SKVDMakeEvent(const SKVDStreamItem& item, uint32_t token, int32_t clientPid) {
  auto num = [&](const char* k, double d) {
    auto it = item.fields.find(k);
    return it == item.fields.end() ? d : std::strtod(it->second.c_str(), nullptr);
  };
  auto e = std::make_shared<HvwHIDEvent>();
  // Seconds become whole nanoseconds by rounding: 0.25 gives 250000000.
  e->timestamp = static_cast<uint64_t>(std::llround(item.time * 1e9));
  if (item.kind == "key") {
    e->type = kHvwEventTypeKeyboard;
    return e;
  }
  if (item.kind == "digitizer") {
    e->type = kHvwEventTypeDigitizer;
    return e;
  }
  e->type = kHvwEventTypePointer;
  e->x = num("x", 0);
  e->y = num("y", 0);
  e->buttonMask = static_cast<uint32_t>(num("buttons", 0));
  auto a = std::make_shared<HvwHIDEventPointerAttributes>();
  a->fingerDownCount = static_cast<int64_t>(num("fingers", 0));
  auto src = item.fields.find("source");
  a->source =
      src != item.fields.end() && src->second == "trackpad" ? kHvwPointerSourceTrackpad : kHvwPointerSourceMouse;
  a->options = static_cast<uint64_t>(num("options", 0));
  a->acceleratedRelativePositionX = num("dx", 0);
  a->acceleratedRelativePositionY = num("dy", 0);
  // A token in the item wins over the caller's.
  a->token.contextID = item.fields.count("token") ? static_cast<uint32_t>(num("token", 0)) : token;
  auto ctx = item.fields.find("ctx");
  if (ctx != item.fields.end()) {
    std::istringstream cs(ctx->second);
    std::string one;
    while (std::getline(cs, one, ',')) {
      auto colon = one.find(':');
      auto c = std::make_shared<HvwHIDEventHitTestClientContext>();
      std::string p = one.substr(0, colon);
      // With clientPid 55, "*:7,120:9" gives pid 55 with context 7, then pid 120 with context 9.
      c->pid = p == "*" ? clientPid : static_cast<int32_t>(std::strtol(p.c_str(), nullptr, 10));
      c->contextID = static_cast<uint32_t>(std::strtoul(one.substr(colon + 1).c_str(), nullptr, 10));
      a->hitTestContexts.push_back(c);
    }
  }
  e->attributes = a;
  if (item.kind == "button") {
    // The event itself stays a pointer event with position and attributes; the child is what marks
    // it as a button.
    auto b = std::make_shared<HvwHIDEvent>();
    b->type = kHvwEventTypeButton;
    e->children.push_back(b);
  }
  return e;
}
