/*
 * Looks up an embedded web asset by request path and returns its bytes ready to serve, with a
 * content type taken from its key. Assets flagged as Brotli pass through the streaming decoder on
 * the way; the others are copied as they are. Decoder failures travel back as text, prefixed with
 * the asset's key.
 */
#include "shell/linux/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <memory>

namespace pelvorn::shell {

std::expected<std::string, std::string> brotli_decode(std::span<const unsigned char> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::unexpected(std::string("brotli: out of memory"));
  std::string out;
  std::array<std::uint8_t, 16 * 1024> chunk;
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  for (;;) {
    // The chunk is reused from its start on each turn, so its contents must be appended before the
    // next turn. A 40 KiB result could arrive as 16, 16 and 8 KiB.
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    const auto rc =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
    switch (rc) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (available_in != 0) return std::unexpected(std::string("brotli: bytes after the end of the stream"));
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      // The whole stream was handed over at the start, so a wish for more input can only mean it
      // was cut short.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return std::unexpected(std::string("brotli: truncated stream"));
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::unexpected(std::string("brotli: ") +
                               BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
    }
  }
}

std::expected<std::optional<ServedAsset>, std::string> serve_asset(std::span<const platform::EmbeddedAsset> assets,
                                                                   std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& a : assets) {
    if (a.key != path) continue;
    auto body = a.brotli ? brotli_decode({a.data, a.size})
                         : std::string(reinterpret_cast<const char*>(a.data), a.size);
    if (!body) return std::unexpected(std::string(a.key) + ": " + body.error());
    return ServedAsset{std::move(*body), platform::content_type_for(a.key)};
  }
  // An empty optional inside a successful result lets the caller tell a missing asset from one
  // that failed to decode.
  return std::optional<ServedAsset>{};
}

}  // namespace pelvorn::shell
