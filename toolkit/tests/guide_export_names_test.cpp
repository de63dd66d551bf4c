// How guide exports name files after titles: stems, instruction names, document titles, wiki
// paths, attachments, `.order` merging and page title keys.
#include <gtest/gtest.h>

#include "guide_export/names.hpp"

using namespace velkor;
using namespace velkor::guide_export;

TEST(GuideExportNames, TitleFileStems) {
  const std::string threes(100, 'x');
  std::string hundred_three_byte;
  // Each sign takes three bytes, 300 in all. The expected stem keeps 80 whole signs, 240 bytes, so
  // no character is cut in half.
  for (int i = 0; i < 100; ++i) hundred_three_byte += "\xE2\x82\xAC";  // €
  std::string eighty_three_byte;
  for (int i = 0; i < 80; ++i) eighty_three_byte += "\xE2\x82\xAC";
  // Blanks become dashes, so a real dash has to be written as %2D to stay distinct: "a-b c" gives
  // a%2Db-c. Titles with nothing but dots and blanks give no stem. Windows device names get a
  // trailing dash, also before an extension (Nul.txt), while COM0, LPT10 and CONSOLE are left
  // alone.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {" . \xE2\x80\x83..", std::nullopt},
      {"...x...", "x"},
      {"a\tb", "a-b"},
      {"\tab", "-ab"},
      {"a-b c", "a%2Db-c"},
      {"50% off?", "50%25-off%3F"},
      {"a#b/c\\d", "a-b-c-d"},
      {"Login: Admin", "Login%3A-Admin"},
      {"x\"*<>|", "x%22%2A%3C%3E%7C"},
      {"nul", "nul-"},
      {"Nul.txt", "Nul.txt-"},
      {"LPT9", "LPT9-"},
      {"con", "con-"},
      {"Com1.x", "Com1.x-"},
      {"COM0", "COM0"},
      {"LPT10", "LPT10"},
      {"CONSOLE", "CONSOLE"},
      {std::string(300, 'a'), std::string(235, 'a')},
      {hundred_three_byte, eighty_three_byte},
      {std::string(100, '%'),
       [] {
         // Each percent sign grows to three characters. 78 of them make 234; one more would make
         // 237 and pass the 235 that plain letters reach, so the escape is dropped whole instead
         // of being split.
         std::string s;
         for (int i = 0; i < 78; ++i) s += "%25";
         return s;
       }()},
      {std::string(234, 'a') + " .b", std::string(234, 'a')},
  };
  for (const auto& [title, stem] : cases) EXPECT_EQ(title_file_stem(title), stem) << title;
}

TEST(GuideExportNames, InstructionNamesAndDocumentTitles) {
  // Case is ignored, %2D is read as a dash, and the part before the first dot is enough for
  // README. A dash does not end that part, so readme-old is allowed below.
  for (std::string stem : {"README", "ReadMe.old", "Copilot%2DInstructions", "notes.prompt",
                           "team.instructions", "CLAUDE", "agents"}) {
    EXPECT_TRUE(is_instruction_file_name(stem)) << stem;
  }
  for (std::string stem : {"readme-old", "agent-notes", "Guide"})
    EXPECT_FALSE(is_instruction_file_name(stem)) << stem;

  EXPECT_TRUE(check_guide_document_title("Checkout"));
  EXPECT_EQ(check_guide_document_title(" ...\t ").error().text(),
            "\" ...\\t \" leaves nothing usable as a file name; give the document a title");
  // The title is trimmed before it is judged and quoted, so blanks around it do not get a reserved
  // name through.
  EXPECT_EQ(check_guide_document_title(" readme ").error().text(),
            "the title \"readme\" would create readme.docx or .html, a file name that tools read "
            "as instructions or "
            "that a repository keeps for itself; give the document another title");
  EXPECT_EQ(clean_document_title(" a\tb\n "), "a b");
  // The cut falls after the first blank that follows the 199 letters, and that blank is then
  // dropped too, so a shortened title never ends in one.
  EXPECT_EQ(clean_document_title(std::string(199, 'x') + "  y"), std::string(199, 'x'));
}

TEST(GuideExportNames, WikiPaths) {
  const std::optional<std::string> none;
  // An absent path, an empty one and one of slashes and blanks all mean the root of the wiki: an
  // empty list, not an error.
  EXPECT_TRUE(parse_wiki_path(none)->empty());
  for (std::string blank : {"", "/", " / // "})
    EXPECT_TRUE(parse_wiki_path(blank)->empty()) << blank;
  // Segments are trimmed and then turned into file stems, so they match the names that pages get
  // on disk.
  EXPECT_EQ(*parse_wiki_path(std::string(" Product Docs / How to ")),
            (std::vector<std::string>{"Product-Docs", "How-to"}));
  EXPECT_EQ(parse_wiki_path(std::string("Guides/ ... ")).error().text(),
            "wikiPath segment \"...\" is not a valid page title");
  std::string twelve, thirteen;
  for (int i = 0; i < 13; ++i) {
    // Levels l0 to l11 go into twelve and l12 into thirteen, which gets the others put in front
    // afterwards. Each path ends in a slash, which must not count as a further level.
    std::string& path = i < 12 ? twelve : thirteen;
    path += 'l';
    path += std::to_string(i);
    path += '/';
  }
  thirteen.insert(0, twelve);
  EXPECT_EQ(parse_wiki_path(twelve)->size(), 12u);
  EXPECT_EQ(parse_wiki_path(thirteen).error().text(), "wikiPath has 13 levels; at most 12");
}

TEST(GuideExportNames, AttachmentsOrderFilesAndTitleKeys) {
  // The first 8 hex digits of SHA-256("20261105-153012-sign-in").
  const std::string name = attachment_file_name("sign-in", "run-1", "shots/01 a.png");
  EXPECT_TRUE(name.starts_with("sign-in-")) << name;
  EXPECT_TRUE(name.ends_with("-shots-01-a.png")) << name;
  // The starts, the ends and this length together leave exactly eight characters for the hash,
  // without fixing its value.
  EXPECT_EQ(name.size(),
            std::string("sign-in-").size() + 8 + std::string("-shots-01-a.png").size());
  // The run is part of the hash, so pictures of the same name from two runs do not overwrite each
  // other.
  EXPECT_NE(attachment_file_name("p", "run-2", "x.png"),
            attachment_file_name("p", "run-1", "x.png"));
  const std::string long_name =
      attachment_file_name("", "k", std::string(200, 'a') + "\xC3\xA9.png");
  // A long name loses its front and keeps its end: 115 letters, one dash for the é and the
  // extension make 120 characters.
  EXPECT_TRUE(long_name.ends_with(std::string(115, 'a') + "-.png")) << long_name;
  EXPECT_TRUE(long_name.starts_with("-"));

  // Existing lines keep their order, CRLF becomes LF, B is not added twice and C goes to the end.
  EXPECT_EQ(merge_order_lines("A\r\nB", {"B", "C"}), "A\nB\nC\n");
  EXPECT_EQ(merge_order_lines("", {}), "");
  EXPECT_EQ(merge_order_lines("", {"X", "X"}), "X\n");
  // A blank line already in the file is kept, not tidied away.
  EXPECT_EQ(merge_order_lines("A\n\nB\n", {"C"}), "A\n\nB\nC\n");

  // The accent is written once as a combining mark and once as a single character; both must give
  // one key, or the same title would count as two pages.
  EXPECT_EQ(title_compare_key("Cafe\xCC\x81"), title_compare_key("Caf\xC3\xA9"));
  EXPECT_EQ(title_compare_key("SETUP"), title_compare_key("setup"));
  // ΟΔΟΣ: the capital sigma that ends the word becomes the final small sigma.
  EXPECT_EQ(title_compare_key("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"),
            "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");
  // At the start of a word the capital sigma becomes the ordinary small one, so the mapping
  // depends on the position.
  EXPECT_EQ(title_compare_key("\xCE\xA3\xCE\x91"), "\xCF\x83\xCE\xB1");

  EXPECT_EQ(page_slug("Login: Admin"), "login-admin");
  // Letters outside ASCII are dropped, not replaced, and a title with nothing left falls back to
  // "guide".
  EXPECT_EQ(page_slug("  ¿Qué?  "), "qu");
  EXPECT_EQ(page_slug("日本"), "guide");
  // With the dash and the b the slug would have 41 characters. The cut leaves the dash at the end,
  // and it is removed as well.
  EXPECT_EQ(page_slug(std::string(39, 'a') + " b"), std::string(39, 'a'));
}
