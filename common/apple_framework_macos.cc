#include "common/apple_framework_macos.h"

#include <dlfcn.h>

#include <string>

namespace zarvo {

namespace {

constexpr uint32_t kUtf8Encoding = 0x08000100;  // kCFStringEncodingUTF8
constexpr long kSInt64Type = 4;                 // kCFNumberSInt64Type
// The longest string read back: host names and power source names are short.
constexpr long kStringBufferSize = 1024;

std::optional<CoreFoundation> load_core_foundation() {
  const std::optional<AppleFramework> framework = AppleFramework::load("CoreFoundation");
  if (!framework) {
    return std::nullopt;
  }
  CoreFoundation cf{};
  const bool complete = framework->find("CFRelease", cf.release) &&
                        framework->find("CFGetTypeID", cf.get_type_id) &&
                        framework->find("CFStringGetTypeID", cf.string_type_id) &&
                        framework->find("CFNumberGetTypeID", cf.number_type_id) &&
                        framework->find("CFBooleanGetTypeID", cf.boolean_type_id) &&
                        framework->find("CFArrayGetTypeID", cf.array_type_id) &&
                        framework->find("CFDictionaryGetTypeID", cf.dictionary_type_id) &&
                        framework->find("CFStringCreateWithCString", cf.string_create) &&
                        framework->find("CFStringGetCString", cf.string_get_c_string) &&
                        framework->find("CFNumberGetValue", cf.number_get_value) &&
                        framework->find("CFBooleanGetValue", cf.boolean_get_value) &&
                        framework->find("CFArrayGetCount", cf.array_get_count) &&
                        framework->find("CFArrayGetValueAtIndex", cf.array_get_value) &&
                        framework->find("CFDictionaryGetValue", cf.dictionary_get_value);
  if (!complete) {
    return std::nullopt;
  }
  return cf;
}

CfRef dictionary_value(const CoreFoundation& cf, CfRef dictionary, const char* key) {
  if (dictionary == nullptr || cf.get_type_id(dictionary) != cf.dictionary_type_id()) {
    return nullptr;
  }
  const CfOwned name = cf_string(cf, key);
  if (name.get() == nullptr) {
    return nullptr;
  }
  return cf.dictionary_get_value(dictionary, name.get());
}

}  // namespace

std::optional<AppleFramework> AppleFramework::load(const char* name) {
  const std::string path = std::string("/System/Library/Frameworks/") + name + ".framework/" + name;
  void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    return std::nullopt;
  }
  return AppleFramework(handle);
}

void* AppleFramework::find_symbol(const char* symbol) const { return dlsym(m_handle, symbol); }

const CoreFoundation* core_foundation() {
  // Loaded by the first caller, thread-safe by the static's initialisation.
  static const std::optional<CoreFoundation> loaded = load_core_foundation();
  return loaded ? &*loaded : nullptr;
}

CfOwned::~CfOwned() {
  if (m_object != nullptr) {
    core_foundation()->release(m_object);
  }
}

CfOwned cf_string(const CoreFoundation& cf, const char* text) {
  return CfOwned(cf.string_create(nullptr, text, kUtf8Encoding));
}

std::optional<std::string> cf_string_value(const CoreFoundation& cf, CfRef value) {
  if (value == nullptr || cf.get_type_id(value) != cf.string_type_id()) {
    return std::nullopt;
  }
  std::string text(kStringBufferSize, '\0');
  if (!cf.string_get_c_string(value, text.data(), kStringBufferSize, kUtf8Encoding)) {
    return std::nullopt;
  }
  text.resize(text.find('\0'));
  return text;
}

std::optional<std::string> cf_dictionary_string(const CoreFoundation& cf, CfRef dictionary,
                                                const char* key) {
  return cf_string_value(cf, dictionary_value(cf, dictionary, key));
}

std::optional<int64_t> cf_dictionary_integer(const CoreFoundation& cf, CfRef dictionary,
                                             const char* key) {
  const CfRef value = dictionary_value(cf, dictionary, key);
  int64_t number = 0;
  if (value == nullptr || cf.get_type_id(value) != cf.number_type_id() ||
      !cf.number_get_value(value, kSInt64Type, &number)) {
    return std::nullopt;
  }
  return number;
}

std::optional<bool> cf_dictionary_bool(const CoreFoundation& cf, CfRef dictionary,
                                       const char* key) {
  const CfRef value = dictionary_value(cf, dictionary, key);
  if (value != nullptr && cf.get_type_id(value) == cf.boolean_type_id()) {
    return cf.boolean_get_value(value) != 0;
  }
  if (const std::optional<int64_t> number = cf_dictionary_integer(cf, dictionary, key)) {
    return *number != 0;
  }
  return std::nullopt;
}

CfRef cf_dictionary_array(const CoreFoundation& cf, CfRef dictionary, const char* key) {
  const CfRef value = dictionary_value(cf, dictionary, key);
  if (value == nullptr || cf.get_type_id(value) != cf.array_type_id()) {
    return nullptr;
  }
  return value;
}

}  // namespace zarvo
