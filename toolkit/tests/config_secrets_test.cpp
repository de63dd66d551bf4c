/*
 * Checks how a reference to a secret is read from JSON, how it is turned into its value, and when
 * the project's local secrets file is refused or counts as ignored by git. Most tests build a
 * project folder with TempDir, write .velkor/secrets.local.json or ignore files into it, and
 * compare whole error texts, so a reworded message fails here too. The keychain is played by a
 * reader passed in as an argument, either one with a canned answer or keychain_unavailable.
 * Environment variables belong to the whole process, so the tests that set a probe variable unset
 * it again before they end.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "json/value_fwd.hpp"
#include "project/secrets.hpp"
#include "temp_dir.hpp"
#include "util/fs.hpp"
#include "util/process.hpp"

namespace json = velkor::json;

using namespace velkor::project;
using velkor::testing::TempDir;
namespace fs = std::filesystem;

// The second argument, "p", is the path of the value within its config, and each message starts
// with it so that the user can find the faulty field.
TEST(SecretRef, Parsing) {
  // The checks run from shape to key to text. "VELKOR_TEST_A B" gets the general character message
  // because a space fails that rule first, while "VELKOR_TEST_A.B" passes it (a dot is allowed
  // there) and then fails the stricter rule for variable names. "ñ" shows that only ASCII letters
  // count.
  const std::pair<std::string, std::string> refused[] = {
      {"\"x\"", "p must be {\"keychain\": …}, {\"env\": …} or {\"local\": …}"},
      {"{}", "p must have exactly one of keychain, env, local"},
      {R"({"keychain": "a", "env": "VELKOR_TEST_A"})",
       "p must have exactly one of keychain, env, local"},
      {R"({"Keychain": "x"})",
       "p: unknown secret source \"Keychain\" (use keychain, env or local)"},
      {R"({"env": 5})", "p.env must be a string"},
      {R"({"env": "VELKOR_TEST_"})",
       "p.env must be an upper-case variable name starting with VELKOR_TEST_ (e.g. "
       "VELKOR_TEST_PELVOX_PASSWORD), so a config cannot read other variables"},
      {R"({"env": "velkor_test_a"})",
       "p.env must be an upper-case variable name starting with VELKOR_TEST_ (e.g. "
       "VELKOR_TEST_PELVOX_PASSWORD), so a config cannot read other variables"},
      {R"({"env": "VELKOR_TEST_A.B"})",
       "p.env must be an upper-case variable name starting with VELKOR_TEST_ (e.g. "
       "VELKOR_TEST_PELVOX_PASSWORD), so a config cannot read other variables"},
      {R"({"env": "VELKOR_TEST_A B"})",
       "p.env must be 1-128 characters of letters, digits, . _ : -"},
      {R"({"keychain": ")" + std::string(129, 'k') + "\"}",
       "p.keychain must be 1-128 characters of letters, digits, . _ : -"},
      {R"({"local": "ñ"})", "p.local must be 1-128 characters of letters, digits, . _ : -"},
      {R"({"local": ""})", "p.local must be 1-128 characters of letters, digits, . _ : -"},
  };
  // ASSERT stops at the first text that is wrongly accepted, since error() has no meaning on a
  // result that holds a value.
  for (const auto& [text, message] : refused) {
    auto ref = parse_secret_ref(json::Value::parse(text), "p");
    ASSERT_FALSE(ref) << text;
    EXPECT_EQ(ref.error(), message) << text;
  }
  // The accepted name uses all four allowed punctuation marks at once.
  EXPECT_EQ(*parse_secret_ref(json::Value::parse(R"({"local": "a:b.c-d_e"})"), "p"),
            (SecretRef{SecretRef::Kind::local, "a:b.c-d_e"}));
  // 128 characters is the longest name accepted; the table above refuses 129.
  EXPECT_TRUE(parse_secret_ref(
      json::Value::parse(R"({"keychain": ")" + std::string(128, 'k') + "\"}"), "p"));
}

// A keychain entry holds the secret together with the origins it may be typed on, so resolving one
// checks the entry's form as well as the page's origin.
TEST(SecretResolve, KeychainEntries) {
  TempDir dir;
  const SecretRef ref{SecretRef::Kind::keychain, "admin"};
  // Receives the name the reader was last asked for, so the test can check the lookup key as well
  // as the answer.
  std::string asked;
  // Builds a reader that gives one fixed answer. The answer is captured by value because the
  // parameter is gone once reader_of returns; asked is captured by reference so that the test sees
  // what is written to it.
  auto reader_of = [&](std::optional<std::string> answer) -> KeychainReader {
    return [&asked, answer](const std::string& name) -> velkor::Result<std::optional<std::string>> {
      asked = name;
      return answer;
    };
  };
  // An unknown field such as "extra" does not spoil an entry.
  EXPECT_EQ(*resolve_secret(dir.path(), ref, "https://a.example",
                            reader_of(R"({"v":"pw","origins":["https://a.example"],"extra":1})")),
            "pw");
  // The keychain name is the project's root id, a colon and the reference's own name, so "admin"
  // in projects with different ids means different entries.
  EXPECT_EQ(asked, velkor::util::project_root_id(dir.path()) + ":admin");
  // The same entry is also accepted as an array, with the value first and the list of origins
  // second.
  EXPECT_EQ(*resolve_secret(dir.path(), ref, "https://a.example",
                            reader_of(R"(["pw",["https://a.example"]])")),
            "pw");
  // An empty list of origins allows no page at all; it does not mean "any origin".
  EXPECT_EQ(
      resolve_secret(dir.path(), ref, "https://b.example", reader_of(R"({"v":"pw","origins":[]})"))
          .error(),
      "the keychain secret \"admin\" was saved for no origin and is never typed on "
      "https://b.example: save "
      "it again in Velkor to allow this origin");
  // In turn: text after the object, a key written twice, a value that is no string, a missing
  // value, and an array without its origins. They share one message, which tells the user to set
  // the secret again.
  for (const char* bad : {R"({"v":"pw","origins":[]} x)", R"({"v":"pw","v":"x","origins":[]})",
                          R"({"v":1,"origins":[]})", R"({"origins":[]})", R"(["pw"])"})
    EXPECT_EQ(resolve_secret(dir.path(), ref, "o", reader_of(bad)).error(),
              "the keychain secret \"admin\" is not one Velkor saved: set it again in Velkor")
        << bad;
  // nullopt means the keychain answered and has no such entry, which is told apart from a
  // malformed entry and from a keychain that cannot be reached.
  EXPECT_EQ(resolve_secret(dir.path(), ref, "o", reader_of(std::nullopt)).error(),
            "the keychain secret \"admin\" is not set: set it in Velkor → Tests → Credentials");
  EXPECT_EQ(resolve_secret(dir.path(), ref, "o", keychain_unavailable).error(),
            keychain_unavailable_text);
  EXPECT_EQ(keychain_unavailable_text.size(),
            285u + 2);  // two multi-byte characters ("…" is 3 bytes)
  // A state query has no error to give: a keychain that cannot be read simply shows the secret as
  // not set.
  EXPECT_FALSE(secret_ref_state(dir.path(), ref, keychain_unavailable).set);
  // The state lists the saved origins as they are; no page origin is passed in to compare them
  // with.
  auto state = secret_ref_state(dir.path(), ref, reader_of(R"({"v":"pw","origins":["o"]})"));
  EXPECT_TRUE(state.set);
  EXPECT_EQ(state.origins, std::vector<std::string>{"o"});
}

// Environment and local references resolve with keychain_unavailable as the reader and any origin,
// since neither kind carries a list of origins.
TEST(SecretResolve, EnvironmentAndLocalFile) {
  TempDir dir;
  const SecretRef env{SecretRef::Kind::env, "VELKOR_TEST_SECRETS_PROBE"};
  ::unsetenv("VELKOR_TEST_SECRETS_PROBE");
  // The variable is unset beforehand so that a value inherited from the shell cannot change the
  // outcome.
  EXPECT_EQ(resolve_secret(dir.path(), env, "o", keychain_unavailable).error(),
            "the environment variable VELKOR_TEST_SECRETS_PROBE is not set in Velkor's process");
  ::setenv("VELKOR_TEST_SECRETS_PROBE", "", 1);
  // An empty variable is refused just like an unset one, and the state agrees.
  EXPECT_FALSE(resolve_secret(dir.path(), env, "o", keychain_unavailable));
  EXPECT_FALSE(secret_ref_state(dir.path(), env, keychain_unavailable).set);
  ::setenv("VELKOR_TEST_SECRETS_PROBE", "v", 1);
  EXPECT_EQ(*resolve_secret(dir.path(), env, "o", keychain_unavailable), "v");
  ::unsetenv("VELKOR_TEST_SECRETS_PROBE");

  const SecretRef k{SecretRef::Kind::local, "k"};
  // No file has been written yet. A missing file reads as one without keys, so the message names
  // the missing key and not the file.
  EXPECT_EQ(resolve_secret(dir.path(), k, "o", keychain_unavailable).error(),
            ".velkor/secrets.local.json has no key \"k\"");
  // An editor's byte order mark is read past, as in every project file.
  dir.write(".velkor/secrets.local.json",
            "\xEF\xBB\xBF"
            R"({"k": "", "n": 5, "k2": "b"})");
  // An empty string in the local file is a real value, unlike an empty environment variable.
  EXPECT_EQ(*resolve_secret(dir.path(), k, "o", keychain_unavailable), "");
  EXPECT_EQ(*resolve_secret(dir.path(), SecretRef{SecretRef::Kind::local, "k2"}, "o",
                            keychain_unavailable),
            "b");
  // The number under "n" is refused when it is asked for, yet it does not spoil the file: "k2"
  // beside it has just resolved.
  EXPECT_FALSE(resolve_secret(dir.path(), SecretRef{SecretRef::Kind::local, "n"}, "o",
                              keychain_unavailable));
  EXPECT_TRUE(secret_ref_state(dir.path(), k, keychain_unavailable).set);
}

// Typing, a request, the project summary, the command line's check and the run's masking all
// read a reference through this one function, so they take and refuse the same values.
TEST(SecretSourceValue, OneRuleForEveryReader) {
  // The file holds one empty and one ordinary value, so that the table can tell an empty value
  // from a missing key.
  TempDir dir;
  dir.write(".velkor/secrets.local.json", R"({"empty": "", "pw": "hunter2"})");
  // One row sets the probe variable, names a reference and gives the expected outcome. The kind
  // matters only for refused rows and defaults to a config error.
  struct Case {
    const char* env;  ///< the probe variable's value; null: unset
    SecretRef ref;
    std::optional<std::string> value;  ///< none: refused with `kind`
    velkor::Error::Kind kind = velkor::Error::Kind::config;
  };
  const SecretRef probe{SecretRef::Kind::env, "VELKOR_TEST_SOURCE_PROBE"};
  // "\xff\xfe" is not valid UTF-8 and is refused, while "zoë" shows that valid text beyond ASCII
  // passes through unchanged.
  const Case cases[] = {
      {nullptr, probe, std::nullopt},
      {"", probe, std::nullopt},
      {"\xff\xfe", probe, std::nullopt},
      {"ab", probe, "ab"},
      {"zoë", probe, "zoë"},
      {nullptr, {SecretRef::Kind::local, "pw"}, "hunter2"},
      {nullptr, {SecretRef::Kind::local, "empty"}, ""},
      {nullptr, {SecretRef::Kind::local, "gone"}, std::nullopt},
      {nullptr, {SecretRef::Kind::keychain, "k"}, std::nullopt, velkor::Error::Kind::keychain},
  };
  for (const Case& c : cases) {
    // The variable is unset for null rows because the row before may have left a value behind.
    if (c.env)
      ::setenv(probe.text.c_str(), c.env, 1);
    else
      ::unsetenv(probe.text.c_str());
    // Each row gets a fresh LocalSecrets, as the object keeps what it has read.
    LocalSecrets local(dir.path());
    const auto value = secret_source_value(c.ref, local);
    const std::string shown = c.ref.text + "=" + (c.env ? c.env : "(unset)");
    if (c.value) {
      ASSERT_TRUE(value) << shown << ": " << value.error();
      EXPECT_EQ(*value, *c.value) << shown;
    } else {
      ASSERT_FALSE(value) << shown;
      EXPECT_EQ(value.error().kind, c.kind) << shown;
    }
    // The state must say "set" for exactly the references that give a value, or the user would be
    // shown a secret as ready that then fails to resolve.
    EXPECT_EQ(secret_ref_state(dir.path(), c.ref, keychain_unavailable).set, c.value.has_value())
        << shown;
    // Keychain references are left out because resolve_secret reads them through its reader and
    // checks their origins, which secret_source_value does not take.
    if (c.ref.kind != SecretRef::Kind::keychain) {
      EXPECT_EQ(resolve_secret(dir.path(), c.ref, "o", keychain_unavailable).has_value(),
                c.value.has_value())
          << shown;
    }
  }
  ::unsetenv(probe.text.c_str());
  // secret_source_value has no keychain reader to ask, so a keychain reference gets the text for
  // an unavailable keychain.
  LocalSecrets unread(dir.path());
  EXPECT_EQ(secret_source_value({SecretRef::Kind::keychain, "k"}, unread).error(),
            std::string(keychain_unavailable_text));

  // One pass over many references reads the file once.
  LocalSecrets kept(dir.path());
  // This first lookup loads the file. The rewrite that follows changes "pw" and drops "empty", so
  // the old answers below can only come from the contents already held.
  EXPECT_EQ(*secret_source_value({SecretRef::Kind::local, "pw"}, kept), "hunter2");
  dir.write(".velkor/secrets.local.json", R"({"pw": "changed"})");
  EXPECT_EQ(*secret_source_value({SecretRef::Kind::local, "pw"}, kept), "hunter2");
  EXPECT_EQ(*secret_source_value({SecretRef::Kind::local, "empty"}, kept), "");
}

// A local secrets file is refused as a whole when its form is wrong; only a missing file counts as
// empty.
TEST(LocalSecrets, RefusedFiles) {
  const std::string object_message =
      ".velkor/secrets.local.json must be a JSON object of {\"<key>\": \"<value>\"}";
  // In turn: an array, an empty file, an array behind a byte order mark, two values in a row, and
  // an object that is cut off.
  for (const std::string text : {"[]", "", "\xEF\xBB\xBF[]", "{} {}", "{\"a\":"}) {
    TempDir dir;
    dir.write(".velkor/secrets.local.json", text);
    EXPECT_EQ(load_local_secrets(dir.path()).error(), object_message) << text;
  }
  // A key written twice (a merge of two versions) is refused by its name, never its values.
  TempDir twice;
  twice.write(".velkor/secrets.local.json", R"({"admin": "old-pass", "admin": "new-pass"})");
  // Column 29 is the closing quote of the second "admin": the brace takes column 1, the first key
  // 2 to 8, its value 11 to 20, and the second key 23 to 29.
  EXPECT_EQ(load_local_secrets(twice.path()).error(),
            ".velkor/secrets.local.json: duplicate field `admin` at line 1 column 29");
  // Resolving fails too, so neither of the two values is picked silently.
  EXPECT_FALSE(resolve_secret(twice.path(), SecretRef{SecretRef::Kind::local, "admin"}, "o",
                              keychain_unavailable));
  TempDir link;
  // The link's target is a valid empty object, so the refusal can only come from the link itself.
  const fs::path real = link.write("real.json", "{}");
  fs::create_directory(link.path() / ".velkor");
  fs::create_symlink(real, link.path() / ".velkor" / "secrets.local.json");
  EXPECT_EQ(load_local_secrets(link.path()).error(),
            (link.path() / ".velkor" / "secrets.local.json").string() + " is a symlink: not read");
  // The file counts as present even though its contents are refused.
  EXPECT_TRUE(local_secrets_file_exists(link.path()));

  TempDir big;
  // Two braces around 262144 spaces make 262146 bytes, two over the limit. The text is otherwise a
  // valid empty object, so only its size can be the reason.
  big.write(".velkor/secrets.local.json", "{" + std::string(262144, ' ') + "}");
  EXPECT_TRUE(load_local_secrets(big.path()).error().ends_with(" is larger than 262144 bytes"));

  TempDir none;
  // A project without the file gives an empty map, not an error.
  EXPECT_TRUE(load_local_secrets(none.path())->empty());
  EXPECT_FALSE(local_secrets_file_exists(none.path()));
}

// The fallback works from the text of the ignore files alone; the secrets file itself is never
// created here.
TEST(IgnoreFiles, FallbackReading) {
  // The contents of .gitignore, .git/info/exclude and .velkor/.gitignore; an empty text means that
  // file is not written.
  struct Case {
    std::string root, exclude, velkor;
    bool ignored;
  };
  // A leading slash ties a pattern to the folder of its own ignore file, so "/secrets.local.json"
  // at the root misses the file in .velkor, and a trailing slash matches folders only. A later "!"
  // line undoes an earlier match, also from the exclude file. Trailing blanks and a carriage
  // return are cut from a pattern, and "\#x" is a pattern, not a comment.
  const Case cases[] = {
      {"*.json\n", "", "", true},
      {".velkor/\n", "", "", true},
      {"secrets.local.json\n", "", "", true},
      {"**/secrets.local.json\n", "", "", true},
      {"", "", "secrets.local.json\n", true},
      {"/secrets.local.json\n", "", "", false},
      {"secrets.local.json/\n", "", "", false},
      {".velkor/\n!.velkor/secrets.local.json\n", "", "", false},
      {"*.json\n", "!*.json\n", "", false},
      {"# *.json\n\n", "", "", false},
      {"\\#x\n*.json  \r\n", "", "", true},
      {"", "", "", false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // Made for every row, since a row without a .velkor/.gitignore would otherwise have no such
    // folder.
    fs::create_directory(dir.path() / ".velkor");
    if (!c.root.empty()) dir.write(".gitignore", c.root);
    if (!c.exclude.empty()) dir.write(".git/info/exclude", c.exclude);
    if (!c.velkor.empty()) dir.write(".velkor/.gitignore", c.velkor);
    EXPECT_EQ(ignored_by_ignore_files(dir.path(), ".velkor/secrets.local.json"), c.ignored)
        << c.root << "|" << c.exclude << "|" << c.velkor;
    // Outside a repository git cannot answer, so the fallback decides.
    EXPECT_EQ(secrets_file_not_git_ignored(dir.path()), !c.ignored);
  }
}

// Runs the real git in a new repository, and is skipped on machines without it.
TEST(IgnoreFiles, GitAnswersInsideARepository) {
  const auto git = velkor::util::find_program("git");
  if (!git) GTEST_SKIP() << "git is not installed";
  TempDir dir;
  auto init =
      velkor::util::spawn({*git, {"-C", dir.path().string(), "init", "-q"}, {}, {}, false, false});
  ASSERT_TRUE(init);
  // Waits for git to finish, as the questions below need a complete repository; the limit keeps a
  // stuck process from hanging the run.
  ASSERT_EQ(init->wait_for(std::chrono::seconds(30)), 0);
  dir.write(".velkor/secrets.local.json", "{}");
  // The repository has no patterns yet, so the file would be committed by a plain "git add" and
  // the warning is due.
  EXPECT_TRUE(secrets_file_not_git_ignored(dir.path()));
  // Git's own answer wins over a fallback that would say otherwise: a negation git honours
  // only when the folder itself is not excluded.
  dir.write(".gitignore", ".velkor/*\n");
  EXPECT_FALSE(secrets_file_not_git_ignored(dir.path()));
  dir.write(".gitignore", "secrets.local.json\n");
  EXPECT_FALSE(secrets_file_not_git_ignored(dir.path()));
  // A variable that would point git at another repository is not passed on.
  ::setenv("GIT_DIR", "/nonexistent", 1);
  EXPECT_FALSE(secrets_file_not_git_ignored(dir.path()));
  ::unsetenv("GIT_DIR");
}

TEST(IgnoreFiles, AProjectInASubfolderOfARepositoryGetsItsAnswer) {
  const auto git = velkor::util::find_program("git");
  if (!git) GTEST_SKIP() << "git is not installed";
  // Only the repository's own patterns count, not those of the machine's git configuration.
  ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  TempDir repo;
  auto init =
      velkor::util::spawn({*git, {"-C", repo.path().string(), "init", "-q"}, {}, {}, false, false});
  ASSERT_TRUE(init);
  ASSERT_EQ(init->wait_for(std::chrono::seconds(30)), 0);
  // The project lies two folders below the top of the repository, so its own folder holds neither
  // .git nor the .gitignore that decides.
  const fs::path project = repo.path() / "apps" / "web";
  repo.write("apps/web/.velkor/secrets.local.json", "{}");
  struct Case {
    std::string repository_ignores;
    bool not_ignored;
  };
  // Patterns of the repository's top folder, which the project's own files do not hold.
  const Case cases[] = {
      {"secrets.local.json\n", false},
      {"/apps/web/.velkor/\n", false},
      {"apps/*/.velkor/secrets.local.json\n", false},
      {"", true},
      {"/.velkor/\n", true},
  };
  for (const auto& c : cases) {
    // Each row replaces the file, so patterns do not add up from one row to the next.
    repo.write(".gitignore", c.repository_ignores);
    EXPECT_EQ(secrets_file_not_git_ignored(project), c.not_ignored) << c.repository_ignores;
  }
}
