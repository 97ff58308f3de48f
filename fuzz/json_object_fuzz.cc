// JsonObject's name index against a plain list: every sequence of sets,
// erases and copies leaves both with the same members in the same order, and
// every name is found, or not, in both.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "fuzz/check.h"

namespace {

using Model = std::vector<std::pair<std::string, int>>;

Model::iterator find_in(Model& model, const std::string& name) {
  return std::find_if(model.begin(), model.end(), [&](const auto& m) { return m.first == name; });
}

void compare(const zarvo::JsonObject& object, const Model& model) {
  zarvo::fuzz::check(object.size() == model.size(), "same number of members");
  size_t i = 0;
  for (const auto& [name, value] : object) {
    zarvo::fuzz::check(name == model[i].first && value == zarvo::Json(model[i].second),
                       "same members in the same order", name);
    const zarvo::Json* found = object.find(name);
    zarvo::fuzz::check(found == &value, "find gives the member in place", name);
    ++i;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zarvo::JsonObject object;
  Model model;
  // Each operation is two bytes: what to do, and the name (few names, so that
  // they repeat; long ones too, beyond the short-string buffer). A few hundred
  // operations reach every state of the index; more only slow the search.
  size = std::min<size_t>(size, 512);
  for (size_t pos = 0; pos + 1 < size; pos += 2) {
    const uint8_t op = data[pos] % 8;
    const std::string name = (data[pos + 1] & 0x80 ? std::string(20, 'n') : std::string("n")) +
                             std::to_string(data[pos + 1] % 64);
    const int value = static_cast<int>(pos);
    if (op < 4) {
      object.set(name, value);
      auto it = find_in(model, name);
      if (it == model.end()) {
        model.emplace_back(name, value);
      } else {
        it->second = value;
      }
    } else if (op < 6) {
      auto it = find_in(model, name);
      const bool present = it != model.end();
      if (present) {
        model.erase(it);
      }
      zarvo::fuzz::check(object.erase(name) == present, "erase tells whether it was there", name);
    } else if (op == 6) {
      object = zarvo::JsonObject(object);  // a copy, index and all
    } else {
      std::vector<zarvo::JsonObject::Member> members(object.begin(), object.end());
      members.emplace_back(name, value);
      object = zarvo::JsonObject(std::move(members));
      auto it = find_in(model, name);
      if (it == model.end()) {
        model.emplace_back(name, value);
      } else {
        it->second = value;
      }
    }
    zarvo::fuzz::check((object.find(name) != nullptr) == (find_in(model, name) != model.end()),
                       "find agrees", name);
  }
  compare(object, model);
  return 0;
}
