// Memory that runs out in the frame storage and the undo records: the work
// is given up and reported, and the document keeps every pixel it had.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <new>

#include "app/allocator.h"
#include "app/ui/application.h"
#include "frame_storage_fixture.h"
#include "project/project_document.h"
#include "project/project_file.h"

namespace {

// A storage that keeps no idle buffers: making a layer whole always
// allocates.
void keep_no_buffers(Canvas& c) {
    FrameList::Limits l = tight_limits();
    l.buffer_layers = 0;
    c.frames.set_limits(l);
}

// Every checked allocation fails while one lives.
struct NoMemory {
    NoMemory() { fail_allocation(1, true); }
    // Ends the failures even when an exception leaves the block. The tests keep NoMemory in an
    // inner block and read frames after it, since that reading needs memory again.
    ~NoMemory() { fail_allocation(0); }
};

// Reads each frame whole and compares bytes, so parked layers are made whole on the way. It must
// run while allocations work.
void expect_frames(Canvas& c, const StorageDoc& d, const char* how) {
    for (int fi = 0; fi < c.frames.size(); ++fi) {
        const Frame f = c.frames.layers(fi);
        for (qsizetype li = 0; li < f.size(); ++li)
            EXPECT_TRUE(bytes_equal(f[li], d.expect[static_cast<size_t>(fi)][static_cast<size_t>(li)]))
                << how << ": frame " << fi << " layer " << li;
    }
}

TEST(WorkerFaults, PackingThatFailsKeepsTheLayersWhole) {
    StorageDoc d = storage_doc(48, 40, 10);
    Canvas& c = *d.c;
    c.go_to_frame(0);
    // The count runs on across tests, so only its growth from here tells something.
    const int before = worker_failure_count();
    {
        NoMemory none;
        c.frames.park_outside_window();
        // Waits inside the block, so that the workers do their allocating while it still fails.
        c.frames.wait_idle();
    }
    EXPECT_GT(worker_failure_count(), before);
    settle_storage(c);
    expect_frames(c, d, "after failed packing");
    // Packing works again once memory is back.
    c.go_to_frame(9);
    c.frames.park_outside_window();
    settle_storage(c);
    expect_frames(c, d, "packed again");
}

TEST(WorkerFaults, NeighboursThatCannotBeMadeWholeStayParked) {
    StorageDoc d = storage_doc(48, 40, 12);
    Canvas& c = *d.c;
    // With a spare buffer at hand a layer could be made whole without allocating, and nothing
    // would fail.
    keep_no_buffers(c);
    c.go_to_frame(0);
    c.frames.park_outside_window();
    settle_storage(c);
    c.frames.layers(6);  // whole already: moving the focus there allocates nothing itself
    // Frame 5 must be parked beforehand, otherwise finding it parked at the end would prove
    // nothing about the failed work.
    ASSERT_TRUE(c.frames.is_parked(5, LAYER_LINE));
    const int before = worker_failure_count();
    {
        NoMemory none;
        // Moving the focus makes the workers fetch the neighbours, among them the parked frames 5
        // and 7.
        c.frames.set_focus(6);
        c.frames.wait_idle();
    }
    EXPECT_GT(worker_failure_count(), before);
    c.frames.snapshot(5);  // installs what the workers made whole, if anything
    EXPECT_TRUE(c.frames.is_parked(5, LAYER_LINE));
    EXPECT_TRUE(c.frames.is_parked(7, LAYER_LINE));
    expect_frames(c, d, "after the dropped prefetch");
}

TEST(WorkerFaults, ReadingAParkedFrameWithoutMemoryThrowsAndKeepsItParked) {
    StorageDoc d = storage_doc(48, 40, 12);
    Canvas& c = *d.c;
    keep_no_buffers(c);
    c.go_to_frame(0);
    c.frames.park_outside_window();
    settle_storage(c);
    ASSERT_TRUE(c.frames.is_parked(9, LAYER_LINE));
    {
        NoMemory none;
        // A read on the calling thread has no layer to return, so it throws, where failed worker
        // jobs are only counted.
        EXPECT_THROW(c.frames.layers(9), std::bad_alloc);
        EXPECT_THROW(c.frames.layer(9, LAYER_LINE), std::bad_alloc);
        EXPECT_THROW(c.go_to_frame(9), std::bad_alloc);
    }
    // The step must fail before it changes the current frame, so the canvas still stands on frame
    // 0.
    EXPECT_EQ(c.current_frame, 0);
    EXPECT_TRUE(c.frames.is_parked(10, LAYER_LINE));
    expect_frames(c, d, "after the failed reads");
    // The failure leaves nothing behind that blocks a later try: with memory back, the same step
    // works.
    c.go_to_frame(9);
    EXPECT_TRUE(bytes_equal(c.current_layers()[LAYER_LINE], d.expect[9][LAYER_LINE]));
}

TEST(WorkerFaults, AnUndoRecordThatCannotBePackedStillRestores) {
    StorageDoc d = storage_doc(48, 40, 3);
    Canvas& c = *d.c;
    c.go_to_frame(1);
    c.current_layer = LAYER_LINE;
    const int before = worker_failure_count();
    {
        NoMemory none;
        c._push_undo();
        // The packing must fail before memory returns, so the wait belongs inside the block.
        c.packer().wait_all();
    }
    EXPECT_GT(worker_failure_count(), before);
    // Changes two layers after the push, so the undo has to bring both back from a record that was
    // never packed.
    put_px(c, 1, LAYER_LINE, 2, 2, Qt::red);
    put_px(c, 1, LAYER_COLOR, 3, 3, Qt::blue);
    c.undo();
    for (int li = 0; li < c.frames.layer_count(1); ++li)
        EXPECT_TRUE(bytes_equal(c.frames.layer(1, li), d.expect[1][static_cast<size_t>(li)])) << li;
}

TEST(WorkerFaults, AnUndoThatRunsOutOfMemoryChangesNothing) {
    StorageDoc d = storage_doc(48, 40, 3);
    Canvas& c = *d.c;
    c.go_to_frame(1);
    c.current_layer = LAYER_LINE;
    c._push_undo();
    // Packing ends while memory is there, so the failure below falls on the undo itself and not on
    // the record.
    c.packer().wait_all();
    put_px(c, 1, LAYER_LINE, 2, 2, Qt::red);
    const QImage painted = deep(c.frames.layer(1, LAYER_LINE));
    {
        NoMemory none;
        EXPECT_THROW(c.undo(), std::bad_alloc);
    }
    // The painted pixels must still be there: an undo that fails may not leave the frame half
    // restored.
    EXPECT_TRUE(bytes_equal(c.frames.layer(1, LAYER_LINE), painted));
    ASSERT_EQ(c.undo_stack[1].size(), 1u);  // the record is still there
    // Because the failed undo kept its record, the same undo can simply be repeated.
    c.undo();
    EXPECT_TRUE(bytes_equal(c.frames.layer(1, LAYER_LINE), d.expect[1][LAYER_LINE]));
}

TEST(WorkerFaults, AThrowingEventHandlerIsReportedInsteadOfEndingTheProgram) {
    const int before = worker_failure_count();
    // The exception becomes a false result and one reported failure. The second call shows that a
    // normal handler's own result is passed through without being counted.
    EXPECT_FALSE(deliver_guarded([]() -> bool { throw std::bad_alloc(); }));
    EXPECT_TRUE(deliver_guarded([] { return true; }));
    EXPECT_EQ(worker_failure_count(), before + 1);
    QCoreApplication::sendPostedEvents();
}

TEST(WorkerFaults, AnOpenLetsGoOfTheReplacedStorage) {
    StorageDoc d = storage_doc(48, 40, 12);
    Canvas& c = *d.c;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.anime"));
    ASSERT_TRUE(write_project_file(path, project_from_document(c, Palette(), 12)));
    // Step about so the storage holds idle buffers.
    for (int fi : {0, 5, 10, 3, 8}) c.go_to_frame(fi);
    settle_storage(c);
    // A weak pointer does not keep the buffers alive, so it expires exactly when their last owner
    // lets go.
    std::weak_ptr<const LayerBuffers> old = c.frames.buffers();
    ASSERT_FALSE(old.expired());

    auto read = read_project_for(c, path);
    ASSERT_TRUE(read) << read.error.toStdString();
    apply_project_to_document(c, std::move(read->data), std::move(read->frames));
    // Work still under way could hold the old buffers a little longer, so their release is checked
    // only after the storage has settled.
    settle_storage(c);
    EXPECT_TRUE(old.expired());
    expect_frames(c, d, "opened");
}

}  // namespace
