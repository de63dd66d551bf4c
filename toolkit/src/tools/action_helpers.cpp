/*
 * Decides from successive polls whether an action led to a navigation and when the wait for it may
 * end. The caller keeps one state per wait and feeds it each observation in time order until a
 * result comes back.
 */
#include "tools/action_helpers.hpp"

#include "util/text.hpp"

namespace velkor::tools {
namespace {

constexpr std::size_t kFocusTagChars = 20;

// Without a value from before the action there is nothing to compare with, so that counts as
// unchanged.
bool changed(const std::string& before, const std::optional<std::string>& last) {
  return !before.empty() && last && *last != before;
}

}  // namespace

bool settles_once_quiet(const SettleObservation& observation) {
  // A page whose host cannot tell whether it loads and whose document is unknown gives no
  // evidence of having settled.
  const bool unknown_page = !observation.document && observation.loading == Loading::unknown;
  const bool ready = !observation.ready_state || *observation.ready_state == "complete";
  // A negative quiet time must fail here, because settle_step casts it to unsigned, where -1 would
  // pass as a huge quiet period.
  return observation.loading != Loading::yes && !unknown_page && ready &&
         observation.in_flight == 0 && observation.quiet_for_ms >= 0;
}

std::optional<SettleResult> settle_step(SettleState& state, const SettleObservation& observation) {
  // A poll that could not read a value keeps the last one known.
  if (observation.address) state.last_address = observation.address;
  if (observation.document) state.last_document = observation.document;
  const bool address_changed = changed(state.address_before, state.last_address);
  const bool document_changed = changed(state.document_before, state.last_document);

  SettleResult result;
  result.url = state.last_address.value_or(state.address_before);
  result.elapsed_ms = observation.elapsed_ms;

  if (observation.loading == Loading::yes || address_changed || document_changed) {
    // This flag stays set: a load that has already finished by the next poll still has to settle.
    state.navigation_seen = true;
  }
  if (!state.navigation_seen) {
    if (observation.elapsed_ms < state.grace_ms) return std::nullopt;
    result.settled = true;
    return result;
  }

  // Loading alone does not count as navigated; the address or document must differ.
  result.navigated = address_changed || document_changed;
  result.new_document = document_changed;
  if (settles_once_quiet(observation) &&
      static_cast<std::uint64_t>(observation.quiet_for_ms) >= state.quiet_ms) {
    result.settled = true;
    return result;
  }
  if (observation.elapsed_ms < state.limit_ms) return std::nullopt;
  result.settled = false;
  return result;
}

std::string join_input_note(const std::optional<std::string>& previous, std::string_view added) {
  if (!previous) return std::string(added);
  return *previous + ". " + std::string(added);
}

std::string describe_focus(const std::optional<std::string>& active_tag) {
  if (!active_tag) return "nothing";
  return "a <" + util::clip_text(*active_tag, kFocusTagChars, false) + ">";
}

}  // namespace velkor::tools
