/*
 * Flattens each drawing step of a paint into integers on the plan's signature, so that two plans
 * can be compared as two plain vectors.
 */
#include "view/paint_plan.h"

#include <cstring>

namespace {
// Compared by bit pattern, so even the smallest change of an opacity or matrix entry changes the
// signature.
qint64 bits_of(double v) {
    qint64 b = 0;
    std::memcpy(&b, &v, sizeof b);
    return b;
}
}  // namespace

void PaintPlan::add(PlanOp op) {
    sig.push_back(op.group ? 2 : 1);
    sig.push_back(op.tiled ? op.tiled->serial() : image_identity(op.image));
    sig.push_back(op.at.x());
    sig.push_back(op.at.y());
    sig.push_back(bits_of(op.opacity));
    sig.push_back(static_cast<qint64>(op.mode));
    // The count keeps item entries from being mistaken for what follows them.
    sig.push_back(static_cast<qint64>(op.items.size()));
    for (const PlanItem& it : op.items) {
        sig.push_back(image_identity(it.image));
        sig.push_back(it.at.x());
        sig.push_back(it.at.y());
    }
    if (op.transform) {
        const QTransform& t = *op.transform;
        for (double v : {t.m11(), t.m12(), t.m13(), t.m21(), t.m22(), t.m23(), t.m31(), t.m32(),
                         t.m33()})
            sig.push_back(bits_of(v));
    } else {
        sig.push_back(0);
    }
    ops.push_back(std::move(op));
}
