#include "status/classification.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <system_error>

#include "base/unicode.h"
#include "base/utf.h"

namespace brelmo {
namespace {

struct KnownApplication {
  std::string_view key;
  std::string_view friendly_name;
};

constexpr std::array<KnownApplication, 13> kKnownApplications{{
    {"battle.net", "Battle.net"},
    {"chrome", "Google Chrome"},
    {"code", "Visual Studio Code"},
    {"discord", "Discord"},
    {"eadesktop", "EA app"},
    {"epicgameslauncher", "Epic Games Launcher"},
    {"explorer", "Eksplorator plików"},
    {"firefox", "Mozilla Firefox"},
    {"msedge", "Microsoft Edge"},
    {"riotclientservices", "Riot Client"},
    {"steam", "Steam"},
    {"steamwebhelper", "Steam"},
    {"xboxpcapp", "Xbox"},
}};

constexpr std::array<std::string_view, 8> kKnownGames{
    "cs2",
    "fortniteclient-win64-shipping",
    "gta5",
    "league of legends",
    "minecraft.windows",
    "pathofexile",
    "pathofexilesteam",
    "valorant-win64-shipping",
};

constexpr std::array<std::string_view, 3> kGameFolderHints{"\\steamapps\\common\\", "\\xboxgames\\", "\\epic games\\"};

constexpr std::array<std::string_view, 3> kGenericProductNames{"Application", "Microsoft Windows Operating System",
                                                               "Microsoft® Windows® Operating System"};

constexpr std::array<std::string_view, 2> kShippingSuffixes{"-win64-shipping", "-win32-shipping"};
constexpr std::string_view kUnrealBinariesFragment = "\\binaries\\win";
constexpr std::string_view kUnityDataSuffix = "_Data";

constexpr std::array<std::u32string_view, 6> kPlatformSuffixes{U"x64",   U"x86",      U"win32",
                                                               U"win64", U"shipping", U"steam"};

constexpr std::uint32_t kKnownGameConfidence = 95;
constexpr std::uint32_t kStoreFolderConfidence = 80;
constexpr std::uint32_t kEngineConfidence = 75;
constexpr std::uint32_t kGameThreshold = 70;
constexpr std::size_t kMaxTitleExtension = 20;

char fold_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return fold_ascii(x) == fold_ascii(y); });
}

std::string with_backslashes(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), fold_ascii);
  return out;
}

std::size_t scalar_count(std::string_view text) { return utf8_to_utf32(text).size(); }

const KnownApplication* find_known_application(std::string_view key) {
  const auto it = std::find_if(kKnownApplications.begin(), kKnownApplications.end(),
                               [key](const KnownApplication& app) { return app.key == key; });
  return it == kKnownApplications.end() ? nullptr : &*it;
}

// A product name or file description that says more than the executable's own name. A
// window title that merely extends it (a document name after the program's) is preferred.
std::optional<std::string> name_from_version_strings(std::string_view short_name, std::string_view window_title,
                                                     const std::vector<std::string>& version_strings) {
  for (const std::string& value : version_strings) {
    const std::string candidate = normalize_whitespace(value);
    if (candidate.empty() || equals_ignoring_ascii_case(candidate, short_name)) continue;
    const bool generic =
        std::any_of(kGenericProductNames.begin(), kGenericProductNames.end(),
                    [&](std::string_view name) { return equals_ignoring_ascii_case(candidate, name); });
    if (generic) continue;
    const std::string title = normalize_whitespace(window_title);
    const bool title_extends = to_lower_full(title).starts_with(to_lower_full(candidate)) &&
                               title.size() > candidate.size() &&
                               scalar_count(title) <= scalar_count(candidate) + kMaxTitleExtension;
    return title_extends ? title : candidate;
  }
  return std::nullopt;
}

// The game's own folder right below a store library folder names the game better than its
// executable does.
std::optional<std::string> name_from_store_folder(std::string_view image_path) {
  const std::string path = with_backslashes(image_path);
  const std::string folded = ascii_lowercase(path);
  for (std::string_view hint : kGameFolderHints) {
    const std::size_t at = folded.find(hint);
    if (at == std::string::npos) continue;
    std::string_view rest = std::string_view(path).substr(at + hint.size());
    while (!rest.empty()) {
      const std::size_t end = rest.find('\\');
      const std::string_view piece = rest.substr(0, end);
      if (!piece.empty()) return prettify_application_name(piece);
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  return std::nullopt;
}

std::string choose_friendly_name(std::string_view short_name, std::string_view key, std::string_view window_title,
                                 std::string_view image_path, const std::vector<std::string>& version_strings) {
  if (const KnownApplication* app = find_known_application(key)) return std::string(app->friendly_name);
  if (auto name = name_from_version_strings(short_name, window_title, version_strings)) return *name;
  if (auto name = name_from_store_folder(image_path)) return *name;
  std::string title = normalize_whitespace(window_title);
  if (!title.empty() && title != kUntitledWindowTitle) return title;
  return prettify_application_name(short_name);
}

std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// Unity games keep their assets in "<executable name>_Data" next to the executable.
bool has_unity_data_folder(std::string_view image_path, std::string_view short_name) {
  if (image_path.empty() || !is_valid_utf8(image_path) || !is_valid_utf8(short_name)) return false;
  try {
    const std::filesystem::path parent = utf8_path(image_path).parent_path();
    if (parent.empty()) return false;
    std::string folder_name(short_name);
    folder_name += kUnityDataSuffix;
    std::error_code error;
    return std::filesystem::is_directory(parent / utf8_path(folder_name), error);
  } catch (...) {
    // Path conversion can throw on odd input; an unreadable path is simply not a game hint.
    return false;
  }
}

bool is_unreal_shipping_build(std::string_view key, std::string_view folded_path) {
  const bool shipping = std::any_of(kShippingSuffixes.begin(), kShippingSuffixes.end(),
                                    [key](std::string_view suffix) { return key.ends_with(suffix); });
  return shipping && folded_path.find(kUnrealBinariesFragment) != std::string_view::npos;
}

std::uint32_t game_confidence(std::string_view short_name, std::string_view key, std::string_view image_path) {
  const std::string folded_path = to_lower_full(with_backslashes(image_path));
  std::uint32_t confidence = 0;
  if (std::find(kKnownGames.begin(), kKnownGames.end(), key) != kKnownGames.end()) {
    confidence = std::max(confidence, kKnownGameConfidence);
  }
  const bool in_store_folder =
      std::any_of(kGameFolderHints.begin(), kGameFolderHints.end(),
                  [&](std::string_view hint) { return folded_path.find(hint) != std::string::npos; });
  if (in_store_folder) confidence = std::max(confidence, kStoreFolderConfidence);
  // The folder test touches the disk; skip it when it cannot change the outcome.
  if (confidence < kEngineConfidence &&
      (is_unreal_shipping_build(key, folded_path) || has_unity_data_folder(image_path, short_name))) {
    confidence = kEngineConfidence;
  }
  return confidence;
}

bool is_separator(char32_t c) { return c == U'-' || c == U'_' || c == U'.' || c == U' '; }

// Length of a case-insensitive match of one suffix word at text[at], or 0.
std::size_t match_suffix_word(std::u32string_view text, std::size_t at, std::u32string_view word) {
  if (text.size() - at < word.size()) return 0;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (fold_to_ascii_letter(text[at + i]) != word[i]) return 0;
  }
  return word.size();
}

// Where the trailing run of platform and store suffixes begins (text.size() when there is
// none): the leftmost start from which the whole rest is one or more suffix words, each
// optionally preceded by one separator.
std::size_t platform_suffix_start(std::u32string_view text) {
  const std::size_t n = text.size();
  // matches_to_end[p]: text[p..n) is a non-empty run of optionally separated suffix words.
  std::vector<bool> matches_to_end(n + 1, false);
  const auto word_run_from = [&](std::size_t p) {
    for (std::u32string_view word : kPlatformSuffixes) {
      const std::size_t length = match_suffix_word(text, p, word);
      if (length != 0 && (p + length == n || matches_to_end[p + length])) return true;
    }
    return false;
  };
  for (std::size_t p = n; p-- > 0;) {
    matches_to_end[p] = word_run_from(p) || (is_separator(text[p]) && p + 1 < n && word_run_from(p + 1));
  }
  for (std::size_t p = 0; p < n; ++p) {
    if (matches_to_end[p]) return p;
  }
  return n;
}

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

}  // namespace

std::string normalize_whitespace(std::string_view text) {
  const std::u32string scalars = utf8_to_utf32(text);
  std::u32string out;
  out.reserve(scalars.size());
  bool pending_space = false;
  for (char32_t c : scalars) {
    if (is_white_space(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(U' ');
    pending_space = false;
    out.push_back(c);
  }
  return utf32_to_utf8(out);
}

std::string prettify_application_name(std::string_view text) {
  const std::u32string scalars = utf8_to_utf32(text);
  const std::u32string_view kept = std::u32string_view(scalars).substr(0, platform_suffix_start(scalars));
  std::u32string spaced;
  spaced.reserve(kept.size() * 2);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const char32_t c = kept[i];
    if (i > 0 && is_uppercase(c) && (is_lowercase(kept[i - 1]) || is_ascii_digit(kept[i - 1]))) spaced.push_back(U' ');
    spaced.push_back(is_separator(c) ? U' ' : c);
  }
  std::string result = normalize_whitespace(utf32_to_utf8(spaced));
  return result.empty() ? std::string(kUnknownApplicationName) : result;
}

ApplicationClassification classify_application(std::string_view short_name, std::string_view window_title,
                                               std::string_view image_path,
                                               const std::vector<std::string>& version_strings) {
  const std::string key = to_lower_full(short_name);
  ApplicationClassification result;
  result.friendly_name = choose_friendly_name(short_name, key, window_title, image_path, version_strings);
  if (find_known_application(key) != nullptr) {
    result.type = ApplicationType::Application;
    return result;
  }
  result.game_confidence = game_confidence(short_name, key, image_path);
  result.type = result.game_confidence >= kGameThreshold ? ApplicationType::Game : ApplicationType::Unknown;
  return result;
}

}  // namespace brelmo
