#include "imaging/FilmPrinter.h"

#include "platform/Log.h"
#include "platform/PrinterDevice.h"

namespace lumaxo {

FilmPrinter::FilmPrinter(std::unique_ptr<PrinterDevice> device) : device_(std::move(device)) {}
FilmPrinter::~FilmPrinter() = default;

std::unique_ptr<FilmPrinter> FilmPrinter::Open(const std::string& printer, int, int, int, int,
                                               const FilmPaperTable&, int* status) {
  std::string error;
  std::unique_ptr<PrinterDevice> device = PrinterDevice::Create(printer, &error);
  if (!device) {
    WriteLog("ERROR, FilmBox::Print::CreateDC failed, Printer Name=" + printer +
             ", status=" + error);
    if (status) *status = kPrintFailure;
    return nullptr;
  }
  if (status) *status = 0;
  return std::unique_ptr<FilmPrinter>(new FilmPrinter(std::move(device)));
}

int FilmPrinter::Hdpi() const { return device_->Hdpi(); }
int FilmPrinter::Vdpi() const { return device_->Vdpi(); }
int FilmPrinter::PageWidth() const { return device_->PageWidth(); }
int FilmPrinter::PageHeight() const { return device_->PageHeight(); }

int FilmPrinter::PrintPage(const Bitmap&, const std::string&, const PrintConfiguration&,
                           const std::string&) {
  return kPrintFailure;
}

}  // namespace lumaxo
