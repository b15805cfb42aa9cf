#include "export/export_composite.h"

#include <algorithm>
#include <cstring>

#include "app/content_id.h"
#include "app/layer_image.h"
#include "document/canvas.h"
#include "app/parallel.h"
#include "document/parked_layer.h"
#include "formats/file_io.h"

ExportStack ExportStack::of(Canvas& c, bool honour_visibility) {
    ExportStack s;
    s.W = c.W;
    s.H = c.H;
    s.layer_visible = c.layer_visible;
    s.honour_visibility = honour_visibility;
    s.blank = c._blank_layer();
    return s;
}

std::vector<int> whole_frame_order(const std::vector<CellInfo>& cells) {
    std::vector<int> out;
    out.reserve(cells.size() * 3);
    for (const CellInfo& ci : cells) {
        out.push_back(ci.color);
        out.push_back(ci.shadow);
        out.push_back(ci.line);
    }
    return out;
}

namespace {

constexpr int BAND_ROWS = 64;

// One layer as the band loop reads it: a whole image of canvas size, or a
// parked record whose rows are unpacked into a scratch band.
struct Source {
    QImage image;       // LAYER_FORMAT, W x H
    ParkedRef parked;   // canvas-sized record
};

inline void over(quint32* d, const quint32* s, int n) {
    for (int x = 0; x < n; ++x) {
        const quint32 p = s[x];
        const quint32 a = p >> 24;
        if (a == 0) continue;
        if (a == 255) {
            d[x] = p;
            continue;
        }
        // Premultiplied source-over, two channels at a time.
        const quint32 ia = 255 - a;
        quint32 q = d[x];
        quint32 rb = (q & 0x00ff00ffu) * ia;
        rb = ((rb + ((rb >> 8) & 0x00ff00ffu) + 0x00800080u) >> 8) & 0x00ff00ffu;
        quint32 ag = ((q >> 8) & 0x00ff00ffu) * ia;
        ag = (ag + ((ag >> 8) & 0x00ff00ffu) + 0x00800080u) & 0xff00ff00u;
        d[x] = p + (rb | ag);
    }
}

template <class Stored>
std::vector<Source> gather(const ExportStack& st, const Stored& frame, const std::vector<int>& layers);

Source whole_source(const ExportStack& st, const QImage& img) {
    if (img.isNull() || same_buffer(img, st.blank)) return {};
    QImage s = img.format() == LAYER_FORMAT ? img : img.convertToFormat(LAYER_FORMAT);
    if (s.width() != st.W || s.height() != st.H) {
        // Not canvas-sized (never so in a document): placed at the top left.
        QImage fit(st.W, st.H, LAYER_FORMAT);
        if (fit.isNull()) return {};
        fit.fill(0);
        const int w = std::min(st.W, s.width()), h = std::min(st.H, s.height());
        for (int y = 0; y < h; ++y)
            std::memcpy(fit.scanLine(y), s.constScanLine(y), size_t(w) * 4);
        s = fit;
    }
    return Source{s, nullptr};
}

template <>
std::vector<Source> gather(const ExportStack& st, const FrameSnapshot& frame, const std::vector<int>& layers) {
    std::vector<Source> out;
    const int n = static_cast<int>(frame.size());
    for (int li : layers) {
        if (li < 0 || li >= n || !st.drawn(li)) continue;
        const StoredLayer& l = frame[static_cast<size_t>(li)];
        if (!l.image.isNull()) {
            Source s = whole_source(st, l.image);
            if (!s.image.isNull()) out.push_back(std::move(s));
        } else if (l.parked) {
            if (l.parked->ready() && l.parked->blank()) continue;
            if (l.parked->width == st.W && l.parked->height == st.H && l.parked->format == LAYER_FORMAT) {
                out.push_back(Source{QImage(), l.parked});
            } else {
                QImage whole = unpark_layers({l.parked}, nullptr, nullptr, QImage()).front();
                Source s = whole_source(st, whole);
                if (!s.image.isNull()) out.push_back(std::move(s));
            }
        }
    }
    return out;
}

template <>
std::vector<Source> gather(const ExportStack& st, const Frame& frame, const std::vector<int>& layers) {
    std::vector<Source> out;
    for (int li : layers) {
        if (li < 0 || li >= frame.size() || !st.drawn(li)) continue;
        Source s = whole_source(st, frame[li]);
        if (!s.image.isNull()) out.push_back(std::move(s));
    }
    return out;
}

QImage compose_sources(const ExportStack& st, const std::vector<Source>& srcs, QColor background,
                       QThreadPool* pool) {
    QImage out(st.W, st.H, LAYER_FORMAT);
    if (out.isNull()) return out;
    const quint32 bg = qPremultiply(background.rgba());
    const int bands = (st.H + BAND_ROWS - 1) / BAND_ROWS;
    const qsizetype bpl = out.bytesPerLine();
    uchar* bits = out.bits();
    auto band = [&](int b) {
        const int y0 = b * BAND_ROWS;
        const int rows = std::min(BAND_ROWS, st.H - y0);
        for (int y = y0; y < y0 + rows; ++y) {
            quint32* d = reinterpret_cast<quint32*>(bits + y * bpl);
            std::fill(d, d + st.W, bg);
        }
        std::vector<quint32> scratch;
        for (const Source& s : srcs) {
            if (!s.image.isNull()) {
                for (int y = y0; y < y0 + rows; ++y)
                    over(reinterpret_cast<quint32*>(bits + y * bpl),
                         reinterpret_cast<const quint32*>(s.image.constScanLine(y)), st.W);
            } else {
                const ParkedLayer& pl = *s.parked;
                // Rows the record keeps as all zero add nothing: only the
                // packed runs of rows are unpacked and drawn.
                const bool banded = pl.ready() && pl.band_rows() > 0;
                for (int y = y0; y < y0 + rows;) {
                    const int b = banded ? y / pl.band_rows() : -1;
                    const int end = std::min(y0 + rows, b >= 0 ? (b + 1) * pl.band_rows() : y0 + rows);
                    if (b >= 0 && b < pl.band_count() && pl.band(b).block < 0) {
                        y = end;
                        continue;
                    }
                    const int n = end - y;
                    scratch.resize(size_t(st.W) * size_t(n));
                    if (pl.read_rows(y, n, reinterpret_cast<uchar*>(scratch.data()), qsizetype(st.W) * 4))
                        for (int r = 0; r < n; ++r)
                            over(reinterpret_cast<quint32*>(bits + (y + r) * bpl), scratch.data() + size_t(r) * st.W,
                                 st.W);
                    // (a damaged record is drawn as nothing)
                    y = end;
                }
            }
        }
    };
    if (pool)
        parallel_for(pool, bands, band);
    else
        for (int b = 0; b < bands; ++b) band(b);
    return out;
}

}  // namespace

QImage compose_export(const ExportStack& stack, const FrameSnapshot& frame, const std::vector<int>& layers,
                      QColor background, QThreadPool* pool) {
    return compose_sources(stack, gather(stack, frame, layers), background, pool);
}

QImage compose_export(const ExportStack& stack, const Frame& frame, const std::vector<int>& layers,
                      QColor background, QThreadPool* pool) {
    return compose_sources(stack, gather(stack, frame, layers), background, pool);
}

QString safe_file_part(const QString& text) {
    static const QString reserved = QStringLiteral("\\/:*?\"<>|");
    QString out = text;
    for (QChar& ch : out)
        if (reserved.contains(ch) || ch.unicode() < 0x20 || ch.unicode() == 0x7f) ch = QLatin1Char('_');
    return out;
}

QString export_stem(const QString& typed, const QString& fallback) {
    QString s = typed.trimmed();
    if (s.isEmpty()) s = fallback;
    return safe_file_part(s);
}

QString save_failed_text(const QString& path, const Status& st) {
    return QStringLiteral("保存に失敗しました:\n") + path + u'\n' + write_failure_reason(st);
}
