#include "platform/PrinterDevice.h"

namespace lumaxo {

// Placeholder until the CUPS implementation lands.
class PdfCanvas {};
struct PrinterDevice::Cups {};

PrinterDevice::PrinterDevice(std::string name, std::unique_ptr<Cups> cups)
    : name_(std::move(name)), cups_(std::move(cups)) {}
PrinterDevice::~PrinterDevice() = default;

std::unique_ptr<PrinterDevice> PrinterDevice::Create(const std::string&, std::string* error) {
  if (error) *error = "printing is not available yet";
  return nullptr;
}
std::vector<std::string> PrinterDevice::PrinterNames() { return {}; }
bool PrinterDevice::SetDeviceMode(const DeviceMode&, std::string*) { return false; }
int PrinterDevice::StartDoc(const std::string&) { return 0; }
int PrinterDevice::StartPage() { return 0; }
int PrinterDevice::StretchDrawDIB(int, int, int, int, const Bitmap&) { return 1; }
int PrinterDevice::DrawText(const std::string&, int, int, int, int, int, TextAlign) { return 0; }
int PrinterDevice::EndPage() { return 0; }
int PrinterDevice::EndDoc() { return 0; }
void PrinterDevice::AbortDoc() {}

}  // namespace lumaxo
