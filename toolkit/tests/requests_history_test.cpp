// request-history.jsonl on disk: appends are whole lines, readers skip what they cannot read,
// and a compaction keeps every good line.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "requests/history.hpp"
#include "temp_dir.hpp"

namespace velkor::requests {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

model::RequestHistoryEntry request_history_entry(const std::string& run_id) {
  model::RequestHistoryEntry e;
  e.runId = run_id;
  e.name.assign(1, 'n');
  e.at = 1;
  e.repeats = 1;
  return e;
}

std::vector<std::string> run_ids(const fs::path& file) {
  std::vector<std::string> ids;
  for (const auto& e : read_request_history_file(file)) ids.push_back(e.runId);
  return ids;
}

TEST(RequestHistoryFile, ReaderSkipsWhatItCannotRead) {
  TempDir dir;
  const auto file =
      dir.write("h.jsonl",
                "{\"runId\":\"a\",\"name\":\"n\",\"at\":1,\"passed\":true,\"repeats\":0}\r\n"
                "not json\n"
                "\n   \n"
                "{\"runId\":\"bad\xFF\",\"name\":\"n\",\"at\":1,\"passed\":true,\"repeats\":0}\n"
                "{\"runId\":\"b\",\"name\":\"n\",\"at\":1,\"passed\":true,\"repeats\":0}\n"
                "{\"runId\":\"torn\",\"name\":");
  EXPECT_EQ(run_ids(file), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(read_request_history_file(dir.path() / "missing.jsonl").empty());
  EXPECT_TRUE(read_request_history_file(dir.path()).empty());
}

TEST(RequestHistoryFile, ATornLineOrABadByteCostsOnlyItself) {
  TempDir dir;
  const auto file = dir.path() / "data" / "request-history.jsonl";
  ASSERT_TRUE(append_request_history_entry(file, request_history_entry("a")).has_value());
  // A crash left half a line and another line holds a byte that is not UTF-8.
  {
    std::string text = read_file(file);
    text += "{\"runId\":\"bad\xFF\",\"name\":\"n\",\"at\":1,\"passed\":true,\"repeats\":0}\n";
    text += "{\"runId\":\"torn\",\"na";
    std::FILE* f = std::fopen(file.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  ASSERT_TRUE(append_request_history_entry(file, request_history_entry("b")).has_value());
  ASSERT_TRUE(append_request_history_entry(file, request_history_entry("c")).has_value());
  EXPECT_EQ(run_ids(file), (std::vector<std::string>{"a", "b", "c"}));
  ASSERT_TRUE(compact_request_history(file, {"b", "gone"}).has_value());
  EXPECT_EQ(read_file(file),
            "{\"runId\":\"a\",\"name\":\"n\",\"at\":1,\"passed\":false,\"repeats\":1}\n"
            "{\"runId\":\"c\",\"name\":\"n\",\"at\":1,\"passed\":false,\"repeats\":1}\n");
  // Nothing to compact in a missing file, and nothing is created.
  EXPECT_TRUE(compact_request_history(dir.path() / "none.jsonl", {"a"}).has_value());
  EXPECT_FALSE(fs::exists(dir.path() / "none.jsonl"));
}

TEST(RequestHistoryFile, AppendsAndCompactionsDoNotLoseLines) {
  TempDir dir;
  const auto file = dir.path() / "request-history.jsonl";
  constexpr int kWriters = 4, kEach = 40;
  std::vector<std::thread> threads;
  // The compactions start once the line they remove is written, so that they always have it
  // to remove, whichever thread the machine runs first; the other appends still race them.
  std::atomic<bool> first_written{false};
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        auto e = request_history_entry(fmt::format("w{}-{}", w, i));
        e.name = std::string(200, static_cast<char>('a' + w));
        EXPECT_TRUE(append_request_history_entry(file, e).has_value());
        if (w == 0 && i == 0) first_written = true;
      }
    });
  }
  threads.emplace_back([&] {
    while (!first_written) std::this_thread::yield();
    for (int i = 0; i < 30; ++i) EXPECT_TRUE(compact_request_history(file, {"w0-0"}).has_value());
  });
  for (auto& t : threads) t.join();
  const auto ids = run_ids(file);
  std::set<std::string> seen(ids.begin(), ids.end());
  EXPECT_EQ(seen.size(), ids.size());
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kEach; ++i) {
      const std::string id = fmt::format("w{}-{}", w, i);
      EXPECT_EQ(seen.contains(id), id != "w0-0") << id;
    }
  }
  for (const auto& e : read_request_history_file(file)) EXPECT_EQ(e.name.size(), 200u);
}

TEST(RequestHistoryFile, ALinkIsNotWrittenThrough) {
  TempDir dir;
  dir.write("real.jsonl", "");
  fs::create_symlink(dir.path() / "real.jsonl", dir.path() / "h.jsonl");
  auto appended = append_request_history_entry(dir.path() / "h.jsonl", request_history_entry("a"));
  ASSERT_FALSE(appended.has_value());
  EXPECT_EQ(appended.error().text().rfind("could not write the history: ", 0), 0u);
  EXPECT_EQ(read_file(dir.path() / "real.jsonl"), "");
}

}  // namespace
}  // namespace velkor::requests
