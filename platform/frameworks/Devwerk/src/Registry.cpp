/*
 * Keeps a table of device entries built from the "registry" section of the description and answers
 * matching, iteration, property and user client calls from it. Calls that resolve an entry take
 * the one lock, rebuild the table if the section was replaced, and then use the handle as a
 * position plus one. Iterators are lists of handles stamped with a generation number, and raising
 * the registry's generation stops them until they are reset. Connections store a service handle
 * and find the described answer anew at each call.
 */
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "Devicedesc/Devicedesc.h"
#include "Devwerk/Devwerk.h"

namespace {

struct Entry {
  std::string name;
  std::set<std::string> names;
  std::vector<std::string> classes;  // own class first
  std::set<std::string> planes;
  // A dictionary for each entry in the table, since refreshLocked puts an empty one in place of
  // anything else. Code that reads it relies on this and does not check.
  Id props;
  Id userClient;
};

struct Iter {
  std::vector<dw_object_t> items;
  size_t pos = 0;
  uint64_t gen = 0;
};

struct Connection {
  dw_service_t service;
  uint32_t type;
};

struct Registry {
  std::recursive_mutex m;
  Id source;  // the description the table was built from
  std::vector<Entry> entries;
  std::map<dw_object_t, Iter> iters;
  std::map<dw_object_t, Connection> conns;
  // The ranges start far apart from each other and from entry handles, which count up from 1, so a
  // number shows which kind of object it stands for.
  dw_object_t nextIter = 0x100000, nextConn = 0x200000;
  uint64_t gen = 1;
  // Iterator steps still to let through before a simulated change; negative when none is pending.
  int changeAfter = -1;
};

// Created on first use and not destroyed, so calls made while the process exits still find it.
Registry& R() {
  static Registry* r = new Registry;
  return *r;
}

void refreshLocked(Registry& r) {
  Id src = devdesc::section("registry");
  // Compares the objects, not their contents. Keeping the old section in source also stops its
  // address from being reused by a new one, which would look unchanged here.
  if (src == r.source) return;
  r.source = src;
  r.entries.clear();
  auto* arr = AsArray(src);
  if (!arr) return;
  for (auto& item : arr->items()) {
    auto* d = AsDictionary(item);
    // A skipped item takes no place in the table: if the second of three items is not a
    // dictionary, the third gets handle 2.
    if (!d) continue;
    Entry e;
    if (auto* s = AsString(d->objectForKey("name"))) e.name = s->str();
    e.names.insert(e.name);
    if (auto* a = AsArray(d->objectForKey("names")))
      for (auto& n : a->items())
        if (auto* s = AsString(n)) e.names.insert(s->str());
    if (auto* s = AsString(d->objectForKey("class"))) e.classes.push_back(s->str());
    if (auto* a = AsArray(d->objectForKey("classes")))
      for (auto& n : a->items())
        if (auto* s = AsString(n)) e.classes.push_back(s->str());
    // An empty array puts the entry in no plane, so neither matching nor a plane walk finds it.
    // The default of both planes applies when "planes" is not an array.
    if (auto* a = AsArray(d->objectForKey("planes"))) {
      for (auto& n : a->items())
        if (auto* s = AsString(n)) e.planes.insert(s->str());
    } else {
      e.planes = {"DwService", "DwDeviceTree"};
    }
    e.props = d->objectForKey("properties");
    if (!AsDictionary(e.props)) e.props = BqDict({});
    // Like a device-tree node, every entry carries its name as NUL-ended bytes.
    if (!AsDictionary(e.props)->hasKey("name")) {
      // The name goes into a mutable copy, not into the dictionary that came from the description.
      // A name "ab" becomes the bytes 61 62 00.
      auto withName = BqMutableCopyDict(e.props);
      std::vector<uint8_t> bytes(e.name.begin(), e.name.end());
      bytes.push_back(0);
      withName->setObject("name", BqDataOf(bytes));
      e.props = withName;
    }
    e.userClient = d->objectForKey("userClient");
    r.entries.push_back(std::move(e));
  }
}

// The caller must hold the lock. The pointer leads into the entries vector, so it must not be kept
// past the lock or across a later refresh, which may clear the vector.
const Entry* entryLocked(Registry& r, dw_object_t o) {
  refreshLocked(r);
  if (o == 0 || o > r.entries.size()) return nullptr;
  return &r.entries[o - 1];
}

// Every pair in the dictionary must hold, so the first mismatch decides, and an empty dictionary
// matches any entry.
bool matches(const Entry& e, const BqDictionary* m) {
  auto* props = AsDictionary(e.props);
  for (auto& kv : m->entries()) {
    const std::string& k = kv.first;
    if (k == "DwProviderClass") {
      auto* s = AsString(kv.second);
      if (!s) return false;
      bool found = false;
      for (auto& c : e.classes) found |= c == s->str();
      if (!found) return false;
    } else if (k == "DwNameMatch") {
      if (auto* s = AsString(kv.second)) {
        if (!e.names.count(s->str())) return false;
      } else if (auto* nd = AsDictionary(kv.second)) {
        // The values in this dictionary are not looked at, and an empty one rules nothing out.
        for (auto& n : nd->entries())
          if (!e.names.count(n.first)) return false;
      } else {
        return false;
      }
    } else if (k == "DwPropertyMatch") {
      auto* pd = AsDictionary(kv.second);
      if (!pd) return false;
      for (auto& p : pd->entries())
        if (!BqEqual(props->objectForKey(p.first), p.second)) return false;
    } else {
      if (!BqEqual(props->objectForKey(k), kv.second)) return false;
    }
  }
  return true;
}

std::vector<dw_object_t> matchingLocked(Registry& r, const Id& matching) {
  refreshLocked(r);
  std::vector<dw_object_t> out;
  auto* m = AsDictionary(matching);
  if (!m) return out;
  // Handles come out in description order, which is why DwServiceGetMatchingService returns the
  // first described match.
  for (size_t i = 0; i < r.entries.size(); i++)
    if (r.entries[i].planes.count("DwService") && matches(r.entries[i], m))
      out.push_back(static_cast<dw_object_t>(i + 1));
  return out;
}

dw_object_t newIterLocked(Registry& r, std::vector<dw_object_t> items) {
  dw_object_t id = r.nextIter++;
  r.iters[id] = Iter{std::move(items), 0, r.gen};
  return id;
}

}  // namespace

const char* DwErrorString(dw_return_t status) {
  switch (status) {
    case kDwReturnSuccess: return "(os/kern) successful";
    case kDwReturnError: return "(devwerk) general error";
    case kDwReturnNoMemory: return "(devwerk) memory allocation error";
    case kDwReturnBadArgument: return "(devwerk) invalid argument";
    case kDwReturnNotFound: return "(devwerk) data was not found";
    case kDwReturnUnsupported: return "(devwerk) unsupported function";
    case kDwReturnNotOpen: return "(devwerk) device not open";
  }
  return "(devwerk) unknown error";
}

std::shared_ptr<BqMutableDictionary> DwServiceMatching(const char* cls) {
  if (!cls) return nullptr;
  return BqMutDict({{"DwProviderClass", BqStr(cls)}});
}
std::shared_ptr<BqMutableDictionary> DwServiceNameMatching(const char* name) {
  if (!name) return nullptr;
  return BqMutDict({{"DwNameMatch", BqStr(name)}});
}

dw_service_t DwServiceGetMatchingService(const Id& matching) {
  auto& r = R();
  std::lock_guard<std::recursive_mutex> g(r.m);
  auto v = matchingLocked(r, matching);
  return v.empty() ? 0 : v.front();
}

dw_return_t DwServiceGetMatchingServices(const Id& matching, dw_iterator_t* iterator) {
  if (!iterator || !AsDictionary(matching)) return kDwReturnBadArgument;
  auto& r = R();
  // Finding no match is still a success: the caller gets an iterator that is already at its end
  // and has to be released like any other.
  std::lock_guard<std::recursive_mutex> g(r.m);
  *iterator = newIterLocked(r, matchingLocked(r, matching));
  return kDwReturnSuccess;
}

dw_object_t DwIteratorNext(dw_iterator_t it) {
  auto& r = R();
  std::lock_guard<std::recursive_mutex> g(r.m);
  auto f = r.iters.find(it);
  if (f == r.iters.end()) return 0;
  // The counter is shared by all iterators. With changeAfter at 2, two calls pass, the third finds
  // 0 and raises the generation, and the counter ends at -1 so this happens once.
  if (r.changeAfter >= 0 && r.changeAfter-- == 0) r.gen++;
  // An invalidated walk returns 0 just as a finished one does; DwIteratorIsValid tells them apart.
  if (f->second.gen != r.gen) return 0;
  if (f->second.pos >= f->second.items.size()) return 0;
  return f->second.items[f->second.pos++];
}

bool DwIteratorIsValid(dw_iterator_t it) {
  auto& r = R();
  std::lock_guard<std::recursive_mutex> g(r.m);
  auto f = r.iters.find(it);
  return f != r.iters.end() && f->second.gen == r.gen;
}

void DwIteratorReset(dw_iterator_t it) {
  auto& r = R();
  std::lock_guard<std::recursive_mutex> g(r.m);
  auto f = r.iters.find(it);
  if (f == r.iters.end()) return;
  f->second.pos = 0;
  // Taking the current generation makes an invalidated iterator usable again. It walks the same
  // handles as before, without matching again.
  f->second.gen = r.gen;
}

// The options argument is not used: a walk lists the plane's entries flat, in description order.
dw_return_t DwRegistryCreateIterator(const char* plane, uint32_t, dw_iterator_t* iterator) {
  if (!plane || !iterator) return kDwReturnBadArgument;
  std::string p = plane;
  if (p != "DwService" && p != "DwDeviceTree") return kDwReturnBadArgument;
  auto& r = R();
  std::lock_guard<std::recursive_mutex> g(r.m);
  refreshLocked(r);
  std::vector<dw_object_t> items;
  for (size_t i = 0; i < r.entries.size(); i++)
    if (r.entries[i].planes.count(p)) items.push_back(static_cast<dw_object_t>(i + 1));
  *iterator = newIterLocked(r, std::move(items));
  return kDwReturnSuccess;
}

dw_return_t DwObjectRelease(dw_object_t o) {
  auto& r = R();
  std::lock_guard<std::recursive_mutex> g(r.m);
  // Only iterators are stored under these numbers. Releasing an entry handle or 0 changes nothing
  // and still succeeds, while connections end through DwServiceClose.
  r.iters.erase(o);
  return kDwReturnSuccess;
}

bool DwObjectConformsTo(dw_object_t o, const char* cls) {
  auto& r = R();
  std::lock_guard<std::recursive_mutex> g(r.m);
  const Entry* e = entryLocked(r, o);
  if (!e || !cls) return false;
  for (auto& c : e->classes)
    if (c == cls) return true;
  return false;
}

void DwRegistrySimulateChange() {
  auto& r = R();
  std::lock_guard<std::recursive_mutex> g(r.m);
  r.gen++;
}

void DwRegistrySimulateChangeAfterSteps(int steps) {
  auto& r = R();
  std::lock_guard<std::recursive_mutex> g(r.m);
  // With 0 the next step of an existing iterator raises the generation; a negative number cancels
  // a pending change.
  r.changeAfter = steps;
}

Id DwRegistryEntryCopyProperty(dw_registry_entry_t entry, const char* key) {
  auto& r = R();
  std::lock_guard<std::recursive_mutex> g(r.m);
  const Entry* e = entryLocked(r, entry);
  if (!e || !key) return nullptr;
  return AsDictionary(e->props)->objectForKey(key);
}

dw_return_t DwRegistryEntryCopyProperties(dw_registry_entry_t entry, std::shared_ptr<BqMutableDictionary>* out) {
  if (!out) return kDwReturnBadArgument;
  auto& r = R();
  std::lock_guard<std::recursive_mutex> g(r.m);
  const Entry* e = entryLocked(r, entry);
  if (!e) return kDwReturnBadArgument;
  *out = BqMutableCopyDict(e->props);
  return kDwReturnSuccess;
}

dw_return_t DwRegistryEntryGetProperty(dw_registry_entry_t entry, const char* name, void* buffer, uint32_t* size) {
  if (!buffer || !size) return kDwReturnBadArgument;
  // The returned Id keeps the value alive after the lock inside that call is gone. An unknown
  // entry or a null name also ends up as not found.
  Id v = DwRegistryEntryCopyProperty(entry, name);
  if (!v) return kDwReturnNotFound;
  std::vector<uint8_t> bytes;
  if (auto* d = AsData(v)) {
    bytes = d->bytes();
  } else if (auto* s = AsString(v)) {
    bytes.assign(s->str().begin(), s->str().end());
    // The terminator counts towards the size, so "abc" needs a buffer of 4 bytes.
    bytes.push_back(0);
  } else if (auto* n = AsNumber(v)) {
    int64_t x = n->int64Value();
    bytes.resize(n->byteSize());
    // On a little-endian host this keeps the low bytes: 300 with a byteSize of 2 gives 2C 01.
    std::memcpy(bytes.data(), &x, bytes.size());
  } else {
    return kDwReturnUnsupported;
  }
  // Nothing is copied and size keeps the caller's value when the buffer is too small.
  if (bytes.size() > *size) return kDwReturnNoMemory;
  std::memcpy(buffer, bytes.data(), bytes.size());
  *size = static_cast<uint32_t>(bytes.size());
  return kDwReturnSuccess;
}

dw_return_t DwRegistryEntryGetName(dw_registry_entry_t entry, std::string* name) {
  auto& r = R();
  std::lock_guard<std::recursive_mutex> g(r.m);
  const Entry* e = entryLocked(r, entry);
  if (!e || !name) return kDwReturnBadArgument;
  *name = e->name;
  return kDwReturnSuccess;
}

// ---- user clients ----

dw_return_t DwServiceOpen(dw_service_t service, uint32_t type, dw_connect_t* connect) {
  if (!connect) return kDwReturnBadArgument;
  auto& r = R();
  std::lock_guard<std::recursive_mutex> g(r.m);
  const Entry* e = entryLocked(r, service);
  if (!e) return kDwReturnBadArgument;
  auto* uc = AsDictionary(e->userClient);
  if (!uc) return kDwReturnUnsupported;
  // A nonzero status is returned before a connection is made, so a failed open leaves nothing to
  // close.
  if (auto* st = AsNumber(uc->objectForKey("openStatus")); st && st->int64Value() != 0)
    return static_cast<dw_return_t>(st->int64Value());
  dw_connect_t c = r.nextConn++;
  r.conns[c] = Connection{service, type};
  *connect = c;
  return kDwReturnSuccess;
}

dw_return_t DwServiceClose(dw_connect_t connect) {
  auto& r = R();
  std::lock_guard<std::recursive_mutex> g(r.m);
  // Closing the same connection twice gives bad argument the second time, because the first call
  // removed it.
  return r.conns.erase(connect) ? kDwReturnSuccess : kDwReturnBadArgument;
}

dw_service_t DwConnectGetService(dw_connect_t connect) {
  auto& r = R();
  std::lock_guard<std::recursive_mutex> g(r.m);
  auto f = r.conns.find(connect);
  return f == r.conns.end() ? 0 : f->second.service;
}

dw_return_t DwConnectCallMethod(dw_connect_t connect, uint32_t selector, const uint64_t* input, uint32_t inputCount,
                                const void*, size_t, uint64_t* output, uint32_t* outputCount, void* outputStruct,
                                size_t* outputStructSize) {
  auto& r = R();
  std::lock_guard<std::recursive_mutex> g(r.m);
  auto f = r.conns.find(connect);
  if (f == r.conns.end()) return kDwReturnNotOpen;
  // The connection holds a handle, not a pointer, because a refresh replaces the entries.
  const Entry* e = entryLocked(r, f->second.service);
  auto* uc = e ? AsDictionary(e->userClient) : nullptr;
  auto* methods = uc ? AsDictionary(uc->objectForKey("methods")) : nullptr;
  Id answer = methods ? methods->objectForKey(std::to_string(selector)) : nullptr;
  if (auto* a = AsDictionary(answer); a && a->hasKey("byInput")) {
    auto* by = AsDictionary(a->objectForKey("byInput"));
    // Only the first scalar picks the answer: input {5, 9} looks up "5". With no input or no such
    // key the answer is nil and the call is reported as unsupported.
    answer = by && inputCount > 0 && input ? by->objectForKey(std::to_string(input[0])) : nullptr;
  }
  auto* a = AsDictionary(answer);
  if (!a) return kDwReturnUnsupported;
  if (auto* st = AsNumber(a->objectForKey("status")); st && st->int64Value() != 0) {
    if (outputCount) *outputCount = 0;
    return static_cast<dw_return_t>(st->int64Value());
  }
  uint32_t n = 0;
  if (auto* sc = AsArray(a->objectForKey("scalars"))) {
    for (auto& v : sc->items()) {
      auto* num = AsNumber(v);
      if (!num) continue;
      // On entry outputCount is the room in output. With room for 1 and two described scalars, the
      // second one makes the call fail.
      if (!output || !outputCount || n >= *outputCount) return kDwReturnBadArgument;
      output[n++] = num->uint64Value();
    }
  }
  if (outputCount) *outputCount = n;
  if (auto* d = AsData(a->objectForKey("struct"))) {
    if (!outputStruct || !outputStructSize) return kDwReturnBadArgument;
    // Unlike scalars, a struct that is too long is cut: 16 described bytes with room for 8 copy 8
    // and report 8.
    size_t k = std::min(*outputStructSize, d->length());
    std::memcpy(outputStruct, d->bytes().data(), k);
    *outputStructSize = k;
  } else if (outputStructSize) {
    *outputStructSize = 0;
  }
  return kDwReturnSuccess;
}

dw_return_t DwConnectCallScalarMethod(dw_connect_t connect, uint32_t selector, const uint64_t* input,
                                      uint32_t inputCount, uint64_t* output, uint32_t* outputCount) {
  // No struct buffer is passed on, so an answer that describes struct bytes fails with bad
  // argument here even when its scalars fit.
  return DwConnectCallMethod(connect, selector, input, inputCount, nullptr, 0, output, outputCount, nullptr, nullptr);
}
