/*
 * Checks small helpers: letter names for cell indices, labelling of connected mask regions,
 * cycling band colours, a few fixed layer and tool constants, and floor and half-to-even
 * arithmetic. The labelling tests use constant matrices or ASCII pictures turned into byte masks,
 * so the expected regions can be read off the drawing.
 */
#include <gtest/gtest.h>

#include "app/cell_names.h"
#include "app/constants.h"
#include "app/numeric.h"
#include "common/pixel_fixture.h"

namespace {

TEST(CellName, BijectiveBase26) {
    // The numbering has no zero digit: 26 one-letter names are followed by 26*26 = 676 two-letter
    // ones, so 26+676-1 = 701 is "ZZ" and 702 starts again at "AAA". A negative index gives an
    // empty name.
    const std::pair<int, const char*> cases[] = {
        {0, "A"}, {1, "B"}, {25, "Z"}, {26, "AA"}, {27, "AB"}, {51, "AZ"},
        {52, "BA"}, {701, "ZZ"}, {702, "AAA"}, {18277, "ZZZ"}, {-1, ""}};
    for (auto [idx, name] : cases) EXPECT_EQ(cell_name(idx), QString::fromLatin1(name)) << idx;
}

cv::Mat mask_from(const char* text) {
    QImage img = from_ascii(text, {{'#', Qt::black}});
    cv::Mat m(img.height(), img.width(), CV_8UC1, cv::Scalar(0));
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y))) m.at<uchar>(y, x) = MASK_ON;
    return m;
}

TEST(NdLabel, EmptyAndFullMasks) {
    auto [l0, n0] = ndlabel(cv::Mat(4, 5, CV_8UC1, cv::Scalar(0)));
    EXPECT_EQ(n0, 0);
    EXPECT_EQ(cv::countNonZero(l0), 0);
    auto [l1, n1] = ndlabel(cv::Mat(4, 5, CV_8UC1, cv::Scalar(MASK_ON)));
    EXPECT_EQ(n1, 1);
    EXPECT_EQ(l1.type(), CV_32S);
    EXPECT_EQ(cv::countNonZero(l1 == 1), 20);
}

TEST(NdLabel, ConnectivityFromStructureCorner) {
    cv::Mat diag = mask_from("#.\n.#");
    // The two set pixels touch only diagonally. A null structure counts 2 regions as the cross
    // does, while a structure with nothing but its (0, 0) corner set already joins them into 1.
    cv::Mat corner_only = cv::Mat::zeros(3, 3, CV_8U);
    corner_only.at<uchar>(0, 0) = 1;
    cv::Mat cross = structure_cross();
    cv::Mat block = structure_block();
    struct Case { const cv::Mat* s; int expect; } cases[] = {
        {nullptr, 2}, {&cross, 2}, {&block, 1}, {&corner_only, 1}};
    for (auto& c : cases) EXPECT_EQ(ndlabel(diag, c.s).second, c.expect);
}

TEST(NdLabel, RegionsKeepOneLabelAlongTheBorder) {
    cv::Mat m = mask_from(
        "###..\n"
        "#....\n"
        "#..##\n"
        "#..#.");
    auto [labels, n] = ndlabel(m);
    EXPECT_EQ(n, 2);
    int a = labels.at<int>(0, 0);
    // cv::Point is (x, y) but the two-number at() is (row, column), so (2, 3) below is the pixel
    // in row 2, column 3.
    for (auto p : {cv::Point(1, 0), cv::Point(2, 0), cv::Point(0, 1), cv::Point(0, 3)})
        EXPECT_EQ(labels.at<int>(p), a);
    EXPECT_NE(labels.at<int>(2, 3), a);
    EXPECT_EQ(labels.at<int>(1, 1), 0);
}

TEST(Constants, CellBandColoursCycle) {
    const char* expect[] = {"#4488cc", "#cc6644", "#44aa66", "#aa44aa",
                            "#cc9933", "#44aacc", "#4488cc", "#cc6644"};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(cell_color_at(i), QString::fromLatin1(expect[i]));
    EXPECT_EQ(LAYER_LINE, 2);
    EXPECT_EQ(LAYER_COLOR, 0);
    EXPECT_EQ(LAYER_SHADOW, 1);
    EXPECT_EQ(LAYER_ROUGH, 3);
    EXPECT_EQ(TOOL_COLOR_PEN, QStringLiteral("color_pen"));
    EXPECT_EQ(TOOL_AUTO_SEL, QStringLiteral("auto_sel"));
}

TEST(Numeric, FloorDivisionModuloAndHalfEven) {
    // Plain C++ integer division truncates towards zero and would give -1 here, and -1 % 5 would
    // be -1.
    EXPECT_EQ(floor_div(-3, 2), -2);
    EXPECT_EQ(floor_div(3, 2), 1);
    EXPECT_EQ(floor_mod(-1, 5), 4);
    EXPECT_DOUBLE_EQ(floor_fmod(-30.7, 360.0), 360.0 - 30.7);
    const std::pair<double, int> r[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {3.5, 4}, {-0.5, 0}, {-1.5, -2}};
    for (auto [v, e] : r) EXPECT_EQ(round_half_even(v), e) << v;
}

}  // namespace
