// The saved request store on a real folder: ids, loading, listing, saving, links refused.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "requests/store.hpp"
#include "temp_dir.hpp"

namespace velkor::requests {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

const char* const kValidFile = R"({
  "version": 1,
  "name": "n",
  "method": "GET",
  "url": "{{baseUrl}}/x",
  "body": {
    "type": "none"
  },
  "transport": "auto"
}
)";

model::SavedRequest sample(std::string name) {
  model::SavedRequest r;
  r.name = std::move(name);
  r.method = "GET";
  r.url = "{{baseUrl}}/orders";
  return r;
}

// A valid request file of exactly `size` bytes (the notes pad it).
std::string file_of_size(std::size_t size) {
  const std::string head = R"({"version": 1, "name": "n", "method": "GET", "url": "u", "notes": ")";
  const std::string tail = "\"}\n";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST(RequestStore, SaveThenLoadRoundTrips) {
  TempDir dir;
  auto r = sample("Create Order!");
  r.method = " post ";
  r.headers = {{"Content-Type", "application/json"}};
  r.body = model::JsonBody{json::Value::object()};
  auto saved = save_request_blocking(dir.path(), std::nullopt, std::nullopt, r, false);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(saved->id, "create-order");
  EXPECT_EQ(saved->path, ".velkor/requests/create-order.json");
  const std::string text = read_file(dir.path() / saved->path);
  EXPECT_NE(text.find("\"method\": \"POST\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"content-type\": \"application/json\""), std::string::npos) << text;
  auto loaded = load_saved_request(dir.path(), "create-order");
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(loaded->method, "POST");
  EXPECT_EQ(model::saved_request_file_text(*loaded), text);
  EXPECT_EQ(list_saved_request_files(dir.path(), std::nullopt).value(),
            std::vector<std::string>{"create-order"});
}

TEST(RequestStore, LoadTellsWhatIsWrongWithTheFile) {
  TempDir dir;
  const fs::path requests = dir.path() / ".velkor" / "requests";
  EXPECT_EQ(load_saved_request(dir.path(), "nope").error(),
            "no saved request \"nope\" in this project (request_list shows them)");
  EXPECT_EQ(list_saved_request_files(dir.path(), std::nullopt).value(), std::vector<std::string>{});
  struct Case {
    std::string text;
    std::string error;  ///< empty: loads
  };
  const std::string not_valid =
      "f is not a valid saved request: a field is missing, unknown, mistyped or refused by the "
      "checks (fix the file by hand or save it again)";
  const Case cases[] = {
      {kValidFile, ""},
      {std::string(kValidFile) + "\n\r\n\t ", ""},
      {file_of_size(524288), ""},
      {file_of_size(524289), "f is larger than 512 KB"},
      // An editor's byte order mark is read past; a key written twice is refused by its path.
      {"\xEF\xBB\xBF" + std::string(kValidFile), ""},
      {"\xEF\xBB\xBF\xEF\xBB\xBF" + std::string(kValidFile),
       "f is not valid JSON (line 1, column 1)"},
      {R"({"version": 1, "name": "n", "method": "GET", "url": "u", "url": "v"})",
       "f is not a valid saved request: duplicate field `url` at line 1 column 62"},
      {R"({"version": 1, "name": "n", "method": "GET", "url": "u",
           "expect": {"headers": {"etag": {"contains": "a"}, "etag": {"equals": "b"}}}})",
       "f is not a valid saved request: duplicate field `expect.headers.etag` at line 2 column 67"},
      {std::string(kValidFile) + "{}", "f is not valid JSON (line 11, column 1)"},
      {R"({"version": 1 "name": "n"})", "f is not valid JSON (line 1, column 15)"},
      {"[1, \"n\", null, \"GET\", \"u\", 5]", not_valid},
      {R"({"version": 1, "name": "n", "method": "GET", "url": "u", "extra": 1})", not_valid},
      {R"({"version": 2, "name": "n", "method": "GET", "url": "u"})", not_valid},
      {"{\"version\": 1, \"name\": \"\xFF\"}",
       "could not read f: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    TempDir project;
    project.write(".velkor/requests/f.json", c.text);
    auto loaded = load_saved_request(project.path(), "f");
    if (c.error.empty()) {
      EXPECT_TRUE(loaded.has_value()) << c.text.substr(0, 80) << ": " << loaded.error();
    } else {
      ASSERT_FALSE(loaded.has_value()) << c.text.substr(0, 80);
      EXPECT_EQ(loaded.error(), c.error);
    }
  }
  // The store's check normalises what it loads.
  dir.write(
      ".velkor/requests/g.json",
      R"({"version": 1, "name": "n", "method": " get ", "url": "u", "headers": {"X-A": "1"}})");
  auto g = load_saved_request(dir.path(), "g");
  ASSERT_TRUE(g.has_value()) << g.error();
  EXPECT_EQ(g->method, "GET");
  EXPECT_EQ(g->headers, (std::map<std::string, std::string>{{"x-a", "1"}}));
  EXPECT_EQ(load_saved_request(dir.path(), "Orders/X").error(),
            "\"Orders/X\" is not a request id: use name or folder/name, each 1-64 of a-z, 0-9, - "
            "(e.g. orders/create-order)");
  EXPECT_EQ(parse_saved_request_text(std::string(524289, ' ')).error(),
            "a request file is at most 512 KB");
  EXPECT_EQ(parse_saved_request_text("{\"version\": 1}").error(),
            "not a valid request: missing field `name` at line 1 column 14");
}

TEST(RequestStore, LinksAreNeverFollowed) {
  TempDir dir;
  TempDir elsewhere;
  elsewhere.write("real.json", kValidFile);
  fs::create_directories(dir.path() / ".velkor" / "requests" / "team");
  fs::create_symlink(elsewhere.path() / "real.json", dir.path() / ".velkor/requests/linked.json");
  fs::create_symlink(elsewhere.path() / "real.json", dir.path() / ".velkor/requests/team/l.json");
  fs::create_directory_symlink(elsewhere.path(), dir.path() / ".velkor/requests/other");
  fs::create_directory(dir.path() / ".velkor/requests/dir.json");
  EXPECT_EQ(load_saved_request(dir.path(), "linked").error(),
            "linked is not a plain file (a symlink or a folder): Velkor does not read it");
  EXPECT_EQ(load_saved_request(dir.path(), "dir").error(),
            "dir is not a plain file (a symlink or a folder): Velkor does not read it");
  EXPECT_EQ(load_saved_request(dir.path(), "other/real").error(),
            ".velkor/requests/other is a symlink: Velkor does not read or write requests through "
            "links");
  EXPECT_EQ(list_saved_request_files(dir.path(), std::nullopt).value(), std::vector<std::string>{});
  for (bool replace : {false, true}) {
    EXPECT_EQ(save_request_file(dir.path(), "linked", sample("n"), replace).error(),
              "linked exists and is not a plain file: Velkor does not write there");
  }
  EXPECT_EQ(read_file(elsewhere.path() / "real.json"), kValidFile);

  // The requests folder itself as a link: every operation fails and nothing is written.
  TempDir project;
  fs::create_directories(project.path() / ".velkor");
  fs::create_directory_symlink(elsewhere.path(), project.path() / ".velkor/requests");
  const std::string refusal =
      ".velkor/requests is a symlink: Velkor does not read or write requests through links";
  EXPECT_EQ(load_saved_request(project.path(), "real").error(), refusal);
  EXPECT_EQ(list_saved_request_files(project.path(), std::nullopt).error(), refusal);
  EXPECT_EQ(
      save_request_blocking(project.path(), std::nullopt, std::nullopt, sample("x"), false).error(),
      refusal);
  EXPECT_FALSE(fs::exists(elsewhere.path() / "x.json"));
}

TEST(RequestStore, ListingKeepsOnlyIdsInByteOrder) {
  TempDir dir;
  for (const char* name :
       {"orders.json", "x_y.json", "z.tmp", "Big.json", "orders/a.json", "orders/sub/b.json",
        "Team/c.json", "a.json", "a-b.json", "a/b.json", "ab.json", "a/B.JSON", "-a.json", ".json"})
    dir.write(fs::path(".velkor/requests") / name, kValidFile);
  EXPECT_EQ(list_saved_request_files(dir.path(), std::nullopt).value(),
            (std::vector<std::string>{"a", "a-b", "a/b", "ab", "orders", "orders/a"}));
  EXPECT_EQ(list_saved_request_files(dir.path(), "orders").value(),
            std::vector<std::string>{"orders/a"});
  EXPECT_EQ(list_saved_request_files(dir.path(), "none").value(), std::vector<std::string>{});
}

TEST(RequestStore, SaveChoosesTheIdAndRefusesWhatItMust) {
  TempDir dir;
  auto save = [&](std::optional<std::string> id, std::optional<std::string> folder,
                  model::SavedRequest r, bool replace = false) {
    return save_request_blocking(dir.path(), id, folder, std::move(r), replace);
  };
  EXPECT_EQ(save(std::nullopt, "orders", sample("Create Order!")).value().id,
            "orders/create-order");
  EXPECT_EQ(save(std::nullopt, std::nullopt, sample("!!!")).value().id, "request");
  EXPECT_EQ(save(std::nullopt, std::nullopt, sample(std::string(63, 'a') + " b")).value().id,
            std::string(63, 'a'));
  EXPECT_EQ(save(std::nullopt, std::nullopt, sample("Café")).value().id, "caf");
  EXPECT_EQ(save(std::nullopt, "orders", sample("create order")).error(),
            "a saved request orders/create-order already exists: pass replace: true to overwrite "
            "it, or choose another id");
  EXPECT_TRUE(save(std::nullopt, "orders", sample("create order"), true).has_value());
  EXPECT_EQ(save("a", "b", sample("n")).error(), "give id (folder/name) or folder, not both");
  EXPECT_EQ(save(std::nullopt, "Bad", sample("n")).error(),
            "folder is one folder name of a-z, 0-9, -");
  EXPECT_EQ(save("Orders/X", std::nullopt, sample("n")).error(),
            "\"Orders/X\" is not a request id: use name or folder/name, each 1-64 of a-z, 0-9, - "
            "(e.g. orders/create-order)");
  auto bad = sample("n");
  bad.method = "FETCH";
  EXPECT_EQ(save(std::nullopt, std::nullopt, bad).error(),
            "method \"FETCH\" is not one of GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS");

  // The credential guard comes before the id is looked at.
  auto secret = sample("n");
  secret.headers = {{"Authorization", "Bearer a8Fk2LmQ9xZ4vB7nR1tY6uW3eS5dG0hJ"}};
  secret.body = model::FormBody{{{"password", "hunter2"}}};
  EXPECT_EQ(save("Bad Id", std::nullopt, secret).error(),
            "refused: the request holds a literal that looks like a credential in header "
            "authorization, body.password. Use a variable: write {{apiToken}} (any name) there, "
            "and define it in .velkor/config.json `vars` as a reference ({\"keychain\": \"<id>\"} "
            "| {\"env\": \"VELKOR_TEST_<NAME>\"} | {\"local\": \"<key>\"}), never as text");
  secret.headers = {{"Authorization", "Bearer {{apiToken}}"}};
  secret.body = model::FormBody{{{"password", "{{password}}"}}};
  EXPECT_TRUE(save("ok", std::nullopt, secret).has_value());

  auto big = sample("n");
  big.notes = std::string(524288, 'x');
  EXPECT_EQ(save(std::nullopt, std::nullopt, big).error(), "a request file is at most 512 KB");
}

TEST(RequestStore, AProjectKeepsAtMost500) {
  TempDir dir;
  for (int i = 0; i < 500; ++i)
    dir.write(".velkor/requests/r" + std::to_string(i) + ".json", kValidFile);
  EXPECT_EQ(save_request_file(dir.path(), "new", sample("n"), false).error(),
            "a project keeps at most 500 saved requests");
  EXPECT_TRUE(save_request_file(dir.path(), "r7", sample("n"), true).has_value());
}

TEST(RequestStore, TwoSavesOfOneNewIdLeaveOneWinner) {
  TempDir dir;
  std::atomic<int> won{0};
  std::vector<std::string> errors(6);
  std::vector<std::thread> savers;
  for (int i = 0; i < 6; ++i) {
    savers.emplace_back([&, i] {
      auto r = sample("writer " + std::to_string(i));
      auto saved = save_request_file(dir.path(), "same", r, false);
      if (saved) {
        ++won;
      } else {
        errors[i] = saved.error();
      }
    });
  }
  for (auto& t : savers) t.join();
  EXPECT_EQ(won.load(), 1);
  for (const auto& e : errors) {
    if (e.empty()) continue;
    EXPECT_EQ(e,
              "a saved request same already exists: pass replace: true to overwrite it, or "
              "choose another id");
  }
  EXPECT_TRUE(load_saved_request(dir.path(), "same").has_value());
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir.path() / ".velkor/requests")) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

TEST(RequestStore, SlugsAndEnvBaseUrl) {
  EXPECT_EQ(request_slug("  HASŁO -- Über  "), "has-o-ber");
  EXPECT_EQ(request_slug(""), "request");
  EXPECT_EQ(request_slug(std::string(70, 'z')), std::string(64, 'z'));
  TempDir dir;
  EXPECT_EQ(selected_env_base_url(dir.path(), std::nullopt).value(), std::nullopt);
  EXPECT_EQ(selected_env_base_url(dir.path(), "staging").error(),
            "no env \"staging\" in .velkor/config.json (envs: )");
  dir.write(
      ".velkor/config.json",
      R"({"envs": {"b": {"baseUrl": "http://127.0.0.1:9/app/"}, "a": {"baseUrl": "https://a.test"}}})");
  EXPECT_EQ(selected_env_base_url(dir.path(), std::nullopt).value(), "https://a.test/");
  EXPECT_EQ(selected_env_base_url(dir.path(), "b").value(), "http://127.0.0.1:9/app/");
}

}  // namespace
}  // namespace velkor::requests
