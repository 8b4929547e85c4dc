// The UIDs of the print objects this system serves and records: the SOP
// classes of Basic Print Management and its optional classes, the one
// well-known Printer instance, and the storage classes of the Stored Print
// and Hardcopy Image files written for a "DICOM" rule. One definition for the
// negotiation, the handlers, the print objects and the files.
#ifndef LUMAXO_DICOM_PRINTSOPCLASSES_H_
#define LUMAXO_DICOM_PRINTSOPCLASSES_H_

namespace lumaxo {

// Meta SOP classes: what a peer proposes to print grey or colour films.
inline constexpr char kBasicGrayscalePrintManagementMeta[] = "1.2.840.10008.5.1.1.9";
inline constexpr char kBasicColorPrintManagementMeta[] = "1.2.840.10008.5.1.1.18";

// The print objects.
inline constexpr char kBasicFilmSessionSopClass[] = "1.2.840.10008.5.1.1.1";
inline constexpr char kBasicFilmBoxSopClass[] = "1.2.840.10008.5.1.1.2";
inline constexpr char kBasicGrayscaleImageBoxSopClass[] = "1.2.840.10008.5.1.1.4";
inline constexpr char kBasicColorImageBoxSopClass[] = "1.2.840.10008.5.1.1.4.1";
inline constexpr char kBasicAnnotationBoxSopClass[] = "1.2.840.10008.5.1.1.15";
inline constexpr char kPrintJobSopClass[] = "1.2.840.10008.5.1.1.14";
inline constexpr char kPrinterSopClass[] = "1.2.840.10008.5.1.1.16";
inline constexpr char kPresentationLutSopClass[] = "1.2.840.10008.5.1.1.23";

// The Printer's only instance; N-GET and N-EVENT-REPORT name it.
inline constexpr char kPrinterSopInstance[] = "1.2.840.10008.5.1.1.17";

// The files of a "DICOM" rule.
inline constexpr char kStoredPrintStorage[] = "1.2.840.10008.5.1.1.27";
inline constexpr char kHardcopyGrayscaleImageStorage[] = "1.2.840.10008.5.1.1.29";
inline constexpr char kHardcopyColorImageStorage[] = "1.2.840.10008.5.1.1.30";

}  // namespace lumaxo

#endif  // LUMAXO_DICOM_PRINTSOPCLASSES_H_
