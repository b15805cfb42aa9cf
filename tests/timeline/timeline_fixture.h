/*
 * Builds a main window with a small document, borrows its canvas and timeline as raw pointers, and
 * stops playback and pending work before the window goes.
 */
#pragma once
// A main window on a small document, for the timeline's commands.
#include <QCoreApplication>
#include <memory>

#include "../document/doc_fixture.h"
#include "mainwindow/main_window.h"
#include "timeline/timeline.h"
#include "timeline/timeline_widget.h"

struct TimelineDoc {
    std::unique_ptr<MainWindow> w;
    Canvas* c = nullptr;
    Timeline* tl = nullptr;

    explicit TimelineDoc(int frames = 1, int size = 16) {
        w = std::make_unique<MainWindow>(size, size, 12, QColor(Qt::white));
        c = w->canvas;
        tl = w->timeline;
        grow_frames(*c, frames);
        tl->_refresh();
    }
    ~TimelineDoc() {
        // This body runs before w is destroyed, so tl and c still point to live objects.
        if (tl->playing) tl->stop_play();
        QCoreApplication::processEvents();
        c->_finish_prefetch();
    }
};
