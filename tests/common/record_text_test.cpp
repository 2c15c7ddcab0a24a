#include "common/record_text.h"

#include <gtest/gtest.h>

namespace vorpane {
namespace {

TEST(RecordText, CsvFieldsAndJsonStrings) {
  struct Case {
    std::string text;
    std::string csv;
    std::string json;
  };
  const Case cases[] = {
      {"plain", "plain", "\"plain\""},
      {"", "", "\"\""},
      {"=a,\"b\"\r\nc", "\"=a,\"\"b\"\"\r\nc\"", "\"=a,\\\"b\\\"\\r\\nc\""},
      {" padded ", "\" padded \"", "\" padded \""},
      {"M\xC3\xA4rz\t\x01", "M\xC3\xA4rz\t\x01", "\"M\xC3\xA4rz\\t\\u0001\""},
      // Not UTF-8: the same replacement in both forms.
      {"a\xFF" "b,", "\"a\xEF\xBF\xBD" "b,\"", "\"a\xEF\xBF\xBD" "b,\""},
      {"\xC3", "\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string csv = "x,", json;
    append_csv_field(csv, c.text);
    append_json_string(json, c.text);
    EXPECT_EQ(csv, "x," + c.csv);
    EXPECT_EQ(json, c.json);
  }
}

}  // namespace
}  // namespace vorpane
