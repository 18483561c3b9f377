/*
 * Installs, starts, stops, removes and queries one Windows service, and runs the service's body
 * when the process is started as that service. The management calls each open their own connection
 * to the service manager and release it on return. On the service side, run_dispatcher fills the
 * shared g_dispatch and hands control to the system, which calls service_main; that registers the
 * control handler, reports running, runs the body and reports stopped. Management errors return as
 * text, while those inside service_main go to stderr, since it has no caller to return them to.
 */
#include "platform/service_manager.hpp"

#include <windows.h>

#include <cstdio>

#include "core/text.hpp"
#include "platform/windows/service_security.hpp"
#include "platform/windows/system_error.hpp"

namespace pelvorn::platform {

using windows::last_error_text;
using windows::win32_error_text;

namespace {

std::wstring wide(const std::string& s) {
  // wchar_t is 16 bits on Windows, so each UTF-16 unit, surrogates included, copies across
  // unchanged.
  const std::u16string w = text::utf8_to_utf16(s);
  return std::wstring(w.begin(), w.end());
}

// Owns one service manager or service handle and closes it once. Copying is disabled because two
// owners would close the same handle twice.
class ScHandle {
 public:
  explicit ScHandle(SC_HANDLE h = nullptr) : h_(h) {}
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  ~ScHandle() {
    if (h_) CloseServiceHandle(h_);
  }
  SC_HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  SC_HANDLE h_;
};

// The service library's description of a failed call: it names the call and
// the Win32 error code, then the system's text.
std::string call_failure(const char* call, DWORD code) {
  // For example, a dispatcher started from a console gives "StartServiceCtrlDispatcherW failed
  // with error 1063: " and the system's text.
  return std::string(call) + " failed with error " + std::to_string(code) + ": " + win32_error_text(code);
}

// The process has one service; the dispatcher's callbacks find it here.
struct DispatchState {
  // Kept here because the dispatch table and the handler registration take pointers to the name,
  // not copies of the string object.
  std::wstring name;
  ServiceBody* body = nullptr;
  SERVICE_STATUS_HANDLE status = nullptr;
};
DispatchState g_dispatch;

// The system calls this on the dispatcher's thread while the body runs on the service's own
// thread, so the body is reached from two threads.
DWORD WINAPI control_handler(DWORD control, DWORD, LPVOID, LPVOID) {
  return handle_service_control(control, *g_dispatch.body);
}

// Uses the handle that service_main registers, so it works only after the registration. Passing 0
// as accepted tells the manager to send no stop or shutdown controls.
bool report(DWORD state, DWORD accepted) {
  SERVICE_STATUS s{};
  s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  s.dwCurrentState = state;
  s.dwControlsAccepted = accepted;
  s.dwWin32ExitCode = NO_ERROR;
  return SetServiceStatus(g_dispatch.status, &s) != FALSE;
}

void WINAPI service_main(DWORD, LPWSTR*) {
  g_dispatch.status = RegisterServiceCtrlHandlerExW(g_dispatch.name.c_str(), control_handler, nullptr);
  if (!g_dispatch.status) {
    std::fprintf(stderr, "Pelvorn helper service error: %s\n",
                 call_failure("RegisterServiceCtrlHandlerExW", GetLastError()).c_str());
    return;
  }
  // Running at once, before the body starts: no pending states.
  if (!report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN)) {
    std::fprintf(stderr, "Pelvorn helper service error: %s\n", call_failure("SetServiceStatus", GetLastError()).c_str());
    return;
  }
  // Blocks for the service's whole working life; its return is what leads to the stopped report.
  g_dispatch.body->run();
  if (!report(SERVICE_STOPPED, 0)) {
    std::fprintf(stderr, "Pelvorn helper service error: %s\n", call_failure("SetServiceStatus", GetLastError()).c_str());
  }
}

class ScmServiceManager final : public ServiceManager {
 public:
  explicit ScmServiceManager(ServiceOptions options)
      : name_(wide(options.name)), display_(wide(options.display_name)) {}

  std::expected<void, std::string> create(const std::filesystem::path& helper_exe) override {
    std::error_code ec;
    if (!std::filesystem::exists(helper_exe, ec)) {
      return std::unexpected("helper executable not found: " + helper_exe.string());
    }
    // Checked before the service manager is opened, so a refused image leaves nothing to undo.
    if (auto protected_image = windows::check_image_protected(helper_exe); !protected_image) {
      return std::unexpected(protected_image.error());
    }
    // The quotes keep a path with spaces in one piece: C:\Program Files\x.exe would otherwise be
    // tried as C:\Program first. The --service argument follows outside them.
    const std::wstring command = L"\"" + helper_exe.wstring() + L"\" --service";
    ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (!scm) return std::unexpected("OpenSCManagerW (admin required): " + last_error_text());
    {
      // The inner block closes this handle before start() opens the service again, while scm stays
      // open until create returns.
      ScHandle service(CreateServiceW(scm.get(), name_.c_str(), display_.c_str(), SERVICE_ALL_ACCESS,
                                      SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                      command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
      if (!service) return std::unexpected("CreateServiceW: " + last_error_text());
      // Without its access list the user's own program cannot start it, and
      // without its restart actions one crash stops it until the next boot:
      // a service without both is not left behind.
      if (auto secured = windows::secure_helper_service(service.get()); !secured) {
        // This only marks the service for deletion; the entry goes once the open handles to it are
        // closed, this one at the return below.
        DeleteService(service.get());
        return std::unexpected(secured.error());
      }
    }
    // The start runs while the creating connection is still open: wine's
    // service manager may not show a new service to a fresh connection
    // until then.
    return start();
  }

  // Succeeds if the service is already running, so it can be called repeatedly. Success means the
  // start was accepted, not that the body has begun its work.
  std::expected<void, std::string> start() override {
    ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!scm) return std::unexpected("OpenSCManagerW: " + last_error_text());
    // Asks for just the two rights the service's access list gives interactive users; a wider
    // request would be denied to an unelevated caller.
    ScHandle service(OpenServiceW(scm.get(), name_.c_str(), SERVICE_START | SERVICE_QUERY_STATUS));
    if (!service) return std::unexpected("OpenServiceW: " + last_error_text());
    if (StartServiceW(service.get(), 0, nullptr)) return {};
    // Read straight after the failed call, before another API call can replace it.
    const DWORD err = GetLastError();
    if (err == ERROR_SERVICE_ALREADY_RUNNING) return {};
    return std::unexpected("StartServiceW failed: WIN32_ERROR(" + std::to_string(err) + ")");
  }

  // Sends the stop control and returns without waiting, so the service may still be stopping
  // afterwards. A service that is not running gives an error here.
  std::expected<void, std::string> stop() override {
    ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!scm) return std::unexpected("OpenSCManagerW: " + last_error_text());
    ScHandle service(OpenServiceW(scm.get(), name_.c_str(), SERVICE_STOP));
    if (!service) return std::unexpected("OpenServiceW: " + last_error_text());
    SERVICE_STATUS status{};
    if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
      return std::unexpected("ControlService: " + last_error_text());
    }
    return {};
  }

  // Asks for a stop first and ignores the outcome, because a stopped or absent service fails that
  // step and can still be dealt with below. A service that does not exist counts as removed, so a
  // second call succeeds.
  std::expected<void, std::string> remove() override {
    (void)stop();
    ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (!scm) return std::unexpected("OpenSCManagerW (admin required): " + last_error_text());
    ScHandle service(OpenServiceW(scm.get(), name_.c_str(), SERVICE_ALL_ACCESS));
    if (!service) {
      if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) return {};
      return std::unexpected(std::string("service not found"));
    }
    if (!DeleteService(service.get())) return std::unexpected("DeleteService: " + last_error_text());
    return {};
  }

  // Reports the state at the moment of the call. Failing to reach the manager is an error, whereas
  // failing to open the service is an answer.
  std::expected<ServiceState, std::string> query() override {
    ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!scm) return std::unexpected("OpenSCManagerW: " + last_error_text());
    ScHandle service(OpenServiceW(scm.get(), name_.c_str(), SERVICE_QUERY_STATUS));
    // A service this caller cannot open counts as not installed.
    if (!service) return ServiceState::NotInstalled;
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service.get(), &status)) return std::unexpected("QueryServiceStatus: " + last_error_text());
    switch (status.dwCurrentState) {
      case SERVICE_RUNNING: return ServiceState::Running;
      case SERVICE_STOPPED: return ServiceState::Stopped;
      case SERVICE_START_PENDING: return ServiceState::StartPending;
      case SERVICE_STOP_PENDING: return ServiceState::StopPending;
      // Takes in the paused state and the pending states around it.
      default: return ServiceState::Other;
    }
  }

  // Blocks until the service has stopped, so body must live until this returns. It fails when the
  // process was not started by the service manager.
  std::expected<void, std::string> run_dispatcher(ServiceBody& body) override {
    // Both fields must be set before the dispatcher starts, because service_main and the handler
    // read them from other calls.
    g_dispatch.name = name_;
    g_dispatch.body = &body;
    // The entry of null pointers marks the end of the table.
    SERVICE_TABLE_ENTRYW table[] = {{g_dispatch.name.data(), service_main}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
      return std::unexpected("service dispatcher: " + call_failure("StartServiceCtrlDispatcherW", GetLastError()));
    }
    return {};
  }

 private:
  std::wstring name_;
  std::wstring display_;
};

}  // namespace

std::unique_ptr<ServiceManager> make_service_manager(ServiceOptions options) {
  return std::make_unique<ScmServiceManager>(std::move(options));
}

}  // namespace pelvorn::platform
