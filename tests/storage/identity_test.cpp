/*
 * Tests the identity file. Parsing JSON text into a stored identity must fail with one of three
 * messages depending on the fault. Turning a stored identity into a device identity runs through
 * injectable unprotect and derive steps. Writing the file back must reproduce an exact text.
 * Reject cases include pairs of faults that fix the order of checks: structural damage first, then
 * invalid values, then the Base64 of the key. Fake key steps record their inputs, so tests can see
 * which step ran and with what bytes, and a round trip feeds serialized text back through the
 * reader.
 */
#include "storage/identity.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "storage/key_protection.h"

namespace brelmo {
namespace {

// The lowercase hyphenated form; every accepted spelling must format back to exactly this text.
constexpr const char* kId = "3f0c2a9e-5b1d-4c6e-9a7f-0d2e4b6c8a10";

// A well-formed identity; each case replaces one member's raw JSON value.
struct Members {
  // Raw JSON text rather than a string value, so this is the unquoted number 1.
  std::string format_version = "1";
  // Already includes its quotes: with_id adds quotes, while with_raw_id inserts the text as given.
  std::string device_id = std::string("\"") + kId + "\"";
  std::string protected_key = "\"AQIDBA==\"";  // bytes 01 02 03 04
  // A millisecond fraction with a +00:00 offset.
  std::string created_at = "\"2026-03-01T10:15:30.123+00:00\"";
};

// Fixed member order and two-space indentation. The text ends with "\n}", so substr(0, size - 2)
// strips exactly those two characters, which lets the reject cases append extra members before a
// new closing brace.
std::string identity_json(const Members& m) {
  return "{\n  \"FormatVersion\": " + m.format_version + ",\n  \"DeviceId\": " + m.device_id +
         ",\n  \"ProtectedDeviceKey\": " + m.protected_key + ",\n  \"CreatedAtUtc\": " + m.created_at + "\n}";
}

// The well-formed members with one raw JSON value replaced; `quoted` makes a JSON string of it.
Members with(std::string Members::*member, std::string raw) {
  Members m;
  // The pointer to member selects which field receives the raw text.
  m.*member = std::move(raw);
  return m;
}
std::string quoted(const std::string& v) { return "\"" + v + "\""; }

// The with_raw_ variants insert non-string JSON. The others wrap the value in quotes without
// escaping, so the value must contain no quote.
Members with_version(std::string v) { return with(&Members::format_version, std::move(v)); }
Members with_id(const std::string& v) { return with(&Members::device_id, quoted(v)); }
Members with_raw_id(std::string v) { return with(&Members::device_id, std::move(v)); }
Members with_key(const std::string& v) { return with(&Members::protected_key, quoted(v)); }
Members with_raw_key(std::string v) { return with(&Members::protected_key, std::move(v)); }
Members with_time(const std::string& v) { return with(&Members::created_at, quoted(v)); }
Members with_raw_time(std::string v) { return with(&Members::created_at, std::move(v)); }

// Built once from the default members; many cases derive from it by cutting or appending text.
const std::string kValid = identity_json(Members{});

struct RejectCase {
  const char* what;
  std::string text;
  const char* message;
};

// Built on first use and kept for the rest of the process.
const std::vector<RejectCase>& reject_cases() {
  // Three groups of messages. kIdentityDamaged covers text that is not a well-formed identity
  // object: bad JSON, wrong types, missing, repeated or miscased keys, and unparseable ids.
  // kIdentityInvalid covers well-formed records with an unsupported version, a nil id or a bad
  // timestamp. kProtectedKeyInvalid covers key text that is not canonical Base64. FormatVersion
  // must be a plain unsigned integer that fits in 32 bits: 4294967296 counts as damage, while
  // 4294967295 parses and is then invalid.
  static const std::vector<RejectCase> cases = {
      // The file is not a well-formed identity record.
      {"empty", "", kIdentityDamaged},
      {"only whitespace", " \r\n\t", kIdentityDamaged},
      {"null", "null", kIdentityDamaged},
      {"array", "[" + kValid + "]", kIdentityDamaged},
      {"string at top", "\"x\"", kIdentityDamaged},
      {"cut short", kValid.substr(0, kValid.size() - 1), kIdentityDamaged},
      {"trailing garbage", kValid + "x", kIdentityDamaged},
      {"second object", kValid + "{}", kIdentityDamaged},
      {"byte-order mark left in", "\xEF\xBB\xBF" + kValid, kIdentityDamaged},
      {"comment", "/* c */" + kValid, kIdentityDamaged},
      {"trailing comma", kValid.substr(0, kValid.size() - 2) + ",\n}", kIdentityDamaged},
      {"missing FormatVersion",
       "{\"DeviceId\": \"" + std::string(kId) +
           "\", \"ProtectedDeviceKey\": \"AQIDBA==\", \"CreatedAtUtc\": \"2026-03-01T10:15:30Z\"}",
       kIdentityDamaged},
      {"missing DeviceId",
       "{\"FormatVersion\": 1, \"ProtectedDeviceKey\": \"AQIDBA==\", \"CreatedAtUtc\": \"2026-03-01T10:15:30Z\"}",
       kIdentityDamaged},
      {"missing ProtectedDeviceKey",
       "{\"FormatVersion\": 1, \"DeviceId\": \"" + std::string(kId) + "\", \"CreatedAtUtc\": \"2026-03-01T10:15:30Z\"}",
       kIdentityDamaged},
      {"missing CreatedAtUtc",
       "{\"FormatVersion\": 1, \"DeviceId\": \"" + std::string(kId) + "\", \"ProtectedDeviceKey\": \"AQIDBA==\"}",
       kIdentityDamaged},
      {"key in other case",
       "{\"formatVersion\": 1, \"DeviceId\": \"" + std::string(kId) +
           "\", \"ProtectedDeviceKey\": \"AQIDBA==\", \"CreatedAtUtc\": \"2026-03-01T10:15:30Z\"}",
       kIdentityDamaged},
      {"repeated DeviceId", kValid.substr(0, kValid.size() - 2) + ",\n  \"DeviceId\": \"" + kId + "\"\n}",
       kIdentityDamaged},
      {"repeated FormatVersion", kValid.substr(0, kValid.size() - 2) + ",\n  \"FormatVersion\": 1\n}",
       kIdentityDamaged},
      {"FormatVersion as string", identity_json(with_version("\"1\"")), kIdentityDamaged},
      {"FormatVersion as float", identity_json(with_version("1.0")), kIdentityDamaged},
      {"FormatVersion with exponent", identity_json(with_version("1e0")), kIdentityDamaged},
      {"FormatVersion negative", identity_json(with_version("-1")), kIdentityDamaged},
      {"FormatVersion minus zero", identity_json(with_version("-0")), kIdentityDamaged},
      {"FormatVersion above 32 bits", identity_json(with_version("4294967296")), kIdentityDamaged},
      {"FormatVersion above 64 bits", identity_json(with_version("18446744073709551617")), kIdentityDamaged},
      {"FormatVersion boolean", identity_json(with_version("true")), kIdentityDamaged},
      {"FormatVersion null", identity_json(with_version("null")), kIdentityDamaged},
      {"FormatVersion array", identity_json(with_version("[1]")), kIdentityDamaged},
      {"DeviceId as number", identity_json(with_raw_id("12")), kIdentityDamaged},
      {"DeviceId as object", identity_json(with_raw_id("{}")), kIdentityDamaged},
      {"DeviceId not a uuid", identity_json(with_id("not-a-uuid")), kIdentityDamaged},
      {"DeviceId too short", identity_json(with_id("3f0c2a9e-5b1d-4c6e-9a7f-0d2e4b6c8a1")), kIdentityDamaged},
      {"DeviceId in parentheses", identity_json(with_id("(3f0c2a9e-5b1d-4c6e-9a7f-0d2e4b6c8a10)")), kIdentityDamaged},
      {"DeviceId braced without hyphens", identity_json(with_id("{3f0c2a9e5b1d4c6e9a7f0d2e4b6c8a10}")),
       kIdentityDamaged},
      {"DeviceId urn without hyphens", identity_json(with_id("urn:uuid:3f0c2a9e5b1d4c6e9a7f0d2e4b6c8a10")),
       kIdentityDamaged},
      {"ProtectedDeviceKey as number", identity_json(with_raw_key("5")), kIdentityDamaged},
      {"ProtectedDeviceKey as array", identity_json(with_raw_key("[\"AQIDBA==\"]")), kIdentityDamaged},
      {"CreatedAtUtc as number", identity_json(with_raw_time("20260301")), kIdentityDamaged},
      {"CreatedAtUtc null", identity_json(with_raw_time("null")), kIdentityDamaged},
      {"invalid UTF-8 in a string", identity_json(with_time("2026-03-01T10:15:30Z\xC3")), kIdentityDamaged},
      {"damage wins over invalid values", identity_json([] {
         // The string version "2" is damage and the nil id alone would be invalid; the damage must
         // be the one reported.
         Members m = with_version("\"2\"");
         m.device_id = "\"00000000-0000-0000-0000-000000000000\"";
         return m;
       }()),
       kIdentityDamaged},
      // Well-formed, but not an identity of this agent.
      {"FormatVersion 0", identity_json(with_version("0")), kIdentityInvalid},
      {"FormatVersion 2", identity_json(with_version("2")), kIdentityInvalid},
      {"FormatVersion largest", identity_json(with_version("4294967295")), kIdentityInvalid},
      {"nil DeviceId", identity_json(with_id("00000000-0000-0000-0000-000000000000")), kIdentityInvalid},
      {"month 13", identity_json(with_time("2026-13-01T00:00:00Z")), kIdentityInvalid},
      {"30 February", identity_json(with_time("2026-02-30T00:00:00Z")), kIdentityInvalid},
      {"hour 24", identity_json(with_time("2026-03-01T24:00:00Z")), kIdentityInvalid},
      {"no offset", identity_json(with_time("2026-03-01T10:15:30")), kIdentityInvalid},
      {"offset without colon", identity_json(with_time("2026-03-01T10:15:30+0100")), kIdentityInvalid},
      {"empty fraction", identity_json(with_time("2026-03-01T10:15:30.Z")), kIdentityInvalid},
      {"ten fraction digits", identity_json(with_time("2026-03-01T10:15:30.1234567890Z")), kIdentityInvalid},
      {"date only", identity_json(with_time("2026-03-01")), kIdentityInvalid},
      {"empty time", identity_json(with_time("")), kIdentityInvalid},
      {"invalid wins over bad Base64", identity_json([] {
         // Version 2 is invalid and "*" is not Base64; the invalid message must win, so values are
         // checked before the key is decoded.
         Members m = with_version("2");
         m.protected_key = "\"*\"";
         return m;
       }()),
       kIdentityInvalid},
      // The protected key is not canonical Base64.
      {"no padding", identity_json(with_key("AQIDBA")), kProtectedKeyInvalid},
      {"length not a multiple of four", identity_json(with_key("AQIDBA=")), kProtectedKeyInvalid},
      {"too much padding", identity_json(with_key("AQIDBA===")), kProtectedKeyInvalid},
      {"padding in the middle", identity_json(with_key("AQ==BA==")), kProtectedKeyInvalid},
      {"only padding", identity_json(with_key("====")), kProtectedKeyInvalid},
      {"non-zero bits in the last symbol", identity_json(with_key("AQIDBB==")), kProtectedKeyInvalid},
      {"non-zero bits before one pad", identity_json(with_key("AQIDBAF=")), kProtectedKeyInvalid},
      {"URL-safe alphabet", identity_json(with_key("-_8=")), kProtectedKeyInvalid},
      {"embedded space", identity_json(with_key("AQID BA=")), kProtectedKeyInvalid},
      {"escaped line feed", identity_json(with_key("AQID\\nBA==")), kProtectedKeyInvalid},
  };
  return cases;
}

// Each case must fail with its group's message; the ASSERT stops at the first case that
// unexpectedly parses.
TEST(ReadStoredIdentity, RejectsEachFaultWithItsMessage) {
  for (const RejectCase& c : reject_cases()) {
    const Result<StoredIdentity, std::string> result = read_stored_identity(c.text);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error(), c.message) << c.what;
  }
}

struct AcceptCase {
  const char* what;
  std::string text;
};

// Accepted forms include surrounding whitespace, any member order, and unknown members, even
// repeated or holding known names nested inside. The id may be upper case, braced, prefixed with
// urn:uuid: or written as 32 bare digits. Timestamps may use Z or a numeric offset, lowercase t
// and z, or a space separator, with up to nine fraction digits, a leap day or second 60.
TEST(ReadStoredIdentity, AcceptsEveryAllowedVariant) {
  const std::string tail = ", \"ProtectedDeviceKey\": \"AQIDBA==\", \"CreatedAtUtc\": \"2026-03-01T10:15:30Z\"}";
  const AcceptCase cases[] = {
      {"as written by the agent", kValid},
      {"surrounding whitespace", " \t\r\n" + kValid + " \t\r\n"},
      {"compact and reordered",
       "{\"CreatedAtUtc\":\"2026-03-01T10:15:30Z\",\"ProtectedDeviceKey\":\"AQIDBA==\",\"DeviceId\":\"" +
           std::string(kId) + "\",\"FormatVersion\":1}"},
      {"unknown member",
       "{\"Comment\": {\"DeviceId\": 5, \"DeviceId\": [null]}, \"FormatVersion\": 1, \"DeviceId\": \"" +
           std::string(kId) + "\"" + tail},
      {"unknown member repeated",
       "{\"Extra\": 1, \"Extra\": \"two\", \"FormatVersion\": 1, \"DeviceId\": \"" + std::string(kId) + "\"" + tail},
      {"uppercase id", identity_json(with_id("3F0C2A9E-5B1D-4C6E-9A7F-0D2E4B6C8A10"))},
      {"braced id", identity_json(with_id("{3f0c2a9e-5b1d-4c6e-9a7f-0d2e4b6c8a10}"))},
      {"urn id", identity_json(with_id("urn:uuid:3f0c2a9e-5b1d-4c6e-9a7f-0d2e4b6c8a10"))},
      {"32-digit id", identity_json(with_id("3f0c2a9e5b1d4c6e9a7f0d2e4b6c8a10"))},
      {"offset Z", identity_json(with_time("2026-03-01T10:15:30Z"))},
      {"offset +02:00", identity_json(with_time("2026-03-01T10:15:30+02:00"))},
      {"negative offset", identity_json(with_time("2026-03-01T10:15:30.5-05:30"))},
      {"lowercase t and z", identity_json(with_time("2026-03-01t10:15:30z"))},
      {"space separator", identity_json(with_time("2026-03-01 10:15:30+00:00"))},
      {"nine fraction digits", identity_json(with_time("2026-03-01T10:15:30.123456789+00:00"))},
      {"leap day", identity_json(with_time("2024-02-29T23:59:59Z"))},
      {"leap second", identity_json(with_time("2016-12-31T23:59:60Z"))},
      {"year far in the past", identity_json(with_time("0226-03-01T10:15:30.123+00:00"))},
      {"last possible year", identity_json(with_time("9999-12-31T23:59:59.999999999-23:59"))},
  };
  for (const AcceptCase& c : cases) {
    const Result<StoredIdentity, std::string> result = read_stored_identity(c.text);
    ASSERT_TRUE(result.has_value()) << c.what << ": " << result.error();
    // Every id spelling must format back to the same lowercase hyphenated text.
    EXPECT_EQ(format_uuid(result->device_id), kId) << c.what;
    // Only the first four key bytes are compared, and they must be 01 02 03 04 in every case.
    EXPECT_EQ(std::vector<std::uint8_t>(result->protected_key.data(), result->protected_key.data() + 4),
              (std::vector<std::uint8_t>{1, 2, 3, 4}))
        << c.what;
  }
}

// Stands in for DPAPI and CNG: the "key" is the blob repeated to 32 bytes, the "credential"
// the key with every byte inverted; both note what they were given.
struct FakeKeySteps {
  // The blob passed to the unprotect step; it stays empty if that step never ran.
  std::vector<std::uint8_t> unprotected_blob;
  // The key passed to the derive step; empty means the derive step was not reached.
  std::vector<std::uint8_t> derived_from;
  // When set, the unprotect step records its input and then fails with this message.
  std::optional<std::string> unprotect_failure;
  std::optional<std::string> derive_failure;

  // The lambdas capture this, so the returned steps must not be used after the fake is gone.
  DeviceKeySteps steps() {
    return DeviceKeySteps{[this](std::span<const std::uint8_t> blob) -> Result<SecretBytes, std::string> {
                            unprotected_blob.assign(blob.begin(), blob.end());
                            if (unprotect_failure) return fail(*unprotect_failure);
                            SecretBytes key(kDeviceKeySize);
                            // Repeats the blob cyclically: for blob 01 02 03 04, key byte 5 is
                            // blob[5 % 4], which is 02.
                            for (std::size_t i = 0; i < key.size(); ++i) key[i] = blob[i % blob.size()];
                            return key;
                          },
                          [this](std::span<const std::uint8_t> key) -> Result<SecretBytes, std::string> {
                            derived_from.assign(key.begin(), key.end());
                            if (derive_failure) return fail(*derive_failure);
                            SecretBytes credential(key.size());
                            for (std::size_t i = 0; i < key.size(); ++i)
                              credential[i] = static_cast<std::uint8_t>(~key[i]);
                            return credential;
                          }};
  }
};

// Byte 5 is traced through both fakes: the decoded blob 01 02 03 04 gives key byte 02, and the
// credential holds the inverse of 02.
TEST(ParseStoredIdentity, UnprotectsTheDecodedBlobAndDerivesTheCredentialFromTheKey) {
  FakeKeySteps fake;
  const Result<DeviceIdentity, std::string> identity = parse_stored_identity_with(kValid, fake.steps());
  ASSERT_TRUE(identity.has_value()) << identity.error();
  EXPECT_EQ(format_uuid(identity->device_id), kId);
  EXPECT_EQ(fake.unprotected_blob, (std::vector<std::uint8_t>{1, 2, 3, 4}));
  ASSERT_EQ(fake.derived_from.size(), kDeviceKeySize);
  EXPECT_EQ(fake.derived_from[5], 2);
  ASSERT_EQ(identity->device_credential.size(), kDeviceKeySize);
  EXPECT_EQ(identity->device_credential[5], static_cast<std::uint8_t>(~2));
}

TEST(ParseStoredIdentity, PassesOnTheMessagesOfTheKeySteps) {
  struct Case {
    const char* what;
    std::optional<std::string> unprotect_failure;
    std::optional<std::string> derive_failure;
    std::string expected;
    bool derive_reached;
  };
  // An unprotect failure must stop before the derive step; a derive failure must be passed on
  // unchanged.
  const Case cases[] = {
      {"DPAPI refuses", kDpapiFailed, std::nullopt, kDpapiFailed, false},
      {"wrong key length", kDeviceKeyLengthInvalid, std::nullopt, kDeviceKeyLengthInvalid, false},
      {"credential fails", std::nullopt, std::string("derive failed"), "derive failed", true},
  };
  for (const Case& c : cases) {
    FakeKeySteps fake;
    fake.unprotect_failure = c.unprotect_failure;
    fake.derive_failure = c.derive_failure;
    const Result<DeviceIdentity, std::string> identity = parse_stored_identity_with(kValid, fake.steps());
    ASSERT_FALSE(identity.has_value()) << c.what;
    EXPECT_EQ(identity.error(), c.expected) << c.what;
    // A non-empty derived_from is the sign that the derive step ran.
    EXPECT_EQ(!fake.derived_from.empty(), c.derive_reached) << c.what;
  }
}

TEST(ParseStoredIdentity, StopsBeforeDpapiWhenTheFileIsWrong) {
  FakeKeySteps fake;
  const Result<DeviceIdentity, std::string> identity =
      parse_stored_identity_with(identity_json(with_key("AQIDBA")), fake.steps());
  ASSERT_FALSE(identity.has_value());
  EXPECT_EQ(identity.error(), kProtectedKeyInvalid);
  // A key that is not canonical Base64 is rejected before the unprotect step receives any bytes.
  EXPECT_TRUE(fake.unprotected_blob.empty());
}

// A fixed instant where only the nanoseconds vary.
UtcTime at(std::uint32_t nanosecond) { return utc_from_civil(CivilTime{2026, 3, 1, 10, 15, 30, nanosecond}); }

TEST(FormatCreatedAt, WritesTheFewestFractionDigitsAndAZeroOffset) {
  struct Case {
    std::uint32_t nanosecond;
    const char* expected;
  };
  // The fraction is shortened in steps of three digits: 123000000 gives .123, 123456000 gives
  // .123456, 123456700 keeps all nine, 1 gives .000000001, and 0 gives no fraction at all.
  const Case cases[] = {
      {0, "2026-03-01T10:15:30+00:00"},
      {123000000, "2026-03-01T10:15:30.123+00:00"},
      {123456000, "2026-03-01T10:15:30.123456+00:00"},
      {123456700, "2026-03-01T10:15:30.123456700+00:00"},
      {1, "2026-03-01T10:15:30.000000001+00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_created_at(at(c.nanosecond)), c.expected);
}

SecretBytes bytes_of(std::vector<std::uint8_t> v) { return SecretBytes(v.data(), v.size()); }

TEST(SerializeStoredIdentity, WritesTheSixLineFileByteForByte) {
  // Key bytes FB FF 00 10, chosen so the expected Base64 contains + and / and ends in padding.
  const StoredIdentity identity{*parse_uuid(kId), bytes_of({0xFB, 0xFF, 0x00, 0x10})};
  const Result<std::string, std::string> text = serialize_stored_identity(identity, at(123456700));
  ASSERT_TRUE(text.has_value());
  // The version is written as the bare number 1, and there is no newline after the closing brace.
  EXPECT_EQ(*text,
            "{\n"
            "  \"FormatVersion\": 1,\n"
            "  \"DeviceId\": \"3f0c2a9e-5b1d-4c6e-9a7f-0d2e4b6c8a10\",\n"
            "  \"ProtectedDeviceKey\": \"+/8AEA==\",\n"
            "  \"CreatedAtUtc\": \"2026-03-01T10:15:30.123456700+00:00\"\n"
            "}");
}

TEST(SerializeStoredIdentity, ReadsBackAsTheSameIdentity) {
  // 198 bytes, each i * 7 kept to its low 8 bits, so the values wrap past 255. 198 is a multiple
  // of three, so the Base64 text needs no padding.
  std::vector<std::uint8_t> blob(198);
  for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<std::uint8_t>(i * 7);
  const StoredIdentity identity{*parse_uuid(kId), bytes_of(blob)};
  const Result<std::string, std::string> text = serialize_stored_identity(identity, at(0));
  ASSERT_TRUE(text.has_value());
  const Result<StoredIdentity, std::string> back = read_stored_identity(*text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->device_id, identity.device_id);
  // Only the id and the key bytes are compared; the timestamp is not checked.
  EXPECT_EQ(back->protected_key, identity.protected_key);
}

}  // namespace
}  // namespace brelmo
