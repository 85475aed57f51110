// CheckedFile: a file that is either whole and as written or refused. The
// content follows a one-line header with its CRC-32 and length; it replaces
// the old file only once it is on disk, so a crash or a power cut in between
// leaves the old or the new one, never a mix.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qiv {

// Empty on success, else why the file was not written (the old one stays).
std::string WriteCheckedFile(const std::filesystem::path& file, std::string_view content);

// The content, or none with the reason in *why (missing, unreadable, torn or corrupt).
std::optional<std::string> ReadCheckedFile(const std::filesystem::path& file, std::string* why = nullptr);

}  // namespace qiv
