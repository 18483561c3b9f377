#pragma once
// Administrator rights: whether the running process has them, and starting
// a program with them.
//
// Windows: IsUserAnAdmin; ShellExecuteW with the verb "runas" (the
// elevation prompt), hidden. Linux: effective user id 0; a process that is
// root starts the program itself, any other through pkexec (the desktop's
// authentication prompt). In both cases the program runs detached and is
// not waited for.

#include <expected>
#include <filesystem>
#include <string>

namespace pelvorn::platform {

bool is_elevated();

// Asks the system to start program with parameters (one argument on Linux,
// the parameter text on Windows) with administrator rights. Success means
// only that the start request was accepted. Windows error: "UAC elevation
// declined or failed (ShellExecute code {})".
std::expected<void, std::string> run_elevated(const std::filesystem::path& program, const std::string& parameters);

}  // namespace pelvorn::platform
