// Program entry.
#include <QApplication>

#include "app/allocator.h"
#include "app/main/entry.h"

int main(int argc, char** argv) {
    tune_allocator();
    QApplication app(argc, argv);
    return run_entry(app, QCoreApplication::applicationDirPath(), true).status;
}
