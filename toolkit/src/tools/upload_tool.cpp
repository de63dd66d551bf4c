#include "tools/upload_tool.hpp"

#include <fmt/format.h>

#include <boost/asio/awaitable.hpp>

#include "json/value_fwd.hpp"
#include "pagelib/pagelib.hpp"
#include "tools/page_compare.hpp"
#include "tools/page_wait.hpp"
#include "tools/protected_env.hpp"
#include "tools/tabs.hpp"
#include "tools/targets.hpp"
#include "upload/upload.hpp"
#include "util/digest.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"
#include "util/urls.hpp"

namespace velkor::tools {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kTargetLimit{10000};
constexpr milliseconds kStageLimit{20000};
constexpr milliseconds kAbortLimit{1500};
constexpr std::size_t kChunkBytes = 3145728;
constexpr std::size_t kMaxPaths = 10;
constexpr std::size_t kAuditChars = 200;
constexpr WaitTimes kUploadWait{150, 10000, 300};

std::optional<std::string> origin_of(std::string_view address) {
  auto url = util::parse_url(address);
  if (!url) return std::nullopt;
  return util::ascii_origin(*url);
}

// The folders this call may read from: the calling session's project folders, then the host's.
Async<std::vector<upload::UploadFolder>> allowed_folders(const ToolContext& context) {
  std::vector<upload::UploadFolder> folders;
  if (context.session_id != 0) {
    for (std::filesystem::path& root :
         co_await context.server().request_client_roots(context.session_id))
      folders.push_back({std::move(root), false});
  }
  if (auto folder = context.server().host_session().project_folder())
    folders.push_back({std::move(*folder), false});
  co_return folders;
}

// Sends the files to the page in Base64 pieces under one token and has it set them on the
// input; on a failure the staged upload is dropped in the page and the failure answered.
Async<Result<json::Value>> stage_and_apply(const ToolContext& context, std::string tab,
                                           const std::vector<upload::UploadFile>& files,
                                           json::Value file_list, std::string ref,
                                           std::optional<std::string> expected_doc) {
  const std::string token = util::hex_lower(util::random_bytes(12));
  std::optional<std::string> failure;
  json::Value begin = json::Value::object();
  begin["token"] = token;
  begin["ref"] = ref;
  begin["files"] = std::move(file_list);
  add_expect_doc(begin, expected_doc);
  auto staged = co_await run_page_op(context, tab, "uploadBegin", std::move(begin), kStageLimit);
  if (!staged) failure = std::move(staged.error()).text();
  for (std::size_t i = 0; !failure && i < files.size(); ++i) {
    const std::string& bytes = files[i].bytes;
    for (std::size_t at = 0; !failure && at < bytes.size(); at += kChunkBytes) {
      json::Value chunk = json::Value::object();
      chunk["token"] = token;
      chunk["i"] = i;
      chunk["data"] = util::base64_encode(std::string_view(bytes).substr(at, kChunkBytes));
      add_expect_doc(chunk, expected_doc);
      auto sent = co_await run_page_op(context, tab, "uploadChunk", std::move(chunk), kStageLimit);
      if (!sent) failure = std::move(sent.error()).text();
    }
  }
  if (!failure) {
    json::Value apply = json::Value::object();
    apply["token"] = token;
    add_expect_doc(apply, expected_doc);
    auto applied = co_await run_page_op(context, tab, "uploadApply", std::move(apply), kStageLimit);
    if (applied) co_return std::move(*applied);
    failure = std::move(applied.error()).text();
  }
  json::Value abort = json::Value::object();
  abort["token"] = token;
  (void)co_await run_page_op(context, tab, "uploadAbort", std::move(abort), kAbortLimit);
  co_return fail(std::move(*failure));
}

Async<ToolResult> upload_tool(const ToolCall& call) {
  const auto paths_arg = call.args.is_object() ? call.args.find("paths") : call.args.end();
  if (paths_arg == call.args.end() || !paths_arg->is_array() || paths_arg->empty())
    co_return fail(
        "pass paths: a non-empty array of file paths (absolute, or relative to the project root)");
  if (paths_arg->size() > kMaxPaths)
    co_return fail(fmt::format("at most 10 files per upload, got {}", paths_arg->size()));
  auto paths = parse_paths_arg(*paths_arg);
  if (!paths) co_return fail(std::move(paths.error()));
  auto target = parse_target_arg(call.args, true);
  if (!target) co_return fail(std::move(target.error()));

  auto address = co_await tab_url(call.host(), call.tab_id);
  if (!address) co_return fail(std::move(address.error()));
  const auto url = util::parse_url(*address);
  if (!url || (url->scheme != "http" && url->scheme != "https"))
    co_return fail("refused: upload needs a tab on an http(s) page");
  const std::string origin = util::ascii_origin(*url);

  const ProtectedEnvCheck check = co_await protected_env_of_url(call.context, *address);
  if (check.is_protected)
    co_return fail(fmt::format(
        "refused: {} is a protected env in a project's .velkor/config.json, and upload never puts "
        "files from this computer into a protected env's pages",
        origin));
  if (check.unreadable)
    co_return fail(
        "refused: the .velkor/config.json of a project this session knows could not be read, so "
        "a protected env cannot be ruled out; upload is refused until it is fixed");

  // The input is found before any file is opened: a wrong target costs no disk reading.
  auto input = co_await run_page_op(call.context, call.tab_id, "uploadTarget", std::move(*target),
                                    kTargetLimit);
  if (!input) co_return fail(std::move(input.error()));
  if (paths->size() >= 2 && !arg_bool(*input, "multiple"))
    co_return fail("the file input takes one file (it has no multiple attribute): pass one path");

  const std::vector<upload::UploadFolder> folders = co_await allowed_folders(call.context);
  Result<std::vector<upload::UploadFile>> chosen = fail(std::string());
  auto read = co_await call.state().run_blocking([&chosen, &paths, &folders] {
    chosen = upload::choose_upload_file(*paths, folders, upload::UploadLimits{},
                                        upload::upload_guard_locations());
  });
  if (!read) co_return fail(std::move(read.error()));
  if (!chosen) co_return fail(std::move(chosen.error()));
  const std::vector<upload::UploadFile>& files = *chosen;

  std::uint64_t total = 0;
  json::Value file_list = json::Value::array();
  json::Value audited = json::Value::array();
  for (const upload::UploadFile& file : files) {
    total += file.bytes.size();
    file_list.push_back(
        {{"name", file.name}, {"size", file.bytes.size()}, {"type", file.mime_type}});
    audited.push_back(
        {{"name", util::clip_text(file.name, kAuditChars, false)}, {"size", file.bytes.size()}});
  }
  const std::string ref = text_field_or_empty(*input, "ref");
  // No cue is drawn here, so the page calls expect the document the input was found in.
  std::optional<std::string> expected_doc = arg_str(*input, "doc");

  auto now = co_await tab_url(call.host(), call.tab_id);
  if (!now || origin_of(*now) != origin)
    co_return fail(fmt::format("refused: the tab left {} before the files were sent", origin));

  json::Value detail = json::Value::object();
  detail["origin"] = util::clip_text(origin, kAuditChars, false);
  detail["files"] = std::move(audited);
  detail["bytes"] = total;
  call.state().record_audit_entry(call.context.session_id, "upload_files", call.tab_id,
                                  std::nullopt, std::nullopt, std::move(detail));
  server::TabDocument before = document_of(*input);
  call.state().remember_tab_document(call.tab_id, before);

  auto applied = co_await stage_and_apply(call.context, call.tab_id, files, file_list, ref,
                                          std::move(expected_doc));
  if (!applied) co_return fail(std::move(applied.error()));
  const NavOutcome outcome =
      co_await wait_timed(call.context, call.tab_id, std::move(before), kUploadWait);

  json::Value result = json::Value::object();
  result["uploaded"] = std::move(file_list);
  result["bytes"] = total;
  if (applied->is_object()) {
    if (auto it = applied->find("ref"); it != applied->end()) result["ref"] = *it;
    if (auto it = applied->find("fingerprint"); it != applied->end()) result["target"] = *it;
  }
  const auto attached = applied->is_object() ? applied->find("attached") : applied->end();
  result["pageHolds"] =
      attached != applied->end() && attached->is_array() ? attached->size() : std::size_t{0};
  if (auto accept = arg_str(*input, "accept"); accept && !accept->empty()) {
    result["accept"] = *accept;
    std::string rejected;
    for (const upload::UploadFile& file : files) {
      if (accept_matches(*accept, file.name, file.mime_type)) continue;
      if (!rejected.empty()) rejected += ", ";
      rejected += file.name;
    }
    if (!rejected.empty())
      result["acceptNote"] = fmt::format("the input's accept is {}; the page may reject: {}",
                                         util::quote_name(*accept), rejected);
  }
  if (auto via = arg_str(*input, "via")) result["foundVia"] = *via;
  result["next"] =
      "the files are attached to the input and the page was told (input, change); click the "
      "page's own button to send the form";
  add_navigation_fields(result, action_outcome(outcome));
  co_return LabelledValue{fmt::format("the result of upload in tab {}", call.tab_id),
                          std::move(result)};
}

}  // namespace

void register_upload_tool(ToolRegistry& registry) {
  registry.add("upload", upload_tool);
}

}  // namespace velkor::tools
