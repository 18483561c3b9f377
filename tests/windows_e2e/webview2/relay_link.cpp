/*
 * Carries JSON lines between this process and the relay over one TCP connection. RelayLink::open()
 * connects, makes a message-only window on the calling thread and starts read_loop() on a detached
 * thread, which cuts the bytes into lines and posts each to the window. window_proc() passes them
 * to deliver() on the window's thread, where an answer goes to the handler ask() stored and the
 * rest to the general handler. Nothing is delivered unless that thread pumps messages. send()
 * locks, but ask() changes the link's state without a lock and belongs on the window's thread.
 */
#include "relay_link.hpp"

#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace stand_in {

namespace {

constexpr UINT kLine = WM_APP + 1;  // lParam: std::string*
constexpr UINT kTask = WM_APP + 2;  // lParam: std::function<void()>*
constexpr wchar_t kWindowClass[] = L"WebView2StandInRelayLink";

std::mutex g_log_mutex;

}  // namespace

void call_log(const std::string& line) {
  // Read once, at the first call; later changes to the variable have no effect.
  static const char* path = std::getenv("WEBVIEW2_STAND_IN_LOG");
  std::lock_guard lock(g_log_mutex);
  FILE* f = path ? std::fopen(path, "ab") : stderr;
  if (!f) return;
  std::fprintf(f, "[%lu] %s\n", GetCurrentThreadId(), line.c_str());
  if (f != stderr) std::fclose(f);
}

std::string base64(const std::string& in) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  for (size_t i = 0; i < in.size(); i += 3) {
    const size_t n = in.size() - i < 3 ? in.size() - i : 3;
    // The cast keeps a byte above 0x7F from being sign-extended, which would set high bits and
    // push the first index past the table. A lone "M" (77) gives indexes 19 and 16, then two pads:
    // "TQ==".
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (n > 1) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (n > 2) v |= static_cast<unsigned char>(in[i + 2]);
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += n > 1 ? kDigits[(v >> 6) & 63] : '=';
    out += n > 2 ? kDigits[v & 63] : '=';
  }
  return out;
}

std::expected<RelayLink*, std::string> RelayLink::open(const std::string& address, Handler on_message) {
  const auto colon = address.rfind(':');
  if (colon == std::string::npos) return std::unexpected("no port in the relay address " + address);
  const std::string host = address.substr(0, colon);
  const int port = std::atoi(address.c_str() + colon + 1);
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return std::unexpected(std::string("WSAStartup failed"));
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<u_short>(port));
  if (inet_pton(AF_INET, host.c_str(), &where.sin_addr) != 1) return std::unexpected("not an IPv4 address: " + host);
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return std::unexpected("socket: " + std::to_string(WSAGetLastError()));
  if (connect(s, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
    const int error = WSAGetLastError();
    closesocket(s);
    return std::unexpected("cannot reach the relay at " + address + " (" + std::to_string(error) + ")");
  }
  BOOL one = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);

  WNDCLASSW wc{};
  wc.lpfnWndProc = window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kWindowClass;
  RegisterClassW(&wc);
  auto* link = new RelayLink;  // lives as long as the process
  link->socket_ = s;
  link->on_message_ = std::move(on_message);
  link->window_ = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  if (!link->window_) return std::unexpected("CreateWindowExW: " + std::to_string(GetLastError()));
  SetWindowLongPtrW(link->window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(link));
  // Started only after the window holds the link pointer, so a posted line cannot find it still
  // null.
  std::thread([link] { link->read_loop(); }).detach();
  return link;
}

LRESULT CALLBACK RelayLink::window_proc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
  auto* link = reinterpret_cast<RelayLink*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == kLine) {
    // The posted string belongs to the receiver from here on and is freed even if the handler
    // throws.
    std::unique_ptr<std::string> line(reinterpret_cast<std::string*>(lp));
    if (link) link->deliver(*line);
    return 0;
  }
  if (message == kTask) {
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lp));
    (*task)();
    return 0;
  }
  return DefWindowProcW(window, message, wp, lp);
}

void RelayLink::read_loop() {
  std::string pending;
  char chunk[65536];
  for (;;) {
    const int n = recv(socket_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      call_log("the relay closed the connection");
      return;
    }
    pending.append(chunk, static_cast<size_t>(n));
    // TCP keeps no message borders: one recv may bring half a line or several, so the unfinished
    // rest waits in pending for the next.
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      auto* line = new std::string(pending, 0, end);
      pending.erase(0, end + 1);
      // A successful post passes ownership to window_proc(); if it fails, nobody else will free
      // the line.
      if (!PostMessageW(window_, kLine, 0, reinterpret_cast<LPARAM>(line))) delete line;
    }
  }
}

void RelayLink::deliver(const std::string& line) {
  const auto message = nlohmann::json::parse(line, nullptr, false);
  if (!message.is_object()) {
    call_log("not a JSON object from the relay: " + line.substr(0, 200));
    return;
  }
  if (message.value("t", "") == "answer") {
    const auto it = asked_.find(message.value("ask", 0LL));
    if (it == asked_.end()) return;
    // Moved out and erased before the call, so the handler may itself call ask() and change the
    // map.
    Handler done = std::move(it->second);
    asked_.erase(it);
    done(message);
    return;
  }
  on_message_(message);
}

void RelayLink::send(const nlohmann::json& message) {
  // Without an indent the dump holds no raw line break, so a message stays one line. Invalid UTF-8
  // is replaced instead of throwing.
  std::string line = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  line += '\n';
  std::lock_guard lock(send_mutex_);
  // send may accept only part of the buffer. The lock is held until the whole line is out, so two
  // threads cannot mix their lines.
  for (size_t sent = 0; sent < line.size();) {
    const int n = ::send(socket_, line.data() + sent, static_cast<int>(line.size() - sent), 0);
    if (n <= 0) {
      call_log("sending to the relay failed (" + std::to_string(WSAGetLastError()) + ")");
      return;
    }
    sent += static_cast<size_t>(n);
  }
}

void RelayLink::ask(nlohmann::json message, Handler on_reply) {
  const long long n = next_ask_++;
  // Stored before the message leaves, so the handler is in place when the answer comes.
  asked_.emplace(n, std::move(on_reply));
  message["ask"] = n;
  send(message);
}

void RelayLink::post(std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  if (!PostMessageW(window_, kTask, 0, reinterpret_cast<LPARAM>(boxed))) delete boxed;
}

}  // namespace stand_in
