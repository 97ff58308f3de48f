// Apple's frameworks, loaded at run time: the build has no framework to
// link against, so each one's C functions are looked up with dlsym and
// declared here by hand, with the types their C interfaces use. Core
// Foundation's part is what every other framework's answers are made of.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zarvo {

// Core Foundation's opaque references (CFTypeRef, CFStringRef, ...).
using CfRef = const void*;

// A loaded framework; its handle is never closed, as a framework cannot be
// unloaded from a process.
class AppleFramework {
 public:
  // The framework at /System/Library/Frameworks/NAME.framework; nullopt
  // when the system has none of that name or it does not load.
  static std::optional<AppleFramework> load(const char* name);

  // Sets `function` to the framework's function `symbol`; false when the
  // framework lacks it.
  template <typename Function>
  bool find(const char* symbol, Function*& function) const {
    function = reinterpret_cast<Function*>(find_symbol(symbol));
    return function != nullptr;
  }

 private:
  explicit AppleFramework(void* handle) : m_handle(handle) {}
  void* find_symbol(const char* symbol) const;

  void* m_handle;
};

// The few Core Foundation functions that reading a framework's answer needs;
// nullptr when Core Foundation does not load. Loaded once, never freed.
struct CoreFoundation {
  void (*release)(CfRef object);
  unsigned long (*get_type_id)(CfRef object);
  unsigned long (*string_type_id)();
  unsigned long (*number_type_id)();
  unsigned long (*boolean_type_id)();
  unsigned long (*array_type_id)();
  unsigned long (*dictionary_type_id)();
  CfRef (*string_create)(CfRef allocator, const char* text, uint32_t encoding);
  unsigned char (*string_get_c_string)(CfRef string, char* buffer, long size, uint32_t encoding);
  unsigned char (*number_get_value)(CfRef number, long type, void* value);
  unsigned char (*boolean_get_value)(CfRef boolean);
  long (*array_get_count)(CfRef array);
  CfRef (*array_get_value)(CfRef array, long index);
  CfRef (*dictionary_get_value)(CfRef dictionary, CfRef key);
};
const CoreFoundation* core_foundation();

// Owns one reference (from a Create or Copy function) and releases it.
class CfOwned {
 public:
  explicit CfOwned(CfRef object = nullptr) : m_object(object) {}
  CfOwned(const CfOwned&) = delete;
  CfOwned& operator=(const CfOwned&) = delete;
  CfOwned(CfOwned&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
  ~CfOwned();

  CfRef get() const { return m_object; }

 private:
  CfRef m_object;
};

// A new string of UTF-8 `text`; holds nullptr when it cannot be made.
CfOwned cf_string(const CoreFoundation& cf, const char* text);

// What a dictionary holds under `key`, taken as the type asked for: nullopt
// when it holds nothing there or a value of another type (a number also
// reads as a truth value, non-zero for true). `cf` must not be null.
std::optional<std::string> cf_dictionary_string(const CoreFoundation& cf, CfRef dictionary,
                                                const char* key);
std::optional<int64_t> cf_dictionary_integer(const CoreFoundation& cf, CfRef dictionary,
                                             const char* key);
std::optional<bool> cf_dictionary_bool(const CoreFoundation& cf, CfRef dictionary, const char* key);
// The array under `key`, not owned; nullptr when there is none.
CfRef cf_dictionary_array(const CoreFoundation& cf, CfRef dictionary, const char* key);
// A string of an array or held elsewhere; nullopt for another type.
std::optional<std::string> cf_string_value(const CoreFoundation& cf, CfRef value);

}  // namespace zarvo
