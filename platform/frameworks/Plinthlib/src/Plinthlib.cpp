#include "Plinthlib/Plinthlib.h"

#include "Virtclock/Clock.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <random>

std::string BqObject::description() const {
  char buf[64];
  std::snprintf(buf, sizeof buf, "<BqObject %p>", static_cast<const void*>(this));
  return buf;
}

// ---- strings ----

std::optional<std::string> BqString::validUTF8(const uint8_t* b, size_t n) {
  size_t i = 0;
  while (i < n) {
    uint8_t c = b[i];
    size_t len;
    uint32_t cp;
    if (c < 0x80) {
      i++;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return std::nullopt;
    }
    if (i + len > n) return std::nullopt;
    for (size_t k = 1; k < len; k++) {
      if ((b[i + k] & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (b[i + k] & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return std::nullopt;
    i += len;
  }
  return std::string(reinterpret_cast<const char*>(b), n);
}

size_t BqString::length() const {
  size_t units = 0;
  for (size_t i = 0; i < value_.size();) {
    uint8_t c = static_cast<uint8_t>(value_[i]);
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    units += len == 4 ? 2 : 1;
    i += len;
  }
  return units;
}

bool BqString::isEqual(const BqObject& other) const {
  auto* o = dynamic_cast<const BqString*>(&other);
  return o && o->value_ == value_;
}

// ---- numbers ----

int64_t BqNumber::int64Value() const {
  switch (kind_) {
    case Kind::Signed: return i_;
    case Kind::Unsigned: return static_cast<int64_t>(u_);
    case Kind::Double: return std::isfinite(d_) ? static_cast<int64_t>(d_) : 0;
    case Kind::Boolean: return i_ ? 1 : 0;
  }
  return 0;
}
uint64_t BqNumber::uint64Value() const { return kind_ == Kind::Unsigned ? u_ : static_cast<uint64_t>(int64Value()); }
double BqNumber::doubleValue() const {
  switch (kind_) {
    case Kind::Signed: return static_cast<double>(i_);
    case Kind::Unsigned: return static_cast<double>(u_);
    case Kind::Double: return d_;
    case Kind::Boolean: return i_ ? 1.0 : 0.0;
  }
  return 0;
}
bool BqNumber::boolValue() const {
  return kind_ == Kind::Double ? d_ != 0.0 : (kind_ == Kind::Unsigned ? u_ != 0 : i_ != 0);
}
std::string BqNumber::description() const {
  switch (kind_) {
    case Kind::Signed: return std::to_string(i_);
    case Kind::Unsigned: return std::to_string(u_);
    case Kind::Boolean: return i_ ? "1" : "0";
    case Kind::Double: {
      char buf[40];
      if (std::isfinite(d_) && d_ == std::floor(d_) && std::fabs(d_) < 1e15) {
        std::snprintf(buf, sizeof buf, "%.0f", d_);
        return buf;
      }
      std::snprintf(buf, sizeof buf, "%.17g", d_);
      // Shortest text that reads back as the same double.
      for (int p = 1; p <= 17; p++) {
        char t[40];
        std::snprintf(t, sizeof t, "%.*g", p, d_);
        if (std::strtod(t, nullptr) == d_) return t;
      }
      return buf;
    }
  }
  return "";
}
bool BqNumber::isEqual(const BqObject& other) const {
  auto* o = dynamic_cast<const BqNumber*>(&other);
  if (!o) return false;
  if (isFloat() || o->isFloat()) return doubleValue() == o->doubleValue();
  if (kind_ == Kind::Unsigned || o->kind_ == Kind::Unsigned)
    return uint64Value() == o->uint64Value() && (int64Value() >= 0) == (o->int64Value() >= 0);
  return int64Value() == o->int64Value();
}

// ---- data ----

static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string BqData::base64() const {
  std::string out;
  out.reserve((bytes_.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes_.size(); i += 3) {
    uint32_t v = (bytes_[i] << 16) | (bytes_[i + 1] << 8) | bytes_[i + 2];
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += kB64[v & 63];
  }
  if (i < bytes_.size()) {
    uint32_t v = bytes_[i] << 16;
    if (i + 1 < bytes_.size()) v |= bytes_[i + 1] << 8;
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += i + 1 < bytes_.size() ? kB64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::vector<uint8_t>> BqData::fromBase64(std::string_view text) {
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int bits = 0;
  size_t pad = 0;
  for (char c : text) {
    if (c == '=') {
      pad++;
      continue;
    }
    if (pad) return std::nullopt;
    const char* p = std::strchr(kB64, c);
    if (!p || !c) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(p - kB64);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
    }
  }
  if (pad > 2) return std::nullopt;
  return out;
}

std::optional<std::vector<uint8_t>> BqData::fromHex(std::string_view text) {
  std::vector<uint8_t> out;
  int nib = -1;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == '_') continue;
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      return std::nullopt;
    if (nib < 0)
      nib = v;
    else {
      out.push_back(static_cast<uint8_t>(nib << 4 | v));
      nib = -1;
    }
  }
  if (nib >= 0) return std::nullopt;
  return out;
}

std::string BqData::description() const {
  std::string s = "<";
  char b[4];
  for (size_t i = 0; i < bytes_.size(); i++) {
    if (i && i % 4 == 0) s += ' ';
    std::snprintf(b, sizeof b, "%02x", bytes_[i]);
    s += b;
  }
  return s + ">";
}
bool BqData::isEqual(const BqObject& other) const {
  auto* o = dynamic_cast<const BqData*>(&other);
  return o && o->bytes_ == bytes_;
}

// ---- dates ----

Id BqDate::now() { return std::make_shared<BqDate>(static_cast<double>(vclock::wallNs()) / 1e9); }
Id BqDate::distantPast() { return std::make_shared<BqDate>(-62135769600.0); }
std::string BqDate::description() const {
  time_t t = static_cast<time_t>(std::floor(t_));
  struct tm tm;
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
  return buf;
}
bool BqDate::isEqual(const BqObject& other) const {
  auto* o = dynamic_cast<const BqDate*>(&other);
  return o && o->t_ == t_;
}

// ---- null, error ----

Id BqNull::null() {
  static Id n = std::make_shared<BqNull>();
  return n;
}

std::string BqError::description() const {
  return "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" + text_ + "\"";
}

// ---- arrays ----

bool BqArray::containsObject(const Id& o) const {
  for (auto& i : items_)
    if (BqEqual(i, o)) return true;
  return false;
}
std::string BqArray::description() const {
  std::string s = "(";
  for (size_t i = 0; i < items_.size(); i++) s += (i ? ", " : "") + Describe(items_[i]);
  return s + ")";
}
bool BqArray::isEqual(const BqObject& other) const {
  auto* o = dynamic_cast<const BqArray*>(&other);
  if (!o || o->items_.size() != items_.size()) return false;
  for (size_t i = 0; i < items_.size(); i++)
    if (!BqEqual(items_[i], o->items_[i])) return false;
  return true;
}

// ---- dictionaries ----

BqDictionary::BqDictionary(std::vector<Entry> entries) {
  for (auto& e : entries) {
    if (!e.second) continue;
    bool replaced = false;
    for (auto& x : entries_)
      if (x.first == e.first) {
        x.second = e.second;
        replaced = true;
      }
    if (!replaced) entries_.push_back(std::move(e));
  }
}
const Id& BqDictionary::objectForKey(std::string_view key) const {
  static const Id none;
  for (auto& e : entries_)
    if (e.first == key) return e.second;
  return none;
}
std::vector<std::string> BqDictionary::allKeys() const {
  std::vector<std::string> k;
  for (auto& e : entries_) k.push_back(e.first);
  return k;
}
std::string BqDictionary::description() const {
  std::string s = "{";
  for (size_t i = 0; i < entries_.size(); i++)
    s += (i ? ", " : "") + entries_[i].first + " = " + Describe(entries_[i].second);
  return s + "}";
}
bool BqDictionary::isEqual(const BqObject& other) const {
  auto* o = dynamic_cast<const BqDictionary*>(&other);
  if (!o || o->entries_.size() != entries_.size()) return false;
  for (auto& e : entries_)
    if (!BqEqual(e.second, o->objectForKey(e.first))) return false;
  return true;
}
void BqMutableDictionary::setObject(std::string_view key, const Id& value) {
  if (!value) return;
  for (auto& e : entries_)
    if (e.first == key) {
      e.second = value;
      return;
    }
  entries_.emplace_back(std::string(key), value);
}
void BqMutableDictionary::setObjectForKeyedSubscript(std::string_view key, const Id& value) {
  if (value)
    setObject(key, value);
  else
    removeObjectForKey(key);
}
void BqMutableDictionary::removeObjectForKey(std::string_view key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (it->first == key) {
      entries_.erase(it);
      return;
    }
}
void BqMutableDictionary::addEntriesFromDictionary(const BqDictionary* other) {
  if (!other) return;
  for (auto& e : other->entries()) setObject(e.first, e.second);
}

// ---- constructors and tests ----

Id BqStr(std::string s) { return std::make_shared<BqString>(std::move(s)); }
Id BqNum(int64_t v) { return std::make_shared<BqNumber>(BqNumber::Kind::Signed, v, 0, 0); }
Id BqNumU(uint64_t v) { return std::make_shared<BqNumber>(BqNumber::Kind::Unsigned, 0, v, 0); }
Id BqNumD(double v) { return std::make_shared<BqNumber>(BqNumber::Kind::Double, 0, 0, v); }
Id BqBool(bool v) { return std::make_shared<BqNumber>(BqNumber::Kind::Boolean, v ? 1 : 0, 0, 0); }
Id BqDataOf(std::vector<uint8_t> bytes) { return std::make_shared<BqData>(std::move(bytes)); }
Id BqDataOf(const void* b, size_t n) {
  auto* p = static_cast<const uint8_t*>(b);
  return std::make_shared<BqData>(std::vector<uint8_t>(p, p + n));
}
Id BqDateOf(double s) { return std::make_shared<BqDate>(s); }
Id BqArr(std::vector<Id> items) {
  std::vector<Id> kept;
  for (auto& i : items)
    if (i) kept.push_back(i);
  return std::make_shared<BqArray>(std::move(kept));
}
std::shared_ptr<BqMutableArray> BqMutArr(std::vector<Id> items) {
  auto a = std::make_shared<BqMutableArray>();
  for (auto& i : items) a->addObject(i);
  return a;
}
Id BqDict(std::vector<BqDictionary::Entry> e) { return std::make_shared<BqDictionary>(std::move(e)); }
std::shared_ptr<BqMutableDictionary> BqMutDict(std::vector<BqDictionary::Entry> e) {
  return std::make_shared<BqMutableDictionary>(std::move(e));
}
Id BqCopy(const Id& o) {
  if (auto* d = AsDictionary(o)) return std::make_shared<BqDictionary>(d->entries());
  if (auto* a = AsArray(o)) return std::make_shared<BqArray>(a->items());
  return o;
}
std::shared_ptr<BqMutableDictionary> BqMutableCopyDict(const Id& o) {
  auto* d = AsDictionary(o);
  return d ? std::make_shared<BqMutableDictionary>(d->entries()) : nullptr;
}
std::shared_ptr<BqMutableArray> BqMutableCopyArray(const Id& o) {
  auto* a = AsArray(o);
  return a ? std::make_shared<BqMutableArray>(a->items()) : nullptr;
}

const BqString* AsString(const Id& o) { return dynamic_cast<const BqString*>(o.get()); }
const BqNumber* AsNumber(const Id& o) { return dynamic_cast<const BqNumber*>(o.get()); }
const BqData* AsData(const Id& o) { return dynamic_cast<const BqData*>(o.get()); }
const BqDate* AsDate(const Id& o) { return dynamic_cast<const BqDate*>(o.get()); }
const BqArray* AsArray(const Id& o) { return dynamic_cast<const BqArray*>(o.get()); }
const BqDictionary* AsDictionary(const Id& o) { return dynamic_cast<const BqDictionary*>(o.get()); }
const BqError* AsError(const Id& o) { return dynamic_cast<const BqError*>(o.get()); }
bool IsNull(const Id& o) { return o && o == BqNull::null(); }
std::string Describe(const Id& o) { return o ? o->description() : "(null)"; }
bool BqEqual(const Id& a, const Id& b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return a->isEqual(*b);
}

bool BqJSONSerialization::isValidJSONObject(const Id& o) {
  if (!o) return false;
  if (AsString(o) || IsNull(o)) return true;
  if (auto* n = AsNumber(o)) return !n->isFloat() || std::isfinite(n->doubleValue());
  if (auto* a = AsArray(o)) {
    for (auto& i : a->items())
      if (!isValidJSONObject(i)) return false;
    return true;
  }
  if (auto* d = AsDictionary(o)) {
    for (auto& e : d->entries())
      if (!isValidJSONObject(e.second)) return false;
    return true;
  }
  return false;
}

// ---- formatting ----

std::string bq_detail::format(const char* fmt, const std::vector<FmtArg>& args) {
  std::string out;
  size_t ai = 0;
  for (const char* p = fmt; *p; p++) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    if (p[1] == '%') {
      out += '%';
      p++;
      continue;
    }
    const char* start = p++;
    while (*p && std::strchr("-+ #0123456789.", *p)) p++;
    std::string lenmod;
    while (*p && std::strchr("hlqjzt", *p)) lenmod += *p++;
    if (!*p) break;
    char conv = *p;
    std::string flags(start, p - start - lenmod.size());  // flags, width, precision
    if (ai >= args.size()) {
      out += "(missing)";
      continue;
    }
    const FmtArg& a = args[ai++];
    char buf[512];
    switch (conv) {
      case '@': out += a.t == FmtArg::T::O ? Describe(a.o) : a.s; break;
      case 's': {
        std::string s = a.t == FmtArg::T::S ? a.s : a.t == FmtArg::T::O ? Describe(a.o) : "";
        std::snprintf(buf, sizeof buf, (flags + "s").c_str(), s.c_str());
        out += buf;
        break;
      }
      case 'd':
      case 'i':
      case 'c':
        std::snprintf(buf, sizeof buf, (flags + "ll" + (conv == 'c' ? 'd' : conv)).c_str(),
                      a.t == FmtArg::T::U ? static_cast<long long>(a.u) : a.i);
        if (conv == 'c') {
          long long v = a.t == FmtArg::T::U ? static_cast<long long>(a.u) : a.i;
          std::snprintf(buf, sizeof buf, (flags + "c").c_str(), static_cast<int>(v));
        }
        out += buf;
        break;
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        unsigned long long v = a.t == FmtArg::T::I ? static_cast<unsigned long long>(a.i) : a.u;
        // Narrow to the width the length modifier names, as the C conversions do.
        if (lenmod.empty())
          v &= 0xFFFFFFFFull;
        else if (lenmod == "h")
          v &= 0xFFFFull;
        else if (lenmod == "hh")
          v &= 0xFFull;
        std::snprintf(buf, sizeof buf, (flags + "ll" + conv).c_str(), v);
        out += buf;
        break;
      }
      case 'f':
      case 'g':
      case 'e':
        std::snprintf(buf, sizeof buf, (flags + conv).c_str(),
                      a.t == FmtArg::T::D   ? a.d
                      : a.t == FmtArg::T::I ? double(a.i)
                                            : double(a.u));
        out += buf;
        break;
      case 'p':
        std::snprintf(buf, sizeof buf, "%p", a.p);
        out += buf;
        break;
      default: out += std::string(start, p + 1);
    }
  }
  return out;
}

// ---- classes ----

namespace {
struct ClassTable {
  std::mutex m;
  std::map<std::string, const BqClass*, std::less<>> byName;
};
ClassTable& classTable() {
  static ClassTable* t = new ClassTable;  // lives as long as the process
  return *t;
}
}  // namespace

bool BqClass::conformsToProtocol(std::string_view p) const {
  for (const BqClass* c = this; c; c = c->super_)
    for (auto& q : c->protocols_)
      if (q == p) return true;
  return false;
}
bool BqClass::isSubclassOf(const BqClass* other) const {
  for (const BqClass* c = this; c; c = c->super_)
    if (c == other) return true;
  return false;
}
Id BqClass::make() const {
  if (!factory_) return nullptr;
  Id o = factory_();
  if (o) o->setBqClass(this);
  return o;
}

const BqClass* BqRegisterClass(std::string name, const BqClass* super, std::function<Id()> factory,
                               std::vector<std::string> protocols) {
  auto* c = new BqClass(name, super, std::move(factory), std::move(protocols));
  auto& t = classTable();
  std::lock_guard<std::mutex> g(t.m);
  t.byName[name] = c;
  return c;
}
const BqClass* BqClassFromString(std::string_view name) {
  auto& t = classTable();
  std::lock_guard<std::mutex> g(t.m);
  auto it = t.byName.find(name);
  return it == t.byName.end() ? nullptr : it->second;
}
void BqUnregisterClass(std::string_view name) {
  auto& t = classTable();
  std::lock_guard<std::mutex> g(t.m);
  auto it = t.byName.find(name);
  if (it != t.byName.end()) t.byName.erase(it);
}

// ---- UUIDs ----

std::string BqUUID::newUUIDString() {
  static std::mutex m;
  static std::mt19937_64 rng{std::random_device{}()};
  uint8_t b[16];
  {
    std::lock_guard<std::mutex> g(m);
    for (int i = 0; i < 16; i += 8) {
      uint64_t v = rng();
      std::memcpy(b + i, &v, 8);
    }
  }
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  char out[37];
  std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}
bool BqUUID::isValidUUIDString(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < 36; i++) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (s[i] == '-')) return false;
    if (!dash && !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}
