#include "cdp/input.hpp"

#include <boost/asio/awaitable.hpp>
#include <cmath>

#include "input/keys.hpp"
#include "json/value_fwd.hpp"

namespace velkor::cdp {

bool click_point_allowed(double x, double y) {
  return std::isfinite(x) && std::isfinite(y) && x >= 0 && y >= 0;
}

std::pair<std::string, json::Value> mouse_move_event(double x, double y) {
  return {
      "Input.dispatchMouseEvent",
      json::Value{{"type", "mouseMoved"}, {"x", x}, {"y", y}, {"button", "none"}, {"buttons", 0}}};
}

std::vector<std::pair<std::string, json::Value>> mouse_click_events(double x, double y,
                                                                    std::uint8_t clicks) {
  const int count = clicks <= 1 ? 1 : clicks;
  std::vector<std::pair<std::string, json::Value>> events;
  events.push_back(mouse_move_event(x, y));
  for (int i = 1; i <= count; ++i) {
    events.emplace_back("Input.dispatchMouseEvent", json::Value{{"type", "mousePressed"},
                                                                {"x", x},
                                                                {"y", y},
                                                                {"button", "left"},
                                                                {"buttons", 1},
                                                                {"clickCount", i}});
    events.emplace_back("Input.dispatchMouseEvent", json::Value{{"type", "mouseReleased"},
                                                                {"x", x},
                                                                {"y", y},
                                                                {"button", "left"},
                                                                {"buttons", 0},
                                                                {"clickCount", i}});
  }
  return events;
}

Async<Result<Done>> send_trusted_input(CdpChannel& channel, host::TrustedInput input) {
  if (const auto* click = std::get_if<host::TrustedClick>(&input)) {
    if (!click_point_allowed(click->x, click->y)) co_return fail(kClickOutsideView);
    auto events = mouse_click_events(click->x, click->y, click->clicks);
    for (std::size_t i = click->move_first ? 0 : 1; i < events.size(); ++i) {
      auto sent = co_await cdp_command(channel, events[i].first, std::move(events[i].second));
      if (!sent) co_return fail(sent.error());
    }
    co_return Done{};
  }
  if (const auto* move = std::get_if<host::TrustedMove>(&input)) {
    if (!click_point_allowed(move->x, move->y)) co_return fail(kClickOutsideView);
    auto event = mouse_move_event(move->x, move->y);
    auto sent = co_await cdp_command(channel, event.first, std::move(event.second));
    if (!sent) co_return fail(sent.error());
    co_return Done{};
  }
  for (const host::KeyStroke& stroke : std::get<std::vector<host::KeyStroke>>(input)) {
    auto press = input::key_press_events(stroke);
    if (auto* text = std::get_if<std::string>(&press)) {
      json::Value params = {{"text", std::move(*text)}};
      auto sent = co_await cdp_command(channel, "Input.insertText", std::move(params));
      if (!sent) co_return fail(sent.error());
      continue;
    }
    auto& events = std::get<input::KeyEventPair>(press);
    auto sent = co_await cdp_command(channel, "Input.dispatchKeyEvent", std::move(events.first));
    if (!sent) co_return fail(sent.error());
    sent = co_await cdp_command(channel, "Input.dispatchKeyEvent", std::move(events.second));
    if (!sent) co_return fail(sent.error());
  }
  co_return Done{};
}

}  // namespace velkor::cdp
