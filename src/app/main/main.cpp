// Program entry.
#include <QApplication>

#include "app/main/entry.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    return run_entry(app, QCoreApplication::applicationDirPath(), true).status;
}
