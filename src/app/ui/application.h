#pragma once
// The program's application object. An operation on the interface thread
// that runs out of memory (making a parked frame whole, restoring an undo
// record) throws and changes nothing; the exception must not pass through
// the toolkit's event loop, which would end the program with the work
// unsaved. It is caught here, at the delivery of the event, and reported.
#include <QApplication>
#include <functional>

class GuardedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override;
};

// What notify does around one delivery: runs it, and turns an exception
// into a report (the delivery then counts as not handled).
bool deliver_guarded(const std::function<bool()>& deliver);
