#include "SharedModels/FreedMemory.h"

#include "TestSupport/RunTask.h"

#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

// Under AddressSanitizer the sanitizer's allocator serves every block, and
// the C library's heaps are not the ones that keep them.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELTRANE_OWN_ALLOCATOR 1
#endif
#endif
#if defined(__GLIBC__) && !defined(VELTRANE_OWN_ALLOCATOR)
constexpr bool cLibraryHeaps = true;
#else
constexpr bool cLibraryHeaps = false;
#endif

namespace veltrane {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t mebibyte = 1024 * 1024;

std::size_t residentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toULongLong() * std::size_t(sysconf(_SC_PAGESIZE)) : 0;
}

// Pictures as a decoder's thread leaves them: 160 MiB of large blocks
// written and freed in the thread's own heap, each hole held between small
// blocks that stay, so that freeing alone gives nothing back. Returns the
// small blocks, which the caller frees after measuring.
std::vector<void*> freedPicturesOfAThreadThatIsGone() {
    std::vector<void*> kept;
    std::thread decoder([&kept] {
        // A large block freed raises the size from which blocks get memory
        // of their own, as the first freed picture does: the next pictures
        // come from the heap.
        void* first = std::malloc(8 * mebibyte);
        std::memset(first, 1, 8 * mebibyte);
        std::free(first);
        std::vector<void*> pictures;
        for (int i = 0; i < 40; ++i) {
            void* picture = std::malloc(4 * mebibyte);
            std::memset(picture, 1, 4 * mebibyte);
            pictures.push_back(picture);
            kept.push_back(std::malloc(64));
        }
        for (void* picture : pictures) std::free(picture);
    });
    decoder.join();
    return kept;
}

TEST(FreedMemory, WhatAGoneThreadsHeapKeepsFreeGoesBackToTheSystem) {
    if (!cLibraryHeaps) GTEST_SKIP() << "the blocks do not come from the C library's heaps";
    const std::vector<void*> kept = freedPicturesOfAThreadThatIsGone();
    const std::size_t held = residentBytes();
    FreedMemory::giveBack();
    const std::size_t after = residentBytes();
    for (void* block : kept) std::free(block);
    EXPECT_GT(held, after + 100 * mebibyte) << "resident " << held / mebibyte << " MiB, then " << after / mebibyte;
}

TEST(FreedMemory, SoonMeansOnceTheCallsHaveSettledAndOffTheCallersThread) {
    if (!cLibraryHeaps) GTEST_SKIP() << "the blocks do not come from the C library's heaps";
    const std::vector<void*> kept = freedPicturesOfAThreadThatIsGone();
    const std::size_t held = residentBytes();
    // Calls close together make one, which comes after the last.
    for (int i = 0; i < 3; ++i) FreedMemory::giveBackSoon();
    const bool given = test::processEventsUntil([&] { return residentBytes() + 100 * mebibyte < held; }, 10s);
    for (void* block : kept) std::free(block);
    EXPECT_TRUE(given) << "resident " << held / mebibyte << " MiB, then " << residentBytes() / mebibyte;
}

} // namespace
} // namespace veltrane
