#pragma once
// A saved request with its variables put in: once with real values for sending, once with
// secrets as bullets for showing, and the shown form made safe (sensitive headers redacted,
// values cut, every known secret masked).
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value_fwd.hpp"
#include "model/request_run_record.hpp"
#include "model/saved_request.hpp"
#include "requests/vars.hpp"

namespace velkor::requests {

/// The request with its variables put in; maps ordered by name.
struct RenderedRequest {
  std::string method;
  std::string url;
  std::map<std::string, std::string> query;
  std::map<std::string, std::string> headers;
  model::Body body;
  model::Transport transport = model::Transport::automatic;
};

/// The request as a run reports it: secrets masked, sensitive values redacted.
struct MaskedRequest {
  std::string method;
  std::string url;
  std::string path;
  std::vector<model::HeaderPair> headers;
  std::optional<std::string> body;
};

using TextRenderer = std::function<std::string(std::string_view)>;

/// Every string leaf rendered; object keys are never rendered.
json::Value render_json_vars(const json::Value& value, const TextRenderer& render);
/// The url, query and header values and the body's texts rendered; names, the method, a text
/// body's content type and the transport copied.
RenderedRequest render_request(const model::SavedRequest& request, const TextRenderer& render);
/// The expectations with real values in their texts.
model::Expect render_expect(const model::Expect& expect, const ResolvedVars& vars);

/// The shown form of a rendering whose secrets are already bullets, with the run's mask list.
MaskedRequest render_request_masked(const RenderedRequest& display,
                                    const std::vector<std::string>& mask_list);

}  // namespace velkor::requests
