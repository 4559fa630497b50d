// The window and program icons: seven images each, in the sizes and colour depths required, four
// of them shared.
#include "ui/icons.h"

#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QSet>

namespace {

struct Image {
  int size;
  int colours;  // 256, 16, or 0 for 32-bit with alpha
};

Image Describe(const QString& path) {
  const QImage image(path);
  EXPECT_FALSE(image.isNull()) << path.toStdString();
  EXPECT_EQ(image.width(), image.height());
  if (image.format() == QImage::Format_Indexed8) {
    return {image.width(), image.colorCount() <= 16 ? 16 : 256};
  }
  EXPECT_TRUE(image.hasAlphaChannel()) << path.toStdString();
  EXPECT_EQ(image.depth(), 32);
  return {image.width(), 0};
}

std::vector<std::pair<int, int>> DescribeAll(const QStringList& paths) {
  std::vector<std::pair<int, int>> out;
  for (const QString& p : paths) {
    const Image i = Describe(p);
    out.emplace_back(i.size, i.colours);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(IconsTest, SizesAndColourDepths) {
  using V = std::vector<std::pair<int, int>>;
  EXPECT_EQ(DescribeAll(ui::WindowIconImages()),
            (V{{16, 0}, {16, 256}, {24, 0}, {32, 0}, {32, 256}, {48, 0}, {48, 256}}));
  EXPECT_EQ(DescribeAll(ui::MainIconImages()),
            (V{{16, 0}, {16, 256}, {24, 0}, {32, 256}, {48, 0}, {48, 16}, {48, 256}}));
  const QStringList windowImages = ui::WindowIconImages();
  const QStringList mainImages = ui::MainIconImages();
  const QSet<QString> window(windowImages.begin(), windowImages.end());
  const QSet<QString> main(mainImages.begin(), mainImages.end());
  EXPECT_EQ((window & main).size(), 4);
  // The picture is not empty: some pixels are opaque, the corners are transparent.
  const QImage big(QStringLiteral(":/icons/icon_48_argb.png"));
  EXPECT_EQ(qAlpha(big.pixel(0, 0)), 0);
  EXPECT_EQ(qAlpha(big.pixel(20, 30)), 255);
  EXPECT_FALSE(ui::WindowIcon().isNull());
  EXPECT_FALSE(ui::MainIcon().isNull());
}

}  // namespace
