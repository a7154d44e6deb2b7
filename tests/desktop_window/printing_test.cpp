#include "desktop/printing.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QTemporaryDir>

#include "foundation/errors.h"
#include "pdftext.h"

namespace pv {
namespace {


// A PDF of `pages` pages, each with one line of body text.
void WritePdf(const QString& file, int pages) {
  QPdfWriter writer(file);
  writer.setPageLayout(PrintPageLayout());
  QPainter painter(&writer);
  for (int page = 1; page <= pages; ++page) {
    if (page > 1) writer.newPage();
    painter.drawText(QPointF(100, 400), QString::fromUtf8("Obsah strany %1 – žluťoučký kůň").arg(page));
  }
}

std::vector<std::string> Pages(const std::string& text) {
  std::vector<std::string> pages;
  size_t start = 0;
  for (size_t ff; (ff = text.find('\f', start)) != std::string::npos; start = ff + 1)
    pages.push_back(text.substr(start, ff - start));
  return pages;
}

TEST(PrintingTest, HeaderAndFooterGoOnEveryPageAndTheTextStays) {
  QTemporaryDir dir;
  for (int count : {1, 3}) {
    SCOPED_TRACE(count);
    const QString source = dir.filePath("source.pdf");
    const QString target = dir.filePath("target.pdf");
    WritePdf(source, count);
    AddHeaderAndFooter(source, target, QString::fromUtf8("Úkolník Plán"), PrintPageLayout());
    EXPECT_EQ(PdfPageCount(target), count);
    const std::vector<std::string> pages = Pages(PdfText(target));
    ASSERT_EQ(pages.size(), static_cast<size_t>(count));
    for (int page = 1; page <= count; ++page) {
      const std::string& text = pages[page - 1];
      EXPECT_NE(text.find("Úkolník Plán"), std::string::npos) << text;
      EXPECT_NE(text.find(std::to_string(page) + " z " + std::to_string(count)), std::string::npos) << text;
      EXPECT_NE(text.find("Obsah strany " + std::to_string(page) + " – žluťoučký kůň"), std::string::npos) << text;
    }
    EXPECT_FALSE(QFile::exists(target + ".part"));
  }
}

TEST(PrintingTest, ABrokenSourceRaisesAndLeavesNoTarget) {
  QTemporaryDir dir;
  const QString source = dir.filePath("source.pdf");
  const QString target = dir.filePath("target.pdf");
  {
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("this is no PDF");
  }
  EXPECT_THROW(AddHeaderAndFooter(source, target, "x", PrintPageLayout()), Exception);
  EXPECT_THROW(AddHeaderAndFooter(dir.filePath("missing.pdf"), target, "x", PrintPageLayout()), Exception);
  EXPECT_FALSE(QFile::exists(target));
  EXPECT_FALSE(QFile::exists(target + ".part"));
}

TEST(PrintingTest, APrinterThatIsNotThereGivesAnError) {
  QTemporaryDir dir;
  const QString file = dir.filePath("page.pdf");
  WritePdf(file, 1);
  try {
    SendPdfToPrinter(file, "no-such-printer-here", 1);
    FAIL() << "printing to a missing printer succeeded";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("lp"), std::string::npos) << e.what();
  }
}

TEST(PrintingTest, PageLayoutIsA4PortraitWithEqualMargins) {
  const QPageLayout layout = PrintPageLayout();
  EXPECT_EQ(layout.pageSize().id(), QPageSize::A4);
  EXPECT_EQ(layout.orientation(), QPageLayout::Portrait);
  const QMarginsF margins = layout.margins(QPageLayout::Millimeter);
  for (double side : {margins.left(), margins.top(), margins.right(), margins.bottom()}) EXPECT_NEAR(side, 19.05, 1e-6);
}

}  // namespace
}  // namespace pv
