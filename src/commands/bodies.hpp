#pragma once
// The bodies of the commands, grouped by the files that hold them.

#include "commands/dispatch.hpp"

namespace pelvorn::commands {

// app_commands.cpp
Answer greet(CommandContext& ctx, const Args& args);
Answer get_app_version(CommandContext& ctx, const Args& args);
Answer set_update_gate_active(CommandContext& ctx, const Args& args);

// autostart_commands.cpp
Answer get_autostart_enabled(CommandContext& ctx, const Args& args);
Answer set_autostart_enabled(CommandContext& ctx, const Args& args);

// connection_commands.cpp
Answer list_connections(CommandContext& ctx, const Args& args);
Answer search_connection_history(CommandContext& ctx, const Args& args);

// Clamps an optional limit: absent gives the default, then the value is
// brought into [low, high].
std::uint64_t clamp_limit(std::optional<std::uint64_t> given, std::uint64_t fallback, std::uint64_t low,
                          std::uint64_t high);

}  // namespace pelvorn::commands
