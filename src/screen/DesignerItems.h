// Designer items: the XML document a screen designer writes into a form's
// Sf_content, read into `Device` / `DeviceNode` and turned into the item
// property maps that the field walk reads and the display client lays out.
// Pure functions, no state.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/RecordJson.h"

namespace qiv::screen {

using model::OJson;

// The text properties of a designer item in their document order; the four
// numbers (Left, Top, Width, Height) come before them.
inline constexpr std::array<std::string_view, 81> kTextProperties = {
    "DeviceID",          "zIndex",
    "IsGroup",           "ParentID",
    "DeviceContent",     "ResourceMode",
    "BindingFieldID",    "BindingFieldPeopleType",
    "SystemParContent",  "FormatParContent",
    "ContentAutoSize",   "Text",
    "FontFamily",        "FontStyle",
    "FontWeight",        "FontSize",
    "Foreground",        "Background",
    "Padding",           "TextAlignment",
    "TextTrimming",      "TextWrapping",
    "Margin",            "HorizontalAlignment",
    "VerticalAlignment", "Effect",
    "IsHitTestVisible",  "Stretch",
    "FullScreen",        "ImagePath",
    "Component_type",    "VideoSource",
    "ScaleValue",        "CurrntTopic",
    "TxtContent",        "MoveSpeed",
    "Backgrounds",       "RowCount",
    "ColCount",          "LineStyle",
    "ShowGridLines",     "LineWidth",
    "LineColor",         "IsShowText",
    "PeopleStyle",       "TextShowLocation",
    "ShowGroupHeadColumn", "GroupHeadColumnColor",
    "GroupHeadColumnFontName", "GroupHeadColumnFontSize",
    "GroupHeadColumnFontStyle", "KeyTopicSelect",
    "Key1Select",        "Key2Select",
    "Key3Select",        "Button1",
    "Button2",           "Button3",
    "KeyOtherSelect",    "KeyResultSelect",
    "TopicPercent",      "TopicNumOnePage",
    "FormatPar",         "Stroke",
    "StrokeThickness",   "ColorChangeStyle",
    "ShowStyle",         "TrendsStyle",
    "PeoplesStyle",      "ForegroundChange",
    "IsShowSpeakSecend", "IsShowAskSecend",
    "IsShowPersonWork",  "PeopleOrderBy",
    "RowMin",            "RowMax",
    "ColMin",            "ColMax",
    "TextDirection",     "TextItemWidth",
    "ID",
};

// Position of a text property in kTextProperties (compile-time checked).
consteval size_t TextIndex(std::string_view element) {
  for (size_t i = 0; i < kTextProperties.size(); ++i)
    if (kTextProperties[i] == element) return i;
  throw "unknown designer item property";
}

// Map key of a property: the element name with its first letter lower-cased
// ("ID" is the one exception and keys as "id").
std::string PropertyKey(std::string_view element);

// One designer item.
struct DeviceNode {
  double Left = 0, Top = 0, Width = 0, Height = 0;
  std::array<std::string, kTextProperties.size()> Texts;  // in kTextProperties order

  const std::string& Text(size_t index) const { return Texts[index]; }
};

// The designer items document.
struct Device {
  std::vector<DeviceNode> DesignerItem;
};

// Reads a designer items document. On failure returns none and sets error to
// the reader's message (malformed XML, another root, a non-number position).
std::optional<Device> ReadDesignerItems(std::span<const std::byte> xml, std::string& error);

// The property map of one item: "id" (when withId), the four numbers, every
// non-empty text property under its key, and "systemParContent" always.
OJson ItemPropertyMap(const DeviceNode& node, bool withId);

}  // namespace qiv::screen
