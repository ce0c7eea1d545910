#include "ui/list_clicks.h"

#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QMouseEvent>

namespace talvoris {
namespace {

class SelectionKeeper : public QObject {
 public:
  explicit SelectionKeeper(QAbstractItemView* list) : QObject(list), list_(list) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick && type != QEvent::MouseMove)
      return QObject::eventFilter(watched, event);
    if (list_->selectionMode() != QAbstractItemView::SingleSelection) return QObject::eventFilter(watched, event);
    auto* mouse = static_cast<QMouseEvent*>(event);
    // A drag that leaves the entries would choose nothing; plain moves are the view's.
    if (type == QEvent::MouseMove && mouse->buttons() == Qt::NoButton) return QObject::eventFilter(watched, event);
    const QModelIndex at = list_->indexAt(mouse->position().toPoint());
    // A click off every entry, or one that would take the choice back, changes nothing.
    const bool offEntries = !at.isValid();
    const bool unchoosing = at.isValid() && (mouse->modifiers() & Qt::ControlModifier) &&
                            list_->selectionModel() && list_->selectionModel()->isSelected(at);
    if (offEntries || unchoosing) return true;
    return QObject::eventFilter(watched, event);
  }

 private:
  QAbstractItemView* list_;
};

}  // namespace

void KeepSelectionOnEmptyClicks(QAbstractItemView* list) {
  if (!list) return;
  list->viewport()->installEventFilter(new SelectionKeeper(list));
}

}  // namespace talvoris
