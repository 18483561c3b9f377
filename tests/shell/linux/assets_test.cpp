/*
 * Checks the files built into the program and the function that serves them by path. serve_asset
 * looks a path up in a table of assets, decodes the entry if it is stored compressed, and adds a
 * content type. Its result has two layers: the outer one fails when decoding fails, and the inner
 * one is empty when no asset has that path. The tests therefore check the outer layer before the
 * inner one. Some run on the real embedded table, others on a table of one entry made up on the
 * spot.
 */
#include "shell/linux/assets.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "app/context.hpp"

namespace pelvorn::shell {
namespace {

// Returns the stored bytes as they are, before decoding. The span does not own them, and it is
// empty if no key matches, so callers must check that before using it.
std::span<const unsigned char> stream_of(std::string_view key) {
  for (const auto& a : app::embedded_assets()) {
    if (a.key == key) return {a.data, a.size};
  }
  return {};
}

TEST(Assets, TheBuiltPageIsEmbeddedAndEveryAssetDecodes) {
  const auto assets = app::embedded_assets();
  ASSERT_FALSE(assets.empty());
  auto page = serve_asset(assets, "/");
  ASSERT_TRUE(page);
  ASSERT_TRUE(*page);
  EXPECT_EQ((*page)->content_type, "text/html; charset=utf-8");
  EXPECT_THAT((*page)->body, ::testing::StartsWith("<!doctype html>"));

  // Every script and style sheet the page names is served.
  const std::string& html = (*page)->body;
  int referenced = 0;
  // Each match runs from /assets/ up to the next double quote, which is left out of the key. The
  // search resumes one character after the previous match, so it always moves forward.
  for (std::size_t at = html.find("/assets/"); at != std::string::npos; at = html.find("/assets/", at + 1)) {
    const auto end = html.find('"', at);
    const std::string key = html.substr(at, end - at);
    auto asset = serve_asset(assets, key);
    ASSERT_TRUE(asset && *asset) << key;
    EXPECT_FALSE((*asset)->body.empty()) << key;
    ++referenced;
  }
  EXPECT_GE(referenced, 2) << "the page names its script and its style sheet";
  // Covers embedded files that the page does not mention. Each one is decoded directly, so the
  // whole table is expected to be brotli data.
  for (const auto& a : assets) {
    auto body = brotli_decode({a.data, a.size});
    EXPECT_TRUE(body) << a.key << ": " << body.error();
  }
}

TEST(Assets, TheMapsLandOutlineIsServedAsJson) {
  auto land = serve_asset(app::embedded_assets(), "/geo/land-110m.json");
  ASSERT_TRUE(land);
  ASSERT_TRUE(*land) << "the land outline is embedded";
  EXPECT_EQ((*land)->content_type, "application/json");
  EXPECT_THAT((*land)->body, ::testing::StartsWith(R"({"type":"Topology","objects":{"land":)"));
  const std::string& body = (*land)->body;
  // Trailing blanks and line breaks are skipped before looking at the last character. A document
  // cut short would most likely not end in the closing brace.
  EXPECT_EQ(body[body.find_last_not_of(" \r\n")], '}') << "the whole file, not a prefix";
}

TEST(Assets, UnknownPathsAreNotFound) {
  const auto assets = app::embedded_assets();
  // Keys match exactly: the leading slash and the case count, and ".." is not resolved. The bare
  // "/" is served as the page, but the folder "/assets/" is not served.
  for (const char* path : {"/missing.js", "/assets/", "index.html", "/INDEX.HTML", "/../index.html"}) {
    auto r = serve_asset(assets, path);
    ASSERT_TRUE(r) << path;
    EXPECT_FALSE(*r) << path;
  }
}

TEST(Assets, BrokenStreamsAreErrorsNotShortBodies) {
  const auto page = stream_of("/index.html");
  ASSERT_FALSE(page.empty());
  // Three bytes are cut off the end, so decoding starts well and then runs out of input. It must
  // report this and not return the part it has decoded.
  std::vector<unsigned char> truncated(page.begin(), page.end() - 3);
  auto t = brotli_decode(truncated);
  ASSERT_FALSE(t);
  EXPECT_THAT(t.error(), ::testing::HasSubstr("brotli"));

  // The stream itself is complete here, but a single byte after its end is refused as well.
  std::vector<unsigned char> trailing(page.begin(), page.end());
  trailing.push_back(0x00);
  EXPECT_FALSE(brotli_decode(trailing));

  const std::vector<unsigned char> garbage{0xff, 0xff, 0xff, 0xff};
  EXPECT_FALSE(brotli_decode(garbage));

  // The last member is left at its default, which means compressed. The error names the key of the
  // asset, /index.html, although the request was for "/".
  platform::EmbeddedAsset bad{"/index.html", garbage.data(), garbage.size()};
  auto served = serve_asset(std::span(&bad, 1), "/");
  ASSERT_FALSE(served);
  EXPECT_THAT(served.error(), ::testing::StartsWith("/index.html: brotli"));
}

TEST(Assets, AnAssetStoredAsItIsIsServedAsItIs) {
  const std::string_view css = "body { margin: 0 }";
  // The final false marks the entry as not compressed, so its bytes are returned without decoding.
  // The entry only points at the text, which has to outlive it.
  const platform::EmbeddedAsset plain{"/plain.css", reinterpret_cast<const unsigned char*>(css.data()), css.size(),
                                      false};
  auto served = serve_asset(std::span(&plain, 1), "/plain.css");
  ASSERT_TRUE(served && *served);
  EXPECT_EQ((*served)->body, css);
  EXPECT_EQ((*served)->content_type, "text/css; charset=utf-8");
}

}  // namespace
}  // namespace pelvorn::shell
