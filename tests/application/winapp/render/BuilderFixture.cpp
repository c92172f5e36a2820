#include "tests/application/winapp/render/BuilderFixture.h"

#include "application/winapp/foundation/ComponentFactory.h"

namespace render_test {

namespace {

void Walk(IItemImage* image, int depth, std::vector<Cell>* cells, std::vector<ComPtr<IItemImage>>* images) {
  ImageRect r;
  image->GetRect(&r);
  if (cells) cells->push_back({depth, image->GetKind(), r});
  if (images) images->emplace_back(image);
  ComPtr<IEnumItemImage> children;
  if (FAILED(image->EnumChildren(&children))) return;
  for (;;) {
    ComPtr<IItemImage> child;
    if (children->Next(1, &child, nullptr) != S_OK) break;
    Walk(child.Get(), depth + 1, cells, images);
  }
}

}  // namespace

std::string Describe(const std::vector<Cell>& cells) {
  std::string s;
  for (const Cell& c : cells)
    s += std::string(static_cast<std::size_t>(2 * c.depth), ' ') + std::to_string(c.kind) + " " + FormatRect(c.rect) + "\n";
  return s;
}

std::vector<Cell> Flatten(IItemImage* root) {
  std::vector<Cell> cells;
  Walk(root, 0, &cells, nullptr);
  return cells;
}

std::vector<ComPtr<IItemImage>> AllImages(IItemImage* root) {
  std::vector<ComPtr<IItemImage>> images;
  Walk(root, 0, nullptr, &images);
  return images;
}

void BuilderTest::Use(const capturegen::CaptureWriter& w, bool print, bool showEverything) {
  capture = std::make_unique<CaptureViews>(w.Bytes(), showEverything);
  ASSERT_TRUE(capture->Ok());
  RegisterImageBuilderClasses();
  builder.Reset();
  ASSERT_EQ(CreateComponentInstance(print ? CLSID_ImageBuilderForPrint : CLSID_ImageBuilderForDisplay, nullptr, 1,
                                    IItemImageBuilder::iid, builder.PutVoid()),
            S_OK);
  base = static_cast<ImageBuilderBase*>(builder.Get());
  ASSERT_EQ(builder->Setup(capture->Db(), &fonts, 96, colors.data(), kColorItems), S_OK);
  ASSERT_EQ(builder->SetColumns(kColumnWidths, 8), S_OK);
  builder->SetEventSink(&sink);
}

ComPtr<IItemImage> BuilderTest::Build(ULONG row, IRequestExpBtnAssigner2* assigner, HRESULT* result) {
  ComPtr<UsbDB::IUsbViewItem> item = capture->Row(row);
  ComPtr<IItemImage> image;
  EXPECT_TRUE(item) << "row " << row;
  if (!item) return image;
  const HRESULT hr = builder->BuildItemImage(item.Get(), assigner, &image);
  if (result) *result = hr;
  else EXPECT_EQ(hr, S_OK) << "row " << row;
  return image;
}

std::vector<Cell> BuilderTest::Layout(ULONG row, IRequestExpBtnAssigner2* assigner) {
  ComPtr<IItemImage> image = Build(row, assigner);
  return image ? Flatten(image.Get()) : std::vector<Cell>{};
}

void BuilderTest::DrawRow(ULONG row) {
  ComPtr<IItemImage> image = Build(row);
  if (!image) return;
  for (auto& i : AllImages(image.Get())) EXPECT_EQ(builder->Draw(&painter, i.Get()), S_OK) << i->GetKind();
}

}  // namespace render_test
