/*
 * Builds the shortcut help panel and works out where it sits in its parent. The constructor fills
 * a title bar and a text view, then leaves the panel hidden. Its size and position come from
 * reposition, which applies the rectangle of shortcut_overlay_geometry, so a caller runs that
 * before showing the panel.
 */
#include "mainwindow/shortcut_overlay.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "app/shortcut_help.h"

ShortcutOverlay::ShortcutOverlay(QWidget* parent) : QWidget(parent) {
    // A QWidget subclass does not paint its style sheet's background and border without this
    // attribute.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("background:#181820;border:1px solid #445;border-radius:6px;"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* title_bar = new QWidget;
    title_bar->setAttribute(Qt::WA_StyledBackground, true);
    title_bar->setStyleSheet(QStringLiteral(
        "background:#1c2a3c;border-radius:6px 6px 0 0;border-bottom:1px solid #334;"));
    auto* title_layout = new QHBoxLayout(title_bar);
    title_layout->setContentsMargins(12, 6, 8, 6);
    auto* title = new QLabel(QStringLiteral("ショートカット一覧"));
    // The panel's style sheet has no selector and so reaches its children; the label has to cancel
    // the border and background itself.
    title->setStyleSheet(QStringLiteral(
        "color:#88ccff;font-size:13px;font-weight:bold;background:transparent;border:none;"));
    auto* close = new QPushButton(QStringLiteral("×"));
    close->setFixedSize(22, 22);
    close->setStyleSheet(QStringLiteral(
        "QPushButton{color:#888;background:#2a2a2a;border:none;border-radius:11px;font-size:12px;}"
        "QPushButton:hover{color:white;background:#aa3333;}"));
    connect(close, &QPushButton::clicked, this, &QWidget::hide);
    title_layout->addWidget(title, 1);
    title_layout->addWidget(close);
    layout->addWidget(title_bar);

    text_view = new QTextEdit;
    text_view->setReadOnly(true);
    text_view->setPlainText(SHORTCUT_HELP);
    text_view->setStyleSheet(QStringLiteral(
        "background:#181820;color:#e8e8e8;font-size:13px;"
        "font-family:'Consolas','Courier New',monospace;border:none;padding:8px 12px;"));
    text_view->verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical{width:7px;background:#111;border-radius:3px;}"
        "QScrollBar::handle:vertical{background:#445;border-radius:3px;min-height:16px;}"
        "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0px;}"));
    text_view->setLineWrapMode(QTextEdit::NoWrap);
    layout->addWidget(text_view);
    // An explicit hide keeps the panel closed when the parent is shown.
    hide();
}

// A 1000 x 700 parent gives 580 x 680 at x = 412; a 400 x 300 one gives 384 x 284 at x = 8.
QRect shortcut_overlay_geometry(const QSize& p) {
    // A parent narrower or lower than the margins gives an empty panel at
    // the margin, never a negative size.
    const int w = std::max(0, std::min(580, p.width() - 16));
    const int h = std::max(0, std::min(p.height() - 16, 680));
    return QRect(p.width() - w - 8, 8, w, h);
}

// The panel does not follow its parent by itself, so this is needed again after the parent is
// resized.
void ShortcutOverlay::reposition() {
    if (!parentWidget()) return;
    const QRect r = shortcut_overlay_geometry(parentWidget()->size());
    resize(r.size());
    move(r.topLeft());
}
