#include "storage/identity.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>

#include "base/base64.h"

namespace brelmo {
namespace {

using Json = nlohmann::json;

enum class Member { FormatVersion, DeviceId, ProtectedDeviceKey, CreatedAtUtc, Other };

Member member_named(std::string_view key) {
  if (key == "FormatVersion") return Member::FormatVersion;
  if (key == "DeviceId") return Member::DeviceId;
  if (key == "ProtectedDeviceKey") return Member::ProtectedDeviceKey;
  if (key == "CreatedAtUtc") return Member::CreatedAtUtc;
  return Member::Other;
}

struct IdentityMembers {
  std::optional<std::uint64_t> format_version;
  std::optional<std::string> device_id;
  std::optional<std::string> protected_key;
  std::optional<std::string> created_at;
};

// Follows the parser's events and accepts only one top-level object in which each of the four
// members appears once with its type; other members may hold anything. Returning false ends
// the parse, which the caller reports as a damaged file. The DOM reader would silently keep
// the last of repeated keys, hence the event walk.
class IdentityEvents {
 public:
  explicit IdentityEvents(IdentityMembers& out) : out_(out) {}

  bool null() { return other_value(); }
  bool boolean(bool) { return other_value(); }
  bool number_integer(Json::number_integer_t) { return other_value(); }
  bool number_float(Json::number_float_t, const Json::string_t&) { return other_value(); }
  bool binary(Json::binary_t&) { return false; }

  bool number_unsigned(Json::number_unsigned_t value) {
    if (!in_top_object() || member_ != Member::FormatVersion) return other_value();
    if (value > 0xFFFFFFFFu) return false;
    out_.format_version = value;
    return true;
  }

  bool string(Json::string_t& value) {
    if (!in_top_object()) return other_value();
    switch (member_) {
      case Member::DeviceId: out_.device_id = std::move(value); return true;
      case Member::ProtectedDeviceKey: out_.protected_key = std::move(value); return true;
      case Member::CreatedAtUtc: out_.created_at = std::move(value); return true;
      case Member::FormatVersion: return false;
      case Member::Other: return true;
    }
    return false;
  }

  bool start_object(std::size_t) { return open_container(true); }
  bool start_array(std::size_t) { return open_container(false); }
  bool end_object() { return close_container(); }
  bool end_array() { return close_container(); }

  bool key(Json::string_t& name) {
    if (depth_ != 1) return true;
    member_ = member_named(name);
    if (member_ == Member::Other) return true;
    bool& seen = seen_[static_cast<int>(member_)];
    if (seen) return false;
    seen = true;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

 private:
  bool in_top_object() const { return depth_ == 1; }

  // A scalar where the top-level object or one of the four members should be.
  bool other_value() const {
    if (depth_ == 0) return false;
    return !in_top_object() || member_ == Member::Other;
  }

  bool open_container(bool is_object) {
    if (depth_ == 0 && !is_object) return false;
    if (in_top_object() && member_ != Member::Other) return false;
    ++depth_;
    return true;
  }

  bool close_container() {
    --depth_;
    return true;
  }

  IdentityMembers& out_;
  std::size_t depth_ = 0;
  Member member_ = Member::Other;
  bool seen_[4] = {};
};

// The forms a stored identifier may take: 32 digits, hyphenated, hyphenated in braces, or the
// URN. The shared parser also reads parenthesised and braced 32-digit forms, which are refused.
std::optional<Uuid> parse_device_id(std::string_view text) {
  if (text.starts_with('(')) return std::nullopt;
  if (text.starts_with('{') && text.size() != 38) return std::nullopt;
  return parse_uuid(text);
}

std::optional<IdentityMembers> read_members(std::string_view text) {
  // The JSON reader would skip a byte-order mark; the file reader has already removed those
  // that belong to the file, so one left here is damage.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  IdentityMembers members;
  try {
    IdentityEvents events(members);
    if (!Json::sax_parse(text.begin(), text.end(), &events, nlohmann::json::input_format_t::json, true, false)) {
      return std::nullopt;
    }
  } catch (...) {
    return std::nullopt;
  }
  if (!members.format_version || !members.device_id || !members.protected_key || !members.created_at) {
    return std::nullopt;
  }
  return members;
}

}  // namespace

std::string format_created_at(UtcTime created_at) {
  std::string text = format_rfc3339_utc(created_at);
  text.pop_back();  // the "Z"
  text += "+00:00";
  return text;
}

Result<StoredIdentity, std::string> read_stored_identity(std::string_view text) {
  const std::optional<IdentityMembers> members = read_members(text);
  if (!members) return fail(std::string(kIdentityDamaged));
  const std::optional<Uuid> device_id = parse_device_id(*members->device_id);
  if (!device_id) return fail(std::string(kIdentityDamaged));

  if (*members->format_version != 1 || *device_id == Uuid{} || !parse_rfc3339_fields(*members->created_at)) {
    return fail(std::string(kIdentityInvalid));
  }
  std::optional<SecretBytes> blob = base64_decode_secret(*members->protected_key);
  if (!blob) return fail(std::string(kProtectedKeyInvalid));
  return StoredIdentity{*device_id, std::move(*blob)};
}

Result<DeviceIdentity, std::string> parse_stored_identity_with(std::string_view text, const DeviceKeySteps& steps) {
  Result<StoredIdentity, std::string> stored = read_stored_identity(text);
  if (!stored) return fail(std::move(stored.error()));
  Result<SecretBytes, std::string> key = steps.unprotect(stored->protected_key.span());
  if (!key) return fail(std::move(key.error()));
  Result<SecretBytes, std::string> credential = steps.derive_credential(key->span());
  if (!credential) return fail(std::move(credential.error()));
  return DeviceIdentity{stored->device_id, std::move(*credential)};
}

Result<std::string, std::string> serialize_stored_identity(const StoredIdentity& identity, UtcTime created_at) {
  try {
    nlohmann::ordered_json record;
    record["FormatVersion"] = 1u;
    record["DeviceId"] = format_uuid(identity.device_id);
    record["ProtectedDeviceKey"] = base64_encode(identity.protected_key.span());
    record["CreatedAtUtc"] = format_created_at(created_at);
    return record.dump(2);
  } catch (...) {
    return fail(std::string(kIdentitySerializeFailed));
  }
}

}  // namespace brelmo
