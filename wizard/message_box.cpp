#include "wizard/message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <vector>

#include "core/show_message.h"
#include "wizard/catalog_text.h"
#include "wizard/gui_thread.h"

namespace Talvex::Wizard {
namespace {

struct ButtonChoice {
    QMessageBox::StandardButton button;
    int answer;
};

// The buttons of each box type in the order ShowMessage counts them (the
// default-button bits pick one by position).
std::vector<ButtonChoice> ButtonsOf(unsigned boxType) {
    switch (boxType & Box::kButtonsMask) {
    case Box::kOkCancel: return {{QMessageBox::Ok, kIdOk}, {QMessageBox::Cancel, kIdCancel}};
    case Box::kAbortRetryIgnore:
        return {{QMessageBox::Abort, kIdAbort}, {QMessageBox::Retry, kIdRetry}, {QMessageBox::Ignore, kIdIgnore}};
    case Box::kYesNoCancel:
        return {{QMessageBox::Yes, kIdYes}, {QMessageBox::No, kIdNo}, {QMessageBox::Cancel, kIdCancel}};
    case Box::kYesNo: return {{QMessageBox::Yes, kIdYes}, {QMessageBox::No, kIdNo}};
    case Box::kRetryCancel: return {{QMessageBox::Retry, kIdRetry}, {QMessageBox::Cancel, kIdCancel}};
    case Box::kCancelTryContinue:
        return {
            {QMessageBox::Cancel, kIdCancel}, {QMessageBox::Retry, kIdTryAgain}, {QMessageBox::Ignore, kIdContinue}};
    default: return {{QMessageBox::Ok, kIdOk}};
    }
}

QMessageBox::Icon IconOf(unsigned boxType) {
    switch (boxType & 0xF0) {
    case Box::kIconError: return QMessageBox::Critical;
    case Box::kIconQuestion: return QMessageBox::Question;
    case Box::kIconWarning: return QMessageBox::Warning;
    case Box::kIconInformation: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

// The answer of a box closed without a button: its Cancel or No when it has
// one (as Esc does), else its only button.
int EscapeAnswer(const std::vector<ButtonChoice>& buttons) {
    for (const ButtonChoice& b : buttons)
        if (b.answer == kIdCancel || b.answer == kIdNo) return b.answer;
    return buttons.front().answer;
}

}  // namespace

int ShowMessageBox(QWidget* owner, const std::string& text, const std::string& caption, unsigned boxType) {
    QMessageBox box(IconOf(boxType), ToQt(caption), ToQt(text), QMessageBox::NoButton,
                    owner ? owner->window() : QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);  // server and file texts are never markup
    const std::vector<ButtonChoice> buttons = ButtonsOf(boxType);
    for (const ButtonChoice& b : buttons) box.addButton(b.button);
    const unsigned defaultIndex = (boxType & Box::kDefaultButtonMask) >> 8;
    box.setDefaultButton(buttons[defaultIndex < buttons.size() ? defaultIndex : 0].button);
    // The wait cursor of a page that is busy must not hide the box's buttons.
    const bool waiting = QApplication::overrideCursor() != nullptr;
    if (waiting) QApplication::setOverrideCursor(Qt::ArrowCursor);
    box.exec();
    if (waiting) QApplication::restoreOverrideCursor();
    const auto clicked = box.standardButton(box.clickedButton());
    for (const ButtonChoice& b : buttons)
        if (b.button == clicked) return b.answer;
    return EscapeAnswer(buttons);
}

void InstallMessageBoxes() {
    SetMessageBoxHook([](void* owner, const std::string& text, const std::string& caption, unsigned boxType) {
        return RunOnGuiThread([&] { return ShowMessageBox(static_cast<QWidget*>(owner), text, caption, boxType); });
    });
}

}  // namespace Talvex::Wizard
