/*
 * Runs work on a worker thread while the user-interface thread spins a local event loop, so the
 * window keeps painting. For the length of the call, InputBlocker filters events for the whole
 * application and drops clicks, keys, wheel and close events aimed at the one window. An exception
 * from the work is kept in an exception_ptr and thrown again after the thread is joined and the
 * cursor restored.
 */
#include "wizard/gui_thread.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QWidget>
#include <thread>

namespace Talvex::Wizard {
namespace {

// Swallows what the user does to one window while its page waits.
class InputBlocker : public QObject {
public:
    explicit InputBlocker(QWidget* window) : window_(window) { qApp->installEventFilter(this); }
    ~InputBlocker() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Events pass through when they are of another type, are sent to a non-widget, or belong
        // to another top-level window, such as a message box the work opens. Returning true
        // swallows the event.
        if (!window_ || !IsUserInput(event->type()) || !watched->isWidgetType()) return false;
        return static_cast<QWidget*>(watched)->window() == window_;
    }

private:
    static bool IsUserInput(QEvent::Type type) {
        switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::Wheel:
        case QEvent::Close: return true;
        default: return false;
        }
    }

    QWidget* window_;
};

}  // namespace

void WaitOffGuiThread(QWidget* window, const std::function<void()>& work) {
    // The filter compares top-level windows, so a page passed in is widened to the wizard that
    // holds it.
    InputBlocker blocker(window ? window->window() : nullptr);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QEventLoop loop;
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        // Queued, so it is seen even when the work ends before exec starts.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    // Joined only after the loop has quit, which happens once the worker has queued its quit as
    // its last step.
    worker.join();
    QApplication::restoreOverrideCursor();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace Talvex::Wizard
