/*
 * Turns the page the window shows into a searchable PDF and prints it. PrintPageToPdf has the
 * browser engine write a raw PDF into a temporary folder, then AddHeaderAndFooter draws a
 * same-sized overlay with QPdfWriter and has qpdf lay it over that PDF. SendPdfToPrinter passes
 * the result to lp with the choices PrintJobOf read from the dialog. Both tools run through
 * RunTool, which stops them after the shared timeout that SetPrintToolTimeout changes.
 */
#include "desktop/printing.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QProcess>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <algorithm>
#include <memory>

#include "foundation/errors.h"
#include "foundation/text.h"

namespace pv {
namespace {

// 19.05 mm is three quarters of an inch; PrintPageLayout uses it for all four margins.
constexpr double kMarginMm = 19.05;
int toolTimeoutMs = 120000;

// Messages are built in CP1250, so every Qt text that goes into one passes through here.
std::string Cp(const QString& text) { return Utf8ToCp1250(text.toStdString()); }

// Runs a tool and answers its standard output; raises with its error text
// when it cannot start or fails. qpdf ends with 3 when it only warned.
QByteArray RunTool(const QString& program, const QStringList& arguments, bool warningsAreFine = false) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForStarted(10000))
    throw Exception(Cp(program) + Utf8ToCp1250(" nelze spustit: ") + Cp(process.errorString()));
  // The error message rounds the timeout up to whole seconds: 1500 ms reports 2 s, the default
  // 120000 ms reports 120 s.
  if (!process.waitForFinished(toolTimeoutMs)) {
    // Still running (a printer queue that does not answer, a tool that
    // hangs): it is stopped, and nothing of it is left running.
    process.kill();
    // Waiting after kill collects the stopped process before the exception leaves the function.
    process.waitForFinished(-1);
    throw Exception(Format(Utf8ToCp1250("%s neskončil do %d s a byl zastaven."),
                           {Cp(program), (toolTimeoutMs + 999) / 1000}));
  }
  // A crash counts as -1, so it always fails, even for qpdf warnings.
  const int code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  if (code != 0 && !(warningsAreFine && code == 3))
    throw Exception(Cp(program) + ": " + Cp(QString::fromLocal8Bit(process.readAllStandardError()).trimmed()));
  return process.readAllStandardOutput();
}

// "page z pages" centred in `box`. The three words are set apart a little
// more than by one blank: with the blank alone, text extraction (pdftotext,
// searching in a PDF viewer) reads the short line as one word, "1z3".
void DrawFooter(QPainter& painter, const QFontMetricsF& metrics, const QRectF& box, int page, int pages) {
  const QString words[] = {QString::number(page), "z", QString::number(pages)};
  const double gap = metrics.horizontalAdvance(' ') * 1.5;
  // Two gaps sit between the three words; with page 1 of 3 the width is the advances of "1", "z"
  // and "3" plus 2 × 1.5 blanks, so the line is centred as a whole.
  double width = 2 * gap;
  for (const QString& word : words) width += metrics.horizontalAdvance(word);
  double x = box.left() + (box.width() - width) / 2;
  const double baseline = box.top() + metrics.ascent();
  for (const QString& word : words) {
    painter.drawText(QPointF(x, baseline), word);
    x += metrics.horizontalAdvance(word) + gap;
  }
}

}  // namespace

QPageLayout PrintPageLayout() {
  return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                     QMarginsF(kMarginMm, kMarginMm, kMarginMm, kMarginMm), QPageLayout::Millimeter);
}

int PdfPageCount(const QString& file) {
  bool ok = false;
  const int pages = QString::fromLatin1(RunTool("qpdf", {"--show-npages", file}).trimmed()).toInt(&ok);
  if (!ok || pages < 1) throw Exception(Utf8ToCp1250("Nelze zjistit počet stran souboru ") + Cp(file));
  return pages;
}

void AddHeaderAndFooter(const QString& source, const QString& target, const QString& header,
                        const QPageLayout& layout) {
  // The page count comes first, because the overlay needs exactly as many pages as the source.
  const int pages = PdfPageCount(source);
  QTemporaryDir work;
  if (!work.isValid()) throw Exception(Utf8ToCp1250("Nelze vytvořit dočasnou složku pro tisk"));
  const QString overlay = work.filePath("overlay.pdf");
  {
    QPdfWriter writer(overlay);
    writer.setCreator("Pelmar");
    // The overlay has no margins, so the painter's coordinates cover the whole sheet and the
    // header and footer can be drawn inside the margins.
    writer.setPageLayout(QPageLayout(layout.pageSize(), layout.orientation(), QMarginsF()));
    QPainter painter;
    if (!painter.begin(&writer)) throw Exception(Utf8ToCp1250("Nelze zapsat ") + Cp(overlay));
    const double dotsPerMm = writer.resolution() / 25.4;
    // The page size is in points (1/72 inch), so it is scaled to the writer's dots, just as the
    // millimetre margins are scaled on the next line.
    const QRectF full(QPointF(0, 0), layout.fullRectPoints().size() * (writer.resolution() / 72.0));
    const QMarginsF margins = layout.margins(QPageLayout::Millimeter) * dotsPerMm;
    QFont font = painter.font();
    font.setPointSizeF(9);
    painter.setFont(font);
    for (int page = 1; page <= pages; ++page) {
      if (page > 1) writer.newPage();
      // The header in the upper half of the top margin, the footer in the
      // lower half of the bottom one: both clear of the page's own text.
      const QRectF top(margins.left(), 0, full.width() - margins.left() - margins.right(), margins.top() * 0.75);
      const QRectF bottom(margins.left(), full.height() - margins.bottom() * 0.75,
                          full.width() - margins.left() - margins.right(), margins.bottom() * 0.5);
      const QFontMetricsF metrics(painter.font(), &writer);
      // A header wider than the box is cut short with an ellipsis, so it always stays on one line.
      painter.drawText(top, Qt::AlignLeft | Qt::AlignBottom, metrics.elidedText(header, Qt::ElideRight, top.width()));
      DrawFooter(painter, metrics, bottom, page, pages);
    }
    painter.end();
  }
  // qpdf writes to a side file first, so a failed overlay never leaves a half-written target.
  const QString partial = target + ".part";
  try {
    RunTool("qpdf", {source, "--overlay", overlay, "--", partial}, true);
  } catch (...) {
    QFile::remove(partial);
    throw;
  }
  // The old target is removed first, because QFile::rename does not replace an existing file.
  QFile::remove(target);
  if (!QFile::rename(partial, target)) {
    QFile::remove(partial);
    throw Exception(Utf8ToCp1250("Nelze zapsat ") + Cp(target));
  }
}

void PrintPageToPdf(QWebEnginePage& page, const QString& file, const QString& header,
                    const QPageLayout& layout, std::function<void(const std::string& error)> done) {
  // The temporary folder is shared with the handler, so it outlives this call and is deleted only
  // after the handler has finished.
  auto work = std::make_shared<QTemporaryDir>();
  if (!work->isValid()) {
    done(Utf8ToCp1250("Nelze vytvořit dočasnou složku pro tisk"));
    return;
  }
  const QString raw = work->filePath("page.pdf");
  // The connection is kept where the handler can reach it, so the handler can disconnect itself
  // after its one result.
  auto connection = std::make_shared<QMetaObject::Connection>();
  *connection = QObject::connect(
      &page, &QWebEnginePage::pdfPrintingFinished, &page,
      [=](const QString& path, bool ok) {
        // Other PDF jobs on the same page report their own paths and are ignored here.
        if (path != raw) return;
        QObject::disconnect(*connection);
        std::string error;
        if (!ok) {
          error = Utf8ToCp1250("Stránku nelze převést do PDF");
        } else {
          try {
            AddHeaderAndFooter(raw, file, header, layout);
          } catch (const std::exception& e) {
            error = e.what();
          }
        }
        (void)work;  // the folder lives until the PDF is done
        done(error);
      });
  page.printToPdf(raw, layout);
}

int PrintToolTimeout() { return toolTimeoutMs; }
void SetPrintToolTimeout(int ms) { toolTimeoutMs = ms; }

TPrintJob PrintJobOf(const QPrinter& printer) {
  TPrintJob job;
  job.Printer = printer.printerName();
  job.Copies = printer.copyCount();
  // Without a page range both pages stay 0, which SendPdfToPrinter reads as all pages.
  if (printer.printRange() == QPrinter::PageRange) {
    job.FromPage = printer.fromPage();
    job.ToPage = printer.toPage();
  }
  switch (printer.duplex()) {
    case QPrinter::DuplexNone: job.Sides = TPrintJob::OneSided; break;
    case QPrinter::DuplexLongSide: job.Sides = TPrintJob::TwoSidedLongEdge; break;
    case QPrinter::DuplexShortSide: job.Sides = TPrintJob::TwoSidedShortEdge; break;
    // DuplexAuto maps to Default, so no sides option is sent and the printer's own setting
    // applies.
    case QPrinter::DuplexAuto: job.Sides = TPrintJob::Default; break;
  }
  return job;
}

void SendPdfToPrinter(const QString& file, const TPrintJob& job) {
  QStringList arguments;
  if (!job.Printer.isEmpty()) arguments << "-d" << job.Printer;
  // A copy count below 1 is sent as 1.
  arguments << "-n" << QString::number(job.Copies < 1 ? 1 : job.Copies);
  if (job.FromPage > 0)
    arguments << "-P" << QString("%1-%2").arg(job.FromPage).arg(std::max(job.FromPage, job.ToPage));
  const char* sides[] = {nullptr, "one-sided", "two-sided-long-edge", "two-sided-short-edge"};
  // The array follows the order of TSides; Default maps to null, so no -o option is added.
  if (const char* side = sides[job.Sides]) arguments << "-o" << QString("sides=") + side;
  // The "--" stops lp from reading a file name that starts with a dash as an option.
  arguments << "--" << file;
  RunTool("lp", arguments);
}

}  // namespace pv
