#pragma once
// Every picture of a video file decoded to BGR, through FFmpeg's decoders
// (the tests' outside reader of what the writer wrote).
#include <QString>
#include <opencv2/core.hpp>
#include <vector>

std::vector<cv::Mat> decode_video(const QString& path);
