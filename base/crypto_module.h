#pragma once
// The crypto module's three interfaces and the holders that keep references
// to them. The module is built by another compiler (MSVC), so the slot order,
// the one-byte bool results and, on i686, the thiscall convention of the
// members are a binary contract: no virtual destructor, nothing reordered.
#include <cstdint>
#include <type_traits>

#include "base/signed_digest.h"

class IHash {
 public:
  enum hashMode { hashModeSha1 = 2 };
  enum filterMode { filterModeNone = 0 };
  virtual long addRef() = 0;
  virtual long release() = 0;
  virtual void reserved2() = 0;
  virtual void reserved3() = 0;
  virtual bool init() = 0;
  virtual bool update(const uint8_t* data, int32_t length) = 0;
  // Writes the 20-byte hash to out; a null out discards the computation.
  virtual bool final(uint8_t* out) = 0;
};

class IPublicRSAKey2 {
 public:
  virtual long addRef() = 0;
  virtual long release() = 0;
  virtual void reserved2() = 0;
  virtual void reserved3() = 0;
  virtual void reserved4() = 0;
  virtual void reserved5() = 0;
  virtual void reserved6() = 0;
  virtual bool verify(const uint8_t* signature, int32_t signatureLength, const uint8_t* block, int32_t blockLength) = 0;
};

class IEncryptOutput {
 public:
  virtual long addRef() = 0;
  // The last release completes and closes the file.
  virtual long release() = 0;
  virtual bool write(const uint8_t* data, int32_t length) = 0;
};

#if defined(__i386__)
// mingw's g++ gives members thiscall by default, as MSVC does; the module's
// objects are called through these slots, so a change of default must not
// go unnoticed.
#define QEL_THISCALL __attribute__((__thiscall__))
static_assert(std::is_same_v<decltype(&IHash::update), bool (QEL_THISCALL IHash::*)(const uint8_t*, int32_t)>,
              "IHash members are thiscall");
static_assert(
    !std::is_same_v<decltype(&IHash::update), bool (__attribute__((__cdecl__)) IHash::*)(const uint8_t*, int32_t)>,
    "IHash members are not cdecl");
static_assert(std::is_same_v<decltype(&IPublicRSAKey2::verify),
                             bool (QEL_THISCALL IPublicRSAKey2::*)(const uint8_t*, int32_t, const uint8_t*, int32_t)>,
              "IPublicRSAKey2 members are thiscall");
static_assert(
    std::is_same_v<decltype(&IEncryptOutput::write), bool (QEL_THISCALL IEncryptOutput::*)(const uint8_t*, int32_t)>,
    "IEncryptOutput members are thiscall");
static_assert(sizeof(bool) == 1, "results are one byte");
#else
#define QEL_THISCALL
#endif

// One reference. A holder made with adopt() takes over the factory's
// reference; copies add their own.
template <class Interface>
class RefHolder {
 public:
  constexpr RefHolder() = default;
  static RefHolder adopt(Interface* fresh) {
    RefHolder h;
    h.object_ = fresh;
    return h;
  }
  RefHolder(const RefHolder& other) : object_(other.object_) {
    if (object_ != nullptr) object_->addRef();
  }
  // The incoming reference is taken before the held one goes, so assigning a
  // holder to itself never drops the last reference.
  RefHolder& operator=(const RefHolder& other) {
    if (other.object_ != nullptr) other.object_->addRef();
    if (object_ != nullptr) object_->release();
    object_ = other.object_;
    return *this;
  }
  ~RefHolder() {
    if (object_ != nullptr) object_->release();
  }
  void clear() { *this = RefHolder(); }
  // Forgets the reference without releasing it: for an object whose module
  // faulted, which must not be called again.
  void abandon() { object_ = nullptr; }
  Interface* get() const { return object_; }

 private:
  Interface* object_ = nullptr;
};

// Two references to one key: the first tells whether a key is set, calls go
// through the second.
class KeyHolder {
 public:
  constexpr KeyHolder() = default;
  static KeyHolder adopt(IPublicRSAKey2* fresh) {
    KeyHolder h;
    h.present_ = fresh;
    h.key_ = fresh;
    if (fresh != nullptr) fresh->addRef();
    return h;
  }
  KeyHolder(const KeyHolder& other) : present_(other.present_), key_(other.key_) {
    if (present_ != nullptr) present_->addRef();
    if (key_ != nullptr) key_->addRef();
  }
  KeyHolder& operator=(const KeyHolder& other) {
    if (other.present_ != nullptr) other.present_->addRef();
    if (other.key_ != nullptr) other.key_->addRef();
    if (present_ != nullptr) present_->release();
    if (key_ != nullptr) key_->release();
    present_ = other.present_;
    key_ = other.key_;
    return *this;
  }
  ~KeyHolder() {
    if (present_ != nullptr) present_->release();
    if (key_ != nullptr) key_->release();
  }
  void clear() { *this = KeyHolder(); }
  // As RefHolder::abandon, for both references.
  void abandon() { present_ = key_ = nullptr; }
  bool isSet() const { return present_ != nullptr; }
  IPublicRSAKey2* get() const { return key_; }

 private:
  IPublicRSAKey2* present_ = nullptr;
  IPublicRSAKey2* key_ = nullptr;
};

using HashHolder = RefHolder<IHash>;
using EncryptOutputHolder = RefHolder<IEncryptOutput>;
