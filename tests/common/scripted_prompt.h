/*
 * Stands in for the program's dialogs while a test runs. Each request for a dialog is logged in
 * calls, then answered from the front of the queue for its kind, and that answer is used up. A
 * test pushes its answers in the order the code will ask, runs the code, then checks the log,
 * often through of(). PromptGuard puts the object in place with set_prompt and hands the previous
 * prompt back when its scope ends.
 */
#pragma once
// A Prompt for tests: records every call and answers from queues the test
// fills. An unexpected dialog (empty queue) answers "cancel".
#include "app/ui/prompt.h"

#include <QDialog>
#include <QMenu>
#include <deque>
#include <functional>
#include <vector>

// Extra arguments are packed into text with separators, so a test compares one string: a choice
// with text "Save?" and buttons Yes and No is logged as "Save?|Yes/No", and a file dialog as dir,
// "|", filter.
struct PromptCall {
    QString kind;  // "information", "warning", "critical", "question", "open_file", ...
    QString title;
    QString text;
};

class ScriptedPrompt : public Prompt {
public:
    std::vector<PromptCall> calls;
    std::deque<bool> questions;
    std::deque<int> choices;         // choice: the index answered (-1 closes the box)
    // One queue serves three kinds of dialog, so paths must be pushed in the order the code asks,
    // whichever of the three it opens.
    std::deque<QString> files;       // open_file, save_file, folder
    std::deque<QStringList> file_lists;
    std::deque<QColor> colors;
    std::deque<std::optional<QString>> texts;
    std::deque<std::optional<int>> integers;
    // Called with each dialog run through exec_dialog; returns the result code.
    std::deque<std::function<int(QDialog*)>> dialogs;
    std::deque<std::function<QAction*(QMenu*)>> menus;
    std::vector<QPoint> menu_positions;  // where each menu was shown, in global coordinates
    // With 3, was_canceled is false at value 2 and true from 3 on. With 0 it is true before the
    // first set_value, because value starts at 0.
    int progress_cancel_after = -1;  // cancel once set_value reached this, -1 never

    void message(MessageKind kind, QWidget*, const QString& title, const QString& text) override {
        static const char* names[] = {"information", "warning", "critical"};
        // kind is used as an index, so the order of names must follow the numeric values of
        // MessageKind.
        calls.push_back({names[static_cast<int>(kind)], title, text});
    }
    bool question(QWidget*, const QString& title, const QString& text) override {
        calls.push_back({"question", title, text});
        if (questions.empty()) return false;
        bool a = questions.front();
        questions.pop_front();
        return a;
    }
    int choice(QWidget*, const QString& title, const QString& text, const QStringList& buttons) override {
        calls.push_back({"choice", title, text + "|" + buttons.join(QLatin1Char('/'))});
        if (choices.empty()) return -1;
        int a = choices.front();
        choices.pop_front();
        return a;
    }
    QString open_file(QWidget*, const QString& caption, const QString& dir, const QString& filter) override {
        calls.push_back({"open_file", caption, dir + "|" + filter});
        return pop(files);
    }
    QStringList open_files(QWidget*, const QString& caption, const QString& dir, const QString& filter) override {
        calls.push_back({"open_files", caption, dir + "|" + filter});
        if (file_lists.empty()) return {};
        auto v = file_lists.front();
        file_lists.pop_front();
        return v;
    }
    QString save_file(QWidget*, const QString& caption, const QString& dir, const QString& filter) override {
        calls.push_back({"save_file", caption, dir + "|" + filter});
        return pop(files);
    }
    QString folder(QWidget*, const QString& caption, const QString& dir) override {
        calls.push_back({"folder", caption, dir});
        return pop(files);
    }
    QColor color(QWidget*, const QColor& initial, const QString& title) override {
        calls.push_back({"color", title, initial.name()});
        // A default QColor is invalid, which lets a caller tell a cancel from a chosen black.
        if (colors.empty()) return QColor();
        auto c = colors.front();
        colors.pop_front();
        return c;
    }
    std::optional<QString> text(QWidget*, const QString& title, const QString& label, const QString& initial) override {
        calls.push_back({"text", title, label + "|" + initial});
        if (texts.empty()) return std::nullopt;
        auto t = texts.front();
        texts.pop_front();
        return t;
    }
    // The three numbers are neither logged nor applied, so a queued answer comes back unchanged.
    std::optional<int> integer(QWidget*, const QString& title, const QString& label, int, int, int) override {
        calls.push_back({"integer", title, label});
        if (integers.empty()) return std::nullopt;
        auto t = integers.front();
        integers.pop_front();
        return t;
    }
    int exec_dialog(QDialog* d) override {
        calls.push_back({"dialog", d->windowTitle(), {}});
        if (dialogs.empty()) return QDialog::Rejected;
        // The handler leaves the queue before it runs, so one that opens a second dialog is
        // answered by the next handler and not by itself.
        auto f = std::move(dialogs.front());
        dialogs.pop_front();
        return f(d);
    }
    QAction* exec_menu(QMenu* m, const QPoint& at) override {
        calls.push_back({"menu", m->title(), {}});
        menu_positions.push_back(at);
        if (menus.empty()) return nullptr;
        auto f = std::move(menus.front());
        menus.pop_front();
        return f(m);
    }
    // Keeps a plain pointer to the prompt, so it must not outlive it. The limit is read at each
    // was_canceled call, so a test may change it midway.
    class P : public Progress {
    public:
        explicit P(ScriptedPrompt* o) : owner(o) {}
        void set_value(int v) override { value = v; }
        void set_label(const QString&) override {}
        bool was_canceled() override {
            return owner->progress_cancel_after >= 0 && value >= owner->progress_cancel_after;
        }
        ScriptedPrompt* owner;
        int value = 0;
    };
    std::unique_ptr<Progress> progress(QWidget*, const QString& title, const QString& label,
                                       const QString&, int, int) override {
        calls.push_back({"progress", title, label});
        return std::make_unique<P>(this);
    }

    // The calls of one kind, in order.
    std::vector<PromptCall> of(const QString& kind) const {
        std::vector<PromptCall> r;
        for (auto& c : calls)
            if (c.kind == kind) r.push_back(c);
        return r;
    }

private:
    static QString pop(std::deque<QString>& q) {
        if (q.empty()) return {};
        auto v = q.front();
        q.pop_front();
        return v;
    }
};

// Installs a ScriptedPrompt for the lifetime of the guard.
class PromptGuard {
public:
    PromptGuard() {
        auto p = std::make_unique<ScriptedPrompt>();
        // The raw pointer is taken before ownership moves into set_prompt; it is good only while
        // that prompt stays installed.
        sp = p.get();
        old_ = set_prompt(std::move(p));
    }
    // Nested guards must end in reverse order, as scopes do, or an older prompt would be put back
    // over a newer one.
    ~PromptGuard() { set_prompt(std::move(old_)); }
    ScriptedPrompt* operator->() { return sp; }
    ScriptedPrompt* sp;

private:
    std::unique_ptr<Prompt> old_;
};
