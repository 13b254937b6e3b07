// The data directory and the write-to-temporary-then-move steps that keep files whole.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace brelmo {

inline constexpr const char* kTempFileCreateFailed = "Nie można zapisać pliku tymczasowego.";
inline constexpr const char* kPersistFailed = "Nie można utrwalić danych.";
inline constexpr const char* kDataDirectoryCreateFailed = "Nie można utworzyć katalogu danych.";
inline constexpr const char* kNoDataDirectory = "Brak katalogu danych.";

// LOCALAPPDATA joined with "BrelmoControl/Agent"; relative when the variable is unset.
std::filesystem::path data_directory();

// Joins like the data directory does: one backslash between the parts unless the first is
// empty or already ends in a separator; the second part is kept as written.
std::filesystem::path join_data_path(const std::filesystem::path& base, const std::filesystem::path& relative);

// Creates the directory and its missing ancestors; an existing directory is success.
bool ensure_directory(const std::filesystem::path& directory);

// "<stem>-<random v4 uuid>.tmp"; a fresh name on every call.
std::string temp_file_name(std::string_view stem);

// Creates the file (never over an existing one), writes every byte and flushes it to disk.
MessageResult write_temp_file(const std::filesystem::path& path, std::string_view bytes);

// Moves the temporary file onto the target and removes whatever is left at the temporary name.
bool commit_temp_file(const std::filesystem::path& temp_path, const std::filesystem::path& target_path,
                      bool replace_existing);

}  // namespace brelmo
