// Table runs over the packet database's chunks, with the tree as setup nodes.
#include <gtest/gtest.h>

#include "application/winapp/descparse/DescParser.h"
#include "application/winapp/descparse/usbdb/UsbDbRunData.h"
#include "tests/application/winapp/descparse/DescTestSupport.h"

using namespace DescParse;

namespace {

// Byte i of the chunk gets offset i and the given transaction number, which lets the test trace a
// decoded row back to its captured bytes.
ComPtr<UsbDB::IDevwalkDataByte> Chunk(std::vector<uint8_t> values, ULONG transaction) {
  std::vector<ComPtr<UsbDB::IUsbDataByte>> bytes;
  for (size_t i = 0; i < values.size(); ++i) {
    ComPtr<UsbDB::IUsbDataByte> b;
    EXPECT_TRUE(UsbDB::CreateUsbDataByte(values[i], transaction, static_cast<ULONG>(i), &b));
    bytes.push_back(b);
  }
  ComPtr<UsbDB::IDevwalkDataByte> chunk;
  EXPECT_TRUE(UsbDB::CreateDataByteEnumerator(std::span<const ComPtr<UsbDB::IUsbDataByte>>(bytes), &chunk));
  return chunk;
}

class UsbDbRunDataTest : public desctest::MessageTest {};

TEST_F(UsbDbRunDataTest, RunsOverChunksAndKeepsTheCapturedBytes) {
  ComPtr<IParseCollection> c = CreateParseCollection();
  ASSERT_TRUE(ParseRootSections(R"(
    table T { 1 : "a" : "%u" : ; 2 : "b" : "%u" : subnode("Inner") ; } : { title("T") chain (D) }
    table D { 2 : "d" : "0x%04X" : ; } : { title("D") })",
                                c.Get()));
  ComPtr<IParseTable> t;
  ASSERT_TRUE(c->FindTable("T", &t));
  // The first chunk holds 1 for row "a", then 07 08 for row "b", read low byte first as 0x0807 =
  // 2055; the 9 is left over. The chained table D reads the second chunk, where 34 12 gives
  // 0x1234.
  ComPtr<UsbDB::IDevwalkDataByte> setup = Chunk({1, 7, 8, 9}, 40), data = Chunk({0x34, 0x12}, 41);
  UsbDB::IDevwalkDataByte* list[] = {setup.Get(), data.Get()};
  ComPtr<UsbDB::IEnum_DevwalkDataByte> chunks;
  // The range is half open: list + 2 points one past the second chunk.
  ASSERT_TRUE(UsbDB::CreateChunkEnumerator(list, list + 2, &chunks));

  ComPtr<UsbDB::IUsbSetupTreeNode> root;
  ComPtr<IParseResult> result;
  ASSERT_TRUE(RunTableOnChunks(t.Get(), chunks.Get(), nullptr, &root, nullptr, &result));
  EXPECT_STREQ(result->GetText(), "T");
  EXPECT_EQ(setup->GetCount(false), 0u);  // shared chunks: the run took every byte
  EXPECT_EQ(data->GetCount(false), 0u);

  ComPtr<UsbDB::IUsbSetupContentsTree> tree;
  ASSERT_TRUE(UsbDB::CreateUsbSetupContentsTree(root.Get(), u"T", &tree));
  UsbDB::SetupContentsLines lines;
  ASSERT_TRUE(UsbDB::ListSetupContents(tree.Get(), lines));
  std::string text;
  for (const auto& [label, value] : lines) text += label + "=" + value + "\n";
  // Each leading space is one level of the tree. The unread 9 shows up under T as remaining data,
  // ahead of D's node, and D's own row sits one level deeper.
  EXPECT_EQ(text, "T=\n a=1\n b=2055\n Inner=\n Remaining data= 09\n D=\n  d=0x1234\n");

  // The row of "b" carries the captured bytes with their transaction and offsets.
  ComPtr<UsbDB::IUsbSetupValue> value;
  // Child 1 is the row of "b", since "a" is child 0. Its bytes 07 and 08 sit at offsets 1 and 2 of
  // transaction 40.
  ASSERT_EQ(root->GetChildValue(1, &value), S_OK);
  ComPtr<UsbDB::IUsbDataBytes> bytes;
  ASSERT_EQ(value->Get(nullptr, nullptr, &bytes, nullptr), S_OK);
  ASSERT_EQ(bytes->GetCount(), 2u);
  ComPtr<UsbDB::IUsbDataByte> first;
  ASSERT_EQ(bytes->GetAt(0, &first), S_OK);
  EXPECT_EQ(first->GetTransactionIndex(), 40u);
  EXPECT_EQ(first->GetOffset(), 1u);
}

}  // namespace
