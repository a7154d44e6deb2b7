/*
 * Exercises the printing helpers. AddHeaderAndFooter stamps a title and "page z count" numbers on
 * each page of a PDF without losing its text, and PdfPageCount counts pages. SendPdfToPrinter
 * turns a TPrintJob into lp arguments, PrintJobOf reads a job from a QPrinter, and PrintPageLayout
 * gives the page setup. Pages are read back with pdftotext and split at form feeds. FakeToolTest
 * puts its own scripts named lp and qpdf first on PATH, to capture lp's arguments or to hang, and
 * restores PATH and the tool timeout afterwards.
 */
#include "desktop/printing.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QProcess>
#include <QTemporaryDir>
#include <signal.h>

#include "foundation/errors.h"
#include "pdftext.h"

namespace pv {
namespace {


// A PDF of `pages` pages, each with one line of body text.
void WritePdf(const QString& file, int pages) {
  QPdfWriter writer(file);
  // Uses the same layout the helpers stamp onto.
  writer.setPageLayout(PrintPageLayout());
  QPainter painter(&writer);
  for (int page = 1; page <= pages; ++page) {
    // newPage is called only between pages; the painter draws the first page without it.
    if (page > 1) writer.newPage();
    // The non-ASCII letters check that the text survives stamping and comes back as UTF-8.
    painter.drawText(QPointF(100, 400), QString::fromUtf8("Obsah strany %1 – žluťoučký kůň").arg(page));
  }
}

// Every page in pdftotext output ends with a form feed, so n pages give n pieces: "a\fb\f" gives
// {"a", "b"}. Text after the last form feed is dropped.
std::vector<std::string> Pages(const std::string& text) {
  std::vector<std::string> pages;
  size_t start = 0;
  for (size_t ff; (ff = text.find('\f', start)) != std::string::npos; start = ff + 1)
    pages.push_back(text.substr(start, ff - start));
  return pages;
}

TEST(PrintingTest, HeaderAndFooterGoOnEveryPageAndTheTextStays) {
  QTemporaryDir dir;
  // One page and three pages cover both a lone page and numbering across pages.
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
      // The footer numbers each page against the total, for example "2 z 3" on the second of three
      // pages.
      EXPECT_NE(text.find(std::to_string(page) + " z " + std::to_string(count)), std::string::npos) << text;
      EXPECT_NE(text.find("Obsah strany " + std::to_string(page) + " – žluťoučký kůň"), std::string::npos) << text;
    }
    // No ".part" file may remain beside the finished target.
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
  // Both a non-PDF source and a missing source throw Exception, and neither the target nor its
  // ".part" file is left.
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
    TPrintJob job;
    job.Printer = "no-such-printer-here";
    SendPdfToPrinter(file, job);
    FAIL() << "printing to a missing printer succeeded";
  } catch (const Exception& e) {
    // The message names lp, the tool that failed.
    EXPECT_NE(std::string(e.what()).find("lp"), std::string::npos) << e.what();
  }
}

// Print tools of the test's own on the PATH: one that writes down its
// arguments, one that hangs.
class FakeToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    oldPath_ = qgetenv("PATH");
    // The test folder goes first so its scripts are found before any system lp or qpdf.
    qputenv("PATH", dir_.path().toUtf8() + ":" + oldPath_);
    // The timeout is a global setting that tests change, so it is saved and restored.
    oldTimeout_ = PrintToolTimeout();
  }
  void TearDown() override {
    qputenv("PATH", oldPath_);
    SetPrintToolTimeout(oldTimeout_);
  }
  void Tool(const QString& name, const QString& body) {
    QFile file(dir_.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(("#!/bin/sh\n" + body + "\n").toUtf8());
    file.close();
    // Only the owner needs to run the script, through its "#!/bin/sh" line.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  QString Read(const QString& name) {
    QFile file(dir_.filePath(name));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString("<missing>");
  }

  QTemporaryDir dir_;
  QByteArray oldPath_;
  int oldTimeout_ = 0;
};

TEST_F(FakeToolTest, TheDialogsChoicesReachLp) {
  // The fake lp writes each argument followed by "|" into "args" beside itself. Each call
  // overwrites the file, so each case reads only its own call.
  Tool("lp", "printf '%s|' \"$@\" > \"$(dirname \"$0\")/args\"");
  const struct {
    const char* name;
    TPrintJob job;
    const char* arguments;
  } kCases[] = {
      {"all pages, the printer's sides", {"", 1, 0, 0, TPrintJob::Default}, "-n|1|--|page.pdf|"},
      {"a range, one-sided", {"office", 2, 2, 3, TPrintJob::OneSided}, "-d|office|-n|2|-P|2-3|-o|sides=one-sided|--|page.pdf|"},
      {"one page, long edge", {"", 1, 4, 4, TPrintJob::TwoSidedLongEdge}, "-n|1|-P|4-4|-o|sides=two-sided-long-edge|--|page.pdf|"},
      {"short edge", {"", 1, 0, 0, TPrintJob::TwoSidedShortEdge}, "-n|1|-o|sides=two-sided-short-edge|--|page.pdf|"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SendPdfToPrinter("page.pdf", c.job);
    EXPECT_EQ(Read("args").toStdString(), c.arguments);
  }
  // The range the print dialog sets on the printer. (Its sides need a
  // printer that can print both: a machine without one ignores them.)
  QPrinter printer;
  printer.setFromTo(2, 5);
  printer.setPrintRange(QPrinter::PageRange);
  const TPrintJob job = PrintJobOf(printer);
  EXPECT_EQ(job.FromPage, 2);
  EXPECT_EQ(job.ToPage, 5);
  printer.setPrintRange(QPrinter::AllPages);
  // The range is taken only under PageRange; with AllPages, FromPage is 0, as in the all-pages
  // case above.
  EXPECT_EQ(PrintJobOf(printer).FromPage, 0);
}

TEST_F(FakeToolTest, AHungToolIsStoppedAndTheFailureReported) {
  // The tool becomes the sleeping process itself, so its number is the
  // process that must be gone.
  for (const char* tool : {"lp", "qpdf"}) {
    SCOPED_TRACE(tool);
    Tool(tool, "echo $$ > \"$(dirname \"$0\")/pid\"; exec sleep 600");
    // A short timeout so the call gives up on the tool instead of waiting out the sleep.
    SetPrintToolTimeout(300);
    try {
      if (std::string(tool) == "lp")
        SendPdfToPrinter("page.pdf", TPrintJob());
      else
        PdfPageCount("page.pdf");
      ADD_FAILURE() << "a hung tool counted as success";
    } catch (const Exception& e) {
      // The error names the tool that hung.
      EXPECT_NE(std::string(e.what()).find(tool), std::string::npos) << e.what();
    }
    const pid_t pid = Read("pid").toInt();
    ASSERT_GT(pid, 0);
    // Signal 0 only tests whether the process exists. A non-zero result means the timed-out tool
    // was killed, not left running.
    EXPECT_NE(::kill(pid, 0), 0) << "the tool is still running";
    // Removed so the next tool's round cannot read a stale pid.
    QFile::remove(dir_.filePath("pid"));
  }
}

TEST(PrintingTest, PageLayoutIsA4PortraitWithEqualMargins) {
  const QPageLayout layout = PrintPageLayout();
  EXPECT_EQ(layout.pageSize().id(), QPageSize::A4);
  EXPECT_EQ(layout.orientation(), QPageLayout::Portrait);
  const QMarginsF margins = layout.margins(QPageLayout::Millimeter);
  // All four margins are the same 19.05 mm.
  for (double side : {margins.left(), margins.top(), margins.right(), margins.bottom()}) EXPECT_NEAR(side, 19.05, 1e-6);
}

}  // namespace
}  // namespace pv
