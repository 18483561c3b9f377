/*
 * Checks the CSV and JSON texts that export_history builds from stored connection history. Each
 * fixture test opens a database in its own TempDir, puts records in through replace_live_snapshot,
 * which also feeds the history, and reads them back through run. Several tests compare the whole
 * text, so a change to column order, key order, quoting or line breaks shows up here.
 */
#include "storage/history_export.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "storage/snapshot.hpp"
#include "support/temp_dir.hpp"

namespace pelvorn::storage {
namespace {

using pelvorn::testing::TempDir;

// There is no line break at the end: an empty export equals this text exactly, and each expected
// row starts with "\n" instead of ending with one.
constexpr const char* kHeader =
    "id,first_seen,last_seen,is_active,hit_count,process_name,pid,executable_path,local_ip,local_port,remote_ip,"
    "remote_port,protocol,direction,bytes_sent,bytes_received,domain,country,threat_score";

class HistoryExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = open_database(dir_ / "pelvorn.db");
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test dereferences a
    // store_ that was never set.
    ASSERT_TRUE(s) << format_storage_error(s.error());
    store_ = *s;
  }

  // A failed export is recorded as a test failure and gives back an empty result, so the caller
  // can go on without touching an error value.
  ExportResult run(std::string_view format, std::optional<std::int64_t> since = std::nullopt,
                   std::int64_t limit = 100) {
    // The fixed 1700000000 stands in for the clock and comes back in the expected file names.
    auto r = export_history(*store_, format, since, limit, 1700000000);
    EXPECT_TRUE(r) << format_storage_error(r.error());
    return r ? *r : ExportResult{};
  }

  // Two rows: an awkward one seen twice (latest), and one without optionals.
  void store_rows() {
    ConnectionRecord bare;
    bare.id = "bare";
    bare.timestamp = 1000;
    bare.pid = 7;
    bare.process_name = "plain.exe";
    bare.local_ip = "10.0.0.1";
    bare.local_port = 5000;
    bare.remote_ip = "10.0.0.2";
    bare.remote_port = 53;
    bare.protocol = Protocol::UDP;
    bare.direction = Direction::inbound;
    // Copied before any optional field is set, so both rows share pid, addresses and ports while
    // "bare" keeps its optionals empty.
    ConnectionRecord odd = bare;
    odd.id = "odd,1";
    odd.timestamp = 2000;
    odd.process_name = "say \"hi\".exe";
    // The path holds a backslash and a lone carriage return: CSV quotes the field for the latter,
    // JSON has to escape both.
    odd.executable_path = "C:\\a\rb.exe";
    odd.protocol = Protocol::TCP;
    odd.direction = Direction::outbound;
    odd.bytes_sent = 12;
    odd.bytes_received = 34;
    odd.domain = "line\nbreak";
    odd.country = "NL";
    // A score of zero is still a score: it is exported as 0, where the missing one of "bare" gives
    // an empty CSV cell.
    odd.threat_score = 0;
    ASSERT_TRUE(replace_live_snapshot(*store_, {bare, odd}));
    // The second snapshot raises "odd,1" to two hits, seen from 2000 to 3000. "bare" is absent
    // from it, so its history row stays but turns inactive.
    odd.timestamp = 3000;
    ASSERT_TRUE(replace_live_snapshot(*store_, {odd}));
  }

  // Members are destroyed in reverse order, so the directory outlives the store handle declared
  // after it.
  TempDir dir_;
  StorageHandle store_;
};

TEST(CsvField, QuotesOnlyWhatWouldBreakARow) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"a\nb", "\"a\nb\""},
      {"a\rb", "\"a\rb\""},  // a bare CR splits rows in many readers too
      {"tab\tand space ", "tab\tand space "},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(csv_field(in), out) << in;
}

TEST_F(HistoryExportTest, EmptyHistory) {
  const ExportResult csv = run("csv");
  EXPECT_EQ(csv.content, kHeader);
  EXPECT_EQ(csv.row_count, 0u);
  const ExportResult json = run("json");
  EXPECT_EQ(json.content, "[]");
  EXPECT_EQ(json.row_count, 0u);
}

TEST_F(HistoryExportTest, CsvRowsLatestFirstWithAwkwardFieldsQuoted) {
  store_rows();
  // The mixed case shows that the format name is matched without regard to case and reported in
  // lower case.
  const ExportResult r = run("CsV");
  EXPECT_EQ(r.format, "csv");
  EXPECT_EQ(r.filename, "pelvorn-history-1700000000.csv");
  EXPECT_EQ(r.row_count, 2u);
  // The last row ends in "0,0,,,": two byte counts of zero, then empty cells for domain, country
  // and score.
  EXPECT_EQ(r.content, std::string(kHeader) +
                           "\n\"odd,1\",2000,3000,true,2,\"say \"\"hi\"\".exe\",7,\"C:\\a\rb.exe\",10.0.0.1,5000,"
                           "10.0.0.2,53,TCP,outbound,12,34,\"line\nbreak\",NL,0"
                           "\nbare,1000,1000,false,1,plain.exe,7,,10.0.0.1,5000,10.0.0.2,53,UDP,inbound,0,0,,,");
}

// Any local program picks its own name, and a spreadsheet runs a cell that
// starts like a formula: every such text field arrives as text.
TEST_F(HistoryExportTest, CsvCellsThatWouldRunAsFormulasArriveAsText) {
  ConnectionRecord r;
  r.id = "-id";
  r.timestamp = 1000;
  r.process_name = "=HYPERLINK(\"http://x.test/\",\"open\")";
  r.executable_path = "@SUM(1+1)*cmd|' /C calc'!A0";
  r.local_ip = "10.0.0.1";
  r.remote_ip = "10.0.0.2";
  r.domain = "+1.example";
  r.country = "\tNL";
  ASSERT_TRUE(replace_live_snapshot(*store_, {r}));
  const std::string csv = run("csv").content;
  // The apostrophe goes in before quoting, so it stands inside the quotes of the process name. The
  // path has no comma, quote or line break and stays unquoted. Ports, pid, protocol and direction
  // are the record's defaults.
  EXPECT_EQ(csv, std::string(kHeader) +
                     "\n'-id,1000,1000,true,1,\"'=HYPERLINK(\"\"http://x.test/\"\",\"\"open\"\")\",0,"
                     "'@SUM(1+1)*cmd|' /C calc'!A0,10.0.0.1,0,10.0.0.2,0,TCP,outbound,0,0,'+1.example,'\tNL,");
  EXPECT_EQ(csv_field("\rx"), "\"'\rx\"");
  EXPECT_EQ(csv_field("a=b"), "a=b") << "only the first character counts";
  // The JSON export carries the names as they are.
  const std::string json = run("json").content;
  // The x delimiter is needed because the text itself contains a parenthesis followed by a quote,
  // which would end a plain raw string.
  EXPECT_NE(json.find(R"x("processName": "=HYPERLINK(\"http://x.test/\",\"open\")")x"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("domain": "+1.example")"), std::string::npos) << json;
}

TEST_F(HistoryExportTest, JsonIsAnIndentedArrayOfHistoryRows) {
  store_rows();
  // With a limit of 1 only the row seen last comes back, and row_count counts the exported rows,
  // not the stored ones.
  const ExportResult r = run("json", std::nullopt, 1);
  EXPECT_EQ(r.format, "json");
  EXPECT_EQ(r.filename, "pelvorn-history-1700000000.json");
  EXPECT_EQ(r.row_count, 1u);
  EXPECT_EQ(r.content,
            "[\n"
            "  {\n"
            "    \"id\": \"odd,1\",\n"
            "    \"firstSeen\": 2000,\n"
            "    \"lastSeen\": 3000,\n"
            "    \"isActive\": true,\n"
            "    \"hitCount\": 2,\n"
            "    \"pid\": 7,\n"
            "    \"processName\": \"say \\\"hi\\\".exe\",\n"
            "    \"executablePath\": \"C:\\\\a\\rb.exe\",\n"
            "    \"localIp\": \"10.0.0.1\",\n"
            "    \"localPort\": 5000,\n"
            "    \"remoteIp\": \"10.0.0.2\",\n"
            "    \"remotePort\": 53,\n"
            "    \"protocol\": \"TCP\",\n"
            "    \"direction\": \"outbound\",\n"
            "    \"bytesSent\": 12,\n"
            "    \"bytesReceived\": 34,\n"
            "    \"domain\": \"line\\nbreak\",\n"
            "    \"country\": \"NL\",\n"
            "    \"threatScore\": 0\n"
            "  }\n"
            "]");
}

TEST_F(HistoryExportTest, EveryOtherFormatGivesJsonAndSinceFilters) {
  store_rows();
  // "csv " with its trailing space is not trimmed to "csv", so it falls to JSON like an unknown
  // name.
  for (const char* format : {"JSON", "xml", "", "csv "}) {
    const ExportResult r = run(format, 2500);
    EXPECT_EQ(r.format, "json") << format;
    EXPECT_EQ(r.row_count, 1u) << format;  // "bare" was last seen before 2500
    EXPECT_TRUE(r.filename.ends_with(".json")) << format;
  }
}

TEST_F(HistoryExportTest, SystemClockNamesTheFileInSeconds) {
  const ExportResult r = *export_history(*store_, "csv", std::nullopt, 10);
  ASSERT_TRUE(r.filename.starts_with("pelvorn-history-") && r.filename.ends_with(".csv")) << r.filename;
  // The prefix has 16 characters and ".csv" has 4, hence 16 and 20: a name of 30 characters leaves
  // 10 digits. The assertion above ensures both parts are there, so the subtraction cannot wrap.
  const std::string digits = r.filename.substr(16, r.filename.size() - 20);
  EXPECT_EQ(digits.size(), 10u) << r.filename;  // seconds, not milliseconds
}

}  // namespace
}  // namespace pelvorn::storage
