// The deflate pipeline when a chunk fails: the failure comes back in order, and nothing of a
// later chunk reaches the output.
#include "workbook/deflate_pipeline.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <stdexcept>

namespace vorpane {
namespace {

// The raw deflate data inflated as far as it goes (a stream cut after a sync flush is whole
// up to there).
std::string inflated(const std::string& deflated) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, -MAX_WBITS), Z_OK);
  std::string out;
  char buf[16384];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
  zs.avail_in = static_cast<uInt>(deflated.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
    if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) break;
  }
  EXPECT_TRUE(rc == Z_OK || rc == Z_STREAM_END || rc == Z_BUF_ERROR) << rc;
  inflateEnd(&zs);
  return out;
}

std::string chunk_data(int i) {
  std::string s;
  while (s.size() < 3000) s += "<row r=\"" + std::to_string(i) + "\"><c><v>" + std::to_string(s.size()) + "</v></c></row>";
  return s;
}

class FailedChunk : public ::testing::TestWithParam<int> {};

TEST_P(FailedChunk, StopsTheEntryThereUntilTheNextBegins) {
  constexpr std::uint64_t kFailing = 7;
  DeflatePipeline pipeline(DeflatePipeline::Options{GetParam(), [](std::uint64_t chunk) {
                                                      if (chunk == kFailing)
                                                        throw std::runtime_error("zlib's deflate failed");
                                                    }});
  std::string out;
  pipeline.begin([&](const char* d, std::size_t n) { out.append(d, n); });
  std::string before;  // the data of the chunks ahead of the failing one
  int first_thrown = -1;
  for (int i = 0; i < 20; ++i) {
    std::string data = chunk_data(i);
    if (i < static_cast<int>(kFailing)) before += data;
    try {
      pipeline.push(data);
      EXPECT_EQ(first_thrown, -1) << "push " << i << " went on after the failure";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "zlib's deflate failed");
      if (first_thrown == -1) first_thrown = i;
    }
  }
  // Thrown where the failed chunk's turn to be written came, at the latest by finish().
  EXPECT_GE(first_thrown, static_cast<int>(kFailing)) << "thrown before the chunk was compressed";
  std::string last = "</sheetData>";
  try {
    pipeline.finish(last);
    ADD_FAILURE() << "the entry finished after a failed chunk";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "zlib's deflate failed");
  }
  EXPECT_EQ(inflated(out), before);

  // A new entry starts clean.
  out.clear();
  pipeline.begin([&](const char* d, std::size_t n) { out.append(d, n); });
  std::string whole;
  for (int i = 0; i < 5; ++i) {
    std::string data = chunk_data(100 + i);
    whole += data;
    pipeline.push(data);
  }
  std::string tail = "</worksheet>";
  whole += tail;
  DeflatePipeline::Totals t = pipeline.finish(tail);
  EXPECT_EQ(inflated(out), whole);
  EXPECT_EQ(t.size, whole.size());
  EXPECT_EQ(t.crc, crc32(0, reinterpret_cast<const Bytef*>(whole.data()), static_cast<uInt>(whole.size())));
}

INSTANTIATE_TEST_SUITE_P(Threads, FailedChunk, ::testing::Values(1, 3, 8));

}  // namespace
}  // namespace vorpane
