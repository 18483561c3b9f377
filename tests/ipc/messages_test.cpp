/*
 * Fixes the JSON that requests and responses are written as, the looser forms that are also read,
 * and the exact error text for what is refused. Most cases go through frame_of() and
 * decode_frame(), so the length header is right and the JSON alone decides. The encoding tests
 * compare the text first and then read it back. kSettings and kRule are the text of the same
 * values that sync_value() builds, and both directions rely on that pair, so change them together.
 */
#include "ipc/messages.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_byte_stream.hpp"

namespace pelvorn::ipc {
namespace {

// Dereferences the framing result unchecked, so the payload must be within what frame_json()
// accepts.
Bytes frame_of(std::string_view payload) { return *frame_json(payload); }

const std::string kSettings = R"({"mode":"lockdown","profile":"home"})";
// In this raw string the two backslashes are JSON's escape for one, so the decoded path is the one
// in rule_value(). The time of -1 shows that negative values survive. The order of the keys
// matters too, since the encoder's output is compared with this text.
const std::string kRule =
    R"({"id":"path:c:\\app.exe","processName":"App.exe","executablePath":"C:\\app.exe","inbound":"allow","outbound":"block","updatedAt":-1})";

AppFirewallRule rule_value() {
  return {"path:c:\\app.exe", "App.exe", "C:\\app.exe", RuleAction::Allow, RuleAction::Block, -1};
}
SyncRequest sync_value() { return {{FirewallMode::Lockdown, FirewallProfile::Home}, {rule_value()}}; }

struct Good {
  std::string name;
  std::string payload;
  HelperRequest expected;
};

TEST(DecodeRequest, AcceptedForms) {
  AppFirewallRule no_path = rule_value();
  // A missing executablePath and a null one must both decode to this rule with no path.
  no_path.executable_path.reset();
  const std::string rule_no_path =
      R"({"id":"path:c:\\app.exe","processName":"App.exe","inbound":"allow","outbound":"block","updatedAt":-1})";
  // The cmd key may come after the data it governs, so its place in the object must not matter. In
  // the array forms position replaces the key: cmd, settings, rules, and for a rule its six fields
  // in order, with null for a missing path. An enum may also be an object whose single key is the
  // name; null and {} are both taken as its value. In the last row the object is level 1 and the
  // 126 arrays bring it to 127, the deepest nesting accepted.
  const Good cases[] = {
      {"ping", R"({"cmd":"ping"})", PingRequest{}},
      {"shutdown", R"({"cmd":"shutdown"})", ShutdownRequest{}},
      {"blanks around", " \t\r\n{ \"cmd\" : \"ping\" } \r\n\t ", PingRequest{}},
      {"extra keys of a ping", R"({"settings":{"x":[1,{"y":null}]},"cmd":"ping","rules":5})", PingRequest{}},
      {"array ping", R"(["ping"])", PingRequest{}},
      {"sync", R"({"cmd":"sync","settings":)" + kSettings + R"(,"rules":[)" + kRule + "]}", sync_value()},
      {"sync with cmd last", R"({"rules":[)" + kRule + R"(],"settings":)" + kSettings + R"(,"cmd":"sync"})",
       sync_value()},
      {"sync array form", R"(["sync",)" + kSettings + ",[" + kRule + "]]", sync_value()},
      {"records as arrays",
       R"({"cmd":"sync","settings":["lockdown","home"],"rules":[["path:c:\\app.exe","App.exe","C:\\app.exe","allow","block",-1]]})",
       sync_value()},
      {"enum as single-key object",
       R"({"cmd":"sync","settings":{"mode":{"lockdown":null},"profile":{"home":{}}},"rules":[)" + kRule + "]}",
       sync_value()},
      {"unknown record keys skipped",
       R"({"cmd":"sync","settings":{"extra":[[]],"mode":"lockdown","profile":"home"},"rules":[)" + kRule + "]}",
       sync_value()},
      {"path absent", R"({"cmd":"sync","settings":)" + kSettings + R"(,"rules":[)" + rule_no_path + "]}",
       SyncRequest{sync_value().settings, {no_path}}},
      {"path null",
       R"({"cmd":"sync","settings":)" + kSettings +
           R"(,"rules":[{"id":"path:c:\\app.exe","processName":"App.exe","executablePath":null,"inbound":"allow","outbound":"block","updatedAt":-1}]})",
       SyncRequest{sync_value().settings, {no_path}}},
      // A name or path as the system reports it: the firewall must name
      // the program exactly.
      {"controls and bidi kept",
       R"({"cmd":"sync","settings":)" + kSettings +
           R"(,"rules":[{"id":"path:/a/ev\nil\u202etxt.exe","processName":"ev\nil \u001b[31m\u202etxt.exe","executablePath":"/a/ev\nil\u202etxt.exe","inbound":"allow","outbound":"block","updatedAt":-1}]})",
       SyncRequest{sync_value().settings,
                   {{"path:/a/ev\nil\u202etxt.exe", "ev\nil \x1b[31m\u202etxt.exe", "/a/ev\nil\u202etxt.exe",
                     RuleAction::Allow, RuleAction::Block, -1}}}},
      {"127 levels", R"({"cmd":"ping","x":)" + std::string(126, '[') + std::string(126, ']') + "}", PingRequest{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto frame = frame_of(c.payload);
    // The header was written before these bytes were added, so the declared length still covers
    // the payload alone.
    frame.insert(frame.end(), {'x', 'y', 'z'});  // bytes after the payload are not looked at
    auto decoded = decode_frame<HelperRequest>(frame);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, c.expected);
  }
}

// Holds a whole frame and not just a payload, so that a case can also break the header.
struct Bad {
  std::string name;
  Bytes frame;
  std::string error;  // exact text
};

Bad bad(std::string name, std::string_view payload, std::string error) {
  return {std::move(name), frame_of(payload), std::move(error)};
}

TEST(DecodeRequest, RefusedForms) {
  // Leaves the rules array open for a case to fill and close with ]}. It is 71 characters long, so
  // the first rule starts at column 72. In the case without updatedAt the rule has 65 characters,
  // and the missing field is reported at its closing brace, column 71 + 65 = 136.
  const std::string sync_head = R"({"cmd":"sync","settings":)" + kSettings + R"(,"rules":[)";
  // Columns count from 1 and name the place where the decoder gave up. For the 128 levels, 18
  // characters stand before the arrays and the 127th bracket is the one too many: 18 + 127 = 145.
  // A NUL is valid JSON when escaped, so it is reported by rule and field, without a column. Rules
  // count from 0: a good rule comes first in the case that says rule 1. A C string would end at
  // the NUL, so /bin/a followed by one and more text would be cut to /bin/a.
  const Bad cases[] = {
      {"three bytes", {1, 0, 0}, "IPC frame too short"},
      {"truncated", [] { Bytes b = testing::le32_bytes(10); b.resize(10, ' '); return b; }(), "IPC frame truncated"},
      bad("empty payload", "", "EOF while parsing a value at line 1 column 0"),
      bad("trailing characters", R"({"cmd":"ping"}x)", "trailing characters at line 1 column 15"),
      bad("128 levels", R"({"cmd":"ping","x":)" + std::string(127, '[') + std::string(127, ']') + "}",
          "recursion limit exceeded at line 1 column 145"),
      bad("not an object", "5", "invalid type: integer `5`, expected internally tagged enum HelperRequest at line 1 column 1"),
      bad("no cmd", R"({"settings":{}})", "missing field `cmd` at line 1 column 15"),
      bad("empty array", "[]", "missing field `cmd` at line 1 column 2"),
      bad("cmd twice", R"({"cmd":"ping","cmd":"ping"})", "duplicate field `cmd` at line 1 column 19"),
      bad("capital ping", R"({"cmd":"PING"})",
          "unknown variant `PING`, expected one of `ping`, `sync`, `shutdown` at line 1 column 13"),
      bad("blank before ping", R"({"cmd":" ping"})",
          "unknown variant ` ping`, expected one of `ping`, `sync`, `shutdown` at line 1 column 14"),
      bad("array ping with more", R"(["ping",1])", "invalid length 1, expected unit variant HelperRequest::Ping at line 1 column 10"),
      bad("sync without settings and rules", R"({"cmd":"sync"})", "missing field `settings` at line 1 column 14"),
      bad("sync without rules", R"({"cmd":"sync","settings":)" + kSettings + "}", "missing field `rules` at line 1 column 62"),
      bad("rules not an array", R"({"cmd":"sync","settings":)" + kSettings + R"(,"rules":{}})",
          "invalid type: map, expected a sequence at line 1 column 71"),
      bad("array sync short", R"(["sync",)" + kSettings + "]",
          "invalid length 1, expected struct variant HelperRequest::Sync with 2 elements at line 1 column 45"),
      bad("array sync long", R"(["sync",)" + kSettings + ",[],3]",
          "invalid length 3, expected struct variant HelperRequest::Sync with 2 elements at line 1 column 50"),
      bad("rule without updatedAt",
          sync_head + R"({"id":"a","processName":"a","inbound":"allow","outbound":"allow"}]})",
          "missing field `updatedAt` at line 1 column 136"),
      bad("updatedAt with a fraction",
          sync_head + R"({"id":"a","processName":"a","inbound":"allow","outbound":"allow","updatedAt":1.5}]})",
          "invalid type: floating point `1.5`, expected a signed 64-bit integer at line 1 column 151"),
      bad("updatedAt of 2^63",
          sync_head + R"({"id":"a","processName":"a","inbound":"allow","outbound":"allow","updatedAt":9223372036854775808}]})",
          "invalid value: integer `9223372036854775808`, expected a signed 64-bit integer at line 1 column 167"),
      bad("rule array short", sync_head + R"(["a","a",null,"allow","allow"]]})",
          "invalid length 5, expected struct AppFirewallRule with 6 elements at line 1 column 101"),
      bad("enum object with two keys",
          sync_head + R"({"id":"a","processName":"a","inbound":{"block":null,"allow":null},"outbound":"allow","updatedAt":1}]})",
          "invalid value: map, expected map with a single key at line 1 column 131"),
      bad("enum of the wrong kind",
          sync_head + R"({"id":"a","processName":"a","inbound":3,"outbound":"allow","updatedAt":1}]})",
          "invalid type: integer `3`, expected string or map at line 1 column 110"),
      bad("unknown action",
          sync_head + R"({"id":"a","processName":"a","inbound":"Block","outbound":"allow","updatedAt":1}]})",
          "unknown variant `Block`, expected one of `allow`, `block`, `ask` at line 1 column 116"),
      bad("NUL in a process name",
          sync_head + kRule + R"(,{"id":"a","processName":"a\u0000b","inbound":"allow","outbound":"block","updatedAt":1}]})",
          "rule 1: `processName` holds a NUL character"),
      bad("NUL in a path", sync_head + R"({"id":"a","processName":"a","executablePath":"/bin/a\u0000/etc/x","inbound":"allow","outbound":"block","updatedAt":1}]})",
          "rule 0: `executablePath` holds a NUL character"),
      bad("NUL in an id", sync_head + R"({"id":"proc:a\u0000","processName":"a","inbound":"allow","outbound":"block","updatedAt":1}]})",
          "rule 0: `id` holds a NUL character"),
      bad("NUL in the array form", R"(["sync",)" + kSettings + R"(,[["a","a\u0000","/x","allow","block",1]]])",
          "rule 0: `processName` holds a NUL character"),
      bad("settings twice", R"({"cmd":"sync","settings":)" + kSettings + R"(,"settings":)" + kSettings + R"(,"rules":[]})",
          "duplicate field `settings`"),
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_frame<HelperRequest>(c.frame);
    ASSERT_FALSE(decoded);
    // For this one case only the start of the message is fixed; the position after it may vary.
    // The other errors must match to the last character.
    if (c.error == "duplicate field `settings`") {
      EXPECT_TRUE(decoded.error().starts_with(c.error)) << decoded.error();
    } else {
      EXPECT_EQ(decoded.error(), c.error);
    }
  }
}

TEST(EncodeRequest, WritesCompactJsonThatReadsBack) {
  EXPECT_EQ(request_json(PingRequest{}), R"({"cmd":"ping"})");
  EXPECT_EQ(request_json(ShutdownRequest{}), R"({"cmd":"shutdown"})");
  // The same text that the decoder accepts must come out again character for character, which
  // fixes the key order and rules out blanks.
  EXPECT_EQ(request_json(sync_value()), R"({"cmd":"sync","settings":)" + kSettings + R"(,"rules":[)" + kRule + "]}");
  // The alternatives are different types, so each is wrapped in HelperRequest to give the list a
  // single element type.
  for (const HelperRequest& r : {HelperRequest(PingRequest{}), HelperRequest(sync_value()), HelperRequest(ShutdownRequest{})}) {
    auto frame = encode_frame(r);
    ASSERT_TRUE(frame);
    // value() throws if decoding failed, which the test reports as a failure; dereferencing an
    // expected without a value would be undefined.
    EXPECT_EQ(decode_frame<HelperRequest>(*frame).value(), r);
  }
}

TEST(Response, LeavesAbsentMembersOut) {
  const HelperResponse ping{true, std::nullopt, std::nullopt};
  const HelperResponse sync{true, FirewallSyncResult{FirewallSyncState::DryRun, "Wrote 1 rule"}, std::nullopt};
  const HelperResponse failed{false, std::nullopt, "IPC response too large"};
  EXPECT_EQ(response_json(ping), R"({"ok":true})");
  EXPECT_EQ(response_json(sync), R"({"ok":true,"result":{"syncState":"dryRun","message":"Wrote 1 rule"}})");
  EXPECT_EQ(response_json(failed), R"({"ok":false,"error":"IPC response too large"})");
  // Members left out when writing come back as nullopt, so nothing is lost by omitting them.
  for (const auto& r : {ping, sync, failed}) EXPECT_EQ(decode_frame<HelperResponse>(*encode_frame(r)).value(), r);
}

TEST(DecodeResponse, AcceptedAndRefusedForms) {
  // The expected member holds either a response or an error text, so accepted and refused forms
  // can share one table.
  struct Case {
    std::string payload;
    std::expected<HelperResponse, std::string> expected;
  };
  // An object may leave out result and error or set them to null, and the order of its keys is
  // free. The array form has no such freedom: it needs all three places, so [true,null] is refused
  // for its length of 2. Names are matched with their case, so Synced is not synced. A second ok
  // is refused as soon as its key has been read: the text up to the first comma has 11 characters
  // and the key 4 more, which gives column 15.
  const Case cases[] = {
      {R"({"ok":true,"result":null,"error":null,"extra":1})", HelperResponse{true, std::nullopt, std::nullopt}},
      {R"([false,null,"x"])", HelperResponse{false, std::nullopt, "x"}},
      {R"({"result":{"message":"m","syncState":{"synced":null}},"ok":true})",
       HelperResponse{true, FirewallSyncResult{FirewallSyncState::Synced, "m"}, std::nullopt}},
      {R"({"result":["synced","m"],"ok":true})",
       HelperResponse{true, FirewallSyncResult{FirewallSyncState::Synced, "m"}, std::nullopt}},
      {R"({"error":"x"})", std::unexpected("missing field `ok` at line 1 column 13")},
      {R"({"ok":1})", std::unexpected("invalid type: integer `1`, expected a boolean at line 1 column 7")},
      {R"([true,null])", std::unexpected("invalid length 2, expected struct HelperResponse with 3 elements at line 1 column 11")},
      {R"({"ok":true,"result":{"syncState":"Synced","message":"m"}})",
       std::unexpected("unknown variant `Synced`, expected one of `pendingElevation`, `dryRun`, `synced`, `unsupported` at line 1 column 41")},
      {R"({"ok":true,"ok":true})", std::unexpected("duplicate field `ok` at line 1 column 15")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    auto decoded = decode_frame<HelperResponse>(frame_of(c.payload));
    // Tests whether the case expects success; the error branch must also find that decoding failed
    // before it may read the error.
    if (c.expected) {
      ASSERT_TRUE(decoded) << decoded.error();
      EXPECT_EQ(*decoded, *c.expected);
    } else {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error(), c.expected.error());
    }
  }
}

}  // namespace
}  // namespace pelvorn::ipc
