// The two ways work crosses between the user-interface thread and others.
//
// RunOnGuiThread: the import's thread asks the user something (a message
// box, the directory wizard). The call is queued to the user-interface thread
// and the asking thread waits for the answer; widgets are only ever touched
// on their own thread.
//
// WaitOffGuiThread: a page's Next runs network steps (logon, account
// look-up). They run on a thread of their own while the user-interface thread
// keeps painting in a local event loop that drops the user's clicks and keys
// on the wizard, so Next cannot be pressed twice and the window never freezes
// for a connection timeout. Message boxes the work asks for on the way
// (through RunOnGuiThread) are separate windows and take input as usual.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <exception>
#include <functional>
#include <future>

class QWidget;

namespace Talvex::Wizard {

inline bool IsGuiThread() {
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

template <class F>
auto RunOnGuiThread(F work) -> decltype(work()) {
    using Result = decltype(work());
    if (IsGuiThread()) return work();
    std::promise<Result> promise;
    std::future<Result> answer = promise.get_future();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            try {
                if constexpr (std::is_void_v<Result>) {
                    work();
                    promise.set_value();
                } else {
                    promise.set_value(work());
                }
            } catch (...) {
                promise.set_exception(std::current_exception());
            }
        },
        Qt::QueuedConnection);
    return answer.get();
}

// Runs `work` on a new thread with the wait cursor shown and user input to
// `window` ignored; returns when it is done. An exception of `work` is
// thrown again here.
void WaitOffGuiThread(QWidget* window, const std::function<void()>& work);

}  // namespace Talvex::Wizard
