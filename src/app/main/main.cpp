// Program entry.
#include "app/allocator.h"
#include "app/main/entry.h"
#include "app/ui/application.h"
#include "video/video_export_dialog.h"

// The allocator is tuned before the application object exists, and video export is installed
// before run_entry starts.
int main(int argc, char** argv) {
    tune_allocator();
    GuardedApplication app(argc, argv);
    install_video_export();
    return run_entry(app, QCoreApplication::applicationDirPath(), true).status;
}
