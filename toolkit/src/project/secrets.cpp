/*
 * Turns a reference to a secret into its value or a refusal. parse_secret_ref checks the
 * reference's form before any source is read. resolve_secret sends a keychain reference through
 * the caller's reader and an origin check, and env and local references through
 * secret_source_value, which secret_ref_state uses too, so that both judge a source alike. The
 * file content cached in a LocalSecrets is the one state kept between calls. A separate path asks
 * git, then the ignore files, whether the local secrets file is ignored.
 */
#include "project/secrets.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "json/value.hpp"
#include "project/files.hpp"
#include "project/gitstate.hpp"
#include "util/environment.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::project {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view env_prefix = "VELKOR_TEST_";
constexpr std::string_view secrets_file_relative = ".velkor/secrets.local.json";

// Length is counted in bytes, which here equals characters: a byte outside ASCII fails the loop.
bool is_ref_text(std::string_view s) {
  if (s.empty() || s.size() > 128) return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == ':' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The prefix has 12 characters and a name must be longer, so VELKOR_TEST_ alone is refused,
// VELKOR_TEST_A passes and VELKOR_TEST_a fails on its lower-case letter.
bool is_env_ref_name(std::string_view s) {
  if (s.size() <= env_prefix.size() || !s.starts_with(env_prefix)) return false;
  for (char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// A parsed keychain entry: the secret's value and the page origins it may be typed on.
struct KeychainEntry {
  std::string v;
  std::vector<std::string> origins;
};

// One item that is not a string refuses the whole list. An empty array gives an empty list, which
// is a valid answer and differs from nothing.
std::optional<std::vector<std::string>> string_list(const json::Value& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : value) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Two forms are accepted: an object with "v" and "origins", whose other members are ignored, and
// an array of exactly those two in that order. The pointers v and origins lead into `parsed`, so
// it must stay alive until the entry has been built.
std::optional<KeychainEntry> parse_keychain_entry(std::string_view text) {
  // A key given twice is refused, since a parsed value keeps one copy of it.
  auto parsed = json::parse(text, json::DuplicateKeys::refuse);
  if (!parsed) return std::nullopt;
  const json::Value& value = *parsed;
  const json::Value* v = nullptr;
  const json::Value* origins = nullptr;
  if (value.is_object()) {
    if (auto it = value.find("v"); it != value.end()) v = &*it;
    if (auto it = value.find("origins"); it != value.end()) origins = &*it;
  } else if (value.is_array() && value.size() == 2) {
    v = &value[0];
    origins = &value[1];
  }
  if (!v || !origins || !v->is_string()) return std::nullopt;
  auto list = string_list(*origins);
  if (!list) return std::nullopt;
  return KeychainEntry{v->get<std::string>(), std::move(*list)};
}

// resolve_secret and secret_ref_state both look entries up by this name. If one of them built it
// differently, the state shown would belong to another entry than the value typed.
std::string keychain_entry_name(const fs::path& root, const SecretRef& ref) {
  return util::project_root_id(root) + ":" + ref.text;
}

// Git's own answer: true ignored, false not ignored, nothing when it could not say. The
// shared git runner gives this check the same hardening as the repository state: a cleaned
// environment, no shell, a time limit with a kill. Unlike the state, the answer must come from
// the repository the project lives in, which may hold it in a subfolder: git looks upwards.
std::optional<bool> git_check_ignore(const fs::path& root) {
  // With --no-index git judges the path by the ignore rules alone. Without it, a file that is
  // already tracked would be reported as not ignored even when a rule matches it.
  const auto out = project::run_git(
      root, {"check-ignore", "-q", "--no-index", "--", std::string(secrets_file_relative)}, 0,
      project::RepositorySearch::upwards);
  // Only 0 and 1 are answers. Git ends with 128 on a fatal error, for example outside a
  // repository, and that must stay "could not say" so that the caller turns to the ignore files.
  if (!out || !out->exit_code) return std::nullopt;
  if (*out->exit_code == 0) return true;
  if (*out->exit_code == 1) return false;
  return std::nullopt;
}

// "a/b" gives "a" and "b", and an empty path gives one empty component, so the result is never
// empty. apply_ignore_file relies on that when it subtracts one from the count.
std::vector<std::string> split_components(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    out.emplace_back(path.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// Applies one ignore file's lines to `ignored`, the last matching line winning.
void apply_ignore_file(std::string_view text, const std::vector<std::string>& components,
                       bool& ignored) {
  std::size_t start = 0;
  // The last line sets `start` to one past the size, which ends the loop. A text that ends in a
  // line break yields one more, empty line, which is skipped.
  while (start <= text.size()) {
    const std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
    start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = util::trim_end_white_space(line);
    if (line.empty() || line.front() == '#') continue;
    bool negate = false;
    if (line.front() == '!') {
      negate = true;
      line.remove_prefix(1);
      if (line.empty()) continue;
    }
    // This comes after the tests for "#" and "!", so "\#a" is read as the pattern "#a" and not as
    // a comment, and "\!a" as "!a" and not as a negation.
    if (line.front() == '\\') {
      line.remove_prefix(1);
      if (line.empty()) continue;
    }
    bool folder_only = false;
    if (line.back() == '/') {
      folder_only = true;
      line.remove_suffix(1);
      if (line.empty()) continue;
    }
    bool matched = false;
    // The trailing slash is already gone, so ".velkor/" counts as a pattern without a slash and is
    // compared with single names, while ".velkor/secrets.local.json" is compared with the path
    // from its start.
    if (line.find('/') != std::string_view::npos) {
      if (line.front() == '/') line.remove_prefix(1);
      // Each leading part of the path is tried, from its first component up to the whole path,
      // since a pattern that matches a parent folder covers the file inside it.
      for (std::size_t k = 1; k <= components.size() && !matched; ++k)
        matched = leading_folders_match(components, k, line, folder_only);
    } else {
      // The last component is the file itself, so a folder-only pattern must not be tried on it:
      // for .velkor/secrets.local.json, ".velkor/" is compared with ".velkor" alone.
      const std::size_t n = components.size() - (folder_only ? 1 : 0);
      for (std::size_t i = 0; i < n && !matched; ++i) matched = glob_match(line, components[i]);
    }
    // A line that does not match leaves the flag as it was, including a result carried over from
    // an ignore file applied before.
    if (matched) ignored = !negate;
  }
}

}  // namespace

// The extern declaration in the header gives this constant external linkage; a namespace-scope
// const without it would be private to this source file.
const std::string_view keychain_unavailable_text =
    "velkor-test cannot read the OS keychain: a credential stored with {\"keychain\": …} only "
    "works in the Velkor app. For CI, reference it as {\"env\": \"VELKOR_TEST_<NAME>\"} (set the "
    "variable as a CI secret) or {\"local\": \"<key>\"} (.velkor/secrets.local.json, gitignored) "
    "in .velkor/config.json";

// Doubled braces are fmt's escape for one literal brace. The keychain id is printed twice, the
// second time as the local key to use in its place.
std::string keychain_field_refusal(std::string_view where, std::string_view id,
                                   std::string_view suggested_env) {
  return fmt::format(
      "{} is in the OS keychain ({{\"keychain\": \"{}\"}}), which velkor-test cannot read: for "
      "CI use {{\"env\": \"{}\"}} (set it as a CI secret) or {{\"local\": \"{}\"}} in "
      ".velkor/secrets.local.json",
      where, id, suggested_env, id);
}

std::string_view secret_kind_name(SecretRef::Kind kind) {
  switch (kind) {
    case SecretRef::Kind::keychain:
      return "keychain";
    case SecretRef::Kind::env:
      return "env";
    case SecretRef::Kind::local:
      return "local";
  }
  return "env";
}

// Checks run from the outside in: object, single member, known source, string, allowed characters,
// then the extra rule for env. Each message can therefore rely on what was checked before it.
Result<SecretRef> parse_secret_ref(const json::Value& value, std::string_view path) {
  if (!value.is_object())
    return fail(
        fmt::format("{} must be {{\"keychain\": …}}, {{\"env\": …}} or {{\"local\": …}}", path));
  // This also protects the read of value.begin() below, since an empty object has no member there.
  if (value.size() != 1)
    return fail(fmt::format("{} must have exactly one of keychain, env, local", path));
  // The member is read through a plain iterator: the entry an items() range hands out lives
  // only as long as that temporary range.
  const auto only = value.begin();
  const std::string& member = only.key();
  const json::Value& text = only.value();
  SecretRef ref;
  if (member == "keychain") {
    ref.kind = SecretRef::Kind::keychain;
  } else if (member == "env") {
    ref.kind = SecretRef::Kind::env;
  } else if (member == "local") {
    ref.kind = SecretRef::Kind::local;
  } else {
    return fail(fmt::format("{}: unknown secret source {} (use keychain, env or local)", path,
                            util::quote_name(member)));
  }
  if (!text.is_string()) return fail(fmt::format("{}.{} must be a string", path, member));
  ref.text = text.get<std::string>();
  if (!is_ref_text(ref.text))
    return fail(
        fmt::format("{}.{} must be 1-128 characters of letters, digits, . _ : -", path, member));
  // {"env": "HOME"} passes the character test above and is stopped here. Keychain ids and local
  // keys need no prefix.
  if (ref.kind == SecretRef::Kind::env && !is_env_ref_name(ref.text))
    return fail(
        fmt::format("{}.env must be an upper-case variable name starting with VELKOR_TEST_ (e.g. "
                    "VELKOR_TEST_PELVOX_PASSWORD), so a config cannot read other variables",
                    path));
  return ref;
}

// Has the signature of KeychainReader, so it can be passed wherever a reader is expected; the
// entry name plays no part in the answer.
Result<std::optional<std::string>> keychain_unavailable(const std::string&) {
  return fail(Error::Kind::keychain, std::string(keychain_unavailable_text));
}

// The optional tells "not read yet" from "read and failed", so a failure is kept too and the file
// is not tried again. The returned reference is valid as long as this object lives.
const Result<std::map<std::string, std::string>>& LocalSecrets::get() {
  if (!loaded_) loaded_ = load_local_secrets(root_);
  return *loaded_;
}

Result<std::string> secret_source_value(const SecretRef& ref, LocalSecrets& local) {
  switch (ref.kind) {
    case SecretRef::Kind::keychain:
      return fail(Error::Kind::keychain, std::string(keychain_unavailable_text));
    case SecretRef::Kind::env: {
      auto value = util::env_value(ref.text);
      if (!value)
        return fail(
            Error::Kind::config,
            fmt::format("the environment variable {} is not set in Velkor's process", ref.text));
      return std::move(*value);
    }
    case SecretRef::Kind::local: {
      const auto& secrets = local.get();
      if (!secrets) return fail(secrets.error());
      const auto it = secrets->find(ref.text);
      // load_local_secrets drops members that are not strings, so a key whose value is a number is
      // also reported as absent.
      if (it == secrets->end())
        return fail(Error::Kind::config, fmt::format(".velkor/secrets.local.json has no key {}",
                                                     util::quote_name(ref.text)));
      return it->second;
    }
  }
  return fail("unknown secret source");
}

// The reader's answer has two layers: a failed Result is passed on as it is, while a success that
// holds nothing means no such entry and gets its own message. No message in this function includes
// entry->v.
Result<std::string> resolve_secret(const fs::path& root, const SecretRef& ref,
                                   std::string_view origin, const KeychainReader& reader) {
  switch (ref.kind) {
    case SecretRef::Kind::keychain: {
      const std::string id = util::quote_name(ref.text);
      auto answer = reader(keychain_entry_name(root, ref));
      if (!answer) return fail(answer.error());
      if (!*answer)
        return fail(
            Error::Kind::keychain,
            fmt::format("the keychain secret {} is not set: set it in Velkor → Tests → Credentials",
                        id));
      auto entry = parse_keychain_entry(**answer);
      if (!entry)
        return fail(
            Error::Kind::keychain,
            fmt::format("the keychain secret {} is not one Velkor saved: set it again in Velkor",
                        id));
      // Origins are compared as exact text, with no wildcard or normalising, so an entry with an
      // empty list is refused for every page.
      for (const auto& o : entry->origins)
        if (o == origin) return entry->v;
      std::string origins;
      for (const auto& o : entry->origins) origins += (origins.empty() ? "" : ", ") + o;
      if (origins.empty()) origins = "no origin";
      return fail(Error::Kind::keychain,
                  fmt::format("the keychain secret {} was saved for {} and is never typed on {}: "
                              "save it again in Velkor to allow this origin",
                              id, origins, origin));
    }
    case SecretRef::Kind::env:
    case SecretRef::Kind::local: {
      // This object lives for one call, so the file is read afresh each time and an edit is seen
      // by the next call. For an env reference it is never read, since loading waits for get().
      LocalSecrets local(root);
      return secret_source_value(ref, local);
    }
  }
  return fail("unknown secret source");
}

// Every failure, from a reader's error to an entry that does not parse, is shown as not set,
// without the reason. The origins are returned but not compared with a page, so a keychain
// reference can be set here and still be refused by resolve_secret.
SecretRefState secret_ref_state(const fs::path& root, const SecretRef& ref,
                                const KeychainReader& reader) {
  SecretRefState state;
  switch (ref.kind) {
    case SecretRef::Kind::keychain: {
      auto answer = reader(keychain_entry_name(root, ref));
      if (answer && *answer) {
        if (auto entry = parse_keychain_entry(**answer)) {
          state.set = true;
          state.origins = std::move(entry->origins);
        }
      }
      break;
    }
    case SecretRef::Kind::env:
    case SecretRef::Kind::local: {
      LocalSecrets local(root);
      state.set = secret_source_value(ref, local).has_value();
      break;
    }
  }
  return state;
}

// A missing folder or file is a normal case and gives an empty map; one that cannot be read is an
// error.
Result<std::map<std::string, std::string>> load_local_secrets(const fs::path& root) {
  std::map<std::string, std::string> out;
  auto folder = velkor_folder(root);
  if (!folder) return fail(folder.error());
  if (!*folder) return out;
  auto text = read_small_text_file(**folder / "secrets.local.json");
  if (!text) return fail(text.error());
  if (!*text) return out;
  // Read as every project file is: past a byte order mark, a key written twice refused.
  const std::string_view document = json::without_byte_order_mark(**text);
  // Must come before the plain parse below, which would keep one copy of a repeated key and hide
  // the conflict. `document` is a view into `text`, which has to outlive it.
  if (auto twice = json::find_duplicate_key(document))
    return fail(".velkor/secrets.local.json: " + twice->text());
  const auto value = json::parse(document);
  if (!value || !value->is_object())
    return fail(".velkor/secrets.local.json must be a JSON object of {\"<key>\": \"<value>\"}");
  // Other types are skipped without an error, so one such member does not make the remaining
  // secrets unusable.
  for (const auto& [key, item] : value->items())
    if (item.is_string()) out.emplace(key, item.get<std::string>());
  return out;
}

// Any failure of stat reads as false, a link whose target is gone included. A link to a folder is
// false as well, because the type tested is the target's.
bool local_secrets_file_exists(const fs::path& root) {
  struct stat st {};
  const fs::path path = root / ".velkor" / "secrets.local.json";
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool secrets_file_not_git_ignored(const fs::path& root) {
  // The condition tests whether git answered at all, and `*ignored` is the answer itself. Git
  // comes first because it also applies ignore files in folders above the project, which the
  // fallback does not open.
  if (auto ignored = git_check_ignore(root)) return !*ignored;
  return !ignored_by_ignore_files(root, secrets_file_relative);
}

// The flag starts as not ignored and is handed from one source to the next, so the order of the
// array decides which file has the last word.
bool ignored_by_ignore_files(const fs::path& root, std::string_view relative) {
  struct Source {
    fs::path file;
    std::string_view folder;  // what the file's patterns are relative to
  };
  const Source sources[] = {{root / ".gitignore", ""},
                            {root / ".git" / "info" / "exclude", ""},
                            {root / ".velkor" / ".gitignore", ".velkor/"}};
  bool ignored = false;
  for (const auto& source : sources) {
    // For .velkor/.gitignore the prefix is cut off below, leaving "secrets.local.json" to match
    // against. A path outside that folder is not subject to the file at all.
    if (!relative.starts_with(source.folder)) continue;
    auto text = read_small_text_file(source.file);
    // An ignore file that is absent or cannot be read counts as one without rules.
    if (!text || !*text) continue;
    apply_ignore_file(**text, split_components(relative.substr(source.folder.size())), ignored);
  }
  return ignored;
}

}  // namespace velkor::project
