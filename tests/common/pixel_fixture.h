#pragma once
// Tiny pixel fixtures written as text: from_ascii("#..#\n####", {{'#', black}}).
// Characters without an entry are transparent.
#include <QColor>
#include <QImage>
#include <QStringList>
#include <map>

#include "app/layer_image.h"

inline QImage from_ascii(const char* text, const std::map<char, QColor>& colors,
                         QImage::Format fmt = LAYER_FORMAT) {
    QStringList rows = QString::fromLatin1(text).split('\n');
    int h = rows.size();
    int w = 0;
    for (auto& r : rows) w = std::max(w, static_cast<int>(r.size()));
    QImage img(w, h, fmt);
    img.fill(Qt::transparent);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < rows[y].size(); ++x) {
            auto it = colors.find(rows[y][x].toLatin1());
            if (it != colors.end()) img.setPixelColor(x, y, it->second);
        }
    return img;
}

// The inverse for masks: '#' where the CV_8UC1 mask is nonzero, '.' elsewhere.
#include <opencv2/core.hpp>
#include <string>
inline std::string mask_to_ascii(const cv::Mat& m) {
    std::string s;
    for (int y = 0; y < m.rows; ++y) {
        if (y) s += '\n';
        for (int x = 0; x < m.cols; ++x) s += m.at<unsigned char>(y, x) ? '#' : '.';
    }
    return s;
}
