/*
 * Checks the lane's two forms through result_lane, with a HistoryRows that serves results from
 * memory. The first test compares a whole small lane; the second forces buckets with a small
 * budget and checks sums and limits, so that it does not depend on the exact bucket chosen.
 */
#include "store/result_lane.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/json_text.h"
#include "store/history_query.h"

namespace zarvo {
namespace {

// Results only, newest first as the file gives them.
class ResultRows : public HistoryRows {
 public:
  explicit ResultRows(std::vector<std::pair<double, std::string>> oldest_first)
      : m_results(std::move(oldest_first)) {}
  bool has_minutes() const override { return true; }
  void readings(int64_t, int64_t, int64_t, const RowVisitor<ReadingRow>&) override {}
  void minutes(int64_t, int64_t, bool, const RowVisitor<MinuteRow>&) override {}
  void results(double after, double until, size_t most,
               const RowVisitor<ResultRow>& visit) override {
    // Walks backwards to turn the oldest-first list into the newest-first order that ResultLane
    // expects.
    for (auto row = m_results.rbegin(); row != m_results.rend() && most > 0; ++row) {
      if (row->first > after && row->first <= until) {
        --most;
        if (!visit({row->first, row->second})) {
          return;
        }
      }
    }
  }
  std::vector<double> result_times(double, double, size_t) override { return {}; }

 private:
  std::vector<std::pair<double, std::string>> m_results;
};

TEST(ResultLane, EveryResultHasItsVerdictAndItsNumbersInOrder) {
  ResultRows rows({{10.0, R"({"label": "normal", "score": 0.25})"},
                   {20.0, R"({"error": 503, "detail": "down"})"},
                   {30.0, R"({"anomaly": true, "score": 0.9, "depth": 3})"},
                   {40.0, R"("plain text")"},
                   {50.0, ""},
                   {60.0, R"({"label": "normal"})"}});
  // The results at 10 and 60 fall outside 10..55. Comparing parsed JSON leaves spacing and the way
  // numbers are written out of the test.
  EXPECT_EQ(parse_json(result_lane(rows, 10.0, 55.0, 4096)), parse_json(R"({
      "bucket": 0, "times": [20.0, 30.0, 40.0, 50.0], "verdicts": "eaou",
      "numbers": {"score": [null, 0.9, null, null], "depth": [null, 3.0, null, null]}})"))
      << "the range leaves out its start and takes its end";
}

TEST(ResultLane, TooManyForTheBudgetAreCountedByBucketWithTheMeans) {
  std::vector<std::pair<double, std::string>> results;
  for (int i = 0; i < 3000; ++i) {
    // Every tenth needs attention; scores 0 and 1 by turns.
    const std::string label = i % 10 == 0 ? "anomaly" : "ok";
    results.emplace_back(1000.0 + 10.0 * i, R"({"label": ")" + label + R"(", "score": )" +
                                                std::to_string(i % 2) + "}");
  }
  ResultRows rows(std::move(results));
  // The 3000 times alone take at least five bytes each with their commas, some 15000, so the full
  // list cannot fit.
  const size_t budget = 8 * 1024;
  const std::string text = result_lane(rows, 0.0, 31000.0, budget);
  EXPECT_LE(text.size(), budget);
  const JsonObject lane = parse_json(text).as_object();
  const int64_t bucket = lane.find("bucket")->as_integer();
  // The first bucket is 31000 / 1000 = 31 s. That gives 968 buckets of at least 12 bytes of counts
  // each, over the budget, so it doubles to 62 or more.
  ASSERT_GE(bucket, 60);
  const JsonArray& times = lane.find("times")->as_array();
  const JsonArray& counts = lane.find("counts")->as_array();
  const JsonArray& scores = lane.find("numbers")->as_object().find("score")->as_array();
  ASSERT_EQ(counts.size(), times.size());
  ASSERT_EQ(scores.size(), times.size());
  int64_t normal = 0;
  int64_t attention = 0;
  for (size_t i = 0; i < times.size(); ++i) {
    EXPECT_EQ(times[i].as_integer() % bucket, 0) << i;
    const JsonArray& count = counts[i].as_array();
    ASSERT_EQ(count.size(), 5u);
    normal += count[0].as_integer();
    attention += count[1].as_integer();
    // The scores are 0 and 1, so a sum written in place of a mean would pass 1.
    EXPECT_GE(scores[i].number_as_real(), 0.0);
    EXPECT_LE(scores[i].number_as_real(), 1.0);
  }
  // One in ten of 3000 is 300. The totals over the buckets show that no result was lost or counted
  // twice.
  EXPECT_EQ(normal, 2700);
  EXPECT_EQ(attention, 300);
}

}  // namespace
}  // namespace zarvo
