#pragma once
// The toast overlay: one frameless, transparent, always-on-top window
// "notifications" in the bottom-right corner of the primary monitor's work
// area. The toast view inside it reports how many toasts it shows; this
// sizes, places, shows and hides the window accordingly.
//
// Every function here makes window calls and so runs on the main thread;
// other threads post (the gate does).

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "shell/shell.hpp"

namespace pelvorn::notify {

inline constexpr std::string_view kOverlayLabel = "notifications";
inline constexpr double kOverlayWidth = 328;
inline constexpr double kToastHeight = 142;
inline constexpr std::uint32_t kToastLimit = 4;
inline constexpr double kOverlayExtraHeight = 12;
inline constexpr double kOverlayFullHeight = 580;  // room for four toasts
// The height the toast view asks for while it shows cards: four cards, the
// last without the gap below it.
inline constexpr double kOverlayViewHeight = 570;
inline constexpr double kResizeTolerance = 1.5;
inline constexpr double kCornerMargin = 16;
inline constexpr std::chrono::milliseconds kRaiseDelay{800};

// The window as it is created: hidden, unfocused, no frame, no taskbar
// button, transparent, kept above the others.
platform::WindowDefinition overlay_window_definition();

// The height asked for: `height` when it is given and above 0, else room
// for `count` toasts (at most four) plus the extra height.
double overlay_target_height(std::uint32_t count, std::optional<double> height);

// The tallest the overlay is made, in logical pixels: the height of the
// monitor's work area, or the full height when no monitor (or no usable
// scale) is known. A page that asks for more gets this much.
double overlay_height_limit(const std::optional<platform::Monitor>& monitor);

// Top-left corner, in physical pixels, of a window of the overlay's width
// and `height` logical pixels that sits `kCornerMargin` from the right and
// bottom edges of the monitor's work area (never left of or above it).
platform::PhysicalPosition overlay_position(const platform::Monitor& monitor, double height);

// Creates the hidden overlay window unless it exists.
platform::ShellResult create_notification_window(platform::App& app);

// Moves the overlay into its corner of the primary monitor (or, when no
// primary monitor is known, of the window's own monitor: "no monitor" when
// neither is).
platform::ShellResult position_notification_overlay(platform::App& app, platform::Window& window, double height);

// Count 0 hides the overlay; otherwise, when its height is off by more
// than the tolerance or it is hidden, it is sized, placed, kept above and
// shown without focus (a shown window of the right height is left alone).
// The height is at most overlay_height_limit of the overlay's monitor; one
// that is not a finite number is refused ("toast height is not a finite
// number") before anything is made or changes. A missing window is made
// again first (count 0 leaves it missing).
//
// This is the word of the toast view (and, with count 0, of the switch that
// turns notifications off), and the overlay's state follows it: what it
// says is kept, and a hide cancels every delayed raise still to come.
platform::ShellResult show_notification_overlay(platform::App& app, std::uint32_t count,
                                                std::optional<double> height);

// Runs the task once after the delay, on a thread of its own.
using DelayedRun = std::function<void(std::chrono::milliseconds delay, std::function<void()> task)>;
// The program's DelayedRun: an unnamed detached thread that sleeps.
void run_later_on_thread(std::chrono::milliseconds delay, std::function<void()> task);

// A raise: the overlay at full height and shown, unless it is shown
// already with room for four cards (the view's own height), which is left
// as it is.
platform::ShellResult raise_notification_overlay(platform::App& app);

// Raises the overlay now and once more after the raise delay (the second
// raise is posted to the main thread and its result dropped). When the
// first raise fails, nothing is scheduled.
//
// The second raise looks at what happened meanwhile: after a hide (the view
// had no toast left, or notifications were turned off) it does nothing, so
// an empty overlay never comes back; after a report of the view it shows
// the window as the view last asked (its count and height), not at full
// height over the view's word.
platform::ShellResult show_notification_overlay_later(const platform::AppHandle& app,
                                                      const DelayedRun& later = run_later_on_thread);

}  // namespace pelvorn::notify
