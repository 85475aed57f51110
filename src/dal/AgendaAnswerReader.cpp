#include "dal/AgendaAnswerReader.h"

#include <simdjson.h>

#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>

#include "common/Http.h"
#include "common/HugePages.h"
#include "dal/AgendaPersonElement.h"
#include "model/JsonScalar.h"
#include "model/RecordEvents.h"

namespace qiv::dal {

using model::Json;
using model::JsonScalar;
namespace od = simdjson::ondemand;

namespace {

// The body is no JSON text (simdjson's reason): ends the scan.
struct NotJson {
  simdjson::error_code code;
};

// simdjson's value, or NotJson.
template <class T>
T Take(simdjson::simdjson_result<T>&& result) {
  T value;
  if (const simdjson::error_code e = std::move(result).get(value)) throw NotJson{e};
  return value;
}

// The walk recurses: deeper nesting is refused (an answer nests a few levels).
constexpr int kMaxDepth = 256;

// A scalar's token without the blanks simdjson leaves after it.
std::string_view TokenText(std::string_view token) { return token.substr(0, token.find_last_not_of(" \t\n\r") + 1); }

// A text without escapes is read where it stands in the body: simdjson's
// copies go to a buffer as large as the body and new for each answer, whose
// every fresh page costs a page fault.
bool HasEscapes(std::string_view text) { return text.find('\\') != std::string_view::npos; }

// nlohmann's names for the kinds, as error texts show them.
const char* TypeName(od::json_type type) {
  switch (type) {
    case od::json_type::object: return "object";
    case od::json_type::array: return "array";
    case od::json_type::number: return "number";
    case od::json_type::string: return "string";
    case od::json_type::boolean: return "boolean";
    case od::json_type::null: return "null";
  }
  return "discarded";
}

// A key's text, and its JSON token (the quoted key as the body has it).
struct KeyToken {
  std::string_view text, json;
};

KeyToken ReadKey(od::field& field) {
  const char* open = field.key().raw();  // just after the opening quote
  // The key's text up to the value: its closing quote, blanks and ':' follow it.
  const std::string_view before(open, static_cast<size_t>(field.value().raw_json_token().data() - open));
  const size_t close = before.rfind('"');
  if (close == std::string_view::npos) throw NotJson{simdjson::TAPE_ERROR};
  const std::string_view raw = before.substr(0, close);
  return {HasEscapes(raw) ? Take(field.unescaped_key()) : raw, std::string_view(open - 1, close + 2)};
}

// Reports JSON values to a handler as a streaming parser would: Key(key),
// Scalar(value, JSON text), Open(isObject) and Close(isObject), where key is
// a KeyToken and the JSON text a scalar's token. Every value is read in full,
// so a walk also checks the syntax of what nobody reads.
class EventSource {
 public:
  // v: an od::value or the od::document itself; depth: its nesting level.
  template <class Value, class Handler>
  void Walk(Value& v, Handler& h, int depth) {
    const od::json_type type = Take(v.type());
    if (type == od::json_type::object) {
      h.Open(true);
      Members(Take(v.get_object()), h, depth);
      h.Close(true);
    } else if (type == od::json_type::array) {
      h.Open(false);
      Elements(Take(v.get_array()), h, depth);
      h.Close(false);
    } else {
      const std::string_view json = TokenText(Take<std::string_view>(v.raw_json_token()));
      h.Scalar(ReadScalar(v, type, json), json);
    }
  }

  // The members of an object at depth, each as a key and its value.
  template <class Handler>
  void Members(od::object object, Handler& h, int depth) {
    EachMember(object, depth, [&](const KeyToken& key, od::value& v) {
      h.Key(key);
      Walk(v, h, depth + 1);
    });
  }

  template <class Handler>
  void Elements(od::array array, Handler& h, int depth) {
    Nest(depth);
    for (auto element : array) {
      od::value v = Take(std::move(element));
      Walk(v, h, depth + 1);
    }
  }

  // member(key, value) for each member of an object at depth; the key's
  // texts stay valid while the parser lives.
  template <class F>
  void EachMember(od::object object, int depth, F&& member) {
    Nest(depth);
    for (auto m : object) {
      od::field field = Take(std::move(m));
      member(ReadKey(field), field.value());
    }
  }

 private:
  static void Nest(int depth) {
    if (depth >= kMaxDepth) throw NotJson{simdjson::DEPTH_ERROR};
  }

  template <class Value>
  JsonScalar ReadScalar(Value& v, od::json_type type, std::string_view json) {
    switch (type) {
      case od::json_type::string:
        text_.assign(StringText(v, json));
        return JsonScalar::String(text_);
      case od::json_type::boolean: return JsonScalar::Boolean(Take(v.get_bool()));
      case od::json_type::null:
        if (!Take(v.is_null())) throw NotJson{simdjson::N_ATOM_ERROR};
        return JsonScalar::Null();
      default: return ReadNumber(v, json);
    }
  }

  // A string's text, in place when it has no escapes. The value is taken
  // all the same: simdjson checks what follows a value only when it is read.
  template <class Value>
  static std::string_view StringText(Value& v, std::string_view json) {
    if (json.size() < 2 || json.back() != '"' || HasEscapes(json)) return Take(v.get_string());
    Take(v.get_raw_json_string());
    return json.substr(1, json.size() - 2);
  }

  // A number as nlohmann reads one: an integer is unsigned unless it has a
  // sign, and one beyond 64 bits is floating.
  template <class Value>
  static JsonScalar ReadNumber(Value& v, std::string_view json) {
    od::number n;
    if (v.get_number().get(n) != simdjson::SUCCESS) return JsonScalar::Float(Take(v.get_double()));
    switch (n.get_number_type()) {
      case od::number_type::signed_integer:
        if (json.front() == '-') return JsonScalar::Integer(n.get_int64());
        return JsonScalar::Unsigned(static_cast<uint64_t>(n.get_int64()));
      case od::number_type::unsigned_integer: return JsonScalar::Unsigned(n.get_uint64());
      default: return JsonScalar::Float(n.get_double());
    }
  }

  std::string text_;  // the string value reported last
};

// Takes the events of a value that nobody reads.
struct Unread {
  void Key(const KeyToken&) {}
  void Scalar(const JsonScalar&, std::string_view) {}
  void Open(bool) {}
  void Close(bool) {}
};

// Compact JSON text written from parser events: keys and scalars as the
// body has them.
class JsonTextWriter {
 public:
  explicit JsonTextWriter(std::string& out) : out_(out) {}

  void Open(char bracket) {
    Separate();
    out_ += bracket;
    comma_ = false;
  }
  void Close(char bracket) {
    out_ += bracket;
    comma_ = true;
  }
  void Key(std::string_view json) {
    Separate();
    out_ += json;
    out_ += ':';
    afterKey_ = true;
  }
  void Token(std::string_view json) {
    Separate();
    out_ += json;
    comma_ = true;
  }

 private:
  void Separate() {
    if (comma_ && !afterKey_) out_ += ',';
    afterKey_ = false;
  }

  std::string& out_;
  bool comma_ = false;     // a value was written at this level
  bool afterKey_ = false;  // the next value belongs to the key just written
};

// Runs read unless an earlier one failed; the first failure's text stays in error.
template <class F>
void UntilFailed(std::string& error, F& read) {
  if (!error.empty()) return;
  try {
    read();
  } catch (const std::exception& e) {
    error = e.what();
  }
}

bool IsPasswordKey(std::string_view key) { return key.size() == 6 && model::LowerKey(key) == "st_pwd"; }

// The roster array's elements: each read into an attendee, and the whole
// array dumped as text with the values of password keys masked.
class RosterStream {
 public:
  // The array has started. bodySize bounds the dump's length: its room is
  // taken once (the pages it does not fill are never touched) instead of
  // growing by copies.
  RosterStream(ScannedAgendaAnswer& out, size_t bodySize) : out_(out), writer_(out.rosterDump) {
    out_.roster.clear();
    out_.rosterError.clear();
    out_.rosterDump.clear();
    out_.rosterDump.reserve(bodySize);
    AdviseHugePages(out_.rosterDump);
    writer_.Open('[');
  }

  // The array has ended.
  void End() { writer_.Close(']'); }

  void Key(const KeyToken& key) {
    if (masked_ == 0) writer_.Key(key.json);
    maskNext_ = masked_ == 0 && IsPasswordKey(key.text);
    if (depth_ == 1) Read([&] { reader_.Key(key.text); });
  }

  void Scalar(const JsonScalar& v, std::string_view json) {
    if (Dumped(false)) writer_.Token(json);
    if (depth_ == 0) Read([&] { RejectAgendaPersonElement(v.type_name()); });
    else if (depth_ == 1) Read([&] { reader_.Value(v); });
  }

  void Open(bool object) {
    if (Dumped(true)) writer_.Open(object ? '{' : '[');
    const JsonScalar kind = object ? JsonScalar::Object() : JsonScalar::Array();
    if (depth_ == 0) Read([&] { object ? reader_.Begin() : RejectAgendaPersonElement(kind.type_name()); });
    else if (depth_ == 1) Read([&] { reader_.Value(kind); });
    ++depth_;
  }

  void Close(bool object) {
    if (masked_ > 0) --masked_;
    else writer_.Close(object ? '}' : ']');
    --depth_;
    if (depth_ == 0 && object)
      Read([&] { out_.roster.push_back(std::make_shared<model::T_AgendaPerson>(reader_.Finish())); });
  }

 private:
  // Whether a value that begins here is written out; a password's value is
  // written as "******" and its contents not at all.
  bool Dumped(bool opens) {
    if (maskNext_) {
      maskNext_ = false;
      writer_.Token(R"("******")");
      if (opens) masked_ = 1;
      return false;
    }
    if (masked_ > 0) {
      if (opens) ++masked_;
      return false;
    }
    return true;
  }

  // Reads until the first element that cannot be read, as a loop over the
  // elements would.
  template <class F>
  void Read(F&& read) {
    UntilFailed(out_.rosterError, read);
  }

  ScannedAgendaAnswer& out_;
  JsonTextWriter writer_;
  AgendaPersonReader reader_;
  int depth_ = 0;          // 0: in the array, 1: in an element, deeper: in a member's value
  int masked_ = 0;         // depth inside a masked value
  bool maskNext_ = false;  // the next value is a password's
};

// The staff map's members: each entry read into a staff record.
class StaffStream {
 public:
  // The map's object has started.
  explicit StaffStream(ScannedAgendaAnswer& out) : out_(out) {
    out_.staff.emplace();
    out_.staffError.clear();
  }

  void Key(const KeyToken& key) {
    if (depth_ == 0) {
      Read([&] {
        entryKey_ = key.text;
        entry_ = &(*out_.staff)[entryKey_];
        *entry_ = {};  // of a repeated key the last counts
      });
    } else {
      Read([&] { reader_.Key(key.text); });
    }
  }

  void Scalar(const JsonScalar& v, std::string_view) {
    if (depth_ == 0) Read([&] { RejectEntry(v); });
    else Read([&] { reader_.Scalar(v); });
  }

  void Open(bool object) {
    if (depth_ == 0 && object) Read([&] { reader_.Begin(*entry_); });
    else if (depth_ == 0) Read([&] { RejectEntry(JsonScalar::Array()); });
    else Read([&] { object ? reader_.StartObject() : reader_.StartArray(); });
    ++depth_;
  }

  void Close(bool) {
    if (depth_ > 0) Read([&] { reader_.End(); });
    --depth_;
  }

 private:
  // An entry's value that is no object: null leaves the new record empty.
  void RejectEntry(const JsonScalar& v) {
    if (!v.is_null())
      model::detail::TypeError(model::RecordInfo<model::T_StaffInfo>::kName, entryKey_, v.type_name(),
                               model::RecordInfo<model::T_StaffInfo>::kName);
  }

  template <class F>
  void Read(F&& read) {
    UntilFailed(out_.staffError, read);
  }

  ScannedAgendaAnswer& out_;
  model::RecordEventReader reader_;
  std::string entryKey_;
  model::T_StaffInfo* entry_ = nullptr;
  int depth_ = 0;  // 0: in the map, 1: in an entry's record, deeper: in its members
};

// A JSON tree built from parser events (nlohmann's own builder is not part of
// its public interface). Of a repeated key the last value counts.
class TreeBuilder {
 public:
  explicit TreeBuilder(Json& root) : root_(root) {}

  void Key(const KeyToken& key) { key_ = key.text; }
  void Scalar(const JsonScalar& v, std::string_view) { Place(TreeValue(v)); }
  void Open(bool object) { open_.push_back(&Place(object ? Json::object() : Json::array())); }
  void Close(bool) { open_.pop_back(); }

 private:
  static Json TreeValue(const JsonScalar& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_unsigned()) return v.get<uint64_t>();
    if (v.is_number_integer()) return v.get<int64_t>();
    if (v.is_number()) return v.get<double>();
    return nullptr;
  }

  Json& Place(Json&& v) {
    if (open_.empty()) return root_ = std::move(v);
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return parent.back();
    }
    return parent[key_] = std::move(v);
  }

  Json& root_;
  std::vector<Json*> open_;  // the containers not yet closed, outermost first
  std::string key_;
};

// The answer: a tree, with the two large members of "datarecord" read by their streams.
class AnswerReader {
 public:
  AnswerReader(ScannedAgendaAnswer& out, size_t bodySize) : out_(out), bodySize_(bodySize) { RosterIsEmpty(); }

  void Read(od::document& doc) {
    if (Take(doc.type()) == od::json_type::object) {
      Root(Take(doc.get_object()));
    } else {
      TreeBuilder tree(out_.rest);
      source_.Walk(doc, tree, 0);
    }
    const char* after = nullptr;
    if (doc.current_location().get(after) == simdjson::SUCCESS) throw NotJson{simdjson::TRAILING_CONTENT};
  }

 private:
  void Root(od::object root) {
    out_.rest = Json::object();
    source_.EachMember(root, 0, [&](const KeyToken& key, od::value& v) {
      Json& member = out_.rest[std::string(key.text)];
      if (key.text == "datarecord" && Take(v.type()) == od::json_type::object) Datarecord(Take(v.get_object()), member);
      else Tree(v, member, 1);
    });
  }

  // A (repeated) "datarecord" replaces what an earlier one gave.
  void Datarecord(od::object datarecord, Json& tree) {
    tree = Json::object();
    RosterIsEmpty();
    out_.staff.reset();
    out_.staffError.clear();
    source_.EachMember(datarecord, 1, [&](const KeyToken& key, od::value& v) {
      if (key.text == "agendaperson") Roster(v);
      else if (key.text == "MStIDStaffInfo") Staff(v);
      else Tree(v, tree[std::string(key.text)], 2);
    });
  }

  void Roster(od::value& v) {
    if (Take(v.type()) != od::json_type::array) {
      RosterIsEmpty();
      Skip(v);
      return;
    }
    RosterStream roster(out_, bodySize_);
    source_.Elements(Take(v.get_array()), roster, 2);
    roster.End();
  }

  void Staff(od::value& v) {
    const od::json_type type = Take(v.type());
    if (type == od::json_type::object) {
      StaffStream staff(out_);
      source_.Members(Take(v.get_object()), staff, 2);
      return;
    }
    out_.staff.reset();
    out_.staffError.clear();
    if (type != od::json_type::null)
      out_.staffError = std::string("json: cannot unmarshal ") + TypeName(type) + " into map of " +
                        model::RecordInfo<model::T_StaffInfo>::kName;
    Skip(v);
  }

  void Tree(od::value& v, Json& tree, int depth) {
    TreeBuilder builder(tree);
    source_.Walk(v, builder, depth);
  }

  void Skip(od::value& v) {
    Unread unread;
    source_.Walk(v, unread, 2);
  }

  void RosterIsEmpty() {
    out_.roster.clear();
    out_.rosterError.clear();
    out_.rosterDump = "[]";
  }

  ScannedAgendaAnswer& out_;
  size_t bodySize_;
  EventSource source_;
};

// simdjson reads up to SIMDJSON_PADDING bytes past the text: the body's own
// spare room when it has that much (the HTTP client reserves it), else a copy.
static_assert(kBodyReadAhead >= simdjson::SIMDJSON_PADDING);
class PaddedText {
 public:
  explicit PaddedText(const std::string& body) : view_(body) {
    if (view_.padding() < simdjson::SIMDJSON_PADDING) {
      copy_ = simdjson::padded_string(body);
      view_ = copy_;
    }
  }
  simdjson::padded_string_view View() const { return view_; }

 private:
  simdjson::padded_string copy_;
  simdjson::padded_string_view view_;
};

// simdjson's reason, after the place in the text where the reading stopped
// when there is one (doc: null when the text was refused as a whole). Every
// value's kind is asked before it is read, so a value not of the kind its
// first letter promised (tru, nul) is no JSON value at all.
std::string SyntaxError(simdjson::error_code code, od::document* doc, std::string_view text) {
  const std::string reason = code == simdjson::INCORRECT_TYPE ? "not a JSON value" : simdjson::error_message(code);
  const char* at = nullptr;
  if (doc == nullptr || doc->current_location().get(at) != simdjson::SUCCESS) return reason;
  const auto offset = std::clamp<std::ptrdiff_t>(at - text.data(), 0, static_cast<std::ptrdiff_t>(text.size()));
  return "at byte " + std::to_string(offset) + ": " + reason;
}

}  // namespace

ScannedAgendaAnswer ScanAgendaAnswer(const std::string& body) {
  ScannedAgendaAnswer out;
  const PaddedText text(body);
  od::parser parser;
  od::document doc;
  od::document* started = nullptr;
  try {
    doc = Take(parser.iterate(text.View()));
    started = &doc;
    AnswerReader(out, body.size()).Read(doc);
  } catch (const NotJson& e) {
    out = ScannedAgendaAnswer{};
    out.syntaxError = SyntaxError(e.code, started, text.View());
  }
  return out;
}

}  // namespace qiv::dal
