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

// Hands a PDF file to the printer named (CUPS); raises when lp fails.
void SendPdfToPrinter(const QString& file, const QString& printer, int copies);

}  // namespace pv
