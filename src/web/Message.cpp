/*
 * Writes the message's JSON text member by member, which fixes their order and serialises the
 * payload without copying it into an enclosing object.
 */
#include "web/Message.h"

#include "common/Time.h"

namespace qiv::web {
namespace {

using Json = localcache::AnyMap;

void AppendMember(std::string& out, std::string_view key, std::string_view encodedValue) {
  // out starts as "{", so a length above 1 means a member is already there and a comma is due. The
  // key is not escaped and must be plain text.
  out += out.size() > 1 ? ",\"" : "\"";
  out += key;
  out += "\":";
  out += encodedValue;
}

void AppendText(std::string& out, std::string_view key, const std::string& text) {
  if (!text.empty()) AppendMember(out, key, Json(text).dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace

std::string Message::Json() const {
  std::string out = "{";
  AppendText(out, "contenttype", ContentType);
  AppendText(out, "sender", Sender);
  AppendText(out, "recipient", Recipient);
  // Bytes that are not valid UTF-8 are replaced rather than failing the whole message.
  if (Content && !Content->is_null())
    AppendMember(out, "datarecord", Content->dump(-1, ' ', false, Json::error_handler_t::replace));
  AppendText(out, "contenttime", ContentTime);
  out += "}";
  return out;
}

std::string MessageTimeNow() { return Time::Now().DateTimeText(); }

}  // namespace qiv::web
