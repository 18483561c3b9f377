#include "platform/pipe.hpp"

#include <windows.h>
#include <sddl.h>
#include <aclapi.h>

#include <cwchar>

#include <algorithm>
#include <vector>

#include "core/text.hpp"
#include "platform/windows/system_error.hpp"

namespace pelvorn::platform {

using windows::last_error_text;
using windows::win32_error_text;

std::string default_pipe_address() { return "\\\\.\\pipe\\pelvorn-firewall-v1"; }

// ---- stop signal: an atomic flag plus a manual-reset event.

StopSignal::StopSignal()
    : native_(reinterpret_cast<std::intptr_t>(CreateEventW(nullptr, TRUE, FALSE, nullptr))) {}

StopSignal::~StopSignal() {
  if (native_) CloseHandle(reinterpret_cast<HANDLE>(native_));
}

void StopSignal::request() noexcept {
  flag_.exchange(true);
  if (native_) SetEvent(reinterpret_cast<HANDLE>(native_));
}

void StopSignal::clear() noexcept {
  flag_.exchange(false);
  if (native_) ResetEvent(reinterpret_cast<HANDLE>(native_));
}

void wait_for_either(const StopSignal& a, const StopSignal& b) {
  while (!a.requested() && !b.requested()) {
    HANDLE events[2] = {reinterpret_cast<HANDLE>(a.native()), reinterpret_cast<HANDLE>(b.native())};
    // A signal without its event cannot be waited on: look again shortly.
    if (events[0] && events[1]) {
      const DWORD which = WaitForMultipleObjects(2, events, FALSE, INFINITE);
      // Set by a request() that raced with a clear() while the flag is
      // down: reset it, or every later wait returns at once. A request that
      // follows raises the flag first, so none is lost.
      if (which < WAIT_OBJECT_0 + 2 && !a.requested() && !b.requested()) ResetEvent(events[which - WAIT_OBJECT_0]);
    } else {
      Sleep(10);
    }
  }
}

namespace {

// Full access for LocalSystem and Administrators; read and write for
// interactively logged-on users, without FILE_CREATE_PIPE_INSTANCE (0x4),
// which the generic write right would include: 0x12019B is
// FILE_GENERIC_READ | FILE_GENERIC_WRITE minus that bit. Nobody else.
constexpr wchar_t kPipeSddl[] = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x12019b;;;IU)";

constexpr DWORD kPipeBufferSize = 65536;
// One ReadFile or WriteFile moves at most this many bytes; the callers loop.
constexpr std::size_t kMaxChunk = 1u << 30;

std::wstring wide(const std::string& s) {
  const std::u16string w = text::utf8_to_utf16(s);
  return std::wstring(w.begin(), w.end());
}

class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h) {}
  Handle(Handle&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      if (h_ && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
      h_ = o.h_;
      o.h_ = nullptr;
    }
    return *this;
  }
  ~Handle() {
    if (h_ && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// One connected pipe instance. The server's instances are overlapped (so
// that the wait for a client can be cancelled): their reads and writes wait
// on an event. The client's handle is a plain synchronous one.
class PipeHandleConnection final : public PipeConnection {
 public:
  PipeHandleConnection(Handle pipe, Handle event, bool server)
      : pipe_(std::move(pipe)), event_(std::move(event)), server_(server) {}

  std::expected<std::size_t, std::string> read_some(std::span<std::uint8_t> dest) override {
    return transfer([&](DWORD n, DWORD* done, OVERLAPPED* ov) {
      return ReadFile(pipe_.get(), dest.data(), n, done, ov);
    }, dest.size());
  }

  std::expected<std::size_t, std::string> write_some(std::span<const std::uint8_t> src) override {
    return transfer([&](DWORD n, DWORD* done, OVERLAPPED* ov) {
      return WriteFile(pipe_.get(), src.data(), n, done, ov);
    }, src.size());
  }

  void set_deadline(std::optional<std::chrono::steady_clock::time_point> deadline, StopSignal* stop) override {
    deadline_ = deadline;
    stop_ = stop;
  }

  std::expected<PeerAccount, std::string> peer_account() override {
    auto process = peer_process();
    if (!process) return std::unexpected(process.error());
    HANDLE raw = nullptr;
    if (!OpenProcessToken(process->get(), TOKEN_QUERY, &raw)) return std::unexpected("OpenProcessToken: " + last_error_text());
    Handle token(raw);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    bool privileged = GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size) &&
                      elevation.TokenIsElevated != 0;
    if (!privileged) {
      std::vector<std::uint8_t> buf(256);
      size = static_cast<DWORD>(buf.size());
      if (GetTokenInformation(token.get(), TokenUser, buf.data(), size, &size)) {
        privileged = IsWellKnownSid(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, WinLocalSystemSid);
      }
    }
    return PeerAccount{std::nullopt, privileged};
  }

  std::expected<std::filesystem::path, std::string> peer_executable() override {
    auto process = peer_process();
    if (!process) return std::unexpected(process.error());
    std::vector<wchar_t> buf(32768);
    DWORD size = static_cast<DWORD>(buf.size());
    if (!QueryFullProcessImageNameW(process->get(), 0, buf.data(), &size) || size == 0) {
      return std::unexpected("QueryFullProcessImageNameW: " + last_error_text());
    }
    return std::filesystem::path(std::wstring(buf.data(), size));
  }

 private:
  std::expected<Handle, std::string> peer_process() {
    ULONG pid = 0;
    BOOL ok = server_ ? GetNamedPipeClientProcessId(pipe_.get(), &pid) : GetNamedPipeServerProcessId(pipe_.get(), &pid);
    if (!ok) return std::unexpected("GetNamedPipeClientProcessId: " + last_error_text());
    Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.get()) return std::unexpected("OpenProcess: " + last_error_text());
    return process;
  }

  // Both ends are overlapped: each transfer waits on its event, the stop
  // signal and the deadline, and is cancelled when either of the last two
  // comes first.
  template <class Call>
  std::expected<std::size_t, std::string> transfer(Call call, std::size_t size) {
    const DWORD n = static_cast<DWORD>(std::min(size, kMaxChunk));
    DWORD done = 0;
    OVERLAPPED ov{};
    ov.hEvent = event_.get();
    ResetEvent(event_.get());
    if (call(n, &done, &ov)) {
      if (!GetOverlappedResult(pipe_.get(), &ov, &done, FALSE)) return std::unexpected(last_error_text());
      return done;
    }
    if (GetLastError() != ERROR_IO_PENDING) return std::unexpected(last_error_text());
    DWORD timeout = INFINITE;
    if (deadline_) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
      timeout = left.count() <= 0 ? 0 : static_cast<DWORD>(std::min<std::int64_t>(left.count(), INFINITE - 1));
    }
    HANDLE waits[2] = {event_.get(), stop_ ? reinterpret_cast<HANDLE>(stop_->native()) : nullptr};
    const DWORD which = WaitForMultipleObjects(waits[1] ? 2 : 1, waits, FALSE, timeout);
    if (which != WAIT_OBJECT_0) {
      CancelIoEx(pipe_.get(), &ov);
      // The transfer may have finished after all; only a cancelled one fails.
      if (GetOverlappedResult(pipe_.get(), &ov, &done, TRUE)) return done;
      if (which == WAIT_TIMEOUT) return std::unexpected(std::string(kTimedOut));
      if (which == WAIT_OBJECT_0 + 1) return std::unexpected(std::string(kStopRequested));
      return std::unexpected(last_error_text());
    }
    if (!GetOverlappedResult(pipe_.get(), &ov, &done, FALSE)) return std::unexpected(last_error_text());
    return done;
  }

  Handle pipe_;
  Handle event_;
  bool server_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  StopSignal* stop_ = nullptr;
};

constexpr DWORD kPipeMode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;

HANDLE create_instance(const std::wstring& name, PSECURITY_DESCRIPTOR sd, bool first) {
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  return CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                          kPipeMode, PIPE_UNLIMITED_INSTANCES, kPipeBufferSize, kPipeBufferSize, 0, &sa);
}

// The listener always holds one instance of its own that waits for the next
// client: the first is created with FILE_FLAG_FIRST_PIPE_INSTANCE (so a name
// that another process created first is refused), and each accepted client's
// successor is created before the client is handed out, so the name never
// lapses while the server runs.
class NamedPipeListener final : public PipeListener {
 public:
  NamedPipeListener(std::wstring name, PSECURITY_DESCRIPTOR sd, Handle first)
      : name_(std::move(name)), sd_(sd), next_(std::move(first)) {}
  ~NamedPipeListener() override { LocalFree(sd_); }

  std::expected<std::unique_ptr<PipeConnection>, std::string> accept(StopSignal& stop) override {
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.get()) return std::unexpected("CreateEventW: " + last_error_text());
    // Each turn waits for one client on the spare instance; a client that
    // connected and closed again before it was seen (ERROR_NO_DATA) only
    // costs a turn, however many come that way.
    for (;;) {
      if (stop.requested()) return nullptr;
      if (!next_.get() || next_.get() == INVALID_HANDLE_VALUE) {
        next_ = Handle(create_instance(name_, sd_, false));
        if (next_.get() == INVALID_HANDLE_VALUE) return std::unexpected(std::string("CreateNamedPipeW failed"));
      }
      auto connected = wait_for_client(event.get(), stop);
      if (!connected) return std::unexpected(connected.error());
      if (*connected == Wait::stopped) return nullptr;
      if (*connected == Wait::gone) {
        // The same instance waits again, so the name never lapses.
        DisconnectNamedPipe(next_.get());
        continue;
      }
      ResetEvent(event.get());
      Handle client(std::move(next_));
      next_ = Handle(create_instance(name_, sd_, false));
      if (next_.get() == INVALID_HANDLE_VALUE) return std::unexpected(std::string("CreateNamedPipeW failed"));
      return std::make_unique<PipeHandleConnection>(std::move(client), std::move(event), true);
    }
  }

 private:
  enum class Wait { connected, gone, stopped };

  // One overlapped ConnectNamedPipe on the spare instance, woken by stop.
  std::expected<Wait, std::string> wait_for_client(HANDLE event, StopSignal& stop) {
    HANDLE pipe = next_.get();
    OVERLAPPED ov{};
    ov.hEvent = event;
    ResetEvent(event);
    if (ConnectNamedPipe(pipe, &ov)) return Wait::connected;
    const DWORD err = GetLastError();
    if (err == ERROR_PIPE_CONNECTED) return Wait::connected;  // came between create and connect
    if (err == ERROR_NO_DATA) return Wait::gone;
    if (err != ERROR_IO_PENDING) return std::unexpected("ConnectNamedPipe: " + win32_error_text(err));
    HANDLE waits[2] = {event, reinterpret_cast<HANDLE>(stop.native())};
    const DWORD which = WaitForMultipleObjects(waits[1] ? 2 : 1, waits, FALSE, INFINITE);
    DWORD ignored = 0;
    if (which != WAIT_OBJECT_0) {
      // Stopped (or the wait broke): cancel the pending connect and let it
      // finish before the OVERLAPPED goes away.
      const DWORD wait_err = GetLastError();
      CancelIoEx(pipe, &ov);
      GetOverlappedResult(pipe, &ov, &ignored, TRUE);
      if (which == WAIT_OBJECT_0 + 1) return Wait::stopped;
      return std::unexpected("ConnectNamedPipe: " + win32_error_text(wait_err));
    }
    if (GetOverlappedResult(pipe, &ov, &ignored, FALSE)) return Wait::connected;
    const DWORD late = GetLastError();
    if (late == ERROR_NO_DATA || late == ERROR_BROKEN_PIPE) return Wait::gone;
    DisconnectNamedPipe(pipe);
    return std::unexpected("ConnectNamedPipe: " + win32_error_text(late));
  }

  std::wstring name_;
  PSECURITY_DESCRIPTOR sd_;
  Handle next_;
};

// Only LocalSystem, the administrators or the caller's own account may
// serve the policy: anyone else could have created the pipe name while no
// helper ran and answer in the helper's name.
std::expected<void, std::string> check_pipe_owner(HANDLE pipe) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD got = GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                    nullptr, &sd);
  if (got != ERROR_SUCCESS) return std::unexpected("GetSecurityInfo pipe: " + win32_error_text(got));
  bool trusted = owner && (IsWellKnownSid(owner, WinLocalSystemSid) || IsWellKnownSid(owner, WinBuiltinAdministratorsSid));
  // The caller's own account: its user, or the owner its own objects get.
  HANDLE token = nullptr;
  if (owner && !trusted && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    for (const TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenOwner}) {
      DWORD size = 0;
      GetTokenInformation(token, kind, nullptr, 0, &size);
      std::vector<std::uint8_t> buf(size);
      if (!size || !GetTokenInformation(token, kind, buf.data(), size, &size)) continue;
      const PSID own = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid
                                         : reinterpret_cast<TOKEN_OWNER*>(buf.data())->Owner;
      if (EqualSid(owner, own)) trusted = true;
    }
    CloseHandle(token);
  }
  std::string shown = "unknown";
  LPWSTR text = nullptr;
  if (!trusted && owner && ConvertSidToStringSidW(owner, &text)) {
    shown = text::utf16_to_utf8(std::u16string(text, text + std::wcslen(text)));
    LocalFree(text);
  }
  LocalFree(sd);
  if (!trusted) return std::unexpected("helper pipe served by an untrusted account: " + shown);
  return {};
}

}  // namespace

std::expected<std::unique_ptr<PipeListener>, std::string> listen_pipe(const std::string& address,
                                                                      std::optional<std::uint32_t>) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kPipeSddl, SDDL_REVISION_1, &sd, nullptr)) {
    return std::unexpected("pipe security descriptor: " + last_error_text());
  }
  const std::wstring name = wide(address);
  Handle first(create_instance(name, sd, true));
  // Where the system does not enforce the first-instance flag (wine), the
  // instance count still shows a name that was taken before.
  DWORD instances = 0;
  if (first.get() == INVALID_HANDLE_VALUE ||
      (GetNamedPipeHandleStateW(first.get(), nullptr, &instances, nullptr, nullptr, nullptr, 0) && instances > 1)) {
    LocalFree(sd);
    return std::unexpected(std::string("CreateNamedPipeW failed"));
  }
  return std::make_unique<NamedPipeListener>(name, sd, std::move(first));
}

std::optional<std::uint32_t> current_user_id() { return std::nullopt; }
std::optional<std::uint32_t> invoking_user_id() { return std::nullopt; }

std::expected<std::unique_ptr<PipeConnection>, std::string> connect_pipe(const std::string& address,
                                                                        std::chrono::milliseconds busy_wait) {
  const std::wstring name = wide(address);
  // A free instance that WaitNamedPipeW reported can be taken by another
  // client before this one opens it (ERROR_PIPE_BUSY): wait again, until
  // the busy wait is used up.
  const auto deadline = std::chrono::steady_clock::now() + busy_wait;
  HANDLE pipe = INVALID_HANDLE_VALUE;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(std::string(kHelperBusy));
    if (!WaitNamedPipeW(name.c_str(), static_cast<DWORD>(std::min<std::int64_t>(left.count(), INFINITE - 1)))) {
      const DWORD err = GetLastError();
      if (err == ERROR_SEM_TIMEOUT) return std::unexpected(std::string(kHelperBusy));
      if (err == ERROR_PIPE_BUSY) continue;
      return std::unexpected(std::string(kHelperNotRunning));
    }
    // Identification level only: a process that took the pipe name cannot
    // act as this client.
    pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                       nullptr);
    if (pipe != INVALID_HANDLE_VALUE) break;
    const DWORD err = GetLastError();
    if (err == ERROR_PIPE_BUSY) continue;
    if (err == ERROR_FILE_NOT_FOUND) return std::unexpected(std::string(kHelperNotRunning));  // the server left
    return std::unexpected("CreateFileW pipe: " + win32_error_text(err));
  }
  Handle connected(pipe);
  if (auto trusted = check_pipe_owner(connected.get()); !trusted) return std::unexpected(trusted.error());
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.get()) return std::unexpected("CreateEventW: " + last_error_text());
  return std::make_unique<PipeHandleConnection>(std::move(connected), std::move(event), false);
}

}  // namespace pelvorn::platform
