/*
 * Catches what an event handler throws, reports its text through the worker failure path, and
 * answers false for that event.
 */
#include "app/ui/application.h"

#include <exception>

#include "app/parallel.h"

bool deliver_guarded(const std::function<bool()>& deliver) {
    try {
        return deliver();
    } catch (...) {
        report_worker_failure(worker_failure_text(std::current_exception()));
        return false;
    }
}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
    return deliver_guarded([&] { return QApplication::notify(receiver, event); });
}
