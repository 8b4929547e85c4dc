// What a crash or power cut may leave in the folders the service writes, and
// putting it right before the first association: temporary files of writes
// that never finished, Hardcopy Images of films whose Stored Print was never
// written, and study folders whose association never wrote "finalized".
#ifndef LUMAXO_OUTPUT_CRASHRECOVERY_H_
#define LUMAXO_OUTPUT_CRASHRECOVERY_H_

#include <string>

namespace lumaxo {

struct CrashRecoveryReport {
  int temporary_files_removed = 0;
  int hardcopy_images_removed = 0;
  int markers_written = 0;
  int failures = 0;  // each an ERROR line
};

// Under `film_folder` and `image_dir` (either may be missing): removes every
// temporary file of WriteWholeFile whose writing process is gone; then, in
// each study folder of `image_dir` without its "finalized" marker (its
// association never ended) whose Stored Prints all read, removes the "HG."
// files no "SP." file refers to and, when it holds a Stored Print, writes the
// missing marker (the called AE title of its Stored
// Prints, today's date). One WARNING line per file removed or marker written,
// one ERROR line per failure. Symbolic links are neither followed nor removed.
// Call before any association can write there; not thread-safe.
CrashRecoveryReport RecoverAfterCrash(const std::string& film_folder, const std::string& image_dir);

}  // namespace lumaxo

#endif  // LUMAXO_OUTPUT_CRASHRECOVERY_H_
