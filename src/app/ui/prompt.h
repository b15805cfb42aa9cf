#pragma once
// Every modal question the program asks goes through one Prompt, so tests can
// answer it. The real one calls Qt with the texts it is given; tests install
// a scripted one with set_prompt().
#include <QColor>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QWidget;
class QDialog;
class QMenu;
class QAction;

enum class MessageKind { Information, Warning, Critical };

// A window-modal progress dialog.
class Progress {
public:
    virtual ~Progress() = default;
    virtual void set_value(int v) = 0;
    virtual void set_label(const QString& text) = 0;
    virtual bool was_canceled() = 0;
};

class Prompt {
public:
    virtual ~Prompt() = default;

    virtual void message(MessageKind kind, QWidget* parent, const QString& title,
                         const QString& text) = 0;
    // Yes/No question; true for Yes.
    virtual bool question(QWidget* parent, const QString& title, const QString& text) = 0;
    // A question answered with one of `buttons`: the first is the default,
    // the last cancels (as Escape and closing the box do), any between
    // rejects the question's proposal. The index of the button chosen, or
    // -1 when the box was closed without one. A prompt that cannot ask
    // answers -1.
    virtual int choice(QWidget* parent, const QString& title, const QString& text,
                       const QStringList& buttons) {
        (void)parent, (void)title, (void)text, (void)buttons;
        return -1;
    }

    // File dialogs; an empty string when cancelled.
    virtual QString open_file(QWidget* parent, const QString& caption, const QString& dir,
                              const QString& filter) = 0;
    virtual QStringList open_files(QWidget* parent, const QString& caption,
                                   const QString& dir, const QString& filter) = 0;
    virtual QString save_file(QWidget* parent, const QString& caption, const QString& dir,
                              const QString& filter) = 0;
    virtual QString folder(QWidget* parent, const QString& caption, const QString& dir) = 0;

    // Colour dialog; an invalid colour when cancelled.
    virtual QColor color(QWidget* parent, const QColor& initial, const QString& title = {}) = 0;

    // Single-line text input; nullopt when cancelled.
    virtual std::optional<QString> text(QWidget* parent, const QString& title,
                                        const QString& label, const QString& initial) = 0;
    // Integer input; nullopt when cancelled.
    virtual std::optional<int> integer(QWidget* parent, const QString& title,
                                       const QString& label, int value, int min, int max) = 0;

    // Runs a dialog of the program's own modally; returns its result code.
    virtual int exec_dialog(QDialog* dialog) = 0;
    // Pops a menu at a global position; the chosen action or null.
    virtual QAction* exec_menu(QMenu* menu, const QPoint& global_pos) = 0;

    virtual std::unique_ptr<Progress> progress(QWidget* parent, const QString& title,
                                               const QString& label,
                                               const QString& cancel_text, int minimum,
                                               int maximum) = 0;
};

// The program's prompt (the Qt one unless a test installed another).
Prompt& prompt();
// Installs `p` and returns the previous one; null restores the Qt prompt.
std::unique_ptr<Prompt> set_prompt(std::unique_ptr<Prompt> p);
