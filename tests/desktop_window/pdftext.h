// The text of a PDF file as pdftotext reads it (UTF-8, the physical layout
// kept, each page ending with a form feed).
#pragma once

#include <QProcess>
#include <QString>
#include <string>

namespace pv {

inline std::string PdfText(const QString& file) {
  QProcess process;
  process.start("pdftotext", {"-layout", "-enc", "UTF-8", file, "-"});
  if (!process.waitForFinished(30000) || process.exitCode() != 0) return "<pdftotext failed>";
  return process.readAllStandardOutput().toStdString();
}

}  // namespace pv
