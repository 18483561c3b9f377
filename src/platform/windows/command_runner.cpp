#include "platform/command_runner.hpp"

#include <windows.h>

#include <cstdint>
#include <algorithm>
#include <thread>
#include <vector>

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

// A handle closed when it goes out of scope.
struct OwnedHandle {
  HANDLE h = nullptr;
  OwnedHandle() = default;
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { reset(); }
  void reset() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
  }
};

// A pipe for one output stream: the parent's read end is never inheritable;
// the child's write end is, but reaches only the child named in the handle
// list of its own CreateProcessW.
std::expected<void, std::string> output_pipe(OwnedHandle& read_end, OwnedHandle& write_end) {
  if (!CreatePipe(&read_end.h, &write_end.h, nullptr, 0)) return std::unexpected(windows::last_error_text());
  if (!SetHandleInformation(write_end.h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    return std::unexpected(windows::last_error_text());
  }
  return {};
}

// The attribute list that restricts inheritance to the given handles.
class HandleList {
 public:
  explicit HandleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {}
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;
  ~HandleList() {
    if (list_) DeleteProcThreadAttributeList(list_);
  }

  std::expected<LPPROC_THREAD_ATTRIBUTE_LIST, std::string> build() {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      return std::unexpected("InitializeProcThreadAttributeList: " + windows::last_error_text());
    }
    list_ = list;
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return std::unexpected("UpdateProcThreadAttribute: " + windows::last_error_text());
    }
    return list;
  }

 private:
  std::vector<HANDLE> handles_;
  std::vector<std::uint8_t> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

class Win32Runner final : public CommandRunner {
 public:
  using CommandRunner::run;
  std::expected<CapturedOutput, std::string> run(const std::filesystem::path& program,
                                                 const std::vector<std::string>& args,
                                                 std::chrono::milliseconds limit) override {
    // Several runs may be under way at once (syncs on several threads):
    // each child inherits exactly its own three handles, never another
    // run's pipe ends, which would keep that run's pipes open, and so its
    // reads waiting, until this child ends.
    OwnedHandle out_read, out_write, err_read, err_write, null_in;
    if (auto made = output_pipe(out_read, out_write); !made) return std::unexpected(made.error());
    if (auto made = output_pipe(err_read, err_write); !made) return std::unexpected(made.error());
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    null_in.h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    if (null_in.h == INVALID_HANDLE_VALUE) return std::unexpected("NUL: " + windows::last_error_text());

    std::wstring line;
    append_quoted(line, program.wstring());
    for (const auto& a : args) {
      line.push_back(L' ');
      append_quoted(line, widen(a));
    }

    HandleList inherited({null_in.h, out_write.h, err_write.h});
    auto attributes = inherited.build();
    if (!attributes) return std::unexpected(attributes.error());
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = null_in.h;
    si.StartupInfo.hStdOutput = out_write.h;
    si.StartupInfo.hStdError = err_write.h;
    si.lpAttributeList = *attributes;
    PROCESS_INFORMATION pi{};
    const std::wstring app = program.wstring();
    const BOOL started = CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                        &si.StartupInfo, &pi);
    const std::string start_error = started ? std::string() : windows::last_error_text();
    // The child holds its own copies; the reads below end when it closes them.
    out_write.reset();
    err_write.reset();
    null_in.reset();
    if (!started) return std::unexpected(start_error);

    // The limit holds for the whole run: a child still running when it ends
    // is stopped, which closes its ends of the pipes and so ends the reads
    // (the system's tools start no children that could keep them open).
    CapturedOutput result;
    std::thread err_reader([&] { drain(err_read.h, result.stderr_bytes); });
    std::thread out_reader([&] { drain(out_read.h, result.stdout_bytes); });
    const DWORD waited = WaitForSingleObject(pi.hProcess, static_cast<DWORD>(std::min<std::int64_t>(
                                                              limit.count(), INFINITE - 1)));
    const bool timed_out = waited != WAIT_OBJECT_0;
    if (timed_out) {
      TerminateProcess(pi.hProcess, 1);
      WaitForSingleObject(pi.hProcess, 5000);
    }
    out_reader.join();
    err_reader.join();
    if (timed_out) {
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
      return std::unexpected(child_timed_out_text(program, limit));
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    result.exit_code = code;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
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
