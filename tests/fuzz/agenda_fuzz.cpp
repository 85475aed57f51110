// The conference server's agenda answer. An undecodable answer is a fatal
// stop by design; here the fatal hook throws so that the run goes on.
#include "common/Http.h"
#include "common/Log.h"
#include "dal/AgendaAnswerReader.h"
#include "dal/ConferenceApi.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qiv::Log::Default().SetFatalHook([](const std::string& message) { throw qiv::FatalExit{message}; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // With the room past its end that the HTTP client leaves, so the body is read in place.
  std::string body;
  body.reserve(size + qiv::kBodyReadAhead);
  body.assign(reinterpret_cast<const char*>(data), size);
  const qiv::dal::ScannedAgendaAnswer scan = qiv::dal::ScanAgendaAnswer(body);
  // What the reader takes is JSON (it refuses more: nesting past its depth),
  // and the roster dump, written from the body's tokens, is JSON itself.
  if (scan.syntaxError.empty() && !qiv::model::Json::accept(body)) __builtin_trap();
  if (scan.syntaxError.empty() && !qiv::model::Json::accept(scan.rosterDump)) __builtin_trap();
  try {
    (void)qiv::dal::DecodeAgendaAnswer(body);
  } catch (const qiv::FatalExit&) {
  } catch (const std::exception&) {  // an unreadable attendee element
  }
  return 0;
}
