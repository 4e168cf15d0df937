/*
 * Flattens a push message into a list of events and builds the JSON text that saves one user
 * setting.
 */
#include "dxtrade/push_message.hpp"

namespace orvane::dxtrade {

DecodedFrame decode_frame(std::string_view) { return {}; }

// Runs the callback overload and keeps its events in the order they arrive; the message is
// consumed.
std::vector<StateEvent> expand(PushMessage&& message) {
  std::vector<StateEvent> events;
  expand(std::move(message), [&](StateEvent&& e) { events.push_back(std::move(e)); });
  return events;
}

// append_json_string has to supply the quotes and escapes, as none are added here.
std::string settings_write_message(std::string_view key, std::string_view route) {
  std::string out = R"({"body":{"settings":{)";
  append_json_string(out, key);
  out += ':';
  append_json_string(out, route);
  out += R"(}},"type":"SAVE_USER_SETTINGS"})";
  return out;
}

}  // namespace orvane::dxtrade
