#include "dal/AgendaAnswerReader.h"

#include <charconv>
#include <cstdio>
#include <exception>
#include <string_view>
#include <utility>

#include "dal/AgendaPersonElement.h"
#include "model/JsonScalar.h"
#include "model/RecordEvents.h"

namespace qiv::dal {

using model::Json;
using model::JsonScalar;

namespace {

// Compact JSON text written from parser events.
class JsonTextWriter {
 public:
  explicit JsonTextWriter(std::string& out) : out_(out) {}

  void Reset() {
    comma_ = false;
    afterKey_ = false;
  }

  void Open(char bracket) {
    Separate();
    out_ += bracket;
    comma_ = false;
  }
  void Close(char bracket) {
    out_ += bracket;
    comma_ = true;
  }
  void Key(std::string_view key) {
    Separate();
    Quoted(key);
    out_ += ':';
    afterKey_ = true;
  }
  // A scalar; number is the parser's text of a number.
  void Scalar(const JsonScalar& v, std::string_view number) {
    Separate();
    if (v.is_string()) Quoted(v.get_ref<const std::string&>());
    else if (v.is_null()) out_ += "null";
    else if (v.is_boolean()) out_ += v.get<bool>() ? "true" : "false";
    else out_ += number;
    comma_ = true;
  }

 private:
  void Separate() {
    if (comma_ && !afterKey_) out_ += ',';
    afterKey_ = false;
  }

  void Quoted(std::string_view s) {
    out_ += '"';
    for (const char c : s) {
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default:
          if (static_cast<unsigned char>(c) < 0x20) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(c));
            out_ += code;
          } else {
            out_ += c;
          }
      }
    }
    out_ += '"';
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

// The roster array: each element read into an attendee, and the whole array
// dumped as text with the values of password keys masked.
class RosterStream {
 public:
  // bodySize bounds the dump's length: its room is taken once (the pages it
  // does not fill are never touched) instead of growing by copies.
  RosterStream(ScannedAgendaAnswer& out, size_t bodySize) : out_(out), writer_(out.rosterDump), room_(bodySize) {}

  // The array has started.
  void Start() {
    out_.roster.clear();
    out_.rosterError.clear();
    out_.rosterDump.clear();
    out_.rosterDump.reserve(room_);
    writer_.Reset();
    writer_.Open('[');
    depth_ = 0;
    masked_ = 0;
    maskNext_ = false;
  }

  void Key(const std::string& key) {
    if (masked_ == 0) writer_.Key(key);
    maskNext_ = masked_ == 0 && IsPasswordKey(key);
    if (depth_ == 1) Read([&] { reader_.Key(key); });
  }

  void Scalar(const JsonScalar& v, std::string_view number) {
    if (Dumped(false)) writer_.Scalar(v, number);
    if (depth_ == 0) Read([&] { RejectAgendaPersonElement(v.type_name()); });
    else if (depth_ == 1) Read([&] { reader_.Value(v); });
  }

  void Open(char bracket) {
    if (Dumped(true)) writer_.Open(bracket);
    const JsonScalar kind = bracket == '{' ? JsonScalar::Object() : JsonScalar::Array();
    if (depth_ == 0) Read([&] { kind.is_object() ? reader_.Begin() : RejectAgendaPersonElement(kind.type_name()); });
    else if (depth_ == 1) Read([&] { reader_.Value(kind); });
    ++depth_;
  }

  // True when the roster array itself has ended.
  bool Close(char bracket) {
    if (masked_ > 0) --masked_;
    else writer_.Close(bracket);
    --depth_;
    if (depth_ == 0 && bracket == '}')
      Read([&] { out_.roster.push_back(std::make_shared<model::T_AgendaPerson>(reader_.Finish())); });
    return depth_ < 0;
  }

 private:
  // Whether a value that begins here is written out; a password's value is
  // written as "******" and its contents not at all.
  bool Dumped(bool opens) {
    if (maskNext_) {
      maskNext_ = false;
      writer_.Scalar(JsonScalar::String(kMask), {});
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

  inline static const std::string kMask = "******";

  ScannedAgendaAnswer& out_;
  JsonTextWriter writer_;
  AgendaPersonReader reader_;
  size_t room_;
  int depth_ = 0;         // 0: in the array, 1: in an element, deeper: in a member's value
  int masked_ = 0;        // depth inside a masked value
  bool maskNext_ = false; // the next value is a password's
};

// The staff map: each entry read into a staff record.
class StaffStream {
 public:
  explicit StaffStream(ScannedAgendaAnswer& out) : out_(out) {}

  // The map's object has started.
  void Start() {
    out_.staff.emplace();
    out_.staffError.clear();
    depth_ = 0;
  }

  void Key(const std::string& key) {
    if (depth_ == 0) {
      Read([&] {
        entryKey_ = key;
        entry_ = &(*out_.staff)[key];
        *entry_ = {};  // of a repeated key the last counts
      });
    } else {
      Read([&] { reader_.Key(key); });
    }
  }

  void Scalar(const JsonScalar& v) {
    if (depth_ == 0) Read([&] { RejectEntry(v); });
    else Read([&] { reader_.Scalar(v); });
  }

  void Open(bool object) {
    if (depth_ == 0 && object) Read([&] { reader_.Begin(*entry_); });
    else if (depth_ == 0) Read([&] { RejectEntry(JsonScalar::Array()); });
    else Read([&] { object ? reader_.StartObject() : reader_.StartArray(); });
    ++depth_;
  }

  // True when the map itself has ended.
  bool Close() {
    if (depth_ > 0) Read([&] { reader_.End(); });
    return --depth_ < 0;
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

  void Key(std::string&& key) { key_ = std::move(key); }
  void Scalar(Json&& v) { Place(std::move(v)); }
  void Open(Json&& container) { open_.push_back(&Place(std::move(container))); }
  void Close() { open_.pop_back(); }
  size_t Depth() const { return open_.size(); }

 private:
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

// The parser's event handler: the tree, with the two large members of
// "datarecord" turned aside into their streams.
class AnswerEvents {
 public:
  AnswerEvents(ScannedAgendaAnswer& out, size_t bodySize)
      : out_(out), tree_(out.rest), roster_(out, bodySize), staff_(out) {
    out_.rosterDump = "[]";
  }

  bool null() { return Scalar(JsonScalar::Null(), [] { return Json(nullptr); }, {}); }
  bool boolean(bool b) { return Scalar(JsonScalar::Boolean(b), [b] { return Json(b); }, {}); }
  bool number_integer(Json::number_integer_t n) {
    return Scalar(JsonScalar::Integer(n), [n] { return Json(n); }, NumberText(n));
  }
  bool number_unsigned(Json::number_unsigned_t n) {
    return Scalar(JsonScalar::Unsigned(n), [n] { return Json(n); }, NumberText(n));
  }
  bool number_float(Json::number_float_t d, const std::string& text) {
    return Scalar(JsonScalar::Float(d), [d] { return Json(d); }, text);
  }
  bool string(std::string& s) { return Scalar(JsonScalar::String(s), [&s] { return Json(std::move(s)); }, {}); }
  bool binary(Json::binary_t&) { return true; }  // not in JSON text

  bool start_object(std::size_t) { return Open(true); }
  bool start_array(std::size_t) { return Open(false); }
  bool end_object() { return Close('}'); }
  bool end_array() { return Close(']'); }

  bool key(std::string& k) {
    switch (mode_) {
      case Mode::Roster: roster_.Key(k); break;
      case Mode::Staff: staff_.Key(k); break;
      case Mode::Skip: break;
      case Mode::Tree:
        if (InDatarecord() && k == "agendaperson") aside_ = Aside::Roster;
        else if (InDatarecord() && k == "MStIDStaffInfo") aside_ = Aside::Staff;
        else {
          if (tree_.Depth() == 1) rootKey_ = k;
          tree_.Key(std::move(k));
        }
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    out_.syntaxError = e.what();
    return false;
  }

 private:
  enum class Mode { Tree, Roster, Staff, Skip };
  enum class Aside { None, Roster, Staff };

  template <class T>
  static std::string NumberText(T n) {
    char text[24];
    return {text, std::to_chars(text, text + sizeof text, n).ptr};
  }

  // "datarecord"'s own members are being read (not those of its values).
  bool InDatarecord() const { return datarecordDepth_ > 0 && tree_.Depth() == datarecordDepth_; }

  template <class MakeJson>
  bool Scalar(const JsonScalar& v, MakeJson&& make, std::string_view number) {
    switch (mode_) {
      case Mode::Roster: roster_.Scalar(v, number); break;
      case Mode::Staff: staff_.Scalar(v); break;
      case Mode::Skip: break;
      case Mode::Tree:
        if (aside_ == Aside::None) tree_.Scalar(make());
        else TakeAsideScalar(v);
    }
    return true;
  }

  // A large member that is no array (roster) or object (staff map).
  void TakeAsideScalar(const JsonScalar& v) {
    if (std::exchange(aside_, Aside::None) == Aside::Roster) {
      RosterIsEmpty();
    } else if (v.is_null()) {
      out_.staff.reset();
      out_.staffError.clear();
    } else {
      StaffIsNoMap(v);
    }
  }

  bool Open(bool object) {
    switch (mode_) {
      case Mode::Roster: roster_.Open(object ? '{' : '['); break;
      case Mode::Staff: staff_.Open(object); break;
      case Mode::Skip: ++skipped_; break;
      case Mode::Tree: OpenInTree(object); break;
    }
    return true;
  }

  void OpenInTree(bool object) {
    const Aside aside = std::exchange(aside_, Aside::None);
    if (aside == Aside::Roster && !object) {
      mode_ = Mode::Roster;
      roster_.Start();
    } else if (aside == Aside::Staff && object) {
      mode_ = Mode::Staff;
      staff_.Start();
    } else if (aside != Aside::None) {
      if (aside == Aside::Roster) RosterIsEmpty();
      else StaffIsNoMap(JsonScalar::Array());
      mode_ = Mode::Skip;
      skipped_ = 1;
    } else {
      const bool datarecordStarts = object && tree_.Depth() == 1 && rootKey_ == "datarecord" && rootIsObject_;
      if (tree_.Depth() == 0) rootIsObject_ = object;
      tree_.Open(object ? Json::object() : Json::array());
      if (datarecordStarts) StartDatarecord();
    }
  }

  bool Close(char bracket) {
    switch (mode_) {
      case Mode::Roster:
        if (roster_.Close(bracket)) mode_ = Mode::Tree;
        break;
      case Mode::Staff:
        if (staff_.Close()) mode_ = Mode::Tree;
        break;
      case Mode::Skip:
        if (--skipped_ == 0) mode_ = Mode::Tree;
        break;
      case Mode::Tree:
        if (InDatarecord()) datarecordDepth_ = 0;
        tree_.Close();
    }
    return true;
  }

  // A (repeated) "datarecord" replaces what an earlier one gave.
  void StartDatarecord() {
    datarecordDepth_ = tree_.Depth();
    RosterIsEmpty();
    out_.staff.reset();
    out_.staffError.clear();
  }

  void RosterIsEmpty() {
    out_.roster.clear();
    out_.rosterError.clear();
    out_.rosterDump = "[]";
  }

  void StaffIsNoMap(const JsonScalar& v) {
    out_.staff.reset();
    out_.staffError = std::string("json: cannot unmarshal ") + v.type_name() + " into map of " +
                      model::RecordInfo<model::T_StaffInfo>::kName;
  }

  ScannedAgendaAnswer& out_;
  TreeBuilder tree_;
  RosterStream roster_;
  StaffStream staff_;
  Mode mode_ = Mode::Tree;
  Aside aside_ = Aside::None;  // the next value is a large member's
  int skipped_ = 0;            // depth inside a value read by nobody
  std::string rootKey_;        // the last key of the outermost object
  bool rootIsObject_ = false;
  size_t datarecordDepth_ = 0;  // the tree depth of "datarecord"'s object while open, else 0
};

}  // namespace

ScannedAgendaAnswer ScanAgendaAnswer(const std::string& body) {
  ScannedAgendaAnswer out;
  AnswerEvents events(out, body.size());
  // Every handler but parse_error goes on, so a failed parse has set syntaxError.
  if (!Json::sax_parse(body, &events)) out.rest = nullptr;
  return out;
}

}  // namespace qiv::dal
