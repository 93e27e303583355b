// Plinthlib: the core value types of the application processor.
//
// Every value is a BqObject held through `Id` (a shared pointer; an empty Id
// is nil). Weak references are `WeakId`. Value kinds:
//   BqString (UTF-8 text), BqNumber (signed/unsigned 64-bit, double or
//   boolean), BqData (bytes, Base64), BqDate (seconds since the Unix epoch),
//   BqArray / BqMutableArray, BqDictionary / BqMutableDictionary (string keys,
//   insertion order kept), BqNull (the shared null placeholder, BqNull::null()),
//   BqError (domain + code + description), BqUUID (random version-4 text).
// Constructors: BqStr("x"), BqNum(5), BqNumU(5u), BqNumD(1.5), BqBool(true),
//   BqDataOf(bytes), BqDateOf(seconds), BqArr{...}, BqDict({{"k", v}}).
// Tests of kind: AsString(id), AsNumber(id), AsData(id), AsDate(id),
//   AsArray(id), AsDictionary(id) return a typed pointer or nullptr;
//   IsNull(id) is true for the null placeholder only.
// Description text ("%@" in formats): Describe(id); BqFormat(fmt, args...)
//   is printf-like and takes Ids for %@.
// Classes by name: a BqClass has a name, a superclass, a factory (`new`) and
//   the protocols it adopts. BQ_REGISTER_CLASS registers one at load time;
//   BqClassFromString(name) finds it (nullptr when unknown), and
//   cls->conformsToProtocol("HbReporter") walks the superclass chain.
// JSON: BqJSONSerialization::isValidJSONObject(id) tells whether a value is
//   made only of strings, finite numbers, nulls, arrays and dictionaries.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class BqObject;
using Id = std::shared_ptr<BqObject>;
using WeakId = std::weak_ptr<BqObject>;

class BqClass;

class BqObject : public std::enable_shared_from_this<BqObject> {
 public:
  virtual ~BqObject() = default;
  // Text as the system's "%@" shows it.
  virtual std::string description() const;
  virtual bool isEqual(const BqObject& other) const { return this == &other; }
  // The registered class of this object, when it was made through one.
  const BqClass* bqClass() const { return bqClass_; }
  void setBqClass(const BqClass* c) { bqClass_ = c; }

 private:
  const BqClass* bqClass_ = nullptr;
};

class BqString final : public BqObject {
 public:
  explicit BqString(std::string utf8) : value_(std::move(utf8)) {}
  // Decodes bytes as UTF-8; nullopt when they are not valid UTF-8.
  static std::optional<std::string> validUTF8(const uint8_t* bytes, size_t n);
  const std::string& str() const { return value_; }
  // Length in UTF-16 code units, as the platform counts characters.
  size_t length() const;
  std::string description() const override { return value_; }
  bool isEqual(const BqObject& other) const override;

 private:
  std::string value_;
};

class BqNumber final : public BqObject {
 public:
  enum class Kind { Signed, Unsigned, Double, Boolean };
  BqNumber(Kind k, int64_t i, uint64_t u, double d) : kind_(k), i_(i), u_(u), d_(d) {}
  Kind kind() const { return kind_; }
  bool isFloat() const { return kind_ == Kind::Double; }
  bool isBoolean() const { return kind_ == Kind::Boolean; }
  int64_t int64Value() const;
  uint64_t uint64Value() const;
  double doubleValue() const;
  bool boolValue() const;
  // Byte size of the stored representation (1 for booleans, 8 otherwise).
  size_t byteSize() const { return kind_ == Kind::Boolean ? 1 : 8; }
  std::string description() const override;
  bool isEqual(const BqObject& other) const override;

 private:
  Kind kind_;
  int64_t i_;
  uint64_t u_;
  double d_;
};

class BqData final : public BqObject {
 public:
  explicit BqData(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  size_t length() const { return bytes_.size(); }
  // Base64 without line breaks.
  std::string base64() const;
  static std::optional<std::vector<uint8_t>> fromBase64(std::string_view text);
  static std::optional<std::vector<uint8_t>> fromHex(std::string_view text);
  std::string description() const override;  // "<0102 03>" form
  bool isEqual(const BqObject& other) const override;

 private:
  std::vector<uint8_t> bytes_;
};

class BqDate final : public BqObject {
 public:
  explicit BqDate(double secondsSince1970) : t_(secondsSince1970) {}
  static Id now();
  static Id distantPast();
  double timeIntervalSince1970() const { return t_; }
  std::string description() const override;  // "2024-01-02 03:04:05 +0000"
  bool isEqual(const BqObject& other) const override;

 private:
  double t_;
};

class BqNull final : public BqObject {
 public:
  // The shared null placeholder; every call gives the same object.
  static Id null();
  std::string description() const override { return "<null>"; }
};

class BqError final : public BqObject {
 public:
  BqError(std::string domain, int64_t code, std::string text)
      : domain_(std::move(domain)), code_(code), text_(std::move(text)) {}
  const std::string& domain() const { return domain_; }
  int64_t code() const { return code_; }
  const std::string& localizedDescription() const { return text_; }
  std::string description() const override;

 private:
  std::string domain_;
  int64_t code_;
  std::string text_;
};

class BqArray : public BqObject {
 public:
  BqArray() = default;
  explicit BqArray(std::vector<Id> items) : items_(std::move(items)) {}
  size_t count() const { return items_.size(); }
  const Id& objectAtIndex(size_t i) const { return items_.at(i); }
  const std::vector<Id>& items() const { return items_; }
  bool containsObject(const Id& o) const;
  std::string description() const override;
  bool isEqual(const BqObject& other) const override;

 protected:
  std::vector<Id> items_;
};

class BqMutableArray final : public BqArray {
 public:
  using BqArray::BqArray;
  // Appending nil is ignored (the platform would refuse it).
  void addObject(const Id& o) {
    if (o) items_.push_back(o);
  }
  void replaceObjectAtIndex(size_t i, const Id& o) {
    if (o && i < items_.size()) items_[i] = o;
  }
  void removeAllObjects() { items_.clear(); }
};

class BqDictionary : public BqObject {
 public:
  using Entry = std::pair<std::string, Id>;
  BqDictionary() = default;
  explicit BqDictionary(std::vector<Entry> entries);
  size_t count() const { return entries_.size(); }
  // nil when the key is not set.
  const Id& objectForKey(std::string_view key) const;
  bool hasKey(std::string_view key) const { return objectForKey(key) != nullptr; }
  std::vector<std::string> allKeys() const;
  const std::vector<Entry>& entries() const { return entries_; }
  std::string description() const override;
  bool isEqual(const BqObject& other) const override;

 protected:
  std::vector<Entry> entries_;  // insertion order
};

class BqMutableDictionary final : public BqDictionary {
 public:
  using BqDictionary::BqDictionary;
  // setObject:forKey: — a nil value is ignored.
  void setObject(std::string_view key, const Id& value);
  // The keyed-subscript setter: a nil value removes the key.
  void setObjectForKeyedSubscript(std::string_view key, const Id& value);
  void removeObjectForKey(std::string_view key);
  void addEntriesFromDictionary(const BqDictionary* other);
  void removeAllObjects() { entries_.clear(); }
};

// Constructors.
Id BqStr(std::string s);
Id BqNum(int64_t v);
Id BqNumU(uint64_t v);
Id BqNumD(double v);
Id BqBool(bool v);
Id BqDataOf(std::vector<uint8_t> bytes);
Id BqDataOf(const void* bytes, size_t n);
Id BqDateOf(double secondsSince1970);
Id BqArr(std::vector<Id> items);
std::shared_ptr<BqMutableArray> BqMutArr(std::vector<Id> items = {});
Id BqDict(std::vector<BqDictionary::Entry> entries);
std::shared_ptr<BqMutableDictionary> BqMutDict(std::vector<BqDictionary::Entry> entries = {});
// Unchangeable copies (shallow).
Id BqCopy(const Id& o);
// Changeable shallow copies (nullptr when the value is not of that kind).
std::shared_ptr<BqMutableDictionary> BqMutableCopyDict(const Id& o);
std::shared_ptr<BqMutableArray> BqMutableCopyArray(const Id& o);

// Kind tests.
const BqString* AsString(const Id& o);
const BqNumber* AsNumber(const Id& o);
const BqData* AsData(const Id& o);
const BqDate* AsDate(const Id& o);
const BqArray* AsArray(const Id& o);
const BqDictionary* AsDictionary(const Id& o);
const BqError* AsError(const Id& o);
// A temporary would free the object the answer points into: bind it to a name first.
const BqString* AsString(Id&&) = delete;
const BqNumber* AsNumber(Id&&) = delete;
const BqData* AsData(Id&&) = delete;
const BqDate* AsDate(Id&&) = delete;
const BqArray* AsArray(Id&&) = delete;
const BqDictionary* AsDictionary(Id&&) = delete;
const BqError* AsError(Id&&) = delete;
bool IsNull(const Id& o);
std::string Describe(const Id& o);  // "(null)" for nil
bool BqEqual(const Id& a, const Id& b);

namespace BqJSONSerialization {
bool isValidJSONObject(const Id& o);
}

// printf-like formatting: %@ takes an Id, the other conversions their C types.
namespace bq_detail {
struct FmtArg {
  enum class T { I, U, D, S, P, O } t;
  long long i = 0;
  unsigned long long u = 0;
  double d = 0;
  std::string s;
  const void* p = nullptr;
  Id o;
};
template <typename A>
FmtArg toArg(const A& a) {
  FmtArg r{};
  if constexpr (std::is_same_v<A, Id> || std::is_convertible_v<A, Id>) {
    r.t = FmtArg::T::O;
    r.o = a;
  } else if constexpr (std::is_same_v<A, std::string> || std::is_same_v<A, std::string_view>) {
    r.t = FmtArg::T::S;
    r.s = std::string(a);
  } else if constexpr (std::is_convertible_v<A, const char*>) {
    r.t = FmtArg::T::S;
    const char* c = a;
    r.s = c ? c : "(null)";
  } else if constexpr (std::is_floating_point_v<A>) {
    r.t = FmtArg::T::D;
    r.d = static_cast<double>(a);
  } else if constexpr (std::is_integral_v<A> && std::is_signed_v<A>) {
    r.t = FmtArg::T::I;
    r.i = a;
  } else if constexpr (std::is_integral_v<A> || std::is_enum_v<A>) {
    r.t = FmtArg::T::U;
    r.u = static_cast<unsigned long long>(a);
  } else if constexpr (std::is_pointer_v<A>) {
    r.t = FmtArg::T::P;
    r.p = a;
  } else {
    static_assert(sizeof(A) == 0, "unsupported format argument");
  }
  return r;
}
std::string format(const char* fmt, const std::vector<FmtArg>& args);
}  // namespace bq_detail

template <typename... A>
std::string BqFormat(const char* fmt, const A&... a) {
  return bq_detail::format(fmt, std::vector<bq_detail::FmtArg>{bq_detail::toArg(a)...});
}

// Classes by name.
class BqClass {
 public:
  BqClass(std::string name, const BqClass* super, std::function<Id()> factory, std::vector<std::string> protocols)
      : name_(std::move(name)), super_(super), factory_(std::move(factory)), protocols_(std::move(protocols)) {}
  const std::string& name() const { return name_; }
  const BqClass* superclass() const { return super_; }
  bool conformsToProtocol(std::string_view protocol) const;
  bool isSubclassOf(const BqClass* other) const;
  // The plain `new`: allocate and initialise; nil when the class has no factory
  // or its initialiser refuses.
  Id make() const;

 private:
  std::string name_;
  const BqClass* super_;
  std::function<Id()> factory_;
  std::vector<std::string> protocols_;
};

// Registers a class (kept for the life of the process); a second class of the
// same name replaces the first's entry in the lookup.
const BqClass* BqRegisterClass(std::string name, const BqClass* super, std::function<Id()> factory,
                               std::vector<std::string> protocols = {});
const BqClass* BqClassFromString(std::string_view name);
// Removes a name from the lookup (unloading a library).
void BqUnregisterClass(std::string_view name);

namespace BqUUID {
std::string newUUIDString();  // upper-case 8-4-4-4-12 text, version 4
bool isValidUUIDString(std::string_view s);
}  // namespace BqUUID
