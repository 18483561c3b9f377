#pragma once
// The stand-in runtime's one connection to the relay: loopback TCP, one
// JSON object a line both ways. A reader thread hands every line from the
// relay to a message-only window made on the thread that opened the link,
// so handlers run from the program's own message loop on that thread, as
// the runtime's events do.

#include <winsock2.h>
#include <windows.h>

#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace stand_in {

class RelayLink {
 public:
  using Handler = std::function<void(const nlohmann::json&)>;

  // Connects to "HOST:PORT" and starts reading; `on_message` gets every
  // line that is no reply to ask().
  static std::expected<RelayLink*, std::string> open(const std::string& address, Handler on_message);

  void send(const nlohmann::json& message);
  // Sends `message` with a fresh "ask" number; `on_reply` gets the relay's
  // {"t":"answer","ask":N,...} on the link's thread.
  void ask(nlohmann::json message, Handler on_reply);
  // Runs `task` later on the link's thread.
  void post(std::function<void()> task);

 private:
  RelayLink() = default;
  static LRESULT CALLBACK window_proc(HWND, UINT, WPARAM, LPARAM);
  void read_loop();
  void deliver(const std::string& line);

  SOCKET socket_ = INVALID_SOCKET;
  HWND window_ = nullptr;
  std::mutex send_mutex_;
  Handler on_message_;
  std::map<long long, Handler> asked_;  // the link's thread only
  long long next_ask_ = 1;
};

// Appends one line to the call log named by WEBVIEW2_STAND_IN_LOG (stderr
// when unset). The scenarios' canary reads it.
void call_log(const std::string& line);

std::string base64(const std::string& bytes);

}  // namespace stand_in
