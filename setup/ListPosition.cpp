/*
 * Builds the setup program's drop-down lists, which start with nothing selected, and keeps the
 * position a form loaded in a dynamic property of the list. A value the list cannot show therefore
 * survives until the user picks an item. It also makes the gamma and contrast item lists and turns
 * any gamma or contrast position, inside or outside those lists, into the text the rules table
 * shows.
 */
#include "setup/ListPosition.h"

#include <QComboBox>
#include <QVariant>

namespace lumaxo {
namespace {

// Name of the dynamic property in which SelectPosition keeps the loaded position for
// SelectedPosition.
constexpr char kLoadedPosition[] = "lumaxoLoadedPosition";

QString SignedText(int64_t value) {
  if (value > 0) return "+" + QString::number(value);
  return QString::number(value);
}

}  // namespace

QComboBox* MakeList(const QStringList& items, QWidget* parent) {
  auto* list = new QComboBox(parent);
  list->addItems(items);
  list->setCurrentIndex(-1);
  return list;
}

void SelectPosition(QComboBox* list, int32_t position) {
  list->setProperty(kLoadedPosition, position);
  // Example: position 35 on the 29-item gamma list stores 35 and leaves index -1, so
  // SelectedPosition still returns 35.
  list->setCurrentIndex(position >= 0 && position < list->count() ? position : -1);
}

int32_t SelectedPosition(const QComboBox* list) {
  if (list->currentIndex() >= 0) return list->currentIndex();
  const QVariant loaded = list->property(kLoadedPosition);
  return loaded.isValid() ? loaded.toInt() : -1;
}

QStringList GammaItems() {
  QStringList items;
  // tenths 1 to 29 give "0.10" to "2.90", so position 0 is tenths 1.
  for (int tenths = 1; tenths <= 29; ++tenths) items << QString::number(tenths / 10.0, 'f', 2);
  return items;
}

QStringList ContrastItems() {
  QStringList items;
  for (int value = 10; value >= -10; --value) items << SignedText(value);
  return items;
}

QString GammaText(int32_t position) {
  static const QStringList items = GammaItems();
  if (position >= 0 && position < items.size()) return items[position];
  // Same formula as the items: position 40 gives 40 / 10 + 0.1 = "4.10".
  return QString::number(static_cast<double>(position) / 10.0 + 0.1, 'f', 2);
}

QString ContrastText(int32_t position) {
  static const QStringList items = ContrastItems();
  if (position >= 0 && position < items.size()) return items[position];
  // Widened to 64 bits so that 10 minus the most negative int32_t cannot overflow; position 25
  // gives "-15".
  return SignedText(10 - static_cast<int64_t>(position));
}

}  // namespace lumaxo
