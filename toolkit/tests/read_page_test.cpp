// The page-structure step of read_page: which addresses get a record, and the time it carries.
#include "tools/read_page.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace velkor::tools {
namespace {

constexpr const char* kPage =
    "<!doctype html><html lang=\"en\"><head><title>Tide tables</title></head>"
    "<body><main><h1>Tide tables</h1><p>High water at 06:12.</p></main></body></html>";

TEST(ReadPageStructure, HttpPagesGetARecordStampedWithTheCallsTime) {
  for (const char* url : {"http://127.0.0.1:8080/tides", "https://Example.COM/a?b#c"}) {
    auto record = read_page_structure(url, kPage, 1700000000);
    ASSERT_TRUE(record) << url << ": " << record.error().text();
    EXPECT_EQ((*record)["zuvo_type"], "zuvo:web_page") << url;
    EXPECT_EQ((*record)["derived"]["ts"], 1700000000) << url;
    EXPECT_EQ((*record)["derived"]["by"], "client") << url;
  }
  // The wall clock's seconds when the caller gives none.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  auto stamped = read_page_structure("http://127.0.0.1/", kPage);
  ASSERT_TRUE(stamped);
  EXPECT_GE((*stamped)["derived"]["ts"].get<std::int64_t>(), now);
  // Any text at all is a page.
  EXPECT_TRUE(read_page_structure("http://127.0.0.1/", std::string("\xff\xfe<", 3), 0));
}

TEST(ReadPageStructure, AddressesWithoutHttpAndAHostAreRefused) {
  for (const char* url : {"about:blank", "data:text/html,<p>x</p>", "file:///etc/passwd",
                          "ftp://example.com/a", "/relative/path", "", "http://[::1/"}) {
    auto record = read_page_structure(url, kPage, 0);
    ASSERT_FALSE(record) << url;
    EXPECT_EQ(record.error().text(), std::string("not an absolute http(s) URL: ") + url);
  }
}

}  // namespace
}  // namespace velkor::tools
