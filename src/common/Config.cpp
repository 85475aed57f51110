/*
 * Turns INI text into a QIVConfig through a table that ties each section and key name to a pointer
 * to its field. ApplyIni walks the parsed entries in order, remembers the current section, looks
 * each key up in the table and lets Assign convert the value by the field's type. Problems are
 * gathered into one string, which LoadConfig prints while still returning the settings read so
 * far. The two limit functions then turn the configured seconds into milliseconds.
 */
#include "common/Config.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "common/Guard.h"
#include "common/Ini.h"
#include "common/Out.h"

namespace qiv {
namespace {

using Target = std::variant<std::string*, int64_t*, float*, bool*>;

struct KeyBinding {
  const char* name;
  Target target;
};

// The targets point into the QIVConfig given to Bindings, so a table must not be used after that
// object is gone.
struct SectionBinding {
  const char* name;
  std::vector<KeyBinding> keys;
};

// The one list of the file's sections and keys, in file order.
std::vector<SectionBinding> Bindings(QIVConfig& c) {
  auto& k = c.Kingbase;
  auto& d = c.CheckInDoor;
  auto& s = c.SeverData;
  auto& o = c.Other;
  // A new setting needs its field in Config.h and a row here; without the row its key is reported
  // as unknown. The field's type picks the conversion in Assign.
  return {
      {"Kingbase", {{"IP", &k.IP}, {"Name", &k.Name}, {"Username", &k.Username}, {"Password", &k.Password}}},
      {"CheckInDoor",
       {{"PortName", &d.PortName},
        {"DoorName", &d.DoorName},
        {"BaudRate", &d.BaudRate},
        {"DataBits", &d.DataBits},
        {"StopBits", &d.StopBits},
        {"ParityMode", &d.ParityMode},
        {"FtpServerIP", &d.FtpServerIP},
        {"FtpServerPort", &d.FtpServerPort},
        {"FtpUsername", &d.FtpUsername},
        {"FTPtpPassword", &d.FTPtpPassword},
        {"FtpPath", &d.FtpPath},
        {"FtplocalDir", &d.FtplocalDir},
        {"Windowsize", &d.Windowsize},
        {"Windowposition", &d.Windowposition},
        {"IconType", &d.IconType},
        {"ChromePath", &d.ChromePath},
        {"BigPara", &d.BigPara}}},
      {"SeverData",
       {{"ServerIP", &s.ServerIP},
        {"BackUpServerIP", &s.BackUpServerIP},
        {"FTPServiceIP", &s.FTPServiceIP},
        {"FTPServiceName", &s.FTPServiceName},
        {"FTPServicePassWord", &s.FTPServicePassWord},
        {"HttpFileUrl", &s.HttpFileUrl}}},
      {"Other",
       {{"DShow", &o.DShow},
        {"CongressNameWrap", &o.CongressNameWrap},
        {"Dtype", &o.Dtype},
        {"ISServer", &o.ISServer},
        {"ConnectTimeout", &o.ConnectTimeout},
        {"RequestTimeout", &o.RequestTimeout}}},
  };
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Folds byte by byte, which is enough for the ASCII names and words compared here; the cast
  // keeps tolower defined for bytes above 127.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

template <class T>
T* FindByName(std::vector<T>& items, std::string_view name) {
  // Returns a pointer into the vector, valid only while the vector is not resized. The first match
  // wins.
  for (auto& item : items)
    if (EqualFold(item.name, name)) return &item;
  return nullptr;
}

// Converts value into the target's type; false when it cannot. An empty value
// leaves the empty setting (as if the key were absent).
bool Assign(const Target& target, const std::string& value) {
  // Text is taken before the empty check, so an empty value clears a text field, while an empty
  // number or flag keeps what the field already holds.
  if (auto* text = std::get_if<std::string*>(&target)) {
    **text = value;
    return true;
  }
  if (value.empty()) return true;
  const char* first = value.data();
  const char* last = first + value.size();
  // from_chars takes no leading "+"; a number may carry one.
  if (*first == '+' && value.size() > 1 && value[1] != '-' && value[1] != '+') ++first;
  if (auto* integer = std::get_if<int64_t*>(&target)) {
    auto [end, ec] = std::from_chars(first, last, **integer);
    // The whole value must be used up: "9600" and "+9600" pass, "9600 baud" does not.
    return ec == std::errc() && end == last;
  }
  if (auto* real = std::get_if<float*>(&target)) {
    // Parsed into a local first, so a refused value, including "inf" and "nan", leaves the field
    // untouched.
    float v = 0;
    auto [end, ec] = std::from_chars(first, last, v);
    if (ec != std::errc() || end != last || !std::isfinite(v)) return false;
    **real = v;
    return true;
  }
  bool* flag = std::get<bool*>(target);
  for (const char* yes : {"true", "yes", "on", "1"}) {
    if (EqualFold(value, yes)) {
      *flag = true;
      return true;
    }
  }
  for (const char* no : {"false", "no", "off", "0"}) {
    if (EqualFold(value, no)) {
      *flag = false;
      return true;
    }
  }
  return false;
}

}  // namespace

std::string ApplyIni(std::string_view text, QIVConfig& config) {
  const IniParse parsed = ParseIni(text);
  std::vector<SectionBinding> sections = Bindings(config);
  std::vector<std::string> problems;
  // Null both before the first section and inside an unknown one; sectionName tells the two apart.
  SectionBinding* section = nullptr;
  std::string sectionName;
  for (const IniEntry& e : parsed.entries) {
    if (e.kind == IniEntry::Kind::Section) {
      sectionName = e.name;
      section = FindByName(sections, e.name);
      if (!section) problems.push_back(fmt::format("line {}: unknown section [{}]", e.line, e.name));
      continue;
    }
    if (!section) {
      // Keys of an unknown section were reported with the section itself.
      if (sectionName.empty()) problems.push_back(fmt::format("line {}: key {} outside a section", e.line, e.name));
      continue;
    }
    // A repeated key is simply assigned again, so the last non-empty value stands.
    KeyBinding* key = FindByName(section->keys, e.name);
    if (!key) {
      problems.push_back(fmt::format("line {}: unknown key {} in [{}]", e.line, e.name, section->name));
      continue;
    }
    if (!Assign(key->target, e.value)) {
      problems.push_back(
          fmt::format("line {}: cannot convert {}.{} value \"{}\"", e.line, section->name, key->name, e.value));
      // Ends the read: entries before this one stay applied, later ones are not looked at, and
      // parsed.error is not added.
      return fmt::format("{}", fmt::join(problems, "; "));
    }
  }
  // Added last, after the entries that were parsed have been applied, so a syntax error does not
  // discard them.
  if (!parsed.error.empty()) problems.push_back(parsed.error);
  return fmt::format("{}", fmt::join(problems, "; "));
}

QIVConfig LoadConfig() { return LoadConfig(std::filesystem::current_path()); }

QIVConfig LoadConfig(const std::filesystem::path& dir) {
  return Guard("LoadConfig", [&] {
    QIVConfig config;
    const std::filesystem::path file = dir / "Config.ini";
    std::ifstream in(file, std::ios::binary);
    std::string problem;
    if (!in) {
      problem = fmt::format("open {}: {}", file.string(), std::strerror(errno));
    } else {
      std::ostringstream text;
      text << in.rdbuf();
      problem = ApplyIni(text.str(), config);
    }
    if (!problem.empty()) OutLine("Failed to parse config file: " + problem);
    return config;
  });
}

namespace {
std::chrono::milliseconds SecondsOr(float seconds, std::chrono::milliseconds fallback) {
  // Written as a negation so that NaN also takes the fallback, as do zero, negative values and
  // anything above an hour.
  if (!(seconds > 0) || seconds > 3600) return fallback;
  // Multiplied before the cast to keep fractions: 2.5 seconds become 2500 ms.
  return std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
}
}  // namespace

std::chrono::milliseconds ConnectLimit(const QIVConfig& config) {
  return SecondsOr(config.Other.ConnectTimeout, kDefaultConnectLimit);
}

std::chrono::milliseconds RequestLimit(const QIVConfig& config) {
  return SecondsOr(config.Other.RequestTimeout, kDefaultRequestLimit);
}

}  // namespace qiv
