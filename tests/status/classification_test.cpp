#include "status/classification.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace brelmo {
namespace {

using Versions = std::vector<std::string>;

struct ClassificationCase {
  const char* what;
  std::string short_name;
  std::string title;
  std::string path;
  Versions versions;
  std::string friendly;
  ApplicationType type;
  std::uint32_t confidence;
};

void expect_case(const ClassificationCase& c) {
  const ApplicationClassification result = classify_application(c.short_name, c.title, c.path, c.versions);
  EXPECT_EQ(result.friendly_name, c.friendly) << c.what;
  EXPECT_EQ(result.type, c.type) << c.what;
  EXPECT_EQ(result.game_confidence, c.confidence) << c.what;
}

constexpr auto kApp = ApplicationType::Application;
constexpr auto kGame = ApplicationType::Game;
constexpr auto kUnknown = ApplicationType::Unknown;

TEST(ClassifyApplication, KnownApplicationsWinOverEverything) {
  const std::string steam_folder = "D:\\SteamLibrary\\steamapps\\common\\Some Game\\";
  const ClassificationCase cases[] = {
      // clang-format off
      {"battle.net", "Battle.net", "x", "C:\\Battle.net\\Battle.net.exe", {"Blizzard", "Blizzard"}, "Battle.net", kApp, 0},
      {"chrome", "chrome", "Nowa karta", "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
       {"Google Chrome", "Google Chrome"}, "Google Chrome", kApp, 0},
      // clang-format on
      {"chrome in a Steam folder", "chrome", "Nowa karta", steam_folder + "chrome.exe", {}, "Google Chrome", kApp, 0},
      {"code", "Code", "main.cpp - brelmo", "", {}, "Visual Studio Code", kApp, 0},
      {"discord", "Discord", "", "", {}, "Discord", kApp, 0},
      {"eadesktop", "EADesktop", "", "", {}, "EA app", kApp, 0},
      // clang-format off
      {"epicgameslauncher", "EpicGamesLauncher", "", "C:\\Program Files\\Epic Games\\Launcher\\x.exe", {},
       "Epic Games Launcher", kApp, 0},
      {"explorer", "explorer", "Pobrane", "C:\\Windows\\explorer.exe", {"Microsoft® Windows® Operating System", ""},
       "Eksplorator plików", kApp, 0},
      // clang-format on
      {"firefox", "FIREFOX", "", "", {}, "Mozilla Firefox", kApp, 0},
      {"msedge", "msedge", "", "", {}, "Microsoft Edge", kApp, 0},
      {"riotclientservices", "RiotClientServices", "", "", {}, "Riot Client", kApp, 0},
      {"steam", "steam", "", steam_folder + "steam.exe", {}, "Steam", kApp, 0},
      {"steamwebhelper", "steamwebhelper", "Steam", "", {"Steam Client WebHelper", ""}, "Steam", kApp, 0},
      {"xboxpcapp", "XboxPcApp", "", "C:\\XboxGames\\x\\XboxPcApp.exe", {}, "Xbox", kApp, 0},
      {"key is the whole name", "chrome2", "", "", {}, "chrome2", kUnknown, 0},
      {"known key ignores a .EXE kept in the short name", "chrome.EXE", "", "", {}, "chrome EXE", kUnknown, 0},
  };
  for (const ClassificationCase& c : cases) expect_case(c);
}

TEST(ClassifyApplication, KnownGamesScore95) {
  const ClassificationCase cases[] = {
      {"cs2 with product name and same title",
       "cs2",
       "Counter-Strike 2",
       "D:\\SteamLibrary\\steamapps\\common\\Counter-Strike Global Offensive\\game\\bin\\win64\\cs2.exe",
       // clang-format off
       {"Counter-Strike 2", "Counter-Strike 2"}, "Counter-Strike 2", kGame, 95},
      {"fortnite", "FortniteClient-Win64-Shipping", "", "", {}, "Fortnite Client", kGame, 95},
      {"gta5", "GTA5", "Grand Theft Auto V", "", {}, "Grand Theft Auto V", kGame, 95},
      {"league", "League of Legends", "League of Legends (TM) Client", "", {}, "League of Legends (TM) Client", kGame, 95},
      // clang-format on
      {"minecraft", "Minecraft.Windows", "", "", {}, "Minecraft Windows", kGame, 95},
      {"pathofexile", "PathOfExile", "", "", {}, "Path Of Exile", kGame, 95},
      {"pathofexilesteam", "PathOfExileSteam", "", "", {}, "Path Of Exile", kGame, 95},
      {"valorant", "VALORANT-Win64-Shipping", "VALORANT  ", "", {}, "VALORANT", kGame, 95},
      {"known game key must match whole", "cs2x", "", "", {}, "cs2x", kUnknown, 0},
  };
  for (const ClassificationCase& c : cases) expect_case(c);
}

TEST(ClassifyApplication, StoreFoldersNameTheGameAndScore80) {
  const ClassificationCase cases[] = {
      // clang-format off
      {"steam library", "hollow_knight", "HK", "D:\\SteamLibrary\\steamapps\\common\\Hollow Knight\\hollow_knight.exe",
       {}, "Hollow Knight", kGame, 80},
      {"xbox games", "HaloInfinite", "", "C:\\XboxGames\\Halo Infinite\\Content\\HaloInfinite.exe", {}, "Halo Infinite",
       kGame, 80},
      {"epic with forward slashes", "RocketLeague", "",
       "C:/Program Files/Epic Games/rocketleague-Win64-Shipping/Binaries/Win64/RocketLeague.exe", {}, "rocketleague",
       kGame, 80},
      {"folder case as in the path", "x", "", "E:\\STEAMAPPS\\COMMON\\PORTAL 2\\x.exe", {}, "PORTAL 2", kGame, 80},
      {"empty pieces skipped", "x", "", "E:\\steamapps\\common\\\\\\Terraria\\x.exe", {}, "Terraria", kGame, 80},
      {"hints tried in their order", "portal", "",
       "C:\\Epic Games\\Tools\\steamapps\\common\\Portal\\portal.exe", {}, "Portal", kGame, 80},
      {"nothing after the hint: next rule, still 80", "tool", "Okno narzędzia", "C:\\XboxGames\\", {}, "Okno narzędzia",
       kGame, 80},
      {"hint needs both backslashes", "tool", "", "C:\\mysteamapps\\commonx\\tool.exe", {}, "tool", kUnknown, 0},
      {"version strings come before the folder", "hk", "", "D:\\steamapps\\common\\Hollow Knight\\hk.exe",
       {"Hollow Knight: Silksong", ""}, "Hollow Knight: Silksong", kGame, 80},
      // clang-format on
  };
  for (const ClassificationCase& c : cases) expect_case(c);
}

TEST(ClassifyApplication, UnrealShippingBuildsScore75) {
  const ClassificationCase cases[] = {
      // clang-format off
      {"win64 shipping under Binaries\\Win64", "MyGame-Win64-Shipping", "",
       "C:\\Games\\MyGame\\Binaries\\Win64\\MyGame-Win64-Shipping.exe", {}, "My Game", kGame, 75},
      {"win32 shipping, path folded", "Old-Win32-Shipping", "Old Game", "C:/GAMES/OLD/BINARIES/WIN32/Old-Win32-Shipping.exe",
       {}, "Old Game", kGame, 75},
      {"shipping without Binaries folder", "MyGame-Win64-Shipping", "", "C:\\Games\\MyGame\\MyGame-Win64-Shipping.exe",
       {}, "My Game", kUnknown, 0},
      {"Binaries folder without shipping suffix", "MyGame", "", "C:\\Games\\MyGame\\Binaries\\Win64\\MyGame.exe", {},
       "My Game", kUnknown, 0},
      {"exactly the 15-byte suffix", "-win64-shipping", "", "C:\\x\\binaries\\win64\\-win64-shipping.exe", {},
       "Nieznana aplikacja", kGame, 75},
      // clang-format on
  };
  for (const ClassificationCase& c : cases) expect_case(c);
}

TEST(ClassifyApplication, VersionStringsAndTheTitleRule) {
  const std::string product = "Paint Studio";
  std::string title_20;  // 20 scalar values (37 bytes) longer than the product name
  std::string title_21;
  title_20 = product + " - ";
  for (int i = 0; i < 17; ++i) title_20 += "ż";
  title_21 = title_20 + "ż";
  const ClassificationCase cases[] = {
      // clang-format off
      {"title extends the product name", "ps", "Paint Studio - picture.png", "", {product, "Paint"},
       "Paint Studio - picture.png", kUnknown, 0},
      // clang-format on
      {"20 more scalar values", "ps", title_20, "", {product, ""}, title_20, kUnknown, 0},
      {"21 more scalar values", "ps", title_21, "", {product, ""}, product, kUnknown, 0},
      {"prefix compared lower-cased", "ps", "PAINT STUDIO - x", "", {product, ""}, "PAINT STUDIO - x", kUnknown, 0},
      {"title equal to the product", "ps", "Paint Studio", "", {product, ""}, product, kUnknown, 0},
      {"title with other words", "ps", "Picture - Paint Studio", "", {product, ""}, product, kUnknown, 0},
      // clang-format off
      {"white space normalised on both", "ps", "  Paint\tStudio   -  a  ", "", {" Paint  Studio ", ""},
       "Paint Studio - a", kUnknown, 0},
      {"generic product name skipped", "notepad", "Bez tytułu — Notatnik", "",
       {"Microsoft® Windows® Operating System", "Notatnik"}, "Notatnik", kUnknown, 0},
      {"generic names in any ASCII case", "x", "", "", {"MICROSOFT® WINDOWS® OPERATING SYSTEM", "Zeszyt"}, "Zeszyt",
       kUnknown, 0},
      {"generic name without marks", "x", "", "", {"microsoft windows operating system", "application"}, "x", kUnknown,
       // clang-format on
       0},
      {"product equal to the short name", "tool", "", "", {"Tool", "Tool Helper"}, "Tool Helper", kUnknown, 0},
      {"product equal to the short name in capitals", "tool", "", "", {"TOOL", ""}, "tool", kUnknown, 0},
      {"white-space-only strings skipped", "gra", "Tytuł", "", {" \u00A0", "\t"}, "Tytuł", kUnknown, 0},
      {"empty version list", "gra", "Tytuł", "", {}, "Tytuł", kUnknown, 0},
  };
  for (const ClassificationCase& c : cases) expect_case(c);
}

TEST(ClassifyApplication, TitleAndShortNameFallbacks) {
  const ClassificationCase cases[] = {
      {"no title marker gives cleaned short name", "my_game.x64", "(brak tytułu)", "", {}, "my game", kUnknown, 0},
      {"marker must match exactly", "my_game", "(brak tytułu) 2", "", {}, "(brak tytułu) 2", kUnknown, 0},
      {"all empty", "", "", "", {}, "Nieznana aplikacja", kUnknown, 0},
      {"title with ideographic space", "x", "Gra\u3000\u3000Przygoda", "", {}, "Gra Przygoda", kUnknown, 0},
      {"title of white space only", "SuperTux", "\u00A0\u2003\u3000", "", {}, "Super Tux", kUnknown, 0},
  };
  for (const ClassificationCase& c : cases) expect_case(c);
}

TEST(ClassifyApplication, NonAsciiNamesUseFullLowerCasing) {
  const ClassificationCase cases[] = {
      // clang-format off
      {"Polish product name", "edytor", "ŻÓŁTY EDYTOR - list.txt", "", {"Żółty Edytor", ""}, "ŻÓŁTY EDYTOR - list.txt",
       kUnknown, 0},
      // İ lowers to i + combining dot, so a title with a plain i does not extend it.
      {"Turkish dotted capital I", "harita", "izmir haritası - merkez", "", {"İZMİR Haritası", ""}, "İZMİR Haritası",
       kUnknown, 0},
      // clang-format on
      {"Turkish I on both sides", "mapa", "İstanbul - mapa", "", {"İSTANBUL", ""}, "İstanbul - mapa", kUnknown, 0},
      {"capital sharp s", "welt", "große welt - karte", "", {"GROẞE WELT", ""}, "große welt - karte", kUnknown, 0},
      // The product ends in a final sigma, the title continues the word with a medial one.
      {"Greek final sigma", "odos", "ΟΔΟΣΑ - χάρτης", "", {"ΟΔΟΣ", ""}, "ΟΔΟΣ", kUnknown, 0},
      {"Greek sigma in both", "odos", "ΟΔΟΣ ΧΑΡΤΗΣ", "", {"οδος", ""}, "ΟΔΟΣ ΧΑΡΤΗΣ", kUnknown, 0},
      {"short name compared ASCII-only", "żółw", "", "", {"ŻÓŁW", ""}, "ŻÓŁW", kUnknown, 0},
  };
  for (const ClassificationCase& c : cases) expect_case(c);
}

// A folder tree on disk for the "<short name>_Data" test.
class UnityFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("brelmo-classification-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  std::string make_dir(const std::string& relative) {
    const auto path = root_ / std::filesystem::path(std::u8string(relative.begin(), relative.end()));
    std::filesystem::create_directories(path);
    return text(path);
  }
  std::string path_of(const std::string& relative) const {
    return text(root_ / std::filesystem::path(std::u8string(relative.begin(), relative.end())));
  }
  static std::string text(const std::filesystem::path& path) {
    const std::u8string u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
  }
  std::filesystem::path root_;
};

TEST_F(UnityFolderTest, DataFolderBesideTheExecutableScores75) {
  make_dir("Indie/Quest_Data");
  make_dir("Indie/Gra Łódź_Data");
  make_dir("steamapps/common/Hollow Knight/hollow_knight_Data");
  make_dir("Other/Empty");
  std::ofstream(root_ / "Other" / "Fake_Data") << "not a folder";
  const ClassificationCase cases[] = {
      {"data folder", "Quest", "Quest Window", path_of("Indie/Quest.exe"), {}, "Quest Window", kGame, 75},
      {"data folder with Polish name", "Gra Łódź", "", path_of("Indie/Gra Łódź.exe"), {}, "Gra Łódź", kGame, 75},
      // clang-format off
      {"data folder does not raise a store folder's 80", "hollow_knight", "",
       path_of("steamapps/common/Hollow Knight/hollow_knight.exe"), {}, "Hollow Knight", kGame, 80},
      // clang-format on
      {"a file is not a folder", "Fake", "", path_of("Other/Fake.exe"), {}, "Fake", kUnknown, 0},
      {"no data folder", "Empty", "", path_of("Other/Empty.exe"), {}, "Empty", kUnknown, 0},
      {"other program's data folder", "Quest2", "", path_of("Indie/Quest2.exe"), {}, "Quest2", kUnknown, 0},
      {"no parent folder", "Quest", "", "Quest.exe", {}, "Quest", kUnknown, 0},
      {"invalid UTF-8 path", "Quest", "", path_of("Indie") + "/\xFF.exe", {}, "Quest", kUnknown, 0},
  };
  for (const ClassificationCase& c : cases) expect_case(c);
}

TEST_F(UnityFolderTest, DataFolderReachedThroughALinkCounts) {
  make_dir("Real/Target");
  make_dir("Game");
  std::error_code error;
  std::filesystem::create_directory_symlink(root_ / "Real" / "Target", root_ / "Game" / "Linked_Data", error);
  if (error) GTEST_SKIP() << "directory links unavailable here: " << error.message();
  std::filesystem::create_directory_symlink(root_ / "Real" / "Missing", root_ / "Game" / "Dangling_Data", error);
  expect_case({"link to a folder", "Linked", "", path_of("Game/Linked.exe"), {}, "Linked", kGame, 75});
  expect_case({"dangling link", "Dangling", "", path_of("Game/Dangling.exe"), {}, "Dangling", kUnknown, 0});
}

TEST(PrettifyApplicationName, CleansSuffixesAndSplitsWords) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"RocketLeague-Win64-Shipping", "Rocket League"},
      {"Counter-Strike Global Offensive", "Counter Strike Global Offensive"},
      {"PathOfExileSteam", "Path Of Exile"},
      {"my_game.x64", "my game"},
      {"Game2Go", "Game2 Go"},
      {"Win64_Shipping", "Nieznana aplikacja"},
      {"", "Nieznana aplikacja"},
      {"x64", "Nieznana aplikacja"},
      {"GameSteamX64", "Game"},
      {"Gamex64x86win32", "Game"},
      {"Foo WIN64 SHIPPING", "Foo"},
      {"Game--x64", "Game"},      // one optional separator per suffix; the other stays and becomes a space
      {"Game_x64_", "Game x64"},  // the run must reach the end
      {"Game x64 Deluxe", "Game x64 Deluxe"},
      {"steamgame", "steamgame"},
      {"Game.steam.exe", "Game steam exe"},
      {"Gameſteam", "Game"},         // long s folds to s under case-insensitive matching
      {"HTMLViewer", "HTMLViewer"},  // capitals after capitals stay together
      {"iPhoneSync", "i Phone Sync"},
      {"ŻółtaŁódź", "Żółta Łódź"},
      {"StraßeZwei", "Straße Zwei"},
      {"Wiedźmin3Dziki", "Wiedźmin3 Dziki"},
      {"a\u00A0\u3000b", "a b"},
      {" _-. ", "Nieznana aplikacja"},
      {"_Game_", "Game"},
  };
  for (const Case& c : cases) EXPECT_EQ(prettify_application_name(c.input), c.expected) << c.input;
}

TEST(NormalizeWhitespace, SplitsOnEveryUnicodeWhiteSpace) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {"a", "a"},
      {"  a  b  ", "a b"},
      {"\t\n\v\f\ra\r\nb", "a b"},
      {"a\u0085b\u00A0c\u1680d", "a b c d"},
      {"a\u2000b\u200Ac\u2028d\u2029e", "a b c d e"},
      {"a\u202Fb\u205Fc\u3000d", "a b c d"},
      {"a\u200Bb\uFEFFc", "a\u200Bb\uFEFFc"},  // zero-width space and BOM are not white space
      {"Zażółć  gęślą", "Zażółć gęślą"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_whitespace(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace brelmo
