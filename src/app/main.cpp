// qiv-station: the check-in station program.
#include <cstring>
#include <string>

#include "common/Config.h"
#include "common/Log.h"

int main(int argc, char** argv) {
  bool headless = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--headless") == 0) headless = true;
  (void)headless;

  qiv::Log& log = qiv::Log::Default();
  log.UseEarlyFile("log.log");
  log.InitLog("./log/", "", "gb18030");
  QLOG_INFO("A walrus appears");
  const qiv::QIVConfig config = qiv::LoadConfig();
  (void)config;
  return 0;
}
