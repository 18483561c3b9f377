#include "app/context.hpp"

namespace pelvorn::app {

// The Windows build has no webview shell, so it carries no web assets.
std::span<const platform::EmbeddedAsset> embedded_assets() { return {}; }

}  // namespace pelvorn::app
