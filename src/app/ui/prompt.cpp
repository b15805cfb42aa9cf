/*
 * Asks the program's modal questions with Qt's dialogs and holds the single Prompt they go
 * through. prompt() and set_prompt() share the pointer inside slot(), which starts as the Qt
 * implementation and is refilled on each replacement. The questions block until the user answers;
 * progress() instead returns an object that the caller updates, polls for cancelling and destroys
 * to close the dialog. No lock guards the pointer, so it belongs to the interface thread, like the
 * widgets.
 */
#include "app/ui/prompt.h"

#include <QColorDialog>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPointer>
#include <QPushButton>
#include <algorithm>
#include <vector>

namespace {

// The parent widget may delete the dialog while this object still lives. The QPointer then reads
// null, the setters do nothing, and was_canceled() answers true so that a polling loop stops.
class QtProgress final : public Progress {
public:
    QtProgress(QWidget* parent, const QString& title, const QString& label,
               const QString& cancel_text, int minimum, int maximum)
        : dlg_(new QProgressDialog(label, cancel_text, minimum, maximum, parent)) {
        dlg_->setWindowTitle(title);
        dlg_->setWindowModality(Qt::WindowModal);
        // Zero removes the toolkit's default delay of some seconds, so short work shows its dialog
        // too.
        dlg_->setMinimumDuration(0);
        // By default, reaching the maximum resets and hides the dialog. With both switched off it
        // stays until this object is destroyed, also through work done after the last step.
        dlg_->setAutoClose(false);
        dlg_->setAutoReset(false);
        dlg_->setValue(minimum);
    }
    ~QtProgress() override {
        if (dlg_) {
            dlg_->close();
            // Deletion waits for the event loop, so the dialog is not freed beneath one of its own
            // calls still on the stack.
            dlg_->deleteLater();
        }
    }
    void set_value(int v) override {
        // For a modal dialog setValue also processes pending events, which is how a click on
        // Cancel gets noticed. Other handlers can therefore run inside this call, so callers
        // should not make it with their data half changed.
        if (dlg_) dlg_->setValue(v);
    }
    void set_label(const QString& text) override {
        if (dlg_) dlg_->setLabelText(text);
    }
    bool was_canceled() override { return !dlg_ || dlg_->wasCanceled(); }

private:
    QPointer<QProgressDialog> dlg_;
};

class QtPrompt final : public Prompt {
public:
    void message(MessageKind kind, QWidget* parent, const QString& title,
                 const QString& text) override {
        switch (kind) {
        case MessageKind::Information: QMessageBox::information(parent, title, text); break;
        case MessageKind::Warning: QMessageBox::warning(parent, title, text); break;
        case MessageKind::Critical: QMessageBox::critical(parent, title, text); break;
        }
    }
    bool question(QWidget* parent, const QString& title, const QString& text) override {
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    }
    int choice(QWidget* parent, const QString& title, const QString& text,
               const QStringList& buttons) override {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
        std::vector<QAbstractButton*> made;
        for (qsizetype i = 0; i < buttons.size(); ++i) {
            // Three buttons become accept, destructive and reject. A single button takes the first
            // branch and then serves as both default and escape button.
            const auto role = i == 0                     ? QMessageBox::AcceptRole
                              : i + 1 == buttons.size() ? QMessageBox::RejectRole
                                                        : QMessageBox::DestructiveRole;
            made.push_back(box.addButton(buttons[i], role));
        }
        // With an empty list front() and back() would be undefined. The box then supplies an OK
        // button of its own, which is not in made, so the answer is -1.
        if (!made.empty()) {
            box.setDefaultButton(qobject_cast<QPushButton*>(made.front()));
            box.setEscapeButton(made.back());
        }
        box.exec();
        // Platforms arrange buttons by role, so the index comes from the order of creation and not
        // from the place on screen.
        const auto it = std::find(made.begin(), made.end(), box.clickedButton());
        return it == made.end() ? -1 : static_cast<int>(it - made.begin());
    }
    QString open_file(QWidget* parent, const QString& caption, const QString& dir,
                      const QString& filter) override {
        return QFileDialog::getOpenFileName(parent, caption, dir, filter);
    }
    QStringList open_files(QWidget* parent, const QString& caption, const QString& dir,
                           const QString& filter) override {
        return QFileDialog::getOpenFileNames(parent, caption, dir, filter);
    }
    QString save_file(QWidget* parent, const QString& caption, const QString& dir,
                      const QString& filter) override {
        return QFileDialog::getSaveFileName(parent, caption, dir, filter);
    }
    QString folder(QWidget* parent, const QString& caption, const QString& dir) override {
        return QFileDialog::getExistingDirectory(parent, caption, dir);
    }
    QColor color(QWidget* parent, const QColor& initial, const QString& title) override {
        return title.isEmpty() ? QColorDialog::getColor(initial, parent)
                               : QColorDialog::getColor(initial, parent, title);
    }
    std::optional<QString> text(QWidget* parent, const QString& title, const QString& label,
                                const QString& initial) override {
        bool ok = false;
        QString t = QInputDialog::getText(parent, title, label, QLineEdit::Normal, initial, &ok);
        // The flag tells cancelling from an accepted empty line, which returns an empty string.
        if (!ok) return std::nullopt;
        return t;
    }
    std::optional<int> integer(QWidget* parent, const QString& title, const QString& label,
                               int value, int min, int max) override {
        bool ok = false;
        int v = QInputDialog::getInt(parent, title, label, value, min, max, 1, &ok);
        // A cancelled getInt returns the initial value: starting from 10, accepting 10 and
        // cancelling differ only in ok.
        if (!ok) return std::nullopt;
        return v;
    }
    int exec_dialog(QDialog* dialog) override { return dialog->exec(); }
    QAction* exec_menu(QMenu* menu, const QPoint& global_pos) override {
        return menu->exec(global_pos);
    }
    std::unique_ptr<Progress> progress(QWidget* parent, const QString& title,
                                       const QString& label, const QString& cancel_text,
                                       int minimum, int maximum) override {
        return std::make_unique<QtProgress>(parent, title, label, cancel_text, minimum, maximum);
    }
};

std::unique_ptr<Prompt>& slot() {
    // The one process-wide prompt, like the application object itself.
    static std::unique_ptr<Prompt> p = std::make_unique<QtPrompt>();
    return p;
}

}  // namespace

// Do not store the reference: it dangles once set_prompt() has replaced the object and the
// returned owner is gone.
Prompt& prompt() { return *slot(); }

std::unique_ptr<Prompt> set_prompt(std::unique_ptr<Prompt> p) {
    // The move leaves the slot null until the next statement fills it. A caller who wants the old
    // prompt back keeps the returned pointer and passes it in again.
    auto old = std::move(slot());
    slot() = p ? std::move(p) : std::make_unique<QtPrompt>();
    return old;
}
