// The N-EVENT-REPORTs one association sends its SCU (Print Job progress,
// printer state; what is due is AssociationEvents' to decide) and the answers
// it reads back. Used by the association's thread only.
#ifndef LUMAXO_SCP_EVENTREPORTER_H_
#define LUMAXO_SCP_EVENTREPORTER_H_

#include "scp/Association.h"
#include "scp/PrinterHandler.h"

namespace lumaxo {

class EventReporter {
 public:
  // `printer` names the output whose state is reported.
  EventReporter(Association& association, PrinterHandler& printer)
      : association_(association), printer_(printer) {}

  // Once the association is accepted: finds the contexts events may go on.
  void NoteContexts();
  // Before the next request: sends the events due and, while events are
  // followed, keeps sending them until the SCU sends something (at most the
  // socket's read time-out). False when the association is lost.
  bool WaitForRequest();
  // An N-EVENT-REPORT-RSP read and logged; false when the connection is gone.
  bool HandleResponse();

 private:
  // Writes `event` on its context; false (ERROR line) when it could not be sent.
  bool Send(const AssociationEvents::Event& event);

  Association& association_;
  PrinterHandler& printer_;
};

}  // namespace lumaxo

#endif  // LUMAXO_SCP_EVENTREPORTER_H_
