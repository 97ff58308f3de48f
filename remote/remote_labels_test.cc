#include "remote/remote_labels.h"

#include <gtest/gtest.h>

namespace zarvo {
namespace {

TEST(SeriesLabels, TheUsersPairsComeAfterJobAndInstanceAndMayReplaceThem) {
  EXPECT_EQ(series_labels("pc-1", {}),
            (std::vector<Label>{{"job", "zarvo"}, {"instance", "pc-1"}}));
  EXPECT_EQ(series_labels("pc-1", {{"room", "b2"}, {"job", "lab"}}),
            (std::vector<Label>{{"job", "lab"}, {"instance", "pc-1"}, {"room", "b2"}}));
}

}  // namespace
}  // namespace zarvo
