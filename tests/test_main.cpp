// Shared main of every test binary: an offscreen QApplication exists before
// any test runs, so pixmaps, fonts and widgets can be made.
#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <sys/stat.h>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (!getenv("XDG_RUNTIME_DIR")) {
        std::string dir = "/tmp/fk-test-runtime-" + std::to_string(getuid());
        mkdir(dir.c_str(), 0700);
        chmod(dir.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
