#pragma once
// The timeline panel docked under the view: frame, hold, A/B, transport,
// onion, loop and cell buttons above the strip (`ts_widget`), and the state
// of playback and timing that other components read (`fps_spin`, `timer`,
// `playing`, the A/B points, the hold of new frames).
//
// Sections name the file that defines them.
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/tag_id.h"

class Canvas;
class LayerPanel;
class MainWindow;
class TimelineWidget;
class PlayComposer;

class Timeline : public QWidget {
    Q_OBJECT
public:
    // ---- Construction: timeline/timeline.cpp ----
    // Made without a parent; the main window puts it into its bottom dock.
    Timeline(Canvas* canvas, MainWindow* main_window);
    ~Timeline() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    static const QStringList TAG_COLORS;

    Canvas* canvas;
    QPointer<MainWindow> main_window;

    int _ab_a = -1;  // frame index of A, -1 unset; not bounded by the frame count
    int _ab_b = -1;
    bool _ab_loop_active = false;
    int _hold_val = 1;  // hold given to new frames
    QList<QPushButton*> _hold_btns_tl;
    QString _tl_hold_on_style, _tl_hold_off_style;
    QString _ab_on_style, _ab_off_style, _ab_loop_on_style, _ab_loop_off_style;
    QPushButton* ab_a_btn = nullptr;
    QPushButton* ab_b_btn = nullptr;
    QPushButton* ab_loop_btn = nullptr;
    QPushButton* ab_clear_btn = nullptr;
    QPushButton* play_btn = nullptr;
    QLabel* frame_label = nullptr;  // "n / total"; hidden, in no layout
    // The project frame rate, 1 to 60: the one holder of it (the tool bar,
    // the project files and the exports read and write it here).
    QSpinBox* fps_spin = nullptr;
    QList<QPushButton*> _fps_preset_btns;  // the tool bar's frame-rate buttons
    QString _onion_on_style, _onion_off_style, _lonly_on_style, _lonly_off_style;
    QString _conly_on_style, _conly_off_style, _loop_on_style, _loop_off_style;
    QPushButton* onion_btn = nullptr;
    QPushButton* line_onion_btn = nullptr;
    QPushButton* color_onion_btn = nullptr;
    QList<QPushButton*> _lo_prev_color_btns, _lo_next_color_btns;
    QList<QSlider*> _lo_prev_sliders, _lo_next_sliders;
    QPushButton* loop_btn = nullptr;
    // The control row's holder: as tall as the row, plus its scroll bar
    // while the row does not fit across.
    QScrollArea* _ctrl_row = nullptr;
    QScrollArea* _ts_scroll = nullptr;
    TimelineWidget* ts_widget = nullptr;
    QTimer* timer = nullptr;  // playback ticks; a child of the panel
    bool playing = false;

    // Two-line button: style from the three colours, click to `slot`.
    QPushButton* _mk_btn(const QString& line1, const QString& line2, std::function<void()> slot,
                         const QString& bg = QStringLiteral("#334"),
                         const QString& border = QStringLiteral("#557"),
                         const QString& fg = QStringLiteral("white"));
    // Each channel of "#rrggbb" 24 up (at most 255) or 16 down (at least 0);
    // any other text comes back unchanged.
    static QString _lighten(const QString& c);
    static QString _darken(const QString& c);
    static QString _swatch_style(int r, int g, int b);
    static QString _slider_style(const QString& col);

    // ---- Refresh: timeline/timeline_refresh.cpp ----
    void _update_ts_h();
    // Height the strip's scroll area may take: what five cell rows and the
    // rough row need, or less where that would leave the view less than
    // half of the window's height. The five rows' until the window is laid
    // out on the screen.
    int _ts_room() const;
    // Height of the strip's horizontal scroll bar and frame.
    int _ts_bar_h() const;
    // Whole cell rows the strip shows when it scrolls: as many as its room
    // holds above the scroll bar, one at the least, at most five.
    int _cell_rows_shown() const;
    // Scrolls the strip so that the current row (the current cell's, or the
    // rough row's) is wholly in view under the bands, by the least amount
    // from the position `from`, in whole cell rows.
    void _show_current_row(int from);
    // A vertical scroll of the strip: held to whole cell rows, and the
    // bands repainted where they now stand.
    void _on_rows_scrolled(int v);
    // The heights again once the layout has settled, after the view's
    // room changed (window size, tool bar rows, docks shown or hidden).
    void _queue_ts_h();
    bool _ts_h_queued = false;
    // Height the panel gives its control row: the row's own, margins and
    // the gap to the strip.
    int _controls_h() const;
    void _rebuild_cell_rows();
    void _refresh();
    // After the current frame's pixels changed: drops its cached pictures,
    // then the full refresh (which redraws the cell thumbnails once).
    void refresh_current_thumb();

    // ---- Holds and frame commands: timeline/frame_commands.cpp ----
    void set_frame_hold(int hold);
    void set_frame_hold_at(int fi, int hold);
    void _set_hold_val(int v);
    void insert_frame_at(int idx);
    void duplicate_frame_at(int fi);
    void delete_frame_at(int fi);
    void split_frame_at(int fi);
    void _split_current_frame();
    void _split_frame_shortcut();
    void insert_frame_before();
    void insert_frame_after();
    void delete_frame();
    void duplicate_frame();
    void duplicate_frame_reverse();
    // Frame and cell commands start here: playback stops, a held stroke
    // ends and a floating selection lands in its frame.
    void _begin_frame_command();
    // Empties every cache keyed by frame position.
    void _drop_index_caches();
    // Ends a frame command on frame `fi`: go_to_frame (with its full
    // refresh, playback being stopped) and the view repaint.
    void _finish_on(int fi);

    // ---- Cell commands: timeline/cell_commands.cpp ----
    void _add_cell_above_from_timeline();
    void _add_cell_below_from_timeline();
    void _merge_cell_down_from_timeline();
    void _merge_layers_to_shadow_from_timeline();
    void _delete_current_cell_from_timeline();
    // Position of the current cell in the document's list, -1 for none.
    int _current_cell_pos() const;
    // After a merge or a split changed the cell list in every frame: both
    // row lists rebuilt, the black line of the cell at `pos` (bounded)
    // current, every composite and strip thumbnail dropped, full refresh.
    void _show_changed_cells(LayerPanel& lp, int pos);

    // ---- Frame tags: timeline/frame_tags.cpp ----
    // A new id of 8 lower-case hex digits, drawn again while it is in use.
    TagId _new_tag_id() const;
    // The first id from `draw` that no definition and no frame of `c` uses.
    static TagId _free_tag_id(const Canvas& c, const std::function<QString()>& draw);
    // The document's tag map, first extended with none to one entry per frame.
    QList<std::optional<TagId>>& _tag_map();
    std::optional<TagId> tag_id_at_frame(int fi) const;
    // Every frame carrying `tid`, ascending (not necessarily one run).
    std::vector<int> tag_frame_range(const TagId& tid);
    void _cleanup_tag_defs();
    void add_tag(int start, int end, const QString& name, const QString& color);
    void remove_tag(const TagId& tid);
    void edit_tag(const TagId& tid);
    void activate_tag(const TagId& tid);
    void add_tag_from_selection();
    void remove_tag_from_selection();

    // ---- Moving tagged blocks: timeline/frame_tags.cpp ----
    // Exchanges the places of two tags' blocks; refused (nothing changes)
    // unless each tag is one run and the runs do not overlap.
    void swap_tags(const TagId& tid_a, const TagId& tid_b);
    // Gathers the tag's frames into one block just before frame
    // `insert_before_fi` (bounded to 0..frame count).
    void move_tag_to(const TagId& tid, int insert_before_fi);
    // After a reordering by `order` (old index per new position): the
    // current frame follows its drawing, caches by position go, refresh.
    void _finish_reorder(const std::vector<int>& order);

    // ---- Splitting a cell: timeline/split_cell_command.cpp ----
    void _split_cell_from_timeline();

    // ---- A/B loop and navigation: timeline/ab_navigation.cpp ----
    void _toggle_ab_a();
    void _toggle_ab_b();
    void _refresh_ab_btn();
    void _clear_ab();
    void _toggle_ab_loop();
    // The range playback uses: A and B with their defaults, clamped into
    // the frames (which may have shrunk since they were set).
    int _ab_start() const;
    int _ab_end() const;
    void go_first();
    void go_prev();
    void go_next();
    void go_last();

    // ---- Onion and loop settings: timeline/onion_loop.cpp ----
    void toggle_onion();
    void toggle_line_onion();
    void toggle_color_onion();
    void toggle_loop();
    void _toggle_onion();
    void _toggle_line_onion();
    void _toggle_color_onion();
    void _toggle_loop();
    void _apply_onion_mode();
    void _on_lo_prev_opac(int idx, int val);
    void _on_lo_next_opac(int idx, int val);
    void _pick_onion_color(bool prev, int idx);

    // ---- Playback: timeline/playback.cpp ----
    std::optional<bool> _play_loop_override;
    int _play_frame = 0;
    int _play_tick = 0;
    std::optional<bool> _onion_before_play;
    std::optional<QString> _onion_line_before_play;
    std::optional<bool> _rough_vis_before_play;
    std::optional<bool> _lt_before_play;
    std::unique_ptr<PlayComposer> _composer;

    void toggle_play(std::optional<bool> loop = std::nullopt);
    void start_play(std::optional<bool> loop = std::nullopt);
    void stop_play();
    void _on_timer();
    // The frame playback shows after `fi`, or none where it stops.
    std::optional<int> _play_next(int fi) const;
    // Timer interval of the frame rate, in whole milliseconds.
    static int _interval_for(int fps);
};
