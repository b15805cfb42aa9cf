/*
 * Names cells by letter and labels mask regions through OpenCV, which takes a connectivity number,
 * so a structure's corner element stands for its whole shape.
 */
#include "app/cell_names.h"

#include <opencv2/imgproc.hpp>

QString cell_name(int idx) {
    QString name;
    // Widened before the addition, so the largest int cannot overflow.
    long long n = static_cast<long long>(idx) + 1;
    while (n > 0) {
        // Digits run 1 to 26 with no zero: index 26 gives n = 27, then 26 (A), then 1, then 0 (A).
        n -= 1;
        name.prepend(QChar(u'A' + static_cast<char16_t>(n % 26)));
        n /= 26;
    }
    return name;
}

std::pair<cv::Mat, int> ndlabel(const cv::Mat& mask, const cv::Mat* structure) {
    int connectivity = 4;
    if (structure && !structure->empty() && structure->at<unsigned char>(0, 0) != 0)
        connectivity = 8;
    cv::Mat bin;
    if (mask.type() == CV_8UC1)
        bin = mask != 0;
    else
        mask.convertTo(bin, CV_8U), bin = bin != 0;
    cv::Mat labels;
    if (bin.empty()) return {cv::Mat(mask.rows, mask.cols, CV_32S, cv::Scalar(0)), 0};
    int n = cv::connectedComponents(bin, labels, connectivity, CV_32S);
    // OpenCV's count includes background label 0.
    return {labels, n - 1};
}

cv::Mat structure_cross() {
    return (cv::Mat_<unsigned char>(3, 3) << 0, 1, 0, 1, 1, 1, 0, 1, 0);
}

cv::Mat structure_block() { return cv::Mat::ones(3, 3, CV_8U); }
