/*
 * Parses a designer items XML document into plain structs, then turns one struct at a time into a
 * JSON object for the form's item list. ReadDesignerItems checks the root and hands each item
 * element to ReadNode, which sorts the child elements into four numbers and an array of texts.
 * ItemPropertyMap later walks that array. Both sides address a text by its position in
 * kTextProperties, so the table's order is the link between reading and writing. The lookup tables
 * are built once on first use and are constant afterwards.
 */
#include "screen/DesignerItems.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <unordered_map>

#include <pugixml.hpp>

namespace qiv::screen {
namespace {

constexpr size_t kIdIndex = TextIndex("ID");
constexpr size_t kSystemParContentIndex = TextIndex("SystemParContent");

// The keys are views of the string literals in kTextProperties, so they stay valid for as long as
// this static map does.
const std::unordered_map<std::string_view, size_t>& TextIndexByElement() {
  static const std::unordered_map<std::string_view, size_t> byElement = [] {
    std::unordered_map<std::string_view, size_t> m;
    for (size_t i = 0; i < kTextProperties.size(); ++i) m.emplace(kTextProperties[i], i);
    return m;
  }();
  return byElement;
}

// Returns a view into the caller's text, so that text must outlive the result; all white space
// gives an empty view.
std::string_view TrimSpace(std::string_view s) {
  // The cast matters: isspace is undefined for a negative char, which UTF-8 bytes can be.
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// The element's character data (text and CDATA children joined), entities decoded.
std::string ElementText(const pugi::xml_node& element) {
  // Only direct children count, so text inside a nested element is dropped: a<b>x</b>c reads as
  // "ac".
  std::string text;
  for (const pugi::xml_node& child : element.children())
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
  return text;
}

// A position number: surrounding white space allowed, empty reads as 0.
bool ReadNumber(std::string_view element, const std::string& raw, double& out, std::string& error) {
  std::string_view s = TrimSpace(raw);
  if (s.empty()) {
    out = 0;
    return true;
  }
  // from_chars takes no leading '+'; one is allowed before the digits.
  std::string_view digits = s;
  if (digits.front() == '+') digits.remove_prefix(1);
  // Without this test "+-5" would pass as -5, because from_chars takes the minus itself. A lone
  // "+" leaves no digits and fails too.
  const bool signOk = digits.size() == s.size() || (!digits.empty() && digits.front() != '-');
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  // The whole text must be consumed: "12.5" is read, while "12px" stops at the "p" and is an
  // error.
  if (signOk && ec == std::errc() && end == digits.data() + digits.size()) return true;
  error = "parsing \"" + std::string(raw) + "\" as the number " + std::string(element) + ": invalid syntax";
  return false;
}

// Element names match case-sensitively and unknown ones are skipped. A number that can't be read
// ends the item at once, leaving the node partly filled, so the caller must discard it.
bool ReadNode(const pugi::xml_node& item, DeviceNode& node, std::string& error) {
  const auto& byElement = TextIndexByElement();
  for (const pugi::xml_node& prop : item.children()) {
    if (prop.type() != pugi::node_element) continue;
    const std::string_view name = prop.name();
    double* number = name == "Left"     ? &node.Left
                     : name == "Top"    ? &node.Top
                     : name == "Width"  ? &node.Width
                     : name == "Height" ? &node.Height
                                        : nullptr;
    if (number != nullptr) {
      if (!ReadNumber(name, ElementText(prop), *number, error)) return false;
    } else if (auto it = byElement.find(name); it != byElement.end()) {
      node.Texts[it->second] = ElementText(prop);  // a later duplicate replaces the earlier one
    }
  }
  return true;
}

}  // namespace

// Only the first letter changes: "DeviceID" becomes "deviceID" and "zIndex" stays as it is.
// Without the exception "ID" would come out as "iD".
std::string PropertyKey(std::string_view element) {
  if (element == "ID") return "id";
  std::string key(element);
  if (!key.empty()) key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
  return key;
}

// One bad item fails the whole document. A right root without items is a success with an empty
// list, and children of other names are passed over.
std::optional<Device> ReadDesignerItems(std::span<const std::byte> xml, std::string& error) {
  // Owns the tree behind every node handle below; the texts are copied into the Device, which can
  // therefore outlive it.
  pugi::xml_document doc;
  // Keep white-space-only texts: property texts are taken as written, untrimmed.
  const pugi::xml_parse_result parsed =
      doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
  if (!parsed) {
    error = "XML syntax error at offset " + std::to_string(parsed.offset) + ": " + parsed.description();
    return std::nullopt;
  }
  const pugi::xml_node root = doc.document_element();
  if (std::string_view(root.name()) != "DesignerItems") {
    error = "expected element type <DesignerItems> but have <" + std::string(root.name()) + ">";
    return std::nullopt;
  }
  Device device;
  for (const pugi::xml_node& item : root.children("DesignerItem")) {
    DeviceNode node;
    if (!ReadNode(item, node, error)) return std::nullopt;
    device.DesignerItem.push_back(std::move(node));
  }
  return device;
}

OJson ItemPropertyMap(const DeviceNode& node, bool withId) {
  static const std::array<std::string, kTextProperties.size()> keys = [] {
    std::array<std::string, kTextProperties.size()> k;
    for (size_t i = 0; i < kTextProperties.size(); ++i) k[i] = PropertyKey(kTextProperties[i]);
    return k;
  }();
  OJson map = OJson::object();
  // Room for every member up front: growing the member list copies the keys.
  const auto texts = std::count_if(node.Texts.begin(), node.Texts.end(), [](const std::string& t) { return !t.empty(); });
  // The 6 stands for id, the four numbers and systemParContent. It's an upper bound, since ID and
  // SystemParContent may be counted among the texts as well: three filled texts reserve nine
  // places.
  map.get_ref<OJson::object_t&>().reserve(static_cast<size_t>(texts) + 6);
  if (withId) map["id"] = node.Text(kIdIndex);
  map["left"] = node.Left;
  map["top"] = node.Top;
  map["width"] = node.Width;
  map["height"] = node.Height;
  // ID is skipped here so that it appears only when withId asks for it.
  for (size_t i = 0; i < kTextProperties.size(); ++i)
    if (i != kIdIndex && !node.Texts[i].empty()) map[keys[i]] = node.Texts[i];
  // A filled text was already stored by the loop and is merely assigned again in place; an empty
  // one is added here as an empty string.
  map["systemParContent"] = node.Text(kSystemParContentIndex);
  return map;
}

}  // namespace qiv::screen
