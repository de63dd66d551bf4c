// Performance records: written and read back byte for byte, in text and as values; every
// reader refusal with the text users see; and the summary lines with their number forms.
#include "model/perf_record.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"

namespace velkor::model {
namespace {

// A record with every optional part present.
PerfRecord full_record() {
  PerfRecord r;
  // The largest 64-bit value. A reader that went through a double, exact just up to 2^53, would
  // bring back another number.
  r.seq = 18446744073709551615ULL;
  r.navId = 7;
  r.url = "http://127.0.0.1:8080/shop?q=1";
  // Negative on purpose of the type: ts is signed, while seq refuses -1 in the reader cases below.
  r.ts = -1;
  r.updatedTs = 1700000000123;
  r.phase = PerfPhase::loaded;
  r.support = {true, true, true, true, true, true, true};
  NavTiming n;
  n.navType = "reload";
  // A measured 0 has to stay apart from an absent time. redirectMs is left unset, and the written
  // text is checked for not naming it.
  n.dnsMs = 0;
  n.connectMs = 1.5;
  n.waitMs = 10;
  n.ttfbMs = 12.3;
  n.downloadMs = 0.1;
  n.domInteractiveMs = 40;
  n.domContentLoadedMs = 41.5;
  n.loadMs = 1234.5;
  n.transferBytes = 2048;
  // These two figures pin the number forms: 1e16 is written with an exponent and 0.00001 without
  // one.
  n.encodedBytes = 1e16;
  n.decodedBytes = 0.00001;
  n.protocol = "http/1.1";
  r.navigation = n;
  r.fpMs = 120;
  r.vitals.ttfb = {VitalStatus::measured, 12.3, VitalRating::good};
  r.vitals.fcp = {VitalStatus::measured, 1800.5, VitalRating::needs_improvement};
  // Pending and unsupported vitals carry neither value nor rating, whereas the CLS below is a real
  // measurement of 0.
  r.vitals.lcp = {VitalStatus::pending, std::nullopt, std::nullopt};
  r.vitals.cls = {VitalStatus::measured, 0, VitalRating::good};
  r.vitals.inp = {VitalStatus::unsupported, std::nullopt, std::nullopt};
  r.lcpElement = "img http://127.0.0.1:8080/hero.png";
  // The largest 32-bit count; one more, 4294967296, is refused in the reader cases.
  r.interactions = 4294967295U;
  r.longTasks = LongTasks{2, 240.5, 120, 90.5};
  // In order: count, transferred bytes, decoded bytes, restricted, then the types. The totals
  // agree with the rows: 3 + 1 resources, 51234 + 0 bytes transferred and 1 restricted.
  r.resources = {4, 51234, 180400.5, 1, {{"script", 3, 51234, 180400.5, 1}, {"img", 1, 0, 0, 0}}};
  // The limit is 2^32, which would not fit a 32-bit integer; the memory figures are doubles.
  r.memory = Memory{10485760, 20971520, 4294967296};
  r.id = "abc123";
  return r;
}

// The ten required keys and nothing else.
PerfRecord minimal_record() {
  // Whatever is not set here keeps its default, which the written text below spells out: phase
  // loading, no support flag set, five pending vitals and empty resources.
  PerfRecord r;
  r.seq = 1;
  r.navId = 2;
  r.url = std::string(1, 'u');
  r.ts = 3;
  r.updatedTs = 4;
  return r;
}

TEST(PerfRecord, WrittenAndReadBackUnchanged) {
  const std::vector<PerfRecord> list = {full_record(), minimal_record(), minimal_record()};
  // Equal records alone would not show a changed key order or number form, so the text is written
  // again from what was read and compared with the first.
  for (auto style : {velkor::json::Style::compact, velkor::json::Style::pretty}) {
    const std::string text = velkor::json::to_text(list, style);
    auto back = velkor::json::from_text<std::vector<PerfRecord>>(text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, list);
    EXPECT_EQ(velkor::json::to_text(*back, style), text);
  }
  // Through a value (sorted keys), as the report's masking pass does.
  auto from_value = velkor::json::from_value<std::vector<PerfRecord>>(velkor::json::to_value(list));
  // The value keeps its keys sorted, so this also shows that the reader does not depend on the
  // order in which the record is written.
  ASSERT_TRUE(from_value) << from_value.error().text();
  EXPECT_EQ(*from_value, list);

  // Absent optional parts are left out, the empty id is written, numbers keep their kind.
  EXPECT_EQ(velkor::json::to_text(minimal_record()),
            R"({"seq":1,"navId":2,"url":"u","ts":3,"updatedTs":4,"phase":"loading",)"
            R"("support":{"navigation":false,"paint":false,"lcp":false,"cls":false,"inp":false,)"
            R"("longTasks":false,"memory":false},"vitals":{"ttfb":{"status":"pending"},)"
            R"("fcp":{"status":"pending"},"lcp":{"status":"pending"},"cls":{"status":"pending"},)"
            R"("inp":{"status":"pending"}},"interactions":0,"resources":{"count":0,)"
            R"("transferBytes":0.0,"decodedBytes":0.0,"restricted":0,"byType":[]},"id":""})");
  // Doubles keep a mark of their kind even when whole, as in 2048.0 and 0.0, so they do not turn
  // into integers on the way through a generic value.
  const std::string full = velkor::json::to_text(full_record());
  for (const char* part : {R"("transferBytes":2048.0)", R"("encodedBytes":1e16)",
                           R"("decodedBytes":0.00001)", R"("dnsMs":0.0)", R"("fpMs":120.0)"})
    EXPECT_NE(full.find(part), std::string::npos) << part;
  EXPECT_EQ(full.find("redirectMs"), std::string::npos);

  // A first paint that is not a number is written null and comes back absent; a required
  // figure that is not a number makes the record unreadable rather than 0.
  PerfRecord odd = minimal_record();
  // JSON has no NaN, so the writer puts null, and for an optional member null means absent.
  odd.fpMs = std::numeric_limits<double>::quiet_NaN();
  auto read = velkor::json::from_text<PerfRecord>(velkor::json::to_text(odd));
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_FALSE(read->fpMs);
  // Infinity is written null as well, but usedBytes is required and refuses it. The NaN first
  // paint is still in the record and does not cause this error, since it reads as absent.
  odd.memory = Memory{std::numeric_limits<double>::infinity(), 0, 0};
  EXPECT_EQ(velkor::json::from_value<PerfRecord>(velkor::json::to_value(odd)).error().text(),
            "invalid type: null, expected f64");
}

// The record as an object, to edit one member per case.
json::Value base_object() {
  // The members come out in sorted order, not in the order of the record. Cases with two members
  // missing make use of that: without url and resources the message names url, the earlier one in
  // the record, although resources sorts first.
  return json::Value::parse(velkor::json::to_text(minimal_record()));
}

// The message of a text reader without its position.
std::string record_without_position(std::string message) {
  const auto at = message.rfind(" at line ");
  return at == std::string::npos ? message : message.substr(0, at);
}

template <class T>
std::string text_reading(const std::string& text) {
  // Success gives the fixed word "(read)", so accepted and refused documents fit in one column of
  // expectations.
  auto r = velkor::json::from_text<T>(text);
  return r ? "(read)" : record_without_position(r.error().text());
}

template <class T>
std::string value_reading(const std::string& text) {
  // The document is parsed into a value first, and that parse throws on broken JSON, so the cases
  // have to be well-formed. It also folds repeated keys into one before the reader sees them.
  auto r = velkor::json::from_value<T>(json::Value::parse(text));
  return r ? "(read)" : r.error().text();
}

// The record type is hidden behind the two functions, so one table can hold cases for lists,
// timings, vitals and the other parts.
struct ReaderCase {
  std::string doc;
  std::string expected;         ///< both readers, or the text reader alone
  // Empty means that both readers say the same.
  std::string from_value = "";  ///< when the value reader says something else
  std::function<std::string(const std::string&)> text, value;
};

// Binds the two readers of T to a case. The third argument is given just where the value reader's
// message differs.
template <class T>
ReaderCase reading(std::string doc, std::string expected, std::string from_value = "") {
  return {std::move(doc), std::move(expected), std::move(from_value), text_reading<T>,
          value_reading<T>};
}

// Each call edits a fresh copy of the minimal record, so cases do not affect one another.
std::string edited(const std::function<void(json::Value&)>& edit) {
  json::Value doc = base_object();
  edit(doc);
  return doc.dump();
}

// The first n members of the record in its array form, with null for those the minimal record
// lacks. n may be at most 16, the length of the order table.
std::string record_array(std::size_t n) {
  json::Value doc = base_object();
  json::Value array = json::Value::array();
  // The order is the reader's own, since a position is all that identifies a member here. With 7
  // elements the list ends after support; navigation and fpMs may be missing, so the first one
  // lacking is vitals at index 9, and the message says length 9. With 14 elements just memory and
  // id are left out, and the record reads.
  const char* order[] = {"seq",       "navId",     "url",        "ts",
                         "updatedTs", "phase",     "support",    "navigation",
                         "fpMs",      "vitals",    "lcpElement", "interactions",
                         "longTasks", "resources", "memory",     "id"};
  for (std::size_t i = 0; i < n; ++i)
    array.push_back(doc.contains(order[i]) ? doc[order[i]] : json::Value());
  return array.dump();
}

TEST(PerfRecord, ReadersRefuseWithTheirMessages) {
  using List = std::vector<PerfRecord>;
  const std::string wrap_open = "[", wrap_close = "]";
  // Wraps one record in a list, so that the cases run the list reader and the record reader
  // together.
  auto list = [&](const std::string& record) { return wrap_open + record + wrap_close; };
  // A message names one fault, the first the reader meets. Missing members are reported in the
  // record's order. For the array form the length in the message is the index of the first
  // required element that is absent: ["reload"] holds one element, the ten times after it are
  // optional, so transferBytes at index 11 is named.
  const std::vector<ReaderCase> cases = {
      // The list and its records.
      reading<List>("[]", "(read)"),
      reading<List>("{}", "invalid type: map, expected a sequence"),
      reading<List>("null", "invalid type: null, expected a sequence"),
      reading<List>(R"(["x"])", R"(invalid type: string "x", expected struct PerfRecord)"),
      reading<List>(list(base_object().dump()), "(read)"),
      reading<List>(list(edited([](json::Value& d) { d.erase("seq"), d.erase("url"); })),
                    "missing field `seq`"),
      reading<List>(
          list(edited([](json::Value& d) { d.erase("interactions"), d.erase("resources"); })),
          "missing field `interactions`"),
      reading<List>(list(edited([](json::Value& d) { d.erase("url"), d.erase("resources"); })),
                    "missing field `url`"),
      reading<List>(list(edited([](json::Value& d) { d.erase("id"); })), "(read)"),
      reading<List>(list(edited([](json::Value& d) { d["id"] = nullptr; })),
                    "invalid type: null, expected a string"),
      reading<List>(list(edited([](json::Value& d) {
                      // Null counts as absent for the optional members. The same null is refused
                      // for id, which may be left out but has to be a string when it is there.
                      d["navigation"] = d["fpMs"] = d["memory"] = d["lcpElement"] = d["longTasks"] =
                          nullptr;
                      // An unknown member is skipped, whatever it holds.
                      d["extra"] = json::Value{{"any", {1, 2}}};
                    })),
                    "(read)"),
      reading<List>(list(edited([](json::Value& d) { d["vitals"] = nullptr; })),
                    "invalid type: null, expected struct Vitals"),
      reading<List>(list(edited([](json::Value& d) { d["ts"] = 1.7e12; })),
                    "invalid type: floating point `1700000000000.0`, expected i64"),
      reading<List>(list(edited([](json::Value& d) { d["ts"] = 9223372036854775808ULL; })),
                    "invalid value: integer `9223372036854775808`, expected i64"),
      reading<List>(list(edited([](json::Value& d) { d["seq"] = -1; })),
                    "invalid value: integer `-1`, expected u64"),
      reading<List>(list(edited([](json::Value& d) { d["seq"] = 1.0; })),
                    "invalid type: floating point `1.0`, expected u64"),
      reading<List>(list(edited([](json::Value& d) { d["interactions"] = 4294967296ULL; })),
                    "invalid value: integer `4294967296`, expected u32"),
      reading<List>(list(edited([](json::Value& d) { d["fpMs"] = 120; })), "(read)"),
      reading<List>(list(edited([](json::Value& d) { d["phase"] = "Loaded"; })),
                    "unknown variant `Loaded`, expected one of `loading`, `loaded`, `final`"),
      reading<List>(list(edited([](json::Value& d) {
                      // A variant may also be written as an object with its name as the single key
                      // and null as the content.
                      d["phase"] = {{"final", nullptr}};
                    })),
                    "(read)"),
      reading<List>(list(edited([](json::Value& d) {
                      // The variant carries no data, so content other than null is refused.
                      d["phase"] = {{"final", 1}};
                    })),
                    "invalid type: integer `1`, expected unit"),
      reading<List>(list(edited([](json::Value& d) { d["support"].erase("memory"); })),
                    "missing field `memory`"),
      reading<List>(list(edited([](json::Value& d) { d["support"]["memory"] = 0; })),
                    "invalid type: integer `0`, expected a boolean"),
      reading<List>(list(edited([](json::Value& d) {
                      // Six flags where seven are needed: unlike the record, this struct has no
                      // optional element to leave off at the end.
                      d["support"] = json::Value::array({true, true, true, true, true, true});
                    })),
                    "invalid length 6, expected struct PerfSupport with 7 elements"),
      reading<List>(list(edited([](json::Value& d) { d["support"] = "all"; })),
                    R"(invalid type: string "all", expected struct PerfSupport)"),
      reading<List>(
          list(edited([](json::Value& d) {
            // One flag too many. The text reader takes seven and then meets further input where
            // the array should close; the value reader knows the array's full length and reports
            // 8.
            d["support"] = json::Value::array({true, true, true, true, true, true, true, true});
          })),
          "trailing characters", "invalid length 8, expected fewer elements in array"),
      reading<List>(R"([{"seq": 1, "seq": 2}])", "duplicate field `seq`", "missing field `navId`"),
      // The array form names the first required position it lacks.
      reading<List>(list(record_array(0)),
                    "invalid length 0, expected struct PerfRecord with 16 elements"),
      reading<List>(list(record_array(7)),
                    "invalid length 9, expected struct PerfRecord with 16 elements"),
      reading<List>(list(record_array(8)),
                    "invalid length 9, expected struct PerfRecord with 16 elements"),
      reading<List>(list(record_array(10)),
                    "invalid length 11, expected struct PerfRecord with 16 elements"),
      reading<List>(list(record_array(13)),
                    "invalid length 13, expected struct PerfRecord with 16 elements"),
      reading<List>(list(record_array(14)), "(read)"),
      reading<List>(list(record_array(16)), "(read)"),
      // Navigation timing.
      reading<NavTiming>(R"({"navType": "", "transferBytes": 0, "encodedBytes": 0,
                             "decodedBytes": 0, "nav": {}})",
                         "(read)"),
      reading<NavTiming>(R"({"transferBytes": 0, "decodedBytes": 0})", "missing field `navType`"),
      reading<NavTiming>(R"({"navType": "navigate"})", "missing field `transferBytes`"),
      reading<NavTiming>(
          R"({"navType": "n", "transferBytes": null, "encodedBytes": 0, "decodedBytes": 0})",
          "invalid type: null, expected f64"),
      reading<NavTiming>(
          R"({"navType": null, "transferBytes": 0, "encodedBytes": 0, "decodedBytes": 0})",
          "invalid type: null, expected a string"),
      reading<NavTiming>(R"({"navType": "n", "transferBytes": 0, "encodedBytes": -2.5,
                             "decodedBytes": 0, "dnsMs": null, "protocol": null, "loadMs": -5})",
                         "(read)"),
      reading<NavTiming>(R"({"navType": "n", "ttfbMs": "12"})",
                         R"(invalid type: string "12", expected f64)"),
      reading<NavTiming>(R"({"navType": "n", "protocol": 2})",
                         "invalid type: integer `2`, expected a string"),
      reading<NavTiming>(R"(["reload"])",
                         "invalid length 11, expected struct NavTiming with 15 elements"),
      reading<NavTiming>(R"(["reload", 1, 2])",
                         "invalid length 11, expected struct NavTiming with 15 elements"),
      reading<NavTiming>(R"(["r", null, null, null, null, null, null, null, null, null, null, 1])",
                         "invalid length 12, expected struct NavTiming with 15 elements"),
      reading<NavTiming>(R"(["r", 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2])",
                         "invalid length 13, expected struct NavTiming with 15 elements"),
      reading<NavTiming>(R"(["reload", null, 1.5, null, null, 10, 20, 30, 40, 50, 60, 1000, 900,
                             2000])",
                         "(read)"),
      reading<NavTiming>("[]", "invalid length 0, expected struct NavTiming with 15 elements"),
      reading<NavTiming>("true", "invalid type: boolean `true`, expected struct NavTiming"),
      // Vitals, ratings and statuses.
      reading<Vital>(R"({"status": "pending"})", "(read)"),
      reading<Vital>(R"(["measured", 812.4, "good"])", "(read)"),
      reading<Vital>(R"({"status": "measured", "value": null, "rating": null})", "(read)"),
      reading<Vital>(R"({"value": 1})", "missing field `status`"),
      reading<Vital>(R"({"status": "pending", "status": "pending"})", "duplicate field `status`",
                     "(read)"),
      reading<Vital>("[]", "invalid length 0, expected struct Vital with 3 elements"),
      reading<Vital>("null", "invalid type: null, expected struct Vital"),
      reading<Vital>(R"({"status": "measured", "value": "fast"})",
                     R"(invalid type: string "fast", expected f64)"),
      reading<Vital>(R"({"status": "Pending"})",
                     "unknown variant `Pending`, expected one of `measured`, `pending`, "
                     "`unsupported`"),
      reading<Vital>(R"({"status": {"pending": null}})", "(read)"),
      reading<Vital>(R"({"status": {"pending": 1}})", "invalid type: integer `1`, expected unit"),
      reading<Vital>(R"({"status": null})", "expected value",
                     "invalid type: null, expected string or map"),
      reading<Vital>(R"({"status": {}})", "expected value",
                     "invalid value: map, expected map with a single key"),
      reading<Vital>(R"({"status": "measured", "rating": "needs-improvement"})", "(read)"),
      reading<Vital>(R"({"status": "measured", "rating": "Poor"})",
                     "unknown variant `Poor`, expected one of `good`, `needs-improvement`, "
                     "`poor`"),
      reading<Vital>(R"({"status": "measured", "rating": {"poor": 1}})",
                     "invalid type: integer `1`, expected unit"),
      reading<Vital>(R"({"status": "measured", "rating": {"good": null, "poor": null}})",
                     "expected value", "invalid value: map, expected map with a single key"),
      reading<Vital>(R"({"status": "measured", "rating": 3})", "expected value",
                     "invalid type: integer `3`, expected string or map"),
      reading<Vitals>(R"({"ttfb": ["pending"], "fcp": ["pending"], "lcp": ["pending"]})",
                      "missing field `cls`"),
      reading<Vitals>(R"(["pending"])", R"(invalid type: string "pending", expected struct Vital)"),
      reading<Vitals>(R"([["pending"], ["pending"]])",
                      "invalid length 2, expected struct Vitals with 5 elements"),
      // Long tasks, memory, resources.
      reading<LongTasks>(R"({"count": 3, "totalMs": 240.5, "maxMs": 120, "blockingMs": 90.5})",
                         "(read)"),
      reading<LongTasks>(R"({"count": 3.0, "totalMs": 1, "maxMs": 1, "blockingMs": 1})",
                         "invalid type: floating point `3.0`, expected u32"),
      reading<LongTasks>(R"({"count": -1, "totalMs": 1, "maxMs": 1, "blockingMs": 1})",
                         "invalid value: integer `-1`, expected u32"),
      reading<LongTasks>(R"({"totalMs": 0, "maxMs": 0, "blockingMs": 0})", "missing field `count`"),
      reading<LongTasks>("[2, 120, 80]",
                         "invalid length 3, expected struct LongTasks with 4 elements"),
      reading<Memory>(R"({"usedBytes": 10485760, "totalBytes": 20971520})",
                      "missing field `limitBytes`"),
      reading<Memory>("{}", "missing field `usedBytes`"),
      reading<Memory>(R"({"usedBytes": null, "totalBytes": 1, "limitBytes": 1})",
                      "invalid type: null, expected f64"),
      reading<ResourceSummary>(
          R"({"count": 0, "transferBytes": 0, "decodedBytes": 0, "restricted": 0, "byType": []})",
          "(read)"),
      reading<ResourceSummary>(
          R"({"count": 0, "transferBytes": 0, "decodedBytes": 0, "restricted": 0})",
          "missing field `byType`"),
      reading<ResourceSummary>(R"({"transferBytes": 0, "decodedBytes": 0, "restricted": 0})",
                               "missing field `count`"),
      reading<ResourceSummary>(
          R"({"count": 2.0, "transferBytes": 0, "decodedBytes": 0, "restricted": 0, "byType": []})",
          "invalid type: floating point `2.0`, expected u32"),
      reading<ResourceSummary>(
          R"({"count": 2, "transferBytes": "1 kB", "decodedBytes": 0, "restricted": 0})",
          R"(invalid type: string "1 kB", expected f64)"),
      reading<ResourceSummary>(R"([0, 0, 0, 0, null])", "invalid type: null, expected a sequence"),
      reading<ResourceSummary>(R"([0, 0, 0, 0, {}])", "invalid type: map, expected a sequence"),
      reading<ResourceSummary>(R"([0, 0, 0, 0, [1]])",
                               "invalid type: integer `1`, expected struct ResourceTypeSummary"),
      reading<ResourceSummary>(
          R"([0, 0, 0, 0, [["script", 3]]])",
          "invalid length 2, expected struct ResourceTypeSummary with 5 elements"),
      reading<ResourceSummary>(R"([0, 0, 0, 0, [["script", 3, 51234, 180400.5, 1],
                                   {"initiatorType": "img", "count": 1, "transferBytes": 0,
                                    "decodedBytes": 0, "restricted": 0, "encodedBytes": 10}]])",
                               "(read)"),
      reading<ResourceSummary>(R"([0, 0, 0, 0, [[null, 3, 1, 1, 1]]])",
                               "invalid type: null, expected a string"),
      reading<ResourceSummary>(R"([0, 0, 0, -1, []])", "invalid value: integer `-1`, expected u32"),
      reading<ResourceSummary>("[0, 0, 0, 0]",
                               "invalid length 4, expected struct ResourceSummary with 5 elements"),
  };
  for (const auto& c : cases) {
    // Both readers run on the same document, so a change to one that is not made to the other
    // shows up here.
    EXPECT_EQ(c.text(c.doc), c.expected) << "text: " << c.doc;
    // The readers part ways where the input's form matters. In {"seq": 1, "seq": 2} the text
    // reader sees the second key and calls it a duplicate; the parsed value holds one seq, so the
    // value reader goes on and misses navId. For a status of null the text reader just says that
    // it expected a value, while the value reader can name what it found.
    EXPECT_EQ(c.value(c.doc), c.from_value.empty() ? c.expected : c.from_value)
        << "value: " << c.doc;
  }
  // Text errors say where they are.
  EXPECT_EQ(velkor::json::from_text<std::vector<PerfRecord>>("[\n  \"x\"\n]").error().text(),
            R"(invalid type: string "x", expected struct PerfRecord at line 2 column 5)");
}

TEST(PerfRecord, NumberForms) {
  // The switch to seconds looks at the unrounded value; ties go to the even digit.
  const std::vector<std::pair<double, std::string>> durations = {
      {12.5, "12 ms"}, {999.4, "999 ms"}, {999.6, "1000 ms"}, {1000, "1.00 s"}, {1500, "1.50 s"}};
  // 12.5 is a tie and goes to 12. 999.6 is below 1000 and so stays in milliseconds, though it is
  // then rounded to "1000 ms"; 1000 itself is the first to read "1.00 s".
  for (const auto& [ms, text] : durations) EXPECT_EQ(duration_text(ms), text) << ms;
  const std::vector<std::pair<double, std::string>> sizes = {
      {0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 kB"}, {1048575, "1024.0 kB"}, {1048576, "1.0 MB"}};
  // The unit is likewise chosen before rounding: 1048575 bytes are just under a megabyte, so they
  // are divided by 1024 once and show as "1024.0 kB".
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(bytes_text(bytes), text) << bytes;
  // CLS is a plain score with three decimals and no unit, and 0 is shown as a measurement.
  EXPECT_EQ(vital_text("CLS", VitalKind::cls, {VitalStatus::measured, 0, VitalRating::good}),
            "CLS 0.000 good");
  // Without a rating the space that separates it from the value remains at the end.
  EXPECT_EQ(vital_text("LCP", VitalKind::lcp, {VitalStatus::measured, 2500, std::nullopt}),
            "LCP 2.50 s ");
  // A status of measured without a value reads as pending, so no figure is made up for it.
  EXPECT_EQ(vital_text("INP", VitalKind::inp, {VitalStatus::measured, std::nullopt, {}}),
            "INP pending");
  // The status decides first: the value 3 is not shown for a vital the engine does not support.
  EXPECT_EQ(vital_text("FCP", VitalKind::fcp, {VitalStatus::unsupported, 3, {}}),
            "FCP unsupported");
  // A short phase is rounded to 0 ms and still printed, while an absent one below gives no text at
  // all, so that the summary can leave it out.
  EXPECT_EQ(phase_text("dns", 0.4), "dns 0 ms");
  EXPECT_FALSE(phase_text("dns", std::nullopt));
}

TEST(PerfRecord, SummaryText) {
  PerfRecord full = full_record();
  // Ten more types make twelve, and the summary lists the first eight: script, img and t0 to t5.
  // The totals on that line stay at 4 resources and 50.0 kB, since they come from the record's own
  // figures and are not added up from the types.
  for (int i = 0; i < 10; ++i)
    full.resources.byType.push_back({fmt::format("t{}", i), 1, 1536, 0, 0});
  // The rounding can be followed from the record: connect 1.5 gives 2 ms and DOMContentLoaded 41.5
  // gives 42 ms, while the long tasks' 240.5 and 90.5 give 240 and 90, each tie going to the even
  // digit. 51234 / 1024 is 50.03 and prints as 50.0 kB; 180400.5 / 1024 prints as 176.2 kB. The
  // navigation line has no TTFB, which the vitals line shows, and the heap line leaves out the
  // limit.
  EXPECT_EQ(perf_summary_text(full),
            "navId 7 \u00b7 seq 18446744073709551615 \u00b7 reload \u00b7 loaded \u00b7 "
            "http://127.0.0.1:8080/shop?q=1\n"
            "vitals: TTFB 12 ms good \u00b7 FCP 1.80 s needs-improvement \u00b7 LCP pending "
            "\u00b7 CLS 0.000 good \u00b7 INP unsupported\n"
            "navigation: dns 0 ms \u00b7 connect 2 ms \u00b7 wait 10 ms \u00b7 download 0 ms "
            "\u00b7 domInteractive 40 ms \u00b7 DOMContentLoaded 42 ms \u00b7 load 1.23 s \u00b7 "
            "document 2.0 kB transferred (0 B decoded) \u00b7 http/1.1\n"
            "first paint 120 ms\n"
            "LCP element: img http://127.0.0.1:8080/hero.png\n"
            "interactions: 4294967295\n"
            "long tasks: 2 \u00b7 total 240 ms \u00b7 max 120 ms \u00b7 blocking 90 ms\n"
            "resources: 4 \u00b7 50.0 kB transferred \u00b7 176.2 kB decoded \u00b7 1 "
            "cross-origin without Timing-Allow-Origin (sizes withheld) \u00b7 script "
            "3\u00d750.0 kB, img 1\u00d70 B, t0 1\u00d71.5 kB, t1 1\u00d71.5 kB, t2 1\u00d71.5 "
            "kB, t3 1\u00d71.5 kB, t4 1\u00d71.5 kB, t5 1\u00d71.5 kB\n"
            "JS heap: 10.0 MB used of 20.0 MB\n");

  // Measured where it can be, unsupported where the engine cannot, never a made-up 0.
  PerfRecord bare = minimal_record();
  // Navigation is supported but has no data yet, so its line is left out and the heading falls
  // back to "navigate". Interactions are left out too, as the record does not claim INP support.
  bare.support.navigation = true;
  EXPECT_EQ(perf_summary_text(bare),
            "navId 2 \u00b7 seq 1 \u00b7 navigate \u00b7 loading \u00b7 u\n"
            "vitals: TTFB pending \u00b7 FCP pending \u00b7 LCP pending \u00b7 CLS pending \u00b7 "
            "INP pending\n"
            "long tasks: unsupported\n"
            "resources: 0 \u00b7 0 B transferred \u00b7 0 B decoded\n"
            "memory: unsupported\n");
  // With neither data nor support the navigation line appears and says unsupported, so a reader
  // can tell this apart from data that is still to come.
  bare.support.navigation = false;
  EXPECT_NE(perf_summary_text(bare).find("\nnavigation: unsupported\n"), std::string::npos);
  // The fields are given by position. The single time, 5, is not one of those the navigation line
  // prints, so the line says that there is no timing yet and goes on with the document's size. The
  // support flag is still false here: timing that is present is shown regardless of it.
  bare.navigation = NavTiming{"navigate", {}, {}, {}, {}, {}, 5, {}, {}, {}, {}, 1024, 0, 0, {}};
  bare.support.inp = true;
  const std::string text = perf_summary_text(bare);
  EXPECT_NE(text.find("\nnavigation: (no timing yet) \u00b7 document 1.0 kB transferred (0 B "
                      "decoded)\n"),
            std::string::npos)
      << text;
  // With INP supported, a count of 0 is a real result and gets its line, which the first summary
  // of this record did not have.
  EXPECT_NE(text.find("\ninteractions: 0\n"), std::string::npos);
}

}  // namespace
}  // namespace velkor::model
