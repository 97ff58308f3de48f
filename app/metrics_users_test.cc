/*
 * Checks the splitting with one table, putting each row's value under the key and comparing the
 * names in order.
 */
#include "app/metrics_users.h"

#include <gtest/gtest.h>

#include "common/json_text.h"

namespace zarvo {
namespace {

// Trimming works on the ends only, so "a b" stays one name, while " , ," falls into three blank or
// empty pieces and gives none.
TEST(MetricsUsers, NamesSplitAtCommasWithoutBlanksOrEmptyNames) {
  using Names = std::vector<std::string>;
  const struct {
    std::optional<Json> setting;  // nullopt: the key is missing
    Names names;
  } cases[] = {
      {std::nullopt, {}},
      {Json(nullptr), {}},
      {Json(""), {}},
      {Json(" , ,"), {}},
      {Json("prometheus"), {"prometheus"}},
      {Json(" prometheus ,\tnode-exporter,,nobody "), {"prometheus", "node-exporter", "nobody"}},
      {Json("a b"), {"a b"}},  // no user is called so, which the server reports
      {Json(110), {"110"}},
  };
  for (const auto& c : cases) {
    // Leaves the key out for the first row, as distinct from the explicit null of the second.
    const Settings settings = c.setting ? Settings{{"metrics_users", *c.setting}} : Settings{};
    EXPECT_EQ(metrics_users(settings), c.names)
        << (c.setting ? to_json_text(*c.setting) : "missing");
  }
}

}  // namespace
}  // namespace zarvo
