#pragma once
// Small pieces the action tools share: deciding, poll by poll, whether an action navigated and
// whether the page has settled; and two texts of press_key.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velkor::tools {

/// What the waiting loop keeps from the action's start.
struct SettleState {
  SettleState(std::string address_before, std::string document_before, std::uint64_t grace_ms,
              std::uint64_t limit_ms, std::uint64_t quiet_ms)
      : address_before(std::move(address_before)),
        document_before(std::move(document_before)),
        grace_ms(grace_ms),
        limit_ms(limit_ms < grace_ms ? grace_ms : limit_ms),
        quiet_ms(quiet_ms) {}

  std::string address_before;
  std::string document_before;
  std::optional<std::string> last_address;
  std::optional<std::string> last_document;
  std::uint64_t grace_ms = 0;  ///< how long to wait for a sign of navigation
  std::uint64_t limit_ms = 0;  ///< when the wait ends unsettled (at least the grace)
  std::uint64_t quiet_ms = 0;  ///< network quiet that counts as settled
  bool navigation_seen = false;
};

/// Whether the page host says the page is loading.
enum class Loading : std::uint8_t { no = 0, yes = 1, unknown = 2 };

/// One poll of the tab.
struct SettleObservation {
  std::optional<std::string> address;
  std::optional<std::string> document;
  std::optional<std::string> ready_state;
  std::uint64_t elapsed_ms = 0;
  std::int64_t quiet_for_ms = 0;  ///< since the tab's last network activity
  std::uint32_t in_flight = 0;    ///< the tab's requests not yet finished
  Loading loading = Loading::unknown;
};

/// How the wait ended.
struct SettleResult {
  std::string url;  ///< the last address seen, else the address before
  std::uint64_t elapsed_ms = 0;
  bool navigated = false;
  bool new_document = false;
  bool settled = false;
};

/// Takes one observation into the state and gives the outcome once there is one: no sign of
/// navigation by the grace (settled, not navigated); a navigation that settled (ready state
/// complete or unreported, nothing in flight, quiet long enough); or the limit (not settled).
/// Once a navigation was seen, the wait ends only settled or at the limit.
std::optional<SettleResult> settle_step(SettleState& state, const SettleObservation& observation);

/// Whether the observed page counts as settled once its network has been quiet long enough:
/// not loading, its document known or its loading reported, ready, nothing in flight.
bool settles_once_quiet(const SettleObservation& observation);

/// The previous note, ". " and the added text; the added text alone without a previous note.
std::string join_input_note(const std::optional<std::string>& previous, std::string_view added);

/// The focused element for press_key's refusal: "nothing" without a tag, else "a <{tag}>"
/// with the tag cleaned and cut to 20 characters.
std::string describe_focus(const std::optional<std::string>& active_tag);

}  // namespace velkor::tools
