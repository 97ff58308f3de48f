// The fuzz targets' assertion: a property that does not hold is a crash that
// libFuzzer records with the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace zarvo::fuzz {

inline void check(bool holds, std::string_view property, std::string_view detail = {}) {
  if (!holds) {
    std::fprintf(stderr, "property failed: %.*s\n%.*s\n", static_cast<int>(property.size()),
                 property.data(), static_cast<int>(detail.size()), detail.data());
    std::abort();
  }
}

}  // namespace zarvo::fuzz
