#include "Plinthlib/BqFiles.h"

#include <sys/stat.h>

#include <cmath>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>

#include "Plinthlib/BqJSONValue.h"

namespace {
std::string& rootPath() {
  static std::string r;
  return r;
}
std::mutex& prefsMutex() {
  static std::mutex m;
  return m;
}
std::string& mainBundlePath() {
  static std::string p;
  return p;
}
}  // namespace

void BqSetFileSystemRoot(const std::string& root) {
  rootPath() = root;
  while (!rootPath().empty() && rootPath().back() == '/') rootPath().pop_back();
}
const std::string& BqFileSystemRoot() { return rootPath(); }
std::string BqResolvePath(const std::string& path) {
  if (path.empty() || path[0] != '/') return path;
  return rootPath() + path;
}

bool BqFileManager::fileExistsAtPath(const std::string& path) {
  struct stat st;
  return ::stat(BqResolvePath(path).c_str(), &st) == 0;
}
Id BqFileManager::creationDateOfItemAtPath(const std::string& path) {
  struct stat st;
  if (::stat(BqResolvePath(path).c_str(), &st) != 0) return nullptr;
  return BqDateOf(st.st_mtim.tv_sec + st.st_mtim.tv_nsec / 1e9);
}
std::optional<std::string> BqFileManager::contentsAtPath(const std::string& path) {
  std::ifstream in(BqResolvePath(path), std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::shared_ptr<BqBundle> BqBundle::bundleWithPath(const std::string& path) {
  auto text = BqFileManager::contentsAtPath(path + "/Info.json");
  if (!text) return nullptr;
  std::string err;
  Id info = BqPropertyListFromJSON(*text, &err);
  if (!AsDictionary(info)) return nullptr;
  auto b = std::make_shared<BqBundle>();
  b->path_ = path;
  b->info_ = info;
  return b;
}
std::shared_ptr<BqBundle> BqBundle::mainBundle() { return bundleWithPath(mainBundlePath()); }
void BqBundle::setMainBundlePath(const std::string& path) { mainBundlePath() = path; }
Id BqBundle::objectForInfoDictionaryKey(const std::string& key) const {
  auto* d = AsDictionary(info_);
  return d ? d->objectForKey(key) : nullptr;
}

static std::string prefsFile(const std::string& domain) {
  return BqResolvePath("/var/mobile/Library/Preferences/" + domain + ".json");
}
static std::shared_ptr<BqMutableDictionary> readDomain(const std::string& domain) {
  std::ifstream in(prefsFile(domain));
  if (!in) return BqMutDict();
  std::stringstream ss;
  ss << in.rdbuf();
  std::string err;
  auto d = BqMutableCopyDict(BqPropertyListFromJSON(ss.str(), &err));
  return d ? d : BqMutDict();
}
Id BqPreferences::copyAppValue(const std::string& key, const std::string& domain) {
  std::lock_guard<std::mutex> g(prefsMutex());
  return readDomain(domain)->objectForKey(key);
}
void BqPreferences::setValue(const std::string& key, const Id& value, const std::string& domain) {
  std::lock_guard<std::mutex> g(prefsMutex());
  auto d = readDomain(domain);
  d->setObjectForKeyedSubscript(key, value);
  std::string path = prefsFile(domain);
  std::string dir = path.substr(0, path.rfind('/'));
  for (size_t i = 1; i <= dir.size(); i++)
    if (i == dir.size() || dir[i] == '/') ::mkdir(dir.substr(0, i).c_str(), 0755);
  std::ofstream out(path);
  out << BqPropertyListToJSON(d, true);
}
bool BqPreferences::synchronize(const std::string&) { return true; }  // writes are immediate

bool BqUserDefaults::boolForKey(const std::string& key) const {
  Id n_held = objectForKey(key);
  auto* n = AsNumber(n_held);
  return n && n->boolValue();
}

std::string BqISODate(double s) {
  time_t t = static_cast<time_t>(std::floor(s));
  struct tm tm;
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}
std::optional<double> BqParseISODate(const std::string& text) {
  struct tm tm = {};
  int y, mo, d, h = 0, mi = 0, se = 0;
  char z = 0;
  int n = std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d%c", &y, &mo, &d, &h, &mi, &se, &z);
  if (n == 3 || (n == 7 && z == 'Z')) {
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = se;
    return static_cast<double>(timegm(&tm));
  }
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (end && *end == 0 && !text.empty()) return v;
  return std::nullopt;
}

Id BqObjectFromJSONValue(const nlohmann::ordered_json& j, const std::string& where, std::string* error) {
  auto fail = [&](const std::string& why) -> Id {
    if (error && error->empty()) *error = (where.empty() ? "/" : where) + ": " + why;
    return nullptr;
  };
  switch (j.type()) {
    case nlohmann::ordered_json::value_t::null: return BqNull::null();
    case nlohmann::ordered_json::value_t::boolean: return BqBool(j.get<bool>());
    case nlohmann::ordered_json::value_t::number_integer: return BqNum(j.get<int64_t>());
    case nlohmann::ordered_json::value_t::number_unsigned: {
      uint64_t u = j.get<uint64_t>();
      return u <= INT64_MAX ? BqNum(static_cast<int64_t>(u)) : BqNumU(u);
    }
    case nlohmann::ordered_json::value_t::number_float: return BqNumD(j.get<double>());
    case nlohmann::ordered_json::value_t::string: {
      const std::string& s = j.get_ref<const std::string&>();
      if (s.empty() || s[0] != '$') return BqStr(s);
      if (s.rfind("$hex:", 0) == 0) {
        auto b = BqData::fromHex(s.substr(5));
        return b ? BqDataOf(*b) : fail("bad hexadecimal data");
      }
      if (s.rfind("$b64:", 0) == 0) {
        auto b = BqData::fromBase64(s.substr(5));
        return b ? BqDataOf(*b) : fail("bad Base64 data");
      }
      if (s.rfind("$date:", 0) == 0) {
        auto t = BqParseISODate(s.substr(6));
        return t ? BqDateOf(*t) : fail("bad date \"" + s.substr(6) + "\"");
      }
      if (s.rfind("$str:", 0) == 0) return BqStr(s.substr(5));
      if (s == "$null") return BqNull::null();
      return fail("unknown typed value \"" + s + "\"");
    }
    case nlohmann::ordered_json::value_t::array: {
      std::vector<Id> items;
      size_t i = 0;
      for (auto& e : j) {
        Id o = BqObjectFromJSONValue(e, where + "/" + std::to_string(i++), error);
        if (!o) return nullptr;
        items.push_back(o);
      }
      return BqArr(std::move(items));
    }
    case nlohmann::ordered_json::value_t::object: {
      std::vector<BqDictionary::Entry> entries;
      for (auto it = j.begin(); it != j.end(); ++it) {
        Id o = BqObjectFromJSONValue(it.value(), where + "/" + it.key(), error);
        if (!o) return nullptr;
        entries.emplace_back(it.key(), o);
      }
      return BqDict(std::move(entries));
    }
    default: return fail("unsupported JSON value");
  }
}

nlohmann::ordered_json BqJSONValueFromObject(const Id& o, bool plain, std::string (*dateText)(const Id&)) {
  if (!o || IsNull(o)) return nullptr;
  if (auto* s = AsString(o)) {
    if (!plain && !s->str().empty() && s->str()[0] == '$') return "$str:" + s->str();
    // Text that is not UTF-8 cannot be JSON text; show its bytes.
    auto ok = BqString::validUTF8(reinterpret_cast<const uint8_t*>(s->str().data()), s->str().size());
    if (!ok) return "$b64:" + BqData(std::vector<uint8_t>(s->str().begin(), s->str().end())).base64();
    return s->str();
  }
  if (auto* n = AsNumber(o)) {
    switch (n->kind()) {
      case BqNumber::Kind::Boolean: return n->boolValue();
      case BqNumber::Kind::Signed: return n->int64Value();
      case BqNumber::Kind::Unsigned: return n->uint64Value();
      case BqNumber::Kind::Double:
        if (!std::isfinite(n->doubleValue())) return nullptr;
        return n->doubleValue();
    }
  }
  if (auto* d = AsData(o)) return plain ? d->base64() : "$b64:" + d->base64();
  if (auto* t = AsDate(o)) {
    if (plain && dateText) return dateText(o);
    return "$date:" + BqISODate(t->timeIntervalSince1970());
  }
  if (auto* a = AsArray(o)) {
    nlohmann::ordered_json arr = nlohmann::ordered_json::array();
    for (auto& i : a->items()) arr.push_back(BqJSONValueFromObject(i, plain, dateText));
    return arr;
  }
  if (auto* d = AsDictionary(o)) {
    nlohmann::ordered_json obj = nlohmann::ordered_json::object();
    for (auto& e : d->entries()) obj[e.first] = BqJSONValueFromObject(e.second, plain, dateText);
    return obj;
  }
  return o->description();
}

Id BqPropertyListFromJSON(const std::string& text, std::string* error) {
  nlohmann::ordered_json j;
  try {
    j = nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::ordered_json::parse_error& e) {
    if (error) *error = e.what();
    return nullptr;
  }
  return BqObjectFromJSONValue(j, "", error);
}

std::string BqPropertyListToJSON(const Id& value, bool pretty) {
  return BqJSONValueFromObject(value).dump(pretty ? 2 : -1);
}
