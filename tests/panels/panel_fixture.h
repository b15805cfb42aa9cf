#pragma once
// A cell panel on a small document without a window (no view, so no tool
// changes), or inside a whole main window; and synthesised drag events.
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <memory>

#include "document/canvas.h"
#include "mainwindow/main_window.h"
#include "panels/cell_row.h"
#include "panels/layer_panel.h"
#include "timeline/timeline.h"
#include "timeline/timeline_widget.h"
#include "view/canvas_view.h"

// Drop sources of the synthesised events: the offscreen platform runs no
// drag, so the event's own source is always null.
struct DropSourceScope {
    explicit DropSourceScope(QObject* src) {
        CellRow::drop_source = [src](const QDropEvent*) { return src; };
    }
    ~DropSourceScope() { CellRow::drop_source = nullptr; }
};

struct PanelFixture {
    std::unique_ptr<Canvas> c;
    std::unique_ptr<LayerPanel> p;
    explicit PanelFixture(int cells = 1, int w = 16, int h = 12) : c(std::make_unique<Canvas>(w, h)) {
        // Every cell labelled, the first as its row shows it, so that the
        // labels tell the cells apart wherever they move.
        c->cells[0].label = QStringLiteral("セル1");
        while (static_cast<int>(c->cells.size()) < cells) c->_add_cell();
        p = std::make_unique<LayerPanel>(c.get());
        c->layer_panel = p.get();
    }
    ~PanelFixture() {
        p.reset();
        c.reset();
    }
    CellRow* row(int i) const { return p->cell_rows.at(i); }
    QStringList names() const {
        QStringList out;
        for (const CellInfo& ci : c->cells) out << ci.name;
        return out;
    }
};

struct DropResult {
    bool enter_accepted = false;
    bool drop_accepted = false;
    QString target_style;  // the target's thumbnail frame after entering
};

// A drag entering `target` and dropping there, with `payload` under the
// row format (or under `format`) and `source` as the drag's source.
inline DropResult synth_drop(CellRow* target, QObject* source, const QByteArray& payload,
                             const QString& format = CellRow::MIME) {
    DropSourceScope scope(source);
    QMimeData data;
    data.setData(format, payload);
    const QPoint at(10, 10);
    DropResult r;
    QDragEnterEvent enter(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    r.enter_accepted = enter.isAccepted();
    r.target_style = target->_thumb_lbl->styleSheet();
    QDropEvent drop(QPointF(at), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    r.drop_accepted = drop.isAccepted();
    return r;
}
