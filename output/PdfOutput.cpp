/*
 * Writes films as PDF files. The film box becomes a file page, MakeDocument writes it as a PDF
 * film file under the service folder, and the export is described as a file.
 */
#include "output/PdfOutput.h"

#include "config/OutputKind.h"
#include "output/FilmFile.h"

namespace lumaxo {

const std::string& PdfOutput::Name() const {
  static const std::string kName = OutputName(OutputKind::kPdf);
  return kName;
}

bool PdfOutput::TakePage(const FilmBox& box, int, FilmPage* page, std::string*) const {
  *page = FilePageOf(box);
  return true;
}

void PdfOutput::DescribeExport(FilmExport* film) const { film->media = FilmExport::Media::kFile; }

bool PdfOutput::MakeDocument(const FilmRequest& request, const ComposedFilm& film,
                             FilmDocument* document, std::string* where) const {
  return WriteFilmFile(film.service_folder, request, *film.page, FilmFileFormat::kPdf,
                       &document->file, where);
}

}  // namespace lumaxo
