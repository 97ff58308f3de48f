#include "remote/write_request.h"

#include <gtest/gtest.h>
#include <snappy.h>

#include <cstdio>
#include <string>

namespace zarvo {
namespace {

std::string hex(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    char pair[3];
    std::snprintf(pair, sizeof(pair), "%02x", c);
    out += pair;
  }
  return out;
}

TEST(WriteRequest, EncodesFieldsVarintsAndSortedLabelsAsTheReceiverDecodesThem) {
  // Labels given out of order; the receiver wants them sorted by name.
  const std::vector<TimeSeries> series = {
      {{{"job", "z"}, {"__name__", "up"}}, {{1.0, 1700000000000}, {-0.5, -1}}},
      {{{"__name__", "no_samples"}}, {}},
  };
  // Worked out by hand from the protocol buffer wire format:
  const std::string expected =
      "0a42"                                  // WriteRequest.timeseries (1), 66 bytes
      "0a0e"                                  //   TimeSeries.labels (1), 14 bytes
      "0a085f5f6e616d655f5f" "12027570"       //     name (1) "__name__", value (2) "up"
      "0a08"                                  //   TimeSeries.labels, 8 bytes
      "0a036a6f62" "12017a"                   //     "job", "z"
      "1210"                                  //   TimeSeries.samples (2), 16 bytes
      "09000000000000f03f"                    //     value (1, fixed64) 1.0
      "1080d095ffbc31"                        //     timestamp (2, varint) 1700000000000
      "1214"                                  //   TimeSeries.samples, 20 bytes
      "09000000000000e0bf"                    //     -0.5
      "10ffffffffffffffffff01";               //     -1: ten bytes of two's complement
  EXPECT_EQ(hex(encode_write_request(series)), expected);
}

TEST(WriteRequest, NothingToSendIsAnEmptyMessage) {
  EXPECT_EQ(encode_write_request({}), "");
  EXPECT_EQ(encode_write_request({{{{"__name__", "x"}}, {}}}), "");
}

TEST(WriteRequest, LongFieldsGetMultiByteLengths) {
  const std::string value(300, 'v');
  const std::string encoded = encode_write_request({{{{"a", value}}, {{0, 0}}}});
  // 300 as a varint is ac 02; the label is 0a 01 'a' 12 ac 02 + 300 bytes = 306.
  EXPECT_EQ(hex(encoded.substr(0, 8)), "0ac2020ab2020a01");
  EXPECT_EQ(encoded.size(), 3 + 3 + 306 + 2 + 11u);
}

TEST(SnappyCompressed, TheLibraryDecodesWhatIsSent) {
  std::vector<TimeSeries> series;
  for (int i = 0; i < 200; ++i) {
    series.push_back({{{"__name__", "zarvo_cpu_percent"}, {"instance", "lab-07"}},
                      {{i * 0.25, 1700000000000 + i * 1000}}});
  }
  const std::string body = encode_write_request(series);
  const std::string compressed = snappy_compressed(body);
  std::string decoded;
  ASSERT_TRUE(snappy::Uncompress(compressed.data(), compressed.size(), &decoded));
  EXPECT_EQ(decoded, body);
  EXPECT_LT(compressed.size(), body.size() / 2);  // the repeated labels shrink
  // The block format starts with the length as a varint; no stream identifier.
  EXPECT_NE(compressed.substr(0, 1), "\xff");
}

}  // namespace
}  // namespace zarvo
