#include "core/csv.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace kivanto::csv {
namespace {

using Records = std::vector<std::vector<std::string>>;

Records records_of(const CsvTable& table) {
  Records out;
  for (CsvRecord record : table) {
    std::vector<std::string> fields;
    for (std::size_t i = 0; i < record.size(); ++i) fields.push_back(record[i].str());
    out.push_back(std::move(fields));
  }
  return out;
}

std::vector<std::size_t> lines_of(const CsvTable& table) {
  std::vector<std::size_t> out;
  for (CsvRecord record : table) out.push_back(record.line());
  return out;
}

Records streamed(std::string_view input, CsvOptions options = {}) {
  Records out;
  for_each_record(
      input,
      [&](const CsvRow& row) {
        std::vector<std::string> fields;
        for (const CsvField& field : row.fields) fields.push_back(field.str());
        out.push_back(std::move(fields));
        return true;
      },
      options);
  return out;
}

struct ReadCase {
  const char* name;
  std::string input;
  LineEnds line_ends;
  Records records;
  std::vector<std::size_t> lines;
};

const LineEnds ANY = LineEnds::cr_lf_or_crlf;
const LineEnds NO_BARE_CR = LineEnds::crlf_or_lf;

TEST(CsvReader, ReadsRecordsFieldsAndStartLines) {
  const std::vector<ReadCase> cases = {
      {"empty input has no record", "", ANY, {}, {}},
      {"one field without line end", "a", ANY, {{"a"}}, {1}},
      {"final line end starts no record", "a,b\n", ANY, {{"a", "b"}}, {1}},
      {"a second final line end is an empty line", "a,b\n\n", ANY, {{"a", "b"}, {}}, {1, 2}},
      {"only a line end is one empty line", "\n", ANY, {{}}, {1}},
      {"LF, CR LF and CR all end records", "a\nb\r\nc\rd", ANY, {{"a"}, {"b"}, {"c"}, {"d"}}, {1, 2, 3, 4}},
      {"empty lines between records", "a\r\n\r\n\rb", ANY, {{"a"}, {}, {}, {"b"}}, {1, 2, 3, 4}},
      {"commas only give empty fields, not an empty line", ",\n,,", ANY, {{"", ""}, {"", "", ""}}, {1, 2}},
      {"trailing comma gives a final empty field", "a,\nb,\r\n", ANY, {{"a", ""}, {"b", ""}}, {1, 2}},
      {"no trimming", " a , b \t\n", ANY, {{" a ", " b \t"}}, {1}},
      {"quoted fields with comma and doubled quotes",
       "\"a,b\",\"say \"\"hi\"\"\",\"\"\n",
       ANY,
       {{"a,b", "say \"hi\"", ""}},
       {1}},
      {"a field of one quote", "\"\"\"\"", ANY, {{"\""}}, {1}},
      {"quoted line breaks move the start line of later records",
       "\"x\r\ny\nz\rw\",1\r\nnext\n",
       ANY,
       {{"x\r\ny\nz\rw", "1"}, {"next"}},
       {1, 5}},
      {"quoted field then CR ends the record", "\"a\"\rb", ANY, {{"a"}, {"b"}}, {1, 2}},
      {"bare CR is data when only LF and CR LF end records",
       "tr\rans,b\r\nc\rd\n\r\n",
       NO_BARE_CR,
       {{"tr\rans", "b"}, {"c\rd"}, {}},
       {1, 2, 3}},
      {"trailing bare CR is data under LF-only line ends", "a\r", NO_BARE_CR, {{"a\r"}}, {1}},
      {"bare CR inside quotes does not count a line under LF-only line ends",
       "\"a\rb\"\nc",
       NO_BARE_CR,
       {{"a\rb"}, {"c"}},
       {1, 2}},
      {"NUL and non-ASCII bytes are plain data",
       std::string("a\0b,\xe6\x9d\xb1\n", 8),
       ANY,
       {{std::string("a\0b", 3), "\xe6\x9d\xb1"}},
       {1}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CsvTable table = CsvTable::parse(c.input, CsvOptions{c.line_ends});
    EXPECT_EQ(records_of(table), c.records);
    EXPECT_EQ(lines_of(table), c.lines);
    EXPECT_EQ(streamed(c.input, CsvOptions{c.line_ends}), c.records);
  }
}

struct ErrorCase {
  const char* name;
  std::string input;
  LineEnds line_ends;
  CsvErrorKind kind;
  std::size_t record_number;
  std::size_t line;
};

TEST(CsvReader, RefusesMalformedQuotingWithKindAndRecord) {
  const std::vector<ErrorCase> cases = {
      {"quote inside unquoted field", "h\nab\"c\n", ANY, CsvErrorKind::quote_in_unquoted_field, 2, 2},
      {"quote at the end of an unquoted field", "a,b\"\n", ANY, CsvErrorKind::quote_in_unquoted_field, 1, 1},
      {"text after closing quote", "h\n\"a\"b\n", ANY, CsvErrorKind::text_after_closing_quote, 2, 2},
      {"space after closing quote", "\"a\" ,b", ANY, CsvErrorKind::text_after_closing_quote, 1, 1},
      {"bare CR after closing quote under LF-only line ends", "\"a\"\rb", NO_BARE_CR,
       CsvErrorKind::text_after_closing_quote, 1, 1},
      {"end of input inside quotes", "h\n\n\"a\nb", ANY, CsvErrorKind::unterminated_quote, 3, 3},
      {"end of input after a doubled quote", "\"a\"\"", ANY, CsvErrorKind::unterminated_quote, 1, 1},
      {"lone opening quote", "\"", ANY, CsvErrorKind::unterminated_quote, 1, 1},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      (void)CsvTable::parse(c.input, CsvOptions{c.line_ends});
      ADD_FAILURE() << "expected CsvError";
    } catch (const CsvError& error) {
      EXPECT_EQ(error.fault(), c.kind);
      EXPECT_EQ(error.record_number(), c.record_number);
      EXPECT_EQ(error.line(), c.line);
    }
    EXPECT_THROW(streamed(c.input, CsvOptions{c.line_ends}), CsvError);
  }
}

TEST(CsvReader, ErrorIsAValidationErrorWithAReadableMessage) {
  try {
    (void)CsvTable::parse("a\nb\"c");
    FAIL() << "expected CsvError";
  } catch (const ValidationError& error) {
    EXPECT_STREQ(error.what(), "CSV record 2 (line 2): quote inside an unquoted field");
  }
}

TEST(CsvReader, FieldsUnescapeOnlyWhenQuotesAreDoubled) {
  const std::string input = "\"plain\",\"a\"\"b\",bare";
  const CsvTable table = CsvTable::parse(input);
  const CsvRecord record = table[0];
  std::string scratch = "untouched";
  EXPECT_FALSE(record[0].escaped);
  EXPECT_EQ(record[0].text(scratch), "plain");
  // A field without doubled quotes is a view into the input itself, not a copy.
  EXPECT_EQ(record[0].text(scratch).data(), input.data() + 1);
  EXPECT_EQ(scratch, "untouched");
  EXPECT_TRUE(record[1].escaped);
  EXPECT_EQ(record[1].raw, "a\"\"b");
  EXPECT_EQ(record[1].text(scratch), "a\"b");
  EXPECT_TRUE(record[1].equals("a\"b"));
  EXPECT_FALSE(record[1].equals("a\"\"b"));
  EXPECT_FALSE(record[1].equals("a\""));
  EXPECT_FALSE(record[1].equals("a\"bc"));
  EXPECT_TRUE(record[2].equals("bare"));
}

TEST(CsvReader, EmptyLinesAndAllEmptyRecordsAreTellable) {
  const CsvTable table = CsvTable::parse("a,b\n\n,\n1,\n");
  ASSERT_EQ(table.size(), 4u);
  EXPECT_TRUE(table[1].empty());
  EXPECT_TRUE(table[1].all_fields_empty());
  EXPECT_FALSE(table[2].empty());
  EXPECT_TRUE(table[2].all_fields_empty());
  EXPECT_FALSE(table[3].all_fields_empty());
  EXPECT_EQ(table[3].number(), 4u);
}

TEST(CsvReader, StreamingReportsWhereEachRecordStarts) {
  const std::string input = "\"q\nx\",1\r\n\r\n,2\rz";
  std::vector<std::size_t> offsets;
  std::vector<std::size_t> lines;
  for_each_record(input, [&](const CsvRow& row) {
    offsets.push_back(row.offset);
    lines.push_back(row.line);
    return true;
  });
  EXPECT_EQ(offsets, (std::vector<std::size_t>{0, 9, 11, 14}));
  EXPECT_EQ(lines, (std::vector<std::size_t>{1, 3, 4, 5}));
}

TEST(CsvReader, StreamingStopsWhenTheCallbackSaysSo) {
  std::size_t seen = 0;
  // The malformed third record is never reached.
  for_each_record("a\nb\nc\"d\n", [&](const CsvRow& row) {
    ++seen;
    return row.number() < 2;
  });
  EXPECT_EQ(seen, 2u);
}

TEST(CsvReader, IndexesARealFeedTableWithStrayCarriageReturns) {
  // This feed's translations table carries bare CR characters inside unquoted fields and ends its
  // records with CR LF; read with LF-only line ends every record keeps the header's shape.
  const std::string bytes = testing::read_bytes(testing::shared_data("gtfs/gifu-city-2021/translations.txt"));
  const CsvTable table = CsvTable::parse(bytes, CsvOptions{LineEnds::crlf_or_lf});
  ASSERT_GT(table.size(), 1u);
  EXPECT_TRUE(table[0][0].equals("trans_id"));
  std::size_t with_bare_cr = 0;
  for (CsvRecord record : table) {
    ASSERT_EQ(record.size(), table[0].size()) << "record " << record.number();
    for (std::size_t i = 0; i < record.size(); ++i) {
      with_bare_cr += record[i].raw.find('\r') != std::string_view::npos;
    }
  }
  EXPECT_GT(with_bare_cr, 0u);
}

}  // namespace
}  // namespace kivanto::csv
