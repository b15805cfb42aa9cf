// Program entry.
#include "app/allocator.h"
#include "app/main/entry.h"
#include "app/ui/application.h"

int main(int argc, char** argv) {
    tune_allocator();
    GuardedApplication app(argc, argv);
    return run_entry(app, QCoreApplication::applicationDirPath(), true).status;
}
