/*
 * Makes cleared layers and converts images, copying pixels only when the format differs.
 */
#include "app/layer_image.h"

QImage make_blank_layer(int w, int h) {
    QImage img(w, h, LAYER_FORMAT);
    img.fill(0);
    return img;
}

QImage to_layer_format(const QImage& img) {
    if (img.format() == LAYER_FORMAT) return img;
    return img.convertToFormat(LAYER_FORMAT);
}
