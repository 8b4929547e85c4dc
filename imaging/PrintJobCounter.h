// The number of films printed or saved since the service started, 0 to 999.
//
// Process-wide and thread-safe: two films printed at the same moment always
// get different numbers.
#ifndef LUMAXO_IMAGING_PRINTJOBCOUNTER_H_
#define LUMAXO_IMAGING_PRINTJOBCOUNTER_H_

namespace lumaxo {

// Steps the counter to (counter + 1) mod 1000 and returns the new value, as one
// atomic step; the caller uses the returned value for its film.
int AdvancePrintJobCounter();

// The current value (the number of the film most recently counted).
int CurrentPrintJobCounter();

// Sets the counter (tests only).
void SetPrintJobCounter(int value);

}  // namespace lumaxo

#endif  // LUMAXO_IMAGING_PRINTJOBCOUNTER_H_
