#include "platform/command_runner.hpp"

#include <windows.h>

#include <thread>

#include "core/text.hpp"
#include "platform/windows/system_error.hpp"

namespace pelvorn::platform {

namespace {

std::wstring widen(std::string_view s) {
  const std::u16string w = text::utf8_to_utf16(s);
  return std::wstring(w.begin(), w.end());
}

// Quotes one argument so that the C runtime's command-line parser gives it
// back unchanged.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line.push_back(L'"');
  for (auto it = arg.begin();; ++it) {
    std::size_t backslashes = 0;
    while (it != arg.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == arg.end()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
      line.push_back(L'"');
    } else {
      line.append(backslashes, L'\\');
      line.push_back(*it);
    }
  }
  line.push_back(L'"');
}

void drain(HANDLE h, std::string& sink) {
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) sink.append(buf, n);
}

class Win32Runner final : public CommandRunner {
 public:
  std::expected<CapturedOutput, std::string> run(const std::filesystem::path& program,
                                                 const std::vector<std::string>& args) override {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
    if (!CreatePipe(&out_read, &out_write, &sa, 0)) return std::unexpected(windows::last_error_text());
    if (!CreatePipe(&err_read, &err_write, &sa, 0)) {
      const std::string e = windows::last_error_text();
      CloseHandle(out_read);
      CloseHandle(out_write);
      return std::unexpected(e);
    }
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    HANDLE null_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);

    std::wstring line;
    append_quoted(line, program.wstring());
    for (const auto& a : args) {
      line.push_back(L' ');
      append_quoted(line, widen(a));
    }

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = null_in;
    si.hStdOutput = out_write;
    si.hStdError = err_write;
    PROCESS_INFORMATION pi{};
    const std::wstring app = program.wstring();
    const BOOL started = CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                        nullptr, &si, &pi);
    const std::string start_error = started ? std::string() : windows::last_error_text();
    CloseHandle(out_write);
    CloseHandle(err_write);
    if (null_in != INVALID_HANDLE_VALUE) CloseHandle(null_in);
    if (!started) {
      CloseHandle(out_read);
      CloseHandle(err_read);
      return std::unexpected(start_error);
    }

    CapturedOutput result;
    std::thread err_reader([&] { drain(err_read, result.stderr_bytes); });
    drain(out_read, result.stdout_bytes);
    err_reader.join();
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    result.exit_code = code;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(out_read);
    CloseHandle(err_read);
    return result;
  }
};

}  // namespace

CommandRunner& system_command_runner() {
  static Win32Runner runner;
  return runner;
}

std::filesystem::path system_tool_path(std::string_view name) {
  wchar_t dir[MAX_PATH + 1];
  const UINT n = GetSystemDirectoryW(dir, MAX_PATH + 1);
  std::filesystem::path base = (n > 0 && n <= MAX_PATH) ? std::filesystem::path(std::wstring(dir, n))
                                                        : std::filesystem::path(L"C:\\Windows\\System32");
  return base / (widen(name) + L".exe");
}

}  // namespace pelvorn::platform
