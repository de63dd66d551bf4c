// The records of request runs: the stored run, the run record's JSON value and the history line.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/value.hpp"
#include "model/request_history.hpp"
#include "model/request_run_record.hpp"
#include "model/stored_run.hpp"

namespace velkor::model {
namespace {

// The outcome has its keys out of order and a 2.0 on purpose of the comparison below: keys come
// back sorted, and the number stays a float.
const std::string kRequired =
    R"("version": 1, "runId": "r1", "name": "n", "at": 5, "velkorVersion": "0.2.13",
       "passed": true, "headline": "h", "outcome": {"b": 1, "a": [1, 2.0]})";

// Doubled braces are literal in fmt, so "{{{}}}" gives an opening brace, the members and a closing
// brace. Extra members follow the required ones, which lets a case repeat one of them.
std::string run_with(const std::string& members) {
  return members.empty() ? fmt::format("{{{}}}", kRequired)
                         : fmt::format("{{{}, {}}}", kRequired, members);
}

TEST(StoredRunRecord, ReadsWritesAndDropsWhatItDoesNotKnow) {
  auto run = read_stored_run_from_json(run_with(""));
  ASSERT_TRUE(run.has_value()) << run.error().text();
  EXPECT_FALSE(run->requestId || run->project || run->ticket || run->git || run->repeatLine ||
               run->curl);
  EXPECT_EQ(
      json::dump(stored_run_to_value(*run)),
      R"({"at":5,"headline":"h","name":"n","outcome":{"a":[1,2.0],"b":1},"passed":true,"runId":"r1","velkorVersion":"0.2.13","version":1})");

  // Each pair is the added members and a key that must not be written back. A null optional
  // disappears, and a name in the wrong case or an unknown one is dropped, even when the unknown
  // one occurs twice.
  const std::pair<std::string, std::string> cases[] = {
      {R"("requestId": null)", R"("requestId")"},
      {R"("git": null)", R"("git")"},
      {R"("RunId": "x", "zzz": 1, "zzz": 2)", R"("RunId")"},
  };
  for (const auto& [members, absent] : cases) {
    auto r = read_stored_run_from_json(run_with(members));
    ASSERT_TRUE(r.has_value()) << members << ": " << r.error().text();
    EXPECT_EQ(json::dump(stored_run_to_value(*r)).find(absent), std::string::npos) << members;
  }
  auto git = read_stored_run_from_json(run_with(R"("git": {"x": 1})"));
  ASSERT_TRUE(git.has_value()) << git.error().text();
  // An object with no known member still makes a git state: dirty defaults to false and is
  // written, the other fields are left out.
  EXPECT_EQ(json::dump(stored_run_to_value(*git)["git"]), R"({"dirty":false})");

  StoredRun full = *run;
  full.requestId = "orders/create";
  full.project = "/p";
  full.ticket = "T-1";
  full.git = GitState{"abc", true, 3};
  full.repeatLine = "r";
  full.curl = "curl x";
  // The outcome is required but may be any JSON value, null included, so null is written out where
  // an empty optional would be omitted.
  full.outcome = nullptr;
  const std::string text = value_to_pretty_json(stored_run_to_value(full));
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(text.substr(0, 40), "{\n  \"at\": 5,\n  \"curl\": \"curl x\",\n  \"git\"");
  EXPECT_NE(text.find("\"outcome\": null,"), std::string::npos) << text;
  // Both ways of reading must restore the same record from what was written, with all optional
  // fields set.
  EXPECT_EQ(read_stored_run_from_json(text).value(), full);
  EXPECT_EQ(read_stored_run_from_value(stored_run_to_value(full)).value(), full);
  // The result is a position in the record's field order: outcome is the last of fourteen, at 13.
  // An unmatched name gives 14, one past the end, and matching is by exact case.
  EXPECT_EQ(match_stored_run_field("outcome"), 13u);
  EXPECT_EQ(match_stored_run_field("RunId"), 14u);
}

TEST(StoredRunRecord, Refusals) {
  // With several members missing, the first in field order is named. A repeated version is refused
  // before its value is looked at, so 4294967296 gives the duplicate error there and the range
  // error when it stands alone.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"version": 1})", "missing field `runId`"},
      {R"({"version": 1, "name": "n", "at": 1, "velkorVersion": "v", "passed": true,
           "outcome": 1})",
       "missing field `runId`"},
      {run_with(R"("runId": "r1")"), "duplicate field `runId`"},
      {run_with(R"("version": 4294967296)"), "duplicate field `version`"},
      {R"({"version": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"version": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"version": 1.0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"at": 9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"at": 1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"("x")", "invalid type: string \"x\", expected struct StoredRun"},
      {"[1, \"r\", null, null, \"n\", null, 5, \"v\", null, true, \"h\", null, null]",
       "invalid length 13, expected struct StoredRun with 14 elements"},
      {"[1, \"r\", null, null, \"n\", null, 5, \"v\", null, true, \"h\", null, null, 0, 1]",
       "trailing characters"},
      {run_with("") + " {}", "trailing characters"},
  };
  for (const auto& [text, error] : cases) {
    auto r = read_stored_run_from_json(text);
    ASSERT_FALSE(r.has_value()) << text;
    // Cuts off the position so that the table holds only the wording. A message without one is
    // compared whole, because substr accepts npos as its length.
    EXPECT_EQ(r.error().text().substr(0, r.error().text().find(" at line ")), error) << text;
  }
  // White space around the value is allowed. The null in the fourteenth place counts as an
  // outcome, whereas the thirteen-element array above is refused for lacking it.
  auto array = read_stored_run_from_json(
      "  [1, \"r\", null, null, \"n\", null, -1, \"v\", null, true, \"h\", null, null, null]\n");
  ASSERT_TRUE(array.has_value()) << array.error().text();
  EXPECT_EQ(array->at, -1);
  EXPECT_TRUE(array->outcome.is_null());
}

TEST(RequestRunRecordValue, EveryFieldIsWrittenInKeyOrder) {
  RequestRunRecord record;
  // Headers are a list of pairs, so the repeated name a keeps both values and their order; a JSON
  // object could not hold them.
  record.request = {"GET", "http://a/x?q=1", "/x", {{"a", "1"}, {"a", "2"}}, std::nullopt};
  record.transport = Transport::tab;
  record.target = "tab";
  RequestSample failed;
  failed.error = "timed out";
  record.samples = {failed};
  // Unlike the stored run, this record writes each empty optional as null, so a consumer finds the
  // same keys whatever happened in the run.
  EXPECT_EQ(
      json::dump(request_run_record_to_value(record)),
      R"({"confirmed":false,"env":null,"error":null,"expects":[],"notes":[],"request":{"body":null,"headers":[["a","1"],["a","2"]],"method":"GET","path":"/x","url":"http://a/x?q=1"},"response":null,"samples":[{"error":"timed out","ms":0.0,"ok":false,"status":null,"timings":{"dns_ms":null,"download_ms":null,"total_ms":0.0,"ttfb_ms":null}}],"secret_vars":[],"stats":null,"target":"tab","timings":null,"transport":"tab"})");

  record.response =
      ResponseRecord{201, {{"etag", "x"}}, "{}", false, false, 2, false, std::nullopt, "127.0.0.1"};
  record.stats = RepeatStats{{1, 10, 10, 10, 10}, 0, std::nullopt};
  record.expects = {{"status 201", true, "got 201"}};
  RequestSample nan;
  // JSON has no NaN, so the sample's ms has to come out as null and not as text that no parser
  // accepts.
  nan.ms = std::numeric_limits<double>::quiet_NaN();
  nan.status = 201;
  record.samples = {nan};
  const auto value = request_run_record_to_value(record);
  EXPECT_EQ(
      json::dump(value["response"]),
      R"({"binary":false,"body":"{}","headers":[["etag","x"]],"location":null,"redirected":false,"remote_ip":"127.0.0.1","size":2,"status":201,"truncated":false})");
  EXPECT_EQ(
      json::dump(value["stats"]),
      R"({"cold_extra_ms":null,"failed":0,"stats":{"max":10.0,"median":10.0,"min":10.0,"n":1,"p95":10.0}})");
  EXPECT_TRUE(value["samples"][0]["ms"].is_null());
  EXPECT_EQ(json::dump(value["expects"]),
            R"([{"check":"status 201","detail":"got 201","pass":true}])");
  // The function adds both the key and the value to an object the caller has already opened. The
  // writer keeps the order of calls, so runId stays before outcome, while the keys inside the
  // outcome are sorted.
  json::Writer w;
  w.begin_object();
  w.key("runId");
  w.string("r");
  write_outcome_field_json(w, json::parse(R"({"b": [1], "a": null})").value());
  w.end_object();
  EXPECT_EQ(w.take(), R"({"runId":"r","outcome":{"a":null,"b":[1]}})");
}

TEST(RequestHistoryLine, WritesAndReadsOneLine) {
  RequestHistoryEntry entry;
  entry.runId = "r1";
  // The line break in the name must be written as an escape, since an entry has to stay on one
  // line of the history.
  entry.name = "line\nbreak \"q\"";
  entry.at = -3;
  entry.ms = 142;
  entry.repeats = 2;
  const std::string line = write_request_history_entry_json(entry);
  EXPECT_EQ(
      line,
      R"({"runId":"r1","name":"line\nbreak \"q\"","at":-3,"ms":142.0,"passed":false,"repeats":2})");
  EXPECT_EQ(read_request_history_line(line).value(), entry);
  // Infinity has no JSON form either and is written as null, though ms is set.
  entry.ms = std::numeric_limits<double>::infinity();
  EXPECT_NE(write_request_history_entry_json(entry).find(R"("ms":null)"), std::string::npos);

  EXPECT_TRUE(
      read_request_history_line(
          R"( {"runId":"r","name":"n","at":1,"passed":true,"repeats":0,"requestId":null,"x":[1]} )")
          .has_value());
  // The count of repeats is required on reading, although a new entry starts without one being set
  // by hand; the error is placed at the closing brace, column 54.
  EXPECT_EQ(read_request_history_line(R"({"runId":"r","name":"n","at":1,"passed":true,"ms":142})")
                .error()
                .text(),
            "missing field `repeats` at line 1 column 54");
  // The status must fit 16 bits, so 65536 is one too large. Whole numbers with a fraction part and
  // repeated members are refused as in the other records.
  for (const char* bad :
       {R"({"runId":"r","name":"n","at":1,"passed":true,"repeats":0,"status":65536})",
        R"({"runId":"r","name":"n","at":1,"passed":true,"repeats":0,"status":-1})",
        R"({"runId":"r","name":"n","at":1,"passed":true,"repeats":1.0})",
        R"({"runId":"r","name":"n","at":1.5,"passed":true,"repeats":0})",
        R"({"runId":"r","runId":"r","name":"n","at":1,"passed":true,"repeats":0})"})
    EXPECT_FALSE(read_request_history_line(bad).has_value()) << bad;
}

TEST(RequestHistoryLine, FilledFromAStoredRun) {
  StoredRun run;
  run.runId = "r";
  run.requestId = "orders/a";
  run.name = "n";
  run.at = 7;
  run.passed = true;
  run.git = GitState{"abc", false, std::nullopt};
  // The entry is drawn from fixed places in the outcome: env, response.status, stats.stats.median
  // for ms, and the number of samples for repeats, so three empty objects count as 3.
  run.outcome =
      json::parse(
          R"({"env": "staging", "response": {"status": 204}, "stats": {"stats": {"median": 12}},
                        "samples": [{}, {}, {}]})")
          .value();
  const auto entry = request_history_entry_for_run(run);
  EXPECT_EQ(
      write_request_history_entry_json(entry),
      R"({"runId":"r","requestId":"orders/a","name":"n","env":"staging","at":7,"status":204,"ms":12.0,"passed":true,"repeats":3,"gitHead":"abc"})");
  // The outcome is free JSON, so a part of the wrong type is treated as absent and not as an
  // error: the numeric env is left out, and samples given as an object counts as 0 repeats.
  run.outcome =
      json::parse(R"({"env": 5, "response": null, "stats": null, "samples": {}})").value();
  run.git.reset();
  EXPECT_EQ(write_request_history_entry_json(request_history_entry_for_run(run)),
            R"({"runId":"r","requestId":"orders/a","name":"n","at":7,"passed":true,"repeats":0})");
}

}  // namespace
}  // namespace velkor::model
