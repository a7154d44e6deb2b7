// Printing the page the window shows.
//
// Qt's printer path (QWebEngineView::print, QPrinter) turns every page into
// an image, so the text of a printed page could neither be searched nor
// copied. The page is therefore made into a PDF by the browser engine itself
// (QWebEnginePage::printToPdf, which keeps the text), and the header line and
// the "page z pages" footer are added afterwards: QPdfWriter draws a second
// PDF with only those two lines on each page, of the same page size, and
// `qpdf --overlay` lays it over the engine's pages. A PDF target of the print
// dialog gets that file; a real printer gets it through CUPS (`lp -d`), which
// takes PDF as it is, so the text reaches the printer as text as well.
#pragma once

#include <QPageLayout>
#include <QString>
#include <functional>
#include <string>

class QPrinter;
class QWebEnginePage;

namespace pv {

// A4 portrait with all four margins 19.05 mm.
QPageLayout PrintPageLayout();

// How many pages a PDF file has (asks qpdf); raises when it cannot tell.
int PdfPageCount(const QString& file);

// Writes `target`: the pages of `source` with `header` left-aligned in the
// top margin and "n z N" centred in the bottom margin of each page. The page
// size is taken from `layout` (the one the source was made with). Raises
// with a message for the user; a failure leaves no `target` behind.
void AddHeaderAndFooter(const QString& source, const QString& target, const QString& header,
                        const QPageLayout& layout);

// Makes the PDF of what `page` shows into `file`, with header and footer.
// Asynchronous: `done` gets an empty text on success, else the message for
// the user (CP1250, as every text of the system).
void PrintPageToPdf(QWebEnginePage& page, const QString& file, const QString& header,
                    const QPageLayout& layout, std::function<void(const std::string& error)> done);

// What the print dialog chose for a printer.
struct TPrintJob {
  enum TSides { Default, OneSided, TwoSidedLongEdge, TwoSidedShortEdge };
  QString Printer;  // empty: the default printer
  int Copies = 1;
  int FromPage = 0;  // 1-based, both 0 for all pages
  int ToPage = 0;
  TSides Sides = Default;
};

// The job the dialog set up on `printer`.
TPrintJob PrintJobOf(const QPrinter& printer);

// Hands a PDF file to a printer (CUPS: lp with -d, -n, -P and -o sides=);
// raises when lp fails or does not finish in time.
void SendPdfToPrinter(const QString& file, const TPrintJob& job);

// How long lp and qpdf may run before they are stopped and the print
// counts as failed, in milliseconds (2 minutes unless set).
int PrintToolTimeout();
void SetPrintToolTimeout(int ms);

}  // namespace pv
