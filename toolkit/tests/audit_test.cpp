#include "audit/audit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "json/value_fwd.hpp"
#include "temp_dir.hpp"

namespace json = velkor::json;

namespace fs = std::filesystem;
using namespace velkor::audit;
using velkor::testing::read_file;
using velkor::testing::TempDir;

namespace {

struct Recorded {
  std::vector<AuditWarning> warnings;
  AuditWarningSink sink() {
    return [this](const AuditWarning& w) { warnings.push_back(w); };
  }
};

// An entry whose line is exactly `bytes` long (at least 41; the tool name pads it).
AuditEntry entry_of_length(std::size_t bytes) {
  AuditEntry e;
  e.ts = 1;
  e.session = 1;
  const std::size_t base = audit_entry_line(e).size();
  e.tool.assign(bytes - base, 't');
  return e;
}

}  // namespace

TEST(AuditEntryLine, KeysInOrderAndAbsentFieldsLeftOut) {
  AuditEntry bare;
  bare.ts = 1700000000123;
  bare.session = 7;
  bare.tool = "click";
  bare.ok = false;
  EXPECT_EQ(audit_entry_line(bare),
            "{\"ts\":1700000000123,\"session\":7,\"tool\":\"click\",\"ok\":false}\n");

  AuditEntry full;
  full.ts = -5;
  full.session = 18446744073709551615ull;
  full.client = "agent \"one\"";
  full.tool = "upload_files";
  full.tab_id = "tab\n1";
  full.ok = false;
  full.error = "no such file";
  full.via = "run_script:upload";
  full.detail = json::Value{{"b", 1}, {"a", {true, nullptr}}, {"nan", std::nan("")}};
  EXPECT_EQ(audit_entry_line(full),
            "{\"ts\":-5,\"session\":18446744073709551615,\"client\":\"agent \\\"one\\\"\","
            "\"tool\":\"upload_files\",\"tabId\":\"tab\\n1\",\"ok\":false,"
            "\"error\":\"no such file\",\"via\":\"run_script:upload\","
            "\"detail\":{\"a\":[true,null],\"b\":1,\"nan\":null}}\n");

  // The line keeps the bytes its readers know: numbers under detail as the JSON library writes
  // them, and a text that is not UTF-8 as it came.
  AuditEntry odd;
  odd.ts = 1;
  odd.session = 2;
  odd.client = "j\xf6rg";
  odd.tool = "wait";
  odd.ok = true;
  odd.detail = json::Value{{"big", 1e16}, {"small", 0.00001}, {"whole", 2.0}};
  EXPECT_EQ(audit_entry_line(odd),
            "{\"ts\":1,\"session\":2,\"client\":\"j\xf6rg\",\"tool\":\"wait\",\"ok\":true,"
            "\"detail\":{\"big\":1e+16,\"small\":1e-05,\"whole\":2.0}}\n");
}

TEST(AuditEntryLine, ErrorAndDetailAreMasked) {
  const std::string jwt =
      "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_"
      "XgL0n3I9PlFUP0THsR8U";
  AuditEntry e;
  e.tool = "page_fetch";
  e.ok = false;
  e.error = "request failed with Authorization: Bearer " + jwt;
  e.detail = json::Value{{"header", "Bearer " + jwt}, {"list", {jwt}}};
  const std::string line = audit_entry_line(e);
  EXPECT_EQ(line.find(jwt), std::string::npos) << line;
  EXPECT_EQ(line.back(), '\n');
  const auto parsed = json::Value::parse(line);
  EXPECT_NE(parsed["error"].get<std::string>().find("request failed"), std::string::npos);
  EXPECT_TRUE(parsed["detail"].contains("header"));
}

TEST(AuditLog, CreatesAppendsAndRotatesOnce) {
  TempDir tmp("velkor-audit");
  const fs::path path = tmp.path() / "audit.log";
  Recorded rec;
  const AuditEntry sixty = entry_of_length(60);
  {
    AuditLog log(path, 100, rec.sink());
    append_audit_entry(log, sixty);
    EXPECT_EQ(fs::file_size(path), 60u);
    EXPECT_FALSE(fs::exists(rotated_audit_log_path(path)));
    append_audit_entry(log, sixty);  // 120 > 100: the first line moves to ".1"
    EXPECT_EQ(fs::file_size(path), 60u);
    EXPECT_EQ(read_file(tmp.path() / "audit.log.1"), audit_entry_line(sixty));
  }
  {
    // A restart takes the size from the file: 60 + 45 fits under 110, the next 45 rotates
    // again and replaces the older ".1".
    AuditLog log(path, 110, rec.sink());
    const AuditEntry short_line = entry_of_length(45);
    append_audit_entry(log, short_line);
    EXPECT_EQ(fs::file_size(path), 105u);
    append_audit_entry(log, short_line);
    EXPECT_EQ(fs::file_size(path), 45u);
    EXPECT_EQ(fs::file_size(rotated_audit_log_path(path)), 105u);
  }
  EXPECT_TRUE(rec.warnings.empty());
}

TEST(AuditLog, OversizedLineGoesWholeIntoAnEmptyFile) {
  TempDir tmp("velkor-audit");
  const fs::path path = tmp.path() / "audit.jsonl";
  AuditLog log(path, 50);
  const AuditEntry big = entry_of_length(80);
  append_audit_entry(log, big);
  EXPECT_EQ(read_file(path), audit_entry_line(big));
  const AuditEntry small = entry_of_length(45);
  append_audit_entry(log, small);
  EXPECT_EQ(read_file(path), audit_entry_line(small));
  EXPECT_EQ(read_file(tmp.path() / "audit.jsonl.1"), audit_entry_line(big));
}

TEST(AuditLog, FailedRotationKeepsGrowingWithOneWarningPerEntry) {
  TempDir tmp("velkor-audit");
  const fs::path path = tmp.path() / "audit.log";
  // A non-empty folder where the rotated file belongs makes every rename fail.
  tmp.write("audit.log.1/keep", "x");
  Recorded rec;
  AuditLog log(path, 100, rec.sink());
  const AuditEntry sixty = entry_of_length(60);
  for (int i = 0; i < 3; ++i) append_audit_entry(log, sixty);
  EXPECT_EQ(fs::file_size(path), 180u);
  ASSERT_EQ(rec.warnings.size(), 2u);
  for (const auto& w : rec.warnings) {
    EXPECT_EQ(w.message, "vadidu: could not rotate the audit log");
    EXPECT_FALSE(w.error.empty());
    EXPECT_FALSE(w.path);
  }
}

TEST(AuditLog, OpenFailureLosesTheEntryAndRetriesNextTime) {
  TempDir tmp("velkor-audit");
  const fs::path path = tmp.path() / "later" / "audit.log";
  Recorded rec;
  AuditLog log(path, 1000, rec.sink());
  append_audit_entry(log, entry_of_length(45));
  ASSERT_EQ(rec.warnings.size(), 1u);
  EXPECT_EQ(rec.warnings[0].message, "vadidu: could not open the audit log");
  EXPECT_EQ(rec.warnings[0].path, path.string());
  EXPECT_FALSE(rec.warnings[0].error.empty());

  fs::create_directories(path.parent_path());
  const AuditEntry second = entry_of_length(50);
  append_audit_entry(log, second);
  EXPECT_EQ(read_file(path), audit_entry_line(second));
  EXPECT_EQ(rec.warnings.size(), 1u);
}

TEST(AuditLog, WriteFailureClosesTheFileAndReopensForTheNextEntry) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  Recorded rec;
  AuditLog log("/dev/full", 1000, rec.sink());
  append_audit_entry(log, entry_of_length(45));
  append_audit_entry(log, entry_of_length(45));
  ASSERT_EQ(rec.warnings.size(), 2u);
  for (const auto& w : rec.warnings) {
    EXPECT_EQ(w.message, "vadidu: could not append to the audit log");
    EXPECT_FALSE(w.error.empty());
  }
}

TEST(AuditLog, RotatedPathAppendsToTheWholeName) {
  EXPECT_EQ(rotated_audit_log_path("/var/log/velkor/audit.jsonl"), "/var/log/velkor/audit.jsonl.1");
  EXPECT_EQ(rotated_audit_log_path("audit"), "audit.1");
}

TEST(AuditLog, ConcurrentWritersNeverInterleaveLines) {
  TempDir tmp("velkor-audit");
  const fs::path path = tmp.path() / "audit.log";
  AuditLog log(path, 1 << 20);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 200; ++i) {
        AuditEntry e;
        e.session = static_cast<std::uint64_t>(t);
        e.tool = std::string(100 + t, 'a' + t);
        append_audit_entry(log, e);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::istringstream in(read_file(path));
  int lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    const auto j = json::Value::parse(line);
    const auto t = j["session"].get<int>();
    EXPECT_EQ(j["tool"], std::string(100 + t, 'a' + t));
  }
  EXPECT_EQ(lines, 800);
}
