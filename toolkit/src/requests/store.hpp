#pragma once
// A project's saved requests, `<root>/.velkor/requests/[<folder>/]<name>.json`: ids and their
// paths, loading, listing and saving. The store never goes through a symbolic link: a link as
// `.velkor` or `.velkor/requests` fails every operation, a link as a request folder or file is
// refused when read or written and skipped when listed. All of it is blocking file work.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/saved_request.hpp"
#include "util/result.hpp"

namespace velkor::requests {

/// The largest request file, its final line feed included (512 KB).
inline constexpr std::size_t request_file_limit = 524288;
/// How many saved requests a project keeps, and how many ids a listing gives.
inline constexpr std::size_t saved_request_limit = 500;

/// `<name>` or `<folder>/<name>`, each segment 1-64 bytes of a-z, 0-9 and "-", neither
/// beginning nor ending with "-".
bool is_request_id(std::string_view id);
/// One segment of an id.
bool is_request_id_segment(std::string_view segment);

struct RequestIdParts {
  std::optional<std::string_view> folder;  ///< the text before the first "/", if any
  std::string_view name;
};
RequestIdParts split_request_id(std::string_view id);

/// `<root>/.velkor/requests/<id>.json`, or the not-a-request-id message (id quoted).
Result<std::filesystem::path> saved_request_path(const std::filesystem::path& root,
                                                 std::string_view id);

/// `.velkor/requests` or `.velkor/requests/<folder>` after looking at each level without
/// following links: a missing level is fine (nothing is created), a link or a non-folder fails.
Result<std::filesystem::path> saved_requests_dir(const std::filesystem::path& root,
                                                 std::optional<std::string_view> folder);

/// The checked and normalised request of a file's text: at most 512 KB, one JSON object the
/// request reader accepts with only JSON white space after it ("not a valid request: …" with
/// line and column; a byte order mark before it is read past, a key written twice anywhere in
/// it refused), then `check_saved_request`.
Result<model::SavedRequest> parse_saved_request_text(std::string_view text);

/// Loads and checks one request; the messages name the id and say what is wrong with the file.
Result<model::SavedRequest> load_saved_request(const std::filesystem::path& root,
                                               std::string_view id);

/// The ids of the project's requests (only those of `folder` when given), in byte order, at most
/// 500. A missing requests folder lists nothing; entries that are links or not named like ids
/// are passed over.
Result<std::vector<std::string>> list_saved_request_files(const std::filesystem::path& root,
                                                          std::optional<std::string_view> folder);

/// The base URL of the named env, else the default env, else the first env; nothing when the
/// project has no env (or no configuration). The loader's and the env choice's messages.
Result<std::optional<std::string>> selected_env_base_url(const std::filesystem::path& root,
                                                         const std::optional<std::string>& env);

/// A valid id segment made from a name: lower-cased, ASCII letters and digits kept, every run of
/// other characters one "-", at most 64 characters, "request" when nothing is left.
std::string request_slug(std::string_view name);

/// "refused: the request holds a literal that looks like a credential in {places}. …" when the
/// credential scanner finds anything.
Result<void> refuse_credential_literals(const model::SavedRequest& request);

/// Where a save put the request.
struct SavedRequestPlace {
  std::string id;
  std::string path;  ///< ".velkor/requests/<id>.json"
};

/// Checks the request, refuses credential literals, chooses the id (given, or the name's slug,
/// under `folder` when given) and saves it with `save_request_file`.
Result<SavedRequestPlace> save_request_blocking(const std::filesystem::path& root,
                                                const std::optional<std::string>& id,
                                                const std::optional<std::string>& folder,
                                                model::SavedRequest request, bool replace);

/// Writes the request's file under `id`: refuses a folder or link in its place, an existing file
/// without `replace` (also one that appears while the save runs) and a 501st request; creates
/// the folders; writes atomically. Returns ".velkor/requests/<id>.json".
Result<std::string> save_request_file(const std::filesystem::path& root, std::string_view id,
                                      const model::SavedRequest& request, bool replace);

}  // namespace velkor::requests
