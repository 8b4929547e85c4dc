/*
 * The "DICOM" output: its films are recorded as they arrive, so composing a page and making a
 * document both refuse with the same outcome text, and exports are described as files.
 */
#include "output/DicomRecordOutput.h"

#include "config/OutputKind.h"

namespace lumaxo {

const std::string& DicomRecordOutput::Name() const {
  // Built once, on first use, from the output kind's name.
  static const std::string kName = OutputName(OutputKind::kDicom);
  return kName;
}

// Never asked: FilmBox::Print leaves a recorded film alone.
bool DicomRecordOutput::TakePage(const FilmBox&, int, FilmPage*, std::string* where) const {
  *where = "not composed (recorded as it arrived)";
  return false;
}

void DicomRecordOutput::DescribeExport(FilmExport* film) const {
  film->media = FilmExport::Media::kFile;
}

bool DicomRecordOutput::MakeDocument(const FilmRequest&, const ComposedFilm&, FilmDocument*,
                                     std::string* where) const {
  *where = "not composed (recorded as it arrived)";
  return false;
}

}  // namespace lumaxo
