// Binding the capture settings tree: completion with defaults, element order, untouched
// unknown content, named sets.
#include <gtest/gtest.h>

#include "application/winapp/settings/SettingHelpers.h"
#include "application/winapp/settings/TotalSetting.h"
#include "tests/application/winapp/settings/SettingsTestSupport.h"

using namespace settings_test;
namespace xml = pelmor::xml;
using TriggerSet = TotalSetting::Trigger::Setting;
using FilterSet = TotalSetting::RTFilter::Setting;

namespace {

// Shows what binding does to a settings document. CreateTotalSetting works on the document in
// place: missing elements are appended with defaults, known ones keep their text, and foreign
// content stays where it was. Tests therefore check two sides, the values read through the tree
// and the exact text saved from the document, with the fixture returned here as the reference for
// a fully completed file. Edits through the tree show up in the same document, apart from a set
// whose element has not been appended yet.
std::string Golden() { return ReadFileBytes(FixturePath("completed-empty.qrx")); }

// The golden text between two markers (inclusive of the first, exclusive of the second).
std::string Slice(const std::string& s, const std::string& from, const std::string& to) {
  auto a = s.find(from);
  auto b = s.find(to, a);
  EXPECT_NE(a, std::string::npos);
  EXPECT_NE(b, std::string::npos);
  return s.substr(a, b - a);
}

std::vector<std::string> ElementNames(const xml::Node& n) {
  std::vector<std::string> out;
  for (const auto& c : n.Children())
    if (c.Type() == xml::NodeType::Element) out.push_back(c.Name());
  return out;
}

TEST(SettingsTree, EmptyDocumentCompletesToTheGoldenFile) {
  Bound b = BindText("");
  ASSERT_TRUE(b.tree);
  EXPECT_EQ(b.doc.SaveToString(), Golden());

  // Defaults as read through the tree.
  using C = TotalSetting::Config;
  const C* config = b.tree->GetConfig();
  // An empty leaf makes GetString return false and leave the output alone, which lets a caller
  // keep the value it already has.
  std::string device = "unchanged";
  EXPECT_FALSE(config->GetString(C::LogDevice, &device));
  EXPECT_EQ(device, "unchanged");
  EXPECT_EQ(config->GetInt(C::UseDMA), 1);
  EXPECT_EQ(b.tree->GetLogOpSetting()->GetUInt(TotalSetting::LogOpSetting::LimitLogSizeInMByte2), 2048u);
  EXPECT_EQ(b.tree->GetLogOpSetting()->GetDouble(TotalSetting::LogOpSetting::VbusSamplingRate), 0.1);
  EXPECT_TRUE(b.tree->GetRTFilter()->Settings().empty());
  EXPECT_TRUE(b.tree->GetTrigger()->Settings().empty());
  EXPECT_EQ(b.tree->GetTrigger()->GetCommonSetting()->GetUInt(TotalSetting::Trigger::CommonSetting::PretriggerSize), 2u);

  // A completed document binds again without a change.
  Bound again = BindText(Golden());
  EXPECT_EQ(again.doc.SaveToString(), Golden());
}

TEST(SettingsTree, PartialFileIsCompletedInTheSameOrderAndUnknownContentStays) {
  // useDMA and config differ from the known names only in case, so they count as foreign and the
  // real UseDMA is still added with 1. Extra and the comments show that new children go behind
  // what is already there.
  const std::string input =
      "<?xml version=\"1.0\"?><!-- user note --><USB-Fluxmire>"
      "<Config><!-- port --><LogDevice>/dev/bus/usb/001/002</LogDevice><useDMA>0</useDMA><Extra a=\"1\">x</Extra>"
      "</Config>"
      "<config><UseDMA>0</UseDMA></config>"
      "<Trigger><CommonSetting><PosttriggerSize>16</PosttriggerSize></CommonSetting></Trigger>"
      "</USB-Fluxmire>";
  Bound b = BindText(input);
  ASSERT_TRUE(b.tree);

  const std::string g = Golden();
  std::string common = Slice(g, "<CommonSetting>", "</CommonSetting>");
  // 36 is the length of the replaced leaf, 17 + 1 + 18. Patching the golden text gives the right
  // order because PosttriggerSize leads the block there, so the input's leaf followed by the
  // appended rest looks the same.
  common.replace(common.find("<PosttriggerSize>0</PosttriggerSize>"), 36, "<PosttriggerSize>16</PosttriggerSize>");
  // Order in the file wins over the golden order: Trigger stays where it is, and the sections that
  // precede it in the golden file are appended after it.
  const std::string expected =
      "<?xml version=\"1.0\"?><!-- user note --><USB-Fluxmire>"
      "<Config><!-- port --><LogDevice>/dev/bus/usb/001/002</LogDevice><useDMA>0</useDMA><Extra a=\"1\">x</Extra>"
      "<ForceHispeed>0</ForceHispeed><IOPort>0</IOPort><UseDMA>1</UseDMA><UseInterrupt>1</UseInterrupt></Config>"
      "<config><UseDMA>0</UseDMA></config>"
      "<Trigger>" + common + "</CommonSetting></Trigger>" +
      Slice(g, "<LogOpSetting>", "<Trigger>") + "</USB-Fluxmire>";
  EXPECT_EQ(b.doc.SaveToString(), expected);

  using C = TotalSetting::Config;
  std::string device;
  ASSERT_TRUE(b.tree->GetConfig()->GetString(C::LogDevice, &device));
  EXPECT_EQ(device, "/dev/bus/usb/001/002");
  EXPECT_EQ(b.tree->GetConfig()->GetInt(C::UseDMA), 1);  // "useDMA" is not UseDMA
  EXPECT_EQ(b.tree->GetTrigger()->GetCommonSetting()->GetUInt(TotalSetting::Trigger::CommonSetting::PosttriggerSize), 16u);
}

TEST(SettingsTree, TriggerSetIsCompletedByNameAndKeepsUnknownChildren) {
  Bound b = BindText(
      "<USB-Fluxmire><Trigger><Setting name=\"A\"><UsePacketTrigger>1</UsePacketTrigger><Foo>keep</Foo>"
      "<startOnTrigger>1</startOnTrigger></Setting></Trigger></USB-Fluxmire>");
  const auto& sets = b.tree->GetTrigger()->Settings();
  ASSERT_EQ(sets.size(), 1u);
  const TriggerSet& a = *sets[0];
  EXPECT_EQ(a.KeyText(), "A");
  EXPECT_EQ(a.GetInt(TriggerSet::UsePacketTrigger), 1);
  EXPECT_EQ(a.GetInt(TriggerSet::StartOnTrigger), 0);
  std::vector<std::string> names = ElementNames(a.Element());
  // Three children from the file plus 65 appended ones. A set has 66 known leaves, one of which,
  // UsePacketTrigger, was already there; startOnTrigger is not StartOnTrigger and does not count.
  ASSERT_EQ(names.size(), 3u + 65u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 7),
            (std::vector<std::string>{"UsePacketTrigger", "Foo", "startOnTrigger", "BitStuffingError", "BusReset",
                                      "CrcError", "CurrentRangeMax"}));
  // The first three keep the file's order, so alphabetical order is checked from index 3 on.
  EXPECT_TRUE(std::is_sorted(names.begin() + 3, names.end()));
  // Doubles get six decimals, binary patterns stay empty and read as the fill byte.
  EXPECT_NE(b.doc.SaveToString().find("<VoltageRangeMin>0.000000</VoltageRangeMin>"), std::string::npos);
  EXPECT_NE(b.doc.SaveToString().find("<DataPattern/>"), std::string::npos);
  BYTE pattern[64];
  // An empty pattern still fills the whole buffer, here with 0, while the endpoint masks of a
  // filter set read empty as FF.
  EXPECT_EQ(ReadBinarySetting(a.Leaf(TriggerSet::DataPattern), pattern, 64), 64u);
  EXPECT_EQ(std::count(pattern, pattern + 64, 0), 64);
}

TEST(SettingsTree, SetsWithoutNameOrWithAUsedNameStayInTheFileAndAreIgnored) {
  // Of two sets with the same name the first one wins. The second F and the second A carry a 1, so
  // reading 0 further down proves which element was bound.
  const std::string input =
      "<USB-Fluxmire>"
      "<RTFilter><Setting><DontCaptureSOF>1</DontCaptureSOF></Setting><Setting name=\"F\"/>"
      "<Setting name=\"F\"><DontCaptureSOF>1</DontCaptureSOF></Setting></RTFilter>"
      "<Trigger><Setting name=\"A\"/><Setting><StartOnTrigger>1</StartOnTrigger></Setting>"
      "<Setting name=\"A\"><StartOnTrigger>1</StartOnTrigger></Setting><Setting name=\"B\"/></Trigger>"
      "</USB-Fluxmire>";
  Bound b = BindText(input);
  ASSERT_TRUE(b.tree);
  const auto& filters = b.tree->GetRTFilter()->Settings();
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0]->KeyText(), "F");
  EXPECT_EQ(filters[0]->GetInt(FilterSet::DontCaptureSOF), 0);
  const auto& triggers = b.tree->GetTrigger()->Settings();
  ASSERT_EQ(triggers.size(), 2u);
  EXPECT_EQ(triggers[0]->KeyText(), "A");
  EXPECT_EQ(triggers[1]->KeyText(), "B");
  EXPECT_EQ(triggers[0]->GetInt(TriggerSet::StartOnTrigger), 0);

  // The ignored elements are saved back exactly as they were.
  const std::string saved = b.doc.SaveToString();
  // The nameless set still ends right after its one child, so it was not completed.
  EXPECT_NE(saved.find("<RTFilter><Setting><DontCaptureSOF>1</DontCaptureSOF></Setting><Setting name=\"F\">"),
            std::string::npos);
  EXPECT_NE(saved.find("<Setting name=\"F\"><DontCaptureSOF>1</DontCaptureSOF></Setting></RTFilter>"),
            std::string::npos);
  EXPECT_NE(saved.find("<Setting><StartOnTrigger>1</StartOnTrigger></Setting>"
                       "<Setting name=\"A\"><StartOnTrigger>1</StartOnTrigger></Setting>"),
            std::string::npos);
}

TEST(SettingsTree, SetsAreReachedByIndexAndALaterSingleChildWins) {
  Bound b = BindText("<USB-Fluxmire><Trigger><CommonSetting><PretriggerSize>4</PretriggerSize></CommonSetting>"
                     "<Setting name=\"x\"/><Setting name=\"y\"/>"
                     "<CommonSetting><PretriggerSize>8</PretriggerSize></CommonSetting></Trigger></USB-Fluxmire>");
  const auto& list = b.tree->GetTrigger()->Settings();
  std::vector<std::string> names;
  ComPtr<TriggerSet> set;
  for (std::size_t n = 0; GetChildSettingAt(list, n, &set); ++n) names.push_back(set->KeyText());
  EXPECT_EQ(names, (std::vector<std::string>{"x", "y"}));
  // Single children follow the opposite rule to named sets: the last CommonSetting is the one in
  // use, so 8 is read and not 4.
  EXPECT_EQ(b.tree->GetTrigger()->GetCommonSetting()->GetUInt(TotalSetting::Trigger::CommonSetting::PretriggerSize), 8u);
  // The earlier element stays in the document with its value (it was bound, and completed, first).
  EXPECT_NE(b.doc.SaveToString().find("<Trigger><CommonSetting><PretriggerSize>4</PretriggerSize><PosttriggerSize>"),
            std::string::npos);
}

TEST(SettingsTree, WronglyRootedDocumentBindsNoTree) {
  xml::Document d = xml::Document::FromString("<Other><Config/></Other>");
  TotalSetting* tree = nullptr;
  EXPECT_FALSE(CreateTotalSetting(&tree, d));
  EXPECT_EQ(tree, nullptr);
  // No defaults may be added to a document with a foreign top element.
  EXPECT_EQ(d.SaveToString(), "<Other><Config/></Other>");
}

TEST(SettingsTree, DetachedSetIsSavedOnlyOnceAppended) {
  Bound b = BindText("");
  const xml::Node triggerElement = b.tree->GetTrigger()->Element();
  // No element is passed in, so CreateTriggerSetting makes a new one and hands it back in
  // p.element. It joins the document's Trigger only with AppendChild; until then values and name
  // can be set without changing the saved text.
  XmlCreateParam p{xml::Node(), false};
  ComPtr<TriggerSet> set;
  ASSERT_TRUE(CreateTriggerSetting(&set, triggerElement, &p));
  EXPECT_EQ(p.element, set->Element());
  EXPECT_EQ(set->KeyText(), "");
  ASSERT_TRUE(set->SetInt(TriggerSet::StopOnTrigger, 1));
  ASSERT_TRUE(set->SetKeyText("New set"));
  EXPECT_EQ(b.doc.SaveToString(), Golden());

  ASSERT_TRUE(triggerElement.AppendChild(set->Element()));
  const std::string saved = b.doc.SaveToString();
  // The set lands behind CommonSetting with its default leaves already in place, as they were
  // filled in when it was created.
  EXPECT_NE(saved.find("</CommonSetting><Setting name=\"New set\"><BitStuffingError>0</BitStuffingError>"),
            std::string::npos);
  EXPECT_NE(saved.find("<StopOnTrigger>1</StopOnTrigger>"), std::string::npos);

  // A rebind lists the appended set.
  Bound again = BindText(saved);
  ASSERT_EQ(again.tree->GetTrigger()->Settings().size(), 1u);
  EXPECT_EQ(again.tree->GetTrigger()->Settings()[0]->GetInt(TriggerSet::StopOnTrigger), 1);
}

TEST(SettingsTree, FilterAddressNodesAreFoundOrMade) {
  Bound b = BindText("<USB-Fluxmire><RTFilter><Setting name=\"F\"><FilterAddrEndp Addr=\"7x\"/>"
                     "<FilterAddrEndp Addr=\"\"><InEndp>0100</InEndp></FilterAddrEndp><FilterAddrEndp/>"
                     "</Setting></RTFilter></USB-Fluxmire>");
  FilterSet* set = b.tree->GetRTFilter()->Settings()[0].Get();
  using AE = FilterSet::FilterAddrEndp;
  // Keys read as atoi does; an element without "Addr" is left alone.
  ASSERT_EQ(set->AddrMap().size(), 2u);
  ComPtr<AE> node;
  // 7x reads as 7 and the empty Addr as 0, which makes the two entries counted above. With false
  // as last argument the call only looks up; with true it also makes a missing node and adds it to
  // the map.
  ASSERT_TRUE(FindFilterAddrEndp(set->AddrMap(), set->Element(), 7, &node, false));
  EXPECT_EQ(node->Key(), 7u);
  ASSERT_TRUE(FindFilterAddrEndp(set->AddrMap(), set->Element(), 0, &node, false));
  BYTE mask[2];
  ReadBinarySetting(node->Leaf(AE::InEndp), mask, 2);
  EXPECT_EQ(mask[0], 0x01);
  EXPECT_EQ(mask[1], 0x00);
  EXPECT_FALSE(FindFilterAddrEndp(set->AddrMap(), set->Element(), 5, &node, false));

  ASSERT_TRUE(FindFilterAddrEndp(set->AddrMap(), set->Element(), 5, &node, true));
  const BYTE ff7f[2] = {0xFF, 0x7F};
  // The two bytes are written as hex in memory order, FF then 7F, which as a mask means endpoints
  // 0 to 14.
  EXPECT_EQ(node->SetBinary(AE::OutEndp, ff7f, 2), 2u);
  EXPECT_EQ(set->AddrMap().size(), 3u);
  // The new node follows the completed leaves, and its InEndp, which was not set, is added empty.
  EXPECT_NE(b.doc.SaveToString().find("<DontCaptureSetupNak>0</DontCaptureSetupNak><FilterAddrEndp Addr=\"5\"><InEndp/><OutEndp>FF7F</OutEndp>"
                                      "</FilterAddrEndp></Setting>"),
            std::string::npos);
}

}  // namespace
