// Hands the memory a burst of films left behind back to the system once the
// process serves no association any more. Freed pixel, page and message memory
// may stay with the allocator's arenas and the block cache after a burst; once
// the service is idle it is handed back, so the resident size returns near
// idle and a busy service does not pay it each time.
//
// Process-wide like the memory it releases: every association thread of every
// listener counts. Thread-safe; never throws.
#ifndef LUMAXO_SCP_IDLEMEMORYRELEASE_H_
#define LUMAXO_SCP_IDLEMEMORYRELEASE_H_

namespace lumaxo {

// An association thread starts.
void AssociationThreadStarted();
// An association thread ends (or was not started after all); the last one
// schedules the release, which happens unless another starts meanwhile.
void AssociationThreadEnded();

}  // namespace lumaxo

#endif  // LUMAXO_SCP_IDLEMEMORYRELEASE_H_
