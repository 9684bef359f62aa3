#include "wizard/wrapping_check.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QResizeEvent>
#include <algorithm>

#include "wizard/catalog_text.h"

namespace Talvex::Wizard {

QSize FittedLabel::minimumSizeHint() const {
    QSize size = QLabel::minimumSizeHint();
    if (width() > 0)
        size.setHeight(
            std::max(size.height(), heightForWidth(contentsRect().width()) + height() - contentsRect().height()));
    return size;
}

void FittedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    // The lines the text takes changed with the width: the layout must ask again.
    if (event->oldSize().width() != event->size().width()) updateGeometry();
}

WrappingCheck::WrappingCheck(const QString& text, const char* objectName, QWidget* parent) : QWidget(parent) {
    box_ = new QCheckBox;
    box_->setObjectName(objectName);
    box_->setAccessibleName(WithoutMnemonic(text));
    label_ = new FittedLabel(text);
    label_->setObjectName(QString::fromLatin1(objectName) + "Label");
    label_->setWordWrap(true);
    label_->setBuddy(box_);
    label_->installEventFilter(this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(box_, 0, Qt::AlignTop);
    layout->addWidget(label_, 1);
    setFocusProxy(box_);
}

bool WrappingCheck::isChecked() const { return box_->isChecked(); }

void WrappingCheck::setChecked(bool checked) { box_->setChecked(checked); }

bool WrappingCheck::eventFilter(QObject* watched, QEvent* event) {
    if (watched != label_ || !box_->isEnabled()) return QWidget::eventFilter(watched, event);
    // A click on the text and the text's mnemonic toggle the box, as they
    // do on a check box's own text (a buddy label would only move the focus).
    const bool click =
        event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
    if (click || event->type() == QEvent::Shortcut) {
        box_->setFocus(click ? Qt::MouseFocusReason : Qt::ShortcutFocusReason);
        box_->toggle();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace Talvex::Wizard
