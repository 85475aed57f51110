// The designer items reader, the item property maps and the lookups over
// the cached screen records.
#include <gtest/gtest.h>

#include <set>

#include "TestSupport.h"
#include "common/Log.h"
#include "screen/DesignerItems.h"
#include "screen/ScreenLookups.h"

namespace qiv::screen {
namespace {

// Wraps items in the root element the reader requires; a document with any other root is refused.
std::string Doc(const std::string& items) { return "<DesignerItems>" + items + "</DesignerItems>"; }

// Converts the text to bytes for the reader; error is filled when no device is returned.
std::optional<Device> Read(const std::string& xml, std::string& error) {
  return ReadDesignerItems(String2Bytes(xml), error);
}

TEST(DesignerItems, PropertyMapFollowsTheReadingRules) {
  const std::string xml = Doc(R"(<DesignerItem kind="label">
      <Left> 12.5 </Left><Top>+3</Top><Height></Height>
      <BindingFieldID></BindingFieldID>
      <zIndex>3</zIndex><ZIndex>9</ZIndex>
      <ID>i1</ID>
      <Text>a &amp; b</Text>
      <FontSize>18</FontSize><FontSize>20</FontSize>
      <Padding>  </Padding>
      <Unknown>u</Unknown>
      <CurrntTopic>t</CurrntTopic><Component_type>1</Component_type>
    </DesignerItem>)");
  std::string error;
  auto device = Read(xml, error);
  ASSERT_TRUE(device) << error;
  ASSERT_EQ(device->DesignerItem.size(), 1u);
  // What each input shows: numbers are trimmed and may carry a plus sign, and an empty Height or a
  // missing Width gives 0. An empty BindingFieldID is left out, while systemParContent appears
  // even when absent. Element names are case-sensitive, so ZIndex does not replace zIndex. The
  // second FontSize wins, blanks in Padding survive, and Unknown is dropped.
  const OJson expected = {{"id", "i1"},        {"left", 12.5},       {"top", 3.0},
                          {"width", 0.0},      {"height", 0.0},      {"zIndex", "3"},
                          {"text", "a & b"},   {"fontSize", "20"},   {"padding", "  "},
                          {"component_type", "1"}, {"currntTopic", "t"}, {"systemParContent", ""}};
  EXPECT_EQ(model::Json(ItemPropertyMap(device->DesignerItem[0], true)), model::Json(expected));
  // The flag decides whether the item's id is included.
  EXPECT_FALSE(ItemPropertyMap(device->DesignerItem[0], false).contains("id"));
}

TEST(DesignerItems, EveryPropertyHasItsKey) {
  // Written out by hand instead of being derived from kTextProperties, so that a property added,
  // dropped or renamed in the code shows up as a difference. Odd spellings such as currntTopic are
  // part of the key names and must stay.
  const std::vector<std::string> keys = {
      "left", "top", "width", "height", "deviceID", "zIndex", "isGroup", "parentID", "deviceContent",
      "resourceMode", "bindingFieldID", "bindingFieldPeopleType", "systemParContent", "formatParContent",
      "contentAutoSize", "text", "fontFamily", "fontStyle", "fontWeight", "fontSize", "foreground", "background",
      "padding", "textAlignment", "textTrimming", "textWrapping", "margin", "horizontalAlignment",
      "verticalAlignment", "effect", "isHitTestVisible", "stretch", "fullScreen", "imagePath", "component_type",
      "videoSource", "scaleValue", "currntTopic", "txtContent", "moveSpeed", "backgrounds", "rowCount", "colCount",
      "lineStyle", "showGridLines", "lineWidth", "lineColor", "isShowText", "peopleStyle", "textShowLocation",
      "showGroupHeadColumn", "groupHeadColumnColor", "groupHeadColumnFontName", "groupHeadColumnFontSize",
      "groupHeadColumnFontStyle", "keyTopicSelect", "key1Select", "key2Select", "key3Select", "button1", "button2",
      "button3", "keyOtherSelect", "keyResultSelect", "topicPercent", "topicNumOnePage", "formatPar", "stroke",
      "strokeThickness", "colorChangeStyle", "showStyle", "trendsStyle", "peoplesStyle", "foregroundChange",
      "isShowSpeakSecend", "isShowAskSecend", "isShowPersonWork", "peopleOrderBy", "rowMin", "rowMax", "colMin",
      "colMax", "textDirection", "textItemWidth", "id"};
  ASSERT_EQ(keys.size(), 85u);
  std::string item = "<Left>1</Left><Top>2</Top><Width>3</Width><Height>4</Height>";
  // Every text element gets a value, because empty ones may be left out of the map.
  for (std::string_view element : kTextProperties)
    item += "<" + std::string(element) + ">v</" + std::string(element) + ">";
  std::string error;
  auto device = Read(Doc("<DesignerItem>" + item + "</DesignerItem>"), error);
  ASSERT_TRUE(device) << error;
  const OJson map = ItemPropertyMap(device->DesignerItem[0], true);
  std::set<std::string> got;
  for (const auto& [key, value] : map.items()) got.insert(key);
  // Comparing sets catches both missing and surplus keys, whatever their order.
  EXPECT_EQ(got, std::set<std::string>(keys.begin(), keys.end()));
  EXPECT_EQ(map["height"], 4.0);
  EXPECT_EQ(map["isShowAskSecend"], "v");
}

TEST(DesignerItems, ReadingFailuresAndOddDocuments) {
  // For refused documents the items column is not looked at; the test asks for a non-empty error
  // text instead. A bad number refuses the whole document, even when it stands in a later item and
  // the first one is fine.
  const struct {
    const char* name;
    std::string xml;
    bool readable;
    size_t items;
  } cases[] = {
      {"empty document", "", false, 0},
      {"not XML", "hello", false, 0},
      {"malformed", "<DesignerItems><DesignerItem><Left>1</Left></DesignerItems>", false, 0},
      {"root DesignerItem", "<DesignerItem><Left>1</Left></DesignerItem>", false, 0},
      {"root in another case", "<designerItems></designerItems>", false, 0},
      {"abc in Left", Doc("<DesignerItem><Left>abc</Left></DesignerItem>"), false, 0},
      {"sign only in Top", Doc("<DesignerItem><Top>-</Top></DesignerItem>"), false, 0},
      {"two signs in Width", Doc("<DesignerItem><Width>+-1</Width></DesignerItem>"), false, 0},
      {"bad number in a later item", Doc("<DesignerItem/><DesignerItem><Height>1px</Height></DesignerItem>"), false, 0},
      {"no items", Doc(""), true, 0},
      {"other children ignored", Doc("<Other/><DesignerItem/>text<DesignerItem/>"), true, 2},
      {"declaration and comments", "<?xml version=\"1.0\" encoding=\"utf-8\"?><!-- c -->" + Doc("<DesignerItem/>"),
       true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    auto device = Read(c.xml, error);
    EXPECT_EQ(device.has_value(), c.readable);
    if (device) {
      EXPECT_EQ(device->DesignerItem.size(), c.items);
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(DesignerItems, NumbersAndRepeatedElements) {
  const struct {
    const char* text;
    // Surrounding blanks and line breaks are ignored, empty text counts as 0, and exponents are
    // accepted: 1e2 reads as 100.
    double value;
  } numbers[] = {{"12.5", 12.5}, {"  7 \n", 7}, {"", 0}, {"-3", -3}, {"+4.25", 4.25}, {"1e2", 100}};
  for (const auto& n : numbers) {
    SCOPED_TRACE(n.text);
    std::string error;
    auto device = Read(Doc(std::string("<DesignerItem><Left>") + n.text + "</Left></DesignerItem>"), error);
    ASSERT_TRUE(device) << error;
    EXPECT_EQ(device->DesignerItem[0].Left, n.value);
  }
  std::string error;
  // For numbers and ids alike, the last repeated element wins. A CDATA section and the text after
  // it are joined into one value, with the less-than sign inside it kept literally.
  auto device = Read(Doc("<DesignerItem><Left>1</Left><Left>2</Left><ID>a</ID><ID>b</ID>"
                         "<SystemParContent><![CDATA[x<y]]>Ψz</SystemParContent></DesignerItem>"),
                     error);
  ASSERT_TRUE(device) << error;
  const OJson map = ItemPropertyMap(device->DesignerItem[0], true);
  EXPECT_EQ(map["left"], 2.0);
  EXPECT_EQ(map["id"], "b");
  EXPECT_EQ(map["systemParContent"], "x<yΨz");
}

// ---- lookups ----

class Lookups : public ::testing::Test {
 protected:
  // Sets the two fields these lookups need; the screen and form ids stay at their defaults.
  static model::TScreenformevent Event(std::string id, std::string typeName) {
    return {.Id = std::move(id), .Sfe_typename = std::move(typeName)};
  }
  localcache::CacheState cache;  // lookups read the state they are given
};

TEST_F(Lookups, EventsOfAStatusInListOrder) {
  // The number asked for is matched against the stored text in its plain decimal form: 1 finds "1"
  // but not "01", and -3 finds "-3".
  cache.AllScreenFormEvent = {Event("e1", "1"), Event("e2", "01"), Event("e3", "1"), Event("e4", "-3")};
  auto ids = [](const std::vector<model::TScreenformevent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.Id);
    return out;
  };
  // The screen id given here matches none of the events, yet two are returned, so it does not
  // narrow the result.
  EXPECT_EQ(ids(GetAllOrder(cache, {{"sfe_typename", 1}, {"sfe_screenid", "x"}})),
            (std::vector<std::string>{"e1", "e3"}));
  EXPECT_EQ(ids(GetAllOrder(cache, {{"sfe_typename", -3}})), (std::vector<std::string>{"e4"}));
  EXPECT_TRUE(GetAllOrder(cache, {{"sfe_typename", 27}}).empty());

  // A status given as text, or not given, yields an empty list and one error line per call instead
  // of an exception.
  Log::Capture log;
  EXPECT_TRUE(GetAllOrder(cache, {{"sfe_typename", "1"}}).empty());
  EXPECT_TRUE(GetAllOrder(cache, OJson::object()).empty());
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("[-ERROR-] [-GetAllOrder:"), std::string::npos);
}

TEST_F(Lookups, ScreenByIdTakesTheLastMatch) {
  // No match gives a default record and not an error, so a caller has to recognise it by its empty
  // Id or zero sort number.
  EXPECT_EQ(GetOneScreen(cache, {{"id", "s1"}}).Scr_sortid, 0);
  // Two records share the id s1; the later one in the list must win.
  cache.AllScren = {{.Id = "s1", .Scr_sortid = 5555, .Scr_name = "first"}, {.Id = "s2", .Scr_sortid = 7},
                    {.Id = "s1", .Scr_sortid = 5555, .Scr_name = "second"}};
  EXPECT_EQ(GetOneScreen(cache, {{"id", "s1"}}).Scr_name, "second");
  EXPECT_EQ(GetOneScreen(cache, {{"id", "s3"}}).Id, "");

  Log::Capture log;
  // An id of the wrong JSON type is logged, and the caller still gets the default record.
  EXPECT_EQ(GetOneScreen(cache, {{"id", 1}}).Scr_sortid, 0);
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_NE(log.Text().find("GetOneScreen:"), std::string::npos);
}

TEST_F(Lookups, FormContent) {
  {
    testing::internal::CaptureStdout();
    // An empty cache and an unknown id differ. With no forms at all, the result exists with
    // hasEntries false and nothing is printed; with forms cached but none matching, there is no
    // result and a message is printed.
    auto empty = Getscreenform(cache, {{"id", "f1"}});  // no forms cached: the empty content, no message
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->hasEntries);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
  // Again two records with one id: the items a and b come from the second, and "old" must not
  // appear.
  cache.AllScrenForm = {
      {.Id = "f1", .Sf_screenid = "s1", .Sf_content = Doc("<DesignerItem><ID>old</ID></DesignerItem>")},
      {.Id = "f1",
       .Sf_screenid = "s1",
       .Sf_content = Doc("<DesignerItem><ID>a</ID></DesignerItem><DesignerItem><ID>b</ID></DesignerItem>"),
       .Sf_bgcolor = "#fff"}};
  auto content = Getscreenform(cache, {{"id", "f1"}});
  ASSERT_TRUE(content && content->hasEntries);
  ASSERT_EQ(content->dbresult.size(), 2u);
  EXPECT_EQ(content->dbresult[0]["id"], "a");
  EXPECT_EQ(content->dbresult[1]["id"], "b");
  EXPECT_EQ(content->list.Sf_bgcolor, "#fff");
  // The returned record still holds its raw XML beside the parsed items.
  EXPECT_EQ(content->list.Sf_content, cache.AllScrenForm[1].Sf_content);

  testing::internal::CaptureStdout();
  EXPECT_FALSE(Getscreenform(cache, {{"id", "nope"}}));  // the empty content cannot be read
  // rfind with position 0 tests for a prefix: it returns 0 only if the text starts with it.
  EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("error: ", 0), 0u);

  Log::Capture log;
  // A null id gives no result either, but is reported through the log.
  EXPECT_FALSE(Getscreenform(cache, {{"id", nullptr}}));
  EXPECT_NE(log.Text().find("Getscreenform:"), std::string::npos);
}

}  // namespace
}  // namespace qiv::screen
