// Temporary until the INI reader lands.
#include "common/Config.h"
namespace qiv {
QIVConfig LoadConfig() { return LoadConfig(std::filesystem::current_path()); }
QIVConfig LoadConfig(const std::filesystem::path&) { return {}; }
}  // namespace qiv
