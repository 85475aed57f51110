// Config.ini: the station's settings, read afresh by every caller (no cache).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace qiv {

struct KingbaseConfig {
  std::string IP;
  std::string Name;
  std::string Username;
  std::string Password;
};

struct CheckInDoorConfig {
  std::string PortName;
  std::string DoorName;
  int64_t BaudRate = 0;
  int64_t DataBits = 0;    // accepted; no effect
  int64_t StopBits = 0;    // accepted; no effect
  int64_t ParityMode = 0;  // accepted; no effect
  std::string FtpServerIP;
  std::string FtpServerPort;
  std::string FtpUsername;
  std::string FTPtpPassword;
  std::string FtpPath;
  std::string FtplocalDir;
  std::string Windowsize;
  std::string Windowposition;
  std::string IconType;
  std::string ChromePath;
  float BigPara = 0;
};

struct SeverDataConfig {
  std::string ServerIP;
  std::string BackUpServerIP;
  std::string FTPServiceIP;        // accepted; no effect
  std::string FTPServiceName;      // accepted; no effect
  std::string FTPServicePassWord;  // accepted; no effect
  std::string HttpFileUrl;         // accepted; no effect
};

struct OtherConfig {
  bool DShow = false;             // accepted; no effect
  bool CongressNameWrap = false;  // accepted; no effect
  int64_t Dtype = 0;              // accepted; no effect
  bool ISServer = false;
  // Time limits of remote calls (conference server, database), in seconds;
  // absent or not positive: the defaults below.
  float ConnectTimeout = 0;
  float RequestTimeout = 0;
};

struct QIVConfig {
  KingbaseConfig Kingbase;
  CheckInDoorConfig CheckInDoor;
  SeverDataConfig SeverData;
  OtherConfig Other;
};

inline constexpr std::chrono::milliseconds kDefaultConnectLimit{3000};
inline constexpr std::chrono::milliseconds kDefaultRequestLimit{10000};
// Other.ConnectTimeout / Other.RequestTimeout, or the defaults.
std::chrono::milliseconds ConnectLimit(const QIVConfig& config);
std::chrono::milliseconds RequestLimit(const QIVConfig& config);

// Reads "Config.ini" from the working directory (or from dir). Never fails:
// problems are reported on one standard-output line and whatever was read is returned.
QIVConfig LoadConfig();
QIVConfig LoadConfig(const std::filesystem::path& dir);

// Fills config from the INI text: section and key names match without regard
// to case; a malformed line or an unconvertible value ends the read there; an
// unknown section or key is reported and skipped. Returns the problems found
// ("" when none).
std::string ApplyIni(std::string_view text, QIVConfig& config);

}  // namespace qiv
