// The conference server's agenda answer. An undecodable answer is a fatal
// stop by design; here the fatal hook throws so that the run goes on.
#include "common/Log.h"
#include "dal/AgendaAnswerReader.h"
#include "dal/ConferenceApi.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qiv::Log::Default().SetFatalHook([](const std::string& message) { throw qiv::FatalExit{message}; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  // The roster dump is written from the parser's events: it must be JSON itself.
  const qiv::dal::ScannedAgendaAnswer scan = qiv::dal::ScanAgendaAnswer(body);
  if (scan.syntaxError.empty() && !qiv::model::Json::accept(scan.rosterDump)) __builtin_trap();
  try {
    (void)qiv::dal::DecodeAgendaAnswer(body);
  } catch (const qiv::FatalExit&) {
  } catch (const std::exception&) {  // an unreadable attendee element
  }
  return 0;
}
