// A check box whose text wraps: QCheckBox keeps its text on one line, and a
// long German or Japanese option would widen the whole wizard. The box and a
// word-wrapped label sit side by side; the label's mnemonic and a click on
// it act on the box, as they would on a plain check box.
#pragma once

#include <QLabel>
#include <QWidget>

class QCheckBox;

namespace Talvex::Wizard {

// A word-wrapped label whose minimum height is what its text needs at the
// width it has, so a tight page grows instead of cutting lines off.
class FittedLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

class WrappingCheck : public QWidget {
    Q_OBJECT
public:
    // `objectName` names the check box, so tests find it like any other.
    WrappingCheck(const QString& text, const char* objectName, QWidget* parent = nullptr);

    QCheckBox* Box() const { return box_; }
    QLabel* Label() const { return label_; }
    bool isChecked() const;
    void setChecked(bool checked);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCheckBox* box_;
    QLabel* label_;
};

}  // namespace Talvex::Wizard
