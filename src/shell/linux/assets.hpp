#pragma once
// Serving the embedded web assets: lookup by path and Brotli decoding.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace pelvorn::shell {

// Decodes one complete Brotli stream; truncated input and bytes after the
// end of the stream are errors.
std::expected<std::string, std::string> brotli_decode(std::span<const unsigned char> stream);

struct ServedAsset {
  std::string body;
  std::string_view content_type;
};

// The asset at a request path ("/" and "" mean "/index.html"), decoded when
// it is stored as a Brotli stream. None when no asset has that key; an error
// when its stream does not decode.
std::expected<std::optional<ServedAsset>, std::string> serve_asset(std::span<const platform::EmbeddedAsset> assets,
                                                                   std::string_view path);

}  // namespace pelvorn::shell
