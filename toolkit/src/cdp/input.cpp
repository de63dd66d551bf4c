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
    // The move is answered before the button goes down: the page hears the pointer arrive (a
    // hover it may redraw for) before the press, as it does from a hand on the mouse.
    if (click->move_first) {
      auto moved = co_await cdp_command(channel, events[0].first, std::move(events[0].second));
      if (!moved) co_return fail(moved.error());
    }
    // A press and its release go out together: the browser delivers a session's input in the
    // order it came, and nothing between the two waits for the page.
    for (std::size_t i = 1; i + 1 < events.size(); i += 2) {
      std::vector<std::pair<std::string, json::Value>> press;
      press.push_back(std::move(events[i]));
      press.push_back(std::move(events[i + 1]));
      auto sent = co_await channel.send_commands(std::move(press));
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
    // A key's down and up go out together, one key at a time: the next key waits for this
    // one's answers, so the page has handled a key (and moved the focus, if it does) before
    // the next one arrives.
    auto& events = std::get<input::KeyEventPair>(press);
    std::vector<std::pair<std::string, json::Value>> key;
    key.emplace_back("Input.dispatchKeyEvent", std::move(events.first));
    key.emplace_back("Input.dispatchKeyEvent", std::move(events.second));
    auto sent = co_await channel.send_commands(std::move(key));
    if (!sent) co_return fail(sent.error());
  }
  co_return Done{};
}

}  // namespace velkor::cdp
