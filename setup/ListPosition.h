// The setup program's drop-down lists and their positions, and the item texts of the
// rule editor's tone lists that the rules table shows too.
#ifndef LUMAXO_SETUP_LISTPOSITION_H_
#define LUMAXO_SETUP_LISTPOSITION_H_

#include <QString>
#include <QStringList>
#include <cstdint>

class QComboBox;
class QWidget;

namespace lumaxo {

// A drop-down list of `items` in `parent`, with nothing selected until the
// form selects the position it shows.
QComboBox* MakeList(const QStringList& items, QWidget* parent);

// Selects `position` in `list`. A position the list does not hold (a value
// edited by hand into a file) leaves the list without a selection, and
// SelectedPosition then gives `position` back until an item is picked, so a
// confirmed dialog never turns such a value into -1.
void SelectPosition(QComboBox* list, int32_t position);

// The selected position; without a selection the position last given to
// SelectPosition, or -1 when none was given.
int32_t SelectedPosition(const QComboBox* list);

// "0.10", "0.20", ... "2.90": gamma position p is p / 10 + 0.1.
QStringList GammaItems();
// "+10", "+9", ... "+1", "0", "-1", ... "-10": contrast position p is 10 - p.
QStringList ContrastItems();

// The gamma and contrast of a rule's positions as the rules table shows them:
// the list item, or for a position outside the list the value the service
// computes from it in the same form ("4.10", "-15").
QString GammaText(int32_t position);
QString ContrastText(int32_t position);

}  // namespace lumaxo

#endif  // LUMAXO_SETUP_LISTPOSITION_H_
